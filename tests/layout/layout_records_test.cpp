/*
 * Checks the records a circuit_layout starts with and the helpers around them: the defaults of its
 * raw parameters, how a wire block is taken out of the list of all blocks, suffix matching, the
 * priority read from a medium block's name, and the text printRaw writes. Records are placed
 * directly in the raw stores and linked by hand, without the layout fixture. printRaw's output is
 * caught on the logger's info channel and compared whole, each number printed with twelve
 * decimals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/channel_capture.h"
#include "layout/circuit_layout.h"
#include "layout/medium.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using test_support::channel_capture;

shape_t new_box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return shape_t(cuboid_t{point3{x0, y0, z0}, point3{x1, y1, z1}});
}

// Numeric parameters start at -1 and the file names empty, while spice, seed and the window
// boundary start at fixed values; a fresh layout also has no ground net and neither the TSV nor
// the conformal flag set.
TEST(RawLayout, StartsWithEveryParameterUnset) {
    circuit_layout layout;
    const auto& r = layout.raw;
    EXPECT_EQ(r.spice, 2);
    EXPECT_EQ(r.seed, 5489);
    EXPECT_EQ(r.thread_num, -1);
    EXPECT_EQ(r.walk_type, -1);
    for (double v : {r.self_precision, r.coupling_precision, r.c_ratio, r.blk_self_precision,
                     r.blk_coupling_precision, r.b_net_ratio, r.b_ratio, r.outmincap})
        EXPECT_EQ(v, -1.0);
    EXPECT_EQ(r.window.boundary, 0);
    EXPECT_TRUE(r.window.name.empty());
    EXPECT_TRUE(r.log_file.empty() && r.out_file.empty());
    EXPECT_EQ(layout.ground, nullptr);
    EXPECT_FALSE(layout.has_tsv || layout.has_conformal);
}

// Removal copies the last pointer into the removed one's slot and shortens the list, so order is
// not kept: with {a, b, c}, removing a puts c at index 0 and drops the tail, giving {c, b}. A list
// holding only the removed block is left as it is.
TEST(CircuitLayout, RemoveWireBlockMovesTheLastEntryIntoTheGap) {
    circuit_layout layout;
    for (const char* name : {"a", "b", "c"}) layout.raw.block_store.emplace_back(name, shape_t(), 0);
    wire_block* a = &layout.raw.block_store[0];
    wire_block* b = &layout.raw.block_store[1];
    wire_block* c = &layout.raw.block_store[2];

    layout.all_blocks = {a};
    layout.remove_wire_block(a);  // the only block stays
    EXPECT_EQ(layout.all_blocks, std::vector<wire_block*>{a});

    layout.all_blocks = {a, b, c};
    layout.remove_wire_block(a);
    EXPECT_EQ(layout.all_blocks, (std::vector<wire_block*>{c, b}));

    wire_block other("x", shape_t(), 0);
    layout.remove_wire_block(&other);  // not listed: nothing changes
    EXPECT_EQ(layout.all_blocks, (std::vector<wire_block*>{c, b}));
}

// The cases pin the edges: an empty suffix matches any string, the empty one included, and a
// suffix longer than the string never matches.
TEST(CircuitLayout, EndsWith) {
    struct {
        const char* s;
        const char* suffix;
        bool expected;
    } cases[] = {
        {"", "", true},       {"abc", "", true},           {"ab", "abc", false},
        {"abc", "abc", true}, {"x_plate", "_plate", true}, {"x_plates", "_plate", false},
    };
    for (const auto& c : cases) EXPECT_EQ(endswith(c.s, c.suffix), c.expected) << c.s << " / " << c.suffix;
}

TEST(MediumBlock, PriorityComesFromTheDigitsAfterTheLastUnderscoreBeforeTheAtSign) {
    struct {
        const char* name;
        std::int64_t expected;
    } cases[] = {
        {"oxide_12", 12},
        {"oxide", 0},
        {"oxide_a12", 0},
        {"a_1_2@M1", 2},        // only the digits after the second underscore
        {"ox_7@lay_9", 7},      // the underscore after the '@' does not count
        {"ox_-3", -3},          // a sign is accepted
        {"ox_ 5", 5},           // so is leading white space
        {"ox_12abc", 12},       // reading stops at the first non-digit
        {"ox_99999999999", 0},  // does not fit in 32 bits
        {"@ox_1", 0},           // nothing before the '@'
        {"", 0},
    };
    // The digits are read after the last underscore that comes before the '@', so "ox_7@lay_9"
    // reads 7 from "ox_7"; a name with no underscore, or with nothing before the '@', gives 0.
    for (const auto& c : cases) EXPECT_EQ(conformal_priority(c.name), c.expected) << c.name;
}

TEST(CircuitLayout, PrintRawListsMediaConductorsAndLayers) {
    circuit_layout layout;
    auto& r = layout.raw;
    r.window.name.append("w");
    r.window.window = cuboid_t{point3{0.0, 0.0, 0.0}, point3{1.0, 2.0, 3.0}};

    // A plate medium without blocks, then a "_plate" medium with a box and a
    // dielectric prism.
    r.medium_store.emplace_back("ild_plate", 3.9);
    medium_net& m = r.medium_store.emplace_back("fill_plate", 2.5);
    medium_block& box = r.medium_block_store.emplace_back(new_box(0, 0, 0, 1, 1, 1), 0.0);
    nprism_t prism;
    prism.vertices[0] = point2{0.0, 0.0};
    prism.vertices[1] = point2{1.0, 0.0};
    prism.vertices[2] = point2{0.0, 1.0};
    prism.count = 3;
    prism.z0 = 0.0;
    prism.z1 = 2.0;
    medium_block& tri = r.medium_block_store.emplace_back(shape_t(prism), 0.0);
    for (medium_block* b : {&box, &tri}) {
        m.blocks.push_back(b);
        b->medium = &m;
    }

    wire_net& n = r.net_store.emplace_back("n1", true);
    wire_block& wb = r.block_store.emplace_back("b", new_box(0, 0, 1, 2, 2, 2), 0);
    // The cylinder counts in the net's "blocks:2", but the expected text has a line only for the
    // cuboid block and none for the cylinder.
    wire_block& cb = r.block_store.emplace_back("c", shape_t(cylinder_t{0, 0, 0, 1, 1}), 0);
    n.blocks = {&wb, &cb};
    r.layer_types.emplace("M1", "interconnect");
    r.wmin.push_back(0.25);

    // The capture is made before printRaw runs, so every line written to logger::info is collected
    // into info.text.
    channel_capture info(logger::info);
    // The expected order is window, medium nets each with its block count, one "plate medium" line
    // ahead of fill_plate's block lines, then conductors, layers and the minimum widths.
    circuit_layout::printRaw(r);
    EXPECT_EQ(
        info.text,
        "window:w\n"
        "v1(0.000000000000, 0.000000000000, 0.000000000000) v2(1.000000000000, 2.000000000000, "
        "3.000000000000)\n"
        "num of medium nets:2\n"
        "medium net:(ild_plate,3.900000000000) num blocks:0\n"
        "medium net:(fill_plate,2.500000000000) num blocks:2\n"
        "plate medium v1(0.000000000000, 0.000000000000, 0.000000000000) v2(1.000000000000, 1.000000000000, "
        "1.000000000000)\n"
        "cuboid v1(0.000000000000, 0.000000000000, 0.000000000000) v2(1.000000000000, 1.000000000000, "
        "1.000000000000)\n"
        "poly vertecies:(0.000000000000, 0.000000000000)(1.000000000000, 0.000000000000)(0.000000000000, "
        "1.000000000000) z0:0.000000000000 z1:2.000000000000\n"
        "num of conductors:1\n"
        "net:(n1,true) blocks:2\n"
        "cuboid v1(0.000000000000, 0.000000000000, 1.000000000000) v2(2.000000000000, 2.000000000000, "
        "2.000000000000)\n"
        "layer: M1,interconnect\n"
        "layer wmin: 0.250000000000\n");
}

}  // namespace
}  // namespace tolvar
