/*
 * Checks the geometry library's signed distance, containment, direction and overlap routines
 * against hand-worked cases and brute-force references. Two small helpers build boxes from two
 * corners and point lists from brace lists. Boxes, cylinders and prisms are wrapped in shape_t
 * before the shape-level routines are called. Fixed cases come first. The property tests then draw
 * boxes, discs and convex polygons from seeded generators, so each run sees the same inputs, and
 * compare against reference_geometry.h within 1e-9. A positive value means a gap and a negative
 * value means depth inside.
 */
#include "geometry/distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "reference_geometry.h"

namespace tolvar {
namespace {

using testing::vec2;

// Takes the min corner (x0, y0, z0) first and the max corner (x1, y1, z1) second.
cuboid_t box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {{x0, y0, z0}, {x1, y1, z1}};
}

// Keeps the order of the points, so polygons keep the winding they were written in.
std::vector<point2> points(std::initializer_list<vec2> v) {
    std::vector<point2> r;
    for (const vec2& p : v) r.push_back({p.x, p.y});
    return r;
}

TEST(BoxMeasures, SeparationContainmentAndSize) {
    const cuboid_t unit = box(0, 0, 0, 1, 1, 1);
    // The second box starts at x = 1.5, so the gap is 1.5 - 1 = 0.5 along x, the only separated
    // axis.
    EXPECT_DOUBLE_EQ(distance(unit, box(1.5, 0, 0, 2.5, 1, 1)).value, 0.5);
    // Overlap of 0.25 in x, full overlap in y and z: the largest negative gap.
    EXPECT_DOUBLE_EQ(distance(unit, box(0.75, 0, 0, 1.75, 1, 1)).value, -0.25);
    // The gaps are 0.5 in x and 3 - 1 = 2 in y, and the larger one, 2, is the result, with the
    // unit box now passed second.
    EXPECT_DOUBLE_EQ(distance(box(1.5, 3, 0, 2.5, 4, 1), unit).value, 2.0);

    // A point on the face x = 1 is at distance exactly zero and still counts as contained.
    EXPECT_EQ(distance(unit, point3{1, 0.5, 0.5}).value, 0.0);
    EXPECT_TRUE(contains(unit, point3{1, 0.5, 0.5}));
    // Offsets of 5e-11 outside still count as inside, while 1e-9 does not, so containment has a
    // tolerance between those sizes.
    EXPECT_TRUE(contains(unit, point3{1 + 5e-11, 0.5, -5e-11}));
    EXPECT_FALSE(contains(unit, point3{1 + 1e-9, 0.5, 0.5}));
    // The centre is 0.5 from every face, giving a depth of -0.5.
    EXPECT_DOUBLE_EQ(distance(unit, point3{0.5, 0.5, 0.5}).value, -0.5);
    // The gaps are 2 in x and 1 in y, with none in z, so the result is 2.
    EXPECT_DOUBLE_EQ(distance(unit, point3{3, -1, 0.5}).value, 2.0);

    // size_of gives the longest side (3) and minlen gives the shortest (0.5).
    EXPECT_EQ(size_of(box(0, 0, 0, 1, 3, 2)).value, 3.0);
    EXPECT_EQ(box(0, 0, 0, 1, 3, 0.5).minlen().value, 0.5);

    // inner sticks out of outer by 5e-11 in x, which is within tolerance, so it counts as
    // contained. The first argument of contained is the container, and swapping the arguments
    // gives false.
    cuboid_t outer = box(0, 0, 0, 2, 2, 2), inner = box(1, 1, 1, 2 + 5e-11, 2, 2);
    EXPECT_TRUE(contained(shape_t(outer), shape_t(inner)));
    EXPECT_FALSE(contained(shape_t(inner), shape_t(outer)));
}

TEST(BoxMeasures, RelativeDirection) {
    const cube_t cube{{0, 0, 0}, 1};
    struct direction_case {
        cuboid_t b;
        int side;
    };
    // Sides 0 to 2 are +x, +y, +z and sides 3 to 5 are -x, -y, -z, judged by where each box lies
    // from the cube. The last case shows that a gap difference of 5e-11 still counts as a tie.
    const direction_case cases[] = {
        {box(5, -1, -1, 6, 1, 1), 0},        {box(-1, 4, -1, 1, 5, 1), 1},   {box(-1, -1, 3, 1, 1, 4), 2},
        {box(-6, -1, -1, -5, 1, 1), 3},      {box(-1, -5, -1, 1, -4, 1), 4}, {box(-1, -1, -4, 1, 1, -3), 5},
        {box(2, 2, -1, 3, 3, 1), 0},  // equal gaps: the lower index
        {box(2, 2 + 5e-11, -1, 3, 3, 1), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_direction(cube, c.b), c.side);
}

TEST(PlanarHelpers, TripleProductLinesAndSegments) {
    // (a x b) x c for a = x, b = y: k = 1, the perpendicular (-c.y, c.x).
    EXPECT_EQ(tripleProduct({1, 0}, {0, 1}, {2, 0}), (point2{0, 2}));
    // Swapping a and b flips the sign of the result.
    EXPECT_EQ(tripleProduct({0, 1}, {1, 0}, {2, 0}), (point2{0, -2}));
    // Parallel a and b give no direction, so the flag is false and the output is left as it was,
    // while tripleProduct yields the zero vector.
    point2 untouched{7, 7};
    EXPECT_FALSE(triple_product_direction({1, 1}, {2, 2}, {1, 0}, untouched));
    EXPECT_EQ(untouched, (point2{7, 7}));
    EXPECT_EQ(tripleProduct({1, 1}, {2, 2}, {1, 0}), (point2{0, 0}));

    // (0, 2) lies 2 from the x axis through (-1, 0) and (3, 0); (1, 1) lies on the diagonal
    // through (0, 0) and (2, 2), so its distance is 0.
    EXPECT_DOUBLE_EQ(point_to_line_distance({0, 2}, {-1, 0}, {3, 0}), 2.0);
    EXPECT_DOUBLE_EQ(point_to_line_distance({1, 1}, {0, 0}, {2, 2}), 0.0);
    EXPECT_DOUBLE_EQ(point_to_line_distance({3, 4}, {0, 0}, {0, 0}), 5.0);  // no line: distance to the point

    // Rotating (1, 0) by pi/2 gives (0, -1), so a positive angle turns the point clockwise.
    const point2 r = coord_transfer({1, 0}, M_PI / 2);
    EXPECT_NEAR(r[0].value, 0.0, 1e-15);
    EXPECT_NEAR(r[1].value, -1.0, 1e-15);

    // The tested point is the middle argument. Only the ends' bounding box is checked, with
    // tolerance, so (2 + 5e-11, 1) passes although it is off the line, while (2.1, 1) fails.
    EXPECT_TRUE(onSegment({0, 0}, {1, 1}, {2, 2}));
    EXPECT_TRUE(onSegment({0, 0}, {2 + 5e-11, 1}, {2, 2}));
    EXPECT_FALSE(onSegment({0, 0}, {2.1, 1}, {2, 2}));

    // Here the point must also be collinear, and the end points count as on the segment.
    EXPECT_TRUE(is_point_on_segment({1, 1}, {0, 0}, {2, 2}));
    EXPECT_TRUE(is_point_on_segment({2, 2}, {0, 0}, {2, 2}));
    EXPECT_FALSE(is_point_on_segment({3, 3}, {0, 0}, {2, 2}));
    EXPECT_FALSE(is_point_on_segment({1, 1.1}, {0, 0}, {2, 2}));

    // (3, 4) has length 5. The zero vector maps to zero rather than being divided by zero.
    EXPECT_EQ(normalized_vector({3, 4}), (point2{0.6, 0.8}));
    const point2 zero = normalized_vector({0, 0});
    EXPECT_EQ(zero[0].value, 0.0);
    EXPECT_EQ(zero[1].value, 0.0);
}

TEST(HorizontalDistance, DiscBoxAndPrism) {
    // The fields are centre x, y, then a z value, then radius 1, so this is the unit disc at the
    // origin.
    cylinder_t disc{0, 0, 0, 1, 1};
    const shape_t d(disc);
    // A square grown about (2, 0) first meets the disc at half-side 1.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance({2, 0}, d).value, 1.0);
    // The square's corner (1 - t, 1 - t) reaches the circle when sqrt(2)(1 - t) = 1, that is t =
    // (2 - sqrt 2) / 2.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance({1, 1}, d).value, (2 - std::sqrt(2.0)) / 2);
    // The largest square inside the disc has its corners at radius 1, so its half-side is 1/sqrt 2
    // and the value is negative.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance({0, 0}, d).value, -1 / std::sqrt(2.0));

    // An axis-parallel rectangle has no slanted edge: its distance is its box's.
    nprism_t rect = testing::make_prism({{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 0, 1);
    cuboid_t same = box(0, 0, 0, 2, 1, 1);
    const shape_t pr(rect), bx(same);
    // The values must be exactly equal, not just near, for inside, outside and corner points
    // alike.
    for (const point2& p : points({{-1, 0.5}, {3, 3}, {1, 0.5}, {0.1, 0.9}, {2, -4}}))
        EXPECT_EQ(horizontal_manhattan_distance(p, pr).value, horizontal_manhattan_distance(p, bx).value);

    // A diamond: outside a slanted edge the L-infinity gap is the edge line's.
    nprism_t diamond = testing::make_prism({{0, -1}, {1, 0}, {0, 1}, {-1, 0}}, 0, 1);
    // The diamond is |x| + |y| <= 1, and the corner (1 - t, 1 - t) meets it when 2(1 - t) = 1, so
    // t = 0.5.
    EXPECT_DOUBLE_EQ(horizontal_manhattan_distance({1, 1}, shape_t(diamond)).value, 0.5);
}

TEST(ManhattanDistance, VerticalGapAboveAndNegativeInside) {
    // The footprint is x, y >= 0 with x + y <= 4, spanning z 0 to 2.
    nprism_t tri = testing::make_prism({{0, 0}, {4, 0}, {0, 4}}, 0, 2);
    const shape_t s(tri);
    // The point is over the footprint and 5 - 2 = 3 above the top.
    EXPECT_DOUBLE_EQ(manhattan_distance(point3{1, 1, 5}, s).value, 3.0);
    // At (1, 1) the horizontal depth is -1, since the corner (2, 2) reaches x + y = 4. At z = 1.8
    // the top is only 0.2 away, and the larger of -1 and -0.2 wins.
    EXPECT_DOUBLE_EQ(manhattan_distance(point3{1, 1, 1.8}, s).value, -0.2);
    EXPECT_DOUBLE_EQ(manhattan_distance(point3{1, 1, 1}, s).value, -1.0);
    // The point is 3 left of the face x = 0, and its height lies inside the slab.
    EXPECT_DOUBLE_EQ(manhattan_distance(point3{-3, 1, 1}, s).value, 3.0);
}

TEST(ManhattanDistance, BetweenShapes) {
    cuboid_t a = box(0, 0, 0, 1, 1, 1), b = box(3, 0.5, 0, 4, 2, 1), above = box(0.5, 0.5, 3, 2, 2, 4);
    cylinder_t c{0, 5, 0.5, 1, 0.5};
    nprism_t diamond = testing::make_prism({{3, -1}, {4, 0}, {3, 1}, {2, 0}}, 0, 1);
    nprism_t facing = testing::make_prism({{3, 1}, {3, 3}, {1, 3}}, 0, 1);
    nprism_t over = testing::make_prism({{0.5, 0.5}, {2, 0.5}, {2, 2}}, 1.5, 2.5);
    const shape_t sa(a), sb(b), sabove(above), sc(c), sd(diamond), sf(facing), so(over);
    // The x gap is 3 - 1 = 2 and the y ranges overlap.
    EXPECT_DOUBLE_EQ(manhattan_distance(sa, sb).value, 2.0);
    // The only gap is along z, from 1 to 3.
    EXPECT_DOUBLE_EQ(manhattan_distance(sa, sabove).value, 2.0);
    EXPECT_DOUBLE_EQ(manhattan_distance(sa, sc).value, 3.0);  // cylinders by their boxes
    // The diamond's corner (2, 0) is nearest: its edge lines alone would say 0.5.
    EXPECT_DOUBLE_EQ(manhattan_distance(sa, sd).value, 1.0);
    // Swapping the operands gives the same value.
    EXPECT_DOUBLE_EQ(manhattan_distance(sd, sa).value, 1.0);
    // The box corner (1, 1) faces the slanted edge x + y = 4 where the boxes touch.
    EXPECT_DOUBLE_EQ(manhattan_distance(sa, sf).value, 1.0);
    EXPECT_DOUBLE_EQ(manhattan_distance(sf, sa).value, 1.0);
    // Overlapping footprints leave the vertical gap.
    EXPECT_DOUBLE_EQ(manhattan_distance(sa, so).value, 0.5);
}

// A shared edge counts as overlap, but a shared corner does not.
TEST(IsIntersect, SquaresSharingEdgesAndCorners) {
    struct overlap_case {
        const char* name;
        vec2 shift;
        bool overlap;
    };
    const overlap_case cases[] = {
        {"shared edge", {1, 0}, true},           {"shared corner", {1, 1}, false},
        {"overlap 0.1", {0.9, 0.3}, true},       {"apart 0.2", {1.2, 0}, false},
        {"apart diagonally", {1.2, 1.2}, false}, {"same square", {0, 0}, true},
        {"below", {0.2, -1.5}, false},
    };
    const std::vector<point2> unit = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    for (const auto& c : cases) {
        const std::vector<point2> moved = points({{c.shift.x, c.shift.y},
                                                  {c.shift.x + 1, c.shift.y},
                                                  {c.shift.x + 1, c.shift.y + 1},
                                                  {c.shift.x, c.shift.y + 1}});
        // Both argument orders must agree.
        EXPECT_EQ(isIntersect(unit.data(), unit.size(), moved.data(), moved.size()), c.overlap) << c.name;
        EXPECT_EQ(isIntersect(moved.data(), moved.size(), unit.data(), unit.size()), c.overlap) << c.name;
    }
}

TEST(IsIntersect, BoxAgainstShapes) {
    cuboid_t cube = box(0, 0, 0, 1, 1, 1);
    cuboid_t touching = box(1, 0, 0, 2, 1, 1), overlapping = box(0.5, 0.5, 0.5, 2, 2, 2);
    cylinder_t cyl{1.6, 1.6, 0.5, 0.8, 0.5};  // its box reaches the cube's corner, the disc does not
    nprism_t diamond = testing::make_prism({{2, 1.5}, {2.5, 2}, {2, 2.5}, {1.5, 2}}, 0, 1);
    nprism_t wedge = testing::make_prism({{0.9, 0.5}, {2, 0}, {2, 1}}, 0, 1);
    // Boxes that share only a face do not intersect.
    EXPECT_FALSE(isIntersect(cube, shape_t(touching)));
    EXPECT_TRUE(isIntersect(cube, shape_t(overlapping)));
    // true here: per the note above, only the cylinder's box reaches the cube's corner.
    EXPECT_TRUE(isIntersect(cube, shape_t(cyl)));
    EXPECT_FALSE(isIntersect(cube, shape_t(diamond)));
    // The wedge's vertex (0.9, 0.5) lies inside the cube's footprint, and the z ranges match.
    EXPECT_TRUE(isIntersect(cube, shape_t(wedge)));
    cuboid_t far_box = box(0, 0, 0, 1.6, 1.6, 1);
    EXPECT_FALSE(isIntersect(far_box, shape_t(diamond)));  // boxes overlap, footprints do not
}

// ------------------------------------------------------------ property tests

TEST(DistanceProperty, BoxShapeDistanceIsTheBoxsOwnBitForBit) {
    // The hop's contact test takes the box's own signed distance for a box
    // shape: the same value, whichever gap wins a tie within the tolerance.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    // The box is flat, spanning x -1 to 1, y -0.5 to 0.5 and z 0 to 0.25.
    const cuboid_t b = box(-1, -0.5, 0, 1, 0.5, 0.25);
    const shape_t shape(b);
    const double near_ties[] = {0.0, 0.4e-10, -0.4e-10, 1e-10, 1.6e-10};
    for (int n = 0; n < 4000; ++n) {
        point3 p{u(rng), u(rng), u(rng)};
        if (n % 2 == 0) {
            // Gaps on two axes equal to within a fraction of the tolerance.
            const double g = 0.3 * u(rng), tie = near_ties[n / 2 % 5];
            // Points beyond the corner x = 1, y = 0.5 have x and y gaps of g and g + tie, and
            // every fourth point also has a z gap of g - tie. The ties lie below, at and above
            // 1e-10.
            p = {1 + g, 0.5 + g + tie, n % 4 == 0 ? 0.25 + g - tie : 0.1};
        }
        // The comparison is exact, not near.
        ASSERT_EQ(distance(b, p).value, manhattan_distance(p, shape).value) << n;
    }
}

TEST(DistanceProperty, PointToBoxDiscAndPrismMatchesBruteForce) {
    std::mt19937_64 rng(20240131);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::uniform_int_distribution<int> vertex_count(3, 8);
    int inside_seen = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        const vec2 q{u(rng), u(rng)};
        const double z = u(rng) * 0.5;

        // Box: brute force by axis intervals, bisection outside and inside.
        const double x0 = u(rng), y0 = u(rng), z0 = u(rng) * 0.3;
        // Each side is at least 0.2 in x and y, and the box is 1 high.
        cuboid_t b = box(x0, y0, z0, x0 + 0.2 + std::fabs(u(rng)), y0 + 0.2 + std::fabs(u(rng)), z0 + 1.0);
        const point3 p{q.x, q.y, z};
        // This asks whether a cube of half-side t around p touches the box.
        auto cube_meets_box = [&](double t) {
            for (int i = 0; i < 3; ++i)
                if (p[i] + t < b.min[i] || p[i] - t > b.max[i]) return false;
            return true;
        };
        auto cube_in_box = [&](double t) {
            for (int i = 0; i < 3; ++i)
                if (p[i] - t < b.min[i] || p[i] + t > b.max[i]) return false;
            return true;
        };
        // Inside, the value is minus the largest cube that fits; outside, it is the largest t at
        // which the cube still misses, as searched by bisect_largest.
        const double box_reference =
            cube_in_box(0) ? -testing::bisect_largest(cube_in_box, 100)
                           : testing::bisect_largest([&](double t) { return !cube_meets_box(t); }, 100);
        EXPECT_NEAR(distance(b, p).value, box_reference, 1e-9);
        EXPECT_NEAR(manhattan_distance(p, shape_t(b)).value, box_reference, 1e-9);

        // Disc: the square meets the disc when its nearest point is within r,
        // lies in it when its farthest corner does.
        cylinder_t c{u(rng), u(rng), 0, 0.1 + std::fabs(u(rng)), 1};
        // Only the offsets from the disc centre matter, and the disc is symmetric, so their
        // absolute values are used.
        const double dx = std::fabs(q.x - c.x), dy = std::fabs(q.y - c.y);
        auto square_meets_disc = [&](double t) {
            return std::hypot(std::max(dx - t, 0.0), std::max(dy - t, 0.0)) <= c.radius;
        };
        auto square_in_disc = [&](double t) { return std::hypot(dx + t, dy + t) <= c.radius; };
        const double disc_reference =
            std::hypot(dx, dy) <= c.radius
                ? -testing::bisect_largest(square_in_disc, 100)
                : testing::bisect_largest([&](double t) { return !square_meets_disc(t); }, 100);
        EXPECT_NEAR(horizontal_manhattan_distance({q.x, q.y}, shape_t(c)).value, disc_reference, 1e-9)
            << "disc " << c.x << " " << c.y << " r " << c.radius << " point " << q.x << " " << q.y;

        // Convex prism of 3 to 8 vertices.
        // Every other prism is centred near the point so that inside points are common.
        const bool near = iteration % 2 == 0;
        const std::vector<vec2> poly =
            testing::random_convex(rng, vertex_count(rng), near ? q.x + u(rng) * 0.1 : u(rng),
                                   near ? q.y + u(rng) * 0.1 : u(rng), 1.0);
        nprism_t prism = testing::make_prism(poly, -0.5, 0.5);
        const double horizontal = testing::linf_signed_distance(poly, q);
        inside_seen += horizontal < 0;
        const shape_t s(prism);
        EXPECT_NEAR(horizontal_manhattan_distance({q.x, q.y}, s).value, horizontal, 1e-9)
            << "prism of " << poly.size() << " at " << q.x << " " << q.y;
        // This is the signed gap from z to the prism's slab from -0.5 to 0.5.
        const double vertical = std::max(-0.5 - z, z - 0.5);
        // The expected value is the larger of the horizontal and vertical signed gaps.
        const double reference =
            horizontal < 0 && vertical < 0 ? std::max(horizontal, vertical) : std::max(horizontal, vertical);
        EXPECT_NEAR(manhattan_distance(p, s).value, reference, 1e-9);
    }
    // The inside branch must have run at least 40 times.
    EXPECT_GT(inside_seen, 40);  // the negative branch is really exercised
}

TEST(DistanceProperty, OverlapTestAgreesWithSeparatingAxes) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    std::uniform_int_distribution<int> vertex_count(3, 4);
    int overlapping = 0, apart = 0;
    for (int iteration = 0; iteration < 600; ++iteration) {
        const auto a = testing::random_convex(rng, vertex_count(rng), 0, 0, 1.0);
        const auto b = testing::random_convex(rng, vertex_count(rng), u(rng) * 1.5, u(rng) * 1.5,
                                              0.3 + std::fabs(u(rng)));
        const double gap = testing::separation(a, b);
        // Pairs closer than 1e-3 to touching are skipped, so tolerance does not decide the
        // reference.
        if (std::fabs(gap) <= 1e-3) continue;
        std::vector<point2> pa, pb;
        for (const vec2& v : a) pa.push_back({v.x, v.y});
        for (const vec2& v : b) pb.push_back({v.x, v.y});
        int rounds = 0;
        // The rounds counter reports how many iterations the overlap search took.
        const bool result = detail::gjk_overlap(pa.data(), pa.size(), pb.data(), pb.size(), rounds);
        EXPECT_EQ(result, gap < 0) << "iteration " << iteration << " gap " << gap;
        EXPECT_LE(rounds, detail::gjk_round_limit) << "iteration " << iteration;
        (gap < 0 ? overlapping : apart)++;
    }
    // Both outcomes must be seen often enough for the test to mean something.
    EXPECT_GT(overlapping, 100);
    EXPECT_GT(apart, 100);
}

TEST(DistanceProperty, ShapeToShapeMatchesSeparatingAxes) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::uniform_int_distribution<int> vertex_count(3, 4);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const auto a = testing::random_convex(rng, vertex_count(rng), 0, 0, 1.0);
        const auto b = testing::random_convex(rng, vertex_count(rng), u(rng) * 2, u(rng) * 2, 0.5);
        const double gap = testing::separation(a, b);
        if (std::fabs(gap) <= 1e-3) continue;
        const double za = u(rng), zb = u(rng);
        nprism_t pa = testing::make_prism(a, za, za + 0.5), pb = testing::make_prism(b, zb, zb + 0.5);
        // This is the signed vertical gap between the two slabs, each 0.5 thick.
        const double gz = std::max(za - (zb + 0.5), zb - (za + 0.5));
        // Overlapping footprints leave only the vertical gap; apart ones take the larger of the
        // L-infinity footprint gap and gz.
        const double reference = gap < 0 ? gz : std::max(testing::linf_gap(a, b), gz);
        EXPECT_NEAR(manhattan_distance(shape_t(pa), shape_t(pb)).value, reference, 1e-9) << iteration;
    }
}

}  // namespace
}  // namespace tolvar
