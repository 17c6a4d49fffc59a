#pragma once
// Sends one logger level into a string for the life of the object; a logger
// not yet set up is set up first, to the standard output.

#include <cstdio>
#include <string>

#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::test_support {

class channel_capture {
public:
    explicit channel_capture(int level) : level_(level) {
        logger& log = logger::instance();
        if (!log.both[level]) log.initialize(0, stdout);
        saved_ = log.both[level];
        log.both[level] = &writer_;
    }
    ~channel_capture() { logger::instance().both[level_] = saved_; }
    channel_capture(const channel_capture&) = delete;
    channel_capture& operator=(const channel_capture&) = delete;
    std::string text;

private:
    int level_;
    sea::string_writer writer_{&text};
    sea::writer* saved_ = nullptr;
};

}  // namespace tolvar::test_support
