#pragma once
// Redirects the logger's info, warn and error channels into strings for the
// life of the object, so a test can read the exact text a geometry routine
// wrote.

#include <string>

#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::testing {

class channel_capture {
public:
    channel_capture() : info_writer_(&info), warn_writer_(&warn), error_writer_(&error) {
        logger& l = logger::instance();
        for (int i = 0; i < 4; ++i) saved_[i] = l.both[i];
        l.both[1] = &info_writer_;
        l.both[2] = &warn_writer_;
        l.both[3] = &error_writer_;
    }
    ~channel_capture() {
        logger& l = logger::instance();
        for (int i = 0; i < 4; ++i) l.both[i] = saved_[i];
    }
    channel_capture(const channel_capture&) = delete;
    channel_capture& operator=(const channel_capture&) = delete;

    std::string info, warn, error;

private:
    sea::string_writer info_writer_, warn_writer_, error_writer_;
    sea::writer* saved_[4];
};

}  // namespace tolvar::testing
