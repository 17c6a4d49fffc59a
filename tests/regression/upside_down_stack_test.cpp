// A layout turned upside down is the same problem: the same capacitance, and
// it should cost the same walks. Plates fill a reflecting window, A at z
// 0..1 and B at 2..3; a dielectric reaches from the floor to an interface in
// the gap, with vacuum above it, and the master A lies in the dielectric.
// Its mirror image has the vacuum below and the dielectric above, the master
// at the top. A Gaussian surface of the lower plate kept close to it by the
// dielectric's top lies deep in the high-permittivity layer, where the
// potential hardly changes: it costs 60 to 75 times the walks of the mirror
// image, and never ends at a contrast of 150 (that surface is checked by
// the Gaussian-distance tests, as a run that does not end cannot fail here).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

constexpr double eps0 = 8.854187817e-18;  // F/um
constexpr double area = 100.0;            // um^2

struct run_figures {
    estimate c;
    std::int64_t walks;
};

run_figures run_master_a(const std::string& cap3d) {
    const run_record r = run_in_process(case_file(cap3d), 1);
    const capacitances caps = capacitances_of(r.results);
    EXPECT_TRUE(caps.count("A") && caps.at("A").count("A"));
    if (!caps.count("A") || !caps.at("A").count("A")) return {};
    return {caps.at("A").at("A"), r.walks};
}

TEST(UpsideDownStack, CostsAndGivesWhatItsMirrorImageDoes) {
    struct row {
        double permittivity;  // of the dielectric round the master
        double interface;     // its top, in the gap
    };
    const row rows[] = {{3.9, 1.25}, {7.5, 1.5}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.permittivity);
        layout_spec s;
        s.lo[0] = s.lo[1] = s.lo[2] = 0;
        s.hi[0] = s.hi[1] = 10;
        s.hi[2] = 3;
        s.layers = {{r.interface, r.permittivity}, {3, 1.0}};
        s.boxes = {{"A", {0, 0, 0}, {10, 10, 1}}, {"B", {0, 0, 2}, {10, 10, 3}}};
        s.masters = {"A"};
        s.parameters = "self-precision 0.003 seed 4242";
        const run_figures bottom = run_master_a(cap3d_text(s));
        const run_figures top = run_master_a(cap3d_text(s, placement::mirrored_in_z));
        const double exact = eps0 * area / ((r.interface - 1) / r.permittivity + (2 - r.interface));
        std::printf(
            "%g / 1: in the bottom layer %lld walks, %.6g F; in the top layer %lld walks, %.6g F; "
            "exact %.6g F\n",
            r.permittivity, static_cast<long long>(bottom.walks), bottom.c.value,
            static_cast<long long>(top.walks), top.c.value, exact);
        EXPECT_LE(bottom.walks, 2 * top.walks);
        EXPECT_LE(top.walks, 2 * bottom.walks);
        EXPECT_TRUE(agree(bottom.c, top.c)) << bottom.c.value << " +/- " << bottom.c.sigma << " against "
                                            << top.c.value << " +/- " << top.c.sigma;
        EXPECT_LE(std::fabs(bottom.c.value - exact), 3 * bottom.c.sigma) << bottom.c.value;
        EXPECT_LE(std::fabs(top.c.value - exact), 3 * top.c.sigma) << top.c.value;
    }
}

}  // namespace
}  // namespace tolvar::regression
