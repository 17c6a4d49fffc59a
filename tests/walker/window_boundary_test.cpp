// The window as a walk meets it: inside test, Neumann fold, and the in-plane
// distance to the side walls.
#include "walker/window_boundary.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

cuboid_t window_box() { return {point3{0.0, -5.0, 2.0}, point3{10.0, 5.0, 4.0}}; }

TEST(NeumannFold, MirrorsThroughTheFacesWithPeriodTwiceTheLength) {
    struct fold_case {
        double x;
        double folded;
    };
    // Window x range [0, 10].
    // A remainder of 0 gives the low face; within the tolerance of the high
    // face a point is put on it.
    const fold_case cases[] = {
        {-3.0, 3.0},   {12.0, 8.0},  {23.0, 3.0}, {-13.0, 7.0}, {20.0, 0.0},  {10.0 + 5e-11, 10.0},
        {-5e-11, 0.0}, {4.25, 4.25}, {0.0, 0.0},  {10.0, 10.0}, {-20.0, 0.0}, {30.0, 10.0},
    };
    for (const fold_case& c : cases)
        EXPECT_DOUBLE_EQ(neumann_fold(c.x, 0.0, 10.0), c.folded) << "x = " << c.x;
}

TEST(NeumannFold, APointOutsideOnOneAxisKeepsTheOthers) {
    point3 p{12.5, -1.25, 3.0};
    neumann_fold(p, window_box());
    EXPECT_DOUBLE_EQ(p.coord[0].value, 7.5);
    EXPECT_DOUBLE_EQ(p.coord[1].value, -1.25);
    EXPECT_DOUBLE_EQ(p.coord[2].value, 3.0);

    point3 q{1.0, -6.0, 4.5};  // below y and above z at once
    neumann_fold(q, window_box());
    EXPECT_DOUBLE_EQ(q.coord[0].value, 1.0);
    EXPECT_DOUBLE_EQ(q.coord[1].value, -4.0);
    EXPECT_DOUBLE_EQ(q.coord[2].value, 3.5);
}

TEST(InsideWindow, FacesWithinTheToleranceAreInside) {
    const cuboid_t w = window_box();
    EXPECT_TRUE(inside_window(point3{0.0, 0.0, 3.0}, w));
    EXPECT_TRUE(inside_window(point3{10.0 + 5e-11, 5.0, 4.0}, w));
    EXPECT_TRUE(inside_window(point3{-5e-11, -5.0 - 5e-11, 2.0 - 5e-11}, w));
    EXPECT_FALSE(inside_window(point3{10.0 + 2e-10, 0.0, 3.0}, w));
    EXPECT_FALSE(inside_window(point3{5.0, 0.0, 1.9}, w));
}

TEST(HorizontalManhattanDistance, NegativeInsideToTheNearestSideWallPositiveOutside) {
    const cuboid_t box{point3{0.0, 0.0, 0.0}, point3{10.0, 7.0, 1.0}};
    // Inside at 2 from the nearest side and 5 from the others.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance(point2{5.0, 2.0}, box).value, -2.0);
    // 3 beyond the x range and 1 beyond the y range.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance(point2{13.0, 8.0}, box).value, 3.0);
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance(point2{-1.0, 9.5}, box).value, 2.5);
    // Height plays no part.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance(point2{9.5, 3.0}, box).value, -0.5);
}

TEST(GapsToWindow, TheNearestSideWallAndTheNearestFaceNegativeOutside) {
    const cuboid_t window{point3{0, 0, 0}, point3{10, 6, 4}};
    struct gap_case {
        point3 p;
        double side, wall;
    };
    const gap_case cases[] = {
        {{5, 3, 2}, 3, 2},           // centre: floor and ceiling nearer than the side walls
        {{1, 3, 3.5}, 1, 0.5},       // near the low-x wall and the ceiling
        {{9.75, 5, 2}, 0.25, 0.25},  // near the high-x wall
        {{5, 6, 2}, 0, 0},           // on a face
        {{-0.5, 3, 2}, -0.5, -0.5},  // beyond the low-x wall
        {{5, 3, 4.5}, 3, -0.5},      // above the ceiling only
    };
    for (const gap_case& c : cases) {
        const window_gaps g = gaps_to_window(c.p, window);
        EXPECT_DOUBLE_EQ(g.side, c.side);
        EXPECT_DOUBLE_EQ(g.wall, c.wall);
    }
}

}  // namespace
}  // namespace tolvar
