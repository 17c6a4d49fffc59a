// Floating surfaces: clearances, dropped blocks, the cumulative weights of
// every surface form, and the moves in and out of network reduction.
#include "layout/floating_conductors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

// A layout built by hand: the lists the floating step reads, filled from the
// stores, over a dielectric stack (one vacuum layer when none is given).
struct floating_layout : layout_fixture {
    explicit floating_layout(std::vector<medium_tag> stack = {}, double mean_width = 0.5) {
        layout.layers.initialize(stack);
        layout.mean_wire_width = mean_width;
    }
    void list() {
        layout.all_nets.clear();
        layout.all_blocks.clear();
        for (wire_net& n : layout.raw.net_store) layout.all_nets.push_back(&n);
        for (wire_block& b : layout.raw.block_store) layout.all_blocks.push_back(&b);
    }
    void build() {
        list();
        layout.construct_surface_for_floating(circuit_layout::block_search{});
    }
};

// The weights before normalisation, recovered from a cumulative list.
std::vector<double> increments(const std::vector<double>& cdf, std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = cdf[i] - (i == 0 ? 0.0 : cdf[i - 1]);
    return w;
}

void expect_cumulative(const std::vector<double>& cdf, std::size_t n) {
    ASSERT_GE(cdf.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_GE(cdf[i], i == 0 ? 0.0 : cdf[i - 1]) << "entry " << i;
    }
    EXPECT_EQ(cdf[n - 1], 1.0);
}

// A unit cube on z 1..2, 0.3 from a grounded neighbour, mean wire width 0.5.
struct lone_cube : floating_layout {
    wire_net& f;
    wire_block& cube;
    explicit lone_cube(std::vector<medium_tag> stack = {},
                       configure::floating_arg::floating_kind kind = configure::floating_arg::central)
        : floating_layout(std::move(stack)),
          f(net("f", true)),
          cube(box(f, box_of(0, 0, 1, 1, 1, 2), 0, "fc")) {
        settings.floating.floating_type = kind;
        wire_net& g = net("GROUND");
        box(g, box_of(1.3, 0, 1, 2, 1, 2), 0, "g");
        build();
    }
};

TEST(FloatingSurface, LoneCubeGetsTheCentralRegionWeights) {
    lone_cube c;
    EXPECT_DOUBLE_EQ(c.cube.d, 0.3);
    const std::vector<double>& cdf = c.f.surface_cdf();
    ASSERT_EQ(cdf.size(), 28u);
    expect_cumulative(cdf, 26);
    EXPECT_TRUE(c.f.surface_planes().empty());
    const double h = 0.15, l2 = floating_ln2;
    // Every weight of a unit cube in vacuum, before normalisation.
    std::vector<double> w(26);
    for (int i = 0; i < 6; ++i) w[i] = 1.0 / h;
    for (int i = 6; i < 18; ++i) w[i] = 2 * l2;
    for (int i = 18; i < 26; ++i) w[i] = 3 * h * (1 - l2);
    double total = 0;
    for (double v : w) total += v;
    const std::vector<double> got = increments(cdf, 26);
    for (int i = 0; i < 26; ++i) EXPECT_NEAR(got[i], w[i] / total, 1e-12) << "region " << i;
    EXPECT_DOUBLE_EQ(cdf[26], 1.0);  // the split height is the bottom in one layer
    EXPECT_DOUBLE_EQ(cdf[27], 0.0);  // and no side point lies below it
}

TEST(FloatingSurface, InterfaceAcrossTheCubeSplitsTheSides) {
    const double eb = 2.0, et = 5.0;
    struct form {
        configure::floating_arg::floating_kind kind;
        std::size_t regions;
    };
    for (const form f :
         {form{configure::floating_arg::central, 26}, form{configure::floating_arg::forward, 6}}) {
        lone_cube c({medium_tag(0, 1.5, eb), medium_tag(1.5, 10, et)}, f.kind);
        const std::vector<double>& cdf = c.f.surface_cdf();
        ASSERT_EQ(cdf.size(), f.regions + 2);
        expect_cumulative(cdf, f.regions);
        EXPECT_DOUBLE_EQ(cdf[f.regions], 1.5);
        EXPECT_NEAR(cdf[f.regions + 1], eb / (eb + et), 1e-15);
        // The bottom face weighs the lower permittivity, the top the upper.
        const std::vector<double> w = increments(cdf, f.regions);
        EXPECT_NEAR(w[5] / w[4], et / eb, 1e-12);
    }
}

