#include "extraction/extraction_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "gauss/gauss_block.h"
#include "geometry/distance.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/memusage.h"
#include "support/random.h"
#include "support/thread_pool.h"

namespace tolvar {

namespace {

// The run's error report writes the text once the error reaches it.
[[noreturn]] void fatal(const char* text) { throw sea::fatal_error(text); }

const wire_net* net_of(const wire_block* b) { return b ? b->net : nullptr; }

}  // namespace

extraction_task::walker_builder extraction_task::default_walker_builder() {
    return [](random_walker& handle, const resource_package& package, const gaussian_surface& surface,
              circuit_layout::window_def window) { handle.initialize(package, surface, std::move(window)); };
}

int extraction_task::thread_count() const {
    if (options.thread_num > 0) return options.thread_num;
    if (layout->raw.thread_num > 0) return layout->raw.thread_num;
    return 1;
}

bool extraction_task::block_level() const { return options.block_level; }

bool extraction_task::block_phase() const {
    return block_level() && (options.stop.blk_self_precision > 0 || options.stop.blk_coupling_precision > 0);
}

void extraction_task::initialize() {
    surface.initialize(master);
    bool const high_approx = surface.unsafe_measure > 0.5 * surface.total_measure;
    if (options.auto_walk_type) {
        // The choice is this task's own: the run's settings stay as they are.
        walk_choice const chosen = automatic_walk(high_approx, master->gauss_blocks().size());
        walk.walk_type = chosen.walk_type;
        start_sampling = chosen.start_sampling;
    } else if (high_approx && walk.walk_type >= kinds::P2 && walk.walk_type <= kinds::P16) {
        logger::instance().both[logger::info]->write(
            "Warning: gauss surfaces include high approx. The approx-error can be considerably high if "
            "symmetric multiple shooting is turned on.\n");
    }
    if (start_sampling) caps.set_strata(2);
    stop.initialize(options.stop, *layout, master);
}

extraction_task::walk_choice extraction_task::automatic_walk(bool high_approx, std::size_t gauss_blocks) {
    if (high_approx || gauss_blocks < 6) return {kinds::SS, true};
    return {kinds::P4, false};
}

void extraction_task::check_walkable() const {
    if (!build_walker) {
        const std::string text = sea::format_message(
            "ERROR: net %s cannot be extracted: no walker is installed.\n", master->name.c_str());
        fatal(text.c_str());
    }
    int const walk_type = walk.walk_type;
    if ((walk_type == kinds::NP1ST || walk_type == kinds::NP2ND) && walk.multi_shooting < 1) {
        const std::string text = sea::format_message(
            "ERROR: (Parameter) multi-shooting %d: a group of walks needs at least one walk.\n",
            walk.multi_shooting);
        fatal(text.c_str());
    }
}

void extraction_task::execute() {
    check_walkable();
    if (options.consistency) {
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
    // A seat walks whichever walkers are free, so a team larger than the
    // machine runs on the machine's threads; the seats past them find the
    // walks over.
    int const cores = static_cast<int>(std::thread::hardware_concurrency());
    sea::thread_pool pool(std::min(n, std::max(cores, 1)));
    pool.run(n, [this](int k) { walk_stream(k); });
    end_walks();
}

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
    {
        sea::spin_guard guard(lock);
        if (!failure) failure = std::move(error);
    }
    halt_walks(walks_failed);
}

void extraction_task::give_up(std::string text) {
    {
        sea::spin_guard guard(lock);
        if (failed_case.empty()) failed_case = std::move(text);
    }
    halt_walks(walks_failed);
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

double extraction_task::ratio_threshold(double option, double parameter) {
    double v = option > 0 ? option : parameter;
    if (!(v > 0)) return 60.0;
    return 100 * v < 100 ? 100 * v : 100.0;
}

void extraction_task::log_thresholds(double c_ratio, double blk_ctr) const {
    sea::writer& debug = *logger::instance().both[logger::debug];
    debug("c-ratio: %.12f\n", c_ratio).flush();
    debug("blk_ctr: %.12f\n", blk_ctr).flush();
    debug("_blk_couple_ctr: %.12f\n", _blk_couple_ctr).flush();
}

void extraction_task::add_walks(const std::vector<walk_finish_info2>& records,
                                const std::vector<std::size_t>& ends, bool block_level, CapManager& sums,
                                std::vector<std::pair<const wire_net*, double>>& net_scratch,
                                std::vector<std::pair<block_key, double>>& block_scratch) {
    std::size_t begin = 0;
    for (std::size_t end : ends) {
        walk_finish_info2 const* const group = records.data() + begin;
        std::size_t const size = end - begin;
        begin = end;

        std::int64_t const s = group[0].net_stratum;
        if (size == 1) {
            sums.net.add_weight(net_of(group[0].end_block), s, group[0].weight);
        } else {
            // The terminals of one group are one walk: per net, their
            // weights count as one sample.
            net_scratch.clear();
            for (std::size_t i = 0; i < size; ++i) {
                const wire_net* net = net_of(group[i].end_block);
                auto it = std::find_if(net_scratch.begin(), net_scratch.end(),
                                       [net](auto const& e) { return e.first == net; });
                if (it == net_scratch.end())
                    net_scratch.emplace_back(net, group[i].weight);
                else
                    it->second += group[i].weight;
            }
            for (auto const& [net, w] : net_scratch)
                if (w != 0) sums.net.add_weight(net, s, w);
        }
        sums.net.count_walk(s);

        if (!block_level) continue;
        std::int64_t const bs = group[0].block_stratum;
        if (size == 1) {
            sums.block.add_weight({group[0].start_block, group[0].end_block}, bs, group[0].weight);
        } else {
            block_scratch.clear();
            for (std::size_t i = 0; i < size; ++i) {
                block_key const key{group[i].start_block, group[i].end_block};
                auto it = std::find_if(block_scratch.begin(), block_scratch.end(),
                                       [&key](auto const& e) { return e.first == key; });
                if (it == block_scratch.end())
                    block_scratch.emplace_back(key, group[i].weight);
                else
                    it->second += group[i].weight;
            }
            for (auto const& [key, w] : block_scratch)
                if (w != 0) sums.block.add_weight(key, bs, w);
        }
        sums.block.count_walk(bs);
    }
}

void extraction_task::save_result() {
    // Normaliser of the start-point density: its integral over the surface.
    double const Z = gtried > 0 ? sumpdf * surface.total_area / static_cast<double>(gtried) : 0.0;
    // Capacitance grows with every length: a layout walked larger than
    // written gives its capacitances that many times too large.
    double const scale = layout->length_scale;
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
        own.value = std::fabs(k.mean) * eps0 * Z / scale;
        own.rel_err = error_of(k);
    }
    double const cut = 1e-6 * std::fabs(own.value);
    std::vector<tolvar_result::item> couplings;
    for (auto const& [net, a] : caps.net.sums) {
        if (net == nullptr || net == master) continue;
        key_estimate const k = caps.net.estimate(a);
        double const K = std::fabs(k.mean) * eps0 * Z / scale;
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
        double const K = std::fabs(k.mean) * eps0 * Z / scale;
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
