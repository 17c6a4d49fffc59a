// Gaussian distances: the working distances against one neighbour, the
// limits from the dielectric stack and the window, the whole choice per gauss
// block, the touch warning and the flags set along the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss/update_dist.h"
#include "gauss_fixture.h"
#include "geometry/convex_decomposition.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

TEST(UpdateDist, ShrinksAgainstOneNeighbour) {
    cuboid_t own_box = box_of(0, 0, 0, 1, 1, 1);
    const shape_t own(own_box);
    nprism_t wedge;
    wedge.count = 3;
    wedge.vertices[0] = {3.0, 1.2}, wedge.vertices[1] = {3.0, 3.0}, wedge.vertices[2] = {1.2, 3.0};
    wedge.z0 = 0;
    wedge.z1 = 1;
    const shape_t wedge_shape(wedge);

    struct update_case {
        const char* what;
        shape_t neighbour;
        bool same_net;
        double lateral, up, down;  // after the update, from 1.5 / 1 / 1
    };
    auto box = [](double x0, double y0, double z0, double x1, double y1, double z1) {
        return shape_t(box_of(x0, y0, z0, x1, y1, z1));
    };
    const update_case cases[] = {
        {"other net straight above: room and lateral", box(0, 0, 1.3, 1, 1, 2), false, 0.3, 0.3, 1},
        {"other net straight below", box(0.2, 0.2, -2, 0.8, 0.8, -0.4), false, 0.4, 1, 0.4},
        {"other net beside", box(1.5, 0, 0, 2, 1, 1), false, 0.5, 1, 1},
        {"other net beyond the lateral distance", box(2.6, 0, 0, 3, 1, 1), false, 1.5, 1, 1},
        {"same net touching beside: ignored", box(1, 0, 0, 2, 1, 1), true, 1.5, 1, 1},
        {"same net touching above: ignored", box(0, 0, 1, 1, 1, 2), true, 1.5, 1, 1},
        {"same net at a real gap counts", box(1.2, 0, 0, 2, 1, 1), true, 0.2, 1, 1},
        {"prism: L-infinity gap to its slanted side", wedge_shape, false, 1.1, 1, 1},
    };
    for (const update_case& c : cases) {
        SCOPED_TRACE(c.what);
        update_dist d(own, 1.5, 1, 1);
        d.update(c.neighbour, c.same_net);
        EXPECT_NEAR(d.lateral, c.lateral, 1e-12);
        EXPECT_NEAR(d.up, c.up, 1e-12);
        EXPECT_NEAR(d.down, c.down, 1e-12);
    }
}

// The surface of one master whose blocks are given; returns the surface
// after initialize.
struct one_master {
    layout_fixture f;
    wire_net* master = nullptr;

    one_master() { master = &f.net("master"); }
    gaussian_surface build() {
        f.finish();
        master->construct_gauss_blocks();
        gaussian_surface s = f.surface();
        s.initialize(master);
        return s;
    }
};

// Lateral offsets of box i from its gauss block's box, on the four sides.
void expect_lateral(const gaussian_surface& s, std::size_t i, double d) {
    const cuboid_t& g = s.boxes.at(i).gauss->shape->outer;
    const cuboid_t& b = s.boxes.at(i).shape.outer;
    EXPECT_NEAR(g.min.coord[0] - b.min.coord[0], d, 1e-12) << "box " << i;
    EXPECT_NEAR(b.max.coord[0] - g.max.coord[0], d, 1e-12) << "box " << i;
    EXPECT_NEAR(g.min.coord[1] - b.min.coord[1], d, 1e-12) << "box " << i;
    EXPECT_NEAR(b.max.coord[1] - g.max.coord[1], d, 1e-12) << "box " << i;
}