TEST(FloatingSurface, InterfaceWithinTheClearanceKeepsTheWeightsIncreasing) {
    // The interface lies 0.1 above the top, inside the 0.15 of half the
    // clearance, under a permittivity twenty times higher: measured from the
    // interface the upper side height would be -0.1 and the side weights
    // negative. The box forms hold the split at the top, so every side
    // point lies in the lower part; the grown box of the easy form reaches
    // past the interface and splits there.
    struct form {
        configure::floating_arg::floating_kind kind;
        double split;
        double lower_share;
    };
    for (const form f :
         {form{configure::floating_arg::central, 2.0, 1.0}, form{configure::floating_arg::forward, 2.0, 1.0},
          form{configure::floating_arg::easy, 2.1, 1.25 / (1.25 + 0.05 * 20.0)}}) {
        lone_cube c({medium_tag(0, 2.1, 1.0), medium_tag(2.1, 10, 20.0)}, f.kind);
        const std::vector<double>& cdf = c.f.surface_cdf();
        const std::size_t n = cdf.size() - 2;
        expect_cumulative(cdf, n);
        for (double w : increments(cdf, n)) EXPECT_GE(w, 0.0);
        EXPECT_DOUBLE_EQ(cdf[n], f.split);
        EXPECT_NEAR(cdf[n + 1], f.lower_share, 1e-12);
    }
}

TEST(FloatingSurface, EasyFormUsesTheGrownBox) {
    lone_cube c({}, configure::floating_arg::easy);
    const std::vector<double>& cdf = c.f.surface_cdf();
    ASSERT_EQ(cdf.size(), 8u);
    // Sides 1.3 x 1.3 in plan and 1.3 high: every face weighs the same.
    for (double w : increments(cdf, 6)) EXPECT_NEAR(w, 1.0 / 6, 1e-12);
    EXPECT_DOUBLE_EQ(cdf[6], 0.85);  // the grown bottom
}

TEST(FloatingSurface, ClearanceIsCappedByTheMeanWireWidth) {
    floating_layout l({}, 0.2);
    wire_net& f = l.net("f", true);
    wire_block& b = l.box(f, box_of(0, 0, 0, 1, 1, 1));
    wire_net& g = l.net("GROUND");
    l.box(g, box_of(3, 0, 0, 4, 1, 1));
    l.build();
    EXPECT_DOUBLE_EQ(b.d, 0.2);
}

TEST(FloatingSurface, AnAbsorbingWindowBoundsTheClearanceAsAConductorWould) {
    // A unit cube 3 from its neighbour, mean wire width 1; the window's
    // nearest face is 0.25 off the cube's top.
    struct window_case {
        const char* name;
        int boundary;
        double top;  // of the window
        double d;
    };
    const window_case cases[] = {
        {"absorbing, top face 0.25 off", 1, 1.25, 0.25},
        {"reflecting: the window plays no part", 2, 1.25, 1.0},
        {"absorbing, every face farther than the width", 1, 5.0, 1.0},
        {"absorbing, top face on the cube: no bound", 1, 1.0, 1.0},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.name);
        floating_layout l({}, 1.0);
        l.layout.raw.window.boundary = c.boundary;
        l.layout.raw.window.window = box_of(-5, -5, -5, 10, 10, c.top);
        wire_net& f = l.net("f", true);
        wire_block& b = l.box(f, box_of(0, 0, 0, 1, 1, 1));
        wire_net& g = l.net("GROUND");
        l.box(g, box_of(4, 0, 0, 5, 1, 1));
        l.build();
        EXPECT_DOUBLE_EQ(b.d, c.d);
    }
}

