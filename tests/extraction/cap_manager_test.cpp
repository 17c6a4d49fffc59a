// The accumulators of walk weights: estimators over one or two strata, the
// thread's share of resumed sums, and the merge of a thread into its task.

#include "extraction/cap_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tolvar {
namespace {

const wire_net* net_key(std::uintptr_t i) { return reinterpret_cast<const wire_net*>(i * 64); }
const wire_block* block_ptr(std::uintptr_t i) { return reinterpret_cast<const wire_block*>(i * 64); }

struct walk {
    std::int64_t stratum;
    double weight;
};

TEST(CapManager, MeanAndVarianceWeighStrataEquallyWhateverTheirCounts) {
    struct row {
        const char* what;
        std::uint64_t strata;
        std::vector<walk> walks;      // each to the key
        std::vector<walk> elsewhere;  // walks counted that miss the key
        double mean, variance;
    };
    const row rows[] = {
        // Sample mean, and the variance of the mean: (sum w^2 - (sum w)^2 / n) / n^2.
        {"one stratum", 1, {{0, 1}, {0, 2}, {0, 3}}, {}, 2.0, (14.0 - 36.0 / 3) / 9},
        {"walks elsewhere count as zeros", 1, {{0, 2}}, {{0, 0}}, 1.0, (4.0 - 4.0 / 2) / 4},
        // Stratum 0 mean 2 over 2 walks, stratum 1 mean -1 over 1 walk, each weighted 1/2.
        {"two strata", 2, {{0, 1}, {0, 3}, {1, -1}}, {}, 0.5 * 2 + 0.5 * -1, (10.0 - 16.0 / 2) / 16 + 0.0},
        {"empty second stratum is skipped", 2, {{0, 4}, {0, 4}}, {}, 0.5 * 4, 0.0},
        {"no walks", 2, {}, {}, 0.0, 0.0},
    };
    for (const row& r : rows) {
        CapManager m;
        m.set_strata(r.strata);
        for (const walk& w : r.walks) {
            m.net.add_weight(net_key(1), w.stratum, w.weight);
            m.net.count_walk(w.stratum);
        }
        for (const walk& w : r.elsewhere) {
            m.net.add_weight(net_key(2), w.stratum, 5.0);
            m.net.count_walk(w.stratum);
        }
        strata_sums const none{};
        const strata_sums* a = m.net.find(net_key(1));
        key_estimate const e = m.net.estimate(a ? *a : none);
        EXPECT_DOUBLE_EQ(e.mean, r.mean) << r.what;
        EXPECT_NEAR(e.variance, r.variance, 1e-15) << r.what;
    }
}

TEST(CapManager, WeightsCreateKeysAndWalksCountOnce) {
    NetCap m;
    m.add_weight(nullptr, 0, 0.0);  // a walk absorbed by the window, weight 0
    m.add_weight(net_key(3), 0, 2.0);
    m.add_weight(net_key(3), 0, -1.0);
    m.count_walk(0);
    ASSERT_EQ(m.sums.size(), 2u);
    EXPECT_EQ(m.sums.at(nullptr)[0].sum_w, 0.0);
    EXPECT_EQ(m.sums.at(net_key(3))[0].sum_w, 1.0);
    EXPECT_EQ(m.sums.at(net_key(3))[0].sum_w2, 5.0);
    EXPECT_EQ(m.walks, 1);
    EXPECT_EQ(m.stratum_walks[0], 1);

    // The block hash: end block high, the low 32 bits of the start block low.
    block_key const k{reinterpret_cast<const wire_block*>(0x1234'5678'9abcull),
                      reinterpret_cast<const wire_block*>(0x42ull)};
    EXPECT_EQ(block_key_hash()(k), (0x42ull << 32) | 0x5678'9abcull);
}

TEST(CapManager, StratumOfAWalk) {
    EXPECT_EQ(stratum_of(0.5, true), 0);
    EXPECT_EQ(stratum_of(0.0, true), 1);
    EXPECT_EQ(stratum_of(-2.0, true), 1);
    EXPECT_EQ(stratum_of(std::nan(""), true), 1);
    EXPECT_EQ(stratum_of(-2.0, false), 0);
}

TEST(CapManager, ThreadsShareResumedSumsAndLoseCountRemainders) {
    CapManager resumed;
    resumed.set_strata(2);
    resumed.net.stratum_walks = {10, 7};
    resumed.net.walks = 17;
    resumed.net.sums[net_key(1)] = {SSManager::Sum{9.0, 27.0}, SSManager::Sum{3.0, 6.0}};
    resumed.block.sums[{block_ptr(1), block_ptr(2)}] = {SSManager::Sum{6.0, 12.0}, SSManager::Sum{}};

    CapManager own;
    own.set_strata(2);
    own.take_share(resumed, 3);
    EXPECT_EQ(own.net.stratum_walks[0], 3);
    EXPECT_EQ(own.net.stratum_walks[1], 2);
    EXPECT_EQ(own.net.walks, 5);
    EXPECT_EQ(own.block.stratum_walks[0], 3);  // the net counts serve both parts
    EXPECT_EQ(own.block.walks, 5);
    EXPECT_DOUBLE_EQ(own.net.sums.at(net_key(1))[0].sum_w, 3.0);
    EXPECT_DOUBLE_EQ(own.net.sums.at(net_key(1))[1].sum_w2, 2.0);
    EXPECT_DOUBLE_EQ((own.block.sums.at({block_ptr(1), block_ptr(2)})[0].sum_w2), 4.0);
}

TEST(CapManager, AThreadMergesIntoItsTask) {
    CapManager task, a, b;
    task.set_strata(1);
    a.set_strata(1);
    b.set_strata(1);
    a.net.add_weight(net_key(1), 0, 2.0);
    a.net.count_walk(0);
    a.net.count_walk(0);
    a.block.add_weight({block_ptr(1), block_ptr(1)}, 0, 2.0);
    a.block.count_walk(0);
    b.net.add_weight(net_key(1), 0, 3.0);
    b.net.add_weight(net_key(2), 0, -1.0);
    b.net.count_walk(0);
    a.merge_into(task);
    b.merge_into(task);
    EXPECT_EQ(task.net.walks, 3);
    // The block walk count follows the net counts, not its own.
    EXPECT_EQ(task.block.walks, 3);
    EXPECT_EQ(task.net.sums.at(net_key(1))[0].sum_w, 5.0);
    EXPECT_EQ(task.net.sums.at(net_key(1))[0].sum_w2, 13.0);
    EXPECT_EQ(task.net.sums.at(net_key(2))[0].sum_w, -1.0);
    EXPECT_EQ((task.block.sums.at({block_ptr(1), block_ptr(1)})[0].sum_w), 2.0);
}

// The start points' normaliser is the ratio of the groups' pdf sums to their
// trials; its relative variance follows from the sums of squares and
// products alone.
TEST(CapManager, NormaliserVarianceFromTheGroupsSums) {
    struct group {
        std::int64_t trials;
        double pdf;
    };
    struct row {
        const char* what;
        std::vector<group> groups;
        double variance;  // sum over groups of (s / S - t / T)^2
    };
    const row rows[] = {
        {"no groups", {}, 0.0},
        {"one group", {{3, 1.5}}, 0.0},
        {"groups of one ratio", {{1, 2.0}, {2, 4.0}, {4, 8.0}}, 0.0},
        // S = T = 4: deviations 2/4 - 1/4 and 2/4 - 3/4.
        {"trials spread", {{1, 2.0}, {3, 2.0}}, 0.125},
        // S = 3, T = 2: deviations 0 - 1/2 and 1 - 1/2.
        {"a group of pdf 0", {{1, 0.0}, {1, 3.0}}, 0.5},
        {"no pdf at all", {{2, 0.0}, {5, 0.0}}, 0.0},
    };
    for (const row& r : rows) {
        normaliser_sums n;
        for (const group& g : r.groups) n.add_group(g.trials, g.pdf);
        EXPECT_NEAR(n.relative_variance(), r.variance, 1e-15) << r.what;
    }

    // A thread's share of resumed sums holds a part of the groups: the ratio
    // stays, its relative variance grows by the number of parts; a merge of
    // the parts gives the whole back.
    normaliser_sums whole;
    for (const group& g : rows[3].groups) whole.add_group(g.trials, g.pdf);
    CapManager resumed, a, b, task;
    resumed.start = whole;
    a.take_share(resumed, 2);
    b.take_share(resumed, 2);
    EXPECT_DOUBLE_EQ(a.start.pdf / a.start.trials, whole.pdf / whole.trials);
    EXPECT_DOUBLE_EQ(a.normaliser_variance(), 2 * whole.relative_variance());
    a.merge_into(task);
    b.merge_into(task);
    EXPECT_DOUBLE_EQ(task.normaliser_variance(), whole.relative_variance());

    // A capacitance's relative error adds the key's relative variance and
    // the normaliser's: 3-4-5.
    EXPECT_DOUBLE_EQ(combined_relative_error({2.0, 0.36}, 0.16), 0.5);
    EXPECT_DOUBLE_EQ(combined_relative_error({-2.0, 0.36}, 0.0), 0.3);
}

// The formula against the scatter it predicts: many runs of groups drawn as
// the start points draw them (a geometric number of trials, each reaching
// the pdf test or not, and a pdf value that decides acceptance), their
// normalisers scatter as the mean predicted relative error says. Fixed
// seed; with 400 runs the scatter is known to some 4 %.
TEST(CapManager, NormaliserVarianceMatchesTheScatterOfRuns) {
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    constexpr int runs = 400, groups = 500;
    double sum = 0, sum2 = 0, predicted = 0;
    for (int r = 0; r < runs; ++r) {
        normaliser_sums n;
        for (int g = 0; g < groups; ++g) {
            std::int64_t trials = 0;
            double pdf = 0;
            for (bool accepted = false; !accepted;) {
                ++trials;
                if (u(rng) < 0.7) continue;  // outside the window: no pdf value
                double const p = 0.2 + 0.8 * u(rng) * u(rng);
                pdf += p;
                accepted = u(rng) <= p;  // pdf maximum 1
            }
            n.add_group(trials, pdf);
        }
        double const z = n.pdf / n.trials;
        sum += z;
        sum2 += z * z;
        predicted += n.relative_variance();
    }
    double const mean = sum / runs;
    double const scatter = std::sqrt((sum2 / runs - mean * mean) * runs / (runs - 1)) / mean;
    double const expected = std::sqrt(predicted / runs);
    EXPECT_NEAR(scatter / expected, 1.0, 0.12) << scatter << " against " << expected;
    // Far from the weights' noise alone: the normaliser's own is not small.
    EXPECT_GT(expected * std::sqrt(static_cast<double>(groups)), 0.3);
}

}  // namespace
}  // namespace tolvar
