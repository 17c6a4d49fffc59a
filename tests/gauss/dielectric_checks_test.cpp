// Dielectric safety checks: interfaces and conformal blocks whose
// permittivity ratio lies outside [1 / 1.7, 1.7], and the measures they add.

#include <gtest/gtest.h>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using gauss_testing::box_of;
using gauss_testing::layout_fixture;

TEST(DielectricChecks, InterfacesCrossedByAHeightRange) {
    layout_fixture f;
    // 3.9 over 2.5 (1.56) and 2.5 over 3.9 (0.64) are safe; 4.4 over 2.5 (1.76) is not.
    f.layers({{-1e9, 0, 2.5}, {0, 1, 3.9}, {1, 2, 2.5}, {2, 1e9, 4.4}});
    f.finish();
    const gaussian_surface s = f.surface();
    struct range_case {
        const char* what;
        double high, low;
        bool unsafe;
    };
    const range_case cases[] = {
        {"across 3.9 over 2.5", 0.5, -0.5, false},   {"across 2.5 over 3.9 as well", 1.5, -0.5, false},
        {"across 4.4 over 2.5", 2.5, 1.5, true},     {"the whole stack", 2.5, -0.5, true},
        {"inside one layer", 0.8, 0.2, false},       {"starting on the unsafe interface", 2.5, 2.0, true},
        {"ending just below it", 1.999, 1.5, false}, {"an empty range", 0.2, 0.8, false},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.is_unsafe_z_range(c.high, c.low), c.unsafe);
    }
}

TEST(DielectricChecks, ConformalBlocksAgainstTheirCoverOrTheirLayers) {
    struct block_case {
        const char* what;
        double inner;  // permittivity of the small block; 0 for none
        double outer;  // permittivity of the block round it; 0 for none
        bool unsafe;
    };
    // The layer has permittivity 4: 7 against it is out of bounds (0.57).
    const block_case cases[] = {
        {"7 inside 4.5 (0.64): safe", 7.0, 4.5, false},
        {"7 inside 3.9 (0.557): unsafe", 7.0, 3.9, true},
        {"7 alone in a layer of 4", 7.0, 0.0, true},
        {"4.5 alone in a layer of 4", 0.0, 4.5, false},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        layout_fixture f;
        f.layers({{-1e9, 1e9, 4.0}});
        // The grid has one cell here, so it answers in the order given: the
        // inner block before its cover.
        if (c.inner > 0.0) f.dielectric_box(c.inner, box_of(2, 2, 0, 3, 3, 1));
        if (c.outer > 0.0) f.dielectric_box(c.outer, box_of(1, 1, -1, 4, 4, 2));
        f.finish();
        const gaussian_surface s = f.surface();
        cuboid_t region = box_of(0, 0, -2, 5, 5, 3);
        EXPECT_EQ(s.is_unsafe_medium_block(shape_t(region)), c.unsafe);
        // A region that misses the blocks finds nothing.
        cuboid_t away = box_of(10, 10, 0, 11, 11, 1);
        EXPECT_FALSE(s.is_unsafe_medium_block(shape_t(away)));
    }
}

struct enclosure {
    layout_fixture f;
    wire_net* n = nullptr;
    explicit enclosure(bool conformal_flag) {
        // 4.4 over 2.5 at z = 1.5, above the block's top at 1.
        f.layers({{-1e9, 1.5, 2.5}, {1.5, 1e9, 4.4}});
        n = &f.net("n");
        f.box(*n, box_of(0, 0, 0, 1, 1, 1));
        f.dielectric_box(9.0, box_of(1.5, 0, -0.5, 2, 1, 0.5));  // unsafe against 2.5
        f.layout.has_conformal = conformal_flag;
        f.finish();
        n->construct_gauss_blocks();
    }
};

TEST(DielectricChecks, EnclosureMeasuresOfABoxBlock) {
    {
        enclosure t(false);
        gaussian_surface s = t.f.surface();
        // The top band reaches 2 (up 0.5) and crosses the interface; the side
        // band spans it too; the bottom band does not.
        s.check_enclosure_cuboid(t.n->gauss_blocks()[0], 0.1, 0.5, 0.5, 1.0, 4.0);
        EXPECT_DOUBLE_EQ(s.unsafe_measure, 1.0 + 4.0);
        EXPECT_DOUBLE_EQ(s.total_measure, 2.0 + 4.0);
        // Without conformal dielectrics the unsafe block beside it is never looked at.
        s.check_enclosure_cuboid(t.n->gauss_blocks()[0], 0.5, 0.2, 0.5, 1.0, 4.0);
        EXPECT_DOUBLE_EQ(s.unsafe_measure, 5.0);
        EXPECT_DOUBLE_EQ(s.total_measure, 12.0);
    }
    {
        enclosure t(true);
        gaussian_surface s = t.f.surface();
        // Lateral 0.1: the region (grown by 0.2) misses the block at x = 1.5.
        s.check_enclosure_cuboid(t.n->gauss_blocks()[0], 0.1, 0.2, 0.5, 1.0, 4.0);
        EXPECT_DOUBLE_EQ(s.unsafe_measure, 0.0);
        // Lateral 0.5: the region reaches it, and all of the total is unsafe.
        s.check_enclosure_cuboid(t.n->gauss_blocks()[0], 0.5, 0.2, 0.5, 1.0, 4.0);
        EXPECT_DOUBLE_EQ(s.unsafe_measure, 6.0);
        EXPECT_DOUBLE_EQ(s.total_measure, 12.0);
    }
}

TEST(DielectricChecks, EnclosureOfAPrismBlockUsesItsGrownPlan) {
    layout_fixture f;
    f.layers({{-1e9, 1e9, 2.5}});
    wire_net& n = f.net("n");
    f.prism(n, {{0, 0}, {2, 0}, {0, 2}}, 0, 1);
    // Beyond the hypotenuse: inside the plan grown by 2 x 0.5 only.
    f.dielectric_box(9.0, box_of(1.6, 1.6, 0, 2, 2, 1));
    f.finish();
    n.construct_gauss_blocks();
    for (double d : {0.2, 0.5}) {
        gaussian_surface s = f.surface();
        s.check_enclosure_nprism(n.gauss_blocks()[0], d, 0.3, 0.3, 2.0, 6.0);
        EXPECT_DOUBLE_EQ(s.total_measure, 10.0);
        EXPECT_DOUBLE_EQ(s.unsafe_measure, d > 0.3 ? 10.0 : 0.0) << d;
    }
}

}  // namespace
}  // namespace tolvar
