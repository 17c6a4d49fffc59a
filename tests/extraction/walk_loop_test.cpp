// The parallel walk loop of a task, driven by scripted walkers: rounds of
// 2000 walks of the team folded in walker order, sums of correlated groups,
// strata, seeds, resumed sums, the thread window, and stop rules that could
// never be met.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;

// Every walk ends on the master's first block with a weight in [0.5, 1.5).
walk_script to_master(master_task& m) {
    const gauss_block* start = m.start();
    const wire_block* end = m.master.blocks.front();
    return [start, end](Sea::Random& rng, std::vector<walk_finish_info>& out) {
        out.push_back(record(start, end, 0.5 + rng()));
    };
}

long long total(const std::vector<long long>& calls) {
    return std::accumulate(calls.begin(), calls.end(), 0LL);
}

TEST(WalkLoop, FoldsEveryTeamShareOf2000WalksAndStopsOnlyAfterAFold) {
    // Each walker of a team of n walks rounds of 2000 / n walks, rounded up;
    // the team stops after a whole round of every walker.
    for (auto [threads, interval] : {std::pair{1, 2000}, std::pair{3, 667}}) {
        EXPECT_EQ(extraction_task::fold_interval(threads), interval);
        prepared_run run;
        run.settings.spacemgr.thread_num = threads;
        run.settings.self_precision = 0.005;
        master_task a{run, "a"};
        walker_log log;
        a->build_walker = scripted(to_master(a), log);
        captured_channels channels;
        a->execute();

        ASSERT_EQ(log.calls.size(), static_cast<std::size_t>(threads));
        for (long long calls : log.calls) EXPECT_GE(calls, interval) << threads;
        long long const walks = a->caps.net.walks;
        EXPECT_EQ(walks % (interval * threads), 0) << threads;
        // What a walker walked past the round that met the targets is not
        // summed; it walks at most one round past it.
        EXPECT_LE(walks, total(log.calls));
        EXPECT_LE(total(log.calls), walks + (threads > 1 ? interval * threads : 0));
        EXPECT_EQ(a->hops, 3 * walks);
        EXPECT_EQ(a->gtried, walks);
        EXPECT_DOUBLE_EQ(a->sumpdf, static_cast<double>(walks));
        // One group per walk in the normaliser's sums, every walker's folded.
        EXPECT_EQ(a->caps.start.trials2, static_cast<double>(walks));
        EXPECT_EQ(a->caps.start.pdf2, static_cast<double>(walks));
        // The team says once that its coupling phase has ended.
        EXPECT_EQ(count_of(channels.info(), "random walks, progress 100%\n"), 1u) << channels.info();

        // Walker k is seeded from the layout's seed and k.
        std::set<std::uint32_t> expected;
        for (int k = 0; k < threads; ++k) {
            Sea::Random r;
            r.set_seed(static_cast<long long>(5489 + (static_cast<std::uint64_t>(k) << 32)));
            expected.insert(r.next());
        }
        EXPECT_EQ(std::set<std::uint32_t>(log.first_draws.begin(), log.first_draws.end()), expected);
    }
}

// Seeds with many factors 2 (0 and 2^31 above all) once gave every walker of
// a team one stream, and the teams of seeds s and 3s shared all walkers but
// one: every walker of every team must walk a stream of its own.
TEST(WalkLoop, EverySeedGivesEveryWalkerOfATeamItsOwnStream) {
    const std::uint32_t seeds[] = {0,        1u << 31, 1u << 30, 3u << 30, 1u << 29, 3u << 29,   5u << 28,
                                   7u << 24, 5489,     16467,    1,        3,        0xffffffffu};
    std::set<std::pair<std::uint32_t, std::uint32_t>> streams;
    for (std::uint32_t seed : seeds) {
        // Walker 0 walks the team's seed: a team of one walks as before.
        EXPECT_EQ(extraction_task::walker_seed(seed, 0), seed);
        for (int k = 0; k < 64; ++k) {
            Sea::Random r;
            r.set_seed(static_cast<long long>(extraction_task::walker_seed(seed, k)));
            const std::uint32_t first = r.next();
            EXPECT_TRUE(streams.insert({first, r.next()}).second) << seed << ", walker " << k;
        }
    }

    // Through the walk loop: seed 0 on a team of 4, twice alike.
    std::vector<std::uint32_t> first_draws[2];
    double sums[2] = {};
    for (int repeat = 0; repeat < 2; ++repeat) {
        prepared_run run;
        run.layout.raw.seed = 0;
        run.settings.spacemgr.thread_num = 4;
        run.settings.self_precision = 0.005;
        master_task a{run, "a"};
        walker_log log;
        a->build_walker = scripted(to_master(a), log);
        captured_channels quiet;
        a->execute();
        first_draws[repeat] = log.first_draws;
        std::sort(first_draws[repeat].begin(), first_draws[repeat].end());
        EXPECT_EQ(std::set<std::uint32_t>(log.first_draws.begin(), log.first_draws.end()).size(), 4u);
        const strata_sums* own = a->caps.net.find(&a.master);
        ASSERT_NE(own, nullptr);
        sums[repeat] = (*own)[0].sum_w;
    }
    EXPECT_EQ(first_draws[0], first_draws[1]);
    EXPECT_EQ(sums[0], sums[1]);
}

