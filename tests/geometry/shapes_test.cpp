/*
 * Checks the value types: double_wrapper's tolerant comparisons and its two kinds of max and min,
 * component-wise point operations, and the inner and outer boxes shape_t derives for a cuboid,
 * cylinder and prism. It also checks how copies of shape_t own their data, the vertex limits of
 * to_nprism, area_of for each plane kind, and the text write_to produces. Refusals are caught with
 * channel_capture and must throw sea::fatal_error.
 */
#include "geometry/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "channel_capture.h"
#include "support/errors.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using sea::double_wrapper;

// A gap of 5e-11 counts as equal and 2e-10 does not, so the tolerance lies between them. Within it
// both <= and >= hold, while < and != fail.
TEST(DoubleWrapper, ComparisonsCarryTheTolerance) {
    const double_wrapper one = 1.0;
    EXPECT_TRUE(one == 1.0 + 5e-11);
    EXPECT_FALSE(one != 1.0 + 5e-11);
    EXPECT_FALSE(one < 1.0 + 5e-11);
    EXPECT_TRUE(one <= 1.0 - 5e-11 && one >= 1.0 + 5e-11);
    EXPECT_TRUE(one < 1.0 + 2e-10);
    EXPECT_TRUE(double_wrapper(1.0 + 2e-10) > one);
    EXPECT_FALSE(one == 1.0 + 2e-10);
    // Mixed with built-in numbers the tolerance still applies.
    EXPECT_TRUE(double_wrapper(5e-11) == 0);
    EXPECT_FALSE(double_wrapper(-5e-11) < 0);
    // Arithmetic is plain.
    EXPECT_EQ(static_cast<double>(one + double_wrapper(5e-11)), 1.0 + 5e-11);
}

TEST(DoubleWrapper, TiesGoToTheFirstInTolerantFoldsAndToTheSecondInFreeMaxMin) {
    const double_wrapper a = 1.0, b = 1.0 + 5e-11;
    EXPECT_EQ(sea::tolerant_max(a, b).value, 1.0);
    EXPECT_EQ(sea::tolerant_min(b, a).value, 1.0 + 5e-11);
    // std::max and std::min go through the tolerant operator<, so on a tie each returns its first
    // argument, as the tolerant folds do; sea::max and sea::min return the second.
    EXPECT_EQ(std::max(a, b).value, 1.0);  // the standard maximum agrees
    EXPECT_EQ(std::min(b, a).value, 1.0 + 5e-11);
    EXPECT_EQ(sea::max(a, b).value, 1.0 + 5e-11);
    EXPECT_EQ(sea::min(b, a).value, 1.0);
    // Beyond the tolerance both kinds agree.
    EXPECT_EQ(sea::tolerant_max(1.0, 2.0).value, 2.0);
    EXPECT_EQ(sea::max(1.0, 2.0).value, 2.0);
    EXPECT_EQ(sea::tolerant_min(2.0, 1.0).value, 1.0);
    EXPECT_EQ(sea::min(2.0, 1.0).value, 1.0);
    // A fold over three values keeps the earliest of a tie.
    EXPECT_EQ(sea::tolerant_max(3.0, 3.0 + 5e-11, 1.0).value, 3.0);
    // A value within the tolerance of zero comes back as exactly 0.
    EXPECT_EQ(sea::tolerant_abs(-5e-11).value, 0.0);
    EXPECT_EQ(sea::tolerant_abs(-2.0).value, 2.0);
    EXPECT_EQ(sea::tolerant_abs(3.0).value, 3.0);
}

TEST(Point, OperateCombinesComponentWise) {
    const point3 a{0.0, 2.0, 4.0}, b{2.0, 1.0, 8.0};
    const point3 hi = operate(a, b, [](double_wrapper x, double_wrapper y) { return std::max(x, y); });
    EXPECT_EQ(hi, (point3{2.0, 2.0, 8.0}));
    using std::placeholders::_1;
    using std::placeholders::_2;
    // With weight 0.25, middle_helper gives x + 0.25 · (y − x) per component: from (0, 2, 4) and
    // (2, 1, 8) that is (0.5, 1.75, 5).
    const point3 mid = operate(a, b, std::bind(middle_helper, _1, _2, 0.25));
    EXPECT_EQ(mid, (point3{0.5, 1.75, 5.0}));
    const basic_point<long, 3> cell = operate(basic_point<long, 3>{-1, 3, 0}, basic_point<long, 3>{0, 0, 0},
                                              [](long x, long y) { return std::max(x, y); });
    EXPECT_EQ(cell, (basic_point<long, 3>{0, 3, 0}));
    // Component-wise tolerant extremes keep the first point's coordinate on a tie.
    const point2 p{1.0, 5.0}, q{1.0 + 5e-11, 4.0};
    EXPECT_EQ(minimal(p, q)[0].value, 1.0);
    EXPECT_EQ(minimal(p, q)[1].value, 4.0);
    EXPECT_EQ(maximal(q, p)[0].value, 1.0 + 5e-11);
    EXPECT_EQ(maximal(q, p)[1].value, 5.0);
}

