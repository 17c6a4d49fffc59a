#include "app/grid_sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "spatial/simple_grid_spacemgr.h"

namespace tolvar {
namespace {

cuboid_t box(double x0, double y0, double z0, double x1, double y1, double z1) {
    cuboid_t b;
    b.min = {x0, y0, z0};
    b.max = {x1, y1, z1};
    return b;
}

::testing::AssertionResult same_box(const cuboid_t& a, const cuboid_t& b) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a.min.coord[i] - b.min.coord[i]) > 1e-9 ||
            std::fabs(a.max.coord[i] - b.max.coord[i]) > 1e-9)
            return ::testing::AssertionFailure()
                   << "(" << a.min.coord[0] << "," << a.min.coord[1] << "," << a.min.coord[2] << ")-("
                   << a.max.coord[0] << "," << a.max.coord[1] << "," << a.max.coord[2] << ")";
    return ::testing::AssertionSuccess();
}

// A grid built over the planned box has real, finite cells.
void expect_buildable(const grid_plan& plan, const std::string& what) {
    simple_grid_spacemgr<wire_block, 1800> grid;
    grid.initialize(std::vector<const wire_block*>{}, plan.box, 1, plan.upper);
    EXPECT_TRUE(std::isfinite(grid.cell_length) && grid.cell_length > 0) << what << " " << grid.cell_length;
    EXPECT_GT(grid.cell_count, 0u) << what;
}

