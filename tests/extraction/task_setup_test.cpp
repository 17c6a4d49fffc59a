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
        EXPECT_EQ(run.settings.walk.walk_type, r.walk) << r.master;
        EXPECT_EQ(run.settings.start_sampling, r.start_sampling) << r.master;
        EXPECT_EQ(m->caps.net.strata, r.strata) << r.master;
        EXPECT_EQ(m->caps.block.strata, r.strata) << r.master;
    }
    // Without the automatic choice, start sampling alone sets two strata.
    prepared_run run("extraction_gauss_counts.cap3d");
    run.settings.walk.walk_type = configure::walk_arg::P16;
    master_task m{run, "six"};
    captured_channels quiet;
    m->initialize();
    EXPECT_EQ(run.settings.walk.walk_type, configure::walk_arg::P16);
    EXPECT_EQ(m->caps.net.strata, 2u);
}

TEST(TaskSetUp, OneWalkOfSeveralRecordsMergesStraightIntoTheTask) {
    prepared_run run;
    run.settings.extract_level = true;
    run.settings.output.brc = "blocks.rc";
    master_task a{run, "a"};
    a->caps.set_strata(2);
    const wire_block* own = a.master.blocks[0];
    const wire_block* b = &run.block("b");
    std::vector<walk_finish_info> walk{record(a.start(), own, -2.0, 3, 4, 0.5), record(a.start(), b, 1.0, 5),
                                       record(a.start(), b, -1.0, 6), record(a.start(), nullptr, 0.5, 1)};
    a->merge_weight_fast_increase(walk, true);
    EXPECT_EQ(a->hops, 15);
    EXPECT_EQ(a->gtried, 4);
    EXPECT_DOUBLE_EQ(a->sumpdf, 0.5);
    // The first weight is not positive: stratum 1. b's weights cancel.
    EXPECT_EQ(a->caps.net.stratum_walks[1], 1);
    EXPECT_EQ(a->caps.net.sums.at(&a.master)[1].sum_w, -2.0);
    EXPECT_EQ(a->caps.net.sums.count(&run.net("b")), 0u);
    EXPECT_EQ(a->caps.net.sums.at(nullptr)[1].sum_w, 0.5);
    EXPECT_EQ(a->caps.block.walks, 1);
    EXPECT_EQ((a->caps.block.sums.at({own, own})[1].sum_w2), 4.0);
    EXPECT_EQ((a->caps.block.sums.count({own, b})), 0u);
}

}  // namespace
}  // namespace tolvar
