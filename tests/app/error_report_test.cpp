// The one report at the top of the program: errors met on worker threads come
// back to it with the text and the exit status they always had.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/thread_pool.h"

namespace tolvar {
namespace {

class ErrorReportDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// What main does: the report, then the status it gives, through a normal exit.
template <class Body>
[[noreturn]] void run_as_main(Body body) {
    sea::error_manager::get().report_at_top();
    try {
        body();
    } catch (sea::base_error const& e) {
        std::exit(report_error(e));
    }
    std::exit(3);
}

TEST_F(ErrorReportDeath, ARaiseOnAWalkerThreadEndsAtTheTopWithTheManagersLine) {
    // The line is the one the error manager wrote when it ended the process
    // from the thread itself; status 1, not an abort.
    EXPECT_EXIT(run_as_main([] {
                    sea::thread_pool::temporary_run(3, [](int k) {
                        if (k == 2)
                            sea::error_manager::get().raise(sea::fatal_error("ERROR: 50% of walker 2\n"));
                    });
                }),
                ::testing::ExitedWithCode(1), "^ERROR: ERROR: 50% of walker 2\n\n$");
}

TEST_F(ErrorReportDeath, AJobErrorOnATaskPoolWorkerEndsAtTheTop) {
    // Before the log file is open a plain error goes to the standard output
    // (and the early-error log); the status is 1 either way.
    EXPECT_EXIT(run_as_main([] {
                    logger::instance().initialize(logger::info, stdout);
                    logger::instance().ready = true;  // the log file is open: the error channel reports
                    sea::thread_pool pool(3);
                    pool.run(30, [](int i) {
                        if (i == 17) throw sea::file_error("cannot open file \"x\" with flag \"r\"\n");
                    });
                }),
                ::testing::ExitedWithCode(1), "^cannot open file \"x\" with flag \"r\"\n$");
}

TEST(ErrorReport, AManagersErrorKeepsItsKindWhenThrownToTheTop) {
    // Only once main asked for it (here in a child, so the switch does not
    // leak into other tests) does raise throw; the error is caught as its
    // own kind and carries the manager's report.
    EXPECT_EXIT(
        {
            sea::error_manager::get().report_at_top();
            try {
                sea::error_manager::get().raise(sea::config_impl::configure_error("bad"));
            } catch (sea::config_impl::configure_error const& e) {
                std::exit(sea::has_manager_report(e) && std::string(e.what()) == "bad" ? 0 : 4);
            }
            std::exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ErrorReportDeath, AnEndOfRunGivesItsOwnStatusAndNoFurtherText) {
    // Its text is already out where it belongs: the top writes nothing more.
    for (int status : {1, 2})
        EXPECT_EXIT(run_as_main([&] { throw sea::run_end("input in flex scanner failed\n", status); }),
                    ::testing::ExitedWithCode(status), "^$");
}

}  // namespace
}  // namespace tolvar