TEST(GaussianDistances, LateralDistanceFromSizeWireWidthAndWindow) {
    struct lateral_case {
        const char* what;
        double mean_width;
        int boundary;
        cuboid_t block;
        double want;  // the final lateral distance: half the chosen one
    };
    const lateral_case cases[] = {
        {"20 x size 1 capped at 50 x width 0.1", 0.1, 1, box_of(0, 0, 0, 1, 1, 1), 2.5},
        {"20 x size 0.1", 1.0, 1, box_of(0, 0, 0, 0.1, 0.1, 0.1), 1.0},
        {"a Dirichlet window 0.5 away limits it", 0.1, 1, box_of(48.5, 0, 0, 49.5, 1, 1), 0.25},
        {"a Neumann window never does", 0.1, 2, box_of(48.5, 0, 0, 49.5, 1, 1), 2.5},
    };
    for (const lateral_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_master t;
        t.f.layout.mean_wire_width = c.mean_width;
        t.f.window(box_of(-50, -50, -50, 50, 50, 50), c.boundary);
        t.f.box(*t.master, c.block);
        const gaussian_surface s = t.build();
        ASSERT_TRUE(s.valid);
        ASSERT_EQ(s.boxes.size(), 1u);
        expect_lateral(s, 0, c.want);
        EXPECT_FALSE(s.thin_master);
    }
}

TEST(GaussianDistances, SameNetNeighboursAndTheFloor) {
    struct floor_case {
        const char* what;
        double mean_width;
        double gap;
        double want;
    };
    const floor_case cases[] = {
        {"touching block of the net is ignored", 0.1, 0.0, 2.5},
        {"width 0.02: floor 0.002 (0.001 is too small)", 0.02, 0.0001, 0.001},
        {"width 0.1: floor 0.005", 0.1, 0.0001, 0.0025},
        {"a wider gap than the floor", 0.1, 0.4, 0.2},
    };
    for (const floor_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_master t;
        t.f.layout.mean_wire_width = c.mean_width;
        t.f.box(*t.master, box_of(0, 0, 0, 1, 1, 1), "left");
        t.f.box(*t.master, box_of(1 + c.gap, 0, 0, 2 + c.gap, 1, 1), "right");
        const gaussian_surface s = t.build();
        ASSERT_TRUE(s.valid);
        ASSERT_EQ(s.boxes.size(), 2u);
        expect_lateral(s, 0, c.want);
        expect_lateral(s, 1, c.want);
    }
}

// Three prisms in a row, [0, 1], [1, 2] and [2, 3] x [0, 1]: the outer two
// stand 1 apart. Between two pieces of one polygon lies more of the polygon,
// not a gap, so only blocks that are not pieces of one polygon hold each
// other's surfaces in (to half the gap; the middle one then to four times
// that).
TEST(GaussianDistances, PiecesOfOnePolygonDoNotHoldEachOtherIn) {
    struct row_case {
        const char* what;
        bool pieces;
        const char* names[3];
        double want[3];
    };
    const row_case cases[] = {
        {"pieces of one polygon", true, {"p", "p", "p"}, {2.5, 2.5, 2.5}},
        {"pieces of two polygons", true, {"p", "p", "q"}, {0.5, 2.0, 0.5}},
        {"prisms of three names", false, {"a", "b", "c"}, {0.5, 2.0, 0.5}},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_master t;
        for (int i = 0; i < 3; ++i)
            t.f.prism(*t.master, {{i, 0.0}, {i + 1, 0.0}, {i + 1, 1.0}, {i, 1.0}}, 0, 1, c.names[i],
                      c.pieces);
        const gaussian_surface s = t.build();
        ASSERT_TRUE(s.valid);
        ASSERT_EQ(s.boxes.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) expect_lateral(s, i, c.want[i]);
    }
}

