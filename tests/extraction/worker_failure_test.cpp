// Failures met on the walking threads of a task come back to the caller of
// `execute` as they were thrown, so the top of the program reports them as
// it would on the main thread; none ends the process from its thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.h"
#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;

TEST(WorkerFailure, AWalkWithoutRecordsComesBackWithTheManagersReport) {
    // Normal loop: the error manager's text for it, carried to the top of
    // the program rather than ending the process on the walking thread.
    prepared_run run;
    run.settings.spacemgr.thread_num = 3;
    master_task a{run, "a"};
    walker_log log;
    a->build_walker = scripted([](Sea::Random&, std::vector<walk_finish_info>&) {}, log);
    captured_channels quiet;
    try {
        a->execute();
        FAIL() << "no error";
    } catch (const sea::fatal_error& e) {
        EXPECT_STREQ(e.what(), "ERROR: a walk ended without any record; the walk type cannot be run.\n");
        EXPECT_TRUE(sea::has_manager_report(e));
    }
}

TEST(WorkerFailure, AWalkersErrorKeepsItsKind) {
    // A file error of one thread is not turned into another kind on its way.
    for (bool consistency : {false, true}) {
        prepared_run run;
        run.settings.spacemgr.thread_num = 3;
        run.settings.spacemgr.consistency = consistency;
        master_task a{run, "a"};
        walker_log log;
        a->build_walker = scripted(
            [](Sea::Random&, std::vector<walk_finish_info>&) {
                throw sea::file_error("cannot open file \"t\" with flag \"rb\"\n");
            },
            log);
        captured_channels quiet;
        try {
            a->execute();
            FAIL() << "no error";
        } catch (const sea::file_error& e) {
            EXPECT_STREQ(e.what(), "cannot open file \"t\" with flag \"rb\"\n");
            EXPECT_FALSE(sea::has_manager_report(e));
        }
    }
}

}  // namespace
}  // namespace tolvar
