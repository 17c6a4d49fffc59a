// Consistency mode of a task: chunk seeds, whole passes whose walks and sums
// do not depend on the team size, resumed statistics left aside, the stop
// rules between passes, failures inside a pass, and the walker property the
// mode rests on: a chunk's walks depend on its seed alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/errors.h"
#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;

// Each chunk's seed is (chunk << 30) ^ offset ^ base, where the offset is the first chunk number
// of its pass. Example: chunk 1 of pass 0 with base 5489 gives 2^30 ^ 5489, and chunk 0 of pass 1
// (offset 1250) gives 1250 ^ 5489. Chunk 0 of pass 0 is therefore the layout's seed itself.
TEST(ConsistencyMode, ChunkSeeds) {
    struct row {
        std::uint64_t chunk, offset, base, seed;
    };
    const row rows[] = {
        {0, 0, 5489, 5489},                             // chunk 0 of pass 0: the layout's seed
        {1, 0, 5489, (std::uint64_t{1} << 30) ^ 5489},  // chunk 1 of pass 0
        {0, 1250, 5489, 1250 ^ 5489},                   // chunk 0 of pass 1
        {1249, 2500, 77, (std::uint64_t{1249} << 30) ^ 2500 ^ 77},
        {3, 3750, 4294967295u, (std::uint64_t{3} << 30) ^ 3750 ^ 4294967295u},
    };
    for (row const& r : rows)
        EXPECT_EQ(extraction_task::consistency_seed(r.chunk, r.offset, r.base), r.seed)
            << r.chunk << " " << r.offset;
}

// A scripted walker that logs every seed it is given.
class seed_logging_walker : public random_walker_interface {
public:
    // The mutex and seed vector are held by reference and shared with every walker of the team, so
    // they must outlive the task's execution.
    seed_logging_walker(walk_script s, std::mutex& m, std::vector<long long>& seeds)
        : script_(std::move(s)), mutex_(m), seeds_(seeds) {}
    // The records are cleared before each walk, so the returned reference only holds the latest
    // walk's records and is valid until the next call.
    const std::vector<walk_finish_info>& walk() override {
        records_.clear();
        script_(rng, records_);
        return records_;
    }
    bool diel_warnings() override { return false; }
    std::vector<long long> report() override { return {}; }
    // The random source is reseeded first, so the scripted walks that follow depend on this seed
    // alone. The log is appended under the shared lock because walkers on different threads reseed
    // concurrently.
    void set_seed(long long seed) override {
        rng.set_seed(seed);
        std::lock_guard<std::mutex> guard(mutex_);
        seeds_.push_back(seed);
    }

private:
    // The script draws only from this source, which makes a chunk's walks a function of its seed.
    Sea::Random rng;
    walk_script script_;
    std::mutex& mutex_;
    std::vector<long long>& seeds_;
    std::vector<walk_finish_info> records_;
};

// One record per team: seeds collects every set_seed call from all walkers, and walkers counts how
// many times the builder ran.
struct consistent_walks {
    std::mutex mutex;
    std::vector<long long> seeds;
    int walkers = 0;
};

// The builder captures the log by reference and copies the script into each walker it builds.
// Every call installs one walker and counts it, so a team of n threads is expected to show walkers
// == n.
extraction_task::walker_builder logging(walk_script script, consistent_walks& log) {
    return [script, &log](random_walker& handle, const resource_package&, const gaussian_surface&,
                          circuit_layout::window_def) {
        handle.walker = std::make_unique<seed_logging_walker>(script, log.mutex, log.seeds);
        std::lock_guard<std::mutex> guard(log.mutex);
        ++log.walkers;
    };
}