// The conductor grid enters a block in the cells its footprint crosses; the
// neighbours a gauss block sees must still be those a grid of bounding boxes
// gives. A star of 4400 vertices (some 3600 slanted pieces, enough for the
// neighbour search to go through the grid) inside a slit ring of another net
// that comes within 0.5 of its tips: every box comes out the same with
// either grid.
TEST(GaussianDistances, FootprintGridGivesTheBoundingBoxGridsDistances) {
    layout_fixture f;
    f.window(box_of(-50, -50, -1, 50, 50, 4), 2);
    auto split = [&](wire_net& net, const char* name, const std::vector<point2>& outline) {
        nprism_large_t poly;
        poly.vertices = outline;
        poly.count = poly.vertices.size();
        poly.z0 = 1.0;
        poly.z1 = 1.6;
        std::vector<nprism_large_t> pieces;
        ASSERT_TRUE(convex_decomposition(poly, pieces));
        for (const nprism_large_t& p : pieces) f.add(net, shape_t(p.to_nprism()), name, true);
    };
    std::vector<point2> star, ring;
    for (int i = 0; i < 4400; ++i) {
        const double a = 2 * M_PI * i / 4400, r = i % 2 == 0 ? 40 : 32;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    for (int i = 0; i <= 200; ++i) {
        const double a = 0.01 + (2 * M_PI - 0.02) * i / 200;
        ring.push_back({45 * std::cos(a), 45 * std::sin(a)});
    }
    for (int i = 200; i >= 0; --i) {
        const double a = 0.01 + (2 * M_PI - 0.02) * i / 200;
        ring.push_back({40.5 * std::cos(a), 40.5 * std::sin(a)});
    }
    wire_net& master = f.net("a");
    split(master, "a", star);
    wire_net& other = f.net("b");
    split(other, "b", ring);
    f.finish();
    ASSERT_GT(static_cast<double>(master.blocks.size()) * static_cast<double>(f.layout.all_blocks.size()),
              1e7);

    struct built {
        double cell;
        std::vector<cuboid_t> boxes;
        std::vector<double> distances;
        bool high_ratio_seen;
    };
    auto build = [&](bool by_footprint) {
        f.wire_grid.enter_by_footprint = by_footprint;
        f.wire_grid.initialize(f.layout.all_blocks, f.layout.raw.window.window, 1, 4);
        master.destruct_gauss_blocks();
        master.construct_gauss_blocks();
        gaussian_surface s = f.surface();
        s.initialize(&master);
        built b{f.wire_grid.cell_length, {}, {}, s.high_ratio_seen};
        EXPECT_TRUE(s.valid) << s.touch_warning;
        for (const auto& box : s.boxes) b.boxes.push_back(box.shape.outer);
        for (const auto& piece : s.pieces) b.distances.push_back(piece.distance);
        return b;
    };
    const built boxes = build(false);
    const built footprints = build(true);
    ASSERT_EQ(boxes.cell, footprints.cell);
    ASSERT_EQ(boxes.boxes.size(), footprints.boxes.size());
    for (std::size_t i = 0; i < boxes.boxes.size(); ++i) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(boxes.boxes[i].min.coord[a].value, footprints.boxes[i].min.coord[a].value)
                << "box " << i;
            EXPECT_EQ(boxes.boxes[i].max.coord[a].value, footprints.boxes[i].max.coord[a].value)
                << "box " << i;
        }
        if (HasFailure()) return;
    }
    EXPECT_EQ(boxes.distances, footprints.distances);
    EXPECT_EQ(boxes.high_ratio_seen, footprints.high_ratio_seen);
    // The other star holds the master's surface in where they come close.
    EXPECT_LT(*std::min_element(boxes.distances.begin(), boxes.distances.end()),
              *std::max_element(boxes.distances.begin(), boxes.distances.end()));
}

TEST(GaussianDistances, AnotherNetTooCloseTouchesTheMaster) {
    for (double gap : {0.0001, 0.0003}) {
        SCOPED_TRACE(gap);
        captured_channels log;
        one_master t;
        t.f.box(*t.master, box_of(0, 0, 0, 1, 1, 1), "m_blk");
        t.f.box(*t.master, box_of(5, 0, 0, 6, 1, 1), "m_far");
        wire_net& other = t.f.net("victim");
        t.f.box(other, box_of(1 + gap, 0, 0, 2, 1, 1), "v_blk");
        const gaussian_surface s = t.build();
        if (gap < 0.0002) {
            const std::string text =
                "WARNING: (Geometry) net master is touched by net victim, the touched blocks are m_blk and "
                "v_blk.\n";
            EXPECT_FALSE(s.valid);
            EXPECT_EQ(s.touch_warning, text);
            EXPECT_NE(log.warn().find(text), std::string::npos);
            EXPECT_TRUE(s.boxes.empty());
            EXPECT_TRUE(s.pieces.empty());
            EXPECT_TRUE(s.cum_area.empty());
            EXPECT_EQ(s.pdf_max, 1.0);
        } else {
            EXPECT_TRUE(s.valid);
            EXPECT_TRUE(s.touch_warning.empty());
            EXPECT_EQ(s.boxes.size(), 2u);
        }
    }
}

