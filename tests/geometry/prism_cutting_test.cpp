/*
 * Checks the prism routines: the slant ratio, outward widening, the face planes of boxes and
 * prisms, axis-parallel line cuts, and the slicing of prisms and boxes into slabs with inner and
 * outer boxes. Hand-worked cases fix exact outputs and message texts. Two seeded property tests
 * feed random convex polygons from reference_geometry.h and check the results with its shoelace,
 * distance and containment routines. Refused input is caught through channel_capture and must
 * throw sea::fatal_error.
 */
#include "geometry/prism_cutting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "channel_capture.h"
#include "geometry/distance.h"
#include "reference_geometry.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing::make_prism;
using testing::vec2;

// The expected ratio is the longest edge not parallel to an axis over the shortest edge. The steep
// parallelogram has edges 1, √18, 1, √18, giving √18 / 1 ≈ 4.2426. A rectangle has no slanted edge
// and gives 0.
TEST(GetRatio, LongestSlantedOverShortestEdge) {
    struct ratio_case {
        const char* name;
        std::vector<vec2> v;
        double ratio;
    };
    // The last polygon closes from (0, 0) back to (0, 0), so its zero closing edge is passed over:
    // the ratio is the slanted edge 5, from (4, 3) to (0, 0), over the unit bottom edge.
    const ratio_case cases[] = {
        {"axis-parallel rectangle", {{0, 0}, {3, 0}, {3, 1}, {0, 1}}, 0.0},
        {"steep parallelogram", {{0, 0}, {1, 0}, {4, 3}, {3, 3}}, 4.242640687119285},
        {"flat parallelogram", {{0, 0}, {4, 0}, {5, 1}, {1, 1}}, 1.0},
        {"right triangle", {{0, 0}, {4, 0}, {0, 3}}, 5.0 / 3.0},
        // A repeated vertex is a zero-length edge; it must not become the
        // shortest edge and divide by zero.
        {"repeated vertex", {{0, 0}, {1, 0}, {1, 0}, {4, 3}, {3, 3}}, 4.242640687119285},
        {"closing vertex repeated", {{0, 0}, {1, 0}, {4, 3}, {0, 0}}, 5.0 / 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(get_ratio(make_prism(c.v, 0, 1)), c.ratio, 1e-15) << c.name;
}

TEST(ExpandPrism, UnitSquareWidensIntoAnOctagon) {
    const nprism_t square = make_prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1);
    // Widening by 0.5 pushes each edge out by 0.5 and keeps both of its ends, so 4 edges give 8
    // vertices in edge order. The bottom edge (0,0)-(1,0) becomes (0,-0.5)-(1,-0.5), then comes
    // the right edge at x = 1.5, and so on; z grows by 0.5 at both ends.
    const nprism_t wide = expand_prism(square, 0.5);
    const std::vector<vec2> expected{{0, -0.5}, {1, -0.5}, {1.5, 0},  {1.5, 1},
                                     {1, 1.5},  {0, 1.5},  {-0.5, 1}, {-0.5, 0}};
    ASSERT_EQ(wide.count, 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(wide.vertices[i][0].value, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(wide.vertices[i][1].value, expected[i].y) << i;
    }
    EXPECT_EQ(wide.z0.value, -0.5);
    EXPECT_EQ(wide.z1.value, 1.5);

    // A zero-length edge is dropped: the repeated corner gives a triangle's six
    // vertices, all finite.
    const nprism_t repeated = expand_prism(make_prism({{0, 0}, {1, 0}, {1, 0}, {0, 1}}, 0, 1), 0.25);
    // One of the four edges has zero length and is dropped, so three edges give 2 × 3 = 6
    // vertices; the finiteness checks would catch a division by that zero length.
    ASSERT_EQ(repeated.count, 6u);
    for (std::size_t i = 0; i < repeated.count; ++i) {
        EXPECT_TRUE(std::isfinite(repeated.vertices[i][0].value)) << i;
        EXPECT_TRUE(std::isfinite(repeated.vertices[i][1].value)) << i;
    }
}

// Each refusal writes its own line to the error channel and throws with its own text. The pentagon
// path also dumps the polygon to the info channel: each vertex, then z0 and z1, with twelve
// decimals.
TEST(ExpandPrism, RefusedShapesKeepTheirOwnMessages) {
    {
        testing::channel_capture out;
        const nprism_t pentagon = make_prism({{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}}, 0, 1);
        try {
            expand_prism(pentagon, 0.1);
            ADD_FAILURE() << "a pentagon was widened";
        } catch (const sea::fatal_error& e) {
            EXPECT_STREQ(e.what(), "Geometry error. \n");
        }
        EXPECT_EQ(out.error, "ERROR: (Geometry) convex vertex number should less than 5.\n");
        EXPECT_EQ(out.info,
                  "(0.000000000000, 0.000000000000) (2.000000000000, 0.000000000000) (3.000000000000, "
                  "1.000000000000) "
                  "(1.000000000000, 2.000000000000) (-1.000000000000, 1.000000000000) 0.000000000000 "
                  "1.000000000000\n");
    }
    // A lone vertex and three copies of one vertex both get the vertex-count message.
    for (const auto& v : {std::vector<vec2>{{1, 1}}, std::vector<vec2>{{1, 1}, {1, 1}, {1, 1}}}) {
        testing::channel_capture out;
        try {
            expand_prism(make_prism(v, 0, 1), 0.1);
            ADD_FAILURE() << "a point was widened";
        } catch (const sea::fatal_error& e) {
            EXPECT_STREQ(e.what(), "GEOMETRY ERROR. \n");
        }
        EXPECT_EQ(out.error, "ERROR: vertex number not supported.\n");
    }
}

// Runs 300 seeded polygons, alternately triangles and quadrilaterals, widened by d in [0.001,
// 2.001). Widened vertices 2i and 2i + 1 must lie at distance d from the line of original edge i,
// within a tolerance that grows with d, and on its right, which is the outside of an anticlockwise
// polygon.
TEST(ExpandPrismProperty, EveryWidenedEdgeLiesDFromItsLine) {
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const std::size_t n = 3 + iteration % 2;
        const auto poly = testing::random_convex(rng, n, 10 * u(rng), 10 * u(rng), 0.1 + 3 * u(rng));
        const double d = 0.001 + 2 * u(rng);
        const nprism_t p = make_prism(poly, 0, 1);
        const nprism_t wide = expand_prism(p, d);
        ASSERT_EQ(wide.count, 2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const point2 &a = p.vertices[i], &b = p.vertices[(i + 1) % n];
            for (const point2& q : {wide.vertices[2 * i], wide.vertices[2 * i + 1]}) {
                EXPECT_NEAR(point_to_line_distance(q, a, b), d, 1e-12 * (1 + d)) << iteration;
                // On the outer (right-hand) side of the anticlockwise edge.
                EXPECT_LT((b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]), 0) << iteration;
            }
        }
        EXPECT_DOUBLE_EQ(wide.z0.value, -d);
        EXPECT_DOUBLE_EQ(wide.z1.value, 1 + d);
    }
}

