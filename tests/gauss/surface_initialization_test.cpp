// Building a surface once: the thin-master test, the choice of overlap
// index, the window flags, the cumulative areas and the pdf bound, and the
// surfaces that cannot be drawn from.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

using kind = configure::gauss_arg::gauss_kind;

TEST(SurfaceInitialization, ThinMasterTest) {
    struct thin_case {
        cuboid_t block;
        bool thin;
    };
    const thin_case cases[] = {
        {box_of(0, 0, 0, 1, 1, 1), false},     // 1 against 1500 x 1
        {box_of(0, 0, 0, 3000, 1, 1), true},   // 3000 against 1500 x 1
        {box_of(0, 0, 0, 1500, 1, 1), false},  // not above
    };
    for (const thin_case& c : cases) {
        layout_fixture f;
        f.window(box_of(-100, -100, -100, 3100, 100, 100), 1);
        wire_net& m = f.net("m");
        f.box(m, c.block);
        f.finish();
        m.construct_gauss_blocks();
        gaussian_surface s = f.surface();
        captured_channels log;
        s.initialize(&m);
        EXPECT_EQ(s.thin_master, c.thin) << c.block.max.coord[0];
        EXPECT_EQ(log.debug().find("It is thread master conductor.") != std::string::npos, c.thin);
        EXPECT_EQ(log.debug().find("single thread generate_bgs starts.\n"), 0u);
        EXPECT_NE(log.debug().find("number of gauss blocks is 1\n"), std::string::npos);
        EXPECT_TRUE(s.valid);
    }
}

// A surface of n unit boxes in a row, each overlapping the next by half.
struct row_of_boxes {
    layout_fixture f;
    wire_net* m = nullptr;
    explicit row_of_boxes(int boundary = 1, double length = 10) {
        f.window(box_of(0, 0, 0, length, 10, 10), boundary);
        m = &f.net("m");
        f.finish();
    }
    gaussian_surface build(std::size_t n, double step = 0.5) {
        gaussian_surface s = f.surface();
        double top, sides;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = 1 + step * static_cast<double>(i);
            s.append_cuboid_box(nullptr, box_of(x, 1, 1, x + 1, 2, 2), 0.5, 0.5, 0.5, top, sides);
        }
        s.prepare_sampling(m);
        return s;
    }
};

TEST(SurfaceInitialization, OverlapIndexSwitchesToTheGridAbove3000Boxes) {
    row_of_boxes t(1, 1600);
    const gaussian_surface listed = t.build(3000);
    EXPECT_EQ(listed.index.listed.size(), 3000u);
    EXPECT_TRUE(listed.index.grid.empty());
    const gaussian_surface gridded = t.build(3001);
    EXPECT_TRUE(gridded.index.listed.empty());
    EXPECT_EQ(gridded.index.cell_count, 1279u * 8u * 8u);  // window 1600 x 10 x 10, cell 1.251
    ASSERT_EQ(gridded.index.overlaps.size(), 3001u);
    // Each box overlaps its two neighbours (those two steps away only touch).
    for (std::size_t i : {0, 1, 1500, 2999}) {
        const auto& set = gridded.index.overlaps.at(&gridded.boxes[i]);
        EXPECT_EQ(set.size(), i == 0 ? 1u : 2u) << i;
        EXPECT_EQ(set.count(&gridded.boxes[i + 1]), 1u) << i;
        EXPECT_EQ(listed.index.overlaps.at(&listed.boxes[i]).size(), i == 0 || i == 2999 ? 1u : 2u) << i;
    }
}

TEST(SurfaceInitialization, OnlyANeumannWindowFlagsBoxesOutsideIt) {
    for (int boundary : {1, 2}) {
        row_of_boxes t(boundary);
        const gaussian_surface s = t.build(20);  // boxes from the 18th on pass x = 10
        for (std::size_t i = 0; i < s.boxes.size(); ++i)
            EXPECT_EQ(s.boxes[i].outside_window, boundary == 2 && i >= 17)
                << "box " << i << ", boundary " << boundary;
    }
}

TEST(SurfaceInitialization, CumulativeAreasEndAtExactlyOne) {
    row_of_boxes t;
    const gaussian_surface s = t.build(7, 0.3);
    ASSERT_EQ(s.cum_area.size(), s.pieces.size());
    // Seven unit cubes 0.3 apart: the twelve x faces inside a neighbour are
    // cut, all but slivers of the index's margin along their edges, and so
    // are the later cube's share of each 0.7 x 1 overlap of tops and of
    // bottoms.
    EXPECT_NEAR(s.total_area, 7 * 6.0 - 12.0 - 6 * 2 * 0.7, 1e-4);
    EXPECT_EQ(s.cum_area.back(), 1.0);
    for (std::size_t i = 1; i < s.cum_area.size(); ++i) EXPECT_LE(s.cum_area[i - 1], s.cum_area[i]);
    EXPECT_NEAR(s.cum_area[0], area_of(s.pieces[0].plane) / s.total_area, 1e-15);
}

