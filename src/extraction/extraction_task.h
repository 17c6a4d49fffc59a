#pragma once
// The walk work of one master net: its Gaussian surface, its walks on a team
// of threads until the stop rules are met, the statistics they leave, and
// their conversion into the master's capacitances.
//
// The run driver builds one task per master, calls `initialize`, `execute`
// (or its three steps, `begin_walks`, `walk_stream` per seat and
// `end_walks`) and `save_result` in that order, and reads `caps`, `hops`,
// `gtried` and `sumpdf` afterwards. The master's walks are made by a team of
// walkers; walker k owns its random stream (from the run's seed and k) and
// walks it in rounds of `fold_interval(n)` walks, each round walked whole by
// whichever thread takes it. The rounds are folded into the team's sums in
// round order and walker order, and the stop rules are tested on those sums
// after every round of the whole team, so a run repeats exactly for a seed
// and team size, and the rules see what one walker of all those walks would.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extraction/cap_manager.h"
#include "extraction/stop_manager.h"
#include "extraction/task_options.h"
#include "extraction/tolvar_result.h"
#include "layout/circuit_layout.h"
#include "support/spin_lock.h"
#include "walker/random_walker.h"
#include "walker/walk_finish_info.h"

namespace tolvar {

// Vacuum permittivity in farads per micrometre: capacitance = mean weight x
// this x the Gaussian-surface normaliser.
inline constexpr double eps0 = 8.854187817e-18;

class extraction_task : public resource_package {
public:
    // The stop rules' verdict on one accumulator; -1 means not applicable.
    struct process_t {
        int progress = -1;
        int coupling_percent = -1;
        int accurate_couplings = -1;
        int nonground_count = -1;
        int block_self_percent = -1;
        int block_coupling_percent = -1;
    };

    // Builds the walker of one walking thread into the handle, with the
    // arguments of random_walker::initialize. Called once per thread.
    using walker_builder = std::function<void(random_walker&, const resource_package&,
                                              const gaussian_surface&, circuit_layout::window_def)>;

    // The result lists are those of the master's fresh record; the walk
    // options are the run's, copied into the task's package, and the task's
    // options are copied too. The run's option set reaches only the surface.
    extraction_task(const configure* run_config, const walk_options& run_walk, const task_options& run_task,
                    const circuit_layout* run_layout, const space_manager* conductor_index,
                    const table_database* run_tables, result_printer* run_printer, const wire_grid_t* wires,
                    const medium_grid_t* media, const wire_net* master_net, tolvar_result& result);
    ~extraction_task();
    extraction_task(const extraction_task&) = delete;
    extraction_task& operator=(const extraction_task&) = delete;

    // Builds the surface, settles the task's walk choice and the strata
    // count, and fills the coupling stop criteria.
    void initialize();
    // The walk type and start-sampling switch the automatic walk choice
    // gives a master: SS with start sampling when its surface is mostly
    // approximate (`high_approx`) or it has fewer than 6 gauss blocks, else P4
    // without.
    struct walk_choice {
        kinds::walk_kind walk_type;
        bool start_sampling;
    };
    static walk_choice automatic_walk(bool high_approx, std::size_t gauss_blocks);
    // Runs all walks of the master on a pool of threads (passive when they
    // have no work). Throws sea::fatal_error when no walker can be built or
    // the configuration asks for a mode the task does not run.
    void execute();
    // The walks of `execute` outside consistency mode, in three steps, for a
    // scheduler that keeps threads busy with the walkers of several masters:
    // `begin_walks` once; `walk_stream(k)` once for every seat k in
    // [0, thread_count()), on any threads, in any order, at once or not (a
    // seat walks rounds of whichever walkers are free until the team stops,
    // so one seat alone walks them all); then `end_walks` once every one has
    // returned, which throws what a walker's failure left (as `execute`
    // does) and reports the task.
    void begin_walks();
    void walk_stream(int k);
    void end_walks();
    // Stops this task's walkers at their next walk: the run is ending on
    // another task's failure. `end_walks` then has no numbers to add.
    void abandon();
    // The seed of walker k of a team: the team's seed in the low word and k
    // in the high word. Every walker of a team walks its own stream, and no
    // two teams share a walker, whatever their seeds; walker 0 walks the
    // team's seed itself.
    static std::uint64_t walker_seed(std::uint32_t team_seed, int k);
    // Appends the master's items and block items to its record.
    void save_result();
    // The walks of `execute` in consistency mode: passes of
    // `consistency_chunks` chunks of `consistency_chunk_walks` walks, each
    // chunk walked from its own seed by whichever thread takes it, and the
    // stop rules tested on the task's statistics between passes. Whatever the
    // thread count, the same walks are made and summed in the same order.
    void walk_consistency_mode();

