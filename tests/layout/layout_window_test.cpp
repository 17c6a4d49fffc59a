#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

// Two nets whose blocks span the box (0, 0, 0) to (10, 10, 2), over a ground
// plane that the window ignores.
void conductors_10_by_10_by_2(layout_fixture& f) {
    f.box(f.net("GROUND"), box_of(-50, -50, -1, 50, 50, 0));
    f.box(f.net("a"), box_of(0, 0, 0, 10, 1, 1));
    f.box(f.net("b"), box_of(0, 9, 1, 1, 10, 2));
}

void run_window_step(layout_fixture& f, double wire_width) {
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    f.layout.wire_width = wire_width;
    f.layout.process_window(f.printer);
}

TEST(WindowStep, ANeumannWindowOfTheFileStands) {
    captured_channels channels;
    layout_fixture f;
    // The walks are reflected at this window: the ground plane lies inside it.
    f.box(f.net("GROUND"), box_of(-20, -20, -1, 30, 30, 0));
    f.box(f.net("a"), box_of(0, 0, 0, 10, 1, 1));
    f.box(f.net("b"), box_of(0, 9, 1, 1, 10, 2));
    f.window(box_of(-20, -20, -5, 30, 30, 40), 2);
    run_window_step(f, 0.01);
    const auto& win = f.layout.raw.window;
    EXPECT_EQ(win.boundary, 2);
    expect_box(win.window, box_of(-20, -20, -5, 30, 30, 40));
    expect_box(win.critical_box, box_of(0, 0, 0, 10, 10, 2));
    expect_box(win.extended_box, box_of(-0.4, -0.4, -0.4, 10.4, 10.4, 2.4));
    EXPECT_NE(channels.debug().find("inputed window (-20.000000000000, -20.000000000000, -5.000000000000):"),
              std::string::npos);
    EXPECT_NE(channels.debug().find("Neumann boundary condition applied\n\n"), std::string::npos);
    EXPECT_EQ(channels.debug().find("auto generated window"), std::string::npos);
}

TEST(WindowStep, ANeumannWindowNeedsTwoNets) {
    captured_channels channels;
    layout_fixture f;
    f.box(f.net("a"), box_of(0, 0, 0, 10, 1, 1));
    f.window(box_of(-20, -20, -5, 30, 30, 40), 2);
    EXPECT_EQ(fatal_text([&] { run_window_step(f, 1.0); }), "SYNTAX ERROR. \n");
    EXPECT_EQ(channels.error(),
              "ERROR: (Syntax) The number of conductors is at least two when applied Newman boundary "
              "conditions.\n");
}

