#pragma once
// Names and streams of the files a run writes: the default out and log names,
// the SPICE names, the guard that keeps the early-error log from destroying a
// file the run is using, and the final check that written results reached
// their files.

#include <cstdio>
#include <string>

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
// inode are compared, so other names of the same file (links, "./x") count.
// False when the path does not exist.
bool is_open_in_process(const char* path);

// Deletes a stale early-error log left by an earlier failed run. Only a
// regular file is deleted, and never one that this process holds open, so an
// input or a log file that happens to be called so survives. True when a file
// was deleted.
bool remove_stale_early_log();

// Opens a report file for writing through the file pool. The standard input
// cannot take results: "stdin" is refused with the pool's own message, as any
// file that cannot be opened for writing.
FILE* open_for_writing(std::string const& path);

// Pushes everything written to `stream` to its file and throws sea::file_error
// with an "ERROR: " line naming `path` when any write to it failed, so that
// lost results (or a lost log: `what` names the content) never end a run with
// status 0.
void check_written(FILE* stream, std::string const& path, const char* what = "results");

// Report files are written under a temporary name beside their own and
// renamed at the end of the run, so that a run that fails or is interrupted
// leaves an earlier file of that name whole.
//
// Whether `path` can be written so: it names a regular file or nothing yet,
// is no symbolic link (whose target would be replaced by the rename), none
// of the file pool's special names, and no file this process holds open
// (the input, the log: opening it directly keeps the refusal of such a
// path).
bool stageable(std::string const& path);
// Creates an empty temporary file beside `path` and returns its name, or an
// empty text when none can be made (the caller then writes `path` itself, and
// reports its failure). Until `commit_stage` or `discard_stage`, the file is
// removed when the process ends.
std::string make_stage(std::string const& path);
// Renames the temporary file to `path`; throws sea::file_error on failure.
void commit_stage(std::string const& temp, std::string const& path);
// Removes a temporary file that will not be committed.
void discard_stage(std::string const& temp);
// Removes every temporary file not committed; async-signal-safe, for the
// handler of a fatal signal.
void remove_stages_on_signal();

}  // namespace tolvar::run_files