// Walks to the master, to b and to GROUND, and some of two records; weights
// and hop counts come from the walker's random source.
walk_script mixed(master_task& m, prepared_run& run) {
    const gauss_block* start = m.start();
    const wire_block* own = m.master.blocks.front();
    const wire_block* b = &run.block("b");
    const wire_block* ground = &run.block("GROUND");
    // A uniform draw u picks the ending: below 0.6 the master, up to 0.8 net b, up to 0.95 GROUND,
    // and otherwise a walk of two records. The hop count is drawn before the branch, so every kind
    // consumes the source in the same order.
    return [=](Sea::Random& rng, std::vector<walk_finish_info>& out) {
        double const u = rng();
        // next() % 20 + 1 gives 1 to 20 hops.
        auto const hops = static_cast<std::int64_t>(1 + rng.next() % 20);
        if (u < 0.6) {
            out.push_back(record(start, own, 0.5 + rng(), hops, 1 + rng.next() % 3, rng()));
        } else if (u < 0.8) {
            out.push_back(record(start, b, -0.2 - 0.2 * rng(), hops, 1, rng()));
        } else if (u < 0.95) {
            out.push_back(record(start, ground, -0.1 - rng(), hops, 2, rng()));
        } else {
            out.push_back(record(start, own, 1.0, hops, 1, rng()));
            // Both records belong to one walk() call, so they form a single walk with a master
            // record and a b record.
            out.push_back(record(start, b, -0.5 * rng(), 2));
        }
    };
}

// Sums by net name, so that runs on different layouts compare.
std::map<std::string, strata_sums> by_name(const CapManager& caps) {
    std::map<std::string, strata_sums> m;
    // A null net key, as used for walks that end outside any net, is filed under the empty name.
    for (auto const& [net, a] : caps.net.sums) m[net ? net->name : ""] = a;
    return m;
}

struct team_outcome {
    // Only the maps in sums are safe to compare across runs, because the run that owned the layout
    // is destroyed when run_team returns.
    CapManager caps;  // its keys point into a layout that is gone
    std::map<std::string, strata_sums> sums;
    std::int64_t hops = 0, gtried = 0;
    double sumpdf = 0;
    std::vector<long long> seeds;
    int walkers = 0;
};

// Each call builds a fresh run. The very small self precision forces more than one pass, and
// adjust runs after the strata are set but before the walker builder is installed. The seeds are
// sorted for the binary_search and adjacent_find checks.
team_outcome run_team(int threads, const std::function<void(master_task&)>& adjust = {}) {
    prepared_run run;
    run.settings.spacemgr.thread_num = threads;
    run.settings.spacemgr.consistency = true;
    // 0.0015 cannot be met within one pass, so execute has to decide between passes at least once.
    run.settings.self_precision = 0.0015;
    master_task a{run, "a"};
    a->caps.set_strata(2);
    if (adjust) adjust(a);
    consistent_walks log;
    a->build_walker = logging(mixed(a, run), log);
    captured_channels quiet;
    a->execute();
    team_outcome o;
    o.caps = a->caps;
    o.sums = by_name(a->caps);
    o.hops = a->hops;
    o.gtried = a->gtried;
    o.sumpdf = a->sumpdf;
    o.seeds = log.seeds;
    std::sort(o.seeds.begin(), o.seeds.end());
    o.walkers = log.walkers;
    return o;
}

// The seeds a team walked for `walks` summed walks: every chunk of the whole
// passes once, and perhaps chunks of passes after the last (walked while the
// last was tested, and never summed).
bool walked_whole_passes(const std::vector<long long>& seeds, std::int64_t walks) {
    // A pass is consistency_chunks chunks of 8 summed walks each, so the number of whole passes is
    // walks / (8 * chunks).
    auto const per_pass = static_cast<std::uint64_t>(extraction_task::consistency_chunks);
    auto const passes = static_cast<std::uint64_t>(walks / (8 * extraction_task::consistency_chunks));
    std::set<long long> summed, later;
    // Seeds are generated for eight passes beyond the summed ones, because chunks that threads
    // walk ahead while the last pass is being tested must still be recognised as legitimate.
    for (std::uint64_t p = 0; p < passes + 8; ++p)
        for (std::uint64_t i = 0; i < per_pass; ++i)
            (p < passes ? summed : later)
                .insert(static_cast<long long>(extraction_task::consistency_seed(i, p * per_pass, 5489)));
    std::set<long long> const walked(seeds.begin(), seeds.end());
    // The set removes duplicates, so a smaller set means some seed was given twice.
    if (walked.size() != seeds.size()) return false;  // a chunk walked twice
    // includes needs both ranges sorted, which std::set guarantees. Every chunk of every summed
    // pass must have been walked.
    if (!std::includes(walked.begin(), walked.end(), summed.begin(), summed.end())) return false;
    // Any seed outside the summed and later passes means a chunk was walked that belongs to no
    // pass.
    return std::all_of(walked.begin(), walked.end(),
                       [&](long long s) { return summed.count(s) || later.count(s); });
}