// Face f < 3 lies on the upper side of axis f and face f ≥ 3 on the lower side of axis f − 3. The
// corner takes the box's lower values on the other two axes: face 0 of the unit box sits at x = 1
// with y = z = 0, and face 3 sits at x = 0.
TEST(FacePlanes, SixRectanglesOfABox) {
    std::vector<plane_t> planes;
    generate_planes_for_cuboid({{0, 0, 0}, {1, 1, 1}}, planes);
    ASSERT_EQ(planes.size(), 6u);
    for (int f = 0; f < 6; ++f) {
        EXPECT_TRUE(std::holds_alternative<rectangle_t>(planes[f]));
        EXPECT_EQ(std::get<rectangle_t>(planes[f]).face, f);
        EXPECT_DOUBLE_EQ(area_of(planes[f]), 1.0);
    }
    EXPECT_EQ(std::get<rectangle_t>(planes[0]).x, 1.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[0]).y, 0.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[0]).z, 0.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[3]).x, 0.0);

    // Lengths follow the axes (face + 1) mod 3 and (face + 2) mod 3.
    planes.clear();
    generate_planes_for_cuboid({{0, 0, 0}, {1, 2, 3}}, planes);
    // For the 1 × 2 × 3 box, face 0 spans y then z (2, 3), face 1 spans z then x (3, 1) and face 2
    // spans x then y (1, 2); faces 3 to 5 repeat these.
    const double lengths[6][2] = {{2, 3}, {3, 1}, {1, 2}, {2, 3}, {3, 1}, {1, 2}};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(std::get<rectangle_t>(planes[f]).length1, lengths[f][0]) << f;
        EXPECT_EQ(std::get<rectangle_t>(planes[f]).length2, lengths[f][1]) << f;
    }
    EXPECT_EQ(std::get<rectangle_t>(planes[1]).y, 2.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[2]).z, 3.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[5]).z, 0.0);
}

