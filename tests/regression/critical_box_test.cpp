// Answering the points outside the critical box from the window is a
// shortcut of the conductor index: it must not change any capacitance. A
// GROUND plane below the critical box and wider than it, inside the window,
// is nearer to many such points than the window is, and a walk heading there
// must neither pass through the plane nor be stopped short of it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

using kind = configure::spacemgr_arg::spacemgr_kind;

constexpr double precision = 0.004;

capacitances run_ground_plane(bool critical_box, kind pairing) {
    return run_layout(std::string(TOLVAR_TEST_DATA) + "/critical_box_ground_plane.cap3d", 1,
                      [&](configure& c) {
                          c.critical_box = critical_box;
                          c.spacemgr.spacemgr_type = pairing;
                          c.self_precision = precision;
                          c.coupling_precision = precision;
                      });
}

// The chosen pairing (simple-none here) ended the walks that neared the end
// of its one cell, just beyond the critical box, as if they had met a
// conductor (GROUND 16% low); octree-octree put cubes through the plane (5%).
TEST(CriticalBox, AGroundPlaneOutsideItKeepsEveryCapacitance) {
    const capacitances whole = run_ground_plane(false, kind::auto_kind);
    ASSERT_TRUE(whole.count("a"));
    for (kind pairing : {kind::auto_kind, kind::octree_octree}) {
        const capacitances critical = run_ground_plane(true, pairing);
        ASSERT_TRUE(critical.count("a")) << pairing;
        for (const char* net : {"a", "b", "GROUND"}) {
            ASSERT_TRUE(whole.at("a").count(net) && critical.at("a").count(net)) << net;
            const estimate w = whole.at("a").at(net), c = critical.at("a").at(net);
            EXPECT_TRUE(agree(w, c)) << "type " << pairing << ", a to " << net << ": whole window " << w.value
                                     << " +/- " << w.sigma << ", critical box " << c.value << " +/- "
                                     << c.sigma << " (" << (c.value - w.value) / std::hypot(w.sigma, c.sigma)
                                     << " sigma)";
        }
    }
}

}  // namespace
}  // namespace tolvar::regression
