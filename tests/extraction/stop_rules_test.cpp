// The stop rules over one accumulator: walk floor, self percentage, per-net
// criteria, coupling share, block percentages and the progress lines.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;
using process_t = extraction_task::process_t;

// Gives a key n walks of mean `mean` and relative error `error` in stratum 0.
template <class Part, class Key>
void set_key(Part& part, const Key& key, double mean, double error) {
    auto const n = static_cast<double>(part.stratum_walks[0]);
    double const sum = n * mean;
    double const v = (error * mean) * (error * mean);
    part.sums[key][0] = {sum, v * n * n + sum * sum / n};
}

void set_walks(CapManager& m, std::int64_t walks) {
    m.net.walks = m.block.walks = walks;
    m.net.stratum_walks[0] = m.block.stratum_walks[0] = walks;
}

std::string text(process_t const& p) {
    return std::to_string(p.progress) + " " + std::to_string(p.coupling_percent) + " " +
           std::to_string(p.accurate_couplings) + " " + std::to_string(p.nonground_count) + " " +
           std::to_string(p.block_self_percent) + " " + std::to_string(p.block_coupling_percent);
}

struct StopRules : ::testing::Test {
    prepared_run run;
    master_task a{run, "a"};
    // The task's copy of the stop rules, which the rules read.
    stop_options& rules = a->options.stop;
    const wire_net* b = &run.net("b");
    const wire_net* c = &run.net("c");
    const wire_net* ground = &run.net("GROUND");

    void SetUp() override {
        rules.t = 1000;
        a->options.thread_num = 1;
    }
};

TEST_F(StopRules, WalkFloorAndSelfPercentage) {
    struct row {
        const char* what;
        int threads;
        double d;
        std::int64_t walks;
        bool reached;
        double error;  // of the master
        int progress;
    };
    const row rows[] = {
        {"master not reached", 1, 0.125, 99999, false, 0, 0},
        {"master given up after 100000 walks", 1, 0.125, 100000, false, 0, 100},
        {"zero variance waits like no key", 1, 0.125, 4096, true, 0, 0},
        {"error at the target", 1, 0.125, 4096, true, 0.125, 100},
        {"twice the target", 1, 0.125, 4096, true, 0.25, 25},
        {"half the target", 1, 0.125, 4096, true, 0.0625, 100},
        // The rules see a team's sums: "-t 1000" and the target hold for
        // the whole team, whatever its size.
        {"999 walks of a team of 3", 3, 0.125, 999, true, 0.01, 99},
        {"1000 walks of a team of 3", 3, 0.125, 1000, true, 0.01, 100},
        {"twice the target, team of 4", 4, 0.125, 4096, true, 0.25, 25},
    };
    for (const row& r : rows) {
        a->options.thread_num = r.threads;
        rules.d = r.d;
        CapManager m;
        set_walks(m, r.walks);
        if (r.reached) set_key(m.net, &a.master, 1.0, r.error);
        EXPECT_EQ(a->get_progress(m, 1).progress, r.progress) << r.what;
    }
    // The tightest of -d, -c and -p is the self target.
    a->options.thread_num = 1;
    rules.d = 0.5;
    rules.coupling_precision = 0.25;
    rules.self_precision = 0.125;
    CapManager m;
    set_walks(m, 4096);
    set_key(m.net, &a.master, 1.0, 0.25);
    EXPECT_EQ(a->get_progress(m, 1).progress, 25);
}

// A master whose weights alone meet the target is not accurate while the
// start points' normaliser is noisier: the errors add in squares.
TEST_F(StopRules, TheNormalisersNoiseCountsAgainstTheTargets) {
    rules.d = 0.125;
    CapManager m;
    set_walks(m, 4096);
    set_key(m.net, &a.master, 1.0, 0.075);
    set_key(m.net, b, 0.5, 0.075);
    stop_manager::Item item{b, 0.125, 0};
    a->stop.items = {item};
    EXPECT_EQ(a->get_progress(m, 1).progress, 100);
    // Groups whose normaliser has a relative error of 0.09: in all about
    // 0.117, still within the target.
    auto const groups = [&m](double error) {
        // Two kinds of group in equal numbers, 1 and 3 trials, pdf sum 2:
        // a relative variance of 1/8 over n / 2 pairs.
        double const pairs = 0.125 / (error * error);
        m.start = {4 * pairs, 4 * pairs, 10 * pairs, 8 * pairs, 8 * pairs};
    };
    groups(0.09);
    EXPECT_NEAR(m.normaliser_variance(), 0.0081, 1e-15);
    EXPECT_EQ(a->get_progress(m, 1).progress, 100);
    groups(0.2);
    process_t const p = a->get_progress(m, 1);
    // sqrt(0.075^2 + 0.2^2) is about 0.2136: (0.125 / 0.2136)^2 = 34%.
    EXPECT_EQ(p.progress, 34);
}

