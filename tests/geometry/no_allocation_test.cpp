// The distance and overlap routines run several times per hop; they must not
// touch the heap.

#include <gtest/gtest.h>

#include <cmath>

#include "common/allocation_counter.h"
#include "geometry/distance.h"

namespace tolvar {
namespace {

// Counts heap allocations while each routine runs for 100 points across all three shape kinds; the
// count must be zero.
TEST(PerHopGeometry, AllocatesNothing) {
    cuboid_t box{{0, 0, 0}, {1, 1, 1}};
    cylinder_t cylinder{3, 0, 0.5, 1, 0.5};
    // The prism is filled in place, and count says how many entries of vertices are used.
    nprism_t prism;
    prism.count = 4;
    prism.vertices[0] = {0, 3};
    prism.vertices[1] = {2, 3.5};
    prism.vertices[2] = {2, 5};
    prism.vertices[3] = {0, 4};
    prism.z0 = 0;
    prism.z1 = 1;
    const shape_t shapes[3] = {shape_t(box), shape_t(cylinder), shape_t(prism)};
    const cuboid_t query{{0.5, 0.5, 0.2}, {3.5, 3.5, 0.8}};
    const cube_t cube{{1, 1, 1}, 0.5};

    // Every result is added to sink so that no call goes unused, and the final isfinite check also
    // catches any NaN or infinity.
    double sink = 0;
    test_support::start_counting_allocations();
    for (int i = 0; i < 100; ++i) {
        const point3 p{0.1 * i - 2, 0.05 * i, 0.01 * i};
        for (const shape_t& s : shapes) {
            sink += manhattan_distance(p, s);
            sink += isIntersect(query, s);
            for (const shape_t& t : shapes) sink += manhattan_distance(s, t);
        }
        sink += distance(box, p) + distance(query, box) + relative_direction(cube, box);
        sink += contains(box, p);
    }
    EXPECT_EQ(test_support::stop_counting_allocations(), 0);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace tolvar
