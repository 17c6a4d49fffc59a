// A dielectric interface on a plane of mirror symmetry. When the conductors
// and the grounded boundary are each symmetric about a plane and the
// permittivity is e1 on one side of it and e2 on the other, the vacuum field
// has no normal component on the plane and so already meets both interface
// conditions: every capacitance is (e1 + e2) / 2 times its vacuum value. The
// check needs no outside solver and catches a bias that the reported error
// does not cover, whichever way the interface is described: as stratified
// layers, as a conformal block below a horizontal plane, or as a conformal
// block beside a vertical one.
//
// The boundary is a closed grounded box of six conductor slabs, inner space
// 0..4 on every axis, so that no window takes part; the plane is z = 2 or
// x = 2. Two conductor sets cross it: a unit cube, and two parallel bars
// whose coupling is checked too.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

struct box {
    double lo[3], hi[3];
};

void put_block(std::ostringstream& t, const std::string& name, const box& b) {
    t << "  <block> name " << name << " basepoint(" << b.lo[0] << ", " << b.lo[1] << ", " << b.lo[2]
      << ") v1(" << b.hi[0] - b.lo[0] << ", 0, 0) v2(0, " << b.hi[1] - b.lo[1] << ", 0) hvector(0, 0, "
      << b.hi[2] - b.lo[2] << ") </block>\n";
}

enum class interface_form {
    none,              // one medium of permittivity e1 everywhere
    stratified,        // layers: e1 below z = 2, e2 above
    conformal_below,   // layer e2 everywhere, a block of e1 fills the box below z = 2
    conformal_beside,  // layer e2 everywhere, a block of e1 fills the box where x < 2
};

enum class conductor_set { cube, bars };

// The six slabs of the grounded box, outer faces at -0.5 and 4.5.
const box walls[6] = {
    {{-0.5, -0.5, -0.5}, {4.5, 4.5, 0}}, {{-0.5, -0.5, 4}, {4.5, 4.5, 4.5}}, {{-0.5, -0.5, 0}, {0, 4.5, 4}},
    {{4, -0.5, 0}, {4.5, 4.5, 4}},       {{0, -0.5, 0}, {4, 0, 4}},          {{0, 4, 0}, {4, 4.5, 4}},
};

