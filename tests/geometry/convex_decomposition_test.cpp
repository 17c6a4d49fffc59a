/*
 * Checks the polygon helpers and the convex splitter on small outlines whose exact output vertices
 * and warning text are known, then on random outlines drawn from ten shape families. The table
 * tests build each outline with `polygon`, capture the logger's warn channel for the duration of
 * each case, and compare kept vertices one by one. The property test does not fix vertices;
 * instead it requires that every piece have 3 or 4 vertices, be convex and anticlockwise, have its
 * vertex centroid inside the input, and not overlap the other pieces, and that the pieces' areas
 * add up to the input's. A last test bounds how many pieces share any one vertex of a large convex
 * polygon.
 */
#include "geometry/convex_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "channel_capture.h"
#include "reference_geometry.h"

namespace tolvar {
namespace {

using testing::vec2;

// Builds a prism from plain points: vertices in the given order, `count` set to their number, and
// a height of 0 to 1 unless given, so warnings that print the z range show 0 and 1.
nprism_large_t polygon(const std::vector<vec2>& v, double z0 = 0, double z1 = 1) {
    nprism_large_t p;
    for (const vec2& q : v) p.vertices.push_back({q.x, q.y});
    p.count = v.size();
    p.z0 = z0;
    p.z1 = z1;
    return p;
}

// Turns a prism's vertices back into plain points, so shoelace area, convexity and overlap can be
// computed on them.
std::vector<vec2> plain(const nprism_large_t& p) {
    return testing::to_vec(p.vertices.data(), p.vertices.size());
}

// The ASSERT on size returns only from this helper, not from the calling test, so a wrong size
// skips the per-vertex comparisons but lets the test go on to its next checks. Coordinates are
// compared to within four ULPs, and count must match the number of stored vertices.
void expect_vertices(const nprism_large_t& piece, const std::vector<vec2>& expected, const char* name) {
    ASSERT_EQ(piece.vertices.size(), expected.size()) << name;
    EXPECT_EQ(piece.count, expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(piece.vertices[i][0].value, expected[i].x) << name << " vertex " << i;
        EXPECT_DOUBLE_EQ(piece.vertices[i][1].value, expected[i].y) << name << " vertex " << i;
    }
}

TEST(DeleteDuplicatePoint, CleansRunsAndRejectsDegenerateOutlines) {
    struct clean_case {
        const char* name;
        std::vector<vec2> input;
        bool valid;
        std::vector<vec2> kept;
        const char* warning;  // start of the warning text, empty for none
    };
    // In "first on the closing run" the first vertex (0.5, 0) lies on the edge from (0, 0) to (1,
    // 0) and is dropped, so the kept outline begins at the next vertex, (1, 0). In "spike" the
    // outline goes out to (2, 0) and back to (1, 0), so the edges overlap.
    const clean_case cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, ""},
        {"repeated vertex",
         {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}},
         true,
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         ""},
        {"mid-edge vertex",
         {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}},
         true,
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         ""},
        {"closing vertex repeated",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}},
         true,
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         ""},
        {"last on the closing run",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5}},
         true,
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         ""},
        {"first on the closing run",
         {{0.5, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}},
         true,
         {{1, 0}, {1, 1}, {0, 1}, {0, 0}},
         ""},
        {"spike",
         {{0, 0}, {2, 0}, {1, 0}, {1, 1}},
         false,
         {},
         "WARNING: (Geometry) input poly not vaild(may have same verexs)."},
        {"three collinear",
         {{0, 0}, {1, 1}, {2, 2}},
         false,
         {},
         "WARNING: (Geometry) number of valid vertexes less than 3 after deleting collinear vertexes."},
        {"two points",
         {{0, 0}, {1, 1}},
         false,
         {},
         "WARNING: (Geometry) number of valid vertexes less than 3 after deleting collinear vertexes."},
        {"empty",
         {},
         false,
         {},
         "WARNING: (Geometry) number of valid vertexes less than 3 after deleting collinear vertexes."},
    };
    // Each case opens its own capture, so one case's warning text cannot carry over into the next
    // case's check.
    for (const auto& c : cases) {
        testing::channel_capture out;
        nprism_large_t p = polygon(c.input);
        EXPECT_EQ(delete_duplicate_point(p), c.valid) << c.name;
        if (c.valid) expect_vertices(p, c.kept, c.name);
        // rfind(prefix, 0) == 0 is a starts-with test. It passes for every text when the prefix is
        // empty, so the next line is what checks that no warning was written when none is
        // expected.
        EXPECT_EQ(out.warn.rfind(c.warning, 0), 0u) << c.name << ": " << out.warn;
        EXPECT_EQ(out.warn.empty(), std::string(c.warning).empty()) << c.name;
    }
}

