// A unit cube 1.5 over a ground plate in a reflecting window, in a layer of
// 3.9 whose top is the stack's end: only vacuum lies above it. A layer over
// the cube's top, thin against the cube, is nearly no layer at all: the
// master has its result (the run ends with status 0), its capacitance is
// the one of the layer ending on the cube within the errors, and it costs
// no more than twice the walk-hops. Squeezed into the thin layer, the
// Gaussian surface would cost 29 times the walk-hops 0.01 thick and 180
// times 0.001 thick, and under 2e-4 no walk would run at all, the ground
// taken for a net touching the cube.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

struct run_figures {
    estimate c;
    std::int64_t hops = 0;
};

run_figures run_cube(double layer_top) {
    layout_spec s;
    s.lo[0] = s.lo[1] = -5;
    s.lo[2] = 0;
    s.hi[0] = s.hi[1] = 6;
    s.hi[2] = 8;
    s.layers = {{layer_top, 3.9}, {8, 1.0}};
    s.boxes = {{"GND", {-5, -5, 0}, {6, 6, 0.5}}, {"A", {0, 0, 2}, {1, 1, 3}}};
    s.masters = {"A"};
    s.parameters = "self-precision 0.01 seed 7";
    const run_record r = run_in_process(case_file(cap3d_text(s)), 1);
    const capacitances caps = capacitances_of(r.results);
    EXPECT_TRUE(caps.count("A") && caps.at("A").count("A"))
        << "no result for A under a layer to " << layer_top;
    if (!caps.count("A") || !caps.at("A").count("A")) return {};
    return {caps.at("A").at("A"), r.hops};
}

TEST(ThinLayerUnderVacuum, CostsAndGivesWhatTheLayerEndingOnTheCubeDoes) {
    const run_figures on_cube = run_cube(3);
    std::printf("layer ending on the cube: %lld walk-hops, %.6g F +- %.2g\n",
                static_cast<long long>(on_cube.hops), on_cube.c.value, on_cube.c.sigma);
    for (const double gap : {1e-9, 1e-5, 0.01, 1e-3}) {
        SCOPED_TRACE(gap);
        const run_figures thin = run_cube(3 + gap);
        std::printf("layer %g over the cube: %lld walk-hops, %.6g F +- %.2g\n", gap,
                    static_cast<long long>(thin.hops), thin.c.value, thin.c.sigma);
        EXPECT_GT(thin.hops, 0);
        EXPECT_LE(thin.hops, 2 * on_cube.hops);
        EXPECT_TRUE(agree(thin.c, on_cube.c)) << thin.c.value << " +/- " << thin.c.sigma << " against "
                                              << on_cube.c.value << " +/- " << on_cube.c.sigma;
    }
}

}  // namespace
}  // namespace tolvar::regression
