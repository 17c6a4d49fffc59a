// The pieces drawn from are cut to what a start point can be kept from: an
// upright stretch held inside a neighbour that spans its height goes, the
// rest stays.

#include <gtest/gtest.h>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

using surface_piece = gaussian_surface::surface_piece;

// The surface of two boxes, entered in this order.
struct two_boxes {
    layout_fixture f;
    gaussian_surface s = f.surface();

    two_boxes(const cuboid_t& first, const cuboid_t& second) {
        f.finish();
        double top, sides;
        s.append_cuboid_box(nullptr, first, 1, 1, 1, top, sides);
        s.append_cuboid_box(nullptr, second, 1, 1, 1, top, sides);
        s.prepare_sampling(&f.net("m"));
    }
};

// The area left of the pieces of box `box` (ordinal) with face code `face`.
double area_left(const gaussian_surface& s, std::size_t box, std::int64_t face) {
    double area = 0.0;
    for (const surface_piece& p : s.pieces)
        if (p.box == &s.boxes[box] && p.face == face) area += area_of(p.plane);
    return area;
}

TEST(UncoveredParts, UprightStretchesHeldByANeighbourAreCut) {
    struct cut_case {
        const char* what;
        cuboid_t second;
        double left;  // of the first box's +x face, 2 x 2 before the cut
    };
    const cuboid_t first = box_of(0, 0, 0, 2, 2, 2);
    const cut_case cases[] = {
        {"held whole", box_of(1, 0, 0, 3, 2, 2), 0.0},
        {"held beyond y = 0.5", box_of(1, 0.5, 0, 3, 3, 2), 0.5 * 2},
        {"held between y = 0.5 and 1.5", box_of(1, 0.5, 0, 3, 1.5, 2), 1.0 * 2},
        {"a neighbour short of the face's height cuts nothing", box_of(1, 0, 0.5, 3, 2, 2), 4.0},
        {"a neighbour only touching the face cuts nothing", box_of(2, 0, 0, 4, 2, 2), 4.0},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        const two_boxes t(first, c.second);
        const gaussian_surface& s = t.s;
        // The cut stops short of the holder's sides by the index's margin.
        EXPECT_NEAR(area_left(s, 0, 0), c.left, 1e-5);
        EXPECT_NEAR(area_left(s, 0, 2), 4.0, 1e-12);  // flat faces are never cut
        double kept = 0.0;
        for (const surface_piece& p : s.pieces) kept += area_of(p.plane);
        EXPECT_DOUBLE_EQ(s.total_area, kept);
    }
}

TEST(UncoveredParts, FlatFacesKeepWhatNoOtherBoxCoversAndCountOnce) {
    struct flat_case {
        const char* what;
        cuboid_t first, second;
        double top[2], bottom[2];  // area left of each box's top and bottom
    };
    const flat_case cases[] = {
        {"one plane: the earlier box draws the shared part",
         box_of(0, 0, 0, 2, 2, 2),
         box_of(1, 0, 0, 3, 2, 2),
         {4, 2},
         {4, 2}},
        {"the same boxes entered the other way round",
         box_of(1, 0, 0, 3, 2, 2),
         box_of(0, 0, 0, 2, 2, 2),
         {4, 2},
         {4, 2}},
        {"faces held inside the other box",
         box_of(0, 0, 0, 2, 2, 2),
         box_of(1, 0, 1, 3, 2, 3),
         {2, 4},
         {4, 2}},
        {"apart", box_of(0, 0, 0, 2, 2, 2), box_of(3, 0, 0, 5, 2, 2), {4, 4}, {4, 4}},
        // Crossed by three of the earlier footprint's edges, not the fourth.
        {"a later face reaching past three sides of the earlier one",
         box_of(0, 0, 0, 2, 2, 2),
         box_of(-1, -1, 0, 1.5, 3, 2),
         {4, 2.5 * 4 - 1.5 * 2},
         {4, 2.5 * 4 - 1.5 * 2}},
    };
    for (const flat_case& c : cases) {
        SCOPED_TRACE(c.what);
        const two_boxes t(c.first, c.second);
        const gaussian_surface& s = t.s;
        for (std::size_t b = 0; b < 2; ++b) {
            EXPECT_NEAR(area_left(s, b, 2), c.top[b], 1e-12) << "box " << b;
            EXPECT_NEAR(area_left(s, b, 5), c.bottom[b], 1e-12) << "box " << b;
        }
        // What is left of a flat face lies on no other box: every point on
        // it counts once.
        Sea::Random rng;
        rng.set_seed(3);
        for (const surface_piece& p : s.pieces) {
            const triangle_t* t = std::get_if<triangle_t>(&p.plane);
            if (t == nullptr) continue;
            const double u = rng(), v = rng() * (1 - u);
            const point3 at{
                t->a.coord[0] + u * (t->b.coord[0] - t->a.coord[0]) + v * (t->c.coord[0] - t->a.coord[0]),
                t->a.coord[1] + u * (t->b.coord[1] - t->a.coord[1]) + v * (t->c.coord[1] - t->a.coord[1]),
                t->z};
            EXPECT_EQ(s.index.count(at, p), 1);
        }
    }
}

TEST(UncoveredParts, ASlantedSideKeepsWhatLiesOutsideTheBoxHoldingTheRest) {
    // The triangle (0, 0), (2, 0), (0, 2): its slanted side runs from (2, 0)
    // to (0, 2); the box holds it for x > 0.5, leaving the quarter near (0, 2).
    layout_fixture f;
    f.finish();
    gaussian_surface s = f.surface();
    const nprism_t triangle = triangle_prism({0.0, 0.0}, {2.0, 0.0}, {0.0, 2.0}, 0.0, 1.0);
    double top, sides;
    s.append_prism_box(nullptr, triangle, 1, 1, 1, top, sides);
    s.append_cuboid_box(nullptr, box_of(0.5, -1, -1, 3, 3, 2), 1, 1, 1, top, sides);
    s.prepare_sampling(&f.net("m"));

    std::size_t parts = 0;
    for (const surface_piece& p : s.pieces) {
        if (p.box != &s.boxes[0] || p.face != 6) continue;
        ++parts;
        const incline_t& side = std::get<incline_t>(p.plane);
        EXPECT_NEAR(side.x + side.dx, 0.0, 1e-12);  // still ends at (0, 2)
        EXPECT_NEAR(side.y + side.dy, 2.0, 1e-12);
        EXPECT_NEAR(side.x, 0.5, 1e-5);  // and starts where the box lets go
        EXPECT_EQ(p.normal.coord[0], 23170);
        EXPECT_EQ(p.normal.coord[1], 23170);
    }
    EXPECT_EQ(parts, 1u);
    // The incline counts |dx| + |dy| of its plan extent: a quarter of 4.
    EXPECT_NEAR(area_left(s, 0, 6), 1.0, 1e-5);
}

}  // namespace
}  // namespace tolvar