TEST(ConsistencyMode, WholePassesOfTheSameWalksAndSumsOnAnyTeam) {
    team_outcome const one = run_team(1);
    EXPECT_EQ(one.walkers, 1);
    // The total is a multiple of 10000 because stopping happens only between whole passes.
    EXPECT_GT(one.caps.net.walks, 10000);  // more than one pass
    EXPECT_EQ(one.caps.net.walks % 10000, 0);
    // Every chunk of every pass reseeded once, with its own seed (one thread
    // walks no chunk ahead).
    ASSERT_EQ(static_cast<std::int64_t>(one.seeds.size()), one.caps.net.walks / 8);
    EXPECT_TRUE(walked_whole_passes(one.seeds, one.caps.net.walks));
    // The seeds are sorted, so no equal neighbours means no chunk was reseeded twice.
    EXPECT_EQ(std::adjacent_find(one.seeds.begin(), one.seeds.end()), one.seeds.end());
    // These three are chunk 0 and chunk 1 of pass 0 and chunk 0 of pass 1, matching the ChunkSeeds
    // rows.
    EXPECT_TRUE(std::binary_search(one.seeds.begin(), one.seeds.end(), 5489LL));
    EXPECT_TRUE(std::binary_search(one.seeds.begin(), one.seeds.end(), (1LL << 30) ^ 5489));
    EXPECT_TRUE(std::binary_search(one.seeds.begin(), one.seeds.end(), 1250LL ^ 5489));
    EXPECT_TRUE(one.caps.block.sums.empty());  // net level
    EXPECT_EQ(one.caps.block.walks, 0);

    // Teams of 3 and 4 must reproduce the single thread's counts and sums exactly, not just within
    // tolerance.
    for (int threads : {3, 4}) {
        team_outcome const other = run_team(threads);
        EXPECT_EQ(other.walkers, threads);
        // The other team's seeds are checked against the single thread's walk count, which also
        // shows it stopped after the same pass.
        EXPECT_TRUE(walked_whole_passes(other.seeds, one.caps.net.walks)) << threads;
        EXPECT_EQ(other.caps.net.walks, one.caps.net.walks) << threads;
        EXPECT_EQ(other.caps.net.stratum_walks, one.caps.net.stratum_walks) << threads;
        EXPECT_EQ(other.hops, one.hops) << threads;
        EXPECT_EQ(other.gtried, one.gtried) << threads;
        // Summed in chunk order: equal to the last bit.
        EXPECT_EQ(other.sumpdf, one.sumpdf) << threads;
        EXPECT_EQ(other.caps.start.pdf2, one.caps.start.pdf2) << threads;
        EXPECT_EQ(other.caps.start.trials_pdf, one.caps.start.trials_pdf) << threads;
        ASSERT_EQ(other.sums.size(), one.sums.size());
        // The comparison covers every stratum up to max_strata, including unused ones, which must
        // stay equal (zero) as well.
        for (auto const& [name, sums] : one.sums)
            for (std::size_t k = 0; k < max_strata; ++k) {
                EXPECT_EQ(other.sums.at(name)[k].sum_w, sums[k].sum_w) << name << " " << threads;
                EXPECT_EQ(other.sums.at(name)[k].sum_w2, sums[k].sum_w2) << name << " " << threads;
            }
    }
}

