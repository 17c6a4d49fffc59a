// A cube fit runs at every hop: once the index's buffers and the block list
// have grown, gathering the cube's blocks and fitting the cube allocate
// nothing.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/allocation_counter.h"
#include "index_fixture.h"
#include "spatial/simple_grid_spacemgr.h"
#include "walker/cube_blocks.h"
#include "walker/equal_layer_index.h"

namespace tolvar {
namespace {

using testing::box;

TEST(FitAllocation, GatherAndFitAllocateNothingOnceWarm) {
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    testing::medium_scene scene;
    // Every fifth of the 300 media blocks is a cylinder and the rest are boxes, each with a
    // permittivity between 1 and 13, so the index meets both shapes and a wide spread of
    // contrasts.
    for (int i = 0; i < 300; ++i) {
        const double x = u(random) * 30, y = u(random) * 30, z = u(random) * 8;
        const double w = 0.3 + u(random) * 3, h = 0.2 + u(random) * 1.5;
        if (i % 5 == 0)
            scene.add_cylinder(x, y, z, z + h, w / 2, 1 + 12 * u(random));
        else
            scene.add_box(box(x, y, z, x + w, y + w, z + h), 1 + 12 * u(random), i % 3);
    }
    simple_grid_spacemgr<medium_block, 1800> grid;
    grid.initialize(scene.all(), box(-1, -1, -1, 35, 35, 11), 1, 8);
    const dielectric_layers layers = testing::make_layers({{2, 1.5}, {4, 3.9}, {6, 2.2}, {9, 1}});

    // The hop list is drawn once, before either mode runs, so both rounds and both table modes fit
    // exactly the same centres and sizes (0.05 to 2.55); that is what lets the second round find
    // every buffer already large enough.
    std::vector<std::pair<point3, double>> hops;
    for (int i = 0; i < 2000; ++i)
        hops.push_back({{u(random) * 30, u(random) * 30, u(random) * 8}, 0.05 + u(random) * 2.5});

    for (auto mode : {kinds::online_all, kinds::none}) {
        walk_options config;
        config.table_online = mode;
        equal_layer_index index(&config, &layers, true);
        cube_block_query query;
        Sea::Random rng;
        rng.set_seed(1);
        double sum = 0;
        long allocations = -1;
        // The first round grows the buffers to the largest cube; the second
        // meets the same cubes again, counted.
        for (int round = 0; round < 2; ++round) {
            const bool counted = round == 1;
            // Only the second round is counted, so any growth of the index buffers or the block
            // list falls in the first, uncounted round.
            if (counted) test_support::start_counting_allocations();
            for (std::size_t i = 0; i < hops.size(); ++i) {
                const auto& [p, size] = hops[i];
                // One hop in three starts a new walk with a face from 0 to 5; the rest are later
                // hops and pass face 6. For example, i = 5 is a later hop that also asks for a
                // turned cube, since 5 % 3 is 2 and 5 % 4 is 1.
                const bool next = i % 3 != 0;
                if (!next) index.begin_walk(i % 2 == 0);
                index.centre = p;
                index.face = next ? 6 : i % 6;
                // The blocks are gathered straight into the index's own list, which must stop
                // growing once warm.
                query.collect(grid, cube_t{p, size}, true, index.blocks);
                sum += index.suit(size, rng, next, next && i % 4 == 1, {0.6, 0.8}, i % 5 == 0).size.value;
                // Cleared by hand after each fit, because no octant hop runs here to clear it.
                index.octant = false;
            }
            if (counted) allocations = test_support::stop_counting_allocations();
        }
        EXPECT_EQ(allocations, 0) << "mode " << mode;
        // A positive total shows the counted fits returned cubes of nonzero size.
        EXPECT_GT(sum, 0);
    }
}

}  // namespace
}  // namespace tolvar