// A team whose walkers walked copies of one stream would report an error
// sqrt(copies) too small. Over seeds that once gave every walker of a team
// of 32 one of at most two streams (and the same two to the teams of s and
// 3s), the results differ and scatter about the exact mean weight as their
// reported errors say.
TEST(WalkLoop, ResultsScatterOverSeedsAsIndependentWalksDo) {
    double squares = 0;
    int runs = 0;
    std::set<double> means;
    for (std::uint32_t k = 0; k < 8; ++k) {
        prepared_run run;
        run.layout.raw.seed = static_cast<int>(k << 29);
        run.settings.spacemgr.thread_num = 32;
        run.settings.self_precision = 0.005;
        run.settings.start_sampling = false;
        master_task a{run, "a"};
        walker_log log;
        a->build_walker = scripted(to_master(a), log);  // weights uniform in [0.5, 1.5): mean 1
        captured_channels quiet;
        a->execute();
        const strata_sums* own = a->caps.net.find(&a.master);
        ASSERT_NE(own, nullptr);
        const key_estimate e = a->caps.net.estimate(*own);
        ASSERT_GT(e.variance, 0);
        const double z = (e.mean - 1.0) / std::sqrt(e.variance);
        squares += z * z;
        ++runs;
        means.insert(e.mean);
    }
    EXPECT_EQ(means.size(), 8u);
    // Independent walks: the mean of eight squares is about 1 (above 4 once
    // in ten thousand); copies of streams put it near 20.
    EXPECT_LT(squares / runs, 4.0);
}

