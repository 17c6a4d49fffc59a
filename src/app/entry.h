#pragma once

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

// The handler of SIGSEGV, SIGABRT, SIGINT, SIGTERM and SIGTSTP. SIGTSTP is reported and the
// run goes on; the others are reported and end the process with status 1. It may run on
// any thread while others still write, so it formats into a fixed buffer, writes with
// write(2) to the standard error and to the log file once that is open, and ends with
// _exit(1) rather than running static destructors under the other threads.
void single_hander(int signal_number);

// The one report of a program error that ended the run, on the main thread once
// everything the run built is gone; the result is the exit status, 1. An error
// raised through the error manager gets its line ("ERROR: <text>") on the standard
// error and the log stream. Any other goes unchanged to the error channel once the
// log file is open; before that to the standard output and, after the text
// collected so far, into "tolvar.log" in the working directory, unless that name
// reaches a file the run holds open (its input, a redirected output), which must
// not be truncated.
int report_error(sea::base_error const& e);

// Installs single_hander for the five signals, in the order above.
void install_signal_handlers();

}  // namespace tolvar
