// The master's window joined with the nearest conductor of a non-floating
// net that can end its walks.

#include <gtest/gtest.h>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using gauss_testing::box_of;
using gauss_testing::layout_fixture;

void expect_box(const cuboid_t& got, const cuboid_t& want) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(got.min.coord[a], want.min.coord[a], 1e-12) << "axis " << a;
        EXPECT_NEAR(got.max.coord[a], want.max.coord[a], 1e-12) << "axis " << a;
    }
}

// A small master in the middle of its window (0, 0, -1) to (1, 1, 2), whose
// centre is (0.5, 0.5, 0.5).
struct small_master {
    layout_fixture f;
    wire_net* master = nullptr;
    const cuboid_t window = box_of(0, 0, -1, 1, 1, 2);
    small_master() {
        master = &f.net("master");
        f.box(*master, box_of(0.4, 0.4, 0, 0.6, 0.6, 1));
    }
    cuboid_t find() {
        f.finish();
        return f.surface().find_nearest_nofloating_net(master, window);
    }
};

TEST(MasterWindow, ConductorStraightBelowKeepsTheWindow) {
    small_master t;
    t.f.box(t.f.net("under"), box_of(0.4, 0.4, -0.8, 0.6, 0.6, -0.2));
    expect_box(t.find(), t.window);
}

TEST(MasterWindow, FloatingNetsAndTheMasterItselfDoNotCount) {
    small_master t;
    t.f.box(t.f.net("float", true), box_of(0.4, 0.4, -0.8, 0.6, 0.6, -0.2));
    t.f.box(*t.master, box_of(2, 0.4, 0, 3, 0.6, 1));
    // Nothing qualifies anywhere: the window itself is the answer.
    expect_box(t.find(), t.window);
}

TEST(MasterWindow, BlockWithinHalfTheWindowEndsTheSearchAtOnce) {
    small_master t;
    // L-infinity distance 0.4 from the centre, in the -x slab of a window 1 wide.
    t.f.box(t.f.net("near"), box_of(-0.5, 0.45, 0, 0.1, 0.55, 1));
    expect_box(t.find(), box_of(-0.5, 0, -1, 1, 1, 2));
}

TEST(MasterWindow, NearestBlockFarAwayWidensTheWindowToItsDistance) {
    small_master t;
    t.f.box(t.f.net("far"), box_of(3.5, 0.4, 0, 4, 0.6, 1));  // 3 from the centre
    t.f.box(t.f.net("farther"), box_of(0.4, 5.5, 0, 0.6, 6, 1));
    // The block's box joined with the square of half side 3 round the centre.
    expect_box(t.find(), box_of(-2.5, -2.5, -1, 4, 3.5, 2));
}

}  // namespace
}  // namespace tolvar