std::string layout(interface_form form, double e1, double e2, conductor_set set) {
    std::ostringstream t;
    t.precision(12);
    // Neumann, so that the file's window stays; no walk reaches it through
    // the closed box.
    t << "<cap3d>\n<window> name w v1(-0.5, -0.5, -0.5) v2(4.5, 4.5, 4.5) neumann </window>\n";
    switch (form) {
        case interface_form::none:
            t << "<plate_medium> name m diel " << e1 << " z_top 4.5 </plate_medium>\n";
            break;
        case interface_form::stratified:
            t << "<plate_medium> name low diel " << e1 << " z_top 2 </plate_medium>\n"
              << "<plate_medium> name high diel " << e2 << " z_top 4.5 </plate_medium>\n";
            break;
        case interface_form::conformal_below:
        case interface_form::conformal_beside: {
            const box half = form == interface_form::conformal_below ? box{{0, 0, 0}, {4, 4, 2}}
                                                                     : box{{0, 0, 0}, {2, 4, 4}};
            t << "<plate_medium> name m diel " << e2 << " z_top 4.5 </plate_medium>\n"
              << "<medium> name half diel " << e1 << "\n";
            put_block(t, "half_0", half);
            t << "</medium>\n";
            break;
        }
    }
    t << "<conductor> name gnd\n";
    for (int k = 0; k < 6; ++k) put_block(t, "wall_" + std::to_string(k), walls[k]);
    t << "</conductor>\n";
    // Both sets are symmetric about z = 2 and about x = 2.
    if (set == conductor_set::cube) {
        t << "<conductor> name a\n";
        put_block(t, "a_0", {{1.5, 1.5, 1.5}, {2.5, 2.5, 2.5}});
        t << "</conductor>\n";
    } else {
        t << "<conductor> name a\n";
        put_block(t, "a_0", {{1, 1, 1.5}, {3, 1.6, 2.5}});
        t << "</conductor>\n<conductor> name b\n";
        put_block(t, "b_0", {{1, 2.4, 1.5}, {3, 3, 2.5}});
        t << "</conductor>\n";
    }
    // One standard error of at most 0.1% on the self capacitance. The bars'
    // coupling, a quarter of it, is asked for 0.2%; it ends near 0.3% of its
    // own value, while the self capacitance stops the run.
    t << "<parameter> self-precision 0.001 coupling-precision "
      << (set == conductor_set::bars ? 0.002 : 0.001) << " </parameter>\n"
      << "<task> <capacitance> a </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

// One walking thread, so that a run's walks, and so its result, are the same
// on every machine.
constexpr int threads = 1;

struct mirror_case {
    const char* name;
    interface_form form;
    double e1, e2;
};

const mirror_case forms[] = {
    {"stratified", interface_form::stratified, 1, 3.9},
    {"conformal below", interface_form::conformal_below, 3.9, 1},
    {"conformal beside", interface_form::conformal_beside, 3.9, 1},
};

// Each form against one vacuum run of the set, on the nets that carry
// independent information: the master's own capacitance and, for the bars,
// the coupling (the box takes the rest).
void check_identity(conductor_set set, const std::vector<mirror_case>& cases,
                    const std::vector<std::string>& nets) {
    const capacitances vacuum = run_text(layout(interface_form::none, 1, 1, set), threads);
    for (const mirror_case& c : cases) {
        SCOPED_TRACE(c.name);
        const capacitances caps = run_text(layout(c.form, c.e1, c.e2, set), threads);
        const double mean = (c.e1 + c.e2) / 2;
        for (const std::string& net : nets) {
            SCOPED_TRACE(net);
            const estimate got = caps.at("a").at(net), vac = vacuum.at("a").at(net);
            std::printf("%s, e %g | %g, a-%s: %.6e +- %.2e against %.6e +- %.2e (%+.3f%%)\n", c.name, c.e1,
                        c.e2, net.c_str(), got.value, got.sigma, mean * vac.value, mean * vac.sigma,
                        100 * (got.value / (mean * vac.value) - 1));
            if (net == "a") {
                // The runs are as precise as the identity needs.
                EXPECT_LE(got.sigma, 1.01e-3 * got.value);
                EXPECT_LE(vac.sigma, 1.01e-3 * vac.value);
            }
            EXPECT_TRUE(agree(vac, got, 3, mean)) << got.value << " +- " << got.sigma << " against "
                                                  << mean * vac.value << " +- " << mean * vac.sigma;
        }
    }
}

TEST(MirrorInterface, CubeCapacitanceIsTheMeanPermittivityTimesItsVacuumValue) {
    std::vector<mirror_case> cases(std::begin(forms), std::end(forms));
    // The bias grew with the contrast.
    cases.push_back({"stratified, contrast 10", interface_form::stratified, 1, 10});
    check_identity(conductor_set::cube, cases, {"a"});
}

TEST(MirrorInterface, BarCapacitancesAreTheMeanPermittivityTimesTheirVacuumValues) {
    check_identity(conductor_set::bars, {std::begin(forms), std::end(forms)}, {"a", "b"});
}

// Conformal blocks whose every face lies on one of the three mirror planes
// x = 2, y = 2 and z = 2 of the box and the cube, alone or over layers split
// at z = 2. The vacuum field meets every interface condition there, so the
// permittivity is constant in each octant and the cube's capacitance is the
// mean of the eight octants' permittivities times its vacuum value. Cubes
// near the lines where faces of two or three axes meet are the part of the
// walk these cases try.

// The cube's vacuum capacitance: the mean of eight runs of 47 million walks
// (0.026 % each), with its standard error. A finite-volume solve of one
// eighth of the box, extrapolated from cells of 1/20, 1/40 and 1/80 um,
// gives 1.03281e-16 (0.03 % above). The vacuum row below checks it.
constexpr estimate cube_in_vacuum = {1.032547e-16, 0.0092e-2 * 1.032547e-16};

struct layer {
    double permittivity, z_top;
};

struct medium_block {
    double permittivity;
    box b;
};

struct octant_case {
    const char* what;  // the name of the test
    std::vector<layer> layers;
    std::vector<medium_block> blocks;
    precisions precision;  // of the run
    bool validation = false;
};

void PrintTo(const octant_case& c, std::ostream* out) { *out << c.what; }

std::string octant_layout(const octant_case& c) {
    std::ostringstream t;
    t.precision(12);
    t << "<cap3d>\n<window> name w v1(-0.5, -0.5, -0.5) v2(4.5, 4.5, 4.5) neumann </window>\n";
    for (std::size_t k = 0; k < c.layers.size(); ++k)
        t << "<plate_medium> name m" << k << " diel " << c.layers[k].permittivity << " z_top "
          << c.layers[k].z_top << " </plate_medium>\n";
    for (std::size_t k = 0; k < c.blocks.size(); ++k) {
        t << "<medium> name b" << k << " diel " << c.blocks[k].permittivity << "\n";
        put_block(t, std::string("b").append(std::to_string(k)).append("_0"), c.blocks[k].b);
        t << "</medium>\n";
    }
    t << "<conductor> name gnd\n";
    for (int k = 0; k < 6; ++k) put_block(t, "wall_" + std::to_string(k), walls[k]);
    t << "</conductor>\n<conductor> name a\n";
    put_block(t, "a_0", {{1.5, 1.5, 1.5}, {2.5, 2.5, 2.5}});
    t << "</conductor>\n<parameter> self-precision " << c.precision.at(c.validation)
      << " </parameter>\n<task> <capacitance> a </capacitance> </task>\n</cap3d>\n";
    return t.str();
}

// The mean of the permittivities at the eight octants' centres, each that of
// the block there or else of the layer.
double octant_mean(const octant_case& c) {
    double sum = 0;
    for (int o = 0; o < 8; ++o) {
        const double p[3] = {o & 1 ? 3.0 : 1.0, o & 2 ? 3.0 : 1.0, o & 4 ? 3.0 : 1.0};
        double e = 0;
        for (const layer& l : c.layers)
            if (p[2] < l.z_top) {
                e = l.permittivity;
                break;
            }
        for (const medium_block& m : c.blocks) {
            bool inside = true;
            for (int i = 0; i < 3; ++i) inside = inside && m.b.lo[i] < p[i] && p[i] < m.b.hi[i];
            if (inside) e = m.permittivity;
        }
        sum += e;
    }
    return sum / 8;
}

class ConformalOctants : public ::testing::TestWithParam<octant_case> {};

// 200 is the largest contrast to vacuum that a layout may have. The faults
// these cases guard against lie in the cube fit; the suite holds each by
// its mechanism (in tests/walker/cube_fitting_test.cpp) and, where it
// shows cheaply, by a run:
// - A cube with faces of two or three axes hopped at its full size, by an
//   octant hop or a sampled stack, instead of shrunk to keep the faces of
//   one axis: the blocks of 3.9, 2.5 and 7 would read 0.35 % to 0.5 % low,
//   below what their suite run resolves; an octant and a half of 9.9,
//   whose faces too meet on all three axes at the cube, 0.8 % to 1.5 %
//   low, which their run of 0.2 % resolves at three errors (mechanism: the
//   rows of several axes in OnlineAxisFromTheBlockFaces and
//   FacesOnTwoAxesShrinkTheCubeWhateverThePermittivity).
// - A face across x or y left between the tables' planes: the half-space
//   of 200 would read 0.2 % low, which its run under `make validate`
//   resolves (0.07 % at three errors; mechanism: the rows of x and y faces
//   in OnlineAxisFromTheBlockFaces, and StackAcrossXSamplesEverySubLayer).
// - An interface on a cube's face counted as a face inside it: the layers
//   with a block beside both would read 0.18 % low, which their run under
//   `make validate` resolves (0.1 %; mechanism: the "interface on the
//   boundary" row of
//   ACubeShrunkOntoOrPastABlockFaceIsTheStackOfTheFacesLeftInIt).
// Over four runs of 0.03 % the half-space of 200 reads 0.04 % +- 0.016 %
// high, inside that bound. Where faces of all three axes meet at the cube
// a run of 0.03 % takes half an hour of one core (it reads +0.06 % +-
// 0.03 %): those blocks resolve 0.3 % under `make validate`.
const octant_case octants[] = {
    {"Vacuum", {{1, 4.5}}, {}, {0.001, 0.0005}},
    {"AnOctantAQuarterAndAHalf",
     {{1, 4.5}},
     {{3.9, {{0, 0, 0}, {2, 2, 2}}}, {2.5, {{2, 0, 0}, {4, 4, 2}}}, {7, {{0, 0, 2}, {4, 4, 4}}}},
     {0.002, 0.001}},
    {"AnOctantAndAHalfOf9_9",
     {{1, 4.5}},
     {{9.9, {{0, 0, 0}, {2, 2, 2}}}, {9.9, {{0, 0, 2}, {4, 4, 4}}}},
     {0.002, 0.002}},
    {"AHalfSpaceOf200Beside", {{1, 4.5}}, {{200, {{0, 0, 0}, {2, 4, 4}}}}, {0.002, 0.0002}},
    {"LayersAndABlockBesideBoth", {{1, 2}, {3.9, 4.5}}, {{7, {{0, 0, 0}, {2, 4, 4}}}}, {0.001, 0.00032}},
};

INSTANTIATE_TEST_SUITE_P(MirrorInterface, ConformalOctants, ::testing::ValuesIn(octants),
                         case_name<octant_case>);
INSTANTIATE_TEST_SUITE_P(ValidateMirrorInterface, ConformalOctants,
                         ::testing::ValuesIn(for_validation(octants)), case_name<octant_case>);

TEST_P(ConformalOctants, CubeCapacitanceIsTheOctantMeanTimesItsVacuumValue) {
    const octant_case& c = GetParam();
    const capacitances caps = run_text(octant_layout(c));
    ASSERT_TRUE(caps.count("a") && caps.at("a").count("a"));
    const estimate got = caps.at("a").at("a");
    const double mean = octant_mean(c);
    const double exact = mean * cube_in_vacuum.value;
    std::printf("%s, octant mean %g: %.6e +- %.2e against %.6e +- %.2e (%+.3f%% +- %.3f%%)\n", c.what, mean,
                got.value, got.sigma, exact, mean * cube_in_vacuum.sigma, 100 * (got.value / exact - 1),
                100 * got.sigma / exact);
    EXPECT_LE(got.sigma, 1.0001 * c.precision.at(c.validation) * got.value);
    EXPECT_TRUE(agree(cube_in_vacuum, got, 3, mean))
        << got.value << " +- " << got.sigma << " against " << exact << " +- " << mean * cube_in_vacuum.sigma;
}

}  // namespace
}  // namespace tolvar::regression