TEST(WindowStep, GeneratedWindowReplacesADirichletOrMissingWindow) {
    struct {
        const char* name;
        int boundary;
        bool auto_window;
        double wire_width;
        double margin;
        bool reported_as_input;
    } cases[] = {
        {"Dirichlet, extension of 600 wire widths below the conductor size", 1, false, 0.01, 6.0, true},
        {"Dirichlet, conductor size below the extension", 1, false, 1.0, 10.0, true},
        {"no window", 0, false, 0.01, 6.0, false},
        {"--auto-window replaces a Neumann window", 2, true, 0.01, 6.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        layout_fixture f;
        conductors_10_by_10_by_2(f);
        f.settings.layout.auto_window = c.auto_window;
        if (c.boundary == 0)
            f.window(box_of(1e9, 1e9, 1e9, -1e9, -1e9, -1e9), 0);
        else
            f.window(box_of(-20, -20, -5, 30, 30, 40), c.boundary);
        run_window_step(f, c.wire_width);
        const auto& win = f.layout.raw.window;
        EXPECT_EQ(win.boundary, 1);
        const double s = c.margin;
        expect_box(win.window, box_of(-s, -s, -s, 10 + s, 10 + s, 2 + s));
        expect_box(win.critical_box, box_of(-s / 2, -s / 2, -s / 2, 10 + s / 2, 10 + s / 2, 2 + s / 2));
        const std::string& log = channels.debug();
        EXPECT_EQ(log.find("inputed window ") != std::string::npos, c.reported_as_input);
        EXPECT_NE(log.find("Dirichlet boundary condition applied\n\n"), std::string::npos);
        EXPECT_NE(log.find("box of all conductor (0.000000000000, 0.000000000000, 0.000000000000):"),
                  std::string::npos);
        EXPECT_NE(log.find("auto generated window "), std::string::npos);
        EXPECT_NE(log.find("auto generated critial box window "), std::string::npos);
    }
}

TEST(WindowStep, MeanWireWidthCountsWiresButNotPlanes) {
    captured_channels channels;
    layout_fixture f({"M1", "SUBSTRATE"});
    wire_net& a = f.net("a");
    f.box(a, box_of(0, 0, 0, 10, 0.5, 1));     // wire, width 0.5
    f.box(a, box_of(0, 2, 0, 10, 3.5, 1));     // wire, width 1.5
    f.box(a, box_of(0, 4, 0, 10, 10, 1));      // plane: footprint above a fifth of the conductor box
    f.cylinder(a, 5, 5, 2, 3, 0.5);            // footprint 6 x 6, still counted: width 6
    f.box(a, box_of(0, 0, 2, 1, 1e-5, 3));     // zero width
    f.box(a, box_of(0, 0, 4, 10, 0.2, 5), 1);  // substrate
    run_window_step(f, 0.5);
    EXPECT_DOUBLE_EQ(f.layout.mean_wire_width, (0.5 + 1.5 + 6) / 3);

    layout_fixture narrow;
    narrow.box(narrow.net("a"), box_of(0, 0, 0, 10, 0.5, 1));
    run_window_step(narrow, 0.8);  // every block narrower than the wire width
    EXPECT_DOUBLE_EQ(narrow.layout.mean_wire_width, 0.8);
}

TEST(WindowStep, VolumeRatioIsTheFootprintFillPerLayer) {
    captured_channels channels;
    layout_fixture f({"M1", "M2", "M3"});
    wire_net& a = f.net("a");
    f.box(a, box_of(0, 0, 0, 10, 2, 1), 0);
    f.box(a, box_of(0, 8, 1, 10, 10, 2), 1);
    f.box(a, box_of(4, 0, 2, 6, 10, 3), 2);
    run_window_step(f, 1.0);
    EXPECT_DOUBLE_EQ(f.layout.volume_ratio, (20.0 + 20.0 + 20.0) / (100.0 * 3));
    EXPECT_NE(channels.debug().find("volume ratio: 0.200000000000\n"), std::string::npos);

    // Conductors without extent in x fill a footprint of no area: 0, not 0 / 0.
    layout_fixture flat;
    wire_net& b = flat.net("b");
    flat.box(b, box_of(1, 0, 0, 1, 5, 1));
    flat.box(b, box_of(1, 6, 0, 1, 9, 1));
    run_window_step(flat, 1.0);
    EXPECT_EQ(flat.layout.volume_ratio, 0.0);
}

// The reach is ten times the master's height above the window's bottom,
// or half the window's height when that is more.
TEST(WindowStep, PerMasterWindowReachesTenTimesTheMasterHeight) {
    struct {
        double floor, top;
        cuboid_t expected;
    } cases[] = {
        {0.0, 1.0, box_of(-48, -50, 0, 56, 51, 100)},      // 10 x 1 is below half the height: reach 50
        {0.0, 20.0, box_of(-50, -50, 0, 60, 60, 100)},     // reach 200, clipped to the window
        {-4.0, 1.0, box_of(-50, -50, -4, 58, 53, 100)},    // 10 x 5 is below half the height: reach 52
        {-10.0, 1.0, box_of(-50, -50, -10, 60, 60, 100)},  // reach 110
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floor);
        SCOPED_TRACE(c.top);
        captured_channels channels;
        layout_fixture f;
        wire_net& m = f.net("m");
        f.box(m, box_of(5, 1, 0, 6, 1, c.top));
        f.box(m, box_of(2, 0, 0, 3, 0.5, 0.5));
        f.box(f.net("n"), box_of(40, 40, 0, 41, 41, 1));
        f.window(box_of(-50, -50, c.floor, 60, 60, 100), 2);
        f.layout.raw.window.name.push_back('w');
        run_window_step(f, 1.0);
        const circuit_layout::window_def win = f.layout.set_window_for_master(&m);
        expect_box(win.window, c.expected);
        EXPECT_EQ(win.boundary, 2);
        EXPECT_EQ(win.name, "w");
    }
}