// The rules are tested on the team's sums in walker order, whichever walker
// is slow: a team whose first walker built (any k) lags far behind the
// others makes the same sums, to the last bit, as one that runs evenly, and
// stops after the same whole round.
TEST(WalkLoop, ATeamWithASlowWalkerMakesTheSameSumsAsAnEvenOne) {
    struct outcome {
        long long walks = 0;
        double sum = 0, squares = 0;
        std::int64_t hops = 0;
    };
    auto const walk = [](bool slow) {
        prepared_run run;
        run.settings.spacemgr.thread_num = 4;
        run.settings.self_precision = 0.004;
        master_task a{run, "a"};
        walker_log log;
        walk_script const fine = to_master(a);
        auto built = std::make_shared<std::atomic<int>>(0);
        a->build_walker = [&log, fine, built, slow](random_walker& h, const resource_package&,
                                                    const gaussian_surface&, circuit_layout::window_def) {
            bool const lags = slow && built->fetch_add(1) == 0;
            h.walker = std::make_unique<scripted_walker>(
                [fine, lags, calls = 0](Sea::Random& rng, std::vector<walk_finish_info>& out) mutable {
                    if (lags && ++calls % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    fine(rng, out);
                },
                log, false);
        };
        captured_channels quiet;
        a->execute();
        const strata_sums* own = a->caps.net.find(&a.master);
        EXPECT_NE(own, nullptr);
        outcome o;
        o.walks = a->caps.net.walks;
        if (own) {
            o.sum = (*own)[0].sum_w;
            o.squares = (*own)[0].sum_w2;
        }
        o.hops = a->hops;
        return o;
    };
    outcome const even = walk(false), slow = walk(true);
    EXPECT_EQ(even.walks % (4 * extraction_task::fold_interval(4)), 0);
    EXPECT_GT(even.walks, 2000);
    EXPECT_EQ(slow.walks, even.walks);
    EXPECT_EQ(slow.sum, even.sum);
    EXPECT_EQ(slow.squares, even.squares);
    EXPECT_EQ(slow.hops, even.hops);
}

TEST(WalkLoop, ATeamFarLargerThanTheMachineWalksWhatItsTargetsNeed) {
    // One round of 64 walkers of the fewest walks a walker folds meets the
    // target, and the team stops there, however many of them run at once;
    // no walker walks more than one round past it.
    prepared_run run;
    run.settings.spacemgr.thread_num = 64;
    run.settings.self_precision = 0.005;
    master_task a{run, "a"};
    walker_log log;
    a->build_walker = scripted(to_master(a), log);
    captured_channels quiet;
    a->execute();
    EXPECT_EQ(a->caps.net.walks, 64 * extraction_task::min_fold_interval);
    EXPECT_LE(log.calls.size(), 64u);
    for (long long calls : log.calls) EXPECT_LE(calls, 2 * extraction_task::min_fold_interval);
}

// A team stops only after a round, past the walk its targets needed. With
// weights 1.5 and 0.5 in turn, the relative error after N walks is
// 0.5 / sqrt(N), so the walks a target needs are known exactly; a team of n
// must walk them and at most one single walker's fold interval more, as one
// walker does, not one interval per walker (a team of 8 once walked 16,000
// where one walker walked 12,000).
TEST(WalkLoop, ATeamWalksAtMostOneFoldOfASingleWalkerPastWhatItsTargetsNeed) {
    for (double const needed : {4100.0, 10500.0}) {
        for (int const threads : {1, 2, 3, 8, 16}) {
            prepared_run run;
            run.settings.spacemgr.thread_num = threads;
            run.settings.self_precision = 0.5 / std::sqrt(needed);
            run.settings.start_sampling = false;
            master_task a{run, "a"};
            const gauss_block* start = a.start();
            const wire_block* end = a.master.blocks.front();
            walker_log log;
            a->build_walker = scripted(
                [start, end, odd = false](Sea::Random&, std::vector<walk_finish_info>& out) mutable {
                    odd = !odd;
                    out.push_back(record(start, end, odd ? 1.5 : 0.5));
                },
                log);
            captured_channels quiet;
            a->execute();
            long long const walks = a->caps.net.walks;
            EXPECT_GE(walks, needed) << threads << " threads";
            EXPECT_LT(walks, needed + extraction_task::merge_interval + threads) << threads << " threads";
            // Walks past the round that met the targets are dropped: at most
            // one round of the team.
            EXPECT_LE(total(log.calls), walks + (threads > 1 ? extraction_task::merge_interval + threads : 0))
                << threads << " threads";
        }
    }
}

TEST(WalkLoop, AGroupOfRecordsIsOneWalkSummedPerNet) {
    struct row {
        const char* what;
        bool start_sampling;
        double first;  // weight of the group's first record
        std::int64_t stratum;
    };
    const row rows[] = {
        {"positive first record", true, 1.0, 0},
        {"first record not positive", true, -1.0, 1},
        {"one stratum", false, -1.0, 0},
    };
    for (const row& r : rows) {
        prepared_run run;
        run.settings.self_precision = 0.05;
        run.settings.start_sampling = r.start_sampling;
        master_task a{run, "a"};
        a->caps.set_strata(r.start_sampling ? 2 : 1);
        const gauss_block* start = a.start();
        const wire_block* own = a.master.blocks.front();
        const wire_block* b = &run.block("b");
        double const first = r.first;
        walker_log log;
        a->build_walker = scripted(
            [=](Sea::Random& rng, std::vector<walk_finish_info>& out) {
                double const w = 0.5 + rng();
                out.push_back(record(start, own, first * w, 2, 5, 0.25));
                out.push_back(record(start, b, 0.5, 4, 7, 9.0));  // draws of later records are not counted
                out.push_back(record(start, b, -0.5, 4));         // ... and b sums to 0 every time
            },
            log);
        captured_channels quiet;
        a->execute();
        long long const walks = total(log.calls);
        EXPECT_EQ(walks, 2000) << r.what;
        EXPECT_EQ(a->caps.net.sums.count(&run.net("b")), 0u) << r.what;
        EXPECT_EQ(a->caps.net.stratum_walks[static_cast<std::size_t>(r.stratum)], walks) << r.what;
        EXPECT_NE(a->caps.net.sums.at(&a.master)[static_cast<std::size_t>(r.stratum)].sum_w, 0.0) << r.what;
        EXPECT_EQ(a->hops, 10 * walks) << r.what;
        EXPECT_EQ(a->gtried, 5 * walks) << r.what;
        EXPECT_DOUBLE_EQ(a->sumpdf, 0.25 * static_cast<double>(walks)) << r.what;
    }
}

TEST(WalkLoop, StopRulesThatCanNeverBeMetCountAsMet) {
    struct row {
        const char* what;
        void (*adjust)(configure&);
        std::vector<std::string> ends;  // nets in turn; "" for the window
        std::string warning;            // expected once; empty: none
        long long walks;                // 0: any
    };
    const row rows[] = {
        {"block precision at net level",
         [](configure& c) {
             c.self_precision = 0.05;
             c.blk_self_precision = 0.01;
             c.blk_coupling_precision = 0.01;
         },
         {"a", "a", "a", "GROUND"},
         "",
         4000},
        {"-p alone, walks absorbed, c never reached",
         [](configure& c) { c.self_precision = 0.05; },
         {"a", "a", "b", "", "a", "a", "b", ""},
         "WARNING: walks of master a leave the window, which is no net: the coupling stop rule counts as met "
         "once "
         "every net reached is accurate.\n",
         0},
        {"error target 0",
         [](configure& c) {
             c.self_precision = 0.05;
             c.set_coupling_error = "* b 0 0";
         },
         {"a", "b", "a", "b", "a"},
         "WARNING: (Parameter) the coupling error target 0 of \"* b\" can never be met; the condition is "
         "ignored.\n",
         0},
        {"-e with a net no walk reaches",
         [](configure& c) {
             c.self_precision = 0.05;
             c.coupling_error = 0.5;
         },
         {"a", "b", "a", "b", "a", "GROUND", "a", "b", "a", "a"},
         "WARNING: net c is reached by no walk of master a; its coupling stop condition counts as met.\n",
         100000},
        {"share below the c-ratio",
         [](configure& c) { c.coupling_precision = 0.1; },
         {"a", "a", "a", "a", "b", "", "", ""},
         "WARNING: the coupling caps of master a reach only 25% of the master cap, below the required 60% "
         "(--c-ratio): the rule counts as met.\n",
         0},
    };
    for (const row& r : rows) {
        prepared_run run;
        // The scripted weights have fixed signs per end, which start
        // sampling would split into strata of no variance.
        run.settings.start_sampling = false;
        r.adjust(run.settings);
        master_task a{run, "a"};
        walker_log log;
        a->build_walker = scripted(cycle(a, ends_of(run, r.ends)), log);
        captured_channels channels;
        a->initialize();
        ASSERT_TRUE(a->surface.valid) << r.what;
        EXPECT_NO_THROW(a->execute()) << r.what;
        if (r.walks != 0) {
            EXPECT_EQ(total(log.calls), r.walks) << r.what;
        }
        if (r.warning.empty()) {
            EXPECT_EQ(channels.warn(), "") << r.what;
        } else {
            EXPECT_EQ(channels.warn(), r.warning) << r.what;
        }
        EXPECT_EQ(channels.info().find("Calculating block self cap"), std::string::npos) << r.what;
    }
}

TEST(WalkLoop, BlockPhaseRunsAtBlockLevel) {
    prepared_run run;
    extract_at_block_level(run.settings);
    master_task a{run, "a"};
    walker_log log;
    a->build_walker = scripted(back_to_either_start(a), log);
    captured_channels channels;
    a->execute();
    EXPECT_GT(total(log.calls), 2000);  // the block phase walked on
    EXPECT_EQ(a->caps.block.walks, a->caps.net.walks);
    EXPECT_EQ(a->caps.block.sums.size(), 2u);
    EXPECT_EQ(count_of(channels.info(), " ***  Calculating block self cap *** \n"), 1u) << channels.info();
}

TEST(WalkLoop, AResumedShareThatMeetsTheTargetsWalksNot) {
    prepared_run run;
    run.settings.self_precision = 0.05;
    run.settings.spacemgr.thread_num = 2;
    master_task a{run, "a"};
    a->resumed_caps.net.stratum_walks = {4001, 0};
    a->resumed_caps.net.walks = 4001;
    a->resumed_caps.net.sums[&a.master][0] = {4001.0, 4001.0 * 1.01};
    a->resumed_hops = 11;
    a->resumed_gtried = 4001;
    a->resumed_sumpdf = 3.0;
    walker_log log;
    a->build_walker = scripted(to_master(a), log);
    captured_channels quiet;
    a->execute();
    // No walker is even built.
    EXPECT_TRUE(log.calls.empty());
    // The team carries the resumed sums whole.
    EXPECT_EQ(a->caps.net.walks, 4001);
    EXPECT_EQ(a->hops, 11);
    EXPECT_EQ(a->gtried, 4001);
    EXPECT_DOUBLE_EQ(a->sumpdf, 3.0);
    EXPECT_DOUBLE_EQ(a->caps.net.sums.at(&a.master)[0].sum_w, 4001.0);
}

TEST(WalkLoop, TheThreadWindow) {
    prepared_run run;
    run.settings.self_precision = 0.05;
    master_task a{run, "a"};
    for (bool tsv : {false, true}) {
        run.layout.has_tsv = tsv;
        walker_log log;
        a->build_walker = scripted(to_master(a), log);
        captured_channels quiet;
        a->execute();
        ASSERT_EQ(log.windows.size(), 1u);
        circuit_layout::window_def const& w = log.windows[0];
        circuit_layout::window_def const own =
            tsv ? run.layout.raw.window : run.layout.set_window_for_master(&a.master);
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(w.window.min.coord[i].value, own.window.min.coord[i].value) << tsv;
            EXPECT_GE(w.window.max.coord[i].value, own.window.max.coord[i].value) << tsv;
        }
        if (tsv) {
            EXPECT_EQ(w.window.min.coord[0].value, run.layout.raw.window.window.min.coord[0].value);
        }
        EXPECT_EQ(w.boundary, run.layout.raw.window.boundary);
        EXPECT_EQ(w.name, "bus");
    }
}