// The spike warning lists each input vertex on its own tab-indented line, numbered from 1, with
// twelve decimal places.
TEST(DeleteDuplicatePoint, SpikeWarningListsTheInputVertices) {
    testing::channel_capture out;
    nprism_large_t p = polygon({{0, 0}, {2, 0}, {1, 0}, {1, 1.5}});
    EXPECT_FALSE(delete_duplicate_point(p));
    EXPECT_EQ(out.warn,
              "WARNING: (Geometry) input poly not vaild(may have same verexs).\n"
              "\tpt1:(0.000000000000, 0.000000000000)\n"
              "\tpt2:(2.000000000000, 0.000000000000)\n"
              "\tpt3:(1.000000000000, 0.000000000000)\n"
              "\tpt4:(1.000000000000, 1.500000000000)\n");
    EXPECT_EQ(p.vertices.size(), 4u);  // a rejected polygon is left as it was
}

// add_points appends the vertices from index `from` to index `to`, both included, going forward
// and wrapping past the last vertex. The (9, 9) already in `out` shows that it appends rather than
// replaces. Example: over five vertices, 3 to 1 gives 3, 4, 0, 1.
TEST(AddPoints, WalksForwardAndWraps) {
    const nprism_large_t p = polygon({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    struct walk_case {
        int from, to;
        std::vector<double> xs;
    };
    // Equal ends give that single vertex, not a whole loop round the outline.
    const walk_case cases[] = {{1, 3, {1, 2, 3}}, {3, 1, {3, 4, 0, 1}}, {2, 2, {2}}, {4, 0, {4, 0}}};
    for (const auto& c : cases) {
        std::vector<point2> out{{9, 9}};
        add_points(p, c.from, c.to, out);
        ASSERT_EQ(out.size(), c.xs.size() + 1);
        for (std::size_t i = 0; i < c.xs.size(); ++i) EXPECT_EQ(out[i + 1][0].value, c.xs[i]);
    }
}

// The L has a reflex vertex at (1, 1), where the outline turns clockwise although it runs
// anticlockwise as a whole. So the check here is on the orientation of the whole outline, not on
// the turn at a single vertex.
TEST(IsAnticlock, OrientationOfConvexAndReflexOutlines) {
    const std::vector<vec2> l_shape{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    struct orientation_case {
        const char* name;
        std::vector<vec2> v;
        bool anticlockwise;
    };
    std::vector<orientation_case> cases{
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
        {"square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, false},
        {"L", l_shape, true},
        {"L clockwise", {l_shape.rbegin(), l_shape.rend()}, false},
        {"no vertices", {}, true},
    };
    for (const auto& c : cases) {
        const nprism_large_t p = polygon(c.v);
        EXPECT_EQ(is_anticlock(p.vertices.data(), static_cast<long>(p.vertices.size())), c.anticlockwise)
            << c.name;
    }
    // A null pointer with a count of -1 also reports anticlockwise, as the empty outline above
    // does.
    EXPECT_TRUE(is_anticlock(nullptr, -1));
}

// Expected pieces show the output style: a clockwise input comes back anticlockwise, starting at
// (1, 0), and the six-vertex hexagon gives one quadrilateral and two triangles, all fanned from
// (2, 0).
TEST(ConvexDecomposition, WorkedExamples) {
    struct decomposition_case {
        const char* name;
        std::vector<vec2> input;
        std::vector<std::vector<vec2>> pieces;
    };
    const decomposition_case cases[] = {
        {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{{1, 0}, {1, 1}, {0, 1}, {0, 0}}}},
        {"convex hexagon",
         {{2, 0}, {4, 1}, {4, 3}, {2, 4}, {0, 3}, {0, 1}},
         {{{2, 0}, {4, 1}, {4, 3}, {2, 4}}, {{2, 0}, {2, 4}, {0, 3}}, {{2, 0}, {0, 3}, {0, 1}}}},
        {"square with a mid-edge vertex",
         {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}},
         {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}},
        {"L hexagon",
         {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
         {{{0, 0}, {2, 0}, {2, 1}, {1, 1}}, {{1, 1}, {1, 2}, {0, 2}, {0, 0}}}},
        // A hole reached through a zero-width slit: the slit's two vertices are
        // visited twice and the pieces cover the ring exactly.
        {"zero-width keyhole",
         {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}},
         {{{0, 4}, {0, 2}, {1, 2}, {1, 3}},
          {{4, 4}, {0, 4}, {1, 3}, {3, 3}},
          {{4, 0}, {4, 4}, {3, 3}, {3, 1}},
          {{0, 0}, {4, 0}, {3, 1}, {1, 1}},
          {{1, 1}, {0, 2}, {0, 0}},
          {{1, 1}, {1, 2}, {0, 2}}}},
    };
    for (const auto& c : cases) {
        testing::channel_capture out;
        std::vector<nprism_large_t> pieces;
        // The height 0.5 to 2.5 is set apart from the default, to show that each piece carries the
        // input's z range.
        EXPECT_TRUE(convex_decomposition(polygon(c.input, 0.5, 2.5), pieces)) << c.name;
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            expect_vertices(pieces[i], c.pieces[i], c.name);
            EXPECT_EQ(pieces[i].z0.value, 0.5);
            EXPECT_EQ(pieces[i].z1.value, 2.5);
        }
        EXPECT_EQ(out.warn, "") << c.name;
    }
}

TEST(ConvexDecomposition, InvalidPolygonsGiveTheirWarningAndNoPiece) {
    struct invalid_case {
        const char* name;
        std::vector<vec2> input;
        const char* warning;
    };
    // The spike goes up to (2, 3) and straight back down the same segment. The bow tie's edges
    // cross at (0.5, 0.5).
    const invalid_case cases[] = {
        {"spike",
         {{0, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 3}, {2, 1}, {0, 1}},
         "WARNING: (Geometry) input poly not vaild(may have same verexs).\n\tpt1:"},
        {"three collinear",
         {{0, 0}, {1, 0}, {2, 0}},
         "WARNING: (Geometry) number of valid vertexes less than 3 after deleting collinear vertexes.\n"},
        {"two points",
         {{0, 0}, {1, 0}},
         "WARNING: (Geometry) number of valid vertexes less than 3 after deleting collinear vertexes.\n"},
        {"bow tie",
         {{0, 0}, {1, 1}, {1, 0}, {0, 1}},
         "WARNING: (Geometry) input poly not vaild(may have same vertexs or self intersection)\n"
         "pt 0:(0.000000000000, 0.000000000000)\n"},
    };
    for (const auto& c : cases) {
        testing::channel_capture out;
        // A failed split must neither clear nor grow a vector the caller passes in already holding
        // a piece.
        std::vector<nprism_large_t> pieces(1);  // what the caller already holds stays
        EXPECT_FALSE(convex_decomposition(polygon(c.input), pieces)) << c.name;
        EXPECT_EQ(pieces.size(), 1u) << c.name;
        EXPECT_EQ(out.warn.rfind(c.warning, 0), 0u) << c.name << ": " << out.warn;
    }
}

// This crossed outline splits once and yields one good piece before the other
// half has no diagonal left. Keeping that piece alone would pass part of a
// conductor off as all of it, so the polygon is rejected whole.
TEST(ConvexDecomposition, FailurePartWayKeepsNoPiece) {
    testing::channel_capture out;
    std::vector<nprism_large_t> pieces;
    // The existing-comment case: `pieces` starts empty and must still be empty after the call
    // reports failure.
    const nprism_large_t crossed = polygon({{4, 0}, {1, 2}, {3, 3}, {2, 4}, {2, 1}, {4, 3}});
    EXPECT_FALSE(convex_decomposition(crossed, pieces));
    EXPECT_TRUE(pieces.empty());
    // The warning names the polygon as given.
    EXPECT_EQ(out.warn,
              "WARNING: (Geometry) input poly not vaild(may have same vertexs or self intersection)\n"
              "pt 0:(4.000000000000, 0.000000000000)\n"
              "pt 1:(1.000000000000, 2.000000000000)\n"
              "pt 2:(3.000000000000, 3.000000000000)\n"
              "pt 3:(2.000000000000, 4.000000000000)\n"
              "pt 4:(2.000000000000, 1.000000000000)\n"
              "pt 5:(4.000000000000, 3.000000000000)\n"
              "z <min:0.000000000000;max: 1.000000000000>\n");
}

// ------------------------------------------------------------ property tests

std::vector<vec2> star_polygon(std::mt19937_64& rng) {
    // Makes 5 to 16 vertices, since u stays below 1. Each angle is jittered inside its own sector,
    // (i + 0.1 to i + 0.9) / n of a turn, so angles strictly increase. With radii from 0.3 to 1.5
    // the outline is star-shaped about the origin and so never crosses itself.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 5 + static_cast<int>(u(rng) * 12);
    std::vector<vec2> p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.1 + 0.8 * u(rng)) / n;
        const double r = 0.3 + 1.2 * u(rng);
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

// A convex polygon of 5 to 80 vertices on an ellipse, at random angles.
std::vector<vec2> convex_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Points on an ellipse taken in increasing angle always form a convex outline, whatever the
    // jitter.
    const int n = 5 + static_cast<int>(u(rng) * 76);
    const double a = 0.5 + 4 * u(rng), b = 0.5 + 4 * u(rng);
    std::vector<vec2> p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * (i + 0.1 + 0.8 * u(rng)) / n;
        p.push_back({a * std::cos(t), b * std::sin(t)});
    }
    return p;
}

