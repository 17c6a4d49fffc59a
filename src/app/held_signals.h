#pragma once
// The hold that keeps the signals that end a run waiting while a set of
// result files takes its names, and the handler's side of it.

#include <signal.h>

namespace tolvar::run_files {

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
