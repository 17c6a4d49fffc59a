#pragma once

#include <string>
#include <vector>

namespace tolvar {

namespace sea {
class base_error;
}

// The version line, printed by "-v" and "--version".
extern const char* const version_line;

// The help lines, each with a line end, then one more line end, on the standard output.
void display_help();
// The version line and an empty line on the standard output.
void display_version();

// The handler of SIGSEGV, SIGABRT, SIGINT, SIGTERM and SIGTSTP, and of every other signal
// whose default would end the process. SIGTSTP is reported and the run goes on; the others
// are reported, the run's temporary report files and lock files are removed, and the
// process ends with status 1; one that comes while result files take their names (see
// run_files::signals_held) is acted on once they all have. It may run on any thread while
// others still write, so it formats into a fixed buffer, writes with write(2) to the
// standard error and to the log file once that is open, and ends with _exit(1) rather than
// running static destructors under the other threads.
void single_hander(int signal_number);

// The one report of a program error that ended the run, on the main thread once
// everything the run built is gone; the result is the exit status: 1, or the
// status of a sea::run_end, whose text is already written and which adds nothing. An error
// raised through the error manager gets its line ("ERROR: <text>") on the standard
// error and the log stream. Any other goes unchanged to the error channel once the
// log file is open; before that to the standard output and, after the text
// collected so far, into "tolvar.log" in the working directory, unless that name
// reaches a file that must not be truncated: one of `kept` (the files the command
// line names, the input among them, compared by device and inode, as the input may
// be closed by now), a file the process holds open (a redirected output), a file that
// holds no early-error log, or the log of another run writing it now. A name that is
// anything but a regular file (a symbolic link, a pipe, a directory) is never opened:
// the message stays on the standard output, followed by the line that says the file
// cannot be opened.
int report_error(sea::base_error const& e, std::vector<std::string> const& kept = {});

// The report of a run that ran out of memory: "ERROR: (Memory) out of memory while
// <step>." with the step of memory_stage, where report_error would put a message. It
// allocates nothing on the way to the error channel; the result is the exit status, 1.
int report_out_of_memory(std::vector<std::string> const& kept = {});

// Installs single_hander for the five signals, in the order above, then for the other
// signals that would end the process.
void install_signal_handlers();

}  // namespace tolvar