// Columns of width 1 with random tops and bottoms: long straight runs where
// neighbours share a height, and extra vertices inside some edges.
std::vector<vec2> grid_polygon(std::mt19937_64& rng) {
    // Bottoms fall in -3..0 and tops in 1..4, so every column is at least 1 high. Neighbouring
    // columns of equal height make collinear runs, and a 1-in-4 coin inserts a mid-edge vertex.
    // The vertical steps between columns come from consecutive points that share x = i + 1.
    std::uniform_int_distribution<int> height(1, 4), columns(2, 7), coin(0, 3);
    const int w = columns(rng);
    std::vector<int> top(w), bottom(w);
    for (int i = 0; i < w; ++i) {
        top[i] = height(rng);
        bottom[i] = -height(rng) + 1;
    }
    std::vector<vec2> p;
    for (int i = 0; i < w; ++i) {  // along the bottom, left to right
        p.push_back({double(i), double(bottom[i])});
        if (coin(rng) == 0) p.push_back({i + 0.5, double(bottom[i])});
        p.push_back({double(i + 1), double(bottom[i])});
    }
    for (int i = w - 1; i >= 0; --i) {  // along the top, right to left
        p.push_back({double(i + 1), double(top[i])});
        if (coin(rng) == 0) p.push_back({i + 0.5, double(top[i])});
        p.push_back({double(i), double(top[i])});
    }
    return p;
}