// A master on the wall of a Dirichlet window, or nearer to it than the
// touch gap, has no room for its surface; it is not touched by anything,
// least of all by itself or by a net that lies far off.
TEST(GaussianDistances, NoRoomAtTheWindowIsNoContact) {
    for (double gap : {0.0, 1e-9, 1e-5, 1.5e-4, 3e-4}) {
        SCOPED_TRACE(gap);
        captured_channels log;
        one_master t;
        t.f.box(*t.master, box_of(49 - gap, 0, 0, 50 - gap, 1, 1), "m_blk");
        t.f.box(t.f.net("far"), box_of(0, 0, 0, 1, 1, 1), "f_blk");
        const gaussian_surface s = t.build();
        if (gap >= 2e-4) {
            EXPECT_TRUE(s.valid) << s.touch_warning;
            continue;
        }
        const std::string text =
            "WARNING: (Geometry) net master has no room for a Gaussian surface round block m_blk: it lies on "
            "or outside the window, or on a dielectric interface.\n";
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.touch_warning, text);
        EXPECT_EQ(log.warn(), text);
    }
}

TEST(GaussianDistances, NeighbourAboveLimitsTheRoomAndTheLateralDistance) {
    one_master t;
    t.f.layout.mean_wire_width = 0.02;  // 50 x 0.02 = 1
    t.f.layout.dielectric_top = 10;
    t.f.box(*t.master, box_of(0, 0, 0, 1, 1, 1));
    wire_net& other = t.f.net("above");
    t.f.box(other, box_of(0, 0, 1.3, 1, 1, 2));
    const gaussian_surface s = t.build();
    ASSERT_EQ(s.boxes.size(), 1u);
    expect_lateral(s, 0, 0.15);
    EXPECT_NEAR(s.boxes[0].shape.outer.max.coord[2], 1.15, 1e-12);
    EXPECT_NEAR(s.boxes[0].shape.outer.min.coord[2], -0.15, 1e-12);
}

TEST(GaussianDistances, LateralDistancesCappedAtFourTimesTheSmallest) {
    one_master t;
    t.f.layout.mean_wire_width = 1.0;
    t.f.layout.dielectric_top = 10;
    // Sizes 0.01, 0.08 and 0.03 give 0.2, 1.6 and 0.6, halved.
    t.f.box(*t.master, box_of(0, 0, 0, 0.01, 0.01, 0.01), "a");
    t.f.box(*t.master, box_of(10, 0, 0, 10.08, 0.08, 0.08), "b");
    t.f.box(*t.master, box_of(20, 0, 0, 20.03, 0.03, 0.03), "c");
    const gaussian_surface s = t.build();
    ASSERT_EQ(s.boxes.size(), 3u);
    expect_lateral(s, 0, 0.1);
    expect_lateral(s, 1, 0.4);
    expect_lateral(s, 2, 0.3);
}

TEST(GaussianDistances, HalfWindowWhenTheMasterCoversMostOfTheConductorArea) {
    // The extended box is 40 x 40 with wire width 0.1: half of 32 x 32 is 512.
    for (double side : {20.0, 30.0}) {
        one_master t;
        t.f.box(*t.master, box_of(-side / 2, -side / 2, 0, side / 2, side / 2, 1));
        EXPECT_EQ(t.build().half_window, side * side > 512.0) << side;
    }
}

