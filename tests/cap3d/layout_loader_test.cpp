/*
 * Drives the whole layout pipeline over fixture files and checks both what it builds and what it
 * writes. pipeline_run points the settings at a fixture and lets a test adjust them. It then runs
 * run_layout_pipeline while the error, warning, info and debug channels are captured, and keeps
 * the text of a thrown sea::fatal_error as the failure category. The first three tests cover a
 * valid layout, a layout without a window and a run with overwritten tasks. The last test walks a
 * table of faulty fixtures, each of which must stop the run with its own category and
 * error-channel text.
 */
#include "cap3d/layout_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "layout/circuit_layout.h"
#include "reader_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/result_printer.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;

// Joins the directory given by TOLVAR_TEST_DATA and the file name with a slash, so every fixture
// is looked up in that one directory.
std::string fixture(const char* name) { return std::string(TOLVAR_TEST_DATA) + "/" + name; }

// One run of the whole layout pipeline on a fixture, with what it wrote.
struct pipeline_run {
    configure settings;
    // Must stay after settings: members are built in declaration order, and layout receives the
    // address of settings, so swapping the two would hand it a pointer to an object not yet
    // constructed.
    circuit_layout layout{&settings};
    result_printer printer;
    // Stays false when the pipeline throws, because the assignment in the try block never
    // completes.
    bool goes_on = false;
    std::string failure;  // the text of the error that ended the run
    std::string errors, warnings, info;

    // adjust runs on the settings before anything is captured or read, so a case can switch
    // options such as auto_window or overwrite_tasks; an empty function is skipped.
    explicit pipeline_run(const char* file, const std::function<void(configure&)>& adjust = {}) {
        settings.input.input_name = fixture(file);
        if (adjust) adjust(settings);
        // The captures last only for this constructor body, so their texts are copied into the
        // members below before they go out of scope.
        channel_capture error_channel(logger::error);
        channel_capture warn_channel(logger::warn);
        channel_capture info_channel(logger::info);
        channel_capture debug_channel(logger::debug);
        // Only sea::fatal_error and types derived from it are caught; any other exception leaves
        // the constructor and fails the test that built the run.
        try {
            goes_on = run_layout_pipeline(layout, printer);
        } catch (const sea::fatal_error& e) {
            failure = e.what();
        }
        // Read after the try block, so text written before a throw is kept alongside the failure
        // category.
        errors = error_channel.text;
        warnings = warn_channel.text;
        info = info_channel.text;
    }
};

TEST(LayoutPipeline, AValidLayoutPassesAndTheRunGoesOn) {
    pipeline_run run("layout_two_wires.cap3d");
    ASSERT_EQ(run.failure, "") << run.errors;
    EXPECT_TRUE(run.goes_on);
    const circuit_layout& l = run.layout;
    ASSERT_NE(l.ground, nullptr);
    EXPECT_EQ(l.ground->name, "GROUND");
    ASSERT_EQ(l.masters.size(), 2u);  // the floating stub is no master
    EXPECT_EQ(l.masters[0]->name, "left");
    EXPECT_EQ(l.masters[1]->name, "right");
    EXPECT_DOUBLE_EQ(l.wire_width, 0.3);
    EXPECT_EQ(l.all_nets.size(), 4u);
    EXPECT_EQ(l.valid_net_count, 3);
    EXPECT_EQ(l.cuboid_count, 5);
    EXPECT_EQ(l.raw.window.boundary, 2);
    EXPECT_EQ(l.raw.window.window.max.z().value, 10.0);
    // The kept window reflects: the stack goes on in its mirror images.
    EXPECT_EQ(std::vector<double>(l.layers.tops.begin() + 6, l.layers.tops.end() - 6),
              (std::vector<double>{-2.0, 2.0, 18.0}));
    EXPECT_EQ(l.layers.locate(1.0), 10006u);
    EXPECT_EQ(l.layers.locate(2.0), 20007u);
    EXPECT_DOUBLE_EQ(l.layers.eps[6], 3.9);
    EXPECT_DOUBLE_EQ(l.layers.eps[7], 2.7);
    EXPECT_TRUE(l.has_conformal);
    ASSERT_EQ(l.medium_blocks.size(), 1u);
    EXPECT_EQ(l.medium_blocks[0]->conformal_index, 1u);
    EXPECT_EQ(l.medium_blocks[0]->priority, 2);
    EXPECT_TRUE(l.raw.tasks.empty());
    EXPECT_EQ(run.errors, "");
}

TEST(LayoutPipeline, AMissingWindowIsGeneratedAroundTheConductors) {
    pipeline_run run("layout_no_window.cap3d");
    ASSERT_EQ(run.failure, "") << run.errors;
    // Worked numbers: the largest conductor side is 10, along x, so each bound moves out by 10; x
    // 0..10 becomes -10..20, y 0..4 becomes -10..14, and z 1..2 becomes -9..12.
    const auto& win = run.layout.raw.window;
    EXPECT_EQ(win.boundary, 1);
    // Conductors from (0, 0, 1) to (10, 4, 2), widened by their largest side.
    EXPECT_EQ(std::vector<double>({win.window.min.x(), win.window.min.y(), win.window.min.z(),
                                   win.window.max.x(), win.window.max.y(), win.window.max.z()}),
              std::vector<double>({-10, -10, -9, 20, 14, 12}));
    EXPECT_EQ(run.layout.layers.eps.size(), 11u);  // one vacuum layer
}

