#pragma once
// Names and streams of the files a run writes: the default out and log names,
// the SPICE names, the guard that keeps the early-error log from destroying a
// file the run is using, and the final check that written results reached
// their files.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::run_files {

// The name of the early-error log, in the working directory.
inline constexpr const char* early_log_name = "tolvar.log";

// The text after the last '/', or the whole path when it has none.
std::string base_name(std::string const& path);

// The out path up to (not including) the last '.' of its file name, or the
// whole path when the file name has none; the SPICE files are this text
// followed by "_c_self.net" and "_c_couple.net", beside the out file.
std::string spice_stem(std::string const& out_path);

// Whether `path` names a file that this process holds open on any descriptor
// (the input, the run's own log, a redirected standard stream): device and
// inode are compared, so other names of the same file (links, "./x") count;
// the descriptors that hold the run's locks do not. False when the path does
// not exist.
bool is_open_in_process(const char* path);

// Whether the two paths reach one file (device and inode compared, so links
// and other spellings count). False when either does not exist.
bool same_file(const char* a, const char* b);

// Whether writing the two paths would reach one file: equal texts; existing
// files by device and inode; files not made yet by the directory they would
// be made in (links followed, the directory resolved) and their name. The
// file pool's special names are compared as texts only.
bool same_destination(std::string const& a, std::string const& b);

// Whether `text` is an early-error log as a run writes it, judged by every
// line: the diagnostics logged before the log file opened ("ERROR: ",
// "WARNING: ", ... and the lines that explain some of them), then the message
// that ended the run, whose last line begins with "ERROR: " or "cannot open
// file", or is the text of such an error ("SYNTAX ERROR. "). A text with any
// other line (a user's notes, a run's own log with its "tolvar: " heading, an
// out file) is none, whatever its last line.
bool is_early_log_text(std::string const& text);

// How writing the early-error log went.
enum class early_log { written, kept, unusable };
// Writes the early-error log anew: `collected` then `message`. `written`:
// into a regular file of that name, made when absent. `kept`: a regular file
// that holds anything but an early-error log (a user's notes, results written
// under that name) is no run's to replace, and the log of another run writing
// it now stays its own. `unusable`: the name is anything but a regular file
// (a symbolic link, dangling or not, is never followed; a pipe is never
// waited on; a directory, a device) or the file cannot be opened.
early_log write_early_log(std::string_view collected, std::string_view message);

// Deletes a stale early-error log left by an earlier failed run: only a
// regular file (no link) that holds such a log's text, never one of the run's
// own files (`outputs`), one this process holds open (an input called so),
// or the log of another run writing it now. True when a file was deleted.
bool remove_stale_early_log(std::vector<std::string> const& outputs);

// Opens a report file for writing through the file pool. The standard input
// cannot take results: "stdin" is refused with the pool's own message, as any
// file that cannot be opened for writing.
FILE* open_for_writing(std::string const& path);

// Pushes everything written to `stream` to its file and throws sea::file_error
// with an "ERROR: " line naming `path` when any write to it failed, so that
// lost results (or a lost log: `what` names the content) never end a run with
// status 0.
void check_written(FILE* stream, std::string const& path, const char* what = "results");

// The file that writing `path` reaches: symbolic links followed to their
// final target (which may not exist yet), relative targets taken from the
// link's own directory. `path` itself when it is no link.
std::string final_target(std::string const& path);

// Report files are written under a temporary name beside their own and
// renamed at the end of the run, so that a run that fails or is interrupted
// leaves an earlier file of that name whole. A symbolic link is written
// through: the temporary file goes beside its final target, which the rename
// replaces, and the link stays.
//
// Whether `path` (a final target) can be written so: it names a regular file
// or nothing yet, is none of the file pool's special names, and no file this
// process holds open (the input, the log: opening it directly keeps the
// refusal of such a path).
bool stageable(std::string const& path);
// Throws sea::file_error naming `given` (the path as the user gave it) with
// the system's reason when `path` exists and this process may not write it:
// replacing a file is no way around its permissions.
void check_writable(std::string const& path, std::string const& given);
// Whether the file `path` reaches is named like a temporary file of a run
// ("<file>.tolvar-<pid>.tmp" or "<file>.tolvar-<pid>-<n>.tmp"), which a later
// run removes once the process of that id has ended.
bool named_like_stage(std::string const& path);
// Removes the temporary files "<path>.tolvar-<pid>.tmp" and
// "<path>.tolvar-<pid>-<n>.tmp" beside `path` whose process no longer lives,
// except any that is one of `own` (the files the run reads or writes, by
// device and inode, so under any name); the number of files removed.
int remove_dead_stages(std::string const& path, std::vector<std::string> const& own = {});

