// The ordered neighbour query of the block grids: every object that meets the
// query, objects lying outside the grid included, once each, in the order the
// grid was built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "geometry/distance.h"
#include "layout_fixture.h"
#include "spatial/simple_grid_spacemgr.h"

namespace tolvar {
namespace {

using testing::box;
using grid_t = simple_grid_spacemgr<medium_block, 1800>;

TEST(SimpleGridOrderedQuery, FindsEveryObjectMeetingTheQueryInBuildOrder) {
    std::deque<medium_block> store;
    std::vector<const medium_block*> list;
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 3000; ++i) {
        // Boxes over a field larger than the grid: some lie wholly outside
        // it, some reach into it from outside, some are flat.
        const double x = -4 + u(rng) * 18, y = -4 + u(rng) * 18, z = -1 + u(rng) * 5;
        const double dx = i % 7 == 0 ? 0.0 : u(rng) * 3, dy = u(rng) * 0.6, dz = i % 11 == 0 ? 0.0 : u(rng);
        list.push_back(&store.emplace_back(shape_t(box(x, y, z, x + dx, y + dy, z + dz)), 1.0));
    }
    // Shuffled, so that the build order is not the order of the store.
    std::shuffle(list.begin(), list.end(), rng);
    std::map<const medium_block*, std::size_t> position;
    for (std::size_t k = 0; k < list.size(); ++k) position[list[k]] = k;

    grid_t grid;
    grid.initialize(list, box(0, 0, 0, 10, 10, 3), 1, 8);
    ASSERT_EQ(grid.object_count(), list.size());
    for (int i = 0; i < 300; ++i) {
        const double x = -6 + u(rng) * 22, y = -6 + u(rng) * 22, z = -3 + u(rng) * 9, h = u(rng) * 2;
        const cuboid_t q = box(x - h, y - h * 0.5, z - h * 0.3, x + h, y + h * 0.5, z + h * 0.3);
        const std::vector<const medium_block*> found = grid.search_neighbor_in_order(q);
        for (std::size_t k = 1; k < found.size(); ++k)
            ASSERT_LT(position.at(found[k - 1]), position.at(found[k])) << "query " << i;
        for (const medium_block* b : list) {
            if (distance(b->shape.outer, q).value > 0.0) continue;
            EXPECT_TRUE(std::binary_search(found.begin(), found.end(), b,
                                           [&](const medium_block* a, const medium_block* c) {
                                               return position.at(a) < position.at(c);
                                           }))
                << "query " << i << ": a box meeting it is missing";
        }
    }
    // A box beyond the grid is found by a query beside it.
    const cuboid_t far_query = box(-3.9, -3.9, -1, -3.8, -3.8, 4);
    const std::vector<const medium_block*> found = grid.search_neighbor_in_order(far_query);
    for (const medium_block* b : list) {
        if (distance(b->shape.outer, far_query).value > 0.0) continue;
        EXPECT_NE(std::find(found.begin(), found.end(), b), found.end());
    }

    grid_t none;
    EXPECT_TRUE(none.search_neighbor_in_order(box(0, 0, 0, 1, 1, 1)).empty());
}

}  // namespace
}  // namespace tolvar