// The square prism lists its caps first, two triangles each, with every triangle giving bottom
// (face 5) then top (face 2). Then comes one rectangle per edge in vertex order: −y (4), +x (0),
// +y (1), −x (3). Variant index 3 is triangle_t, 0 is rectangle_t; the total is 2 unit caps plus 4
// sides of 1 × 2.
TEST(FacePlanes, PrismCapsThenSides) {
    std::vector<plane_t> planes;
    generate_planes_for_prism(make_prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 2), planes);
    ASSERT_EQ(planes.size(), 8u);
    const int faces[8] = {5, 2, 5, 2, 4, 0, 1, 3};
    const int kinds[8] = {3, 3, 3, 3, 0, 0, 0, 0};
    double total = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<int>(planes[i].index()), kinds[i]) << i;
        EXPECT_EQ(
            kinds[i] == 3 ? std::get<triangle_t>(planes[i]).face : std::get<rectangle_t>(planes[i]).face,
            faces[i])
            << i;
        total += area_of(planes[i]);
    }
    EXPECT_DOUBLE_EQ(total, 2 * 1 + 4 * 2);
    EXPECT_EQ(std::get<triangle_t>(planes[1]).z, 2.0);
    // The -y side: corner at the lower x end, length 1 the height, length 2 the edge.
    EXPECT_EQ(std::get<rectangle_t>(planes[4]).x, 0.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[4]).length1, 2.0);
    EXPECT_EQ(std::get<rectangle_t>(planes[4]).length2, 1.0);
    // The -x side runs down: corner at the lower y end.
    EXPECT_EQ(std::get<rectangle_t>(planes[7]).y, 0.0);
    // Sides keep the box faces' axis order: face 4 spans z then x, so length1 is the height 2,
    // while face 3 spans y then z, so length1 is the edge 1.
    EXPECT_EQ(std::get<rectangle_t>(planes[7]).length1, 1.0);

    planes.clear();
    // The triangle over z 1..4 gives two caps and three sides. Its slanted edge (2,0)→(0,1)
    // becomes the incline_t at index 3: start x = 2, run dx = −2, dy = 1, base z0 = 1, height 4 −
    // 1 = 3.
    generate_planes_for_prism(make_prism({{0, 0}, {2, 0}, {0, 1}}, 1, 4), planes);
    ASSERT_EQ(planes.size(), 5u);
    const incline_t& slope = std::get<incline_t>(planes[3]);
    EXPECT_TRUE(std::holds_alternative<incline_t>(planes[3]));
    EXPECT_EQ(slope.x, 2.0);
    EXPECT_EQ(slope.dx, -2.0);
    EXPECT_EQ(slope.dy, 1.0);
    EXPECT_EQ(slope.z, 1.0);
    EXPECT_EQ(slope.height, 3.0);
}