    // Stop rules over one accumulator; phase 1 is the coupling phase, 0 the
    // block phase.
    process_t get_progress(const CapManager& m, int phase) const;
    double get_progress_block_self_cap(const CapManager& m, double target, double master_cap) const;
    double get_progress_block_coupling_cap(const CapManager& m, double target, double master_cap) const;
    // Progress lines, at most one per 200000 walks of the accumulator.
    void periodic_log(const CapManager& m, int phase, process_t& p);

    // The master's relative-error target: the smallest of "-d", "-c" and
    // "-p" that is above 0 ("-d" when none is).
    double self_target() const;

    // Threads of the walk team: "-n" when positive, else the layout's
    // thread-num when positive, else 1.
    int thread_count() const;
    // Block pairs are summed only with block-level extraction and a block
    // rc file to receive them.
    bool block_level() const;
    // Whether the block phase runs: a block precision is given and block
    // pairs are summed. Without block pairs the phase could never end.
    bool block_phase() const;

    CapManager caps;
    CapManager resumed_caps;
    stop_manager stop;
    const wire_net* master;
    sea::spin_lock lock;
    std::atomic<bool> master_done_logged{false};
    bool eps_warning = false;
    std::atomic<bool> block_self_started_logged{false};
    std::atomic<bool> block_self_done_logged{false};
    std::int64_t hops = 0;
    std::int64_t gtried = 0;
    double sumpdf = 0.0;
    std::int64_t resumed_hops = 0;
    std::int64_t resumed_gtried = 0;
    double resumed_sumpdf = 0.0;
    std::atomic<std::int64_t> last_logged_walks{0};
    std::atomic<std::int32_t> last_logged_couplings{0};
    std::atomic<std::int32_t> last_logged_block_percent{0};
    double _blk_couple_ctr = 60.0;
    std::vector<tolvar_result::item>* result_items;
    std::vector<tolvar_result::block_item>* result_block_items;
    double* result_normaliser_error;
    // The team, the stop rules and the walk choice of the run.
    task_options options;
    // Start points are drawn in two strata (positive weights and the rest):
    // the run's switch, unless the automatic walk choice settles it.
    bool start_sampling;

    // How each walking thread gets its walker: the walker of the run's
    // dielectric mode and cube domain, unless a caller installs another.
    walker_builder build_walker = default_walker_builder();

    // random_walker::initialize.
    static walker_builder default_walker_builder();

    // Set by `execute` when the task gave up on its master: no start point
    // could be drawn on its surface, or no walk ever ended on it. The run
    // files this text among its failed cases in place of a result.
    std::string failed_case;

