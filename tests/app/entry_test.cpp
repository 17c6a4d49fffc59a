/*
 * Death tests for the entry's signal handlers and its version line. Each EXPECT_EXIT child
 * installs the handlers, then raises a signal or lets an exception escape; the parent checks the
 * exit status and matches the standard error against a regex. Fatal signals and an uncaught
 * exception end with status 1 and an "Error exit signal" line, which also reaches an open log
 * file. A stop signal is only reported, and the run goes on.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/logger.h"

namespace tolvar {
namespace {

class SignalDeath : public ::testing::Test {
protected:
    // The "threadsafe" style re-executes the test binary for each death test instead of forking
    // the running process. This matters when the child starts threads, as in the exception test.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalDeath, FatalSignalsReportTheirNumberAndExitWithOne) {
    for (int s : {SIGINT, SIGTERM, SIGSEGV, SIGABRT}) {
        // The regex anchors the whole standard error to this one line, so the child must never
        // reach the "not reached" write or exit(3).
        std::string const expected = "^ERROR: Error exit signal: " + std::to_string(s) + "\\.\n$";
        EXPECT_EXIT(
            {
                install_signal_handlers();
                std::raise(s);
                std::fputs("not reached", stderr);
                std::exit(3);
            },
            ::testing::ExitedWithCode(1), expected);
    }
}

TEST_F(SignalDeath, StopSignalIsReportedAndTheRunGoesOn) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            std::raise(SIGTSTP);
            std::fputs("|still running", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^receive signal: 20, May be user input Ctrl Z\\.\\|still running$");
}

// An int escaping a std::thread calls std::terminate, which aborts. The handler then reports
// signal 6 and exits with status 1.
TEST_F(SignalDeath, UncaughtForeignExceptionEndsThroughAbort) {
    EXPECT_EXIT(
        {
            install_signal_handlers();
            std::thread([] { throw 42; }).join();
        },
        ::testing::ExitedWithCode(1), "ERROR: Error exit signal: 6\\.\n$");
}

TEST_F(SignalDeath, ReportAlsoReachesTheOpenLogFile) {
    std::string const path = ::testing::TempDir() + "entry_test_signal.log";
    // Removes any file an earlier run left, so the comparison below sees only this child's writes.
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(path.c_str(), "w");
            logger::instance().initialize(logger::info, f);
            (*logger::instance().log[1])("before").write('\n').flush();
            install_signal_handlers();
            std::raise(SIGTERM);
        },
        ::testing::ExitedWithCode(1), "ERROR: Error exit signal: 15\\.");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The log holds the line flushed before the signal, then the handler's report. So the handler
    // writes to the logger's open file as well as to standard error.
    EXPECT_EQ(text.str(), "before\nERROR: Error exit signal: 15.\n");
    std::remove(path.c_str());
}

TEST(Help, VersionLine) {
    ::testing::internal::CaptureStdout();
    display_version();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VERSION: git(7ef3903), commit(Feb 01 02:10:17 CST 2024).\n\n");
}

}  // namespace
}  // namespace tolvar