TEST(SurfaceInitialization, PdfBoundByGaussType) {
    struct bound_case {
        kind type;
        double want;
    };
    // Pieces at distances 0.5 and 0.2, media of 3.9 and 2.5.
    const bound_case cases[] = {
        {kind::gauss_both, 3.9 / (0.8 * 0.2)},
        {kind::gauss_uniform, 1.0},
        {kind::gauss_dist, 1.0 / (0.8 * 0.2)},
        {kind::gauss_diel, 3.9},
        {kind::gauss_default, 3.9},
    };
    for (const bound_case& c : cases) {
        layout_fixture f;
        f.settings.gauss.gauss_type = c.type;
        f.medium("oxide", 3.9);
        f.medium("nitride", 2.5);
        wire_net& m = f.net("m");
        f.finish();
        gaussian_surface s = f.surface();
        double top, sides;
        s.append_cuboid_box(nullptr, box_of(0, 0, 0, 1, 1, 1), 0.5, 0.5, 0.5, top, sides);
        s.append_cuboid_box(nullptr, box_of(3, 0, 0, 4, 1, 1), 0.2, 0.5, 0.5, top, sides);
        s.prepare_sampling(&m);
        EXPECT_NEAR(s.pdf_max, c.want, 1e-12) << static_cast<int>(c.type);
        EXPECT_TRUE(s.valid);
    }
}

TEST(SurfaceInitialization, PdfBoundStaysFiniteForAZeroDistance) {
    layout_fixture f;
    f.medium("oxide", 3.9);
    wire_net& m = f.net("m");
    f.finish();
    gaussian_surface s = f.surface();
    double top, sides;
    s.append_cuboid_box(nullptr, box_of(0, 0, 0, 1, 1, 1), 0.0, 0.5, 0.5, top, sides);
    s.prepare_sampling(&m);
    EXPECT_TRUE(s.valid);
    EXPECT_NEAR(s.pdf_max, 3.9 / gaussian_surface::pdf_distance_floor, 1e-6);
}

TEST(SurfaceInitialization, SurfacesWithoutAreaAreInvalid) {
    const std::string text = "WARNING: (Geometry) net m has no Gaussian surface to start walks from.\n";
    {
        // A master without blocks has no gauss block and no box.
        layout_fixture f;
        wire_net& m = f.net("m");
        f.finish();
        gaussian_surface s = f.surface();
        captured_channels log;
        s.initialize(&m);
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.touch_warning, text);
        EXPECT_EQ(log.warn(), text);
        Sea::Random rng;
        EXPECT_FALSE(s.get_random_point(rng).accepted());
    }
    {
        // A box without extent has no area.
        layout_fixture f;
        wire_net& m = f.net("m");
        f.finish();
        gaussian_surface s = f.surface();
        double top, sides;
        s.append_cuboid_box(nullptr, box_of(1, 1, 1, 1, 1, 1), 0.5, 0.5, 0.5, top, sides);
        captured_channels log;
        s.prepare_sampling(&m);
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.touch_warning, text);
    }
}

TEST(SurfaceInitialization, ScaledPrismIsLogged) {
    layout_fixture f;
    f.settings.gauss.GaussZdistScale = 2.0;
    f.layout.dielectric_top = 100;
    wire_net& m = f.net("m");
    f.prism(m, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1);
    f.finish();
    m.construct_gauss_blocks();
    gaussian_surface s = f.surface();
    captured_channels log;
    s.initialize(&m);
    ASSERT_TRUE(s.valid);
    EXPECT_TRUE(s.zdist_scale_used);
    EXPECT_NE(log.debug().find("--GaussZdistScale configuration is effective.\n"), std::string::npos);
    // Lateral 2.5 (50 x 0.1, halved); the rooms above and below (5) allow
    // twice that vertically.
    const cuboid_t& b = s.boxes.at(0).shape.outer;
    EXPECT_NEAR(b.max.coord[0], 3.5, 1e-12);
    EXPECT_NEAR(b.max.coord[2], 6.0, 1e-12);
    EXPECT_NEAR(b.min.coord[2], -5.0, 1e-12);
}

}  // namespace
}  // namespace tolvar