// A square ring whose hole is reached from the left through a channel.
std::vector<vec2> keyhole_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // s is in [4, 8) and the hole spans h0 to h1, at least 0.5 in from each side. The channel,
    // 0.01 to 0.31 wide, sits at height c, between h0 and h1 - width, so it always opens into the
    // hole's left wall. Example: s = 4, h0 = 1, h1 = 3, width = 0.2 put c between 1.18 and 2.62.
    const double s = 4 + 4 * u(rng);
    const double h0 = 0.5 + u(rng), h1 = s - 0.5 - u(rng);
    const double width = 0.01 + 0.3 * u(rng);
    const double c = h0 + (h1 - h0 - width) * (0.1 + 0.8 * u(rng));
    return {{0, 0},   {s, 0},   {s, s},   {0, s},   {0, c + width}, {h0, c + width},
            {h0, h1}, {h1, h1}, {h1, h0}, {h0, h0}, {h0, c},        {0, c}};
}

// Makes 2 to 6 teeth on a base 1 high, each 2 to 5 tall. A tooth ends at most at k + 1.15, before
// the next tooth starts at k + 1.25 or later, and the last ends before w = teeth + 0.5, so no two
// teeth touch. Teeth are added right to left to follow the top edge back from (w, 1).
std::vector<vec2> comb_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int teeth = 2 + static_cast<int>(u(rng) * 5);
    const double pitch = 1.0, tooth = 0.2 + 0.6 * u(rng);
    const double w = teeth * pitch + 0.5;
    std::vector<vec2> p{{0, 0}, {w, 0}, {w, 1}};
    for (int k = teeth - 1; k >= 0; --k) {
        const double x = 0.25 + k * pitch + 0.1 * u(rng), h = 1 + 1 + 3 * u(rng);
        p.insert(p.end(), {{x + tooth, 1}, {x + tooth, h}, {x, h}, {x, 1}});
    }
    p.push_back({0, 1});
    return p;
}