TEST(ConsistencyMode, ResumedStatisticsAreLeftAside) {
    team_outcome const fresh = run_team(2);
    // The resumed values are large enough that, if they were merged in, the counts, hops and pdf
    // sum would differ visibly from the fresh run.
    team_outcome const resumed = run_team(2, [](master_task& a) {
        a->resumed_caps.net.stratum_walks = {500000, 0};
        a->resumed_caps.net.walks = 500000;
        // The resumed sums are keyed by the master net, the same key the fresh walks produce.
        a->resumed_caps.net.sums[&a.master][0] = {500000.0, 500000.0};
        a->resumed_hops = 7;
        a->resumed_gtried = 500000;
        a->resumed_sumpdf = 3.0;
    });
    EXPECT_EQ(resumed.caps.net.walks, fresh.caps.net.walks);
    EXPECT_EQ(resumed.hops, fresh.hops);
    EXPECT_EQ(resumed.sumpdf, fresh.sumpdf);
    EXPECT_TRUE(walked_whole_passes(resumed.seeds, fresh.caps.net.walks));
}

TEST(ConsistencyMode, BlockPairsAtBlockLevel) {
    prepared_run run;
    run.settings.spacemgr.thread_num = 2;
    run.settings.spacemgr.consistency = true;
    // At block level, sums are kept per block pair as well as per net.
    extract_at_block_level(run.settings);
    master_task a{run, "a"};
    consistent_walks log;
    a->build_walker = logging(back_to_either_start(a), log);
    captured_channels channels;
    a->execute();
    // One pass meets the coupling phase; the block phase is tested after the
    // next, and is met there.
    EXPECT_EQ(a->caps.net.walks, 20000);
    // The block walk count equals the net count, just as it does in a merge.
    EXPECT_EQ(a->caps.block.walks, a->caps.net.walks);
    EXPECT_EQ(a->caps.block.sums.size(), 2u);
    // One progress line per pass, each reporting 100%.
    EXPECT_EQ(channels.info(),
              "          10000 random walks, progress 100%\n          20000 random walks, progress 100%\n");
}

