/*
 * Checks that a space_manager_view built over a space_manager records the index's pairing and
 * answers nearest queries exactly as the index does. The first test builds one index per pairing
 * over a shared random layout. It then gives the index and the view the same 400 points, each side
 * keeping its own two candidate caches across all queries. The other tests cover an empty or null
 * index, which leaves the view with no_pairing and no held pointer, and a rebuild under auto_kind,
 * whose pairing must match what choose reports.
 */
#include "spatial/space_manager_view.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "layout_fixture.h"
#include "spatial/index_options.h"

namespace tolvar {
namespace {

using kind = kinds::spacemgr_kind;

// The view must reach the very pairing each setting builds: every answer is
// the one the index gives through its interface, bit for bit, for points
// inside and outside the managed space, with caches kept as a walk keeps
// them.
TEST(SpaceManagerView, EveryPairingAnswersAsTheIndexDoes) {
    auto t = testing::random_layout(7, 120);
    for (kind k : space_manager::every_pairing) {
        index_options config;
        config.spacemgr_type = k;
        space_manager index;
        index.initialize(config, t->layout);
        ASSERT_EQ(index.pairing(), k);
        const space_manager_view view(&index);
        EXPECT_EQ(view.pairing, k);

        const cuboid_t& space = index.space();
        // Seeding with the pairing gives each pairing its own repeatable sequence of points.
        std::mt19937_64 rng(k);
        // Each coordinate is drawn from -0.2 to 1.2 of the space's extent on that axis; with min 0
        // and max 10, a draw of 1.1 gives 11, beyond the far face.
        std::uniform_real_distribution<double> u(-0.2, 1.2);  // some points outside the space
        // The index and the view each get a separate pair of caches, and each pair carries its
        // state from one query to the next, so both sides see the same cache history.
        candidate_list_cache index_a{}, index_b{}, view_a{}, view_b{};
        for (int i = 0; i < 400; ++i) {
            point3 p;
            for (int a = 0; a < 3; ++a)
                p.coord[a] =
                    space.min.coord[a].value + u(rng) * (space.max.coord[a].value - space.min.coord[a].value);
            // Every third point (i = 0, 3, 6, ...) uses a limit of 0.5; all others use 1e9.
            const double max = i % 3 == 0 ? 0.5 : 1e9;
            const nearest_info expected = index.nearest(p, max, index_a, index_b);
            const nearest_info got = view.nearest(p, max, view_a, view_b);
            const std::string what = "type " + std::to_string(k) + ", point " + std::to_string(i);
            EXPECT_EQ(got.block, expected.block) << what;
            // Distances and bounds are compared with exact equality, not a tolerance.
            EXPECT_EQ(got.distance.value, expected.distance.value) << what;
            EXPECT_EQ(got.bound.value, expected.bound.value) << what;
        }
    }
}

TEST(SpaceManagerView, AnEmptyOrAbsentIndexGivesAViewOfNoPairing) {
    space_manager empty;
    EXPECT_EQ(empty.pairing(), space_manager::no_pairing);
    const space_manager_view of_empty(&empty);
    EXPECT_EQ(of_empty.pairing, space_manager::no_pairing);
    EXPECT_EQ(of_empty.held, nullptr);
    const space_manager_view of_nothing(nullptr);
    EXPECT_EQ(of_nothing.pairing, space_manager::no_pairing);
    EXPECT_EQ(of_nothing.held, nullptr);
}

TEST(SpaceManagerView, ARebuildRecordsTheNewPairing) {
    auto t = testing::random_layout(3, 40);
    index_options config;
    config.spacemgr_type = kind::octree_octree;
    space_manager index;
    index.initialize(config, t->layout);
    EXPECT_EQ(index.pairing(), kind::octree_octree);
    config.spacemgr_type = kind::auto_kind;
    index.initialize(config, t->layout);
    // With auto_kind, initialize resolves the pairing itself; choose on the same config and layout
    // must land on the same one.
    EXPECT_EQ(index.pairing(), space_manager::choose(config, t->layout));
    EXPECT_EQ(space_manager_view(&index).pairing, index.pairing());
}

}  // namespace
}  // namespace tolvar