// Stars and combs of a few hundred vertices, split in halves before the
// pieces are cut.
std::vector<vec2> large_star_polygon(std::mt19937_64& rng) {
    // Makes 65 to 364 vertices. Radii alternate between about 1 to 1.3 and 0.6 to 0.9, giving a
    // zigzag outline with many reflex vertices.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 65 + static_cast<int>(u(rng) * 300);
    std::vector<vec2> p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.1 + 0.8 * u(rng)) / n;
        const double r = (i % 2 == 0 ? 1.0 : 0.6) + 0.3 * u(rng);
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

std::vector<vec2> large_comb_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Makes 17 to 76 teeth, built the same way as comb_polygon, so the outline has four vertices
    // per tooth.
    const int teeth = 17 + static_cast<int>(u(rng) * 60);
    const double pitch = 1.0, tooth = 0.2 + 0.6 * u(rng);
    const double w = teeth * pitch + 0.5;
    std::vector<vec2> p{{0, 0}, {w, 0}, {w, 1}};
    for (int k = teeth - 1; k >= 0; --k) {
        const double x = 0.25 + k * pitch + 0.1 * u(rng), h = 2 + 3 * u(rng);
        p.insert(p.end(), {{x + tooth, 1}, {x + tooth, h}, {x, h}, {x, 1}});
    }
    p.push_back({0, 1});
    return p;
}

// A ring of a few hundred vertices whose hole is reached through a slit of
// no width: the outline goes in and out along one segment, so its two ends
// are vertices the polygon touches itself at.
std::vector<vec2> large_slit_ring_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Goes anticlockwise round the outer circle from angle 0 to a full turn, then clockwise back
    // round the inner circle. The outline therefore walks out and back along the segment at angle
    // 0 between the radii, giving 2(m + 1) vertices.
    const int m = 40 + static_cast<int>(u(rng) * 160);
    const double outer = 2 + u(rng), inner = 0.5 + u(rng);
    std::vector<vec2> p;
    for (int k = 0; k <= m; ++k) {
        const double a = 2 * M_PI * k / m;
        p.push_back({outer * std::cos(a), outer * std::sin(a)});
    }
    for (int k = m; k >= 0; --k) {
        const double a = 2 * M_PI * k / m;
        p.push_back({inner * std::cos(a), inner * std::sin(a)});
    }
    return p;
}

