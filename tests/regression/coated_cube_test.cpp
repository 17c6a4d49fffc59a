// The unit cube [0, 1]^3 in a closed GROUND box (inner faces at -1 and 2,
// walls 0.1 thick), coated by a conformal block of oxide [-t, 1 + t]^3. A
// boundary-element solve converged over four meshes gives 119.2 aF in
// vacuum, 205.3 aF with t = 0.3 and 307.4 aF with t = 0.6, each to 0.1 %.
// The coat may be written as one block or as six slabs around the cube;
// both are one geometry and must give one answer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

constexpr int threads = 3;
constexpr double solve_error = 0.001;  // relative, of the boundary-element values

struct cuboid {
    double lo[3], hi[3];
};

void put_block(std::ostringstream& t, const char* name, const cuboid& b) {
    t << "  <block> ";
    if (name) t << "name " << name << " ";
    t << "basepoint(" << b.lo[0] << ", " << b.lo[1] << ", " << b.lo[2] << ") v1(" << b.hi[0] - b.lo[0]
      << ", 0, 0) v2(0, " << b.hi[1] - b.lo[1] << ", 0) hvector(0, 0, " << b.hi[2] - b.lo[2]
      << ") </block>\n";
}

enum class coat_form { none, one_block, six_slabs };

std::string layout(coat_form form, double t, double precision, unsigned seed) {
    std::ostringstream s;
    s.precision(12);
    s << "<cap3d>\n<window> name w v1(-1.1, -1.1, -1.1) v2(2.1, 2.1, 2.1) neumann </window>\n";
    const double a = -t, b = 1 + t;
    if (form == coat_form::one_block) {
        s << "<medium> name coat diel 3.9\n";
        put_block(s, nullptr, {{a, a, a}, {b, b, b}});
        s << "</medium>\n";
    } else if (form == coat_form::six_slabs) {
        // Below and above the cube at full width, then the four sides
        // between them, the last two between the first two.
        const cuboid slabs[6] = {{{a, a, a}, {b, b, 0}}, {{a, a, 1}, {b, b, b}}, {{a, a, 0}, {0, b, 1}},
                                 {{1, a, 0}, {b, b, 1}}, {{0, a, 0}, {1, 0, 1}}, {{0, 1, 0}, {1, b, 1}}};
        s << "<medium> name coat diel 3.9\n";
        for (const cuboid& slab : slabs) put_block(s, nullptr, slab);
        s << "</medium>\n";
    }
    const double o = -1.1, i = -1, I = 2, O = 2.1;
    s << "<conductor> name GROUND\n";
    put_block(s, "bottom", {{o, o, o}, {O, O, i}});
    put_block(s, "top", {{o, o, I}, {O, O, O}});
    put_block(s, "left", {{o, o, i}, {i, O, I}});
    put_block(s, "right", {{I, o, i}, {O, O, I}});
    put_block(s, "front", {{i, o, i}, {I, i, I}});
    put_block(s, "back", {{i, I, i}, {I, O, I}});
    s << "</conductor>\n<conductor> name cube\n";
    put_block(s, "c", {{0, 0, 0}, {1, 1, 1}});
    s << "</conductor>\n<parameter> self-precision " << precision << " seed " << seed
      << " </parameter>\n<task> <capacitance> cube </capacitance> </task>\n</cap3d>\n";
    return s.str();
}

// The cube's capacitance, checked against `reference` (farads) within three
// combined errors of the run and the solve, and within 0.3 %.
estimate expect_near(const char* what, coat_form form, double t, double precision, unsigned seed,
                     double reference) {
    const capacitances caps = run_text(layout(form, t, precision, seed), threads);
    EXPECT_TRUE(caps.count("cube") && caps.at("cube").count("cube")) << what;
    if (!caps.count("cube") || !caps.at("cube").count("cube")) return {};
    const estimate e = caps.at("cube").at("cube");
    std::printf("%-24s %.2f +- %.2f aF against %.1f aF: %+.3f%% +- %.3f%%\n", what, e.value * 1e18,
                e.sigma * 1e18, reference * 1e18, 100 * (e.value / reference - 1), 100 * e.sigma / reference);
    EXPECT_LE(e.sigma, precision * e.value * 1.0001) << what;
    EXPECT_LE(std::fabs(e.value - reference), 3 * std::hypot(e.sigma, solve_error * reference))
        << what << ": " << e.value << " +/- " << e.sigma << " against " << reference;
    EXPECT_LE(std::fabs(e.value / reference - 1), 0.003) << what;
    return e;
}

// One block and six slabs, each run resolving 0.3 %.
TEST(CoatWrittenTwoWays, OneBlockAndSixSlabsGiveOneCapacitance) {
    const double precision = 0.001, reference = 205.3e-18;
    const estimate block = expect_near("one block", coat_form::one_block, 0.3, precision, 4811, reference);
    const estimate slabs = expect_near("six slabs", coat_form::six_slabs, 0.3, precision, 4812, reference);
    EXPECT_TRUE(agree(block, slabs)) << block.value << " +/- " << block.sigma << " as one block, "
                                     << slabs.value << " +/- " << slabs.sigma << " as six slabs";
}

struct cube_case {
    const char* what;  // the name of the test
    double thickness;  // of the coat; none when 0
    double reference;  // farads
    double precision;  // of the run
};

void PrintTo(const cube_case& c, std::ostream* out) { *out << c.what; }

class CoatedCube : public ::testing::TestWithParam<cube_case> {};

INSTANTIATE_TEST_SUITE_P(Coats, CoatedCube,
                         ::testing::Values(cube_case{"Vacuum", 0, 119.2e-18, 0.0007},
                                           cube_case{"ThickCoat", 0.6, 307.4e-18, 0.001}),
                         [](const ::testing::TestParamInfo<cube_case>& i) {
                             return std::string(i.param.what);
                         });

TEST_P(CoatedCube, MatchesTheBoundaryElementSolve) {
    const cube_case& c = GetParam();
    expect_near(c.what, c.thickness > 0 ? coat_form::one_block : coat_form::none, c.thickness, c.precision,
                4813, c.reference);
}

}  // namespace
}  // namespace tolvar::regression
