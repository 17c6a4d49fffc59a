// The plate stacks of plate_stacks_test with the gap's layers given as
// conformal blocks that fill the reflecting window, in a background of
// another permittivity: the layout is the same stratified problem, so the
// capacitance is still the series formula eps0 A / sum(d_i / eps_i). A
// block that ends on a face of the window must be seen mirrored beyond it,
// and a block's horizontal face must be placed on a plane of the on-line
// tables as a layer interface is; without either the rows read 0.3 to 5 %
// off.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

constexpr double eps0 = 8.854187817e-18;  // F/um
constexpr double area = 100.0;            // um^2

// Plate A fills z 0..1 and plate B z 2..3 of a 10 x 10 window; the gap's
// blocks are given bottom up by the heights of their tops.
struct block_row {
    const char* what;
    double background;         // the plate medium around the blocks
    std::vector<double> eps;   // gap blocks, bottom up
    std::vector<double> tops;  // their tops, the last 2
    const char* master;        // "A" below the gap, "B" above it
    double precision;          // the run's self-precision
    std::uint32_t seed;
    double accepted;  // the largest relative difference from the exact value
};

double exact(const block_row& r) {
    double sum = 0.0, bottom = 1.0;
    for (std::size_t k = 0; k < r.eps.size(); ++k) {
        sum += (r.tops[k] - bottom) / r.eps[k];
        bottom = r.tops[k];
    }
    return eps0 * area / sum;
}

std::string layout(const block_row& r) {
    std::ostringstream t;
    t.precision(12);
    t << "<cap3d>\n<window> name w v1(0, 0, 0) v2(10, 10, 3) neumann </window>\n"
      << "<plate_medium> name bg diel " << r.background << " z_top 3 </plate_medium>\n";
    double bottom = 1.0;
    for (std::size_t k = 0; k < r.eps.size(); ++k) {
        t << "<medium> name d" << k << " diel " << r.eps[k] << "\n  <block> basepoint(0, 0, " << bottom
          << ") v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, " << r.tops[k] - bottom << ") </block>\n</medium>\n";
        bottom = r.tops[k];
    }
    t << "<conductor> name A\n"
         "  <block> name a basepoint(0, 0, 0) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
         "</conductor>\n<conductor> name B\n"
         "  <block> name b basepoint(0, 0, 2) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
         "</conductor>\n<parameter> self-precision "
      << r.precision << " seed " << r.seed << " </parameter>\n<task> <capacitance> " << r.master
      << " </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

// clang-format off
const block_row rows[] = {
    {"nitride under air, z 1.5",         3.9, {7.5, 1.0},      {1.5, 2.0},      "A", 1e-3, 13, 2e-3},
    {"nitride under air, z 1.25",        3.9, {7.5, 1.0},      {1.25, 2.0},     "A", 1e-3, 15, 2e-3},
    {"air under nitride, z 1.25",        3.9, {1.0, 7.5},      {1.25, 2.0},     "B", 1e-3, 16, 2e-3},
    {"oxide under air, z 1.25",          2.7, {3.9, 1.0},      {1.25, 2.0},     "A", 1e-3, 17, 2e-3},
    {"low-k, air, oxide, z 1.3 and 1.7", 7.5, {2.7, 1.0, 3.9}, {1.3, 1.7, 2.0}, "A", 1e-3, 21, 2e-3},
};
// clang-format on

class ConformalPlateStacks : public ::testing::TestWithParam<block_row> {};

TEST_P(ConformalPlateStacks, GiveTheSeriesCapacitance) {
    const block_row& r = GetParam();
    const capacitances caps = run_text(layout(r));
    const estimate e = caps.at(r.master).at(r.master);
    const double c = exact(r);
    const double bias = e.value / c - 1.0;
    std::printf("%-34s %s: %+.3f%% +- %.3f%% (%+.1f sigma)\n", r.what, r.master, 100 * bias,
                100 * e.sigma / c, (e.value - c) / e.sigma);
    EXPECT_LE(e.sigma, 1.05 * r.precision * e.value);
    EXPECT_LE(std::fabs(bias), r.accepted);
    EXPECT_LE(std::fabs(e.value - c), 3 * e.sigma);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConformalPlateStacks, ::testing::ValuesIn(rows), [](const auto& info) {
    std::string name = std::string(info.param.what) + " master " + info.param.master;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
}  // namespace tolvar::regression