TEST(ShapeConstruction, BoxesOfEachKind) {
    cuboid_t box{{0, 0, 0}, {1, 2, 3}};
    // A cuboid shape's inner and outer boxes are the box itself, each in a one-entry list.
    const shape_t b(box);
    ASSERT_TRUE(b.cuboid());
    EXPECT_EQ(b.cuboid()->min, box.min);
    EXPECT_EQ(b.cuboid()->max, box.max);
    EXPECT_EQ(b.inner.max, box.max);
    EXPECT_EQ(b.outer.min, box.min);
    ASSERT_EQ(b.inner_boxes().size(), 1u);
    ASSERT_EQ(b.outer_boxes().size(), 1u);

    cylinder_t cyl{0, 0, 0, 2, 1};
    const shape_t c(cyl);
    EXPECT_TRUE(c.cylinder());
    // The outer box is the centre ± 2 in x and y and ± 1 in z. The inner square has half side 2 /
    // √2 ≈ 1.41421, the largest that fits a circle of radius 2.
    EXPECT_DOUBLE_EQ(c.inner.max[0].value, 1.4142135623730951);
    EXPECT_DOUBLE_EQ(c.inner.min[1].value, -1.4142135623730951);
    EXPECT_EQ(c.outer.min, (point3{-2, -2, -1}));
    EXPECT_EQ(c.outer.max, (point3{2, 2, 1}));

    nprism_t square;
    square.count = 4;
    square.vertices[0] = {0, 0};
    square.vertices[1] = {2, 0};
    square.vertices[2] = {2, 2};
    square.vertices[3] = {0, 2};
    square.z0 = 0;
    square.z1 = 1;
    const shape_t p(square);
    EXPECT_TRUE(p.prism());
    // The inner box is the vertex centre (1, 1) ± 1e-4 in x and y over the full z range; the outer
    // box is the bounding box.
    EXPECT_DOUBLE_EQ(p.inner.min[0].value, 0.9999);
    EXPECT_DOUBLE_EQ(p.inner.max[1].value, 1.0001);
    EXPECT_EQ(p.inner.min[2].value, 0.0);
    EXPECT_EQ(p.inner.max[2].value, 1.0);
    EXPECT_EQ(p.outer.min, (point3{0, 0, 0}));
    EXPECT_EQ(p.outer.max, (point3{2, 2, 1}));
    ASSERT_EQ(p.outer_boxes().size(), 1u);
    EXPECT_EQ(p.outer_boxes()[0].max, p.outer.max);
    EXPECT_EQ(p.inner_boxes()[0].min, p.inner.min);

    // A copy owns its own prism and lists.
    shape_t copy = p;
    // Copying duplicates the prism (a new pointer, equal vertices) and the box lists, so set_boxes
    // on one copy leaves p and second unchanged.
    copy.set_boxes({copy.inner, copy.inner}, {copy.outer, copy.inner});
    ASSERT_TRUE(copy.prism());
    EXPECT_NE(copy.prism(), p.prism());
    EXPECT_EQ(copy.prism()->vertices[2], square.vertices[2]);
    EXPECT_EQ(p.outer_boxes().size(), 1u);
    shape_t second = copy;
    copy.set_boxes({copy.inner}, {copy.outer});
    EXPECT_EQ(copy.outer_boxes().size(), 1u);
    ASSERT_EQ(second.outer_boxes().size(), 2u);
    EXPECT_EQ(second.outer_boxes()[1].max, p.inner.max);

    // The primitive takes two words whatever the kind: a prism in place would
    // add its 152 bytes to every block of a layout.
    EXPECT_EQ(sizeof(shape_primitive), 2 * sizeof(void*));
    // minlen gives the shortest side, 1 for the 1 × 2 × 3 box.
    EXPECT_EQ(box.minlen().value, 1.0);
}

