// Parallel plates filling a reflecting window, with the gap between them
// filled by horizontal layers: the field is exactly one-dimensional, and the
// capacitance is the series formula eps0 A / sum(d_i / eps_i). The stacks
// mix the permittivities of air, low-k, oxide and nitride, with interfaces
// on and off the planes of the on-line tables' cubes, and take the master
// below and above the gap, so that a bias of the tables or of the first-hop
// weights shows as a number well beyond the run's error. Each row resolves
// 0.1 % (three of its errors), a uniform gap 0.05 %, but for one that says
// why not.
//
// In the rows above, the first hop's cube stands clear of the interfaces. In
// the last rows, thin layers of air and nitride lie on the master, and every
// first cube spans the whole gap with three interfaces in its lowest eighth,
// so every first hop draws a layered weight table. The default walk weighs
// the walks whose first-hop weight is positive and those whose weight is
// negative one half each, which cancels any constant in the table; a walk
// type without that split (IS) takes the table's weights as they are, and
// reads a table whose weights do not sum to zero as a bias in proportion to
// the potential at the cube's centre.
//
// The same stacks given as conformal blocks that fill the reflecting window,
// in a background of another permittivity, are the same stratified problem.
// A block that ends on a face of the window must be seen mirrored beyond it,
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
#include "support/configure.h"