TEST(GridSizing, ConductorGridFollowsTheShapeOfTheIndexedBox) {
    const cuboid_t window = box(-100, -100, -100, 5000, 100, 100);
    struct row {
        const char* what;
        cuboid_t space;
        std::size_t blocks;
        cuboid_t expected_box;
        int upper;
    };
    const row rows[] = {
        // Cut box 600 x 1 x 1 (ratio about 600): the cut box, bound 6.
        {"ratio 600", box(0, 0, 0, 600, 1, 1), 10, box(0, 0, 0, 600, 1, 1), 6},
        {"ratio 2000", box(0, 0, 0, 2000, 1, 1), 10, window, 4},
        {"ratio 500 exactly", box(0, 0, 0, 500, 1, 1), 10, box(0, 0, 0, 500, 1, 1), 8},
        {"ratio 1000 exactly", box(0, 0, 0, 1000, 1, 1), 10, box(0, 0, 0, 1000, 1, 1), 6},
        {"ratio 4000 exactly", box(0, 0, 0, 4000, 1, 1), 10, window, 4},
        {"compact", box(-10, -10, -10, 10, 10, 10), 10, box(-10, -10, -10, 10, 10, 10), 8},
        // Beyond a ratio of 4000 the bound follows the block count.
        {"ratio 4500, 40000 blocks", box(0, 0, 0, 4500, 1, 1), 40'000, window, 6},
        {"ratio 4500, 40001 blocks", box(0, 0, 0, 4500, 1, 1), 40'001, window, 8},
        {"ratio 4500, 4000001 blocks", box(0, 0, 0, 4500, 1, 1), 4'000'001, window, 10},
        // The index reaches beyond the window: only the common part counts.
        {"index wider than window", box(-200, -50, -50, 200, 50, 50), 10, box(-100, -50, -50, 200, 50, 50),
         8},
        // Flat conductors (all at one height) or an index outside the window
        // leave no volume: the whole window is used.
        {"flat index", box(0, 0, 1, 50, 50, 1), 10, window, 6},
        {"index outside window", box(6000, 0, 0, 6100, 10, 10), 10, window, 6},
    };
    for (const row& r : rows) {
        const grid_plan plan = plan_conductor_grid(window, r.space, r.blocks);
        EXPECT_TRUE(same_box(plan.box, r.expected_box)) << r.what;
        EXPECT_EQ(plan.upper, r.upper) << r.what;
        expect_buildable(plan, r.what);
    }
}

TEST(GridSizing, DegenerateWindowsNeverReachTheGridFlat) {
    // A window without height and one without any extent.
    const cuboid_t flat = box(0, 0, 5, 40, 20, 5);
    const cuboid_t point = box(1, 1, 1, 1, 1, 1);
    const grid_plan a = plan_conductor_grid(flat, flat, 3);
    EXPECT_TRUE(same_box(a.box, box(0, 0, -5, 40, 20, 15)));
    expect_buildable(a, "flat window");
    const grid_plan b = plan_conductor_grid(point, point, 1);
    EXPECT_TRUE(same_box(b.box, box(0.5, 0.5, 0.5, 1.5, 1.5, 1.5)));
    expect_buildable(b, "point window");
    const grid_plan c = plan_dielectric_grid(point, false, 0, 0, cuboid_t{});
    expect_buildable(c, "point window, no conformal media");
    const grid_plan d = plan_dielectric_grid(flat, true, 500, 0.5, box(0, 0, 5, 10, 10, 5));
    expect_buildable(d, "flat conformal box");
}

TEST(GridSizing, DielectricGridBoxAndBound) {
    const cuboid_t window = box(0, 0, 0, 100, 60, 50);
    struct row {
        const char* what;
        bool conformal;
        std::size_t blocks;
        double fill;
        cuboid_t conformal_box;
        cuboid_t expected_box;
        int upper;
    };
    const cuboid_t cube = box(10, 10, 10, 40, 40, 40);
    const row rows[] = {
        // No conformal media: a slab on the window floor as high as the
        // window's shorter horizontal edge, one step of the divisor.
        {"none", false, 0, 0, cuboid_t{}, box(0, 0, 0, 100, 60, 60), 1},
        // Few blocks: the window, whatever their fill.
        {"99 blocks, dense", true, 99, 3.0, cube, window, 8},
        {"99 blocks, sparse", true, 99, 0.1, cube, window, 8},
        // Enough blocks: their bounding box, the bound from fill and count.
        {"fill above 2", true, 100, 2.5, cube, cube, 2},
        {"fill above 1.2", true, 100, 1.5, cube, cube, 4},
        {"fill above 0.6, few", true, 100, 0.7, cube, cube, 8},
        {"fill above 0.6, many and dense", true, 14'401, 0.7, cube, cube, 4},
        {"fill above 0.6, many and sparse", true, 14'401, 0.45, cube, cube, 4},
        {"sparse, 7200", true, 7'200, 0.3, cube, cube, 8},
        {"sparse, 7201", true, 7'201, 0.3, cube, cube, 2},
        {"sparse, 14401", true, 14'401, 0.3, cube, cube, 4},
        {"sparse, 20001", true, 20'001, 0.3, cube, cube, 8},
        // A slab 0.05 thick and 30 wide with F = 500 (fill 0.3): r = ceil(30 /
        // 0.05 / 500 - 1) = 1, widened by 0.025 on each side along z.
        {"thin slab", true, 200, 0.3, box(10, 10, 20, 40, 40, 20.05), box(10, 10, 19.975, 40, 40, 20.075), 8},
        // With F = 400 (fill 0.5): r = ceil(1.5 - 1) = 1 as well.
        {"thin slab, F 400", true, 200, 0.5, box(10, 10, 20, 40, 40, 20.05),
         box(10, 10, 19.975, 40, 40, 20.075), 8},
        // Thin along y near the window's face: r = ceil(80 / 0.01 / 500 - 1) = 15, so
        // 0.075 on each side, the lower face stopping at the window.
        {"clamped", true, 200, 0.3, box(10, 0.01, 10, 90, 0.02, 40), box(10, 0, 10, 90, 0.095, 40), 8},
        // Thinner still: r = ceil(30 / 0.001 / 500 - 1) = 59 exceeds 30.
        {"too thin", true, 200, 0.3, box(10, 10, 20, 40, 40, 20.001), window, 8},
        // Two shortest axes tie: nothing is widened.
        {"tie", true, 200, 0.3, box(10, 20, 20, 40, 20.05, 20.05), box(10, 20, 20, 40, 20.05, 20.05), 8},
    };
    for (const row& r : rows) {
        const grid_plan plan = plan_dielectric_grid(window, r.conformal, r.blocks, r.fill, r.conformal_box);
        EXPECT_TRUE(same_box(plan.box, r.expected_box)) << r.what;
        EXPECT_EQ(plan.upper, r.upper) << r.what;
    }
}

}  // namespace
}  // namespace tolvar