TEST(FloatingSurface, OverlappingOrTouchingBlocksAreDroppedOnce) {
    struct contact {
        const char* name;
        double gap;  // from the floating block's right face to the other block
        const char* warning;
    };
    for (const contact c :
         {contact{"overlap", -0.2, "overlap between floating block {fb} and block {g}"},
          contact{"touch", 0.0, "floating block {fb} touches block {g}"},
          contact{"within contact distance", 5e-5, "floating block {fb} touches block {g}"}}) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        floating_layout l;
        wire_net& f = l.net("f", true);
        wire_block& b = l.box(f, box_of(0, 0, 0, 1, 1, 1), 0, "fb");
        wire_net& g = l.net("GROUND");
        l.box(g, box_of(1 + c.gap, 0, 0, 2, 1, 1), 0, "g");
        l.build();
        EXPECT_NE(channels.warn().find(c.warning), std::string::npos) << channels.warn();
        EXPECT_EQ(channels.warn().find("WARNING"), channels.warn().rfind("WARNING"));
        EXPECT_DOUBLE_EQ(b.shape.outer.min.coord[0], 1e9);
        EXPECT_DOUBLE_EQ(b.shape.outer.max.coord[2], 1e9);
        EXPECT_TRUE(b.shape.cuboid());
        EXPECT_TRUE(f.surface_cdf().empty());
    }
}

TEST(FloatingSurface, ManyBlockNetKeepsTheFacesOfItsClearBlocks) {
    captured_channels channels;
    floating_layout l;
    wire_net& f = l.net("f", true);
    wire_block& kept = l.box(f, box_of(0, 0, 0, 1, 2, 1), 0, "k");
    wire_block& dropped = l.box(f, box_of(5, 0, 0, 6, 1, 1), 0, "x");
    wire_net& g = l.net("GROUND");
    l.box(g, box_of(5.5, 0, 0.5, 7, 1, 2), 0, "g");
    l.box(g, box_of(1.4, 0, 0, 3, 2, 1), 0, "g2");
    l.build();
    EXPECT_DOUBLE_EQ(kept.d, 0.4);
    EXPECT_DOUBLE_EQ(dropped.shape.outer.min.coord[0], 1e9);
    ASSERT_EQ(f.surface_planes().size(), 6u);
    // The box grown by 0.4: 1.8 x 2.8 x 1.8, faces weighed by area.
    const double areas[6] = {2.8 * 1.8, 1.8 * 1.8, 1.8 * 2.8, 2.8 * 1.8, 1.8 * 1.8, 1.8 * 2.8};
    double total = 0;
    for (double a : areas) total += a;
    expect_cumulative(f.surface_cdf(), 6);
    const std::vector<double> w = increments(f.surface_cdf(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(w[i], areas[i] / total, 1e-12) << "face " << i;
    EXPECT_DOUBLE_EQ(std::get<rectangle_t>(f.surface_planes()[3]).x, -0.4);
}

TEST(FloatingSurface, PrismForwardWeighsSidesByTheirOffsets) {
    floating_layout l;
    wire_net& f = l.net("f", true);
    // A right triangle with a slanted hypotenuse, 1 high.
    wire_block& p = l.prism(f, {{0, 0}, {2, 0}, {0, 2}}, 0, 1);
    wire_net& g = l.net("GROUND");
    l.box(g, box_of(-1, -1, 1.25, 3, 3, 2));
    l.build();
    EXPECT_DOUBLE_EQ(p.d, 0.25);
    // 2 triangles, then the sides along x, the hypotenuse and the side along y.
    ASSERT_EQ(f.surface_planes().size(), 5u);
    ASSERT_EQ(f.surface_cdf().size(), 8u);
    expect_cumulative(f.surface_cdf(), 5);
    const double offsets[3] = {0.25, 0.25 * std::sqrt(2.0), 0.25};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(f.surface_cdf()[5 + j], offsets[j], 1e-12) << "side " << j;
    std::vector<double> w(5);
    for (int k = 0; k < 5; ++k) w[k] = area_of(f.surface_planes()[k]) / (k < 2 ? 0.25 : offsets[k - 2]);
    double total = 0;
    for (double v : w) total += v;
    const std::vector<double> got = increments(f.surface_cdf(), 5);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], w[k] / total, 1e-12) << "face " << k;
}

TEST(FloatingSurface, PrismEasyUsesTheGrownPrism) {
    floating_layout l;
    l.settings.floating.floating_type_prism = configure::floating_arg::prism_easy;
    wire_net& f = l.net("f", true);
    l.prism(f, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1);
    wire_net& g = l.net("GROUND");
    l.box(g, box_of(-2, -2, 1.5, 3, 3, 2));
    l.build();
    // The grown square has 8 vertices: 12 cap triangles and 8 sides.
    ASSERT_EQ(f.surface_planes().size(), 20u);
    ASSERT_EQ(f.surface_cdf().size(), 20u);
    expect_cumulative(f.surface_cdf(), 20);
    EXPECT_DOUBLE_EQ(std::get<triangle_t>(f.surface_planes().front()).z, -0.5);
}

