#pragma once
// Names and streams of the files a run writes: the default out and log names,
// the SPICE names, the guard that keeps the early-error log from destroying a
// file the run is using, the file a path's links lead to, the clean-up of a
// run ended by a signal, and the final check that written results reached
// their files.

#include <cstdio>
#include <string>

namespace tolvar::run_files {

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

// Removes every temporary file not committed and every lock file held (each
// only while it is still the file the run made); async-signal-safe, for the
// handler of a signal that ends the run.
void clean_up_on_signal();

}  // namespace tolvar::run_files
