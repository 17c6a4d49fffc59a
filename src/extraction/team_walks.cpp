// The walks of a task outside consistency mode: a team of walkers, each on
// its own random stream, walked in rounds by whichever threads are free, and
// folded into the team's sums in round order and walker order. The stop rules
// are tested on those sums after each round of the whole team.
//
// Tested on the team's sums at fixed walk counts, the rules see what one
// walker of all the walks would: the team stops where one walker would, not
// where each walker's own noisier figures happen to meet a widened target,
// and the results depend on the seed and the team size only, not on which
// thread walked what, or when.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "extraction/extraction_task.h"
#include "gauss/gauss_block.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/memusage.h"

namespace tolvar {

// The walks of one round of one walker, kept until they are folded. The
// vectors keep their storage from round to round.
struct extraction_task::round_walks {
    // Terminals in call order; `group_ends` marks where each walk's end.
    std::vector<walk_finish_info2> pending;
    std::vector<std::size_t> group_ends;
    std::int64_t hops = 0, draws = 0;
    double pdf = 0;
    normaliser_sums start;
    bool ready = false;  // walked whole and not folded yet
};

// Walker k of a team: its walker, whose stream runs on from round to round
// whichever thread walks it, and its rounds not folded yet. Walkers are
// walked by different threads at once: each has its own cache lines.
struct alignas(64) extraction_task::walker_stream {
    circuit_layout::window_def window;
    random_walker walker;
    // Round r in slot r % slots: a walker may walk round r only once round
    // r - slots is folded.
    std::array<round_walks, rounds_ahead> rounds;
    std::int64_t next_round = 0;
    int k = 0;
    bool busy = false;  // a thread walks it
    bool built = false;
};

// The team's sums and the state of its stop rules.
struct extraction_task::team_state {
    CapManager sums;
    std::int64_t hops = 0, draws = 0;
    double pdf = 0;
    // Scratch of a fold: weights of one walk summed per key.
    std::vector<std::pair<const wire_net*, double>> net_scratch;
    std::vector<std::pair<block_key, double>> block_scratch;
    bool stop = false, coupling_done = false, block_done = false;
    bool start_sampling = true, block_level = false;
    double c_ratio = 60, blk_ctr = 60;
    int n = 1;
    int round_size = merge_interval;  // walks of one walker in a round
    // Rounds a walker may be ahead: a walker alone never is.
    int slots = 1;
    // When the walks began: the team's pace is its walks / time since.
    std::chrono::steady_clock::time_point started;
};

// Here, where the team's parts are complete.
extraction_task::extraction_task(const configure* run_config, const walk_options& run_walk,
                                 const task_options& run_task, const circuit_layout* run_layout,
                                 const space_manager* conductor_index, const table_database* run_tables,
                                 result_printer* run_printer, const wire_grid_t* wires,
                                 const medium_grid_t* media, const wire_net* master_net,
                                 tolvar_result& result)
    : resource_package(run_config, run_walk, run_layout, conductor_index, run_tables, run_printer, wires,
                       media),
      master(master_net),
      result_items(&result.items),
      result_block_items(&result.block_items),
      result_normaliser_error(&result.normaliser_rel_err),
      options(run_task),
      start_sampling(run_task.start_sampling) {}

extraction_task::~extraction_task() = default;

void extraction_task::begin_walks() {
    check_walkable();
    int const n = thread_count();
    _blk_couple_ctr = ratio_threshold(options.stop.b_ratio, layout->raw.b_ratio);
    team_seed = walk_seed(static_cast<std::uint32_t>(layout->raw.seed), resumed_caps.net.walks);
    failure = nullptr;
    failed_case.clear();
    walks_failed.store(false);
    team_stopped.store(false);
    fold_round = 0;
    fold_walker = 0;
    folding = false;
    streams.clear();
    for (int k = 0; k < n; ++k) {
        streams.push_back(std::make_unique<walker_stream>());
        streams.back()->k = k;
    }
    team = std::make_unique<team_state>();
    team->n = n;
    set_up_team();
    // Resumed sums may meet the targets already.
    check_progress();
    team->started = std::chrono::steady_clock::now();
}

void extraction_task::set_up_team() {
    team_state& t = *team;
    t.start_sampling = start_sampling;
    t.block_done = !block_phase();
    t.block_level = block_level();
    t.round_size = fold_interval(t.n);
    t.slots = t.n > 1 ? rounds_ahead : 1;
    t.sums.set_strata(t.start_sampling ? 2 : 1);
    t.sums.take_share(resumed_caps, 1);
    t.hops = resumed_hops;
    t.draws = resumed_gtried;
    t.pdf = resumed_sumpdf;

    t.c_ratio = ratio_threshold(options.stop.c_ratio, layout->raw.c_ratio);
    t.blk_ctr = ratio_threshold(options.stop.b_net_ratio, layout->raw.b_net_ratio);
    log_thresholds(t.c_ratio, t.blk_ctr);
}

void extraction_task::set_up(walker_stream& s) {
    s.window = walk_window();
    build_walker(s.walker, *this, surface, s.window);
    if (s.walker.empty())
        throw sea::fatal_error("ERROR: no walker could be built for the dielectric mode of this run.\n");
    s.walker->set_seed(static_cast<long long>(walker_seed(team_seed, s.k)));
    auto const size = static_cast<std::size_t>(team->round_size);
    for (int i = 0; i < team->slots; ++i) {
        s.rounds[static_cast<std::size_t>(i)].pending.reserve(size);
        s.rounds[static_cast<std::size_t>(i)].group_ends.reserve(size);
    }
    s.built = true;
}

void extraction_task::walk_stream(int seat) {
    int previous = seat;
    for (;;) {
        walker_stream* s = take_walker(previous);
        if (s == nullptr) return;
        previous = s->k;
        if (!s->built) {
            // A walker that cannot be built stops the team: `end_walks`
            // reports why.
            try {
                set_up(*s);
            } catch (sea::base_error const&) {
                fail_walks(std::current_exception());
                return;
            }
        }
        hand_in(*s, walk_round(*s));
    }
}

void extraction_task::halt_walks(std::atomic<bool>& flag) {
    flag.store(true, std::memory_order_relaxed);
    // Through the mutex, so that a seat that found no walker free and is
    // about to wait sees the flag or is woken.
    { std::lock_guard<std::mutex> guard(team_mutex); }
    team_changed.notify_all();
}

void extraction_task::abandon() { halt_walks(walks_failed); }

extraction_task::walker_stream* extraction_task::free_walker(int previous) {
    walker_stream* best = nullptr;
    std::int64_t const limit = fold_round + team->slots;
    for (std::size_t k = 0; k < streams.size(); ++k) {
        walker_stream& s = *streams[k];
        if (s.busy || s.next_round >= limit) continue;
        // The earliest round first, so that the fold never waits for a round
        // no thread walks; among equals the seat's own walker, whose data
        // its cache holds.
        if (best == nullptr || s.next_round < best->next_round ||
            (s.next_round == best->next_round && static_cast<int>(k) == previous))
            best = &s;
    }
    if (best != nullptr) best->busy = true;
    return best;
}

extraction_task::walker_stream* extraction_task::take_walker(int previous) {
    std::unique_lock<std::mutex> held(team_mutex);
    for (;;) {
        if (walks_failed.load(std::memory_order_relaxed) || team_stopped.load(std::memory_order_relaxed))
            return nullptr;
        if (walker_stream* s = free_walker(previous)) return s;
        // Every walker is walked, or as far ahead as it may be: a busy walker
        // holds the fold up and its hand-in wakes this seat.
        team_changed.wait(held);
    }
}

bool extraction_task::walk_round(walker_stream& s) {
    round_walks& round = s.rounds[static_cast<std::size_t>(s.next_round % team->slots)];
    round.pending.clear();
    round.group_ends.clear();
    round.hops = round.draws = 0;
    round.pdf = 0;
    round.start = normaliser_sums{};
    bool const start_sampling = team->start_sampling;
    random_walker_interface& walker = s.walker.get();
    for (int w = 0; w < team->round_size; ++w) {
        if (walks_failed.load(std::memory_order_relaxed) || team_stopped.load(std::memory_order_relaxed))
            return false;
        std::vector<walk_finish_info> const* walked = nullptr;
        try {
            walked = &walker.walk();
        } catch (sea::base_error const&) {
            fail_walks(std::current_exception());
            return false;
        }
        std::vector<walk_finish_info> const& records = *walked;
        if (records.empty()) {
            // Reported with the error manager's line, as conditions a walker cannot go on from are.
            fail_walks(std::make_exception_ptr(sea::reported_by_manager<sea::fatal_error>(
                "ERROR: a walk ended without any record; the walk type cannot be run.\n")));
            return false;
        }
        walk_finish_info const& first = records.front();
        if (first.gauss == nullptr) {
            // The surface gave up drawing a start point: every point of it is
            // rejected (outside the window, or a pdf of zero), and every
            // further walk would only give up again.
            give_up(gaussian_surface::sampling_failure_warning(*master));
            return false;
        }
        round.draws += first.trials;
        round.pdf += first.pdf_sum;
        round.start.add_group(first.trials, first.pdf_sum);
        std::int64_t const stratum = stratum_of(first.weight, start_sampling);
        for (walk_finish_info const& r : records) {
            round.hops += r.hops;
            const wire_block* start = r.gauss ? r.gauss->blocks.front() : nullptr;
            round.pending.push_back({start, r.destination, r.weight, stratum, stratum});
        }
        round.group_ends.push_back(round.pending.size());
    }
    return true;
}

void extraction_task::hand_in(walker_stream& s, bool whole) {
    std::unique_lock<std::mutex> held(team_mutex);
    s.busy = false;
    if (whole) {
        s.rounds[static_cast<std::size_t>(s.next_round % team->slots)].ready = true;
        ++s.next_round;
    }
    team_changed.notify_all();
    if (folding) return;
    folding = true;
    auto const n = static_cast<int>(streams.size());
    while (!walks_failed.load(std::memory_order_relaxed) && !team_stopped.load(std::memory_order_relaxed)) {
        round_walks& r = streams[static_cast<std::size_t>(fold_walker)]
                             ->rounds[static_cast<std::size_t>(fold_round % team->slots)];
        if (!r.ready) break;
        bool const round_ends = fold_walker + 1 == n;
        // The round's walker walks on in its next slot meanwhile; this slot
        // is free again only once `fold_round` has passed it.
        held.unlock();
        fold(r);
        if (round_ends) check_progress();
        held.lock();
        r.ready = false;
        if (round_ends) {
            fold_walker = 0;
            ++fold_round;
            if (team->stop) team_stopped.store(true, std::memory_order_relaxed);
            team_changed.notify_all();
        } else {
            ++fold_walker;
        }
    }
    folding = false;
}

void extraction_task::fold(round_walks& r) {
    team_state& t = *team;
    t.hops += r.hops;
    t.draws += r.draws;
    t.pdf += r.pdf;
    t.sums.start.add(r.start);
    add_walks(r.pending, r.group_ends, t.block_level, t.sums, t.net_scratch, t.block_scratch);
}

void extraction_task::check_progress() {
    team_state& t = *team;
    sea::writer& info = *logger::instance().both[logger::info];
    auto const walks = static_cast<long long>(t.sums.net.walks);
    int const phase = t.coupling_done ? 0 : 1;
    if (std::string text; phase == 1 && master_unreached(t.sums.net, text)) {
        give_up(std::move(text));
        t.stop = true;
        return;
    }
    process_t p = get_progress(t.sums, phase);
    if (phase == 1 && p.progress < 100) warn_of_long_run();

    if (phase == 1) {
        if (p.progress == 100) {
            coupling_verdict const v = coupling_rules(t.sums.net, p, t.c_ratio, walks);
            t.coupling_done = v.met;
            if (v.without_share && t.coupling_done)
                info("%15lld random walks, progress 100%%\n", walks).flush();
        }
    } else if (!t.block_done) {
        if (p.block_self_percent < t.blk_ctr) {
            if (!block_self_started_logged.exchange(true))
                info.write(" ***  Calculating block self cap *** ").write('\n').flush();
        } else {
            if (!(options.stop.blk_coupling_precision > 0)) {
                t.block_done = true;
            } else {
                if (!block_self_done_logged.load()) {
                    info("%15lld random walks, progress 100%%\n", walks).flush();
                    info.write(
                            "\nblock self cap has attained required accuracy.\n...Continue for more accurate "
                            "block coupling caps.\n\n")
                        .flush();
                    block_self_done_logged.store(true);
                }
                t.block_done = p.block_coupling_percent >= _blk_couple_ctr;
            }
            if (t.block_done) info("%15lld random walks, progress 100%%\n", walks).flush();
        }
    }
    t.stop = t.coupling_done && t.block_done;
    if (t.stop) team_stopped.store(true, std::memory_order_relaxed);
    periodic_log(t.sums, phase, p);
}

void extraction_task::warn_of_long_run() {
    team_state const& t = *team;
    if (long_run_warned.load(std::memory_order_relaxed) || t.sums.net.walks == 0) return;
    const strata_sums* own = t.sums.net.find(master);
    if (own == nullptr) return;
    key_estimate const k = t.sums.net.estimate(*own);
    double const target = self_target();
    if (!(k.variance > 0) || k.mean == 0 || !(target > 0)) return;
    // The error falls as one over the square root of the walks: the team
    // needs its walks times (error / target)^2.
    double const error = combined_relative_error(k, t.sums.normaliser_variance());
    double const ratio = error / target;
    auto const walks = static_cast<double>(t.sums.net.walks - resumed_caps.net.walks);
    double const needed = static_cast<double>(t.sums.net.walks) * ratio * ratio;
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.started).count();
    if (!(seconds > 0) || !(walks > 0)) return;
    double const pace = walks / seconds;
    double const days = needed / pace / 86400.0;
    if (!(days > 1) || long_run_warned.exchange(true)) return;
    logger::instance()
        .both[logger::warn]
        ->format(
            "WARNING: master %s needs about %.2g walks to reach the relative error %g; at this run's pace of "
            "about %.2g walks per second that takes about %.2g days.\n",
            master->name.c_str(), needed, target, pace, days)
        .flush();
}

void extraction_task::end_walks() {
    if (failure) {
        streams.clear();
        team.reset();
        std::rethrow_exception(failure);
    }
    // Only a team that ended on its rules has numbers: an abandoned one, or
    // one whose walker gave up drawing start points, has none.
    if (team->stop) {
        hops += team->hops;
        gtried += team->draws;
        sumpdf += team->pdf;
        team->sums.merge_into(caps);
        for (std::unique_ptr<walker_stream> const& s : streams)
            if (s->built && s->walker->diel_warnings()) eps_warning = true;
    }
    streams.clear();
    team.reset();
    // No numbers of a master given up: the run files it as a failed case.
    if (!failed_case.empty()) return;
    warn_capped_walks(*this, *master);
    warn_floating_failures(*this, *master);

    sea::memusage mem;
    mem.update();
    sea::writer& debug = *logger::instance().both[logger::debug];
    debug.write("memuse ");
    mem.write_peak_to(debug);
    debug.write("\n").flush();
    report_eps_warning();
}

}  // namespace tolvar
