// Conductors given as polygons: one shape posed several ways (one polygon,
// the pieces of its convex split as blocks or as polygons, with one name or
// several) must give one answer, and a conductor that lies inside another's
// footprint can never have the larger capacitance.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

// An L-shaped conductor "l" (z 2..4) inside a closed shell "shell" of six
// slabs, cavity [1, 9] x [1, 9] x [1, 5]. The L covers [3, 7] x [3, 5] and
// [3, 5] x [5, 7]; its reflex corner is (5, 5).
std::string l_in_shell(const std::string& l_body, double precision) {
    std::ostringstream t;
    t << "<cap3d>\n"
         "<window> name w v1(-1, -1, -1) v2(11, 11, 7) neumann </window>\n"
         "<plate_medium> name oxide diel 3.9 z_top 7 </plate_medium>\n"
         "<conductor> name shell\n";
    const char* slabs[] = {"0 0 0 10 10 1", "0 0 5 10 10 1", "0 0 1 1 10 4",
                           "9 0 1 1 10 4",  "1 0 1 8 1 4",   "1 9 1 8 1 4"};
    int k = 0;
    for (const char* s : slabs) {
        std::istringstream in(s);
        double x, y, z, dx, dy, dz;
        in >> x >> y >> z >> dx >> dy >> dz;
        t << "  <block> name s" << k++ << " basepoint(" << x << ", " << y << ", " << z << ") v1(" << dx
          << ", 0, 0) v2(0, " << dy << ", 0) hvector(0, 0, " << dz << ") </block>\n";
    }
    t << "</conductor>\n<conductor> name l\n"
      << l_body << "</conductor>\n<parameter> self-precision " << precision << " coupling-precision "
      << precision << " </parameter>\n<task> <capacitance> l </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

std::string box_text(const char* name, double x, double y, double dx, double dy) {
    std::ostringstream t;
    t << "  <block> name " << name << " basepoint(" << x << ", " << y << ", 2) v1(" << dx << ", 0, 0) v2(0, "
      << dy << ", 0) hvector(0, 0, 2) </block>\n";
    return t.str();
}

std::string poly_text(const char* name, const std::string& coords) {
    return std::string("  <poly> name ") + name + " basepoint(0, 0, 2) hvector(0, 0, 2) <coord> " + coords +
           " </coord> </poly>\n";
}

TEST(PolygonConductors, AnLShapeGivesOneAnswerHoweverItIsWritten) {
    const double precision = 0.003;
    struct form {
        const char* what;
        std::string body;
    };
    const std::string lower = "3 3 7 3 7 5 3 5", upper = "3 5 5 5 5 7 3 7";
    const form forms[] = {
        {"one polygon", poly_text("l", "3 3 7 3 7 5 5 5 5 7 3 7")},
        {"one polygon, clockwise", poly_text("l", "3 7 5 7 5 5 7 5 7 3 3 3")},
        {"two blocks of one name", box_text("l", 3, 3, 4, 2) + box_text("l", 3, 5, 2, 2)},
        {"two blocks of two names", box_text("l1", 3, 3, 4, 2) + box_text("l2", 3, 5, 2, 2)},
        {"two polygons of one name", poly_text("l", lower) + poly_text("l", upper)},
        {"two polygons of two names", poly_text("l1", lower) + poly_text("l2", upper)},
    };
    std::vector<capacitances> runs;
    for (const form& f : forms) {
        SCOPED_TRACE(f.what);
        runs.push_back(run_text(l_in_shell(f.body, precision)));
        ASSERT_TRUE(runs.back().count("l") && runs.back().at("l").count("l") &&
                    runs.back().at("l").count("shell"));
        const estimate total = runs.back().at("l").at("l");
        const estimate coupling = runs.back().at("l").at("shell");
        EXPECT_GT(total.value, 0);
        EXPECT_LE(total.sigma, precision * total.value * 1.0001);
        EXPECT_LE(coupling.sigma, precision * std::fabs(coupling.value) * 1.0001);
        // Everything that leaves the L ends on the shell.
        EXPECT_TRUE(agree(total, coupling, 3, -1))
            << "total " << total.value << " +- " << total.sigma << ", coupling " << coupling.value << " +- "
            << coupling.sigma;
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(forms[i].what);
        for (const char* net : {"l", "shell"}) {
            const estimate a = runs[0].at("l").at(net), b = runs[i].at("l").at(net);
            EXPECT_TRUE(agree(a, b)) << net << ": " << a.value << " +- " << a.sigma << " against " << b.value
                                     << " +- " << b.sigma;
        }
    }
}

// A wire-like conductor "a" (z 1..1.6) over a ground plate "g", in one
// oxide; every shape lies inside the 10 x 1 rectangle at (0, 3).
std::string over_plate(const std::string& a_body) {
    return "<cap3d>\n"
           "<window> name w v1(-6, -3, 0) v2(16, 10, 8) neumann </window>\n"
           "<plate_medium> name oxide diel 3.9 z_top 8 </plate_medium>\n"
           "<conductor> name g\n"
           "  <block> name plate basepoint(-5, -2, 0) v1(20, 0, 0) v2(0, 11, 0) hvector(0, 0, 0.5) </block>\n"
           "</conductor>\n"
           "<conductor> name a\n" +
           a_body +
           "</conductor>\n"
           "<parameter> self-precision 0.005 </parameter>\n"
           "<task> <capacitance> a </capacitance> </task>\n"
           "</cap3d>\n";
}

// The vertices of n points on the ellipse inscribed in [0, 10] x [3, 4].
std::string ellipse_coords(int n) {
    std::ostringstream t;
    t.precision(12);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * (i + 0.5) / n;
        t << 5 + 5 * std::cos(a) << " " << 3.5 + 0.5 * std::sin(a) << " ";
    }
    return t.str();
}

TEST(PolygonConductors, AShapeInsideAnotherConductorsFootprintNeverExceedsIt) {
    auto a_poly = [](const std::string& coords) {
        return "  <poly> name a basepoint(0, 0, 1) hvector(0, 0, 0.6) <coord> " + coords +
               " </coord> </poly>\n";
    };
    const capacitances rectangle = run_text(over_plate(
        "  <block> name a basepoint(0, 3, 1) v1(10, 0, 0) v2(0, 1, 0) hvector(0, 0, 0.6) </block>\n"));
    const estimate outer = rectangle.at("a").at("a");
    struct shape_case {
        const char* what;
        std::string coords;
    };
    const shape_case shapes[] = {
        {"octagon", "1 3 9 3 10 3.3 10 3.7 9 4 1 4 0 3.7 0 3.3"},
        {"16-gon", ellipse_coords(16)},
        {"notched rectangle", "0 3 10 3 10 4 6 4 6 3.5 4 3.5 4 4 0 4"},
    };
    for (const shape_case& s : shapes) {
        SCOPED_TRACE(s.what);
        const capacitances inner = run_text(over_plate(a_poly(s.coords)));
        const estimate c = inner.at("a").at("a");
        EXPECT_GT(c.value, 0);
        EXPECT_LE(c.value, outer.value + 3 * std::hypot(c.sigma, outer.sigma))
            << c.value << " +- " << c.sigma << " against the rectangle's " << outer.value << " +- "
            << outer.sigma;
        // Most of the rectangle's plate area remains, so most of its
        // capacitance does: far below would be as wrong as above.
        EXPECT_GT(c.value, 0.6 * outer.value);
    }
}

}  // namespace
}  // namespace tolvar::regression
