#pragma once

// Captures what the program writes through the logger, for tests that check
// exact message texts.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::test_support {

// A string writer that walking threads may share: the run's own writers are
// stdio streams, whose calls do not interleave, and this keeps that.
class shared_string_writer : public sea::writer {
public:
    explicit shared_string_writer(std::string* target) : target_(target) {}
    using sea::writer::write;
    sea::writer& write(char c) override {
        std::lock_guard<std::mutex> guard(mutex_);
        target_->push_back(c);
        return *this;
    }
    sea::writer& write(const void* data, size_t n) override {
        std::lock_guard<std::mutex> guard(mutex_);
        target_->append(static_cast<const char*>(data), n);
        return *this;
    }
    sea::writer& vformat(const char* fmt, va_list args) override {
        char text[1024];
        int const n = std::vsnprintf(text, sizeof text, fmt, args);
        return write(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
    }
    sea::writer& flush() override { return *this; }

private:
    std::string* target_;
    std::mutex mutex_;
};

// Sends the four logger levels (debug, info, warn, error) into strings for
// the life of the object.
class captured_channels {
public:
    captured_channels() {
        logger& log = logger::instance();
        for (int i = 0; i < 4; ++i) {
            saved_[i] = log.both[i];
            log.both[i] = &writers_[i];
        }
    }
    // A run inside the capture may initialise the logger again, which frees
    // the writers saved here and installs its own: a channel is handed back
    // only while it is still ours.
    ~captured_channels() {
        logger& log = logger::instance();
        for (int i = 0; i < 4; ++i)
            if (log.both[i] == &writers_[i]) log.both[i] = saved_[i];
    }
    captured_channels(const captured_channels&) = delete;
    captured_channels& operator=(const captured_channels&) = delete;

    std::string text[4];
    const std::string& debug() const { return text[logger::debug]; }
    const std::string& info() const { return text[logger::info]; }
    const std::string& warn() const { return text[logger::warn]; }
    const std::string& error() const { return text[logger::error]; }

private:
    shared_string_writer writers_[4] = {shared_string_writer(&text[0]), shared_string_writer(&text[1]),
                                        shared_string_writer(&text[2]), shared_string_writer(&text[3])};
    sea::writer* saved_[4] = {};
};

}  // namespace tolvar::test_support
