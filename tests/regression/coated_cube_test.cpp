// The unit cube [0, 1]^3 in a closed GROUND box (inner faces at -1 and 2,
// walls 0.1 thick), coated by a conformal block of oxide [-t, 1 + t]^3,
// against a finite-volume solve of one eighth of the box between three
// reflecting planes of symmetry (fd_reference.h). Its values in aF, with the
// extrapolations over three grids each:
//
//   cells of             vacuum      t = 0.3     t = 0.6
//   1/10 um              116.1887    201.5681    301.4149
//   1/20                 117.9575    203.7124    304.9430
//   1/40                 118.6838    204.5435    306.3543
//   1/80                 118.9782    204.8653    306.9157
//   1/160                            204.9901
//   from 1/10 .. 1/40    119.1897    205.0694    307.2952
//   from 1/20 .. 1/80    119.1789    205.0687    307.2864
//   from 1/40 .. 1/160               205.0692
//
// (observed orders 1.28 to 1.37). The test solves the three coarsest grids,
// a reference known to 0.01 %. A boundary-element solve converged over four
// meshes gave 119.2, 205.3 and 307.4 aF, each to 0.1 %: the two solves agree
// within that. The coat may be written as one block or as six slabs around
// the cube; both are one geometry and must give one answer.
//
// Thin coats need cells finer than their thickness: their solves run on the
// graded grids of coated_cube_reference.h, refined offline by
// bench/coated_cube_reference (levels 0 .. 3 halve every cell in turn;
// cells a side 19 for t = 0.05, 21 for t = 0.1, 24 for t = 0.3 on level 0):
//
//   level                t 0.05 of 3.9  0.1 of 3.9  0.05 of 7   0.1 of 7    0.3 of 3.9
//   0                    131.5199       145.1014    134.2799    151.3962    203.9694
//   1                    132.2237       145.7539    135.0053    152.0805    204.7161
//   2                    132.4346       145.9499    135.2228    152.2845    204.9510
//   3                    132.4999       146.0110    135.2899    152.3474    205.0282
//   from 0 .. 2          132.5248       146.0340    135.3158    152.3712    205.0589
//   from 1 .. 3          132.5293       146.0387    135.3199    152.3754    205.0659
//   observed orders      1.74, 1.69     1.74, 1.68  1.74, 1.70  1.75, 1.70  1.67, 1.61
//
// The extrapolations of a coat move by 0.003 % from the one to the other;
// were the order of the last three grids the 4/3 of the cube's edges rather
// than the 1.7 they show, the last would move by 0.01 %. The coat 0.3 lands
// within 0.002 % of the uniform grids' value above. So the thin coats are
// known to 0.02 %, and the walks are held to 0.1 % of them at three errors
// (under `make validate`: too dear for the suite).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "coated_cube_reference.h"
#include "fd_reference.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

constexpr double eps0 = 8.854187817e-18;  // F/um
constexpr double solve_error = 0.0005;    // relative, a bound on the reference's own error

// The cube's capacitance in farads, solved on one eighth of the box and
// extrapolated from cells of 1/10, 1/20 and 1/40 um; `refined` is the same
// from the finest grids and `boundary_element` the other solve's value.
double solved(double t, double refined, double boundary_element) {
    const fd::box_problem p = coated_cube::eighth(t, 3.9);
    const fd::extrapolation e =
        fd::richardson(fd::solve(p, 10).charge, fd::solve(p, 20).charge, fd::solve(p, 40).charge);
    EXPECT_GT(e.order, 1.2);
    EXPECT_LT(e.order, 1.5);
    const double value = 8 * e.value * eps0;
    EXPECT_NEAR(value / refined, 1, 1e-4);
    EXPECT_NEAR(value / boundary_element, 1, 0.0015);
    return value;
}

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

