// A long wire coated by a conformal dielectric block, against an
// independent solve. The wire's cross-section is the unit square (x, z in
// 0..1); it runs 4 um along y between the faces of a reflecting window, so
// that the problem is two-dimensional; four GROUND walls 0.1 thick, their
// inner faces at -1 and 2, close the cross-section; the coat is one
// <medium> box [-t, 1 + t] around the wire in vacuum, or the same coat
// written as four boxes. The finite-volume solve of the cross-section gives
// the capacitance per unit length.
//
// A slab of oxide across the whole window, below the wire or through it, is
// a problem of the same kind, and one that the stratified road answers: the
// slab given as layers and as one conformal block must agree with the solve
// and with each other.
//
// Its convergence, extrapolated from grids of 1/20, 1/40 and 1/80 um,
// against the same from 1/80, 1/160 and 1/320 um (the observed order is
// 1.32 to 1.41, the h^(4/3) of a field that grows as r^(-1/3) at the wire's
// corners, with the coat's corners beside it):
//
//   capacitance / (eps0 um)   vacuum           coat 0.3 of 3.9  coat 0.6 of 3.9
//   1/10                      6.152872         9.144055         13.448553
//   1/20                      6.190419         9.183234         13.507980
//   1/40                      6.205512         9.197963         13.531032
//   1/80                      6.211549         9.203521         13.539985
//   1/160                     6.213957         9.205629         13.543470
//   1/320                     6.214915         9.206433         13.544830
//   from 1/20 .. 1/80         6.215574         9.206889         13.545672
//   from 1/40 .. 1/160        6.215554         9.206918         13.545691
//   from 1/80 .. 1/320        6.215549         9.206929         13.545700
//
// (The thin coat on 1/640 um: 9.206742, and from 1/160 .. 1/640 9.206934.)
// The slabs, 0.4 of oxide across the window below the wire (z -0.7 .. -0.3)
// and through it (0.3 .. 0.7), on 1/20 .. 1/320: 7.059346, 7.078728,
// 7.086486, 7.089580, 7.090811, extrapolated 7.091663, 7.091632, 7.091626;
// and 8.534305, 8.548744, 8.554536, 8.556849, 8.557771, extrapolated
// 8.558416, 8.558388, 8.558381.
// Each extrapolation moves from the one before by less than 4e-6 of the
// value, the last by less than 2e-6, so the limit is known to far better
// than the 0.05 % the walks are held to; the test solves the three coarser
// grids (a second) and checks their extrapolation against the last row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "fd_reference.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

constexpr double eps0 = 8.854187817e-18;  // F/um
constexpr double length = 4;              // um along y
constexpr int threads = 3;

std::string box(double x0, double z0, double x1, double z1) {
    std::ostringstream t;
    t.precision(12);
    t << "basepoint(" << x0 << ", 0, " << z0 << ") v1(" << x1 - x0 << ", 0, 0) v2(0, " << length
      << ", 0) hvector(0, 0, " << z1 - z0 << ")";
    return t.str();
}

// A dielectric of the cross-section in vacuum, given as one <medium> box, as
// four boxes around the wire (a coat only: full-width slabs above and below
// it, and its sides between them), or as three plate media (only its z range
// counts then).
struct dielectric {
    enum { none, block, four_blocks, layers } form;
    double x0, z0, x1, z1;
    double permittivity;
};