TEST(WalkLoop, ClampedPermittivityIsReportedOnceAfterTheWalks) {
    prepared_run run;
    run.settings.self_precision = 0.05;
    run.settings.spacemgr.thread_num = 2;
    master_task a{run, "a"};
    walker_log log;
    a->build_walker = scripted(to_master(a), log, true);
    captured_channels channels;
    a->execute();
    EXPECT_EQ(channels.warn(), "WARNING: the ratio of adjacent dielectric permittivity higher than 10.\n");
    EXPECT_FALSE(a->eps_warning);
}

TEST(WalkLoop, ASetUpFailureEndsTheTaskWithoutHanging) {
    prepared_run run;
    run.settings.spacemgr.thread_num = 3;
    master_task a{run, "a"};
    walker_log log;
    auto const good = scripted(to_master(a), log);
    std::atomic<int> built{0};
    a->build_walker = [&](random_walker& h, const resource_package& p, const gaussian_surface& s,
                          circuit_layout::window_def w) {
        if (built++ == 1) throw sea::fatal_error("ERROR: no walker for this mode.\n");
        good(h, p, s, w);
    };
    captured_channels quiet;
    EXPECT_EQ(walk_error(a), "ERROR: no walker for this mode.\n");
    // The walkers that were built stop; none of their walks is summed.
    EXPECT_EQ(a->caps.net.walks, 0);
}

