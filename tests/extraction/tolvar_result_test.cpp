// The master's result record: block items merged by name, and the
// conversion of a task's sums into capacitances.

#include "extraction/tolvar_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;
using block_item = tolvar_result::block_item;

std::string names(const std::vector<block_item>& items) {
    std::string text;
    for (const block_item& b : items) text += b.src + "-" + b.dest + " ";
    return text;
}

TEST(TolvarResult, BlockItemsOfEqualNamesMerge) {
    tolvar_result r;
    r.block_items = {{"A", "B", 2, 0.1}, {"C", "D", 1, 0.5}, {"A", "B", 3, 0.2}, {"A", "b", 4, 0.0}};
    r.reduce_synonyms();
    EXPECT_EQ(names(r.block_items), "A-B C-D A-b ");
    EXPECT_DOUBLE_EQ(r.block_items[0].value, 5);
    // Absolute errors 0.2 and 0.6 add in quadrature.
    EXPECT_DOUBLE_EQ(r.block_items[0].rel_err, std::sqrt(0.4) / 5);
    EXPECT_EQ(r.block_items[1].rel_err, 0.5);
    // The work copy keeps every piece; its last piece of a group carries the sum.
    EXPECT_EQ(names(r.unmerged_block_items), "A-B C-D A-B A-b ");
    EXPECT_DOUBLE_EQ(r.unmerged_block_items[2].value, 5);
    EXPECT_EQ(r.unmerged_block_items[0].value, 2);

    // The normaliser's share of the errors is one factor of every piece:
    // it scales the sum, while the pieces' own shares add in quadrature.
    tolvar_result shared;
    shared.normaliser_rel_err = 0.1;
    shared.block_items = {{"A", "B", 2, std::sqrt(0.02)}, {"A", "B", 3, std::sqrt(0.05)}};
    shared.reduce_synonyms();
    ASSERT_EQ(shared.block_items.size(), 1u);
    // Own 0.1 x 2 and 0.2 x 3, common 0.1 x 5.
    EXPECT_DOUBLE_EQ(shared.block_items[0].rel_err, std::sqrt(0.04 + 0.36 + 0.25) / 5);

    tolvar_result cancel;
    cancel.block_items = {{"A", "B", 2, 0.1}, {"A", "B", -2, 0.1}};
    cancel.reduce_synonyms();
    ASSERT_EQ(cancel.block_items.size(), 1u);
    EXPECT_EQ(cancel.block_items[0].value, 0);
    EXPECT_TRUE(std::isinf(cancel.block_items[0].rel_err));

    tolvar_result empty;
    empty.reduce_synonyms();
    EXPECT_TRUE(empty.block_items.empty() && empty.unmerged_block_items.empty());
}

struct SaveResult : ::testing::Test {
    prepared_run run;
    master_task a{run, "a"};

    // One stratum of 4 walks whose weights to each key are given.
    void add(const wire_net* net, std::vector<double> weights) {
        for (double w : weights) a->caps.net.add_weight(net, 0, w);
    }
    void walks(std::int64_t n) { a->caps.net.walks = a->caps.net.stratum_walks[0] = n; }
};

TEST_F(SaveResult, CapacitancesAreMeanWeightsScaledByTheSurfaceIntegral) {
    // Area 2, 4 draws, pdf sum 3: the normaliser is 1.5.
    a->surface.total_area = 2;
    a->gtried = 4;
    a->sumpdf = 3;
    walks(4);
    add(&a.master, {1, 1, 2, 0});          // mean 1
    add(&run.net("b"), {-1, 0, 0, 0});     // mean -0.25
    add(&run.net("c"), {0.5, 0.5, 0, 0});  // positive mean: still a negative coupling
    add(nullptr, {-1, -1, -1, -1});        // absorbed: no item
    a->save_result();
    auto const& items = a.result.items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_DOUBLE_EQ(items[0].value, 1.5 * eps0);
    // Variance of the mean (6 - 16 / 4) / 16, over the mean 1.
    EXPECT_DOUBLE_EQ(items[0].rel_err, std::sqrt(2.0 / 16));
    // b (mean -0.25) and c (mean 0.25) weigh the same: equal magnitudes go by name.
    EXPECT_EQ(items[1].name, "b");
    EXPECT_DOUBLE_EQ(items[1].value, -0.375 * eps0);
    EXPECT_EQ(items[2].name, "c");
    EXPECT_DOUBLE_EQ(items[2].value, -0.375 * eps0);
    EXPECT_TRUE(a.result.block_items.empty());
}

