#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/writer.h"

namespace tolvar {

// The process-wide message channels. For each level (0 debug, 1 info, 2 warn,
// 3 error) `both` writes to the console and then to the log, `console` to the
// console only and `log` to the log only. Until the log file is open, the log
// side collects its text in `buffer`. The channels change only while no other
// thread runs; writing through them takes no lock.
class logger {
public:
    enum level : int { debug = 0, info = 1, warn = 2, error = 3 };

    static logger& instance();

    // Rebuilds all twelve channels: levels from `level` to 3 are enabled when 0 <= level <= 3.
    // A null stream disables every channel. The standard output or error as the stream
    // sends the log side to `buffer`; any other stream receives the log side directly.
    void initialize(int level, FILE* f);

    // File descriptor of the log side when it is a file (not the buffer), else -1; read by
    // the signal handler, which may not touch stdio.
    int log_descriptor() const { return log_descriptor_.load(std::memory_order_relaxed); }

    std::string buffer;
    bool ready = false;
    sea::writer* both[4];
    sea::writer* console[4];
    sea::writer* log[4];

    ~logger();
    logger(logger const&) = delete;
    logger& operator=(logger const&) = delete;

private:
    logger();
    void release();

    std::vector<std::unique_ptr<sea::writer>> owned_;
    std::atomic<int> log_descriptor_{-1};
};

}  // namespace tolvar