namespace tolvar::regression {
namespace {

constexpr double eps0 = 8.854187817e-18;  // F/um
constexpr double area = 100.0;            // um^2
constexpr double oxide = 3.9;

// Plate A fills z 0..1 and plate B z 2..3 of a 10 x 10 window; the gap's
// layers are given bottom up by the heights of their tops.
struct plate_row {
    const char* what;
    std::vector<double> eps;   // gap layers, bottom up
    std::vector<double> tops;  // their tops, the last 2
    const char* master;        // "A" below the gap, "B" above it
    double precision;          // each run's self-precision
    std::uint32_t seed;        // the first run's seed; the others follow it
    int runs;                  // runs whose mean is compared
    double accepted;           // the largest relative difference from the exact value
    double background = 0.0;   // the gap as blocks in a plate medium of this; 0: as layers
    // IS: single walks without the split of the start points by the sign of
    // the first-hop weight.
    configure::walk_arg::walk_kind walk = configure::walk_arg::SS;
};

double exact(const plate_row& r) {
    double sum = 0.0, bottom = 1.0;
    for (std::size_t k = 0; k < r.eps.size(); ++k) {
        sum += (r.tops[k] - bottom) / r.eps[k];
        bottom = r.tops[k];
    }
    return eps0 * area / sum;
}

std::string blocks_layout(const plate_row& r, std::uint32_t seed) {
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
      << r.precision << " seed " << seed << " </parameter>\n<task> <capacitance> " << r.master
      << " </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

std::string layout(const plate_row& r, std::uint32_t seed) {
    if (r.background > 0.0) return blocks_layout(r, seed);
    layout_spec s;
    s.lo[0] = 0, s.lo[1] = 0, s.lo[2] = 0;
    s.hi[0] = 10, s.hi[1] = 10, s.hi[2] = 3;
    // The plates' own layers take the permittivity of the gap layer they
    // touch; inside a conductor it plays no part. Not vacuum for the upper
    // plate, though: the dielectric would then end at the gap's last
    // interface, and the Gaussian surface of the master below, held under
    // that top, would stand in the thin layer on the master; its first cubes
    // would span a few percent of the potential, and the row would need a
    // hundred times the walks for the same error.
    s.layers.push_back({1.0, r.eps.front()});
    for (std::size_t k = 0; k < r.eps.size(); ++k) s.layers.push_back({r.tops[k], r.eps[k]});
    if (s.layers.back().eps > 1.0)
        s.layers.back().top = 3.0;
    else
        s.layers.push_back({3.0, oxide});
    s.boxes = {{"A", {0, 0, 0}, {10, 10, 1}}, {"B", {0, 0, 2}, {10, 10, 3}}};
    s.masters = {r.master};
    char parameters[128];
    std::snprintf(parameters, sizeof parameters, "self-precision %g seed %u", r.precision, seed);
    s.parameters = parameters;
    return cap3d_text(s);
}

// A thin layer of higher permittivity on the master below the gap (z 1..1.25)
// is the hardest case: the first hop from the master spans a small part of
// the potential, so the error of every hop near the interface counts many
// times over in the capacitance. One run a row, at the precision that
// resolves 0.1 %.
// clang-format off
const plate_row rows[] = {
    {"uniform nitride",                  {7.5},           {2.0},            "B", 1.6e-4, 12, 1, 5e-4},
    {"nitride under air, z 1.5",         {7.5, 1.0},      {1.5, 2.0},       "A", 3e-4,   13, 1, 2e-3},
    {"nitride under air, z 1.25",        {7.5, 1.0},      {1.25, 2.0},      "A", 3e-4,   15, 1, 2e-3},
    // The Gaussian surface of the master above stands midway between it
    // and the interface, so its first cubes span the nitride alone, under a
    // third of the potential: a run takes eight to sixteen times the walks
    // of the other rows, and this one resolves 0.3 %. The next row, a thin
    // nitride on the upper master, resolves 0.1 %.
    {"air under nitride, z 1.25",        {1.0, 7.5},      {1.25, 2.0},      "B", 1e-3,   16, 1, 2e-3},
    {"air under nitride, z 1.75",        {1.0, 7.5},      {1.75, 2.0},      "B", 3e-4,   19, 1, 2e-3},
    {"oxide under air, z 1.25",          {3.9, 1.0},      {1.25, 2.0},      "A", 3e-4,   17, 1, 2e-3},
    {"low-k, air, oxide, z 1.3 and 1.7", {2.7, 1.0, 3.9}, {1.3, 1.7, 2.0},  "A", 3e-4,   21, 1, 2e-3},
    // Below a contrast of 1.5 an interface between the tables' planes is
    // placed on one at random; what that leaves must stay under 0.1 %.
    {"low-k under oxide, z 1.25",        {3.0, 4.1},      {1.25, 2.0},      "A", 3e-4,   31, 1, 1e-3},
};

// The background differs from every gap medium, so that a block not seen
// mirrored beyond the window shows.
const plate_row block_rows[] = {
    {"nitride under air, z 1.5",         {7.5, 1.0},      {1.5, 2.0},      "A", 3e-4, 13, 1, 2e-3, 3.9},
    {"nitride under air, z 1.25",        {7.5, 1.0},      {1.25, 2.0},     "A", 3e-4, 15, 1, 2e-3, 3.9},
    {"air under nitride, z 1.25",        {1.0, 7.5},      {1.25, 2.0},     "B", 1e-3, 16, 1, 2e-3, 3.9},
    {"air under nitride, z 1.75",        {1.0, 7.5},      {1.75, 2.0},     "B", 3e-4, 19, 1, 2e-3, 3.9},
    {"oxide under air, z 1.25",          {3.9, 1.0},      {1.25, 2.0},     "A", 3e-4, 17, 1, 2e-3, 2.7},
    {"low-k, air, oxide, z 1.3 and 1.7", {2.7, 1.0, 3.9}, {1.3, 1.7, 2.0}, "A", 3e-4, 21, 1, 2e-3, 7.5},
};

// Every first hop draws one table: air, nitride and air below plane 3 of 24,
// the centre in nitride. Were its weights to sum to -5e-3 of its flux, IS
// would read 0.07 % higher (+0.046 % against -0.025 %, four runs each at
// 1e-3 with the same seeds) and the split walk 0.007 % lower. A row resolves
// 0.1 %: these hold walks across interfaces to the series formula, and the
// table test holds the sum itself.
const plate_row crossing_rows[] = {
    {"thin air, nitride, air on A",      {1.0, 7.5, 1.0, 7.5}, {1.02, 1.05, 1.09, 2.0}, "A", 1e-3, 41, 1, 3e-3},
    {"thin air, nitride, air on A",      {1.0, 7.5, 1.0, 7.5}, {1.02, 1.05, 1.09, 2.0}, "A", 1e-3, 41, 1, 3e-3, 0.0,
     configure::walk_arg::IS},
};
// clang-format on

// One test a row, so that the rows run side by side.
class PlateStacks : public ::testing::TestWithParam<plate_row> {};

TEST_P(PlateStacks, GiveTheSeriesCapacitance) {
    const plate_row& r = GetParam();
    double sum = 0.0, variance = 0.0;
    for (int k = 0; k < r.runs; ++k) {
        const estimate e = run_layout(case_file(layout(r, r.seed + k)), 1,
                                      [&](configure& c) {
                                          if (r.walk == configure::walk_arg::SS) return;
                                          c.walk.walk_type = r.walk;
                                          c.start_sampling = false;
                                      })
                               .at(r.master)
                               .at(r.master);
        EXPECT_LE(e.sigma, 1.05 * r.precision * e.value);
        sum += e.value;
        variance += e.sigma * e.sigma;
    }
    const double mean = sum / r.runs, sigma = std::sqrt(variance) / r.runs;
    const double c = exact(r);
    const double bias = mean / c - 1.0;
    std::printf("%-34s %s: %+.3f%% +- %.3f%% (%+.1f sigma)\n", r.what, r.master, 100 * bias, 100 * sigma / c,
                (mean - c) / sigma);
    EXPECT_LE(std::fabs(bias), r.accepted);
    EXPECT_LE(std::fabs(mean - c), 3 * sigma);
}

std::string row_name(const ::testing::TestParamInfo<plate_row>& info) {
    std::string name = std::string(info.param.what) + " master " + info.param.master;
    if (info.param.walk == configure::walk_arg::IS) name += " IS";
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlateStacks, ::testing::ValuesIn(rows), row_name);
INSTANTIATE_TEST_SUITE_P(Blocks, PlateStacks, ::testing::ValuesIn(block_rows), row_name);
INSTANTIATE_TEST_SUITE_P(FirstCubesAcrossInterfaces, PlateStacks, ::testing::ValuesIn(crossing_rows),
                         row_name);

}  // namespace
}  // namespace tolvar::regression
