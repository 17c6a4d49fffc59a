// The walk types: what one call of `walk` returns for the single walk and
// for each correlated type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/distance.h"
#include "walk_fixture.h"
#include "walker/window_boundary.h"

namespace tolvar {
namespace {

using walker_testing::axis_walker;
using walker_testing::master_package;
using walker_testing::prepared_run;
using walker_testing::turning_walker;

void expect_same_start(const walk_finish_info& a, const walk_finish_info& b) {
    EXPECT_EQ(a.drc, b.drc);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.trials, b.trials);
    EXPECT_EQ(a.pdf_sum, b.pdf_sum);
    EXPECT_EQ(a.gauss, b.gauss);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.start_point[k].value, b.start_point[k].value) << k;
}

// One walk of the single type with the given seed, for comparison.
walk_finish_info single_walk(master_package& m, prepared_run& run, long long seed) {
    const auto saved = run.settings.walk.walk_type;
    run.settings.walk.walk_type = configure::walk_arg::SS;
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(seed);
    walk_finish_info r = w.walk().front();
    run.settings.walk.walk_type = saved;
    return r;
}

TEST(WalkTypes, SingleAndImportanceWalksGiveOneRecordPerCall) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    for (const auto type : {configure::walk_arg::SS, configure::walk_arg::IS}) {
        run.settings.walk.walk_type = type;
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(9);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(w.walk().size(), 1u);
        EXPECT_EQ(w.walk_count, 20);
    }
}

TEST(WalkTypes, MultiShotFromOnePointSharesTheStartAndSplitsTheWeight) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const walk_finish_info alone = single_walk(m, run, 31);

    run.settings.walk.walk_type = configure::walk_arg::NP1ST;
    run.settings.walk.multi_shooting = 2;
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(31);
    const std::vector<walk_finish_info> r = w.walk();
    ASSERT_EQ(r.size(), 2u);
    expect_same_start(r[0], r[1]);
    expect_same_start(r[0], alone);
    // The first walk is the single walk of the same seed, its weight halved;
    // the second keeps the first's magnitude with the sign of its own hop.
    EXPECT_DOUBLE_EQ(r[0].weight, alone.weight / 2);
    EXPECT_EQ(r[0].destination, alone.destination);
    EXPECT_EQ(r[0].hops, alone.hops);
    EXPECT_DOUBLE_EQ(std::fabs(r[1].weight), std::fabs(r[0].weight));
    EXPECT_GE(r[1].hops, 1);

    run.settings.walk.multi_shooting = 0;
    EXPECT_TRUE(w.walk().empty());
}

TEST(WalkTypes, MultiShotAfterTheFirstHopRestartsThereWithoutItsHop) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const walk_finish_info alone = single_walk(m, run, 41);

    run.settings.walk.walk_type = configure::walk_arg::NP2ND;
    run.settings.walk.multi_shooting = 3;
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(41);
    const std::vector<walk_finish_info> r = w.walk();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_DOUBLE_EQ(r[0].weight, alone.weight / 3);
    EXPECT_EQ(r[0].hops, alone.hops);
    for (int i = 1; i < 3; ++i) {
        expect_same_start(r[0], r[i]);
        // The whole weight is set by the shared first hop.
        EXPECT_DOUBLE_EQ(r[i].weight, r[0].weight);
        EXPECT_GE(r[i].hops, 0);
        EXPECT_TRUE(r[i].visits.empty());
    }
}

TEST(WalkTypes, MirroredTypesStartOneBranchFromEachImageOfTheFirstHop) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    struct mirrored_case {
        configure::walk_arg::walk_kind type;
        std::size_t records;
    };
    const mirrored_case cases[] = {{configure::walk_arg::P2, 2},
                                   {configure::walk_arg::P4, 4},
                                   {configure::walk_arg::P8, 8},
                                   {configure::walk_arg::P16, 16}};
    for (const mirrored_case& c : cases) {
        SCOPED_TRACE(c.records);
        run.settings.walk.walk_type = c.type;
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(51);
        for (int call = 0; call < 10; ++call) {
            const std::vector<walk_finish_info>& r = w.walk();
            ASSERT_EQ(r.size(), c.records);
            ASSERT_EQ(w.hop.hop_weights.size(), c.records);
            for (std::size_t j = 1; j < r.size(); ++j) {
                expect_same_start(r[0], r[j]);
                // Later hops keep the weight the branch started with.
                EXPECT_DOUBLE_EQ(r[j].weight, w.hop.hop_weights[j]);
                EXPECT_TRUE(r[j].visits.empty());
                if (r[j].hops == 0) {
                    // Landed where it started: on the last nearest block.
                    ASSERT_NE(r[j].destination, nullptr);
                }
            }
            EXPECT_DOUBLE_EQ(r[0].weight, w.hop.hop_weights[0]);
        }
        EXPECT_EQ(w.walk_count, 10);
    }
}

TEST(WalkTypes, AtTheDebugLevelEachBranchLogsItsRestoredStart) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    run.settings.walk.walk_type = configure::walk_arg::P2;
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(61);
    {
        walker_testing::captured_channels capture;
        w.walk();
        EXPECT_EQ(capture.text[logger::debug], "");  // info level: nothing built
    }
    run.settings.logging.log_level = 0;
    walker_testing::captured_channels capture;
    const walk_finish_info first = w.walk().front();
    const basic_point<double, 3>& image = w.hop.hop_points[1];
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "results size: 1\nhop point restored: (%.12f, %.12f, %.12f)\ngauss restore drc: %lu\n",
                  image[0], image[1], image[2], static_cast<unsigned long>(first.drc));
    EXPECT_EQ(capture.text[logger::debug], expected);
}

TEST(WalkTypes, ABranchStartIsTestedAsAPointAfterAHop) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    circuit_layout::window_def absorbing = m.window();
    absorbing.boundary = dirichlet_boundary;
    axis_walker w(m.package, m.package.surface, absorbing);
    w.set_seed(1);
    w.walk();  // leaves the domain's nearest block from its last query
    const wire_block& wire = *run.net("a").blocks.front();

    // Outside an absorbing window: pushed at once with no destination.
    w.record.destination = &wire;
    w.point = point3{20.0, 0.0, 1.0};
    EXPECT_FALSE(w.check_boundry());
    EXPECT_EQ(w.record.destination, nullptr);

    // On the last nearest block: lands there.
    w.domain.nearest = &wire;
    w.point = point3{-5e-5, 0.25, 1.25};
    EXPECT_FALSE(w.check_boundry());
    EXPECT_EQ(w.record.destination, &wire);

    // Outside a reflecting window: folded back, and the branch goes on.
    w.window.boundary = neumann_boundary;
    w.point = point3{9.0, 0.0, 1.0};
    EXPECT_TRUE(w.check_boundry());
    EXPECT_DOUBLE_EQ(w.point[0].value, 7.0);
}

}  // namespace
}  // namespace tolvar
