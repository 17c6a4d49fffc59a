#pragma once
// The early-error log: what a run that ends before its own log opens leaves
// in the working directory, how such a file is told from anyone else's, and
// its removal once a later run finds it stale.

#include <string>
#include <string_view>
#include <vector>

namespace tolvar::run_files {

// The name of the early-error log, in the working directory.
inline constexpr const char* early_log_name = "tolvar.log";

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

}  // namespace tolvar::run_files