// Builds a regular polygon of count anticlockwise vertices on the unit circle, over z 1..2.
nprism_large_t polygon_of(int count) {
    nprism_large_t poly;
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * i / count;
        poly.vertices.push_back({std::cos(a), std::sin(a)});
    }
    poly.count = poly.vertices.size();
    poly.z0 = 1;
    poly.z1 = 2;
    return poly;
}

TEST(ToNprism, AcceptsThreeToEightVertices) {
    for (int n : {3, 8}) {
        const nprism_large_t poly = polygon_of(n);
        const nprism_t prism = poly.to_nprism();
        EXPECT_EQ(prism.count, static_cast<std::size_t>(n));
        EXPECT_EQ(prism.vertices[n - 1], poly.vertices[n - 1]);
        EXPECT_EQ(prism.z0.value, 1.0);
        EXPECT_EQ(prism.z1.value, 2.0);
    }
    // Counts just outside the accepted 3 to 8 each throw and report the vertex-count message.
    for (int n : {2, 9}) {
        testing::channel_capture out;
        try {
            polygon_of(n).to_nprism();
            ADD_FAILURE() << n << " vertices accepted";
        } catch (const sea::fatal_error& e) {
            EXPECT_STREQ(e.what(), "GEOMETRY ERROR.\n");
        }
        EXPECT_EQ(out.error, "ERROR: vertex number not supported.\n");
    }
}

TEST(AreaOf, EveryKind) {
    struct area_case {
        const char* name;
        plane_t plane;
        double area;
    };
    // A triangle gives the same area in either winding, and a near-collinear one gives 0. The
    // incline's (3 + 4) · 2 = 14 holds in both directions. The cylinder side is its circumference
    // 2π · 2 times 2 · 0.5.
    const area_case cases[] = {
        {"rectangle", rectangle_t{0, 0, 0, 2, 3, 0}, 6.0},
        {"disc", disc_t{0, 0, 0, 2, 2}, 4 * 3.1415926536},
        {"cylinder side", cylinder_side_t{0, 0, 0, 2, 0.5}, 2 * 0.5 * 12.5663706144},
        {"triangle", triangle_t{0, {0, 0}, {2, 0}, {0, 3}, 2}, 3.0},
        {"clockwise triangle", triangle_t{0, {0, 0}, {0, 3}, {2, 0}, 5}, 3.0},
        {"degenerate triangle", triangle_t{0, {0, 0}, {1, 1}, {2, 2 + 4e-11}, 5}, 0.0},
        // The L1 extent of the edge times the height, not its length.
        {"incline", incline_t{0, 0, 0, 3, 4, 2}, 14.0},
        {"incline back", incline_t{0, 0, 0, -3, -4, 2}, 14.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(area_of(c.plane), c.area, 1e-12) << c.name;
}

TEST(WriteTo, TextForms) {
    std::string text;
    // Numbers are written with twelve decimals. The cuboid adds its three side lengths after
    // min:max, and nprism_large_t writes one labelled line per point and then its z range.
    sea::string_writer w(&text);

    cuboid_t box{{0, 0, 0}, {1, 2, 3.5}};
    shape_t(box).write_to(w);
    EXPECT_EQ(
        text,
        "(0.000000000000, 0.000000000000, 0.000000000000):(1.000000000000, 2.000000000000, 3.500000000000)"
        ", xlen: 1.000000000000, ylen: 2.000000000000, zlen: 3.500000000000");

    text.clear();
    cylinder_t cyl{1, 2, 3, 0.5, 0.25};
    shape_t(cyl).write_to(w);
    EXPECT_EQ(text, "(1.000000000000, 2.000000000000, 3.000000000000) 0.500000000000 0.250000000000");

    text.clear();
    nprism_t tri;
    tri.count = 3;
    tri.vertices[0] = {0, 0};
    tri.vertices[1] = {1, 0};
    tri.vertices[2] = {0, 1};
    tri.z0 = 0;
    tri.z1 = 2;
    shape_t(tri).write_to(w);
    EXPECT_EQ(
        text,
        "(0.000000000000, 0.000000000000) (1.000000000000, 0.000000000000) (0.000000000000, 1.000000000000) "
        "0.000000000000 2.000000000000");

    text.clear();
    nprism_large_t poly;
    poly.vertices = {{0, 0}, {1, 0.5}};
    poly.count = 2;
    poly.z0 = -1;
    poly.z1 = 1;
    poly.write_to(w);
    EXPECT_EQ(text,
              "pt 0:(0.000000000000, 0.000000000000)\npt 1:(1.000000000000, 0.500000000000)\n"
              "z <min:-1.000000000000;max: 1.000000000000>");
}

}  // namespace
}  // namespace tolvar