// Turns point2 results into plain doubles for field-by-field comparison.
std::vector<vec2> plain(const std::vector<point2>& v) { return testing::to_vec(v.data(), v.size()); }

// A cut lists boundary points in increasing order along the line. A line along an edge gives the
// edge's two ends, a line touching one corner gives that corner once, and a miss gives nothing.
TEST(IntersectLines, EdgesVerticesAndMisses) {
    const nprism_t square = make_prism({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1);
    const nprism_t diamond = make_prism({{0, -1}, {1, 0}, {0, 1}, {-1, 0}}, 0, 1);
    struct line_case {
        const char* name;
        const nprism_t* p;
        bool across_x;
        double c;
        std::vector<vec2> points;
    };
    const line_case cases[] = {
        {"square at x = 0", &square, true, 0.0, {{0, 0}, {0, 1}}},
        {"square at x = 0.5", &square, true, 0.5, {{0.5, 0}, {0.5, 1}}},
        {"square at x = 1", &square, true, 1.0, {{1, 0}, {1, 1}}},
        {"square at x = 2", &square, true, 2.0, {}},
        {"square at y = 1", &square, false, 1.0, {{0, 1}, {1, 1}}},
        {"square at y = 0.25", &square, false, 0.25, {{0, 0.25}, {1, 0.25}}},
        {"diamond at its left corner", &diamond, true, -1.0, {{-1, 0}}},
        {"diamond through two corners", &diamond, true, 0.0, {{0, -1}, {0, 1}}},
        {"diamond at y = 0.5", &diamond, false, 0.5, {{-0.5, 0.5}, {0.5, 0.5}}},
        {"diamond at its top corner", &diamond, false, 1.0, {{0, 1}}},
    };
    for (const auto& c : cases) {
        const std::vector<vec2> got = plain(c.across_x ? intersect_x(*c.p, c.c) : intersect_y(*c.p, c.c));
        ASSERT_EQ(got.size(), c.points.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].x, c.points[i].x) << c.name;
            EXPECT_DOUBLE_EQ(got[i].y, c.points[i].y) << c.name;
        }
    }
}

// With n = 2 the parallelogram is cut at each vertex x (0, 1, 4, 5) and at 2.5, giving four slabs.
// Each outer box keeps z 2..3, and each inner box is 2e-4 wide.
TEST(CutPrism, ParallelogramCutsAtItsVerticesAndTheHalfway) {
    const nprism_t p = make_prism({{0, 0}, {4, 0}, {5, 1}, {1, 1}}, 2, 3);
    std::vector<cuboid_t> inner, outer;
    cut_prism(p, 2, inner, outer);
    ASSERT_EQ(outer.size(), 4u);
    ASSERT_EQ(inner.size(), 4u);
    const double cuts[5] = {0, 1, 2.5, 4, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(outer[i].min[0].value, cuts[i]) << i;
        EXPECT_DOUBLE_EQ(outer[i].max[0].value, cuts[i + 1]) << i;
        EXPECT_EQ(outer[i].min[2].value, 2.0);
        EXPECT_EQ(outer[i].max[2].value, 3.0);
        EXPECT_NEAR(inner[i].max[0] - inner[i].min[0], 2e-4, 1e-12);
    }
    // The first slab is the triangle (1, 1), (0, 0), (1, 0): its box spans y 0..1.
    EXPECT_EQ(outer[0].min[1].value, 0.0);
    EXPECT_EQ(outer[0].max[1].value, 1.0);
    // The first inner box starts at the triangle's mean vertex x, (1 + 0 + 1) / 3 = 2/3, less half
    // its width.
    EXPECT_DOUBLE_EQ(inner[0].min[0].value, 2.0 / 3.0 - 1e-4);

    std::vector<shape_t> shapes;
    // The shape form gives the same slabs, each carrying its own prism: triangles at the ends,
    // quadrilaterals between, and boxes equal to cut_prism's.
    cut_prism_for_shape(p, 2, shapes);
    ASSERT_EQ(shapes.size(), 4u);
    const std::size_t counts[4] = {3, 4, 4, 3};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const nprism_t* slab = shapes[i].prism();
        EXPECT_TRUE(shapes[i].prism());
        EXPECT_EQ(slab->count, counts[i]) << i;
        EXPECT_EQ(shapes[i].outer.min, outer[i].min) << i;
        EXPECT_EQ(shapes[i].outer.max, outer[i].max) << i;
        EXPECT_EQ(shapes[i].inner.min, inner[i].min) << i;
    }
}