TEST(FloatingSurface, LoneCylinderEndsThePreparationNamingTheNet) {
    captured_channels channels;
    floating_layout l;
    wire_net& f = l.net("can", true);
    l.cylinder(f, 0, 0, 0, 1, 1);
    wire_net& g = l.net("GROUND");
    l.box(g, box_of(3, 3, 0, 4, 4, 1));
    l.list();
    const std::string text = layout_testing::fatal_text([&] { l.layout.construct_surface_for_floating({}); });
    EXPECT_NE(text.find("floating net can is a single cylinder"), std::string::npos) << text;
}

TEST(FloatingSurface, CountLinesAndTheAcceleratedSearch) {
    captured_channels channels;
    floating_layout l;
    wire_net& f1 = l.net("f1", true);
    l.box(f1, box_of(0, 0, 0, 1, 1, 1), 0, "a");
    wire_net& f2 = l.net("f2", true);
    l.box(f2, box_of(0, 5, 0, 1, 6, 1), 0, "b");
    wire_net& g = l.net("GROUND");
    wire_block& near_a = l.box(g, box_of(0.5, 0, 0.5, 2, 1, 2), 0, "g");
    for (int i = 0; i < 50000; ++i) l.box(g, box_of(100 + i, 0, 0, 100.5 + i, 1, 1), 0, "filler");
    l.list();
    // The grid's answer: the one block that overlaps a, nothing near b.
    int searches = 0;
    l.layout.construct_surface_for_floating([&](const cuboid_t& query) {
        ++searches;
        EXPECT_NEAR(query.max.coord[0] - query.min.coord[0], 2.0, 1e-12);  // widened by the mean width
        return query.min.coord[1] < 1 ? std::vector<const wire_block*>{&near_a, f1.blocks[0]}
                                      : std::vector<const wire_block*>{};
    });
    EXPECT_EQ(searches, 2);
    EXPECT_NE(channels.debug().find("0 additional floating masters of all 3\n"), std::string::npos);
    EXPECT_NE(channels.debug().find("2 real floating nets of all 3\n"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = channels.debug().find("use accelerated floating d\n"); at != std::string::npos;
         at = channels.debug().find("use accelerated floating d\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(channels.error().find("Floating block {a} will be ignored"), std::string::npos);
    EXPECT_DOUBLE_EQ(f2.blocks[0]->d, 0.5);  // nothing within reach: the mean width
}

TEST(FloatingNets, RestoreUndoesRemove) {
    floating_layout l;
    wire_net& f1 = l.net("f1", true);
    l.box(f1, box_of(0, 0, 0, 1, 1, 1));
    wire_net& f2 = l.net("f2", true);
    l.box(f2, box_of(3, 0, 0, 4, 1, 1));
    l.box(f2, box_of(5, 0, 0, 6, 1, 1));
    wire_net& w = l.net("w");
    l.box(w, box_of(8, 0, 0, 9, 1, 1));
    l.list();

    l.layout.remove_floating({&f2, &w});
    EXPECT_TRUE(f1.floating && f1.blocks[0]->floating && !f1.blocks[0]->removed);
    EXPECT_FALSE(f2.floating);
    for (const wire_block* b : f2.blocks) EXPECT_TRUE(!b->floating && b->removed);
    EXPECT_FALSE(w.blocks[0]->removed);  // not floating: never a reduction net
    ASSERT_EQ(l.layout.reduction_nets, std::vector<wire_net*>{&f2});

    l.layout.restore_floating();
    EXPECT_TRUE(l.layout.reduction_nets.empty());
    for (const wire_net* n : {&f1, &f2}) {
        EXPECT_TRUE(n->floating);
        for (const wire_block* b : n->blocks) EXPECT_TRUE(b->floating && !b->removed);
    }
    EXPECT_FALSE(w.floating || w.blocks[0]->floating);

    l.layout.remove_floating();
    EXPECT_EQ(l.layout.reduction_nets, (std::vector<wire_net*>{&f1, &f2}));
}

}  // namespace
}  // namespace tolvar
