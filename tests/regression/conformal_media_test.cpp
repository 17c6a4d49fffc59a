// Conformal dielectric blocks between two plates that fill a reflecting
// window (plate A at z 0..1, plate B at z 2..3, the gap 1..2 in oxide):
// where the field stays uniform and vertical the answer is known, and a
// block that changes no permittivity, or fills the whole gap, is the same
// problem as plain layers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

constexpr double eps0 = 8.854187817e-18;  // F/um
constexpr double area = 100;              // um^2

// The plates in a background of `background`, with the given <medium>
// elements, extracting B to `precision` with a fixed seed.
std::string plates(double background, const std::string& media, double precision, unsigned seed = 4242) {
    std::ostringstream t;
    t << "<cap3d>\n<window> name w v1(0, 0, 0) v2(10, 10, 3) neumann </window>\n"
      << "<plate_medium> name ox diel " << background << " z_top 3 </plate_medium>\n"
      << media
      << "<conductor> name A\n"
         "  <block> name a basepoint(0, 0, 0) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
         "</conductor>\n<conductor> name B\n"
         "  <block> name b basepoint(0, 0, 2) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
         "</conductor>\n<parameter> self-precision "
      << precision << " seed " << seed
      << " </parameter>\n<task> <capacitance> B </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

std::string box_medium(double permittivity, double x0, double y0, double z0, double x1, double y1,
                       double z1) {
    std::ostringstream t;
    t << "<medium> name block diel " << permittivity << "\n  <block> basepoint(" << x0 << ", " << y0 << ", "
      << z0 << ") v1(" << x1 - x0 << ", 0, 0) v2(0, " << y1 - y0 << ", 0) hvector(0, 0, " << z1 - z0
      << ") </block>\n</medium>\n";
    return t.str();
}

std::string prism_medium(double permittivity, const std::string& coords) {
    return "<medium> name prism diel " + std::to_string(permittivity) +
           "\n  <poly> basepoint(0, 0, 1) hvector(0, 0, 1) <coord> " + coords +
           " </coord> </poly>\n</medium>\n";
}

estimate total_of_b(const std::string& cap3d) {
    const capacitances caps = run_text(cap3d);
    EXPECT_TRUE(caps.count("B") && caps.at("B").count("B"));
    return caps.at("B").at("B");
}

std::string shown(estimate e) {
    std::ostringstream t;
    t << e.value << " +/- " << e.sigma;
    return t.str();
}

// A vertical face through the gap leaves the field uniform: the two sides
// add in parallel. 0.1% a run, so a 0.3% fault is seen.
TEST(ConformalMedia, ABlockBesideTheOxideAddsInParallel) {
    const double precision = 0.001;
    const estimate e = total_of_b(plates(3.9, box_medium(7.0, 0, 0, 1, 5, 10, 2), precision));
    const double exact = eps0 * (7.0 * area / 2 + 3.9 * area / 2);
    EXPECT_LE(e.sigma, precision * e.value * 1.0001);
    EXPECT_LE(std::fabs(e.value - exact), 3 * e.sigma) << shown(e) << " against " << exact;
}

// The same problem posed as a block and as plain layers.
TEST(ConformalMedia, ABlockThatChangesNothingOrFillsTheGapIsPlainLayers) {
    const double precision = 0.0015;
    struct pair {
        const char* what;
        std::string with_block;
        std::string layers;
    };
    const pair pairs[] = {
        {"oxide block in oxide", plates(3.9, box_medium(3.9, 2, 3, 1.2, 7, 8, 1.6), precision),
         plates(3.9, "", precision)},
        {"low-k block filling the gap", plates(3.9, box_medium(2.0, 0, 0, 1, 10, 10, 2), precision),
         plates(2.0, "", precision)},
    };
    for (const pair& p : pairs) {
        const estimate block = total_of_b(p.with_block), plain = total_of_b(p.layers);
        EXPECT_TRUE(agree(block, plain))
            << p.what << ": block " << shown(block) << ", layers " << shown(plain);
    }
}

// A dielectric triangle is read as four vertices with its first repeated,
// and a dielectric outline is taken in the order given. Neither may change
// the block the walks see: the repeated vertex once hid the triangle (the
// gap stayed all oxide, 28% below the closed form) and a clockwise outline
// put the far side of its slanted face inside (23% below). All three forms
// are the triangle with a fourth vertex in the middle of its long side. The
// closed form of a slanted face is checked below.
TEST(ConformalMedia, ATriangleIsOneBlockHoweverItIsWritten) {
    const double precision = 0.005;
    const estimate four = total_of_b(plates(3.9, prism_medium(7.0, "0 0 10 0 10 10 5 5"), precision));
    const estimate oxide = total_of_b(plates(3.9, "", precision));
    EXPECT_GT(four.value - oxide.value, 10 * std::hypot(four.sigma, oxide.sigma))
        << "four vertices " << shown(four) << ", oxide alone " << shown(oxide);
    for (const char* coords : {"0 0 10 0 10 10", "0 0 10 10 10 0", "10 10 5 5 0 0 10 0"}) {
        const estimate e = total_of_b(plates(3.9, prism_medium(7.0, coords), precision));
        EXPECT_TRUE(agree(e, four)) << coords << ": " << shown(e) << ", four vertices " << shown(four);
    }
}

// Prisms of nitride-like 7.0 through the whole gap, their slanted faces at
// several angles: the field stays vertical, so the prism and the oxide add
// in parallel. A cube cut by a slanted face stacks its media as one mean
// permittivity, and a first hop from such a cube weighs its flux by the
// medium at the start point, not by that mean, which would read -0.50% for
// the triangle, -0.43% for the quadrilateral. A prism with a side on a face of
// the window must be seen joined with its mirror image beyond it. Four runs
// a row resolve 0.05%.
TEST(ConformalMedia, ASlantedFaceAddsInParallel) {
    const double precision = 0.001;
    const int runs = 4;
    struct row {
        const char* what;
        const char* coords;
        double prism_area;
    };
    const row rows[] = {
        {"half the window, cut along its diagonal", "0 0 10 0 10 10", 50},
        {"a quadrilateral, two faces slanted", "0 0 10 0 10 10 0 3", 65},
        {"a triangle off every face of the window", "2 2 8 2 8 8", 18},
        {"a triangle with its long side on a face", "0 0 10 0 5 5", 25},
    };
    for (const row& r : rows) {
        double sum = 0.0, variance = 0.0;
        for (int k = 0; k < runs; ++k) {
            const estimate e = total_of_b(plates(3.9, prism_medium(7.0, r.coords), precision, 7100 + k));
            sum += e.value;
            variance += e.sigma * e.sigma;
        }
        const double mean = sum / runs, sigma = std::sqrt(variance) / runs;
        const double exact = eps0 * (7.0 * r.prism_area + 3.9 * (area - r.prism_area));
        std::printf("%-42s %+.3f%% +- %.3f%%\n", r.what, 100 * (mean / exact - 1), 100 * sigma / exact);
        EXPECT_LE(std::fabs(mean - exact), 3 * sigma) << r.what << ": " << mean << " +/- " << sigma;
        EXPECT_LE(std::fabs(mean / exact - 1), 0.002) << r.what;
    }
}

// The lower half of the gap filled with nitride-like 7.5 given as two
// triangles that meet along the window's diagonal, under oxide: the series
// formula holds only if each triangle is seen joined with its images beyond
// the faces its legs lie on (1.4% below without them).
TEST(ConformalMedia, PrismsFillingALayerAreSeenMirroredAtTheWindow) {
    const double precision = 0.001;
    const int runs = 4;
    const std::string media =
        "<medium> name halves diel 7.5\n"
        "  <poly> basepoint(0, 0, 1) hvector(0, 0, 0.5) <coord> 0 0 10 0 10 10 </coord> </poly>\n"
        "  <poly> basepoint(0, 0, 1) hvector(0, 0, 0.5) <coord> 0 0 10 10 0 10 </coord> </poly>\n"
        "</medium>\n";
    double sum = 0.0, variance = 0.0;
    for (int k = 0; k < runs; ++k) {
        const estimate e = total_of_b(plates(3.9, media, precision, 7200 + k));
        sum += e.value;
        variance += e.sigma * e.sigma;
    }
    const double mean = sum / runs, sigma = std::sqrt(variance) / runs;
    const double exact = eps0 * area / (0.5 / 7.5 + 0.5 / 3.9);
    std::printf("two triangles in a layer %+.3f%% +- %.3f%%\n", 100 * (mean / exact - 1),
                100 * sigma / exact);
    EXPECT_LE(std::fabs(mean - exact), 3 * sigma) << mean << " +/- " << sigma << " against " << exact;
    EXPECT_LE(std::fabs(mean / exact - 1), 0.002);
}

}  // namespace
}  // namespace tolvar::regression