// A result written under a temporary name beside its file `path` (a final
// target) and put in its place once complete. The file found under `path`
// when the result is made is the one it replaces: it is held open from then
// on, so that its owner and mode and an in-place write come through that
// descriptor, never through the name again. The temporary file is handled
// only through the descriptor that created it too: its owner and mode, the
// in-place copy and the checks that its name still holds it, so that a name
// replaced meanwhile (by a link to someone else's file) is never written,
// given away or removed.
class staged_result {
public:
    // Creates the empty temporary file "<path>.tolvar-<pid>.tmp" (O_EXCL,
    // no link followed), after removing those of runs no longer alive (none
    // of `own`), and holds the folder and the file now under `path` (none
    // when the name is free); `stream()` is null when no temporary file can
    // be made there, or when `path` is no longer a regular file or free.
    // Until `commit` or `discard` the file is removed when the process ends.
    staged_result(std::string const& path, std::vector<std::string> const& own = {});
    ~staged_result();
    staged_result(staged_result const&) = delete;
    staged_result& operator=(staged_result const&) = delete;
    // Where the results are written; it stays open for the writers that
    // still hold it until this result goes.
    FILE* stream() const { return stream_; }
    // The file the results are for, and their temporary name.
    std::string const& path() const { return path_; }
    std::string const& temp_name() const { return temp_; }
    // Puts the complete results under `path`, provided that its folder is
    // still the one it was, the temporary name still holds the results and
    // `path` still holds the file found there at the start (device and inode
    // of the name itself, so a link put there since is another file), or is
    // still free where it was. The file they replace keeps its owner, group
    // and mode, and every name it has: the temporary file takes its place by
    // rename only when it can be given the same owner, group and mode and
    // the file has no other link; otherwise, or when the rename fails (a
    // folder of mode 1777 holding another user's file, a single-file mount
    // point), the results are written over the file in place through the
    // descriptor held since the start. The rename swaps the two names, or
    // takes a free name only while it is still free, so that a name changed
    // after the checks is met too, and what the swap brought out is put
    // back; only where the file system refuses that is the rename a plain
    // one after the checks. Throws sea::file_error, saying which name no
    // longer holds what it held, when any does (nothing is then changed but
    // the removal of the temporary file), or when neither way succeeds, the
    // earlier file then as it was.
    void commit();
    // Removes the temporary file, when it is still the one made here.
    void discard();

private:
    std::string path_, temp_;
    int fd_ = -1;
    FILE* stream_ = nullptr;
    bool pending_ = false;
    // Writes the results over the file found under `path` through its
    // descriptor, or into a file made under the name that was free; the
    // system's reason when it cannot.
    int write_in_place();
    // Renames the temporary file to `path` (see `commit`): true when the
    // results took the name; otherwise `change` says which name changed
    // meanwhile, or is empty when the rename failed on its own.
    bool take_name(std::string& change);
    // The folder of `path`, and the file found under `path` at the start:
    // its descriptor (-1 where it could not be opened for writing: then
    // `original_error_` says why) and what it was.
    int folder_ = -1;
    bool existed_ = false;
    int original_ = -1;
    int original_error_ = 0;
    struct stat original_stat_ {};
};

// Where no temporary file can be made beside a result file (a directory that
// takes no new file), the results are gathered in memory and written over the
// file only once they are complete, so that until then the file keeps its
// earlier content.
class held_result {
public:
    // Opens `path` for writing without changing it, creating it when
    // missing (such a file goes again unless committed); throws
    // sea::file_error naming `given` with the system's reason.
    held_result(std::string const& path, std::string const& given);
    ~held_result();
    held_result(held_result const&) = delete;
    held_result& operator=(held_result const&) = delete;
    // Where the results are written.
    FILE* stream() const { return memory_; }
    // Replaces the file's content by the results, with the signals that end
    // a run held off meanwhile; throws sea::file_error when the file cannot
    // take them, and leaves it then with its earlier length and bytes, or
    // when `path` no longer holds the file opened at the start, which then
    // stays as it was.
    void commit();
    // Closes the file, and removes it when it was made here and not
    // committed; the memory stays for the writers that still hold the stream.
    void drop_file();

private:
    void release();

