// The walked unit and the scale check. A layout of conductors thinner than
// 0.1 um is walked at the power of ten that brings its thinnest one up to
// that, each block measured as the file writes it; what no scale makes whole
// (a layout beyond the ends of walk space, conductors thinner than 1e-7 um)
// is stopped, or warned about, with a message that says lengths are
// micrometres and gives them as written.
#include "layout/layout_scale.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

// The two-wire layout of the examples, every length times `scale`.
void two_wires(layout_fixture& f, double scale) {
    auto s = [scale](double x0, double y0, double z0, double x1, double y1, double z1) {
        return box_of(x0 * scale, y0 * scale, z0 * scale, x1 * scale, y1 * scale, z1 * scale);
    };
    f.window(s(-6, -6, 0, 16, 16, 8), 2);
    f.plate("oxide", 8 * scale, 3.9);
    f.box(f.net("GROUND"), s(-5, -5, 0, 15, 15, 0.5), 0, "plane");
    f.box(f.net("net_a"), s(0, 3, 1, 10, 4, 1.6), 0, "wire_a");
    f.box(f.net("net_b"), s(0, 6, 1, 10, 7, 1.6), 0, "wire_b");
}

// What a run does before the check: the layout walked at the scale its
// thinnest conductor chooses, then its blocks step.
void prepare_as_a_run(layout_fixture& f) {
    scale_layout(f.layout, choose_length_scale(f.layout));
    f.layout.process_blocks(f.printer);
}

// The pieces of one polygon, stored as a reader stores them: one after the
// other, each a convex piece, each after the first continuing the one
// before.
void polygon_pieces(layout_fixture& f, wire_net& n, const std::vector<cuboid_t>& pieces) {
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        wire_block& b = f.box(n, pieces[k], 0, "pa");
        b.convex_subblock = true;
        b.continues_written_block = k > 0;
    }
}

// A polygon 10 x 1 x 0.6 split into 1,000 slivers 0.01 wide.
void sliced_polygon(layout_fixture& f) {
    std::vector<cuboid_t> slivers;
    for (int k = 0; k < 1000; ++k) slivers.push_back(box_of(k * 0.01, 9, 1, k * 0.01 + 0.01, 10, 1.6));
    polygon_pieces(f, f.net("net_c"), slivers);
}