std::string layout(const dielectric& d, double precision, unsigned seed) {
    std::ostringstream t;
    t.precision(12);
    t << "<cap3d>\n<window> name w v1(-1.1, 0, -1.1) v2(2.1, " << length << ", 2.1) neumann </window>\n";
    if (d.form == dielectric::block)
        t << "<medium> name coat diel " << d.permittivity << "\n  <block> " << box(d.x0, d.z0, d.x1, d.z1)
          << " </block>\n</medium>\n";
    if (d.form == dielectric::four_blocks)
        t << "<medium> name coat diel " << d.permittivity << "\n  <block> name below "
          << box(d.x0, d.z0, d.x1, 0) << " </block>\n  <block> name above " << box(d.x0, 1, d.x1, d.z1)
          << " </block>\n  <block> name left " << box(d.x0, 0, 0, 1) << " </block>\n  <block> name right "
          << box(1, 0, d.x1, 1) << " </block>\n</medium>\n";
    if (d.form == dielectric::layers)
        t << "<plate_medium> name below diel 1 z_top " << d.z0 << " </plate_medium>\n"
          << "<plate_medium> name slab diel " << d.permittivity << " z_top " << d.z1 << " </plate_medium>\n"
          << "<plate_medium> name above diel 1 z_top 2.1 </plate_medium>\n";
    t << "<conductor> name GROUND\n"
      << "  <block> name below " << box(-1.1, -1.1, 2.1, -1) << " </block>\n"
      << "  <block> name above " << box(-1.1, 2, 2.1, 2.1) << " </block>\n"
      << "  <block> name left " << box(-1.1, -1, -1, 2) << " </block>\n"
      << "  <block> name right " << box(2, -1, 2.1, 2) << " </block>\n"
      << "</conductor>\n<conductor> name wire\n"
      << "  <block> name w " << box(0, 0, 1, 1) << " </block>\n</conductor>\n"
      << "<parameter> self-precision " << precision << " seed " << seed << " </parameter>\n"
      << "<task> <capacitance> wire </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

// The capacitance of the cross-section extrapolated from grids of 1/20, 1/40
// and 1/80 um, in farads for the wire's length; `refined` is the same
// extrapolated from the finest grids, over eps0 um.
double solved(const dielectric& d, double refined) {
    fd::problem p;
    p.region = {-1, -1, 2, 2};
    p.conductors = {{{0, 0, 1, 1}, 1}};
    // A slab runs into the walls, which the solve's region leaves out.
    if (d.form != dielectric::none) p.media = {{{d.x0, d.z0, d.x1, d.z1}, d.permittivity}};
    const fd::extrapolation e =
        fd::richardson(fd::solve(p, 20).charge, fd::solve(p, 40).charge, fd::solve(p, 80).charge);
    EXPECT_GT(e.order, 1.2);
    EXPECT_LT(e.order, 1.6);
    EXPECT_NEAR(e.value / refined, 1, 1e-5);
    return e.value * eps0 * length;
}

// The mean of two runs of different seeds, each to `precision` / sqrt 2, so
// that no single seed decides; it must lie within three errors of the solve
// and within 0.3 %.
estimate walked(const char* what, const dielectric& d, double precision, unsigned seed, double reference) {
    estimate walks{0, 0};
    for (unsigned k = 0; k < 2; ++k) {
        const capacitances caps = run_text(layout(d, precision * std::sqrt(2.0), seed + k), threads);
        EXPECT_TRUE(caps.count("wire") && caps.at("wire").count("wire")) << what;
        if (!caps.count("wire") || !caps.at("wire").count("wire")) return {};
        const estimate run = caps.at("wire").at("wire");
        EXPECT_LE(run.sigma, precision * std::sqrt(2.0) * run.value * 1.0001) << what;
        walks.value += run.value / 2;
        walks.sigma += run.sigma * run.sigma / 4;
    }
    walks.sigma = std::sqrt(walks.sigma);
    std::printf("%-26s walks %.6e +- %.2e F, solve %.6e F: %+.3f%% +- %.3f%%\n", what, walks.value,
                walks.sigma, reference, 100 * (walks.value / reference - 1), 100 * walks.sigma / reference);
    EXPECT_LE(std::fabs(walks.value - reference), 3 * walks.sigma)
        << what << ": " << walks.value << " +/- " << walks.sigma << " against " << reference;
    EXPECT_LE(std::fabs(walks.value / reference - 1), 0.003) << what;
    return walks;
}

struct coat_case {
    const char* what;  // the name of the test
    double thickness, permittivity;
    double refined;    // per unit length over eps0, extrapolated from 1/80 .. 1/320 um
    double precision;  // of the mean
    bool four_blocks;  // the coat written as four boxes, not one
};

void PrintTo(const coat_case& c, std::ostream* out) { *out << c.what; }

class CoatedWire : public ::testing::TestWithParam<coat_case> {};

// Without a coat, and with a coat that changes nothing, the walks and the
// solve must agree: the pairing of the layout with the cross-section, and
// the units, are right; each of these runs resolves 0.15 % (three of its
// errors). Then coats of oxide whose faces lie between the wire and the
// walls. The thin coat, as one block and as four, resolves 0.1 % (three
// errors; ten minutes of one core each); the thick coat, 0.3 %: the walks'
// starting surface lies just inside it, beside its edges, and it costs five
// times as much.
// The thin coat is the sharpest of them: at its edges a stack sampled
// across faces of two axes would read 8 % low, and first hops from beside
// an edge that carried no weight 1 % high.
INSTANTIATE_TEST_SUITE_P(
    Coats, CoatedWire,
    ::testing::Values(coat_case{"Vacuum", 0, 1, 6.215549, 0.0005, false},
                      coat_case{"UnitCoat", 0.3, 1, 6.215549, 0.0005, false},
                      coat_case{"ThinOxideCoat", 0.3, 3.9, 9.206929, 0.00033, false},
                      coat_case{"ThinOxideCoatAsFourBlocks", 0.3, 3.9, 9.206929, 0.00033, true},
                      coat_case{"ThickOxideCoat", 0.6, 3.9, 13.545700, 0.001, false}),
    [](const ::testing::TestParamInfo<coat_case>& i) { return std::string(i.param.what); });

TEST_P(CoatedWire, WalksMatchTheSolve) {
    const coat_case& c = GetParam();
    const double t = c.thickness;
    const auto form = t == 0 ? dielectric::none : c.four_blocks ? dielectric::four_blocks : dielectric::block;
    const dielectric coat{form, -t, -t, 1 + t, 1 + t, c.permittivity};
    walked(c.what, coat, c.precision, 4801, solved(coat, c.refined));
}

struct slab_case {
    const char* what;  // the name of the test
    double z0, z1;
    double refined;  // per unit length over eps0, extrapolated from 1/80 .. 1/320 um
};

void PrintTo(const slab_case& c, std::ostream* out) { *out << c.what; }

class WireAndSlab : public ::testing::TestWithParam<slab_case> {};

// A slab of oxide 0.4 thick across the window, between the wire and the
// lower wall or through the wire. Each form resolves 0.1 % (three of its
// errors) against the solve.
INSTANTIATE_TEST_SUITE_P(Slabs, WireAndSlab,
                         ::testing::Values(slab_case{"Below", -0.7, -0.3, 7.091626},
                                           slab_case{"Through", 0.3, 0.7, 8.558381}),
                         [](const ::testing::TestParamInfo<slab_case>& i) {
                             return std::string(i.param.what);
                         });

TEST_P(WireAndSlab, AsLayersAndAsABlockMatchTheSolve) {
    const slab_case& c = GetParam();
    const double precision = 0.00033;
    const dielectric as_layers{dielectric::layers, -1.1, c.z0, 2.1, c.z1, 3.9};
    const dielectric as_block{dielectric::block, -1.1, c.z0, 2.1, c.z1, 3.9};
    const double reference = solved(as_block, c.refined);
    const estimate layers = walked("as layers", as_layers, precision, 4802, reference);
    const estimate block = walked("as a block", as_block, precision, 4812, reference);
    EXPECT_TRUE(agree(block, layers)) << block.value << " +/- " << block.sigma << " as a block, "
                                      << layers.value << " +/- " << layers.sigma << " as layers";
}

}  // namespace
}  // namespace tolvar::regression