    std::string path_, given_;
    int fd_ = -1;
    bool created_ = false;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    FILE* memory_ = nullptr;
};

// Two runs must never write one file at once: the later one would truncate
// the earlier one's log, or one result would replace the other. Before a
// run writes a file it takes that file's lock: "<final target>.tolvar-lock"
// beside it, held with flock(2) and removed when released, and, where the
// file exists, a flock(2) on the file itself through a descriptor of its
// own, which every name of the file meets (a second hard link) and which
// needs no new file in its folder (a folder of mode 555).
// A lock file is an empty file the run makes itself (O_EXCL): only such a
// file is ever removed as a lock.
enum class hold { taken, busy, not_needed, refused, holds_data, none };
// Tries the lock of `path` without waiting. `taken` gives the lock's name in
// `name` (the handle to release it, whether the lock file or only the file
// itself is held); `busy` means another process holds either; `not_needed`
// is given for a special name, a file that is no regular one (a device, a
// pipe), a lock this process holds already, and a file not made yet in a
// directory where no lock file can be made (writing there fails on its
// own). `refused`, with the lock's name, is a lock name taken by something
// no run makes, a symbolic link above all: it is never followed, as it would
// make the run create or change a file elsewhere. `holds_data` is a regular
// file of that name that no run holds and that is not empty: someone's data,
// left alone. An empty one that no run holds is the lock of a run that ended
// without removing it: it is removed and a fresh lock made, or, where it
// cannot be removed (another user's), held as it is, through a descriptor
// for reading where it may not be written. `none`: no lock at all can be
// had (a file system without locks, another user's lock file that this user
// may not open), so nothing keeps a second run off.
hold try_lock(std::string const& path, std::string& name);
// Whether the file `path` reaches is named like a lock ("<file>.tolvar-lock"),
// which its run would remove when it ends, whether the run is this one or
// another.
bool named_like_lock(std::string const& path);
// `try_lock`, with `busy`, `refused` and `holds_data` thrown as
// sea::fatal_error naming `path` and the option that gave it, as is a path
// named like a lock or like a temporary file; `none` gives a warning. The
// lock's name, or an empty text when none is held. A name too long to take
// the lock's suffix, or with `staged` a temporary file's, within the
// system's limits of a file name and of a path is refused so too: without
// its lock two runs could write the file at once.
std::string lock_for_writing(std::string const& path, const char* option, bool staged);
// Releases a lock taken here: its file goes first (only one the run made),
// then the holds, so that a run waiting on the old file sees it gone and
// takes a fresh one. A file put under that name meanwhile by someone else
// stays.
void unlock(std::string const& name);

// The calls by which finished results take the place of a file's earlier
// content: the rename of a temporary file, with renameat2's flags
// (RENAME_EXCHANGE, RENAME_NOREPLACE) and, where the file system refuses
// them, without; and the reservation of room for results written in place
// (posix_fallocate's contract: 0 or the error number). Pointers, so that a
// test can make them fail as a mount point or a full disk does, or change a
// name just before them; the run never changes them.
struct replacement_calls {
    int (*rename)(const char* from, const char* to);
    int (*rename_with_flags)(const char* from, const char* to, unsigned flags);
    int (*reserve)(int fd, off_t offset, off_t length);
};
extern replacement_calls replacement;

// Removes every temporary file not committed and every lock file held (each
// only while it is still the file the run made); async-signal-safe, for the
// handler of a signal that ends the run.
void clean_up_on_signal();

// While one of these lives, the signals that end a run wait, so that a set
// of result files takes its names whole: the thread that holds them blocks
// them, and the handler that meets one on any other thread leaves it to the
// hold (`hold_signal`). When the outermost hold ends, a signal that came
// meanwhile is acted on. The faults of the program itself (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT) are never held: a handler
// returning from one would meet it again.
class signals_held {
public:
    signals_held();
    ~signals_held();
    signals_held(signals_held const&) = delete;
    signals_held& operator=(signals_held const&) = delete;

private:
    sigset_t before_;
};

// For the handler of a signal that ends the run: true when a hold is on, in
// which case the signal is raised again on the holding thread once the hold
// ends, and the handler returns. Async-signal-safe.
bool hold_signal(int signal_number);

}  // namespace tolvar::run_files
