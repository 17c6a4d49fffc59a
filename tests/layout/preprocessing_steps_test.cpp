/*
 * Checks the preprocessing steps that follow process_blocks. These are layer naming by
 * process_wire_block_layers, wire width and ground detection by process_ground, and master
 * selection by process_master. Each test runs the steps in that order only as far as it needs,
 * then inspects the layout. Messages are read from captured_channels, and fatal stops are caught
 * by fatal_text, which returns the printed category. Two tests run 30000 nets with 1 and 4 threads
 * and expect the same result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "layout/preprocessing_support.h"
#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

TEST(LayerNames, IdsWithoutANameBetweenThemAreCalledNoname) {
    layout_fixture f({});
    // Ids 0 and 3 are named, so the unnamed ids 1 and 2 between them become "noname".
    f.layout.raw.layer_names = {{3, "V3"}, {0, "M1"}};
    f.layout.process_wire_block_layers(f.printer);
    EXPECT_EQ(f.layout.raw.wire_block_layer_names, (std::deque<std::string>{"M1", "noname", "noname", "V3"}));

    // A list the reader already filled stays as it is.
    layout_fixture g({"from_reader"});
    // The fixture already gave a non-empty name list, so the layer map is not used.
    g.layout.raw.layer_names = {{0, "M1"}};
    g.layout.process_wire_block_layers(g.printer);
    EXPECT_EQ(g.layout.raw.wire_block_layer_names, (std::deque<std::string>{"from_reader"}));

    // A layout that names no layer has unnamed layers up to its largest id;
    // a block without a layer (-1) has the empty name.
    layout_fixture h({});
    wire_net& n = h.net("n");
    // The largest layer id used is 2, giving three unnamed entries, ids 0 to 2.
    h.box(n, box_of(0, 0, 0, 1, 1, 1), 2);
    const wire_block& none = h.box(n, box_of(2, 0, 0, 3, 1, 1), -1);
    h.layout.process_wire_block_layers(h.printer);
    EXPECT_EQ(h.layout.raw.wire_block_layer_names, (std::deque<std::string>{"noname", "noname", "noname"}));
    h.layout.process_blocks(h.printer);
    h.layout.process_ground(h.printer);
    // After the steps, a block with layer -1 reports the empty name instead of indexing the list.
    EXPECT_EQ(preprocessing::layer_name_of(h.layout, none), "");
}

// A named scenario: build fills the fixture, and expected is the wire_width after process_ground.
struct width_case {
    const char* name;
    std::function<void(layout_fixture&)> build;
    double expected;
};

// The fixture's layer 1 is SUBSTRATE, so blocks on layer 1 are substrate blocks. Each row rebuilds
// a fresh fixture and runs process_blocks, then process_ground.
TEST(GroundStep, WireWidthRules) {
    const width_case cases[] = {
        {"narrowest cuboid side",
         [](layout_fixture& f) {
             wire_net& a = f.net("a");
             f.box(a, box_of(0, 0, 1, 10, 0.5, 2));
             f.box(a, box_of(0, 0, 1, 0.3, 4, 2));
         },
         0.3},
        {"zero-width block is listed but sets nothing",
         [](layout_fixture& f) {
             wire_net& a = f.net("a");
             f.box(a, box_of(0, 0, 1, 10, 0.5, 2));
             f.box(a, box_of(0, 0, 1, 5e-5, 4, 2));
         },
         0.5},
        {"substrate blocks never count",
         [](layout_fixture& f) {
             wire_net& a = f.net("a");
             f.box(a, box_of(0, 0, 1, 10, 0.5, 2));
             f.box(a, box_of(0, 0, 1, 0.2, 4, 2), 1);
         },
         0.5},
        {"ground blocks never count",
         [](layout_fixture& f) {
             f.box(f.net("GROUND"), box_of(0, 0, 0, 0.1, 10, 0.5));
             f.box(f.net("a"), box_of(0, 0, 1, 10, 0.5, 2));
         },
         0.5},
        {"cylinder counts its diameter, prism its shortest edge with the closing one",
         [](layout_fixture& f) {
             wire_net& a = f.net("a");
             f.box(a, box_of(0, 0, 1, 10, 0.5, 2));
             f.cylinder(a, 0, 0, 1, 0.2, 0.5);
             // Both cylinder settings stay above 0.35 here. The prism's edges are 2, 2, the
             // slanted one, and the closing edge from (0,0.35) back to (0,0). That closing edge of
             // length 0.35 is the shortest and sets the width.
             f.prism(a, {{0, 0}, {2, 0}, {2, 2}, {0, 0.35}}, 1, 2);
         },
         0.35},
        {"layer minimum of exactly 1e-4 is ignored",
         [](layout_fixture& f) {
             f.box(f.net("a"), box_of(0, 0, 1, 10, 0.5, 2));
             // The 1e-4 entry is skipped. The remaining minimum of 0.2 is below the 0.5 block
             // width, so the block width stays.
             f.layout.raw.wmin = {1e-4, 0.2};
         },
         0.5},
        {"layer minimum above every block width wins",
         [](layout_fixture& f) {
             f.box(f.net("a"), box_of(0, 0, 1, 10, 0.5, 2));
             // The smaller layer minimum, 0.7, is above the 0.5 block width and replaces it.
             f.layout.raw.wmin = {0.9, 0.7};
         },
         0.7},
        {"a larger configured width wins",
         [](layout_fixture& f) {
             f.box(f.net("a"), box_of(0, 0, 1, 10, 0.5, 2));
             f.settings.layout.w = 0.8;
         },
         0.8},
        {"nothing but ground leaves 1e9",
         [](layout_fixture& f) { f.box(f.net("GROUND"), box_of(0, 0, 0, 10, 10, 0.5)); }, 1e9},
    };
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        layout_fixture f({"M1", "SUBSTRATE"});
        c.build(f);
        f.layout.process_blocks(f.printer);
        f.layout.process_ground(f.printer);
        EXPECT_DOUBLE_EQ(f.layout.wire_width, c.expected);
    }
}

// The sliver is the only block and is too thin to count. It is reported by net::block name and
// corner, and the width stays at the 1e9 start value.
TEST(GroundStep, ZeroWidthBlockIsListedOnTheDebugChannel) {
    captured_channels channels;
    layout_fixture f;
    f.box(f.net("a"), box_of(0, 0, 1, 5e-5, 4, 2), 0, "sliver");
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    EXPECT_NE(
        channels.debug().find("0-width block a::sliver\n(0.000000000000, 0.000000000000, 1.000000000000):"),
        std::string::npos)
        << channels.debug();
    EXPECT_NE(channels.debug().find("wire width set to 1000000000.000000000000\n"), std::string::npos);
}

// GROUND2 is not taken as the ground; only the net named GROUND is. A block whose bottom is level
// with the ground's bottom at z=0 is accepted.
TEST(GroundStep, FindsTheGroundAndRefusesABlockBeneathIt) {
    captured_channels channels;
    layout_fixture f;
    f.box(f.net("GROUND2"), box_of(0, 0, 0, 1, 1, 1));
    f.box(f.net("GROUND"), box_of(0, 0, 0, 10, 10, 0.5));
    f.box(f.net("a"), box_of(0, 0, 0, 1, 1, 1));  // level with the ground: fine
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    // Merging rebuilt the net store; the ground is the second net of it.
    EXPECT_EQ(f.layout.ground, &f.layout.raw.net_store[1]);

    // This block starts at z = -0.5, below the ground, so process_ground stops with a geometry
    // error. process_blocks runs again first so the new block is included.
    f.box(f.net("deep"), box_of(0, 0, -0.5, 1, 1, 1), 0, "via");
    f.layout.process_blocks(f.printer);
    EXPECT_EQ(fatal_text([&] { f.layout.process_ground(f.printer); }), "GEOMETRY ERROR. \n");
    EXPECT_EQ(channels.error(), "ERROR: deep:via is beneath the GROUND.\n");
}

// Each master is ordered by the left x of its first block. "one" has its first block at 1 and
// "five" at 5, so "one" comes first, and the later block of "one" at -5 is ignored. GROUND and the
// floating net never become masters. TOLVAR_ALL selects every remaining net, and the task list is
// emptied afterwards.
TEST(MasterStep, MastersAreOrderedByTheLeftEdgeOfTheirFirstBlock) {
    layout_fixture f;
    f.box(f.net("GROUND"), box_of(-10, -10, 0, 10, 10, 0.5));
    f.box(f.net("five"), box_of(5, 0, 1, 6, 1, 2));
    f.box(f.net("floats", true), box_of(-9, 0, 1, -8, 1, 2));
    wire_net& one = f.net("one");
    f.box(one, box_of(1, 0, 1, 2, 1, 2));
    f.box(one, box_of(-5, 0, 1, -4, 1, 2));  // not the first block: no key
    f.layout.raw.tasks = {"TOLVAR_ALL"};
    f.run_through_window();
    ASSERT_EQ(f.layout.masters.size(), 2u);
    EXPECT_EQ(f.layout.masters[0]->name, "one");
    EXPECT_EQ(f.layout.masters[1]->name, "five");
    EXPECT_TRUE(f.layout.raw.tasks.empty());
}

// The overwrite string is split on whitespace into "b" and "c". These replace the file task "a",
// giving two masters and one warning.
TEST(MasterStep, OverwrittenTasksReplaceTheFileTasksWithAWarning) {
    captured_channels channels;
    layout_fixture f;
    for (const char* name : {"a", "b", "c"}) f.box(f.net(name), box_of(0, 0, 1, 1, 1, 2));
    f.layout.raw.tasks = {"a"};
    f.settings.layout.overwrite_tasks = " b\tc\n";
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    f.layout.process_master(f.printer);
    ASSERT_EQ(f.layout.masters.size(), 2u);
    EXPECT_EQ(
        channels.warn(),
        "WARNING: (User defined) supercap merge is enabled, be sure your overwrite master name is right.\n");
}

// The unknown names are warned about in sorted order ("a_typo" before "zeta"), not in task order.
// TOLVAR_ALL still yields both nets.
TEST(MasterStep, TaskNamesWithoutANetAreNamedInAWarning) {
    captured_channels channels;
    layout_fixture f;
    for (const char* name : {"a", "b"}) f.box(f.net(name), box_of(0, 0, 1, 1, 1, 2));
    f.layout.raw.tasks = {"b", "zeta", "a_typo", "TOLVAR_ALL"};
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    f.layout.process_master(f.printer);
    EXPECT_EQ(f.layout.masters.size(), 2u);
    EXPECT_EQ(channels.warn(),
              "WARNING: (Syntax) task \"a_typo\" names no conductor net; it is not extracted.\n"
              "WARNING: (Syntax) task \"zeta\" names no conductor net; it is not extracted.\n");
}

// Net nk has its block at x = 30000 - k, so a larger k lies further left. n29999 is at 1, n12345
// at 17655 and n5 at 29995. n700 is floating and is dropped. The unknown "nowhere" draws one
// warning.
TEST(MasterStep, ManyNetsGiveTheSameMastersOnAnyThreadCount) {
    // Enough nets for the task lookups to be shared out among threads.
    const auto masters = [](int threads) {
        captured_channels channels;
        layout_fixture f;
        f.settings.spacemgr.thread_num = threads;
        for (int k = 0; k < 30000; ++k) {
            std::string name = "n";
            name += std::to_string(k);
            f.box(f.net(name, k == 700), box_of(30000 - k, 0, 1, 30001 - k, 1, 2));
        }
        f.layout.raw.tasks = {"n5", "n700", "n29999", "n12345", "nowhere"};
        f.layout.process_blocks(f.printer);
        f.layout.process_ground(f.printer);
        f.layout.process_master(f.printer);
        std::string names = channels.warn();
        for (const wire_net* m : f.layout.masters) names += m->name + " ";
        return names;
    };
    // The floating n700 is no master; the others come by their left edges.
    const std::string one =
        "WARNING: (Syntax) task \"nowhere\" names no conductor net; it is not extracted.\nn29999 n12345 n5 ";
    EXPECT_EQ(masters(1), one);
    EXPECT_EQ(masters(4), one);
}

// Each row must stop process_master with the given category and the given error line.
TEST(MasterStep, RefusesLayoutsWithoutAUsableMaster) {
    struct {
        const char* name;
        std::function<void(layout_fixture&)> build;
        const char* error_line;
        const char* category;
    } cases[] = {
        {"only ground and floating nets",
         [](layout_fixture& f) {
             f.box(f.net("GROUND"), box_of(0, 0, 0, 1, 1, 1));
             f.box(f.net("f", true), box_of(0, 0, 1, 1, 1, 2));
             f.layout.raw.tasks = {"TOLVAR_ALL", "GROUND"};
         },
         "Error: (Syntax) The task in <capacitance> may be not defined or not vaild. Task cannot contain "
         "GROUND and "
         "floating conductor. \n",
         "SYNTAX ERROR. \n"},
        {"a task naming no net",
         [](layout_fixture& f) {
             f.box(f.net("a"), box_of(0, 0, 1, 1, 1, 2));
             f.layout.raw.tasks = {"b"};
         },
         "Error: (Syntax) The task in <capacitance> may be not defined or not vaild. Task cannot contain "
         "GROUND and "
         "floating conductor. \n",
         "SYNTAX ERROR. \n"},
        {"a master without blocks has no place in the order",
         [](layout_fixture& f) {
             f.box(f.net("a"), box_of(0, 0, 1, 1, 1, 2));
             // The net is created without any block, so TOLVAR_ALL selects a master that has no
             // left edge to sort by.
             f.net("empty");
             f.layout.raw.tasks = {"TOLVAR_ALL"};
         },
         "ERROR: (Geometry) master net empty has no conductor block: none was given or every block of it was "
         "rejected while reading.\n",
         "GEOMETRY ERROR. \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        layout_fixture f;
        c.build(f);
        f.layout.process_blocks(f.printer);
        f.layout.process_ground(f.printer);
        EXPECT_EQ(fatal_text([&] { f.layout.process_master(f.printer); }), c.category);
        EXPECT_EQ(channels.error(), c.error_line);
    }
}

}  // namespace
}  // namespace tolvar