TEST_F(StopRules, PerNetCriteria) {
    struct row {
        const char* what;
        double target, ratio;
        bool reached;
        bool same_weights;  // every walk the same weight to the net: variance 0
        double mean, error;
        std::int64_t walks;
        int progress;
        bool warned;
    };
    const row rows[] = {
        {"unreached, ratio 0", 0.1, 0, false, false, 0, 0, 4096, 0, false},
        {"unreached, ratio above 0", 0.1, 0.5, false, false, 0, 0, 4096, 100, false},
        {"unreached past 100000 walks", 0.1, 0, false, false, 0, 0, 100000, 100, true},
        {"below its ratio", 0.0625, 0.5, true, false, -0.25, 0.125, 4096, 100, false},
        {"at the target", 0.125, 0.1, true, false, -0.25, 0.125, 4096, 100, false},
        {"twice the target", 0.0625, 0.1, true, false, -0.25, 0.125, 4096, 25, false},
        {"variance 0", 0.1, 0.1, true, true, -0.25, 0, 4096, 0, false},
    };
    for (const row& r : rows) {
        captured_channels log;
        a->stop.items = {{b, r.target, r.ratio}};
        CapManager m;
        set_walks(m, r.walks);
        set_key(m.net, &a.master, 1.0, 0.01);
        if (r.reached) {
            if (r.same_weights)
                m.net.sums[b][0] = {4096 * r.mean, 4096 * r.mean * r.mean};
            else
                set_key(m.net, b, r.mean, r.error);
        }
        EXPECT_EQ(a->get_progress(m, 1).progress, r.progress) << r.what;
        EXPECT_EQ(count_of(log.warn(), "WARNING: net b is reached by no walk of master a"),
                  r.warned ? 1u : 0u)
            << r.what;
    }
}

TEST_F(StopRules, CouplingShareOverTheNetsReached) {
    struct row {
        const char* what;
        double c, p;
        bool others;
        std::string expected;
    };
    // Master 1; b: -0.5 at 1 %, c: -0.25 at 50 %, GROUND: -0.125 at 9.375 %.
    // With -p a net also needs error x capacitance <= 1 % of the master's.
    const row rows[] = {
        {"-c only", 0.1, -1, true, "100 62 2 2 0 -1"},
        {"-c and -p", 0.1, 0.02, true, "100 50 1 2 0 -1"},
        {"-p only", -1, 0.02, true, "100 -1 1 2 0 -1"},
        {"neither", -1, -1, true, "100 -1 -1 0 -1 -1"},
        {"-c, no other net", 0.1, -1, false, "100 100 -1 1 -1 -1"},
        {"-p, no other net", -1, 0.02, false, "100 -1 -1 1 -1 -1"},
    };
    for (const row& r : rows) {
        rules.coupling_precision = r.c;
        rules.self_precision = r.p;
        CapManager m;
        set_walks(m, 4096);
        set_key(m.net, &a.master, 1.0, 0.001);
        set_key(m.net, static_cast<const wire_net*>(nullptr), -0.1, 0.001);
        if (r.others) {
            set_key(m.net, b, -0.5, 0.01);
            set_key(m.net, c, -0.25, 0.5);
            set_key(m.net, ground, -0.125, 0.09375);
        }
        EXPECT_EQ(text(a->get_progress(m, 1)), r.expected) << r.what;
    }
    // Below 100 the share is not looked at.
    rules.coupling_precision = 0.1;
    CapManager m;
    set_walks(m, 500);
    set_key(m.net, &a.master, 1.0, 0.001);
    EXPECT_EQ(text(a->get_progress(m, 1)), "50 -1 -1 0 -1 -1");
}

