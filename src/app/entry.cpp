#include "app/entry.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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

int report_error(sea::base_error const& e) {
    if (sea::has_manager_report(e)) {
        sea::error_manager::get().report(e.what());
        return 1;
    }
    logger& log = logger::instance();
    // A fault in the input is followed by where it is.
    std::string const where = sea::where_line(e);
    if (log.ready) {
        log.both[logger::error]->write(e.what()).write(where.data(), where.size()).flush();
        return 1;
    }
    std::fputs(e.what(), stdout);
    std::fputs(where.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (run_files::is_open_in_process(run_files::early_log_name)) return 1;
    FILE* f = std::fopen(run_files::early_log_name, "w");
    if (f != nullptr) {
        std::string const& collected = log.buffer;
        std::fwrite(collected.data(), 1, collected.size(), f);
        std::fputs(e.what(), f);
        std::fputs(where.c_str(), f);
        std::fclose(f);
    } else {
        std::fputs(sea::format_message(" cannot open %s with %s. \n", "tolvar.log", "w").c_str(), stdout);
        std::fputc('\n', stdout);
    }
    return 1;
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
    size_t n = append(buf, 0, sizeof buf, "ERROR: Error exit signal: ");
    n = append_number(buf, n, sizeof buf, signal_number);
    n = append(buf, n, sizeof buf, ".\n");
    write_to_channel(buf, n);
    // An interrupted run leaves the earlier report files of its names whole.
    run_files::remove_stages_on_signal();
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
}

}  // namespace tolvar