TEST(LayoutPipeline, OverwrittenTasksWarnAndTheRunGoesOn) {
    // Naming one net in overwrite_tasks leaves that net as the only master and adds a single
    // warning, without stopping the run or setting a failure.
    pipeline_run run("layout_two_wires.cap3d", [](configure& c) { c.layout.overwrite_tasks = "right"; });
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(
        run.warnings,
        "WARNING: (User defined) supercap merge is enabled, be sure your overwrite master name is right.\n");
    ASSERT_EQ(run.layout.masters.size(), 1u);
    EXPECT_EQ(run.layout.masters[0]->name, "right");
}

TEST(LayoutPipeline, EachErrorEndsWithItsTexts) {
    // Appended only to the expected text of the dirichlet case; the auto_window case is checked
    // only as a prefix, up to its z ranges.
    const std::string explanation =
        "The window was generated around the conductors, from (-10.000000000000, -10.000000000000, "
        "-5.000000000000) "
        "to (20.000000000000, 14.000000000000, 16.000000000000): a file window marked \"dirichlet\", a file "
        "without a "
        "window and the option --auto-window all lead to a generated window. To keep the window of the file, "
        "give it "
        "without \"dirichlet\" (Neumann kind) and run without --auto-window; otherwise make the stratified "
        "dielectrics fill the generated window.\n";
    // category is compared exactly with the thrown text, so the space before the line feed in
    // "SYNTAX ERROR. " and in some "GEOMETRY ERROR. " rows must stay as written.
    struct {
        const char* file;
        std::function<void(configure&)> adjust;
        const char* category;
        std::string error_channel;  // the whole text, or its start when `prefix_only`
        // prefix_only is set for the syntax error, whose text goes on past "(Syntax) ", and for
        // the auto_window run of the valid two-wire fixture, which fails only because the
        // generated window reaches z 13.5 above the stack top at 10.
        bool prefix_only;
    } cases[] = {
        {"layout_unclosed_block.cap3d", {}, "ERROR: Failed to parse cap3d file.\n", "ERROR: (Syntax) ", true},
        {"layout_beneath_ground.cap3d",
         {},
         "GEOMETRY ERROR. \n",
         "ERROR: a:via is beneath the GROUND.\n",
         false},
        {"layout_no_master.cap3d",
         {},
         "SYNTAX ERROR. \n",
         "Error: (Syntax) The task in <capacitance> may be not defined or not vaild. Task cannot contain "
         "GROUND and "
         "floating conductor. \n",
         false},
        {"layout_rejected_polygon.cap3d",
         {},
         "GEOMETRY ERROR. \n",
         "ERROR: (Geometry) master net line has no conductor block: none was given or every block of it was "
         "rejected while reading.\n",
         false},
        {"layout_neumann_one_net.cap3d",
         {},
         "SYNTAX ERROR. \n",
         "ERROR: (Syntax) The number of conductors is at least two when applied Newman boundary "
         "conditions.\n",
         false},
        {"layout_plate_order.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) plate medium thin: z_top 3.000000000000 does not lie above z_top 4.000000000000 "
         "of plate "
         "medium sub, listed before it; plate media are stacked from the bottom up in file order.\n",
         false},
        {"layout_stratified_polygon.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) stratified dielectrics must be cuboid.\n",
         false},
        {"layout_stratified_short_left.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) stratified dielectrics left bottom point does not lay on window boundary.\n",
         false},
        {"layout_stratified_short_right.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) stratified dielectrics right top point does not lay on window boundary.\n",
         false},
        {"layout_stratified_gap.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) Gap or overlap exists between stratified dielectircs.\nnext bt: 2.000200000000; "
         "last tp: "
         "2.000000000000\n",
         false},
        {"layout_stack_bottom.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) the bottom stratified dielectric does not full of the window bottom.\n",
         false},
        {"layout_stack_top.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\n",
         false},
        {"layout_dirichlet_stack.cap3d",
         {},
         "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\nThe stratified "
         "dielectrics reach from z = -5.000000000000 to z = 10.000000000000; the window from z = "
         "-5.000000000000 to "
         "z = 16.000000000000.\n" +
             explanation,
         false},
        {"layout_two_wires.cap3d", [](configure& c) { c.layout.auto_window = true; }, "GEOMETRY ERROR.\n",
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\nThe stratified "
         "dielectrics reach from z = -11.000000000000 to z = 10.000000000000; the window from z = "
         "-11.000000000000 "
         "to z = 13.500000000000.\n",
         true},
    };
    // SCOPED_TRACE adds the file name to every failure raised in this iteration, since all rows
    // share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        pipeline_run run(c.file, c.adjust);
        EXPECT_FALSE(run.goes_on);
        // A run that returned false without throwing leaves failure empty, so this check also
        // catches a case that stops without its category.
        EXPECT_EQ(run.failure, c.category);
        if (c.prefix_only) {
            // rfind with start 0 can only match at position 0, so it returns 0 exactly when the
            // channel text begins with the expected text.
            EXPECT_EQ(run.errors.rfind(c.error_channel, 0), 0u) << run.errors;
        } else {
            EXPECT_EQ(run.errors, c.error_channel);
        }
    }
}

}  // namespace
}  // namespace tolvar