TEST_F(StopRules, BlockPercentages) {
    // Blocks of one name are one block for the rules, whatever the object.
    const wire_block& a1 = *a.master.blocks[0];  // "1"
    const wire_block& a2 = *a.master.blocks[1];  // "2"
    wire_block a1_piece("1", shape_t{}, 0);
    a1_piece.net = &a.master;
    const wire_block& b3 = run.block("b");
    const wire_block& g7 = run.block("GROUND");

    CapManager m;
    set_walks(m, 4096);
    set_key(m.net, &a.master, 1.0, 0.001);
    set_key(m.block, block_key{&a1, &a1_piece}, 0.4, 0.01);  // self of "1"
    set_key(m.block, block_key{&a2, &a2}, 0.6, 0.2);         // self of "2", inaccurate at 10 %
    set_key(m.block, block_key{&a1, &b3}, -0.3, 0.01);       // "1" to another net
    set_key(m.block, block_key{&a1, &g7}, -0.1, 0.5);        // "1" to ground
    set_key(m.block, block_key{&a2, &b3}, -0.1, 0.5);        // "2" to another net, inaccurate
    set_key(m.block, block_key{&a1, nullptr}, -0.2, 0.01);   // absorbed: no block

    double const C = eps0;
    EXPECT_NEAR(a->get_progress_block_self_cap(m, 0.1, C), 40, 1e-9);
    EXPECT_NEAR(a->get_progress_block_self_cap(m, 0.3, C), 100, 1e-9);
    EXPECT_EQ(a->get_progress_block_self_cap(m, 0.001, 0.0), 0);  // 0 / 0

    // "1": y = 0.3 of x = 0.4 reaches 60 %; "2": y = 0, z = 0 does not.
    a->_blk_couple_ctr = 60;
    EXPECT_NEAR(a->get_progress_block_coupling_cap(m, 0.1, C), 40, 1e-9);
    a->_blk_couple_ctr = 80;  // "1" by its grounded share: 100 * 0.1 >= 20 * 0.4
    EXPECT_NEAR(a->get_progress_block_coupling_cap(m, 0.1, C), 40, 1e-9);

    {
        // Once every coupling of "2" is accurate, its share cannot grow: it
        // counts as converged, and the task warns once.
        captured_channels log;
        CapManager all = m;
        set_key(all.block, block_key{&a2, &b3}, -0.1, 0.01);
        a->_blk_couple_ctr = 60;
        EXPECT_NEAR(a->get_progress_block_coupling_cap(all, 0.1, C), 100, 1e-9);
        a->get_progress_block_coupling_cap(all, 0.1, C);
        EXPECT_EQ(count_of(log.warn(), "WARNING: the block coupling caps of master a cannot reach"), 1u);
    }

    struct row {
        double pb, cb;
        std::string expected;
    };
    const row rows[] = {
        {0.1, 0.1, "100 100 1 1 40 40"},
        {0.1, -1, "100 100 1 1 40 -1"},
        {-1, 0.1, "100 100 1 1 100 40"},
        {-1, -1, "100 100 1 1 -1 -1"},
    };
    a->_blk_couple_ctr = 60;
    for (const row& r : rows) {
        rules.blk_self_precision = r.pb;
        rules.blk_coupling_precision = r.cb;
        EXPECT_EQ(text(a->get_progress(m, 0)), r.expected) << r.pb << " " << r.cb;
    }
}

TEST_F(StopRules, ProgressLinesAtMostOncePer200000Walks) {
    captured_channels log;
    extraction_task::process_t p{42, 30, 2, 2, 10, 20};
    CapManager m;
    set_walks(m, 199999);
    a->periodic_log(m, 1, p);
    EXPECT_EQ(log.info(), "");
    set_walks(m, 200000);
    a->periodic_log(m, 1, p);
    a->periodic_log(m, 1, p);
    EXPECT_EQ(log.info(), "         200000 random walks, progress 42%\n");

    a->master_done_logged = true;
    set_walks(m, 400001);
    log.text[logger::info].clear();
    a->periodic_log(m, 1, p);
    EXPECT_EQ(log.info(),
              "         400001 random walks\n\nCoupling caps with wanted accuracy count for 30% of master "
              "cap.\n\n");
    log.text[logger::info].clear();
    set_walks(m, 600002);
    a->periodic_log(m, 0, p);
    EXPECT_EQ(log.info(), "         600002 random walks, progress 10%\n");
}

}  // namespace
}  // namespace tolvar