// The normaliser is estimated from the same walks as the weights: every
// item's error, block items' too, carries its noise.
TEST_F(SaveResult, ErrorsCarryTheNoiseOfTheNormaliser) {
    a->options.block_level = true;
    a->surface.total_area = 2;
    // Two groups of walks: 1 trial of pdf 2 and 3 trials of pdf 2, a
    // relative variance of (1/2 - 1/4)^2 + (1/2 - 3/4)^2 = 1/8.
    a->gtried = 4;
    a->sumpdf = 4;
    a->caps.start.add_group(1, 2.0);
    a->caps.start.add_group(3, 2.0);
    walks(4);
    a->caps.block.walks = a->caps.block.stratum_walks[0] = 4;
    add(&a.master, {1, 1, 2, 0});       // relative variance 1/8
    add(&run.net("b"), {-1, 0, 0, 0});  // (1 - 1/4) / 16 over 1/16: 3/4
    const wire_block* a1 = a.master.blocks[0];
    for (double w : {1, 1, 2, 0}) a->caps.block.add_weight({a1, a1}, 0, w);
    a->save_result();
    auto const& items = a.result.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_DOUBLE_EQ(items[0].value, 2 * eps0);
    EXPECT_DOUBLE_EQ(items[0].rel_err, 0.5);
    EXPECT_DOUBLE_EQ(items[1].rel_err, std::sqrt(0.875));
    ASSERT_EQ(a.result.block_items.size(), 1u);
    EXPECT_DOUBLE_EQ(a.result.block_items[0].rel_err, 0.5);
}

TEST_F(SaveResult, CouplingsBelowAMillionthOfTheTotalAreLeftOut) {
    a->surface.total_area = 1;
    a->gtried = 1;
    a->sumpdf = 1;
    walks(1);
    add(&a.master, {1.0});
    add(&run.net("b"), {-1e-6});
    add(&run.net("c"), {-0.99e-6});
    a->save_result();
    ASSERT_EQ(a.result.items.size(), 2u);
    EXPECT_EQ(a.result.items[1].name, "b");
}

TEST_F(SaveResult, UnreachedMasterAndKeysWithoutWalks) {
    a->surface.total_area = 1;
    a->gtried = 1;
    a->sumpdf = 1;
    add(&run.net("b"), {-1.0});  // no walk counted: mean 0, error undefined
    a->save_result();
    ASSERT_EQ(a.result.items.size(), 2u);
    EXPECT_EQ(a.result.items[0].value, 0);
    EXPECT_EQ(a.result.items[0].rel_err, 0);
    EXPECT_EQ(a.result.items[1].value, 0);
    EXPECT_EQ(a.result.items[1].rel_err, -1);

    // No draw at all: no normaliser, and no division by zero.
    master_task b{run, "b"};
    b->caps.net.walks = b->caps.net.stratum_walks[0] = 1;
    b->caps.net.add_weight(&b.master, 0, 1.0);
    b->save_result();
    EXPECT_EQ(b.result.items[0].value, 0);
}

TEST_F(SaveResult, BlockItemsCarryTheSignOfTheirMeanAtBlockLevel) {
    a->options.block_level = true;
    a->surface.total_area = 1;
    a->gtried = 1;
    a->sumpdf = 1;
    walks(1);
    a->caps.block.walks = a->caps.block.stratum_walks[0] = 1;
    const wire_block* a1 = a.master.blocks[0];
    const wire_block* b3 = &run.block("b");
    add(&a.master, {2.0});
    a->caps.block.add_weight({a1, a1}, 0, 2.0);
    a->caps.block.add_weight({a1, b3}, 0, -1.0);
    a->caps.block.add_weight({a1, nullptr}, 0, -1.0);  // absorbed
    a->save_result();
    auto const& blocks = a.result.block_items;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(names(blocks), "1-1 1-3 ");
    EXPECT_DOUBLE_EQ(blocks[0].value, 2 * eps0);
    EXPECT_DOUBLE_EQ(blocks[1].value, -eps0);
}

}  // namespace
}  // namespace tolvar
