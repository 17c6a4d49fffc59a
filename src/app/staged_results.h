#pragma once
// Results that take their file's place only once complete, so that a run that
// fails or is interrupted leaves the earlier file whole: written under a
// temporary name and put in place at the commit, or gathered in memory where
// no temporary file can be made; and the calls that put them in place.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvar::run_files {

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

}  // namespace tolvar::run_files
