// A master's Gaussian surface inside an absorbing window: walks start on it,
// and a start point closer to the window than the landing distance could
// make no first hop, so every box of the surface keeps clear of the window's
// faces, whichever face the master stands near and whatever its shape.

#include <gtest/gtest.h>

#include <string>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

// The smallest cube distance from a box to the faces of the window; negative
// when the box reaches past one.
double clearance(const cuboid_t& box, const cuboid_t& window) {
    double c = 1e9;
    for (int a = 0; a < 3; ++a) {
        c = std::min(c, box.min.coord[a].value - window.min.coord[a].value);
        c = std::min(c, window.max.coord[a].value - box.max.coord[a].value);
    }
    return c;
}

TEST(AbsorbingWindowSurface, EveryBoxKeepsClearOfTheWindowFaces) {
    enum shape_kind { box_shape, cylinder_shape, prism_shape };
    struct surface_case {
        const char* what;
        shape_kind shape;
        double x, z;  // the master's low corner (box, prism) or centre of its base (cylinder)
    };
    // The window is [-50, 50] on every axis; each master is 1 wide and 1
    // high and stands 0.5 off one face.
    const surface_case cases[] = {
        {"box by the high-x wall", box_shape, 48.5, 0},
        {"box under the ceiling", box_shape, 0, 48.5},
        {"box on the floor's doorstep", box_shape, 0, -49.5},
        {"cylinder by the high-x wall", cylinder_shape, 49, 0},
        {"cylinder under the ceiling", cylinder_shape, 0, 48.5},
        {"prism by the high-x wall", prism_shape, 48.5, 0},
        {"prism on the floor's doorstep", prism_shape, 0, -49.5},
    };
    for (const surface_case& c : cases) {
        SCOPED_TRACE(c.what);
        layout_fixture f;
        wire_net& master = f.net("master");
        switch (c.shape) {
            case box_shape:
                f.box(master, box_of(c.x, 0, c.z, c.x + 1, 1, c.z + 1));
                break;
            case cylinder_shape:
                f.cylinder(master, c.x, 0.5, c.z + 0.5, 0.5, 0.5);
                break;
            case prism_shape:
                f.prism(master, {{c.x, 0}, {c.x + 1, 0}, {c.x + 0.5, 1}}, c.z, c.z + 1);
                break;
        }
        f.finish();
        master.construct_gauss_blocks();
        gaussian_surface s = f.surface();
        captured_channels quiet;
        s.initialize(&master);
        ASSERT_TRUE(s.valid);
        ASSERT_FALSE(s.boxes.empty());
        for (const gaussian_surface::surface_block& b : s.boxes)
            EXPECT_GE(clearance(b.shape.outer, f.layout.raw.window.window), 1e-4);
    }
}

}  // namespace
}  // namespace tolvar
