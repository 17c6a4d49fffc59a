#include "app/entry.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/early_error_log.h"
#include "app/held_signals.h"
#include "app/memory_stage.h"
#include "app/run_files.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/options.h"
#include "support/raw_write.h"

namespace tolvar {

const char* const version_line = "VERSION: git(7ef3903), commit(Feb 01 02:10:17 CST 2024).";

void display_help() {
    sea::config_impl::print_usage();
    std::printf("\n");
}

void display_version() { std::printf("%s\n\n", version_line); }

namespace {

// "tolvar.log" with the text collected so far and `text`, unless that would
// truncate a file that must stay: one of `kept`, a file this process holds
// open, a file that holds no early-error log, or the log of another run that
// writes it now. Where that name is anything but a regular file the message
// stays on the console.
void write_early_log(const char* text, std::vector<std::string> const& kept) {
    const char* const name = run_files::early_log_name;
    for (std::string const& path : kept)
        if (run_files::same_file(path.c_str(), name)) return;
    if (run_files::is_open_in_process(name)) return;
    if (run_files::write_early_log(logger::instance().buffer, text) == run_files::early_log::unusable) {
        std::fputs(sea::format_message(" cannot open %s with %s. \n", "tolvar.log", "w").c_str(), stdout);
        std::fputc('\n', stdout);
    }
}

// The message that ends the run: on the error channel once the log file is
// open; before that on the standard output and in the early-error log.
int report_text(const char* text, std::vector<std::string> const& kept) {
    logger& log = logger::instance();
    if (log.ready) {
        log.both[logger::error]->write(text).flush();
        return 1;
    }
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    write_early_log(text, kept);
    return 1;
}

}  // namespace

int report_error(sea::base_error const& e, std::vector<std::string> const& kept) {
    // Its text is out already; only its status is left to give.
    if (auto const* end = dynamic_cast<sea::run_end const*>(&e)) return end->status();
    if (sea::has_manager_report(e)) {
        sea::error_manager::get().report(e.what());
        return 1;
    }
    // A fault in the input is followed by where it is.
    std::string const text = std::string(e.what()) + sea::where_line(e);
    return report_text(text.c_str(), kept);
}

int report_out_of_memory(std::vector<std::string> const& kept) {
    char text[1024];
    std::snprintf(text, sizeof text, "ERROR: (Memory) out of memory while %s.\n", memory_stage::text());
    try {
        return report_text(text, kept);
    } catch (...) {
        // Memory is still short: the line at least.
        std::fflush(nullptr);
        sea::write_fully(STDERR_FILENO, text, std::strlen(text));
        return 1;
    }
}

namespace {

// Async-signal-safe pieces: no stdio, no allocation.
size_t append(char* buf, size_t at, size_t size, const char* text) {
    while (*text && at + 1 < size) buf[at++] = *text++;
    buf[at] = '\0';
    return at;
}

size_t append_number(char* buf, size_t at, size_t size, int value) {
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) digits[n++] = '-';
    char text[16];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return append(buf, at, size, text);
}

void write_to_channel(const char* text, size_t n) {
    int const saved_errno = errno;
    sea::write_fully(STDERR_FILENO, text, n);
    // The log side before the log file is open is an in-memory string, which a handler
    // must not touch; once the file is open its descriptor is written directly.
    int const log_fd = logger::instance().log_descriptor();
    if (log_fd >= 0 && log_fd != STDERR_FILENO) sea::write_fully(log_fd, text, n);
    errno = saved_errno;
}

}  // namespace

void single_hander(int signal_number) {
    char buf[1024] = {};
    if (signal_number == SIGTSTP) {
        size_t n = append(buf, 0, sizeof buf, "receive signal: ");
        n = append_number(buf, n, sizeof buf, signal_number);
        n = append(buf, n, sizeof buf, ", May be user input Ctrl Z.");
        write_to_channel(buf, n);
        return;
    }
    // While results take their names the signal waits for the last of them.
    if (run_files::hold_signal(signal_number)) return;
    size_t n = append(buf, 0, sizeof buf, "ERROR: Error exit signal: ");
    n = append_number(buf, n, sizeof buf, signal_number);
    n = append(buf, n, sizeof buf, ".\n");
    write_to_channel(buf, n);
    // An interrupted run leaves the earlier report files of its names whole,
    // and no lock that would stop the next run.
    run_files::clean_up_on_signal();
    _exit(1);
}

void install_signal_handlers() {
    // Make the logger now, so the handler never constructs it.
    logger::instance();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = single_hander;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGSEGV, SIGABRT, SIGINT, SIGTERM, SIGTSTP}) ::sigaction(s, &action, nullptr);
    // Every other signal whose default ends the process ends the run the same
    // way: a closed pipe downstream, a closed terminal, a user's quit or
    // signal, a limit reached. Only SIGKILL cannot be caught.
    for (int s : {SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                  SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS})
        ::sigaction(s, &action, nullptr);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ::sigaction(s, &action, nullptr);
}

}  // namespace tolvar
