// The walk types: what one call of `walk` returns for the single walk and
// for each correlated type.
#include <gtest/gtest.h>

#include <algorithm>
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
walk_finish_info single_walk(master_package& m, long long seed) {
    const auto saved = m.package.walk.walk_type;
    m.package.walk.walk_type = configure::walk_arg::SS;
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(seed);
    walk_finish_info r = w.walk().front();
    m.package.walk.walk_type = saved;
    return r;
}

TEST(WalkTypes, SingleAndImportanceWalksGiveOneRecordPerCall) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    for (const auto type : {configure::walk_arg::SS, configure::walk_arg::IS}) {
        m.package.walk.walk_type = type;
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(9);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(w.walk().size(), 1u);
        EXPECT_EQ(w.walk_count, 20);
    }
}

TEST(WalkTypes, MultiShotFromOnePointSharesTheStartAndSplitsTheWeight) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const walk_finish_info alone = single_walk(m, 31);

    m.package.walk.walk_type = configure::walk_arg::NP1ST;
    m.package.walk.multi_shooting = 2;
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

    m.package.walk.multi_shooting = 0;
    EXPECT_TRUE(w.walk().empty());
}

TEST(WalkTypes, MultiShotAfterTheFirstHopRestartsThereWithoutItsHop) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const walk_finish_info alone = single_walk(m, 41);

    m.package.walk.walk_type = configure::walk_arg::NP2ND;
    m.package.walk.multi_shooting = 3;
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
        m.package.walk.walk_type = c.type;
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

// Where each type starts the further walks of a group and how it shares the
// first hop's weight W among them: NP1ST repeats the whole walk from the
// start point, each walk with W / n in magnitude; NP2ND repeats the rest of
// the walk from the point after the first hop, every walk with W / n; the
// mirrored types start one walk from each image of the first hop, all on the
// first cube's surface, the hop and its images sharing |W| among them. W is
// the weight of a single walk's first hop from the same seed.
TEST(WalkTypes, EachTypeRestartsItsGroupWhereItSaysAndSharesTheFirstHopWeight) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    enum restart { from_start, after_first_hop, from_images };
    struct group_case {
        configure::walk_arg::walk_kind type;
        int shots;
        std::size_t records;
        restart from;
    };
    const group_case cases[] = {
        {configure::walk_arg::NP1ST, 1, 1, from_start},
        {configure::walk_arg::NP1ST, 4, 4, from_start},
        {configure::walk_arg::NP2ND, 1, 1, after_first_hop},
        {configure::walk_arg::NP2ND, 4, 4, after_first_hop},
        {configure::walk_arg::P2, 2, 2, from_images},
        {configure::walk_arg::P4, 2, 4, from_images},
        {configure::walk_arg::P8, 2, 8, from_images},
        {configure::walk_arg::P16, 2, 16, from_images},
    };
    for (const group_case& c : cases) {
        for (long long seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << c.type << " x" << c.shots << " seed " << seed);
            // The single walk's start and first hop from the same seed.
            m.package.walk.walk_type = configure::walk_arg::SS;
            turning_walker single(m.package, m.package.surface, m.window());
            single.set_seed(seed);
            const bool went_on = single.first_step();
            const double w = single.record.weight;
            const point3 start = single.record.start_point, landing = single.point;

            m.package.walk.walk_type = c.type;
            m.package.walk.multi_shooting = c.shots;
            turning_walker group(m.package, m.package.surface, m.window());
            group.set_seed(seed);
            const std::vector<walk_finish_info>& r = group.walk();
            // An NP2ND walk that ends in its first hop (it landed on the
            // conductor its cube touches) is the whole group.
            ASSERT_EQ(r.size(), c.from == after_first_hop && !went_on ? 1u : c.records);
            for (const walk_finish_info& each : r) {
                expect_same_start(r[0], each);
                for (int k = 0; k < 3; ++k) EXPECT_EQ(each.start_point[k].value, start[k].value);
            }
            const double n = static_cast<double>(r.size());
            switch (c.from) {
                case from_start:
                    EXPECT_DOUBLE_EQ(r[0].weight, w / n);
                    for (const walk_finish_info& each : r)
                        EXPECT_DOUBLE_EQ(std::fabs(each.weight), std::fabs(w) / n);
                    break;
                case after_first_hop:
                    if (went_on) {
                        for (int k = 0; k < 3; ++k) EXPECT_EQ(group.restart_point[k].value, landing[k].value);
                    }
                    for (const walk_finish_info& each : r) EXPECT_DOUBLE_EQ(each.weight, w / n);
                    break;
                case from_images: {
                    ASSERT_EQ(group.hop.hop_points.size(), c.records);
                    const basic_point<double, 3>& hop = group.hop.hop_points[0];
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(hop[k], landing[k].value);
                    auto cube_distance = [&](const basic_point<double, 3>& p) {
                        double d = 0;
                        for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(p[k] - start[k].value));
                        return d;
                    };
                    const double half_side = cube_distance(hop);
                    double shared = 0;
                    for (std::size_t j = 0; j < c.records; ++j) {
                        const basic_point<double, 3>& image = group.hop.hop_points[j];
                        EXPECT_NEAR(cube_distance(image), half_side, 1e-12 * half_side) << j;
                        // The flips of the hop are distinct points (no
                        // panel centre lies on a mid-plane); an exchanged
                        // copy may meet one of them.
                        for (std::size_t i = 0; i < j && j < 8; ++i) {
                            const basic_point<double, 3>& other = group.hop.hop_points[i];
                            EXPECT_GT(std::fabs(image[0] - other[0]) + std::fabs(image[1] - other[1]) +
                                          std::fabs(image[2] - other[2]),
                                      1e-9)
                                << i << " " << j;
                        }
                        shared += std::fabs(group.hop.hop_weights[j]);
                    }
                    EXPECT_NEAR(shared, std::fabs(w), 1e-12 * std::fabs(w));
                    EXPECT_EQ(group.hop.hop_weights[0] > 0, w > 0);
                    break;
                }
            }
        }
    }
}

TEST(WalkTypes, AtTheDebugLevelEachBranchLogsItsRestoredStart) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    m.package.walk.walk_type = configure::walk_arg::P2;
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(61);
    {
        walker_testing::captured_channels capture;
        w.walk();
        EXPECT_EQ(capture.text[logger::debug], "");  // info level: nothing built
    }
    m.package.walk.log_level = 0;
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