    // Walks a team of one walks between two stop tests.
    static constexpr int merge_interval = 2000;
    // Fewest walks of one walker in a round of a large team: below it the
    // stop test, which visits every net reached, would cost more than the
    // walks between two tests.
    static constexpr int min_fold_interval = 100;
    // Walks of one walker in a round of a team of n: the team's share of
    // `merge_interval`, rounded up, so that the team tests its stop rules as
    // often as a single walker does and stops, as one walker does, on
    // average half an interval past the walk its targets needed.
    static int fold_interval(int n) {
        int const share = (merge_interval + n - 1) / (n > 0 ? n : 1);
        return share > min_fold_interval ? share : min_fold_interval;
    }
    // Rounds a walker may walk past the last round tested, the one it walks
    // included: a thread that finishes its round early walks the next one
    // instead of waiting for the slowest walker, and what it walked is
    // dropped when the test says stop. More would drop more at every stop.
    static constexpr int rounds_ahead = 2;
    // Below this many walks a master no walk has reached keeps its self
    // percentage at 0; from it on the master is given up as unreachable.
    static constexpr std::int64_t unreached_walks = 100000;

    // One pass of consistency mode is 1250 chunks of 8 walks.
    static constexpr int consistency_chunks = 1250;
    static constexpr int consistency_chunk_walks = 8;
    // Passes of consistency mode walked at once: while one is summed and
    // tested, the threads walk the next ones, so no thread waits for the
    // slowest one at the end of every pass; what is walked past a stop is
    // never summed.
    static constexpr int consistency_passes_ahead = 4;
    // How long a thread of consistency mode that is that far ahead sleeps
    // before it looks again: it waits for one chunk of the slowest thread.
    static constexpr std::chrono::microseconds consistency_wait{50};
    // The seed of one chunk: its index shifted above the pass offset
    // (`offset`, the chunks of the passes before) and the layout's seed.
    static std::uint64_t consistency_seed(std::uint64_t chunk, std::uint64_t offset, std::uint64_t base) {
        return (chunk << (30 + offset % 10)) ^ (offset ^ base);
    }
    // The seed of walker 0 of the normal mode: the layout's seed,
    // moved by the walks of resumed sums so that the walks added to them
    // are new ones and not a replay of those the sums already hold. Without
    // resumed walks it is the layout's seed itself.
    static std::uint32_t walk_seed(std::uint32_t layout_seed, std::int64_t resumed_walks);

private:
    struct round_walks;
    struct walker_stream;
    struct team_state;

    // Throws sea::fatal_error when no walker is installed or the walk type
    // cannot make a walk.
    void check_walkable() const;
    struct consistency_chunk;
    struct consistency_passes;

    // The window of one walking thread: the master's own, grown to reach a
    // conductor of another net unless it already holds every conductor.
    circuit_layout::window_def walk_window() const;
    // Reseeds the walker with `ready`, an engine seeded from `seed`, and
    // makes the chunk's walks, keeping their records.
    void walk_chunk(random_walker_interface& walker, consistency_chunk& chunk, std::uint64_t seed,
                    const Sea::mt19937_engine& ready);
    // A member of consistency mode's team builds its walker; a failure
    // stops the team.
    void build_consistency_walker(random_walker& walker, const circuit_layout::window_def& window);
    // A member walks the chunks it takes, and sums each pass it completes.
    void walk_consistency_chunks(consistency_passes& passes, random_walker_interface& walker);
    // Sums the passes that are complete, in pass order, and tests the stop
    // rules after each; on the thread that completed a pass.
    void sum_complete_passes(consistency_passes& passes);
    // Adds the chunks of one pass to the task's statistics, in chunk order;
    // false when a chunk ended the task.
    bool sum_pass(consistency_passes& passes, std::uint64_t pass);
    // After a pass: the stop test on `caps`; true when the passes end.
    bool consistency_pass_ends(bool& coupling_done, bool block_done, double c_ratio, double blk_ctr);
    // A threshold in percent: the option when positive, else the layout's
    // parameter when positive, else 60; 100 v, capped at 100.
    static double ratio_threshold(double option, double parameter);
    // Writes the rules' thresholds to the debug log.
    void log_thresholds(double c_ratio, double blk_ctr) const;
    // Adds walks to `sums`: a walk of one record adds its weight even when
    // 0; the records of a walk of several (`ends` marks where each walk's
    // end) are summed per key first, and a sum of exactly 0 adds nothing.
    // The scratch vectors keep their storage.
    static void add_walks(const std::vector<walk_finish_info2>& records, const std::vector<std::size_t>& ends,
                          bool block_level, CapManager& sums,
                          std::vector<std::pair<const wire_net*, double>>& net_scratch,
                          std::vector<std::pair<block_key, double>>& block_scratch);
    // The once-per-task permittivity warning of a task's walkers.
    void report_eps_warning();

