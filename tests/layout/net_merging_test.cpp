/*
 * Checks how process_blocks cleans up the nets and blocks of a layout. Nets with the same name are
 * merged. Every "__signalGND" net and the bare "signalGND" net become one "signalGND" net, listed
 * first. Valid nets and block kinds are counted, TSV layers are detected, and long slanted prisms
 * are cut into pieces when splitting is on. Each test fills a layout_fixture and runs the step,
 * then compares all_nets, the block store and the captured debug channel. A floating part makes
 * the whole merged net floating, and every block of that net too. The last test runs
 * merge_valid_block alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/prism_cutting.h"
#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

// Lists the names in all_nets order, so one assertion checks both which nets survived merging and
// their order.
std::vector<std::string> net_names(const circuit_layout& layout) {
    std::vector<std::string> names;
    for (const wire_net* n : layout.all_nets) names.push_back(n->name);
    return names;
}

// The two suffixed grounds and "signalGND" merge into one net, and their blocks keep creation
// order a, b, s. The second "X" is floating and merges into the first.
TEST(NetMerging, SignalGroundsAndNetsOfOneNameBecomeOneNet) {
    captured_channels channels;
    layout_fixture f;
    wire_block& a = f.box(f.net("A__signalGND"), box_of(0, 0, 1, 1, 1, 2), 0, "a");
    wire_block& x = f.box(f.net("X"), box_of(0, 0, 1, 1, 1, 2), 0, "x");
    wire_block& b = f.box(f.net("B__signalGND"), box_of(0, 0, 1, 1, 1, 2), 0, "b");
    wire_block& s = f.box(f.net("signalGND"), box_of(0, 0, 1, 1, 1, 2), 0, "s");
    wire_block& x2 = f.box(f.net("X", true), box_of(0, 0, 1, 1, 1, 2), 0, "x2");
    f.layout.process_blocks(f.printer);

    ASSERT_EQ(net_names(f.layout), (std::vector<std::string>{"signalGND", "X"}));
    const wire_net& ground = *f.layout.all_nets[0];
    EXPECT_EQ(ground.blocks, (std::vector<wire_block*>{&a, &b, &s}));
    const wire_net& merged = *f.layout.all_nets[1];
    EXPECT_TRUE(merged.floating);  // one floating part makes the net floating
    EXPECT_EQ(merged.blocks, (std::vector<wire_block*>{&x, &x2}));
    for (const wire_block* block : {&a, &b, &s}) EXPECT_EQ(block->net, &ground);
    EXPECT_TRUE(x.floating && x2.floating);
    EXPECT_EQ(x.net, &merged);
    // Only one of the two surviving nets is counted as valid.
    EXPECT_EQ(f.layout.valid_net_count, 1);
}

// Builds the same 30000 nets with 1 and then 4 threads and compares a full listing, so the merge
// must not depend on the thread count. Names come from k: multiples of 7 give
// "s<k%11>__signalGND", other multiples of 3 give "n<k%1000>", the rest "u<k>". Every multiple of
// 13 is floating.
TEST(NetMerging, ManyNetsMergeAlikeOnAnyThreadCount) {
    // Enough nets for the names to be sorted out on a team: names repeat at
    // different distances, some are signal grounds, some parts are floating.
    const auto merged = [](int threads) {
        captured_channels channels;
        layout_fixture f;
        f.settings.spacemgr.thread_num = threads;
        for (int k = 0; k < 30000; ++k) {
            std::string name = k % 7 == 0 ? "s" : k % 3 == 0 ? "n" : "u";
            name += std::to_string(k % 7 == 0 ? k % 11 : k % 3 == 0 ? k % 1000 : k);
            if (k % 7 == 0) name += "__signalGND";
            f.box(f.net(name, k % 13 == 0), box_of(k, 0, 1, k + 1, 1, 2), 0, std::to_string(k));
        }
        f.layout.process_blocks(f.printer);
        std::string listing;
        for (const wire_net* n : f.layout.all_nets) {
            listing += n->name + (n->floating ? " floating:" : ":");
            for (const wire_block* b : n->blocks) {
                // Every block must point back at its merged net and carry the net's floating flag.
                EXPECT_EQ(b->net, n);
                EXPECT_EQ(b->floating, n->floating);
                listing += " " + b->name;
            }
            listing += "\n";
        }
        return listing;
    };
    const std::string one = merged(1);
    EXPECT_EQ(merged(4), one);
    // signalGND first, then the nets in the order of their first part.
    EXPECT_EQ(one.substr(0, 22), "signalGND floating: 0 ");
    // k=3, 6003 and 9003 all give "n3": each is a multiple of 3 but not of 7, and leaves 3 mod
    // 1000. k=3003 is skipped because it is a multiple of 7 and goes to the ground.
    EXPECT_NE(one.find("\nn3: 3 6003 9003 "), std::string::npos);
}

TEST(NetMerging, CanBeSwitchedOff) {
    layout_fixture f;
    // With merging off, the two "X" nets stay separate.
    f.settings.enable_merge = false;
    f.box(f.net("X"), box_of(0, 0, 1, 1, 1, 2));
    f.box(f.net("X"), box_of(0, 0, 1, 1, 1, 2));
    f.layout.process_blocks(f.printer);
    EXPECT_EQ(net_names(f.layout), (std::vector<std::string>{"X", "X"}));
}

TEST(BlocksStep, CountsValidNetsAndBlocksByKind) {
    captured_channels channels;
    layout_fixture f;
    wire_net& ground = f.net("GROUND");
    f.box(ground, box_of(0, 0, 0, 9, 9, 1));
    f.box(f.net("GROUND2"), box_of(0, 0, 1, 1, 1, 2));
    f.cylinder(f.net("net_signalGND_7"), 0, 0, 1, 0.5, 0.5);
    f.prism(f.net("p"), {{0, 0}, {1, 0}, {0, 1}}, 1, 2);
    f.layout.process_blocks(f.printer);
    // GROUND and the net whose name contains "signalGND" are not counted.
    EXPECT_EQ(f.layout.valid_net_count, 2);  // GROUND2 and p
    // The two boxes give cuboid_count 2 and the prism gives prism_count 1, so together they count
    // three of the four blocks.
    EXPECT_EQ(f.layout.cuboid_count, 2);
    EXPECT_EQ(f.layout.prism_count, 1);
    EXPECT_EQ(f.layout.all_blocks.size(), 4u);
    // all_blocks points into raw.block_store in the same order.
    EXPECT_EQ(f.layout.all_blocks[3], &f.layout.raw.block_store[3]);
    EXPECT_NE(channels.debug().find("valid net number: 2\n"), std::string::npos);
}

// The rows show case-sensitive matching. A layer named "tsv" counts, and so does the type "tsv".
// The type "TSV" and a layer named "TSV" with another type do not count. The block on layer 1 sits
// on the tested layer.
TEST(BlocksStep, TsvLayersAreFoundByNameOrType) {
    struct {
        const char* layer;
        const char* type;
        bool tsv;
    } cases[] = {
        {"tsv", "", true}, {"via9", "tsv", true}, {"via9", "TSV", false}, {"TSV", "interconnect", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        captured_channels channels;
        layout_fixture f({"M1", c.layer});
        // An empty type means no entry in layer_types.
        if (*c.type) f.layout.raw.layer_types[c.layer] = c.type;
        wire_net& a = f.net("a");
        f.box(a, box_of(0, 0, 1, 1, 1, 2));
        f.box(a, box_of(0, 0, 2, 1, 1, 3), 1);
        f.layout.process_blocks(f.printer);
        EXPECT_EQ(f.layout.has_tsv, c.tsv);
        EXPECT_EQ(channels.debug().find("the file contains TSV.\n") != std::string::npos, c.tsv);
    }
}

// Slanted parallelogram whose long edges are `ratio` times its vertical
// unit edges; it is wider in x than in y, so it is cut across x.
void add_slanted(layout_fixture& f, wire_net& owner, double ratio) {
    // The long edge runs from (0,0) to (L, L/2), so its length is L·√5/2. With L = 2r/√5 it equals
    // r, while the vertical edges have length 1. For r=10, L≈8.944, and the area L·1 is what the
    // tiling check expects.
    const double length = 2 * ratio / std::sqrt(5.0);
    f.prism(owner, {{0, 0}, {length, length / 2}, {length, length / 2 + 1}, {0, 1}}, 1, 2, 1);
}

// The rows show that ratios 3, 6 and 10 leave one piece, 12 gives 3 pieces and 500 gives 20
// pieces.
TEST(BlockSplitting, LongSlantedPrismsAreCutIntoBlocks) {
    struct {
        double ratio;
        std::size_t blocks;  // blocks made of the prism
        std::size_t boxes;   // boxes of each of them: two for a piece still slanted above 4
    } cases[] = {{10.0, 1, 2}, {12.0, 3, 1}, {500.0, 20, 2}, {6.0, 1, 2}, {3.0, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        captured_channels channels;
        layout_fixture f({"M1", "M2"});
        f.settings.spacemgr.spacemgr_split_block = true;
        wire_net& a = f.net("a");
        wire_net& b = f.net("b", true);
        // The boxes named "before" and "after" bracket the prism in the block store, so the pieces
        // must be inserted in its place.
        f.box(a, box_of(-5, 0, 1, -4, 1, 2), 0, "before");
        add_slanted(f, b, c.ratio);
        f.box(a, box_of(-3, 0, 1, -2, 1, 2), 0, "after");
        // get_ratio must reproduce the requested ratio before any processing, or the rows would
        // test the wrong shape.
        const double slanted = get_ratio(*f.layout.raw.block_store[1].shape.prism());
        ASSERT_NEAR(slanted, c.ratio, 1e-9);
        f.layout.process_blocks(f.printer);

        const auto& store = f.layout.raw.block_store;
        ASSERT_EQ(store.size(), c.blocks + 2);
        EXPECT_EQ(store.front().name, "before");
        EXPECT_EQ(store.back().name, "after");
        // all_nets[1] is net b, whose only block was the floating prism.
        const wire_net& floating = *f.layout.all_nets[1];
        ASSERT_EQ(floating.blocks.size(), c.blocks);
        double area = 0.0;
        for (std::size_t i = 0; i < c.blocks; ++i) {
            const wire_block& piece = store[1 + i];
            EXPECT_EQ(floating.blocks[i], &piece);
            EXPECT_EQ(piece.name, "p");
            EXPECT_EQ(piece.layer, 1);
            EXPECT_EQ(piece.net, &floating);
            EXPECT_TRUE(piece.floating);
            EXPECT_EQ(piece.shape.outer_boxes().size(), c.boxes);
            EXPECT_EQ(piece.shape.inner_boxes().size(), c.boxes);
            const nprism_t& p = *piece.shape.prism();
            // A shoelace sum over each piece's vertices adds up the signed areas of all pieces.
            for (std::size_t k = 0; k < p.count; ++k) {
                const point2& u = p.vertices[k];
                const point2& v = p.vertices[(k + 1) % p.count];
                area += 0.5 * (u.x() * v.y() - v.x() * u.y());
            }
        }
        // The pieces tile the prism: its area is the length times 1.
        EXPECT_NEAR(area, 2 * c.ratio / std::sqrt(5.0), 1e-9);
        EXPECT_EQ(f.layout.all_nets[0]->blocks, (std::vector<wire_block*>{&f.layout.raw.block_store.front(),
                                                                          &f.layout.raw.block_store.back()}));
        EXPECT_EQ(f.layout.all_blocks.size(), store.size());
        // prism_count counts the pieces, not the original prism.
        EXPECT_EQ(f.layout.prism_count, static_cast<int>(c.blocks));
        // The debug channel reports 3 blocks before splitting and c.blocks + 2 after.
        EXPECT_NE(channels.debug().find("origin block count: 3\n"), std::string::npos);
        EXPECT_NE(channels.debug().find("finally block count: " + std::to_string(c.blocks + 2) + "\n"),
                  std::string::npos);
    }
}

// A split threshold of 0 asks for fewer than one piece, yet blocks remain and each one still
// belongs to net a.
TEST(BlockSplitting, ALimitBelowOnePieceStillLeavesTheWholePrism) {
    captured_channels channels;
    layout_fixture f({"M1", "M2"});
    f.settings.spacemgr.spacemgr_split_block = true;
    f.settings.spacemgr.spacemgr_split_thr = 0;
    add_slanted(f, f.net("a"), 12.0);
    f.layout.process_blocks(f.printer);
    ASSERT_FALSE(f.layout.all_blocks.empty());
    for (const wire_block* b : f.layout.all_blocks) EXPECT_EQ(b->net, f.layout.all_nets[0]);
}

// Only signal-ground blocks on RX9's layer 0 bound the range. The nearest ones have a right edge
// at -3 on the left and a left edge at 3 on the right. The far block and the one on layer 1 are
// passed over. "first" (-2..-1) and "second" (0..2) lie inside, so both are merged under the name
// "first". "outside" (2.5..3.5) crosses 3 and keeps its name.
TEST(MergeValidBlock, RenamesTheBlocksOfRx9BetweenTheNearestSignalGrounds) {
    captured_channels channels;
    layout_fixture f({"M1", "M2"});
    wire_net& sg = f.net("sg");
    f.box(sg, box_of(-4, 0, 0, -3, 1, 1), 0, "signalGND_left");
    f.box(sg, box_of(-9, 0, 0, -8, 1, 1), 0, "signalGND_far");
    f.box(sg, box_of(3, 0, 0, 4, 1, 1), 0, "signalGND_right");
    f.box(sg, box_of(1, 0, 0, 2, 1, 1), 1, "signalGND_other_layer");
    wire_net& rx = f.net("RX9");
    f.box(rx, box_of(-2, 0, 0, -1, 1, 1), 0, "first");
    f.box(rx, box_of(0, 0, 0, 2, 1, 1), 0, "second");
    f.box(rx, box_of(2.5, 0, 0, 3.5, 1, 1), 0, "outside");
    f.layout.merge_valid_block();
    EXPECT_EQ(channels.debug(),
              "left: -3.000000000000, right: 3.000000000000\nmerged num: 2, merged name first\n");
    EXPECT_EQ(rx.blocks[1]->name, "first");
    EXPECT_EQ(rx.blocks[2]->name, "outside");
}

}  // namespace
}  // namespace tolvar
