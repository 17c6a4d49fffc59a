// The scale check: a layout whose size makes the fixed distances of the
// geometry meaningless (a layout given in metres or nanometres) is stopped,
// or warned about, with a message that says lengths are micrometres.
#include "layout/layout_scale.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using layout_testing::box_of;
using layout_testing::captured_channels;
using layout_testing::fatal_text;
using layout_testing::layout_fixture;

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

TEST(LayoutScale, MicrometreLayoutsPassAndOthersAreNamed) {
    const std::string metres =
        "ERROR: (Geometry) the layout reaches 1.6e+07 um from the origin. Lengths are micrometres, and "
        "beyond "
        "1e+06 um the fixed tolerance of 1e-10 um is finer than a coordinate can be told apart; give the "
        "layout in micrometres.\n";
    auto too_thin = [](const char* size) {
        return std::string("ERROR: (Geometry) block plane of net GROUND is ") + size +
               " um thin. Lengths are micrometres, and walks reach a conductor at 1e-4 um, which cannot "
               "resolve a block thinner than 0.001 um; give the layout in micrometres.\n";
    };
    const std::string thin =
        "WARNING: (Geometry) block plane of net GROUND is 0.005 um thin. Lengths are micrometres, and walks "
        "reach a conductor at 1e-4 um, which biases the capacitance of blocks thinner than 0.01 um.\n";
    const struct {
        double scale;
        std::string error;    // empty: the check passes
        std::string warning;  // what it warns about when it passes
    } cases[] = {
        {1.0, "", ""},
        {1e3, "", ""},
        {1e-2, "", thin},
        {1e6, metres, ""},
        {1e-3, too_thin("0.0005"), ""},
        {1e-6, too_thin("5e-07"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        captured_channels channels;
        layout_fixture f;
        two_wires(f, c.scale);
        f.layout.process_blocks(f.printer);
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

// Dielectrics and a window far out count as well as conductors do.
TEST(LayoutScale, EveryPartOfTheLayoutCountsForItsReach) {
    const std::function<void(layout_fixture&)> far_parts[] = {
        [](layout_fixture& f) { f.window(box_of(-2e6, -10, 0, 10, 10, 10), 1); },
        [](layout_fixture& f) { f.plate("air", 5e6, 1.0); },
        [](layout_fixture& f) { f.dielectric_box(f.medium("m", 2.0), box_of(0, 0, 0, 1, 1, 3e6)); },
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