    // Builds a walker of the team, on the thread that walks its first round.
    void set_up(walker_stream& s);
    // The team's sums and rules before the first round: resumed sums and
    // the rules' thresholds.
    void set_up_team();
    // Under `team_mutex`: the free walker whose next round comes first
    // within `rounds_ahead` of the test (the seat's previous walker among
    // equals), marked busy; null when none is free.
    walker_stream* free_walker(int previous);
    // A free walker for a seat, waiting while none is; null once the walks
    // have ended.
    walker_stream* take_walker(int previous);
    // Walks one round of walker s; false when the walks ended in it.
    bool walk_round(walker_stream& s);
    // Hands in a round walked whole (or frees a walker whose round was cut
    // short), then folds and tests every round ready, in order, unless
    // another thread is at it.
    void hand_in(walker_stream& s, bool whole);
    // Adds one round of one walker to the team's sums.
    void fold(round_walks& r);
    // The stop test on the team's sums; sets the team's stop.
    void check_progress();
    // Stops the walks: wakes every seat that waits for a walker.
    void halt_walks(std::atomic<bool>& flag);
    // Records the first failure of a walker; the team stops.
    void fail_walks(std::exception_ptr error);
    // Gives up on the master with the failed-case text; the team stops.
    void give_up(std::string text);
    // The coupling phase's stop rules once the master is accurate (progress
    // 100): whether they are met, and whether by the rule that counts
    // accurate nets rather than their share of the master (its "progress
    // 100%" line is the caller's, which knows when its team is done). The
    // rules' other messages are written here, once per task.
    struct coupling_verdict {
        bool met = false;
        bool without_share = false;
    };
    coupling_verdict coupling_rules(const NetCap& sums, const process_t& p, double c_ratio, long long walks);
    // Whether `sums` (of at least unreached_walks walks) show that no walk
    // ends on the master; then its failed-case text is `text`.
    bool master_unreached(const NetCap& sums, std::string& text) const;
    // Warns once per task when the master's target needs more walks than the
    // team makes in a day at its present pace.
    void warn_of_long_run();

    // The first failure of a walking thread (set-up or walk), rethrown by
    // `execute` once the team has ended, as it was thrown, so that the top of
    // the program reports it as it would on the main thread.
    std::exception_ptr failure;
    // Set with `failure` during the walks, so the other threads stop too.
    std::atomic<bool> walks_failed{false};
    // Set once the team's sums meet the stop rules.
    std::atomic<bool> team_stopped{false};
    // Walker k of the current walks, by k.
    std::vector<std::unique_ptr<walker_stream>> streams;
    // The team's sums, which only the thread that folds touches.
    std::unique_ptr<team_state> team;
    std::uint32_t team_seed = 0;
    // Guards which walker is busy, which rounds are ready, and the fold
    // position; a seat with no free walker waits on `team_changed`.
    std::mutex team_mutex;
    std::condition_variable team_changed;
    // The next round to fold: rounds before it are folded and tested; in it,
    // the walkers before `fold_walker`.
    std::int64_t fold_round = 0;
    int fold_walker = 0;
    // A thread folds: the others hand in and walk on.
    bool folding = false;
    // Warnings given once per task.
    mutable std::atomic<bool> window_rule_warned{false};
    mutable std::atomic<bool> share_rule_warned{false};
    mutable std::atomic<bool> unreached_item_warned{false};
    mutable std::atomic<bool> block_rule_warned{false};
    std::atomic<bool> long_run_warned{false};
};

}  // namespace tolvar