// All records from one walk() call count as a single walk. Its counters (trials, pdf) come from
// the first record only, while hops are added for every record.
TEST(ConsistencyMode, GroupsOfRecordsAreOneWalkSummedPerNetAndPerBlockPair) {
    prepared_run run;
    run.settings.spacemgr.consistency = true;
    run.settings.self_precision = 0.05;
    run.settings.start_sampling = true;
    run.settings.extract_level = true;
    run.settings.output.brc = "blocks.rc";
    master_task a{run, "a"};
    a->caps.set_strata(2);
    const gauss_block* start = a.start();
    const wire_block* own = a.master.blocks.front();
    const wire_block* b = &run.block("b");
    const wire_block* c = &run.block("c");
    consistent_walks log;
    a->build_walker = logging(
        [=](Sea::Random& rng, std::vector<walk_finish_info>& out) {
            out.push_back(record(start, own, 0.5 + rng(), 2, 5, 0.25));
            // The 7 trials and 9.0 pdf of this record must not reach the walk's counters.
            out.push_back(record(start, b, 0.5, 4, 7, 9.0));  // draws of later records are not counted
            // Weights 0.5 and -0.5 cancel within each walk, so net b and the block pair to b are
            // expected to get no key at all.
            out.push_back(record(start, b, -0.5, 4));         // ... and b sums to 0 every time
            if (rng() < 0.5) {
                // About half the walks are replaced by a single record to c with weight 0. That
                // still creates c's key, with zero sums, and puts the walk in stratum 1.
                out.clear();  // a walk of one record to c, of weight 0: a key of zero sums
                out.push_back(record(start, c, 0.0, 1, 5, 0.25));
            }
        },
        log);
    captured_channels quiet;
    a->execute();
    std::int64_t const walks = a->caps.net.walks;
    // A self precision of 0.05 is met after the first pass.
    EXPECT_EQ(walks, 10000);
    EXPECT_EQ(a->caps.net.sums.count(&run.net("b")), 0u);
    ASSERT_EQ(a->caps.net.sums.count(&run.net("c")), 1u);
    EXPECT_EQ(a->caps.net.sums.at(&run.net("c"))[1].sum_w, 0.0);
    EXPECT_GT(a->caps.net.stratum_walks[1], 0);  // the weight-0 walks
    EXPECT_EQ(a->caps.net.stratum_walks[0] + a->caps.net.stratum_walks[1], walks);
    // The same per block pair.
    EXPECT_EQ(a->caps.block.walks, walks);
    EXPECT_EQ((a->caps.block.sums.count({start->blocks.front(), b})), 0u);
    ASSERT_EQ((a->caps.block.sums.count({start->blocks.front(), c})), 1u);
    EXPECT_EQ((a->caps.block.sums.at({start->blocks.front(), c})[1].sum_w2), 0.0);
    // Every record's hops count: 10 in a walk of three, 1 in a walk to c.
    EXPECT_EQ(a->hops, 10 * a->caps.net.stratum_walks[0] + a->caps.net.stratum_walks[1]);
    // Both kinds of walk start with a record of 5 trials and pdf 0.25, so gtried is 5 per walk and
    // sumpdf is 0.25 per walk.
    EXPECT_EQ(a->gtried, 5 * walks);
    EXPECT_DOUBLE_EQ(a->sumpdf, 0.25 * static_cast<double>(walks));
    // The normaliser's sums count one start per walk, of the first record.
    auto const n = static_cast<double>(walks);
    // Per walk, trials is 5, trials squared is 25, pdf squared is 0.0625 and trials times pdf is 5
    // × 0.25 = 1.25.
    EXPECT_EQ(a->caps.start.trials, 5 * n);
    EXPECT_EQ(a->caps.start.trials2, 25 * n);
    EXPECT_DOUBLE_EQ(a->caps.start.pdf2, 0.0625 * n);
    EXPECT_DOUBLE_EQ(a->caps.start.trials_pdf, 1.25 * n);
}

TEST(ConsistencyMode, StopRulesThatCanNeverBeMetCountAsMetBetweenPasses) {
    struct row {
        const char* what;
        void (*adjust)(configure&);
        // The walker cycles through these ends in order, one walk per entry.
        std::vector<std::string> ends;  // nets in turn; "" for the window
        std::string warning;
    };
    // The first row can never reach net c and some walks leave through the window. The second row
    // ends 4 of 8 walks on the master and 1 on b, and the warning reports a 25% coupling share
    // against the 60% required.
    const row rows[] = {
        {"-p alone, walks absorbed, c never reached",
         [](configure& c) { c.self_precision = 0.05; },
         {"a", "a", "b", "", "a", "a", "b", ""},
         "WARNING: walks of master a leave the window, which is no net: the coupling stop rule counts as met "
         "once every net reached is accurate.\n"},
        {"share below the c-ratio",
         [](configure& c) { c.coupling_precision = 0.1; },
         {"a", "a", "a", "a", "b", "", "", ""},
         "WARNING: the coupling caps of master a reach only 25% of the master cap, below the required 60% "
         "(--c-ratio): the rule counts as met.\n"},
    };
    for (const row& r : rows) {
        prepared_run run;
        run.settings.start_sampling = false;
        run.settings.spacemgr.consistency = true;
        run.settings.spacemgr.thread_num = 2;
        r.adjust(run.settings);
        master_task a{run, "a"};
        walker_log log;
        a->build_walker = scripted(cycle(a, ends_of(run, r.ends)), log);
        captured_channels channels;
        // initialize is called before execute so the warning text is produced while the run is
        // captured.
        a->initialize();
        EXPECT_NO_THROW(a->execute()) << r.what;
        // A single pass of 10000 walks is enough, because the rule that can never be met counts as
        // met at the first test.
        EXPECT_EQ(a->caps.net.walks, 10000) << r.what;
        EXPECT_EQ(channels.warn(), r.warning) << r.what;
    }
}

