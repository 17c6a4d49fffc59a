/*
 * Tests the logger singleton: its three channel arrays both, console and log, indexed by level
 * from debug to error, and how initialize routes them. Only levels at or above the chosen one
 * print. Console text goes to stdout below warn and to stderr from warn up. Log-side text goes to
 * the given file, or into the in-memory buffer when the stream is stdout or stderr. For stdout or
 * a file, initialize also points the error manager's log at that stream; for stderr it leaves the
 * log alone. The fixture saves and restores that log stream and resets the logger, since every
 * test shares both singletons.
 */
#include "support/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/stream_text.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

using test_support::read_back;

// Writes one line on every channel of every level and reports what reached stdout and stderr.
struct channel_output {
    std::string out, err;
};
// Captures both standard streams and writes twelve lines, one per channel and level. Each line is
// flushed at once, so everything reaches the capture before it is read.
channel_output write_every_channel(logger& l) {
    CaptureStdout();
    CaptureStderr();
    // Indices 0 to 3 match the levels debug, info, warn and error, so each line names its own
    // level.
    static const char* names[4] = {"debug", "info", "warn", "error"};
    for (int i = 0; i < 4; ++i) {
        (*l.both[i])("both-%s", names[i]).write('\n').flush();
        (*l.console[i])("console-%s", names[i]).write('\n').flush();
        (*l.log[i])("log-%s", names[i]).write('\n').flush();
    }
    return {GetCapturedStdout(), GetCapturedStderr()};
}

class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        saved_log_ = sea::error_manager::get().log.stream();
        // The buffer survives a reinitialize, so it is cleared here or text from earlier tests
        // would show up.
        logger::instance().buffer.clear();
    }
    void TearDown() override {
        logger::instance().initialize(logger::info, stdout);
        logger::instance().buffer.clear();
        sea::error_manager::get().log.set_stream(saved_log_);
    }
    FILE* saved_log_ = nullptr;
};

TEST_F(Logger, InfoLevelOnStandardOutputCollectsLogSideInBuffer) {
    logger& l = logger::instance();
    l.initialize(logger::info, stdout);
    channel_output o = write_every_channel(l);
    // At info level the debug lines are dropped; info lines go to stdout and warn and error lines
    // go to stderr.
    EXPECT_EQ(o.out, "both-info\nconsole-info\n");
    EXPECT_EQ(o.err, "both-warn\nconsole-warn\nboth-error\nconsole-error\n");
    // With stdout as the stream, the both and log channels collect into the buffer instead of a
    // file.
    EXPECT_EQ(l.buffer, "both-info\nlog-info\nboth-warn\nlog-warn\nboth-error\nlog-error\n");
    EXPECT_EQ(sea::error_manager::get().log.stream(), stdout);
    // No file descriptor is reported when the log stream is stdout.
    EXPECT_EQ(l.log_descriptor(), -1);
}

TEST_F(Logger, ErrorLevelOnAFileWritesOnlyErrorsAndRedirectsTheErrorManager) {
    logger& l = logger::instance();
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    l.initialize(logger::error, f);
    channel_output o = write_every_channel(l);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "both-error\nconsole-error\n");
    EXPECT_EQ(read_back(f), "both-error\nlog-error\n");
    EXPECT_TRUE(l.buffer.empty());
    EXPECT_EQ(sea::error_manager::get().log.stream(), f);
    // For a file stream, the descriptor is the file's own.
    EXPECT_EQ(l.log_descriptor(), fileno(f));
    l.initialize(logger::info, stdout);  // release the writers on f before closing it
    std::fclose(f);
}

TEST_F(Logger, OutOfRangeLevelOrNullStreamDiscardsEverything) {
    logger& l = logger::instance();
    FILE* f = std::tmpfile();
    // Each of these levels lies outside 0 to 3, and each one silences every channel.
    for (int level : {5, -1, 4}) {
        l.initialize(level, f);
        channel_output o = write_every_channel(l);
        EXPECT_EQ(o.out + o.err, "") << "level " << level;
    }
    // A null stream at debug level also silences everything, and nothing is collected in the
    // buffer.
    l.initialize(logger::debug, nullptr);
    channel_output o = write_every_channel(l);
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(read_back(f), "");
    EXPECT_TRUE(l.buffer.empty());
    l.initialize(logger::info, stdout);
    std::fclose(f);
}

TEST_F(Logger, StandardErrorAsStreamUsesTheBufferAndLeavesErrorManagerAlone) {
    logger& l = logger::instance();
    FILE* marker = std::tmpfile();
    // The marker shows whether initialize touches the error manager's log; with stderr it must
    // not.
    sea::error_manager::get().log.set_stream(marker);
    l.initialize(logger::debug, stderr);
    channel_output o = write_every_channel(l);
    // At debug level stdout gets both the debug and info console lines; all four log-side levels
    // land in the buffer.
    EXPECT_EQ(o.out, "both-debug\nconsole-debug\nboth-info\nconsole-info\n");
    EXPECT_EQ(l.buffer,
              "both-debug\nlog-debug\nboth-info\nlog-info\nboth-warn\nlog-warn\nboth-error\nlog-error\n");
    EXPECT_EQ(sea::error_manager::get().log.stream(), marker);
    sea::error_manager::get().log.set_stream(saved_log_);
    std::fclose(marker);
}

TEST_F(Logger, ReinitializeKeepsCollectedText) {
    logger& l = logger::instance();
    l.initialize(logger::info, stdout);
    CaptureStdout();
    (*l.both[1])("first").write('\n').flush();
    // A second initialize keeps the buffer, so "second" is appended after "first".
    l.initialize(logger::info, stdout);
    (*l.both[1])("second").write('\n').flush();
    EXPECT_EQ(GetCapturedStdout(), "first\nsecond\n");
    EXPECT_EQ(l.buffer, "first\nsecond\n");
}

}  // namespace
}  // namespace tolvar