TEST(GaussianDistances, HighRatioSeenNeedsNestedConformalBoxes) {
    struct ratio_case {
        const char* what;
        double conformal;  // permittivity of the block beside the master; 0 for none
        bool cylinder;     // the block is a cylinder instead of a box
        double block_top;  // the master's top: above the stratified top 1 its checkpoint is looked at
        bool want;
    };
    const ratio_case cases[] = {
        {"ratio 7 / 3 among boxes", 7.0, false, 0.8, true},
        {"ratio 7 / 3 with a cylinder", 7.0, true, 0.8, false},
        {"ratio 5 / 3 only", 5.0, false, 0.8, false},
        {"ratio 5 / 3, checkpoint in vacuum", 5.0, false, 1.5, true},
        {"vacuum checkpoint, no conformal block", 0.0, false, 1.5, false},
    };
    for (const ratio_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_master t;
        t.f.layers({{-1e9, 1.0, 3.0}, {1.0, 1e9, 1.0}});
        // Conformal blocks reach higher than the layers: the checkpoint at the
        // dielectric top lies in vacuum.
        t.f.layout.dielectric_top = 1.2;
        t.f.box(*t.master, box_of(0, 0, 0.2, 0.1, 0.1, c.block_top));
        if (c.conformal > 0.0) {
            if (c.cylinder)
                t.f.dielectric(t.f.medium("cyl", c.conformal),
                               shape_t(cylinder_t{0.22, 0.05, 0.5, 0.1, 0.3}));
            else
                t.f.dielectric_box(c.conformal, box_of(0.12, 0, 0.2, 0.32, 0.1, 0.8));
        }
        const gaussian_surface s = t.build();
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.high_ratio_seen, c.want);
    }
}

TEST(GaussianDistances, LimitByTheDielectricStack) {
    layout_fixture f;
    // Interfaces at 0, 1, ..., 20 between layers of 2 and 3.
    std::vector<gauss_testing::layer_entry> stack;
    stack.push_back({-1e9, 0, 2.0});
    for (int i = 0; i < 20; ++i) stack.push_back({double(i), double(i + 1), i % 2 == 0 ? 3.0 : 2.0});
    stack.push_back({20, 1e9, 1.0});
    std::vector<medium_tag> tags;
    for (const auto& l : stack) tags.emplace_back(l.bottom, l.top, l.permittivity);
    f.layout.layers.initialize(tags);
    f.stack_set = true;
    f.layout.dielectric_top = 20;
    f.layout.dielectric_bottom = -1e9;
    f.finish();
    const gaussian_surface s = f.surface();
    const cuboid_t block = box_of(0, 0, 5.5, 1, 1, 5.6);
    // Three layers of room: above 2 x (8 - 5.6), below 2 x (5.5 - 3).
    EXPECT_NEAR(s.get_dist_by_layer(block), 4.8, 1e-12);
    f.settings.layout.multi_dielectric = configure::layout_arg::two;
    // Two layers: above 2 x (7 - 5.6), below 2 x (5.5 - 4).
    EXPECT_NEAR(s.get_dist_by_layer(block), 2.8, 1e-12);
    // Empty vacuum 5 above the block (beyond a dielectric top at 10.6), or 5
    // below it (beyond a dielectric bottom at 0.5): 0.4 x 5 either way. A
    // conductor in that vacuum makes the face an interface like the others.
    // Nearer, 2 off, the end leaves the block's middle extent, 1, rather
    // than 0.4 x 2.
    for (const double vacuum : {5.0, 2.0}) {
        SCOPED_TRACE(vacuum);
        const double want = std::max(0.4 * vacuum, 1.0);
        f.layout.dielectric_top = 5.6 + vacuum;
        f.layout.dielectric_bottom = -1e9;
        f.layout.find_stack_ends();
        EXPECT_NEAR(s.get_dist_by_layer(block), want, 1e-12);
        f.layout.dielectric_top = 20;
        f.layout.dielectric_bottom = 5.5 - vacuum;
        f.layout.find_stack_ends();
        EXPECT_NEAR(s.get_dist_by_layer(block), want, 1e-12);
    }
    f.box(f.net("below"), box_of(0, 0, 1, 1, 1, 2));
    f.layout.find_stack_ends();
    EXPECT_NEAR(s.get_dist_by_layer(block), 2.8, 1e-12);
    f.layout.dielectric_top = 7.6;
    f.layout.dielectric_bottom = -1e9;
    f.box(f.net("above"), box_of(0, 0, 9, 1, 1, 10));
    f.layout.find_stack_ends();
    EXPECT_NEAR(s.get_dist_by_layer(block), 2.8, 1e-12);

    // A block in the lowest layer has no interface below it: only the room
    // above limits it (0.4 x the 0.4 up to the dielectric top), never a
    // distance of zero or less; a block 0.1 under the top keeps its edge.
    layout_fixture two;
    two.layers({{-1e9, 1.0, 3.0}, {1.0, 1e9, 1.0}});
    two.layout.dielectric_top = 1.2;
    two.finish();
    EXPECT_NEAR(two.surface().get_dist_by_layer(box_of(0, 0, 0.2, 0.1, 0.1, 0.8)), 0.16, 1e-12);
    EXPECT_NEAR(two.surface().get_dist_by_layer(box_of(0, 0, 1.0, 0.1, 0.1, 1.1)), 0.1, 1e-12);

    layout_fixture single;
    single.layers({{-1e9, 1e9, 3.9}});
    single.finish();
    EXPECT_EQ(single.surface().get_dist_by_layer(block), 1e9);
}