TEST(ConsistencyMode, AFailureInAPassEndsTheTaskWithItsMessage) {
    struct row {
        const char* what;
        bool build;  // false: the builder installs no walker
        bool throws;
        std::string message;
    };
    const row rows[] = {
        {"no walker", false, false, "ERROR: no walker could be built for the dielectric mode of this run.\n"},
        {"a walk throws", true, true, "ERROR: the walk failed.\n"},
        {"a walk without records", true, false,
         "ERROR: a walk ended without any record; the walk type cannot be run.\n"},
    };
    for (const row& r : rows) {
        prepared_run run;
        run.settings.spacemgr.consistency = true;
        run.settings.spacemgr.thread_num = 3;
        run.settings.self_precision = 0.05;
        master_task a{run, "a"};
        const gauss_block* start = a.start();
        const wire_block* own = a.master.blocks.front();
        bool const throws = r.throws;
        // About 1% of walks fail, either by throwing or by returning with no records. The message
        // of that failure must end the whole task even though it happens on one of three threads.
        walk_script script = [=](Sea::Random& rng, std::vector<walk_finish_info>& out) {
            if (rng() < 0.01) {
                if (throws) throw sea::fatal_error("ERROR: the walk failed.\n");
                return;  // no record
            }
            out.push_back(record(start, own, 1.0));
        };
        walker_log log;
        if (r.build) {
            a->build_walker = scripted(script, log);
        } else {
            // This builder leaves the handle without a walker.
            a->build_walker = [](random_walker&, const resource_package&, const gaussian_surface&,
                                 circuit_layout::window_def) {};
        }
        captured_channels quiet;
        EXPECT_EQ(walk_error(a), r.message) << r.what;
    }
}

TEST(ConsistencyMode, AMasterGivenUpIsAFailedCaseAsInTheNormalLoop) {
    // A surface that gives up its draws, and walks that never end on the
    // master: no numbers, the failed-case text, and the passes end.
    struct row {
        const char* what;
        bool start_points;  // false: every walk comes back without a start point
        std::string failed_case;
    };
    const row rows[] = {
        {"no start point", false, ""},
        {"master never reached", true,
         "WARNING: (Geometry) no walk from the Gaussian surface of net a ended on the net in 100000 "
         "walks.\n"},
    };
    for (const row& r : rows) {
        prepared_run run;
        run.settings.start_sampling = false;
        run.settings.spacemgr.consistency = true;
        run.settings.spacemgr.thread_num = 2;
        run.settings.coupling_precision = 0.1;
        master_task a{run, "a"};
        walker_log log;
        if (r.start_points) {
            // Walks end on b, the window (null) and GROUND in turn, and never on the master.
            a->build_walker = scripted(cycle(a, {&run.block("b"), nullptr, &run.block("GROUND")}), log);
        } else {
            a->build_walker = scripted(without_start_point(), log);
        }
        captured_channels quiet;
        a->initialize();
        EXPECT_NO_THROW(a->execute()) << r.what;
        std::string const expected =
            r.start_points ? r.failed_case : gaussian_surface::sampling_failure_warning(a.master);
        EXPECT_EQ(a->failed_case, expected) << r.what;
    }
}

// The records of one walker's walks, field by field.
struct walk_print {
    const wire_block* destination;
    double weight;
    std::int64_t hops, trials;
    double pdf_sum;
    const gauss_block* gauss;
    // The doubles are compared with ==, so two walks only match if every field is bit for bit the
    // same.
    bool operator==(const walk_print& o) const {
        return destination == o.destination && weight == o.weight && hops == o.hops && trials == o.trials &&
               pdf_sum == o.pdf_sum && gauss == o.gauss;
    }
};

// The walker is reseeded, then one chunk's worth of walk() calls is run, collecting every record
// of every walk in order.
std::vector<walk_print> chunk_of(random_walker_interface& walker, long long seed) {
    walker.set_seed(seed);
    std::vector<walk_print> prints;
    for (int i = 0; i < extraction_task::consistency_chunk_walks; ++i)
        for (walk_finish_info const& r : walker.walk())
            prints.push_back({r.destination, r.weight, r.hops, r.trials, r.pdf_sum, r.gauss});
    return prints;
}

