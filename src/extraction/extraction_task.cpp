#include "extraction/extraction_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "gauss/gauss_block.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/memusage.h"
#include "support/random.h"
#include "support/thread_pool.h"

namespace tolvar {

namespace {

// A threshold in percent: the option when positive, else the layout's
// parameter when positive, else 60; 100 v, capped at 100.
double ratio_threshold(double option, double parameter) {
    double v = option > 0 ? option : parameter;
    if (!(v > 0)) return 60.0;
    return 100 * v < 100 ? 100 * v : 100.0;
}

bool contains(const cuboid_t& outer, const cuboid_t& inner) {
    for (int i = 0; i < 3; ++i)
        if (!(outer.min.coord[i].value <= inner.min.coord[i].value + 1e-10 &&
              outer.max.coord[i].value + 1e-10 >= inner.max.coord[i].value))
            return false;
    return true;
}

// The run's error report writes the text once the error reaches it.
[[noreturn]] void fatal(const char* text) { throw sea::fatal_error(text); }

}  // namespace

// What one walking thread keeps to itself.
struct extraction_task::walking_thread {
    circuit_layout::window_def window;
    random_walker walker;
    CapManager local;
    // Terminals of the walks since the last fold, in call order; `group_ends`
    // marks where each walk's terminals end. Both keep their storage.
    std::vector<walk_finish_info2> pending;
    std::vector<std::size_t> group_ends;
    // Scratch of a fold: weights of one walk summed per key.
    std::vector<std::pair<const wire_net*, double>> net_scratch;
    std::vector<std::pair<block_key, double>> block_scratch;
    std::int64_t batch_hops = 0, batch_draws = 0;
    double batch_pdf = 0;
    // The normaliser's sums of the walks since the last fold.
    normaliser_sums batch_start;
    std::int64_t total_hops = 0, total_draws = 0;
    double total_pdf = 0;
    bool stop = false, coupling_done = false, block_done = false;
    // Ended its walks normally: its statistics count.
    bool finished = false;
    bool clamped = false;  // its walker's diel_warnings() at the end
    // Walker calls of this thread.
    std::int64_t walks = 0;
    // When the thread began to walk: its pace is walks / time since.
    std::chrono::steady_clock::time_point started;
    bool start_sampling = true, block_level = false;
    double c_ratio = 60, blk_ctr = 60;
    int n = 1;
    int fold_interval = merge_interval;  // walks between two folds
};

extraction_task::extraction_task(configure* run_config, const circuit_layout* run_layout,
                                 const space_manager* conductor_index, const table_database* run_tables,
                                 result_printer* run_printer, const wire_grid_t* wires,
                                 const medium_grid_t* media, const wire_net* master_net,
                                 tolvar_result& result)
    : resource_package(run_config, run_layout, conductor_index, run_tables, run_printer, wires, media),
      master(master_net),
      result_items(&result.items),
      result_block_items(&result.block_items),
      result_normaliser_error(&result.normaliser_rel_err),
      run_configure(run_config) {}

extraction_task::~extraction_task() = default;

extraction_task::walker_builder extraction_task::default_walker_builder() {
    return [](random_walker& handle, const resource_package& package, const gaussian_surface& surface,
              circuit_layout::window_def window) { handle.initialize(package, surface, std::move(window)); };
}

int extraction_task::thread_count() const {
    if (config->spacemgr.thread_num > 0) return config->spacemgr.thread_num;
    if (layout->raw.thread_num > 0) return layout->raw.thread_num;
    return 1;
}

bool extraction_task::block_level() const { return config->extract_level && !config->output.brc.empty(); }

bool extraction_task::block_phase() const {
    return block_level() && (config->blk_self_precision > 0 || config->blk_coupling_precision > 0);
}

void extraction_task::initialize() {
    surface.initialize(master);
    bool const high_approx = surface.unsafe_measure > 0.5 * surface.total_measure;
    if (run_configure->auto_walk_type) {
        if (high_approx || master->gauss_blocks.size() < 6) {
            run_configure->walk.walk_type = configure::walk_arg::SS;
            run_configure->start_sampling = true;
            caps.set_strata(2);
        } else {
            run_configure->walk.walk_type = configure::walk_arg::P4;
            run_configure->start_sampling = false;
        }
    } else {
        int const walk = run_configure->walk.walk_type;
        if (high_approx && walk >= configure::walk_arg::P2 && walk <= configure::walk_arg::P16)
            logger::instance().both[logger::info]->write(
                "Warning: gauss surfaces include high approx. The approx-error can be considerably high if "
                "symmetric multiple shooting is turned on.\n");
        if (run_configure->start_sampling) caps.set_strata(2);
    }
    stop.initialize(*config, *layout, master);
}

void extraction_task::check_walkable() const {
    if (!build_walker) {
        const std::string text = sea::format_message(
            "ERROR: net %s cannot be extracted: no walker is installed.\n", master->name.c_str());
        fatal(text.c_str());
    }
    int const walk_type = config->walk.walk_type;
    if ((walk_type == configure::walk_arg::NP1ST || walk_type == configure::walk_arg::NP2ND) &&
        config->walk.multi_shooting < 1) {
        const std::string text = sea::format_message(
            "ERROR: (Parameter) multi-shooting %d: a group of walks needs at least one walk.\n",
            config->walk.multi_shooting);
        fatal(text.c_str());
    }
}

void extraction_task::execute() {
    check_walkable();
    if (config->spacemgr.consistency) {
        failed_case.clear();
        walk_consistency_mode();
        // No numbers of a master given up: the run files it as a failed case.
        if (!failed_case.empty()) return;
        warn_capped_walks(*this, *master);
        warn_floating_failures(*this, *master);
        report_eps_warning();
        return;
    }

    begin_walks();
    int const n = thread_count();
    // Walker k is the same walker whichever thread runs it, so a team larger
    // than the machine runs on the machine's threads, one walker after another.
    int const cores = static_cast<int>(std::thread::hardware_concurrency());
    sea::thread_pool pool(std::min(n, std::max(cores, 1)));
    pool.run(n, [this](int k) { walk_stream(k); });
    end_walks();
}

void extraction_task::begin_walks() {
    check_walkable();
    int const n = thread_count();
    _blk_couple_ctr = ratio_threshold(config->b_ratio, layout->raw.b_ratio);
    team_seed = walk_seed(static_cast<std::uint32_t>(layout->raw.seed), resumed_caps.net.walks);
    team_threads.store(n);
    failure = nullptr;
    failed_case.clear();
    walks_failed.store(false);
    streams.clear();
    for (int k = 0; k < n; ++k) streams.push_back(std::make_unique<walking_thread>());
}

void extraction_task::end_walks() {
    if (failure) {
        streams.clear();
        std::rethrow_exception(failure);
    }
    // Walker by walker, so that the sums are added in one order whatever the
    // order in which the walkers ended.
    for (std::unique_ptr<walking_thread> const& t : streams) {
        if (!t->finished) continue;
        hops += t->total_hops;
        gtried += t->total_draws;
        sumpdf += t->total_pdf;
        t->local.merge_into(caps);
        if (t->clamped) eps_warning = true;
    }
    streams.clear();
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

void extraction_task::abandon() { walks_failed.store(true, std::memory_order_relaxed); }

std::uint64_t extraction_task::walker_seed(std::uint32_t base, int k) {
    // Not base * 3^k: the powers of 3 bring a seed with many factors 2 back to
    // itself within a few walkers (0 and 2^31 at once), and the teams of s
    // and 3s would share all walkers but one.
    return (static_cast<std::uint64_t>(k) << 32) | base;
}

void extraction_task::report_eps_warning() {
    if (eps_warning) {
        logger::instance()
            .both[logger::warn]
            ->write("WARNING: the ratio of adjacent dielectric permittivity higher than 10.\n")
            .flush();
        eps_warning = false;
    }
}

std::uint32_t extraction_task::walk_seed(std::uint32_t layout_seed, std::int64_t resumed_walks) {
    // A bijective 64-bit mix that keeps 0 at 0; nearby counts give seeds far
    // apart.
    auto x = static_cast<std::uint64_t>(resumed_walks);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return layout_seed ^ static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(x >> 32);
}

void extraction_task::fail_walks(std::exception_ptr error) {
    sea::spin_guard guard(lock);
    if (!failure) failure = std::move(error);
    walks_failed.store(true, std::memory_order_relaxed);
}

void extraction_task::walk_stream(int k) {
    walking_thread& t = *streams[static_cast<std::size_t>(k)];
    // A walker that cannot be built stops the team: `end_walks` reports why.
    try {
        set_up(t, k);
    } catch (sea::base_error const&) {
        fail_walks(std::current_exception());
        return;
    }
    if (walks_failed.load(std::memory_order_relaxed)) return;
    set_thresholds(t);

    random_walker_interface& walker = t.walker.get();
    check_progress(t);
    t.started = std::chrono::steady_clock::now();
    while (!t.stop) {
        if (walks_failed.load(std::memory_order_relaxed)) return;
        ++t.walks;
        std::vector<walk_finish_info> const* walked = nullptr;
        try {
            walked = &walker.walk();
        } catch (sea::base_error const&) {
            fail_walks(std::current_exception());
            return;
        }
        std::vector<walk_finish_info> const& records = *walked;
        if (records.empty()) {
            // Reported with the error manager's line, as it always was.
            sea::spin_guard guard(lock);
            if (!failure)
                failure = std::make_exception_ptr(sea::reported_by_manager<sea::fatal_error>(
                    "ERROR: a walk ended without any record; the walk type cannot be run.\n"));
            walks_failed.store(true, std::memory_order_relaxed);
            return;
        }
        walk_finish_info const& first = records.front();
        if (first.gauss == nullptr) {
            // The surface gave up drawing a start point: every point of it is
            // rejected (outside the window, or a pdf of zero), and every
            // further walk would only give up again.
            give_up(gaussian_surface::sampling_failure_warning(*master));
            return;
        }
        t.batch_draws += first.trials;
        t.batch_pdf += first.pdf_sum;
        t.batch_start.add_group(first.trials, first.pdf_sum);
        std::int64_t const stratum = stratum_of(first.weight, t.start_sampling);
        for (walk_finish_info const& r : records) {
            t.batch_hops += r.hops;
            const wire_block* start = r.gauss ? r.gauss->blocks.front() : nullptr;
            t.pending.push_back({start, r.destination, r.weight, stratum, stratum});
        }
        t.group_ends.push_back(t.pending.size());
        if (t.group_ends.size() == static_cast<std::size_t>(t.fold_interval)) {
            fold_pending(t);
            check_progress(t);
        }
    }
    finish(t);
}

void extraction_task::warn_of_long_run(const walking_thread& t) {
    if (long_run_warned.load(std::memory_order_relaxed) || t.walks == 0) return;
    const strata_sums* own = t.local.net.find(master);
    if (own == nullptr) return;
    key_estimate const k = t.local.net.estimate(*own);
    double const target = self_target();
    if (!(k.variance > 0) || k.mean == 0 || !(target > 0)) return;
    // The error falls as one over the square root of the walks: the thread
    // needs its walks times (error / target)^2, and each member as many.
    double const error = combined_relative_error(k, t.local.normaliser_variance());
    double const ratio = error / target;
    double const needed = static_cast<double>(t.local.net.walks) * ratio * ratio * t.n;
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.started).count();
    if (!(seconds > 0)) return;
    double const pace = static_cast<double>(t.walks) / seconds * t.n;
    double const days = needed / pace / 86400.0;
    if (!(days > 1) || long_run_warned.exchange(true)) return;
    logger::instance()
        .both[logger::warn]
        ->format(
            "WARNING: master %s needs about %.2g walks to reach the relative error %g; at this run's pace of "
            "about %.2g walks per second that takes about %.2g days.\n",
            master->name.c_str(), needed, target / std::sqrt(static_cast<double>(t.n)), pace, days)
        .flush();
}

void extraction_task::give_up(std::string text) {
    sea::spin_guard guard(lock);
    if (failed_case.empty()) failed_case = std::move(text);
    walks_failed.store(true, std::memory_order_relaxed);
}

extraction_task::coupling_verdict extraction_task::coupling_rules(const NetCap& sums, const process_t& p,
                                                                  double c_ratio, long long walks) {
    // Nets reached; the window key is no net, and walks absorbed by it would
    // otherwise count as a net that never becomes accurate.
    int reached = 0;
    bool absorbed = false;
    for (auto const& entry : sums.sums) {
        if (entry.first == nullptr)
            absorbed = true;
        else if (entry.first != master)
            ++reached;
    }
    bool const all_accurate = p.accurate_couplings >= reached;
    coupling_verdict v;
    if (p.coupling_percent == -1) {
        v.without_share = true;
        int const keys = static_cast<int>(sums.sums.size());
        v.met = p.accurate_couplings == -1 || p.accurate_couplings >= keys - 1 ||
                p.nonground_count >= layout->valid_net_count;
        if (!v.met && all_accurate) {
            v.met = true;
            if (absorbed && !window_rule_warned.exchange(true))
                logger::instance()
                    .both[logger::warn]
                    ->write("WARNING: walks of master ")
                    .write(master->name.c_str())
                    .write(
                        " leave the window, which is no net: the coupling stop rule counts as met once every "
                        "net reached is accurate.\n")
                    .flush();
        }
        return v;
    }
    sea::writer& info = *logger::instance().both[logger::info];
    if (!master_done_logged.load()) {
        info("%15lld random walks, progress 100%%\n", walks).flush();
        info.write(
                "\nMaster cap has attained required accuracy.\n...Continue for more accurate coupling "
                "caps.\n\n")
            .flush();
        master_done_logged.store(true);
    }
    if (p.nonground_count >= layout->valid_net_count || p.coupling_percent >= c_ratio) {
        info("\nCoupling caps with wanted accuracy count for %2d%% of master cap.\n", p.coupling_percent)
            .flush();
        v.met = true;
    } else if (all_accurate) {
        // Every net reached is accurate, so the share cannot grow any more
        // (walks absorbed by the window carry the rest).
        v.met = true;
        if (!share_rule_warned.exchange(true))
            logger::instance()
                .both[logger::warn]
                ->format(
                    "WARNING: the coupling caps of master %s reach only %d%% of the master cap, below the "
                    "required %.0f%% (--c-ratio): the rule counts as met.\n",
                    master->name.c_str(), p.coupling_percent, c_ratio)
                .flush();
    }
    return v;
}

bool extraction_task::master_unreached(const NetCap& sums, std::string& text) const {
    // Walks start next to the master; when none has ended on it, the master
    // is out of reach (a degenerate block), its capacitance would be 0 and no
    // coupling share of it could ever be met.
    if (sums.walks < unreached_walks) return false;
    const strata_sums* own = sums.find(master);
    if (own != nullptr && sums.estimate(*own).mean != 0) return false;
    const std::string line = sea::format_message(
        "WARNING: (Geometry) no walk from the Gaussian surface of net %s ended on the net in %lld "
        "walks.\n",
        master->name.c_str(), static_cast<long long>(sums.walks));
    text = line;
    return true;
}

circuit_layout::window_def extraction_task::walk_window() const {
    if (layout->has_tsv) return layout->raw.window;
    circuit_layout::window_def w = layout->set_window_for_master(master);
    if (!contains(w.window, w.extended_box)) {
        cuboid_t const c = surface.find_nearest_nofloating_net(master, w.window);
        for (int i = 0; i < 3; ++i) {
            w.window.min.coord[i] = std::min(w.window.min.coord[i].value, c.min.coord[i].value);
            w.window.max.coord[i] = std::max(w.window.max.coord[i].value, c.max.coord[i].value);
        }
    }
    return w;
}

void extraction_task::set_up(walking_thread& t, int k) {
    t.window = walk_window();
    build_walker(t.walker, *this, surface, t.window);
    if (t.walker.empty()) fatal("ERROR: no walker could be built for the dielectric mode of this run.\n");
    t.walker->set_seed(static_cast<long long>(walker_seed(team_seed, k)));

    t.start_sampling = config->start_sampling;
    t.block_done = !block_phase();
    t.local.set_strata(t.start_sampling ? 2 : 1);
    t.n = static_cast<int>(streams.size());
    t.block_level = block_level();

    t.local.take_share(resumed_caps, t.n);
    t.total_hops = resumed_hops / t.n;
    t.total_draws = resumed_gtried / t.n;
    t.total_pdf = resumed_sumpdf / t.n;
    t.fold_interval = fold_interval(t.n);
    t.pending.reserve(static_cast<std::size_t>(t.fold_interval));
    t.group_ends.reserve(static_cast<std::size_t>(t.fold_interval));
}

void extraction_task::set_thresholds(walking_thread& t) {
    t.c_ratio = ratio_threshold(config->c_ratio, layout->raw.c_ratio);
    t.blk_ctr = ratio_threshold(config->b_net_ratio, layout->raw.b_net_ratio);
    sea::writer& debug = *logger::instance().both[logger::debug];
    debug("c-ratio: %.12f\n", t.c_ratio).flush();
    debug("blk_ctr: %.12f\n", t.blk_ctr).flush();
    debug("_blk_couple_ctr: %.12f\n", _blk_couple_ctr).flush();
}

void extraction_task::fold_pending(walking_thread& t) {
    t.total_hops += t.batch_hops;
    t.total_draws += t.batch_draws;
    t.total_pdf += t.batch_pdf;
    t.batch_hops = t.batch_draws = 0;
    t.batch_pdf = 0;
    t.local.start.add(t.batch_start);
    t.batch_start = normaliser_sums{};

    std::size_t begin = 0;
    for (std::size_t end : t.group_ends) {
        walk_finish_info2 const* const group = t.pending.data() + begin;
        std::size_t const size = end - begin;
        begin = end;
        auto const net_of = [](const wire_block* b) -> const wire_net* { return b ? b->net : nullptr; };

        std::int64_t const s = group[0].net_stratum;
        if (size == 1) {
            t.local.net.add_weight(net_of(group[0].end_block), s, group[0].weight);
        } else {
            // The terminals of one group are one walk: per net, their
            // weights count as one sample, and a sum of exactly 0 adds none.
            t.net_scratch.clear();
            for (std::size_t i = 0; i < size; ++i) {
                const wire_net* net = net_of(group[i].end_block);
                auto it = std::find_if(t.net_scratch.begin(), t.net_scratch.end(),
                                       [net](auto const& e) { return e.first == net; });
                if (it == t.net_scratch.end())
                    t.net_scratch.emplace_back(net, group[i].weight);
                else
                    it->second += group[i].weight;
            }
            for (auto const& [net, w] : t.net_scratch)
                if (w != 0) t.local.net.add_weight(net, s, w);
        }
        t.local.net.count_walk(s);

        if (!t.block_level) continue;
        std::int64_t const bs = group[0].block_stratum;
        if (size == 1) {
            t.local.block.add_weight({group[0].start_block, group[0].end_block}, bs, group[0].weight);
        } else {
            t.block_scratch.clear();
            for (std::size_t i = 0; i < size; ++i) {
                block_key const key{group[i].start_block, group[i].end_block};
                auto it = std::find_if(t.block_scratch.begin(), t.block_scratch.end(),
                                       [&key](auto const& e) { return e.first == key; });
                if (it == t.block_scratch.end())
                    t.block_scratch.emplace_back(key, group[i].weight);
                else
                    it->second += group[i].weight;
            }
            for (auto const& [key, w] : t.block_scratch)
                if (w != 0) t.local.block.add_weight(key, bs, w);
        }
        t.local.block.count_walk(bs);
    }
    t.pending.clear();
    t.group_ends.clear();
}

void extraction_task::check_progress(walking_thread& t) {
    sea::writer& info = *logger::instance().both[logger::info];
    auto const own_walks = static_cast<long long>(t.local.net.walks);
    int const phase = t.coupling_done ? 0 : 1;
    if (std::string text; phase == 1 && master_unreached(t.local.net, text)) {
        give_up(std::move(text));
        t.stop = true;
        return;
    }
    process_t p = get_progress(t.local, phase);
    if (phase == 1 && p.progress < 100) warn_of_long_run(t);

    if (phase == 1) {
        if (p.progress == 100) {
            coupling_verdict const v = coupling_rules(t.local.net, p, t.c_ratio, own_walks);
            t.coupling_done = v.met;
            if (v.without_share) {
                sea::spin_guard guard(lock);
                if (t.coupling_done && ++phase1_finished == t.n)
                    info("%15lld random walks, progress 100%%\n", own_walks).flush();
            }
        }
    } else if (!t.block_done) {
        if (p.block_self_percent < t.blk_ctr) {
            if (!block_self_started_logged.exchange(true))
                info.write(" ***  Calculating block self cap *** ").write('\n').flush();
        } else {
            if (!(config->blk_coupling_precision > 0)) {
                t.block_done = true;
            } else {
                if (!block_self_done_logged.load()) {
                    info("%15lld random walks, progress 100%%\n", own_walks).flush();
                    info.write(
                            "\nblock self cap has attained required accuracy.\n...Continue for more accurate "
                            "block coupling caps.\n\n")
                        .flush();
                    block_self_done_logged.store(true);
                }
                t.block_done = p.block_coupling_percent >= _blk_couple_ctr;
            }
            sea::spin_guard guard(lock);
            if (t.block_done && ++phase2_finished == t.n)
                info("%15lld random walks, progress 100%%\n", own_walks).flush();
        }
    }
    t.stop = t.coupling_done && t.block_done;
    periodic_log(t.local, phase, p);
}

void extraction_task::finish(walking_thread& t) {
    // Walks are never left pending at a stop, as a stop follows a fold; a
    // thread whose resumed share met the targets made none.
    if (!t.group_ends.empty()) fold_pending(t);
    t.clamped = t.walker->diel_warnings();
    // The walker is large; the statistics are all `end_walks` needs.
    t.walker = random_walker();
    std::vector<walk_finish_info2>().swap(t.pending);
    std::vector<std::size_t>().swap(t.group_ends);
    t.finished = true;
}

void extraction_task::save_result() {
    // Normaliser of the start-point density: its integral over the surface.
    double const Z = gtried > 0 ? sumpdf * surface.total_area / static_cast<double>(gtried) : 0.0;
    // Z is estimated from the same walks: its noise is in every error.
    double const z = caps.normaliser_variance();
    *result_normaliser_error = std::sqrt(z);
    auto const error_of = [z](key_estimate const& k) {
        if (k.mean == 0) return -1.0;
        if (k.variance < 0) return 0.0;
        return combined_relative_error(k, z);
    };

    tolvar_result::item own{master->name, 0.0, 0.0};
    if (const strata_sums* a = caps.net.find(master)) {
        key_estimate const k = caps.net.estimate(*a);
        own.value = std::fabs(k.mean) * eps0 * Z;
        own.rel_err = error_of(k);
    }
    double const cut = 1e-6 * std::fabs(own.value);
    std::vector<tolvar_result::item> couplings;
    for (auto const& [net, a] : caps.net.sums) {
        if (net == nullptr || net == master) continue;
        key_estimate const k = caps.net.estimate(a);
        double const K = std::fabs(k.mean) * eps0 * Z;
        if (K >= cut) couplings.push_back({net->name, -K, error_of(k)});
    }
    // By decreasing magnitude; equal magnitudes by name, so that a run
    // repeats its report whatever the order of the hash map.
    std::sort(couplings.begin(), couplings.end(), [](auto const& a, auto const& b) {
        double const x = std::fabs(a.value), y = std::fabs(b.value);
        return x != y ? x > y : a.name < b.name;
    });
    result_items->push_back(std::move(own));
    for (auto& c : couplings) result_items->push_back(std::move(c));

    if (!block_level()) return;
    std::vector<tolvar_result::block_item> pairs;
    for (auto const& [key, a] : caps.block.sums) {
        if (key.first == nullptr || key.second == nullptr) continue;
        key_estimate const k = caps.block.estimate(a);
        double const K = std::fabs(k.mean) * eps0 * Z;
        if (K >= cut) pairs.push_back({key.first->name, key.second->name, k.mean > 0 ? K : -K, error_of(k)});
    }
    // In name order, for the same reason.
    std::sort(pairs.begin(), pairs.end(), [](auto const& a, auto const& b) {
        if (a.src != b.src) return a.src < b.src;
        if (a.dest != b.dest) return a.dest < b.dest;
        if (a.value != b.value) return a.value < b.value;
        return a.rel_err < b.rel_err;
    });
    for (auto& p : pairs) result_block_items->push_back(std::move(p));
}

}  // namespace tolvar
