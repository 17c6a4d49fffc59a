// A nearest query runs at every hop of every walk: it must not allocate.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/allocation_counter.h"
#include "layout_fixture.h"
#include "spatial/index_options.h"
#include "spatial/simple_grid_spacemgr.h"
#include "spatial/space_manager.h"

namespace tolvar {
namespace {

using kind = kinds::spacemgr_kind;
using test_support::start_counting_allocations;
using test_support::stop_counting_allocations;

TEST(QueryAllocation, NearestAndTheCubeSearchAllocateNothing) {
    auto t = testing::random_layout(5, 400);
    const cuboid_t window = t->layout.raw.window.window;
    // A fixed seed gives the same 2000 points on every run, so a count of allocations can be
    // repeated.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<point3> points;
    for (int i = 0; i < 2000; ++i) {
        point3 p;
        // Part of the points lies outside the window and the managed space.
        for (int a = 0; a < 3; ++a)
            p.coord[a] = window.min.coord[a] - 3 + u(rng) * (window.max.coord[a] - window.min.coord[a] + 6);
        points.push_back(p);
    }
    // Each pairing gets its own index over the same layout. Counting starts only after the build,
    // so only the queries must allocate nothing.
    for (kind k : space_manager::every_pairing) {
        index_options config;
        config.spacemgr_type = k;
        space_manager index;
        index.initialize(config, t->layout);
        // The caches are made before counting and kept across all points, as a walker keeps them
        // between hops.
        candidate_list_cache a{}, b{};
        double sum = 0;
        start_counting_allocations();
        for (const point3& p : points) sum += index.nearest(p, 1e9, a, b).distance.value;
        EXPECT_EQ(stop_counting_allocations(), 0) << "type " << k;
        // Summing the distances keeps each answer in use; a positive sum shows that some query
        // found a block at a positive distance.
        EXPECT_GT(sum, 0);
    }

    // The dielectric cube search into a list the caller keeps.
    std::vector<medium_block> media;
    // Reserving first means emplace_back never reallocates, so each &media.back() stays valid.
    media.reserve(t->layout.all_blocks.size());
    std::vector<const medium_block*> blocks;
    for (const wire_block* w : t->layout.all_blocks) {
        media.emplace_back(w->shape, 1.0);
        blocks.push_back(&media.back());
    }
    simple_grid_spacemgr<medium_block, 1800> grid;
    grid.initialize(blocks, window, 1, 8);
    std::vector<const medium_block*> found;
    // With room for every block, filling found during the counted searches never has to grow it.
    found.reserve(blocks.size());
    std::size_t total = 0;
    start_counting_allocations();
    for (const point3& p : points) {
        grid.search_intersect_by_cube({p, 0.3}, found);
        total += found.size();
    }
    EXPECT_EQ(stop_counting_allocations(), 0);
    EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace tolvar