TEST(LayoutScale, MicrometreLayoutsPassAndOthersAreNamed) {
    auto too_high = [](const char* reach) {
        return std::string("ERROR: (Geometry) the layout reaches the height ") + reach +
               " um from z = 0. The dielectric stack ends at the heights -1e+09 and 1e+09 um, which also "
               "stand for nowhere, so every height must lie between them. Lengths are micrometres; give the "
               "heights from near z = 0.\n";
    };
    auto too_far = [](const char* reach, char axis) {
        return std::string("ERROR: (Geometry) the layout reaches ") + reach + " um from " + axis +
               " = 0. Walk space ends at -1e+09 and 1e+09 um, which also stand for nowhere, so every x and "
               "y must lie between them. Lengths are micrometres; give x and y from near 0.\n";
    };
    // Walked at the largest scale, 1e6, lengths as written: the contact
    // distance is 1e-10 um.
    const std::string too_thin =
        "ERROR: (Geometry) every conductor block is thinner than 1e-09 um; the thickest, block wire_a of net "
        "net_a, is 6e-10 um thin. Lengths are micrometres, and walks reach a conductor at 1e-10 um, which "
        "cannot resolve such a layout; give the layout in micrometres.\n";
    const std::string thin =
        "WARNING: (Geometry) block plane of net GROUND is 5e-09 um thin. Lengths are micrometres, and walks "
        "reach a conductor at 1e-10 um, which biases the capacitance of blocks thinner than 1e-08 um.\n";
    const struct {
        double scale;
        std::string error;    // empty: the check passes
        std::string warning;  // what it warns about when it passes
    } cases[] = {
        {1.0, "", ""},
        {1e3, "", ""},
        {32768, "", ""},  // reaches 524,288 um
        {1e6, "", ""},
        {5e7, "", ""},                       // 8e8 um wide
        {1e8, too_far("1.6e+09", 'x'), ""},  // 8e8 um high, 1.6e9 um wide
        {2e8, too_high("1.6e+09"), ""},
        // Walked larger, down to conductors of 1e-7 um.
        {1e-2, "", ""},
        {1e-3, "", ""},
        {1e-6, "", ""},
        {1e-8, "", thin},
        {1e-9, too_thin, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        captured_channels channels;
        layout_fixture f;
        two_wires(f, c.scale);
        prepare_as_a_run(f);
        if (c.error.empty()) {
            check_layout_scale(f.layout);
            EXPECT_EQ(channels.error(), "");
            EXPECT_EQ(channels.warn(), c.warning);
        } else {
            EXPECT_EQ(fatal_text([&] { check_layout_scale(f.layout); }), "GEOMETRY ERROR. \n");
            EXPECT_EQ(channels.error(), c.error);
        }
    }
}

// Every coordinate is bound, by the ends of walk space: the layout moved
// to 5e8 um along any axis passes, moved to 1e9 um it is refused, with a
// message that names the axis.
TEST(LayoutScale, EveryCoordinateIsBound) {
    const struct {
        double dx, dy, dz;
        const char* error;  // the start of the message; null: the check passes
    } cases[] = {
        {600000, 600000, 0, nullptr},
        {5e8, -5e8, 0, nullptr},
        {0, 0, 5e8, nullptr},
        {0, 0, -5e8, nullptr},
        {1e9, 0, 0, "ERROR: (Geometry) the layout reaches 1e+09 um from x = 0."},
        {0, -1e9 - 8, 0, "ERROR: (Geometry) the layout reaches 1e+09 um from y = 0."},
        {1e13, 1e13, 0, "ERROR: (Geometry) the layout reaches 1e+13 um from x = 0."},
        {1e16, 0, 0, "ERROR: (Geometry) the layout reaches 1e+16 um from x = 0."},
        {0, 0, 1e9, "ERROR: (Geometry) the layout reaches the height 1e+09 um"},
        {0, 0, -1e9 - 8, "ERROR: (Geometry) the layout reaches the height 1e+09 um"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy) + ", " + std::to_string(c.dz));
        captured_channels channels;
        layout_fixture f;
        auto moved = [&c](double x0, double y0, double z0, double x1, double y1, double z1) {
            return box_of(x0 + c.dx, y0 + c.dy, z0 + c.dz, x1 + c.dx, y1 + c.dy, z1 + c.dz);
        };
        f.window(moved(-6, -6, 0, 16, 16, 8), 2);
        f.plate("oxide", 8 + c.dz, 3.9);
        f.box(f.net("GROUND"), moved(-5, -5, 0, 15, 15, 0.5), 0, "plane");
        f.box(f.net("net_a"), moved(0, 3, 1, 10, 4, 1.6), 0, "wire_a");
        f.layout.process_blocks(f.printer);
        if (c.error == nullptr) {
            check_layout_scale(f.layout);
            EXPECT_EQ(channels.error(), "");
        } else {
            EXPECT_EQ(fatal_text([&] { check_layout_scale(f.layout); }), "GEOMETRY ERROR. \n");
            EXPECT_EQ(channels.error().rfind(c.error, 0), 0u) << channels.error();
        }
    }
}

