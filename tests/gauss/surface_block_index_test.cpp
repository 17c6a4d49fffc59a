// The overlap index: which boxes overlap, and the count of a point on a
// piece (-1 inside another box, else the boxes sharing it on their boundary).

#include <gtest/gtest.h>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

using surface_piece = gaussian_surface::surface_piece;

// The piece of box `box` (ordinal among the boxes) with face code `face`.
const surface_piece& piece_of(const gaussian_surface& s, std::size_t box, std::int64_t face) {
    // Scans the pieces in order and returns the first whose owning box is the box at that ordinal
    // and whose face code matches.
    for (const surface_piece& p : s.pieces)
        if (p.box == &s.boxes[box] && p.face == face) return p;
    // With no match it records a non-fatal failure and hands back the first piece, so the calling
    // expectation still runs and fails visibly instead of the test stopping.
    ADD_FAILURE() << "no piece with face " << face << " on box " << box;
    return s.pieces.front();
}

struct two_boxes {
    layout_fixture f;
    // The surface is built from the fixture in the member initializer, so `f` must stay declared
    // before `s`: members initialize in declaration order.
    gaussian_surface s = f.surface();

    two_boxes(const cuboid_t& a, const cuboid_t& b) {
        f.finish();
        double top, sides;
        s.append_cuboid_box(nullptr, a, 1, 1, 1, top, sides);
        s.append_cuboid_box(nullptr, b, 1, 1, 1, top, sides);
        // Overlaps are found only when boxes are inserted into the index, so both boxes go in
        // after both are appended.
        for (const auto& box : s.boxes) s.index.insert_with_list(box);
    }
};

TEST(SurfaceBlockIndex, CountsOfPointsOnPieces) {
    struct count_case {
        const char* what;
        cuboid_t second;
        std::size_t box;
        std::int64_t face;
        point3 p;
        int want;
    };
    const cuboid_t first = box_of(0, 0, 0, 2, 2, 2);
    // Traced cases: (1.5, 1, 2) lies on both tops, so it counts 2; (2, 1, 1) on the first box's +x
    // face lies inside the second box (x from 1 to 3), so it counts -1; with the second box
    // starting at x = 2 the boxes only touch and each piece counts 1.
    const count_case cases[] = {
        {"top face shared by both boxes", box_of(1, 0, 0, 3, 2, 2), 0, 2, {1.5, 1, 2}, 2},
        {"+x face inside the second box", box_of(1, 0, 0, 3, 2, 2), 0, 0, {2, 1, 1}, -1},
        {"top face on the second box's -x side", box_of(1, 0, 0, 3, 2, 2), 0, 2, {1, 1, 2}, 2},
        {"the second box's -x face inside the first", box_of(1, 0, 0, 3, 2, 2), 1, 3, {1, 1, 1}, -1},
        {"outside the other box", box_of(1, 0, 0, 3, 2, 2), 1, 0, {3, 1, 1}, 1},
        {"boxes sharing a face do not overlap: first piece", box_of(2, 0, 0, 4, 2, 2), 0, 0, {2, 1, 1}, 1},
        {"boxes sharing a face do not overlap: second piece", box_of(2, 0, 0, 4, 2, 2), 1, 3, {2, 1, 1}, 1},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair per case keeps one case's boxes and overlaps out of the next.
        two_boxes t(first, c.second);
        EXPECT_EQ(t.s.index.count(c.p, piece_of(t.s, c.box, c.face)), c.want);
    }
}

TEST(SurfaceBlockIndex, OverlapSetsAreSymmetricAndTouchingBoxesStayApart) {
    two_boxes overlapping(box_of(0, 0, 0, 2, 2, 2), box_of(1, 0, 0, 3, 2, 2));
    const auto* a = &overlapping.s.boxes[0];
    const auto* b = &overlapping.s.boxes[1];
    // An overlap is recorded on both sides, so each box finds the other in its own set.
    EXPECT_EQ(overlapping.s.index.overlaps.at(a).count(b), 1u);
    EXPECT_EQ(overlapping.s.index.overlaps.at(b).count(a), 1u);

    two_boxes touching(box_of(0, 0, 0, 2, 2, 2), box_of(2, 0, 0, 4, 2, 2));
    // Boxes meeting only along a face get an entry in the map but an empty set.
    EXPECT_TRUE(touching.s.index.overlaps.at(&touching.s.boxes[0]).empty());
    EXPECT_TRUE(touching.s.index.overlaps.at(&touching.s.boxes[1]).empty());
}

TEST(SurfaceBlockIndex, LoneBoxCountsOneEverywhere) {
    layout_fixture f;
    f.finish();
    gaussian_surface s = f.surface();
    double top, sides;
    s.append_cuboid_box(nullptr, box_of(0, 0, 0, 1, 1, 1), 1, 1, 1, top, sides);
    s.index.insert_with_list(s.boxes[0]);
    EXPECT_TRUE(s.index.overlaps.at(&s.boxes[0]).empty());
    // With no other box, every piece counts 1, even at the box's centre.
    for (const surface_piece& p : s.pieces) EXPECT_EQ(s.index.count({0.5, 0.5, 0.5}, p), 1);
}