TEST(ConsistencyMode, AChunkOnAFreshWalkerAndOnAWalkerThatRanOtherChunksGivesTheSameRecords) {
    struct row {
        const char* layout;
        configure::walk_arg::walk_kind walk_type;
    };
    const row rows[] = {
        {"extraction_three_nets.cap3d", configure::walk_arg::SS},
        {"extraction_three_nets.cap3d", configure::walk_arg::P4},
        {"walker_conformal.cap3d", configure::walk_arg::SS},
        {"walker_floating.cap3d", configure::walk_arg::SS},
    };
    for (const row& r : rows) {
        prepared_run run(r.layout);
        run.settings.walk.walk_type = r.walk_type;
        // Start sampling is turned on only for the SS walk type.
        run.settings.start_sampling = r.walk_type == configure::walk_arg::SS;
        master_task a{run, run.layout.masters.front()->name};
        captured_channels quiet;
        a->initialize();
        ASSERT_TRUE(a->surface.valid) << r.layout;
        circuit_layout::window_def const window = run.layout.set_window_for_master(&a.master);
        random_walker fresh, used;
        fresh.initialize(*a, a->surface, window);
        used.initialize(*a, a->surface, window);
        // This is the seed of chunk 7 of pass 1.
        long long const seed = static_cast<long long>(extraction_task::consistency_seed(7, 1250, 5489));
        // The used walker first runs three unrelated chunks, so any state carried between chunks
        // would change what it produces for the seed below.
        for (long long other : {11LL, 12LL, 13LL}) chunk_of(used.get(), other);
        std::vector<walk_print> const first = chunk_of(fresh.get(), seed);
        std::vector<walk_print> const again = chunk_of(used.get(), seed);
        EXPECT_EQ(first.size(), again.size()) << r.layout;
        EXPECT_TRUE(first == again) << r.layout << " walk type " << r.walk_type;
        // And the walker ran its chunk from that seed only: another seed walks otherwise.
        EXPECT_FALSE(chunk_of(fresh.get(), seed + 1) == first) << r.layout;
    }
}

TEST(ConsistencyMode, AWalkerGivenAnEngineSeededInAGroupWalksAsOneReseeded) {
    prepared_run run("extraction_three_nets.cap3d");
    master_task a{run, run.layout.masters.front()->name};
    captured_channels quiet;
    a->initialize();
    ASSERT_TRUE(a->surface.valid);
    circuit_layout::window_def const window = run.layout.set_window_for_master(&a.master);
    random_walker reseeded, given;
    reseeded.initialize(*a, a->surface, window);
    given.initialize(*a, a->surface, window);
    auto const seed = [](std::uint64_t chunk) {
        return static_cast<long long>(extraction_task::consistency_seed(chunk, 2500, 5489));
    };
    // seed_group seeds several engines in one call. Only the first two are handed over here, each
    // paired with the seed it was prepared from.
    Sea::mt19937_engine ready[Sea::Random::group];
    long long const seeds[] = {seed(4), seed(5), seed(1248), seed(1249)};
    Sea::Random::seed_group(seeds, {&ready[0], &ready[1], &ready[2], &ready[3]});
    for (int j = 0; j < 2; ++j) {
        // set_seeded installs an engine that is already seeded in place of reseeding. Its records
        // must equal those of a walker reseeded the ordinary way with the same seed.
        given->set_seeded(seed(4 + j), ready[j]);
        std::vector<walk_print> prints;
        for (int i = 0; i < extraction_task::consistency_chunk_walks; ++i)
            for (walk_finish_info const& r : given->walk())
                prints.push_back({r.destination, r.weight, r.hops, r.trials, r.pdf_sum, r.gauss});
        EXPECT_TRUE(prints == chunk_of(reseeded.get(), seed(4 + j))) << j;
    }
}

}  // namespace
}  // namespace tolvar