TEST(CutCuboid, EqualSlabsAcrossTheLongerSide) {
    std::vector<cuboid_t> inner, outer;
    // Cutting 4 × 1 × 1 into 4 gives unit slabs across x, each inner box starting at its outer
    // box's lower corner.
    cut_cuboid({{0, 0, 0}, {4, 1, 1}}, 4, inner, outer);
    ASSERT_EQ(outer.size(), 4u);
    ASSERT_EQ(inner.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(outer[i].min[0].value, i);
        EXPECT_DOUBLE_EQ(outer[i].max[0].value, i + 1);
        EXPECT_EQ(outer[i].max[1].value, 1.0);
        EXPECT_EQ(inner[i].min, outer[i].min);
    }
    inner.clear();
    outer.clear();
    cut_cuboid({{0, 0, 0}, {1, 1 - 5e-11, 1}}, 2, inner, outer);  // equal within 1e-10: across y
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].max[0].value, 1.0);
    // Only y is halved, (1 − 5e-11) / 2 = 0.5 − 2.5e-11, while x keeps its full length 1.
    EXPECT_DOUBLE_EQ(outer[0].max[1].value, 0.5 - 2.5e-11);
}

// Runs 300 seeded polygons of 3 to 8 vertices cut into 1 to 6 pieces. Both routines must give the
// same number of slabs, at least the requested count, and each slab must be an anticlockwise
// triangle or quadrilateral. The slab areas must add up to the polygon's, and every inner box
// centre must lie strictly inside the polygon.
TEST(CutPrismProperty, SlabsTileThePrism) {
    std::mt19937_64 rng(2718);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> vertex_count(3, 8), pieces(1, 6);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const auto poly =
            testing::random_convex(rng, vertex_count(rng), 5 * u(rng), 5 * u(rng), 0.2 + 4 * u(rng));
        const nprism_t p = make_prism(poly, 0, 1);
        const int n = pieces(rng);
        std::vector<shape_t> shapes;
        cut_prism_for_shape(p, n, shapes);
        std::vector<cuboid_t> inner, outer;
        cut_prism(p, n, inner, outer);
        ASSERT_EQ(inner.size(), shapes.size());
        ASSERT_GE(shapes.size(), static_cast<std::size_t>(n)) << iteration;

        double total = 0;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const nprism_t* slab = shapes[i].prism();
            const auto v = testing::to_vec(slab->vertices, slab->count);
            ASSERT_TRUE(v.size() == 3 || v.size() == 4) << iteration;
            const double area = testing::shoelace_area(v);
            EXPECT_GT(area, 0) << iteration << " slab " << i << " not anticlockwise";
            total += area;
            EXPECT_EQ(shapes[i].outer.max, outer[i].max);
            // The slab's small inner box sits inside the prism.
            const cuboid_t& b = inner[i];
            const vec2 centre{(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2};
            EXPECT_LT(testing::linf_signed_distance(poly, centre), 0) << iteration;
        }
        EXPECT_NEAR(total, testing::shoelace_area(poly), 1e-9 * (1 + std::fabs(total))) << iteration;
    }
}

}  // namespace
}  // namespace tolvar