// Walkers of a team in which the first walker built runs `first` and the
// others walk to the master with weights that never meet a tight target, so
// that the team ends only when the first walker's outcome stops it.
extraction_task::walker_builder first_and_endless(master_task& m, walk_script first, walker_log& log) {
    auto built = std::make_shared<std::atomic<int>>(0);
    walk_script const endless = to_master(m);
    return [built, first, endless, &log](random_walker& h, const resource_package&, const gaussian_surface&,
                                         circuit_layout::window_def) {
        h.walker = std::make_unique<scripted_walker>(built->fetch_add(1) == 0 ? first : endless, log, false);
    };
}

TEST(WalkLoop, AWalkFailureOnOneThreadEndsTheTaskWithItsMessage) {
    // An exception may not leave the thread team: the failing thread records
    // it, the others stop, and the task reports it once the team has ended.
    prepared_run run;
    run.settings.spacemgr.thread_num = 3;
    run.settings.self_precision = 1e-9;
    master_task a{run, "a"};
    walker_log log;
    walk_script const fine = to_master(a);
    long long calls = 0;
    a->build_walker = first_and_endless(
        a,
        [fine, calls](Sea::Random& rng, std::vector<walk_finish_info>& out) mutable {
            if (++calls == 3) throw sea::fatal_error("ERROR: (Math) a table holds no probability.\n");
            fine(rng, out);
        },
        log);
    captured_channels quiet;
    EXPECT_EQ(walk_error(a), "ERROR: (Math) a table holds no probability.\n");
    // The others stop (they would walk until the walker log's limit
    // otherwise), whether or not they were built before the failure.
    EXPECT_GE(log.calls.size(), 1u);
    EXPECT_LE(log.calls.size(), 3u);
    for (long long calls : log.calls) EXPECT_LT(calls, log.limit);
}

