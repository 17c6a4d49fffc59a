#include "app/held_signals.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace tolvar::run_files {

namespace {

// The holds in force, and a signal met on another thread meanwhile.
std::atomic<int> hold_depth{0};
std::atomic<int> signal_met{0};

// The faults of the program itself, which a handler that returned would
// meet again: never held.
constexpr int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

bool is_fault(int signal_number) {
    return std::find(std::begin(faults), std::end(faults), signal_number) != std::end(faults);
}

}  // namespace

signals_held::signals_held() {
    sigset_t held;
    sigfillset(&held);
    for (int const fault : faults) sigdelset(&held, fault);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    hold_depth.fetch_add(1);
}

signals_held::~signals_held() {
    // The count first: a handler that runs from here on acts at once.
    bool const last = hold_depth.fetch_sub(1) == 1;
    // A signal that waited on this thread is met here.
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    if (!last) return;
    if (int const met = signal_met.exchange(0); met != 0) ::raise(met);
}

bool hold_signal(int signal_number) {
    if (is_fault(signal_number) || hold_depth.load() == 0) return false;
    signal_met.store(signal_number);
    if (hold_depth.load() > 0) return true;
    // The hold ended meanwhile: the signal is this handler's to act on,
    // unless the end of the hold took it (and raises it).
    return signal_met.exchange(0) == 0;
}

}  // namespace tolvar::run_files
