/*
 * Exercises the error classes and the error_manager singleton that raises them. The first test
 * checks that a thrown file_error is a basic_error but not a fatal_error, that configure_error is
 * caught as a fatal_error, and that each keeps its message through what(). The death tests check
 * that raise with no handler writes the single line "ERROR: <message>" and exits with code 1, that
 * this line also reaches a log file after logger initialize, that handlers are looked up by the
 * exact raised type, and that a handler returning false falls through to the default report.
 * Handlers set by a test are cleared at its end because the manager is shared.
 */
#include "support/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/logger.h"

namespace tolvar::sea {
namespace {

TEST(ErrorClasses, FamilyAndMessage) {
    try {
        throw file_error("cannot open file \"x\" with flag \"r\"\n");
    } catch (base_error const& e) {
        EXPECT_STREQ(e.what(), "cannot open file \"x\" with flag \"r\"\n");
        EXPECT_NE(dynamic_cast<basic_error const*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<fatal_error const*>(&e), nullptr);
    }
    try {
        throw config_impl::configure_error("bad option");
    } catch (fatal_error const& e) {
        EXPECT_STREQ(e.what(), "bad option");
    }
    EXPECT_TRUE((std::is_base_of_v<std::logic_error, base_error>));
}

class ErrorManagerDeath : public ::testing::Test {
protected:
    // The threadsafe style re-runs the test program for each death statement instead of forking
    // the current process as it stands.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ErrorManagerDeath, DefaultReportWritesOneLineToStandardErrorAndExitsWithOne) {
    EXPECT_EXIT(error_manager::get().raise(fatal_error("x")), ::testing::ExitedWithCode(1), "^ERROR: x\n$");
}

TEST_F(ErrorManagerDeath, ReportAlsoGoesToTheLogStreamAfterLoggerInitialize) {
    std::string path = ::testing::TempDir() + "errors_test_log.txt";
    // Removes a file left by an earlier run, so the content check below sees only this run's text.
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("earlier\n", f);  // buffered text must come first, not be lost
            logger::instance().initialize(logger::info, f);
            error_manager::get().raise(config_impl::configure_error("50% bad"));
        },
        ::testing::ExitedWithCode(1), "ERROR: 50% bad\n");
    // The child has exited by now, so the file holds everything it wrote: first the earlier text,
    // then the report.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier\nERROR: 50% bad\n");
    std::remove(path.c_str());
}

TEST_F(ErrorManagerDeath, HandlerIsChosenByExactStaticType) {
    auto& m = error_manager::get();
    int taken = 0;
    m.set_handler<fatal_error>([&](base_error const&) {
        ++taken;
        return true;
    });
    // The handler returns true, so raise returns normally and the test keeps running.
    m.raise(fatal_error("handled"));
    EXPECT_EQ(taken, 1);
    // A configure_error is a fatal_error, but the look-up is by the raised type.
    EXPECT_EXIT(m.raise(config_impl::configure_error("not handled")), ::testing::ExitedWithCode(1),
                "ERROR: not handled");
    // An empty function removes the handler, so later tests on the shared manager get the default
    // report.
    m.set_handler<fatal_error>({});
}

TEST_F(ErrorManagerDeath, HandlerReturningFalseLeadsToTheDefaultReport) {
    auto& m = error_manager::get();
    m.set_handler<fatal_error>([](base_error const&) { return false; });
    EXPECT_EXIT(m.raise(fatal_error("declined")), ::testing::ExitedWithCode(1), "ERROR: declined");
    m.set_handler<fatal_error>({});
}

TEST_F(ErrorManagerDeath, OverlongMessageIsCutButStillEndsItsLine) {
    std::string text(3000, 'm');
    // The 3000-character message must come out with only 1000 to 1020 of its characters, still
    // followed by the newline.
    EXPECT_EXIT(error_manager::get().raise(fatal_error(text)), ::testing::ExitedWithCode(1),
                "^ERROR: m{1000,1020}\n$");
}

}  // namespace
}  // namespace tolvar::sea