TEST(WalkLoop, AMasterWithoutStartPointsIsGivenUpAsAFailedCase) {
    // A record without a gauss block is the surface giving up its draws:
    // no numbers, the failed-case text, and the whole team stops.
    prepared_run run;
    run.settings.spacemgr.thread_num = 3;
    run.settings.self_precision = 1e-9;
    master_task a{run, "a"};
    walker_log log;
    a->build_walker = first_and_endless(a, without_start_point(), log);
    captured_channels quiet;
    a->initialize();
    EXPECT_NO_THROW(a->execute());
    EXPECT_EQ(a->failed_case, gaussian_surface::sampling_failure_warning(a.master));
    EXPECT_GE(log.calls.size(), 1u);
    EXPECT_LE(log.calls.size(), 3u);
    for (long long calls : log.calls) EXPECT_LT(calls, log.limit);
}

TEST(WalkLoop, AMasterNoWalkEndsOnIsGivenUpAsAFailedCase) {
    // Walks that end on other nets and at the window only: the master's
    // capacitance would be 0 and a coupling share of it never met.
    prepared_run run;
    run.settings.start_sampling = false;
    run.settings.coupling_precision = 0.1;
    master_task a{run, "a"};
    walker_log log;
    a->build_walker = scripted(cycle(a, {&run.block("b"), nullptr, &run.block("GROUND")}), log);
    captured_channels quiet;
    a->initialize();
    EXPECT_NO_THROW(a->execute());
    EXPECT_EQ(a->failed_case,
              "WARNING: (Geometry) no walk from the Gaussian surface of net a ended on the net in 100000 "
              "walks.\n");
    EXPECT_EQ(total(log.calls), extraction_task::unreached_walks);
}

TEST(WalkLoop, ATargetOutOfReachIsWarnedOnceWithTheEstimate) {
    prepared_run run;
    run.settings.spacemgr.thread_num = 2;
    run.settings.self_precision = 1e-9;
    master_task a{run, "a"};
    walker_log log;
    walk_script const fine = to_master(a);
    // The task ends through a walk failure once both threads have made
    // two folds, so each has checked its progress twice.
    std::atomic<long long> calls{0};
    a->build_walker = scripted(
        [fine, &calls](Sea::Random& rng, std::vector<walk_finish_info>& out) {
            if (++calls > 8000) throw sea::fatal_error("ERROR: end of the test.\n");
            fine(rng, out);
        },
        log);
    captured_channels channels;
    EXPECT_THROW(a->execute(), sea::fatal_error);
    std::string const warn = channels.warn();
    EXPECT_EQ(count_of(warn, "WARNING: "), 1u) << warn;
    EXPECT_EQ(warn.rfind("WARNING: master a needs about ", 0), 0u) << warn;
    EXPECT_NE(warn.find(" walks to reach the relative error 1e-09; at this run's pace of about "),
              std::string::npos)
        << warn;
    EXPECT_NE(warn.find(" days.\n"), std::string::npos) << warn;
}

TEST(WalkLoop, WithoutAWalkerNoNumbersAreMade) {
    prepared_run run;
    master_task a{run, "a"};
    a->build_walker = {};
    EXPECT_EQ(walk_error(a), "ERROR: net a cannot be extracted: no walker is installed.\n");
    EXPECT_EQ(a->caps.net.walks, 0);
}

}  // namespace
}  // namespace tolvar