// A layout moved as a whole narrows its windows alike: each master's window
// moves with it, whatever its height above z = 0. Both kinds of window: the
// reflecting one of the file, and one generated round the conductors.
TEST(WindowStep, PerMasterWindowMovesWithTheLayout) {
    // Two wires over a ground plane, in the file's window (-6, -6, 0) to
    // (16, 16, 8) or in a generated one.
    auto wires_over_ground = [](layout_fixture& f, int boundary, const point3& by) {
        auto moved = [&by](double x0, double y0, double z0, double x1, double y1, double z1) {
            return box_of(x0 + by.x(), y0 + by.y(), z0 + by.z(), x1 + by.x(), y1 + by.y(), z1 + by.z());
        };
        f.box(f.net("GROUND"), moved(-5, -5, 0, 15, 15, 0.5));
        f.box(f.net("a"), moved(0, 3, 1, 10, 4, 1.6));
        f.box(f.net("b"), moved(0, 6, 1, 10, 7, 1.6));
        if (boundary == 2)
            f.window(moved(-6, -6, 0, 16, 16, 8), 2);
        else
            f.window(box_of(1e9, 1e9, 1e9, -1e9, -1e9, -1e9), 0);
        run_window_step(f, 1.0);
    };
    // Where the layout stands on z = 0 each window is the whole layout window.
    for (const int boundary : {2, 0}) {
        SCOPED_TRACE(boundary);
        captured_channels channels;
        layout_fixture still;
        wires_over_ground(still, boundary, point3{0, 0, 0});
        const cuboid_t layout_window = still.layout.raw.window.window;
        for (const wire_net& net : still.layout.raw.net_store)
            if (net.name != "GROUND")
                expect_box(still.layout.set_window_for_master(&net).window, layout_window);

        for (const point3& by :
             {point3{123.4, -56.7, -8}, point3{0, 0, -1}, point3{0, 0, -30}, point3{0, 0, 250}}) {
            SCOPED_TRACE(by.z().value);
            layout_fixture f;
            wires_over_ground(f, boundary, by);
            for (const wire_net& net : f.layout.raw.net_store) {
                if (net.name == "GROUND") continue;
                SCOPED_TRACE(net.name);
                const cuboid_t w = f.layout.set_window_for_master(&net).window;
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(w.min[i] - by.coord[i], layout_window.min[i], 1e-9) << "min " << i;
                    EXPECT_NEAR(w.max[i] - by.coord[i], layout_window.max[i], 1e-9) << "max " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

using namespace layout_testing;

// The blocks step and the masters chosen from `tasks`, as the pipeline runs
// them before the window step.
void run_to_masters(layout_fixture& f, std::initializer_list<const char*> tasks) {
    for (const char* t : tasks) f.layout.raw.tasks.insert(t);
    f.layout.process_wire_block_layers(f.printer);
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    f.layout.process_master(f.printer);
}

// With a reflecting window of the file, every block that is no master's is
// cut at the window, whatever its kind: a box on five faces, a prism's
// footprint, a cylinder's height; a block wholly outside leaves its net.
TEST(WindowCut, BlocksOfOtherNetsAreCutAtAReflectingWindow) {
    captured_channels channels;
    layout_fixture f;
    f.window(box_of(0, 0, 0, 10, 10, 10), 2);
    wire_net& ground = f.net("GROUND");
    f.box(ground, box_of(-5, -5, -1, 15, 15, 0.5), 0, "plane");
    f.box(ground, box_of(20, 0, 1, 22, 2, 2), 0, "beyond");
    f.box(f.net("a"), box_of(2, 2, 2, 8, 3, 3), 0, "wire");
    wire_net& b = f.net("b");
    // A triangle whose corner (12, 5) lies beyond x = 10.
    f.prism(b, {{6, 4}, {12, 5}, {6, 6}}, 2, 3);
    f.cylinder(b, 5, 8, 9.5, 0.5, 1.0);
    run_to_masters(f, {"a"});

    ASSERT_EQ(ground.blocks.size(), 1u);
    expect_box(ground.blocks[0]->shape.outer, box_of(0, 0, 0, 10, 10, 0.5));
    EXPECT_TRUE(ground.blocks[0]->shape.cuboid());
    EXPECT_EQ(f.layout.raw.block_store.size(), 4u);
    ASSERT_EQ(b.blocks.size(), 2u);
    const nprism_t* p = b.blocks[0]->shape.prism();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->count, 4u);
    const double expected[4][2] = {{6, 4}, {10, 4 + 4.0 / 6}, {10, 6 - 4.0 / 6}, {6, 6}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(p->vertices[i].x(), expected[i][0], 1e-12) << i;
        EXPECT_NEAR(p->vertices[i].y(), expected[i][1], 1e-12) << i;
    }
    expect_box(b.blocks[1]->shape.outer, box_of(4.5, 7.5, 8.5, 5.5, 8.5, 10));
    EXPECT_NEAR(b.blocks[1]->shape.cylinder()->radius, 0.5, 0);
    // The master inside the window is not touched.
    expect_box(f.layout.masters[0]->blocks[0]->shape.outer, box_of(2, 2, 2, 8, 3, 3));

    EXPECT_EQ(channels.warn(),
              "WARNING: (Geometry) 3 conductor blocks reach beyond the reflecting window \"\" and are cut at "
              "it, the first block plane of net GROUND. Block beyond of net GROUND lies wholly outside the "
              "reflecting window \"\" and is dropped. Walks are reflected at this window and never meet the "
              "part beyond.\n");
    EXPECT_EQ(channels.error(), "");
}

// Blocks wholly outside a reflecting window are dropped, and a net left
// without a block is named: it takes no part in the run, and a GROUND net
// cut away has no bottom for the other conductors to lie beneath.
TEST(WindowCut, BlocksWhollyOutsideAreDroppedAndNetsLeftWithoutABlockNamed) {
    struct drop_case {
        const char* what;
        std::vector<std::pair<const char*, cuboid_t>> blocks;  // net "a" is the master
        const char* warning;
        std::size_t ground_blocks;
    };
    const cuboid_t wire = box_of(2, 2, 2, 8, 3, 3);
    const drop_case cases[] = {
        {"the ground plane below the window",
         {{"GROUND", box_of(-5, -5, -2, 15, 15, -0.5)}, {"a", wire}, {"b", box_of(2, 5, 2, 8, 6, 3)}},
         "WARNING: (Geometry) block b of net GROUND lies wholly outside the reflecting window \"w\" and is "
         "dropped. Net GROUND has no block left inside the window and is no part of the run. Walks are "
         "reflected at this window and never meet the part beyond.\n",
         0},
        {"one block cut, one dropped of a net that keeps a block",
         {{"GROUND", box_of(-5, -5, -1, 15, 15, 0.5)}, {"GROUND", box_of(20, 0, 1, 22, 2, 2)}, {"a", wire}},
         "WARNING: (Geometry) block b of net GROUND reaches beyond the reflecting window \"w\" and is cut "
         "at it. Block b of net GROUND lies wholly outside the reflecting window \"w\" and is dropped. "
         "Walks are reflected at this window and never meet the part beyond.\n",
         1},
        {"three blocks of two nets dropped",
         {{"GROUND", box_of(0, 0, 0, 10, 10, 0.5)},
          {"a", wire},
          {"b", box_of(11, 0, 1, 12, 1, 2)},
          {"b", box_of(13, 0, 1, 14, 1, 2)},
          {"c", box_of(0, 0, 11, 1, 1, 12)}},
         "WARNING: (Geometry) 3 conductor blocks lie wholly outside the reflecting window \"w\" and are "
         "dropped, the first block b of net b. 2 nets have no block left inside the window and are no part "
         "of the run, the first net b. Walks are reflected at this window and never meet the part "
         "beyond.\n",
         1},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.what);
        captured_channels channels;
        layout_fixture f;
        f.window(box_of(0, 0, 0, 10, 10, 10), 2);
        f.layout.raw.window.name = "w";
        for (const auto& [net, box] : c.blocks) f.box(f.net(net), box);
        run_to_masters(f, {"a"});
        EXPECT_EQ(channels.warn(), c.warning);
        EXPECT_EQ(channels.error(), "");
        ASSERT_NE(f.layout.ground, nullptr);
        EXPECT_EQ(f.layout.ground->blocks.size(), c.ground_blocks);
        ASSERT_EQ(f.layout.masters.size(), 1u);
        EXPECT_EQ(f.layout.masters[0]->name, "a");
    }
}

// Between reflecting walls a walk ends only on a conductor inside: nets the
// window cut away leave fewer than the two conductors such a window needs.
TEST(WindowCut, ANeumannWindowNeedsTwoNetsLeftInside) {
    captured_channels channels;
    layout_fixture f;
    f.window(box_of(0, 0, 0, 10, 10, 10), 2);
    f.box(f.net("GROUND"), box_of(-5, -5, -2, 15, 15, -0.5), 0, "plane");
    f.box(f.net("a"), box_of(2, 2, 2, 8, 3, 3), 0, "wire");
    run_to_masters(f, {"a"});
    EXPECT_EQ(fatal_text([&] { f.layout.process_window(f.printer); }), "SYNTAX ERROR. \n");
    EXPECT_EQ(channels.error(),
              "ERROR: (Syntax) The number of conductors is at least two when applied Newman boundary "
              "conditions.\n");
}

TEST(WindowCut, AMasterBeyondAReflectingWindowIsRefused) {
    captured_channels channels;
    layout_fixture f;
    f.window(box_of(0, 0, 0, 10, 10, 10), 2);
    f.box(f.net("GROUND"), box_of(-5, -5, -1, 15, 15, 0.5), 0, "plane");
    f.box(f.net("a"), box_of(2, 2, 2, 12, 3, 3), 0, "wire");
    f.box(f.net("b"), box_of(2, 5, 2, 8, 6, 3), 0, "other");
    EXPECT_EQ(fatal_text([&] { run_to_masters(f, {"a", "b"}); }), "GEOMETRY ERROR. \n");
    EXPECT_EQ(
        channels.error(),
        "ERROR: (Geometry) block wire of net a reaches beyond the window \"\": the block spans (2, 2, 2) "
        "to (12, 3, 3), the window (0, 0, 0) to (10, 10, 10). Walks are reflected at this window, so "
        "the part of a master beyond it would take no charge; widen the window.\n");
    EXPECT_EQ(channels.warn(), "");
}

// Only a reflecting window of the file cuts: an absorbing or generated one,
// or "--auto-window", leaves every block whole.
TEST(WindowCut, OtherWindowsCutNothing) {
    for (int boundary : {0, 1, 2}) {
        SCOPED_TRACE(boundary);
        captured_channels channels;
        layout_fixture f;
        f.settings.layout.auto_window = boundary == 2;
        f.window(box_of(0, 0, 0, 10, 10, 10), boundary);
        f.box(f.net("GROUND"), box_of(-5, -5, -1, 15, 15, 0.5), 0, "plane");
        f.box(f.net("a"), box_of(2, 2, 2, 12, 3, 3), 0, "wire");
        run_to_masters(f, {"a"});
        expect_box(f.layout.raw.block_store[0].shape.outer, box_of(-5, -5, -1, 15, 15, 0.5));
        EXPECT_TRUE(f.layout.window_cuts.empty());
        EXPECT_EQ(channels.warn(), "");
    }
}

}  // namespace
}  // namespace tolvar