TEST(SurfaceBlockIndex, FacingInclinesOfTwoPrismsAreInsideTheUnion) {
    // Two triangles that make a square share their hypotenuse; their outer
    // boxes overlap, and a point on the shared side is interior.
    layout_fixture f;
    f.finish();
    gaussian_surface s = f.surface();
    const auto [lower, upper] = square_of_two_triangles();
    double top, sides;
    s.append_prism_box(nullptr, lower, 1, 1, 1, top, sides);
    s.append_prism_box(nullptr, upper, 1, 1, 1, top, sides);
    // `top` and `sides` are overwritten by each call, so they hold the upper triangle alone: its
    // top has area 2, its legs are 2 and 2, and its incline adds 2 + 2.
    EXPECT_DOUBLE_EQ(top, 2.0);
    EXPECT_DOUBLE_EQ(sides, 2.0 + 2.0 + 4.0);  // the incline counts |dx| + |dy|
    s.prepare_sampling(&f.net("m"));

    const surface_piece& hypotenuse = piece_of(s, 0, 6);
    EXPECT_EQ(hypotenuse.normal.coord[0], 23170);
    EXPECT_EQ(hypotenuse.normal.coord[1], 23170);
    EXPECT_EQ(s.boxes[1].slanted.count({23170, 23170}), 1u);  // stored under the negated (-, -) normal
    // (1, 1, 0.5) lies on the shared side x + y = 2, so it counts as inside the union from either
    // triangle.
    EXPECT_EQ(s.index.count({1.0, 1.0, 0.5}, hypotenuse), -1);
    EXPECT_EQ(s.index.count({1.0, 1.0, 0.5}, piece_of(s, 1, 6)), -1);
    // The bottom of one triangle beside the other is plain surface.
    EXPECT_EQ(s.index.count({0.5, 0.5, 0.0}, piece_of(s, 0, 5)), 1);
}

TEST(SurfaceBlockIndex, GridFindsTheSameOverlapsAsTheList) {
    layout_fixture f;
    f.finish();
    gaussian_surface s = f.surface();
    double top, sides;
    // A row of boxes overlapping their neighbours, and two overlapping boxes
    // wholly outside the grid box: they still meet in the border cells.
    for (int i = 0; i < 6; ++i)
        s.append_cuboid_box(nullptr, box_of(i, 0, 0, i + 1.5, 1, 1), 1, 1, 1, top, sides);
    // These two boxes lie past x = 8, beyond the grid box, yet the grid must still pair them as
    // the list does.
    s.append_cuboid_box(nullptr, box_of(20, 0, 0, 22, 1, 1), 1, 1, 1, top, sides);
    s.append_cuboid_box(nullptr, box_of(21, 0, 0, 23, 1, 1), 1, 1, 1, top, sides);

    gaussian_surface::surface_block_index list, grid;
    grid.initialize(box_of(0, 0, 0, 8, 4, 2));
    EXPECT_DOUBLE_EQ(grid.cell, 0.1251 * 2);
    // 8 / 0.2502 is about 31.97, which rounds up to 32 cells along x.
    EXPECT_EQ(grid.cells_per_axis[0], 32u);  // ceil(8 / 0.2502)
    EXPECT_EQ(grid.cell_count, grid.cells_per_axis[0] * grid.cells_per_axis[1] * grid.cells_per_axis[2]);
    EXPECT_NEAR(grid.grid_box.min.coord[0] + grid.grid_box.max.coord[0], 8.0, 1e-12);  // centred
    for (const auto& b : s.boxes) {
        list.insert_with_list(b);
        grid.insert_with_grid(b);
    }
    ASSERT_EQ(grid.overlaps.size(), list.overlaps.size());
    for (const auto& [box, set] : list.overlaps) EXPECT_EQ(grid.overlaps.at(box), set);
    EXPECT_EQ(grid.overlaps.at(&s.boxes[6]).count(&s.boxes[7]), 1u);
    // Box 0 (x 0 to 1.5) overlaps only box 1; box 2 (x 2 to 3.5) overlaps boxes 1 and 3, since
    // boxes two steps apart are disjoint.
    EXPECT_EQ(grid.overlaps.at(&s.boxes[0]).size(), 1u);
    EXPECT_EQ(grid.overlaps.at(&s.boxes[2]).size(), 2u);
}

TEST(SurfaceBlockIndex, FlatGridBoxStillGivesCells) {
    gaussian_surface::surface_block_index grid;
    // A grid box with no height must still yield a positive cell size and exactly one cell.
    grid.initialize(box_of(0, 0, 0, 4, 4, 0));
    EXPECT_GT(grid.cell, 0.0);
    EXPECT_EQ(grid.cell_count, 1u);
    EXPECT_EQ(grid.grid.size(), 1u);
}

}  // namespace
}  // namespace tolvar
