// A task's set-up (the automatic walk choice, the strata count) and the
// straight merge of one walk into the task's sums.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;
using walk_kind = configure::walk_arg::walk_kind;

TEST(TaskSetUp, TheAutomaticWalkChoiceFollowsTheGaussBlockCount) {
    struct row {
        const char* master;
        walk_kind walk;
        bool start_sampling;
        std::uint64_t strata;
    };
    const row rows[] = {
        {"six", configure::walk_arg::P4, false, 1},
        {"five", configure::walk_arg::SS, true, 2},
    };
    for (const row& r : rows) {
        prepared_run run("extraction_gauss_counts.cap3d");
        run.settings.auto_walk_type = true;
        run.settings.walk.walk_type = configure::walk_arg::P16;
        run.settings.start_sampling = !r.start_sampling;
        master_task m{run, r.master};
        captured_channels quiet;
        m->initialize();
        ASSERT_TRUE(m->surface.valid) << r.master;
        EXPECT_EQ(m->walk.walk_type, r.walk) << r.master;
        EXPECT_EQ(m->start_sampling, r.start_sampling) << r.master;
        // The choice is the task's: the run's settings, which the next
        // master's task copies, are left as they were.
        EXPECT_EQ(run.settings.walk.walk_type, configure::walk_arg::P16) << r.master;
        EXPECT_EQ(run.settings.start_sampling, !r.start_sampling) << r.master;
        EXPECT_EQ(m->caps.net.strata, r.strata) << r.master;
        EXPECT_EQ(m->caps.block.strata, r.strata) << r.master;
    }
    // Without the automatic choice, start sampling alone sets two strata.
    prepared_run run("extraction_gauss_counts.cap3d");
    run.settings.walk.walk_type = configure::walk_arg::P16;
    master_task m{run, "six"};
    captured_channels quiet;
    m->initialize();
    EXPECT_EQ(m->walk.walk_type, configure::walk_arg::P16);
    EXPECT_EQ(m->caps.net.strata, 2u);
}

}  // namespace
}  // namespace tolvar