std::string layout(coat_form form, double t, double precision, unsigned seed, double permittivity = 3.9) {
    std::ostringstream s;
    s.precision(12);
    s << "<cap3d>\n<window> name w v1(-1.1, -1.1, -1.1) v2(2.1, 2.1, 2.1) neumann </window>\n";
    const double a = -t, b = 1 + t;
    if (form == coat_form::one_block) {
        s << "<medium> name coat diel " << permittivity << "\n";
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

// The cube's capacitance against `reference`, a solve known to
// `solve_error`.
estimate expect_near(const char* what, coat_form form, double t, double precision, unsigned seed,
                     double reference) {
    return expect_matches_reference(
        what, [&](double each, unsigned s) { return layout(form, t, each, s); }, "cube", precision, seed, 1,
        reference, solve_error);
}

// One block and six slabs, each run to `precision`: they must agree, and
// each must match the solve.
void expect_one_capacitance_of_block_and_slabs(double precision) {
    const double reference = solved(0.3, 205.0692e-18, 205.3e-18);
    const estimate block = expect_near("one block", coat_form::one_block, 0.3, precision, 4811, reference);
    const estimate slabs = expect_near("six slabs", coat_form::six_slabs, 0.3, precision, 4812, reference);
    EXPECT_TRUE(agree(block, slabs)) << block.value << " +/- " << block.sigma << " as one block, "
                                     << slabs.value << " +/- " << slabs.sigma << " as six slabs";
}

// Cubes across faces of two axes stacked by sampling read 17 to 20 % low,
// and a first hop beside a coat's edge that carries no weight 2 % high: each
// run resolves 0.9 % in the suite (three errors), 0.6 % under
// `make validate`.
TEST(CoatWrittenTwoWays, OneBlockAndSixSlabsGiveOneCapacitance) {
    expect_one_capacitance_of_block_and_slabs(0.003);
}

TEST(ValidateCoatWrittenTwoWays, OneBlockAndSixSlabsGiveOneCapacitance) {
    expect_one_capacitance_of_block_and_slabs(0.002);
}

struct cube_case {
    const char* what;         // the name of the test
    double thickness;         // of the coat; none when 0
    double refined;           // farads, the solve from the finest grids
    double boundary_element;  // farads
    precisions precision;     // of the run
    bool validation = false;
};

void PrintTo(const cube_case& c, std::ostream* out) { *out << c.what; }

// The bare cube resolves 0.21 % (three errors); a thick coat 0.75 % in the
// suite, 0.45 % under `make validate`.
const cube_case cubes[] = {
    {"Vacuum", 0, 119.1789e-18, 119.2e-18, {0.0007, 0.0007}},
    {"ThickCoat", 0.6, 307.2864e-18, 307.4e-18, {0.0025, 0.0015}},
};

class CoatedCube : public ::testing::TestWithParam<cube_case> {};

INSTANTIATE_TEST_SUITE_P(Coats, CoatedCube, ::testing::ValuesIn(cubes), case_name<cube_case>);
INSTANTIATE_TEST_SUITE_P(ValidateCoats, CoatedCube, ::testing::ValuesIn(for_validation(cubes)),
                         case_name<cube_case>);

TEST_P(CoatedCube, MatchesTheSolve) {
    const cube_case& c = GetParam();
    expect_near(c.what, c.thickness > 0 ? coat_form::one_block : coat_form::none, c.thickness,
                c.precision.at(c.validation), 4813, solved(c.thickness, c.refined, c.boundary_element));
}

// ------------------------------------------------------------ thin coats

constexpr double thin_solve_error = 0.0002;  // relative, a bound on the graded solves' own error

struct thin_coat_case {
    const char* what;
    double thickness;
    double permittivity;
    double reference;  // aF, from levels 1 .. 3 of the graded grids
    // In the suite 0.1 % (three errors are about 0.3 %: a thin coat read
    // 0.4 to 1 % low against a coarser reference, and the 2 % of a first
    // hop beside a coat's edge that carries no weight shows); under
    // `make validate` 0.033 %, so three errors are 0.1 %. Runs of the coat
    // 0.1 of 3.9 at 0.1 % over 33 seeds scatter by 0.94 of their reported
    // error about -0.02 %: the error bars hold.
    precisions precision = {0.001, 0.00033};
    bool validation = false;
};

void PrintTo(const thin_coat_case& c, std::ostream* out) { *out << c.what; }

constexpr thin_coat_case thin_coats[] = {
    {"Oxide005", 0.05, 3.9, 132.5293},
    {"Oxide01", 0.1, 3.9, 146.0387},
    {"Nitride005", 0.05, 7, 135.3199},
    {"Nitride01", 0.1, 7, 152.3754},
};

// The three coarsest graded grids extrapolate to the stored value within
// 0.01 %: the grids and the solve are still the ones the table came from.
TEST(ThinCoatReference, CoarseGradedGridsMeetTheRefinedValue) {
    const thin_coat_case& c = thin_coats[2];
    const fd::extrapolation e = fd::richardson(coated_cube::capacitance_aF(c.thickness, c.permittivity, 0),
                                               coated_cube::capacitance_aF(c.thickness, c.permittivity, 1),
                                               coated_cube::capacitance_aF(c.thickness, c.permittivity, 2));
    EXPECT_GT(e.order, 1.5);
    EXPECT_LT(e.order, 2);
    EXPECT_NEAR(e.value / c.reference, 1, 1e-4);
}

class ThinCoat : public ::testing::TestWithParam<thin_coat_case> {};

INSTANTIATE_TEST_SUITE_P(Coats, ThinCoat, ::testing::ValuesIn(thin_coats), case_name<thin_coat_case>);
INSTANTIATE_TEST_SUITE_P(ValidateCoats, ThinCoat, ::testing::ValuesIn(for_validation(thin_coats)),
                         case_name<thin_coat_case>);

TEST_P(ThinCoat, MatchesTheSolve) {
    const thin_coat_case& c = GetParam();
    expect_matches_reference(
        c.what,
        [&](double each, unsigned seed) {
            return layout(coat_form::one_block, c.thickness, each, seed, c.permittivity);
        },
        "cube", c.precision.at(c.validation), c.validation ? 4821 : 4823, 1, c.reference * 1e-18,
        thin_solve_error);
}

// ------------------------------------------------------------ cost

// Walk-hops (walks times hops per walk) to 1 % on one thread, coated against
// bare. The walks of a coated cube are about those of the bare one; the
// excess is hops, spent near the coat's edges, where cubes shrink to keep
// the faces of one axis and walks wander in ever smaller ones. Walks that
// land on the face of the second axis leave the edge in a few hops; walks
// kept beside it would make a coat 0.3 thick cost 7 times the bare cube.
TEST(CoatedCubeCost, ACoatCostsAFewTimesTheWalkHopsOfTheBareCube) {
    auto walk_hops = [](double t) {
        const coat_form form = t > 0 ? coat_form::one_block : coat_form::none;
        return run_in_process(case_file(layout(form, t, 0.01, 4831)), 1).hops;
    };
    const std::int64_t bare = walk_hops(0);
    struct cost_case {
        double thickness;
        double most;  // times the bare cube's walk-hops
    };
    for (const cost_case c : {cost_case{0.1, 3.5}, cost_case{0.3, 5}}) {
        const std::int64_t coated = walk_hops(c.thickness);
        std::printf("coat %g: %lld walk-hops, %.2f times the bare cube's %lld\n", c.thickness,
                    static_cast<long long>(coated), double(coated) / double(bare),
                    static_cast<long long>(bare));
        EXPECT_LE(double(coated), c.most * double(bare)) << "coat " << c.thickness;
    }
}

// Two unit cubes in a closed GROUND box whose inner faces lie 1 from them
// (walls 0.1 thick): A at [0, 1]^3 and B 0.6 above it, each in a coat of
// oxide 0.3 / 0.15 thick on its -x / +x sides, 0.2 / 0.02 on -y / +y and
// 0.05 / 0.15 below and above. `turn` 0 writes it so; 1 and 2 turn its axes
// so that B lies along x or along y, the coats turned with it.
std::string coated_pair(int turn, double precision, unsigned seed) {
    auto turned = [turn](const cuboid& c) {
        cuboid t = c;
        for (int a = 0; a < 3; ++a) {
            // Turn 1 takes z to x, turn 2 takes z to y.
            const int from = turn == 0 ? a : turn == 1 ? (a + 2) % 3 : (a + 1) % 3;
            t.lo[a] = c.lo[from];
            t.hi[a] = c.hi[from];
        }
        return t;
    };
    const cuboid cubes[2] = {{{0, 0, 0}, {1, 1, 1}}, {{0, 0, 1.6}, {1, 1, 2.6}}};
    std::ostringstream s;
    s.precision(12);
    const cuboid w = turned({{-1.1, -1.1, -1.1}, {2.1, 2.1, 3.7}});
    s << "<cap3d>\n<window> name w v1(" << w.lo[0] << ", " << w.lo[1] << ", " << w.lo[2] << ") v2(" << w.hi[0]
      << ", " << w.hi[1] << ", " << w.hi[2] << ") neumann </window>\n<medium> name coat diel 3.9\n";
    for (const cuboid& c : cubes)
        put_block(s, nullptr,
                  turned({{c.lo[0] - 0.3, c.lo[1] - 0.2, c.lo[2] - 0.05},
                          {c.hi[0] + 0.15, c.hi[1] + 0.02, c.hi[2] + 0.15}}));
    s << "</medium>\n<conductor> name GROUND\n";
    const double o = -1.1, i = -1, I = 2, O = 2.1, top = 3.6, roof = 3.7;
    put_block(s, "bottom", turned({{o, o, o}, {O, O, i}}));
    put_block(s, "top", turned({{o, o, top}, {O, O, roof}}));
    put_block(s, "left", turned({{o, o, i}, {i, O, top}}));
    put_block(s, "right", turned({{I, o, i}, {O, O, top}}));
    put_block(s, "front", turned({{i, o, i}, {I, i, top}}));
    put_block(s, "back", turned({{i, I, i}, {I, O, top}}));
    s << "</conductor>\n<conductor> name A\n";
    put_block(s, "a", turned(cubes[0]));
    s << "</conductor>\n<conductor> name B\n";
    put_block(s, "b", turned(cubes[1]));
    s << "</conductor>\n<parameter> self-precision " << precision << " seed " << seed
      << " </parameter>\n<task> <capacitance> A </capacitance> </task>\n</cap3d>\n";
    return s.str();
}

// A's walk-hops to 3 % on one thread, however the layout's axes are turned.
// The plan of a start surface has one distance for its four sides, the top
// and bottom one each: with the coat's thick sides across x, that distance
// lies on the coat's -x face and half of it on the +x face. Start faces
// left there, with the coat's edges on them, would cost 7 and 13 times the
// walk-hops of the layout turned so that those sides face along z; each side
// goes out beyond the coat by its own face. A's capacitance is one number.
TEST(CoatedCubeCost, ACoatedPairCostsAlikeHoweverItsAxesAreTurned) {
    std::int64_t least = INT64_MAX, most = 0;
    estimate first;
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        const run_record r = run_in_process(case_file(coated_pair(turn, 0.03, 4841)), 1);
        const estimate a = capacitances_of(r.results)["A"]["A"];
        std::printf("turn %d: %lld walks of %.2f hops, %.4e F +- %.1e\n", turn,
                    static_cast<long long>(r.walks), double(r.hops) / double(r.walks), a.value, a.sigma);
        least = std::min(least, r.hops);
        most = std::max(most, r.hops);
        if (turn == 0)
            first = a;
        else
            EXPECT_TRUE(agree(first, a)) << first.value << " +/- " << first.sigma << " as written, "
                                         << a.value << " +/- " << a.sigma << " turned";
    }
    EXPECT_LE(double(most), 1.5 * double(least));
}

// Two conductors, B above A, each in a uniform coat of oxide (`t_a` and
// `t_b` thick, none where 0), in a closed GROUND box, both masters: unit
// cubes 0.6 apart in a box whose inner faces lie 1 off them (walls 0.1
// thick), or `wires` 30 nm x 30 nm x 0.5 um 60 nm apart, which the run
// walks at ten times their size, 0.1 um off (walls 0.01 thick). B alone is
// master where `both` is false.
std::string coated_pair_one_above_the_other(bool wires, double t_a, double t_b, double precision,
                                            unsigned seed, bool both = true) {
    const double size = wires ? 0.03 : 1, length = wires ? 0.5 : 1, gap = wires ? 0.06 : 0.6;
    const double off = wires ? 0.1 : 1;
    const cuboid a{{0, 0, 0}, {length, size, size}}, b{{0, 0, size + gap}, {length, size, 2 * size + gap}};
    const double lo[3] = {-off, -off, -off}, hi[3] = {length + off, size + off, 2 * size + gap + off};
    const double wall = 0.1 * off;
    std::ostringstream s;
    s.precision(12);
    s << "<cap3d>\n<window> name w v1(" << lo[0] - wall << ", " << lo[1] - wall << ", " << lo[2] - wall
      << ") v2(" << hi[0] + wall << ", " << hi[1] + wall << ", " << hi[2] + wall << ") neumann </window>\n";
    if (t_a > 0 || t_b > 0) {
        s << "<medium> name coat diel 3.9\n";
        for (const auto& [c, t] : {std::pair{a, t_a}, std::pair{b, t_b}})
            if (t > 0)
                put_block(s, nullptr,
                          {{c.lo[0] - t, c.lo[1] - t, c.lo[2] - t}, {c.hi[0] + t, c.hi[1] + t, c.hi[2] + t}});
        s << "</medium>\n";
    }
    s << "<conductor> name GROUND\n";
    const double o[3] = {lo[0] - wall, lo[1] - wall, lo[2] - wall},
                 O[3] = {hi[0] + wall, hi[1] + wall, hi[2] + wall};
    put_block(s, "bottom", {{o[0], o[1], o[2]}, {O[0], O[1], lo[2]}});
    put_block(s, "top", {{o[0], o[1], hi[2]}, {O[0], O[1], O[2]}});
    put_block(s, "left", {{o[0], o[1], lo[2]}, {lo[0], O[1], hi[2]}});
    put_block(s, "right", {{hi[0], o[1], lo[2]}, {O[0], O[1], hi[2]}});
    put_block(s, "front", {{lo[0], o[1], lo[2]}, {hi[0], lo[1], hi[2]}});
    put_block(s, "back", {{lo[0], hi[1], lo[2]}, {hi[0], O[1], hi[2]}});
    s << "</conductor>\n<conductor> name A\n";
    put_block(s, "a", a);
    s << "</conductor>\n<conductor> name B\n";
    put_block(s, "b", b);
    s << "</conductor>\n<parameter> self-precision " << precision << " seed " << seed
      << " </parameter>\n<task> " << (both ? "<capacitance> A </capacitance> " : "")
      << "<capacitance> B </capacitance> </task>\n</cap3d>\n";
    return s.str();
}

// A sweep of A's coat under B, with B's coat the same throughout.
struct coat_sweep {
    const char* what;
    bool wires;
    double t_b;               // B's coat, none where 0
    std::vector<double> t_a;  // A's coats, in order
    bool equal = false;       // B's coat as thick as A's at each point, t_b unread
    // The coat of A at which A is a master too, its coupling to B read both
    // ways; every point where negative.
    double both_ways_at = -1;
};

void PrintTo(const coat_sweep& c, std::ostream* out) { *out << c.what; }

// Master B's walk-hops to 1 % on one thread, within five times those of the
// pair without A's coat (B's coat as it is), and from one thickness to the
// next 1 nm (or 0.01 for the cubes) on no more than 1.6 times the last: the
// cost follows the room the coats leave, continuous in their thicknesses.
// A start face on a coat's face, or crossed by one, puts start points beside
// the coat's edges, whose first cubes shrink to slivers: tens to a hundred
// times the walk-hops, at thicknesses where a rule of placement switched
// (the wires with B coated 15 nm took 97 times at 31 nm, 8 times from 21 to
// 30; with B coated 10 nm, 10 times at 34 nm; both coated alike, 7 times at
// 17 nm). The coupling of the pair read from B is the one read from A (at
// one point of each sweep of two coats, which cost the more).
const coat_sweep coat_sweeps[] = {
    {"CubesBare", false, 0, {0.2, 0.25, 0.28, 0.3, 0.32, 0.4, 0.5}},
    {"WiresBare", true, 0, {0.02, 0.028, 0.03, 0.031, 0.04, 0.05}},
    {"WiresB15nmUnderHalfTheGap", true, 0.015, {0.02, 0.021, 0.025}, false, 0.021},
    {"WiresB15nmAtHalfTheGap", true, 0.015, {0.03, 0.031, 0.032}, false, 0.031},
    {"WiresB15nmOverHalfTheGap", true, 0.015, {0.036, 0.041}, false, 0.041},
    {"WiresB10nm", true, 0.010, {0.033, 0.034, 0.043, 0.044}, false, 0.034},
    {"WiresAlikeThin", true, 0, {0.005, 0.016, 0.017}, true, 0.017},
    {"WiresAlikeThick", true, 0, {0.024, 0.025, 0.028}, true, 0.025},
    {"CubesB015", false, 0.15, {0.2, 0.3, 0.31, 0.4}, false, 0.3},
};

class CoatedPairCost : public ::testing::TestWithParam<coat_sweep> {};

INSTANTIATE_TEST_SUITE_P(Sweeps, CoatedPairCost, ::testing::ValuesIn(coat_sweeps), case_name<coat_sweep>);

TEST_P(CoatedPairCost, WalkHopsFollowTheRoomTheCoatsLeave) {
    const coat_sweep& w = GetParam();
    auto both_ways = [&](double t_a) { return w.both_ways_at < 0 || t_a == w.both_ways_at; };
    auto run = [&](double t_a, double t_b) {
        const bool both = t_a > 0 && both_ways(t_a);  // the pair without A's coat is read from B alone
        return run_in_process(case_file(coated_pair_one_above_the_other(w.wires, t_a, t_b, 0.01, 8919, both)),
                              1)
            .results;
    };
    auto walk_hops = [](const std::vector<tolvar_result>& results) {
        for (const tolvar_result& r : results)
            if (r.master_name == "B") return r.hops;
        return std::int64_t{0};
    };
    std::int64_t alone = 0, last = 0;
    double last_t = 0;
    for (const double t : w.t_a) {
        SCOPED_TRACE(t);
        const double t_b = w.equal ? t : w.t_b;
        if (w.equal || alone == 0) alone = walk_hops(run(0, t_b));
        ASSERT_GT(alone, 0);
        const std::vector<tolvar_result> results = run(t, t_b);
        const std::int64_t coated = walk_hops(results);
        capacitances caps = capacitances_of(results);
        std::printf("%s, A's coat %g, B's %g: B %lld walk-hops, %.2f times the %lld without A's coat\n",
                    w.what, t, t_b, static_cast<long long>(coated), double(coated) / double(alone),
                    static_cast<long long>(alone));
        EXPECT_LE(double(coated), 5.0 * double(alone));
        if (last > 0 && t - last_t < (w.wires ? 0.0010001 : 0.010001)) {
            EXPECT_LE(double(std::max(coated, last)), 1.6 * double(std::min(coated, last)))
                << "from " << last_t;
        }
        last = coated;
        last_t = t;
        if (!both_ways(t)) continue;
        const estimate from_a = caps["A"]["B"], from_b = caps["B"]["A"];
        EXPECT_TRUE(agree(from_a, from_b)) << from_a.value << " +/- " << from_a.sigma << " from A, "
                                           << from_b.value << " +/- " << from_b.sigma << " from B";
    }
}

}  // namespace
}  // namespace tolvar::regression