// A slit ring whose outside has ten times the vertices of its hole: the
// vertex half way round from one on the outside lies on the outside too, at
// the far side of the hole, so no diagonal across the middle by position is
// clear.
std::vector<vec2> lopsided_slit_ring_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // The hole gets 20 to 59 segments and the outside ten times as many, traced the same way as
    // the slit ring.
    const int m = 20 + static_cast<int>(u(rng) * 40);
    const double outer = 2 + u(rng), inner = 0.5 + u(rng);
    std::vector<vec2> p;
    for (int k = 0; k <= 10 * m; ++k) {
        const double a = 2 * M_PI * k / (10 * m);
        p.push_back({outer * std::cos(a), outer * std::sin(a)});
    }
    for (int k = m; k >= 0; --k) {
        const double a = 2 * M_PI * k / m;
        p.push_back({inner * std::cos(a), inner * std::sin(a)});
    }
    return p;
}

// A band that winds round more than twice: long runs of reflex vertices.
std::vector<vec2> spiral_polygon(std::mt19937_64& rng) {
    // Turns number 1.5 to 3, and the radius grows by one pitch per turn. The band's width, under
    // 0.8, stays below the pitch, so one turn's outer edge never reaches the next turn's inner
    // edge. The outer edge followed by the reversed inner edge closes the band.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double turns = 1.5 + 1.5 * u(rng), pitch = 1.0, width = 0.2 + 0.6 * u(rng);
    const int steps = 10 + static_cast<int>(turns * (6 + 8 * u(rng)));
    const double start = 2 * M_PI * u(rng);
    std::vector<vec2> outer, inner;
    for (int i = 0; i <= steps; ++i) {
        const double t = 2 * M_PI * turns * i / steps;
        const double r = 1 + pitch * t / (2 * M_PI);
        outer.push_back({(r + width) * std::cos(t + start), (r + width) * std::sin(t + start)});
        inner.push_back({r * std::cos(t + start), r * std::sin(t + start)});
    }
    std::vector<vec2> p(outer.begin(), outer.end());
    p.insert(p.end(), inner.rbegin(), inner.rend());
    return p;
}

// Point in polygon by crossings, for any orientation.
bool inside(const std::vector<vec2>& p, const vec2& q) {
    // A half-open test on y counts an edge only when it straddles q.y, so a vertex level with q is
    // not counted twice, and the straddle also keeps the division's denominator non-zero. Each
    // crossing right of q flips `in`.
    bool in = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > q.y) != (p[j].y > q.y) &&
            q.x < (p[j].x - p[i].x) * (q.y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}