// Blocks are judged as the file gives them: a block thinner than any scale
// makes whole, among others, is warned about, never refused; the pieces of
// one polygon count as the polygon, and only the pieces the window keeps.
TEST(LayoutScale, OneThinBlockIsAWarningAndPiecesCountAsTheirPolygon) {
    const std::string sliver_warning =
        "WARNING: (Geometry) block sliver of net net_c is 5e-09 um thin. Lengths are micrometres, and walks "
        "reach a conductor at 1e-10 um, which biases the capacitance of blocks thinner than 1e-08 um.\n";
    const auto sliver = [](layout_fixture& f) -> wire_net& {
        wire_net& n = f.net("net_c");
        f.box(n, box_of(0, 9, 1, 10, 9.000000005, 1.6), 0, "sliver");
        return n;
    };
    const struct {
        const char* what;
        std::function<void(layout_fixture&)> add;
        std::string warning;
    } cases[] = {
        {"a block 5e-9 wide", [&](layout_fixture& f) { sliver(f); }, sliver_warning},
        {"a polygon cut into 1,000 slivers", sliced_polygon, ""},
        // The window ends at x = 16: it drops the polygon's first piece and
        // cuts its second, which is no piece of the sliver.
        {"a block 5e-9 wide before a polygon whose first piece the window drops",
         [&](layout_fixture& f) {
             polygon_pieces(f, sliver(f),
                            {box_of(16.5, 9, 1, 17.5, 10, 1.6), box_of(15, 9, 1, 16.5, 10, 1.6)});
         },
         sliver_warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        captured_channels channels;
        layout_fixture f;
        two_wires(f, 1.0);
        c.add(f);
        prepare_as_a_run(f);
        check_layout_scale(f.layout);
        EXPECT_EQ(channels.error(), "");
        EXPECT_EQ(channels.warn(), c.warning);
    }
}

// Adds three legs 1 nm x 1 nm x 0.5 um of net a meeting at a corner, the
// box round them 0.5 um on every side, named `names`. `polygons`: each leg
// a polygon of one piece, as a reader stores it.
std::function<void(layout_fixture&)> tripod(std::array<std::string, 3> names, bool polygons = false) {
    return [names, polygons](layout_fixture& f) {
        wire_net& a = f.net("a");
        const cuboid_t legs[3] = {box_of(0, 0, 2, 0.5, 0.001, 2.001), box_of(0, 0.001, 2, 0.001, 0.5, 2.001),
                                  box_of(0, 0, 2.001, 0.001, 0.001, 2.5)};
        for (int k = 0; k < 3; ++k) f.box(a, legs[k], 0, names[k]).convex_subblock = polygons;
    };
}

// The walked unit: the power of ten that brings the thinnest conductor, as
// written, to 0.1 um; flat blocks do not count, nor do the slivers of a
// polygon apart from the polygon. Every other block is measured by itself,
// whatever its name.
TEST(LayoutScale, TheThinnestConductorChoosesTheWalkedUnit) {
    const struct {
        const char* what;
        double size;  // of the two-wire layout, whose ground plane is 0.5 thick
        std::function<void(layout_fixture&)> add;
        double scale;
    } cases[] = {
        {"as written", 1.0, {}, 1},
        {"a plane of 0.1 um", 0.2, {}, 1},
        {"a plane of 0.05 um", 0.1, {}, 10},
        {"a plane of 5 nm", 1e-2, {}, 100},
        {"a plane of 0.5 nm", 1e-3, {}, 1e3},
        {"a plane of 0.5 pm", 1e-6, {}, 1e6},
        {"a plane of 5e-10 um: no larger than the largest scale", 1e-9, {}, 1e6},
        {"a flat block", 1.0,
         [](layout_fixture& f) { f.box(f.net("net_c"), box_of(0, 9, 1, 10, 9, 1.6), 0, "flat"); }, 1},
        {"a cylinder of 0.02 um", 1.0,
         [](layout_fixture& f) { f.cylinder(f.net("net_c"), 5, 9, 1.3, 0.01, 0.3); }, 10},
        {"a polygon cut into 1,000 slivers", 1.0, sliced_polygon, 1},
        {"three legs 1 nm thin, unnamed", 1.0, tripod({"", "", ""}), 100},
        {"three legs 1 nm thin under one name", 1.0, tripod({"leg", "leg", "leg"}), 100},
        {"three legs 1 nm thin named apart", 1.0, tripod({"x", "y", "z"}), 100},
        {"three legs 1 nm thin, each a polygon of one piece, under one name", 1.0,
         tripod({"leg", "leg", "leg"}, true), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layout_fixture f;
        two_wires(f, c.size);
        if (c.add) c.add(f);
        EXPECT_EQ(choose_length_scale(f.layout), c.scale);
    }
}

// Scaled, every length of the layout is the written one times the scale,
// and the scale check judges it as walked but speaks of it as written.
TEST(LayoutScale, AScaledLayoutIsWalkedLargerAndSpokenOfAsWritten) {
    captured_channels channels;
    layout_fixture f;
    two_wires(f, 1e-2);
    f.dielectric_box(f.medium("m", 2.0), box_of(0, 0, 0.01, 0.02, 0.02, 0.03));
    f.layout.raw.wmin = {0.003, -1};
    f.prism(f.net("net_c"), {{0, 0.06}, {0.1, 0.06}, {0.1, 0.07}}, 0.01, 0.016);
    scale_layout(f.layout, 100);
    EXPECT_EQ(f.layout.length_scale, 100);
    const auto& raw = f.layout.raw;
    const auto expect_box = [](const cuboid_t& b, std::initializer_list<double> corners) {
        const double* v = corners.begin();
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(b.min.coord[a].value, v[a], 1e-12);
            EXPECT_NEAR(b.max.coord[a].value, v[a + 3], 1e-12);
        }
    };
    expect_box(raw.window.window, {-6, -6, 0, 16, 16, 8});
    expect_box(raw.block_store.front().shape.outer, {-5, -5, 0, 15, 15, 0.5});
    expect_box(raw.medium_block_store.front().shape.outer, {0, 0, 1, 2, 2, 3});
    // A prism's boxes are derived anew, its inner box round the centroid in
    // the walked unit.
    expect_box(raw.block_store.back().shape.outer, {0, 6, 1, 10, 7, 1.6});
    EXPECT_NEAR(
        raw.block_store.back().shape.inner.max.x().value - raw.block_store.back().shape.inner.min.x().value,
        2e-4, 1e-12);
    EXPECT_NEAR(raw.plate_media.front().z_top, 8, 1e-12);
    EXPECT_NEAR(raw.wmin.front(), 0.3, 1e-12);
    f.layout.process_blocks(f.printer);
    check_layout_scale(f.layout);
    EXPECT_EQ(channels.error(), "");
    EXPECT_EQ(channels.warn(), "");

    // Walk space ends at 1e7 um as written.
    layout_fixture far;
    two_wires(far, 1e-2);
    far.box(far.net("net_c"), box_of(1e7, 0, 0.01, 1e7 + 0.1, 0.1, 0.016), 0, "far");
    scale_layout(far.layout, 100);
    far.layout.process_blocks(far.printer);
    EXPECT_EQ(fatal_text([&] { check_layout_scale(far.layout); }), "GEOMETRY ERROR. \n");
    EXPECT_EQ(channels.error().rfind("ERROR: (Geometry) the layout reaches 1e+07 um from x = 0. Walk space "
                                     "ends at -1e+07 and 1e+07 um",
                                     0),
              0u)
        << channels.error();
}

// Dielectrics and a window far out count as well as conductors do.
TEST(LayoutScale, EveryPartOfTheLayoutCountsForItsReach) {
    const std::function<void(layout_fixture&)> far_parts[] = {
        [](layout_fixture& f) { f.window(box_of(-10, -10, -2e9, 10, 10, 10), 1); },
        [](layout_fixture& f) { f.window(box_of(-2e9, -10, 0, 10, 10, 10), 1); },
        [](layout_fixture& f) { f.plate("air", 5e9, 1.0); },
        [](layout_fixture& f) { f.dielectric_box(f.medium("m", 2.0), box_of(0, 0, 0, 1, 1, 3e9)); },
        [](layout_fixture& f) { f.dielectric_box(f.medium("m", 2.0), box_of(0, 0, 0, 1, 3e9, 1)); },
    };
    for (const auto& add : far_parts) {
        captured_channels channels;
        layout_fixture f;
        f.box(f.net("a"), box_of(0, 0, 1, 1, 1, 2));
        add(f);
        f.layout.process_blocks(f.printer);
        EXPECT_EQ(fatal_text([&] { check_layout_scale(f.layout); }), "GEOMETRY ERROR. \n");
        EXPECT_NE(channels.error().find("Lengths are micrometres"), std::string::npos) << channels.error();
    }
}

}  // namespace
}  // namespace tolvar