// Two plates filling a reflecting window, 0..1 and 2..3, with a dielectric
// of permittivity e on one side of an interface and vacuum on the other:
// the surface of the plate inside the dielectric is the same whichever way
// up the stack stands. With the dielectric below, a surface of the lower
// plate kept by the dielectric's top to a fifth of the way up to it lies
// deep in the layer, where the potential hardly changes: it costs 60 to 75
// times the walks of the mirror image at 3.9 and 7.5, and never ends at 150.
TEST(GaussianDistances, AMasterUnderAnInterfaceStandsOffAsItsMirrorImage) {
    struct stack_case {
        double permittivity, interface;  // the interface with the dielectric below it
    };
    const stack_case cases[] = {{3.9, 1.25}, {7.5, 1.5}, {150, 1.013}};
    // The box round the lower plate with the dielectric below the interface
    // at z, or round the upper plate with it above 3 - z, turned back down.
    auto surface_box = [](double e, double z, bool upside_down) {
        one_master t;
        t.f.window(box_of(0, 0, 0, 10, 10, 3), 2);
        // As the layout steps set them for two 10 x 10 plates.
        t.f.layout.wire_width = t.f.layout.mean_wire_width = 10;
        t.f.layout.raw.window.extended_box = box_of(-400, -400, -400, 410, 410, 403);
        if (upside_down)
            t.f.layers({{-1e9, 3 - z, 1.0}, {3 - z, 1e9, e}});
        else
            t.f.layers({{-1e9, z, e}, {z, 1e9, 1.0}});
        t.f.box(*t.master, box_of(0, 0, upside_down ? 2 : 0, 10, 10, upside_down ? 3 : 1));
        t.f.box(t.f.net("other"), box_of(0, 0, upside_down ? 0 : 2, 10, 10, upside_down ? 1 : 3));
        const gaussian_surface s = t.build();
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.boxes.size(), 1u);
        if (s.boxes.empty()) return box_of(0, 0, 0, 0, 0, 0);
        cuboid_t b = s.boxes[0].shape.outer;
        if (upside_down) b = box_of(b.min.x(), b.min.y(), 3 - b.max.z(), b.max.x(), b.max.y(), 3 - b.min.z());
        return b;
    };
    for (const stack_case& c : cases) {
        SCOPED_TRACE(c.permittivity);
        const cuboid_t below = surface_box(c.permittivity, c.interface, false);
        const cuboid_t above = surface_box(c.permittivity, c.interface, true);
        // The one face inside the window, where start points are kept:
        // half-way to the other plate, in the vacuum beyond the interface.
        EXPECT_NEAR(below.max.z(), above.max.z(), 1e-9);
        EXPECT_NEAR(below.max.z(), 1.5, 1e-9);
    }
}

