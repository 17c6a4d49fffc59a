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
// lost results never end a run with status 0.
void check_written(FILE* stream, std::string const& path);

}  // namespace tolvar::run_files