TEST(ConvexDecompositionProperty, SimplePolygonsSplitIntoConvexPiecesThatTileThem) {
    using generator = std::vector<vec2> (*)(std::mt19937_64&);
    const struct {
        const char* name;
        generator make;
    } families[] = {{"star", star_polygon},
                    {"grid", grid_polygon},
                    {"keyhole", keyhole_polygon},
                    {"comb", comb_polygon},
                    {"spiral", spiral_polygon},
                    {"convex", convex_polygon},
                    {"large star", large_star_polygon},
                    {"large comb", large_comb_polygon},
                    {"large slit ring", large_slit_ring_polygon},
                    {"lopsided slit ring", lopsided_slit_ring_polygon}};
    // A fixed seed keeps the generated shapes the same from run to run, so a failing label can be
    // reproduced.
    std::mt19937_64 rng(31337);
    for (const auto& family : families) {
        for (int iteration = 0; iteration < 60; ++iteration) {
            std::vector<vec2> shape = family.make(rng);
            // Odd iterations reverse the shape, so each family is tried in both orientations.
            if (iteration % 2 == 1) std::reverse(shape.begin(), shape.end());
            const std::string label = std::string(family.name) + " #" + std::to_string(iteration);
            const nprism_large_t poly = polygon(shape);
            const double area = testing::shoelace_area(shape);
            // The shoelace area's sign gives the orientation, and is_anticlock must agree with it.
            EXPECT_EQ(is_anticlock(poly.vertices.data(), static_cast<long>(poly.vertices.size())), area > 0)
                << label;

            testing::channel_capture out;
            std::vector<nprism_large_t> pieces;
            // On failure this stops the test and prints the captured warning.
            ASSERT_TRUE(convex_decomposition(poly, pieces)) << label << "\n" << out.warn;
            EXPECT_EQ(out.warn, "") << label;

            double total = 0;
            std::vector<std::vector<vec2>> plain_pieces;
            for (const nprism_large_t& piece : pieces) {
                const std::vector<vec2> v = plain(piece);
                ASSERT_TRUE(v.size() == 3 || v.size() == 4) << label << " piece of " << v.size();
                EXPECT_EQ(piece.count, v.size());
                const double a = testing::shoelace_area(v);
                EXPECT_GT(a, 0) << label;
                EXPECT_TRUE(is_anticlock(piece.vertices.data(), static_cast<long>(v.size()))) << label;
                vec2 centre{0, 0};
                for (std::size_t i = 0; i < v.size(); ++i) {
                    const vec2 &p = v[i], &q = v[(i + 1) % v.size()], &r = v[(i + 2) % v.size()];
                    // The cross product of consecutive edges must be at least -1e-9 at every
                    // vertex, meaning a left turn or a straight run, which makes the piece convex
                    // and anticlockwise.
                    EXPECT_GE((q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x), -1e-9)
                        << label << " not convex";
                    centre.x += p.x / v.size();
                    centre.y += p.y / v.size();
                }
                // A convex piece contains its vertex centroid, so finding the centroid inside the
                // input shows that the piece lies at least partly inside it.
                EXPECT_TRUE(inside(shape, centre)) << label;
                total += a;
                plain_pieces.push_back(v);
            }
            // The tolerance is relative once the area passes 1.
            EXPECT_NEAR(total, std::fabs(area), 1e-9 * std::max(1.0, std::fabs(area))) << label;
            for (std::size_t i = 0; i < plain_pieces.size(); ++i)
                for (std::size_t j = i + 1; j < plain_pieces.size(); ++j)
                    EXPECT_GE(testing::separation(plain_pieces[i], plain_pieces[j]), -1e-9)
                        << label << " pieces " << i << " and " << j << " overlap";
        }
    }
}

TEST(ConvexDecomposition, EveryVertexOfALargeConvexPolygonLiesInFewPieces) {
    // Each piece gets a Gaussian box, and boxes that share a vertex overlap:
    // a fan from one vertex would make every box overlap every other.
    for (int n : {9, 100, 1000, 20000}) {
        std::vector<vec2> shape;
        for (int i = 0; i < n; ++i) {
            // The half-step offset keeps every vertex off the axes. The radius of 1000 keeps the
            // test's absolute tolerances small next to the coordinates.
            const double t = 2 * M_PI * (i + 0.5) / n;
            shape.push_back({1000 * std::cos(t), 1000 * std::sin(t)});
        }
        std::vector<nprism_large_t> pieces;
        ASSERT_TRUE(convex_decomposition(polygon(shape), pieces)) << n;
        double total = 0;
        // Counts, for each vertex keyed by its exact coordinates, how many pieces contain it.
        std::map<std::pair<double, double>, int> uses;
        for (const nprism_large_t& piece : pieces) {
            total += testing::shoelace_area(plain(piece));
            for (const point2& v : piece.vertices) ++uses[{v.coord[0].value, v.coord[1].value}];
        }
        EXPECT_NEAR(total, testing::shoelace_area(shape), 1e-9 * total) << n;
        int most = 0;
        for (const auto& [vertex, count] : uses) most = std::max(most, count);
        // For n = 20000 the bound is about 34.6 and for n = 9 about 12.3. A fan of pieces that all
        // share one vertex would put that vertex in thousands of pieces here.
        EXPECT_LE(most, 2 * std::log2(n) + 6) << n << " vertices";
    }
}

}  // namespace
}  // namespace tolvar
