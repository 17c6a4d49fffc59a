/*
 * Tests sort_cube_blocks and cube_block_query::collect. Ordering is checked by priority or by
 * sequence alone. Collect must return exactly what the grid's cube search returns once it is
 * sorted the same way, over hundreds of random cubes. A block whose gap to the cube is within
 * tolerance counts as met.
 */
#include "walker/cube_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "index_fixture.h"

namespace tolvar {
namespace {

using testing::box;
using testing::medium_scene;

TEST(CubeBlocks, OrderByPriorityThenSequence) {
    medium_scene scene;
    // Sequence numbers 1 to 4 in the order added.
    const medium_block* a = scene.add_box(box(0, 0, 0, 1, 1, 1), 2, 5);
    const medium_block* b = scene.add_box(box(0, 0, 0, 1, 1, 1), 2, 7);
    const medium_block* c = scene.add_box(box(0, 0, 0, 1, 1, 1), 2, 5);
    // A negative priority compares as a huge unsigned number.
    const medium_block* d = scene.add_box(box(0, 0, 0, 1, 1, 1), 2, -1);
    std::vector<const medium_block*> list = {a, b, c, d};
    // By priority: d first as the largest, then b (7). The ties at 5 put c, added later, before a.
    sort_cube_blocks(list, true);
    EXPECT_EQ(list, (std::vector<const medium_block*>{d, b, c, a}));
    // Without priority the order is by sequence alone, from the last added to the first.
    sort_cube_blocks(list, false);
    EXPECT_EQ(list, (std::vector<const medium_block*>{d, c, b, a}));
}

TEST(CubeBlocks, SameBlocksAsTheGridQuery) {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    medium_scene scene;
    for (int i = 0; i < 600; ++i) {
        const double x = u(random) * 40, y = u(random) * 40, z = u(random) * 10;
        const double w = 0.2 + u(random) * 6, h = 0.1 + u(random) * 2;
        // The boxes stay within x and y 0..46.2 and z 0..12.1, inside the grid's bounds of -1..47
        // and -1..13. The priorities are whole numbers from 0 to 3, so ties are common.
        scene.add_box(box(x, y, z, x + w, y + w * u(random), z + h), 1 + 5 * u(random),
                      static_cast<std::int64_t>(u(random) * 4));
    }
    const std::vector<const medium_block*> all = scene.all();
    simple_grid_spacemgr<medium_block, 1800> grid;
    grid.initialize(all, box(-1, -1, -1, 47, 47, 13), 1, 8);

    cube_block_query query;
    std::vector<const medium_block*> found, expected;
    std::size_t largest = 0;
    for (int i = 0; i < 400; ++i) {
        // From cubes that meet a few blocks to cubes that hold hundreds, and
        // some wholly outside the grid.
        const cube_t cube{{u(random) * 60 - 10, u(random) * 60 - 10, u(random) * 16 - 3},
                          std::pow(10.0, u(random) * 2.5 - 1.5)};
        const bool by_priority = i % 2 == 0;
        query.collect(grid, cube, by_priority, found);
        expected = grid.search_intersect_by_cube(cube);
        sort_cube_blocks(expected, by_priority);
        // Both the membership and the order must match exactly.
        ASSERT_EQ(found, expected) << "cube " << i;
        largest = std::max(largest, found.size());
    }
    // Makes sure at least one cube gathered more than 100 blocks.
    EXPECT_GT(largest, 100u);
}

TEST(CubeBlocks, BlockTouchingTheCubeWithinTheToleranceIsMet) {
    medium_scene scene;
    // The unit half-side cube at the origin reaches x = 1. A gap of 0.5e-10 still counts as
    // meeting it, but the box at a gap of 1e-8 does not, so the tolerance lies between the two.
    const medium_block* near = scene.add_box(box(1 + 0.5e-10, -1, -1, 2, 1, 1), 3);
    scene.add_box(box(1 + 1e-8, -1, -1, 2, 1, 1), 3);
    simple_grid_spacemgr<medium_block, 1800> grid;
    grid.initialize(scene.all(), box(-2, -2, -2, 3, 3, 3), 1, 8);
    cube_block_query query;
    std::vector<const medium_block*> found;
    query.collect(grid, cube_t{{0, 0, 0}, 1.0}, false, found);
    EXPECT_EQ(found, std::vector<const medium_block*>{near});
}

}  // namespace
}  // namespace tolvar