// A unit cube 1.5 over a ground plate, and a plate over it that covers half
// the window, each under a layer of 3.9 up to a stack end beyond which
// only vacuum lies. A layer thin against the conductor changes the answer
// by little, and neither squeezes the surface into itself nor makes the
// ground touch the master: the cube's box stands off by at least half its
// edge and at most as far as under no layer, the plate's box as under no
// layer. A layer with room keeps the box inside it.
TEST(GaussianDistances, AThinLayerUpToEmptyVacuumLeavesTheSurfaceItsRoom) {
    struct master_case {
        const char* what;
        cuboid_t block;
        bool half_window;
    };
    const master_case masters[] = {
        {"unit cube", box_of(0, 0, 2, 1, 1, 3), false},
        {"plate over half the window", box_of(-15, -15, 2, 15, 15, 2.5), true},
    };
    auto surface_box = [](const cuboid_t& block, double gap, bool& half_window) {
        one_master t;
        t.f.window(box_of(-50, -50, 0, 50, 50, 8), 2);
        t.f.layout.wire_width = t.f.layout.mean_wire_width = 1;
        const double end = block.max.z() + gap;
        t.f.layers({{-1e9, end, 3.9}, {end, 1e9, 1.0}});
        t.f.box(*t.master, block);
        t.f.box(t.f.net("ground"), box_of(-50, -50, 0, 50, 50, 0.5), "g");
        const gaussian_surface s = t.build();
        EXPECT_TRUE(s.valid) << s.touch_warning;
        EXPECT_EQ(s.boxes.size(), 1u);
        half_window = s.half_window;
        return s.boxes.empty() ? block : s.boxes[0].shape.outer;
    };
    for (const master_case& m : masters) {
        SCOPED_TRACE(m.what);
        bool half_window = false;
        const cuboid_t none = surface_box(m.block, 0, half_window);
        EXPECT_EQ(half_window, m.half_window);
        for (const double gap : {1e-9, 1e-7, 1e-5, 1e-3, 0.01, 0.1}) {
            SCOPED_TRACE(gap);
            const cuboid_t b = surface_box(m.block, gap, half_window);
            for (int a = 0; a < 3; ++a) {
                const double off[2] = {m.block.min.coord[a] - b.min.coord[a],
                                       b.max.coord[a] - m.block.max.coord[a]};
                const double off_none[2] = {m.block.min.coord[a] - none.min.coord[a],
                                            none.max.coord[a] - m.block.max.coord[a]};
                for (int side = 0; side < 2; ++side) {
                    if (m.half_window) {
                        EXPECT_NEAR(off[side], off_none[side], 1e-12) << "axis " << a;
                    } else {
                        EXPECT_GE(off[side], 0.5 - 1e-12) << "axis " << a;
                        EXPECT_LE(off[side], off_none[side] + 1e-12) << "axis " << a;
                    }
                }
            }
        }
    }
    bool half_window = false;
    const cuboid_t thick = surface_box(masters[0].block, 3, half_window);
    EXPECT_LT(thick.max.z(), 6);
}

TEST(GaussianDistances, LimitByTheWindow) {
    layout_fixture f;
    f.window(box_of(0, 0, 0, 10, 10, 10), 1);
    f.finish();
    const gaussian_surface s = f.surface();
    EXPECT_DOUBLE_EQ(s.get_dist_by_window(box_of(1, 2, 3, 8, 9, 9.5)), 0.5);
    EXPECT_DOUBLE_EQ(s.get_dist_by_window(box_of(0.25, 2, 3, 8, 9, 9)), 0.25);
    f.window(box_of(0, 0, 0, 10, 10, 10), 2);
    EXPECT_EQ(s.get_dist_by_window(box_of(0.25, 2, 3, 8, 9, 9)), 1e9);
}

}  // namespace
}  // namespace tolvar
