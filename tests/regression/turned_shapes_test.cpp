// Prisms and cylinders over a ground plane in a square reflecting window:
// a shape turned a quarter about the window's centre, or a regular octagon
// whose vertices are listed from another corner, is the same problem, and a
// rectangle posed as a polygon is the box. The walks meet slanted and round
// faces through the prism and cylinder geometry, which boxes never use.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

// The conductor `body` (net w) over a ground plane at z 0..1 in oxide,
// extracting w to `precision` with a fixed seed.
std::string over_ground(const std::string& body, double precision) {
    std::ostringstream t;
    t << "<cap3d>\n<window> name w v1(0, 0, 0) v2(10, 10, 3) neumann </window>\n"
         "<plate_medium> name ox diel 3.9 z_top 3 </plate_medium>\n"
         "<conductor> name GND\n"
         "  <block> name g basepoint(0, 0, 0) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
         "</conductor>\n<conductor> name w\n"
      << body << "</conductor>\n<parameter> self-precision " << precision
      << " seed 777 </parameter>\n<task> <capacitance> w </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

std::string poly(const std::string& coords) {
    return "  <poly> name p basepoint(0, 0, 1.5) hvector(0, 0, 1) <coord> " + coords + " </coord> </poly>\n";
}

// A regular octagon of circumradius 1.5 about (5, 5), listed from vertex
// `first`.
std::string octagon(int first) {
    const double c = 1.5 * 0.9238795325112867, s = 1.5 * 0.3826834323650898;
    const double x[8] = {c, s, -s, -c, -c, -s, s, c}, y[8] = {s, c, c, s, -s, -c, -c, -s};
    std::ostringstream t;
    t.precision(15);
    for (int k = 0; k < 8; ++k) t << 5 + x[(first + k) % 8] << " " << 5 + y[(first + k) % 8] << " ";
    return poly(t.str());
}

struct pair_case {
    const char* name;
    std::string first, second;
    double precision;
};

void PrintTo(const pair_case& c, std::ostream* out) { *out << c.name; }

// Off centre, so that a turn moves the shape relative to the walls:
// (x, y) -> (10 - y, x).
const pair_case cases[] = {
    {"rectangle_prism_turned_against_box",
     "  <block> name b basepoint(2, 5, 1.5) v1(2, 0, 0) v2(0, 3, 0) hvector(0, 0, 1) </block>\n",
     poly("2 2 5 2 5 4 2 4"), 0.002},
    {"cylinder_turned", "  <block> name c basepoint(3, 6.5, 2) radius 1.2 height 1 </block>\n",
     "  <block> name c basepoint(3.5, 3, 2) radius 1.2 height 1 </block>\n", 0.003},
    {"octagon_from_another_corner", octagon(0), octagon(1), 0.003},
};

class TurnedShapes : public ::testing::TestWithParam<pair_case> {};

TEST_P(TurnedShapes, OneProblemPosedTwoWaysGivesOneAnswer) {
    const pair_case& c = GetParam();
    const capacitances a = run_text(over_ground(c.first, c.precision));
    const capacitances b = run_text(over_ground(c.second, c.precision));
    ASSERT_TRUE(a.count("w") && a.at("w").count("w") && b.count("w") && b.at("w").count("w"));
    // The self precision binds the total; the coupling to the plane is
    // nearly all of it.
    EXPECT_LE(a.at("w").at("w").sigma, c.precision * a.at("w").at("w").value * 1.0001);
    for (const char* net : {"w", "GND"}) {
        const estimate x = a.at("w").at(net), y = b.at("w").at(net);
        EXPECT_TRUE(agree(x, y)) << net << ": " << x.value << " +/- " << x.sigma << " against " << y.value
                                 << " +/- " << y.sigma;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TurnedShapes, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<pair_case>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvar::regression
