// The stop rules of a task: progress percentages over one accumulator, and
// the progress lines of the log.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "extraction/extraction_task.h"
#include "layout/circuit_layout.h"
#include "support/logger.h"

namespace tolvar {

namespace {

// Relative error of a capacitance, the noise of the start points'
// normaliser (relative variance `normaliser`) included, with a caller's
// conventions for the two degenerate cases.
double relative_error(key_estimate const& k, double normaliser, double if_negative_variance,
                      double if_zero_mean) {
    if (k.variance < 0) return if_negative_variance;
    if (k.mean == 0) return if_zero_mean;
    return combined_relative_error(k, normaliser);
}

// floor(100 r^2), or 400 once r passes 2 either way; only the comparison
// with 100 matters, and the cap keeps the integer in range. A ratio that is
// not a number gives 0: such a figure is never accurate.
int ratio_percent(double r) {
    if (r > 2 || r < -2) return 400;
    if (!(r == r)) return 0;
    return static_cast<int>(100 * r * r);
}

// floor of a non-negative percentage, kept in range.
int floor_percent(double x) {
    if (!(x > 0)) return 0;
    return static_cast<int>(std::min(x, 1e9));
}

bool is_ground(const std::string& name) {
    return name == "GROUND" || name.find("signalGND") != std::string::npos;
}

}  // namespace

double extraction_task::self_target() const {
    double target = options.stop.d;
    if (options.stop.coupling_precision > 0 && options.stop.coupling_precision < target)
        target = options.stop.coupling_precision;
    if (options.stop.self_precision > 0 && options.stop.self_precision < target)
        target = options.stop.self_precision;
    return target;
}

// The rules see the sums of the whole team, or of every chunk in
// consistency mode: they apply as they would to one walker's.
extraction_task::process_t extraction_task::get_progress(const CapManager& m, int phase) const {
    double const c = options.stop.coupling_precision;
    double const d = options.stop.d;
    double const p = options.stop.self_precision;
    double const cb = options.stop.blk_coupling_precision;
    double const pb = options.stop.blk_self_precision;

    // Walk floor: "-t".
    std::int64_t const walks = m.net.walks;
    std::int64_t const share = std::max<std::int64_t>(1, options.stop.t);
    int const floor = static_cast<int>(std::min<std::int64_t>(100, walks * 100 / share));

    // Master capacitance and self percentage.
    double const z = m.normaliser_variance();
    double C = 0;
    int self = 0;
    const strata_sums* own = m.net.find(master);
    key_estimate const mk = own ? m.net.estimate(*own) : key_estimate{};
    double const me = own && mk.variance >= 0 ? relative_error(mk, z, 0, -1) : 0;
    if (own) C = std::fabs(mk.mean) * eps0;
    if (!own || mk.variance < 0 || std::fabs(me) < 1e-12) {
        self = walks < unreached_walks ? 0 : 400;
    } else {
        double target = d;
        if (c > 0 && c < target) target = c;
        if (p > 0 && p < target) target = p;
        self = ratio_percent(target / me);
    }

    // Per-net criteria.
    int criteria = 100;
    for (stop_manager::Item const& item : stop.items) {
        const strata_sums* a = m.net.find(item.net);
        double const bound = item.min_ratio * C;
        if (!a) {
            if (bound > 0) continue;
            // A net that no walk has reached holds the master only as long
            // as the master itself is held: past the unreached-walk count it
            // is taken as out of reach, or the master would walk forever.
            if (walks < unreached_walks) {
                criteria = 0;
            } else if (!unreached_item_warned.exchange(true)) {
                logger::instance()
                    .both[logger::warn]
                    ->write("WARNING: net ")
                    .write(item.net->name.c_str())
                    .write(" is reached by no walk of master ")
                    .write(master->name.c_str())
                    .write("; its coupling stop condition counts as met.\n")
                    .flush();
            }
            continue;
        }
        key_estimate const k = m.net.estimate(*a);
        double const K = std::fabs(k.mean) * eps0;
        if (k.variance < 0) {
            if (K >= bound) criteria = 0;
            continue;
        }
        if (K < bound) continue;
        double const e = relative_error(k, z, 0, -1);
        if (e == 0) {
            criteria = 0;
            continue;
        }
        criteria = std::min(criteria, ratio_percent(item.rel_err / e));
    }

    if (phase == 0) {
        process_t r{100, 100, 1, 1, -1, -1};
        if (pb > 0)
            r.block_self_percent = floor_percent(get_progress_block_self_cap(m, pb, C));
        else if (cb > 0)
            r.block_self_percent = 100;
        if (cb > 0) r.block_coupling_percent = floor_percent(get_progress_block_coupling_cap(m, cb, C));
        return r;
    }

    int const progress = std::min({floor, self, criteria});
    if (progress < 100) return {progress, -1, -1, 0, -1, -1};
    if (c <= 0 && p <= 0) return {100, -1, -1, 0, -1, -1};

    // Coupling share over the nets reached.
    double sum = 0;
    int accurate = 0, nonground = 1;
    bool reached = false;
    for (auto const& [net, a] : m.net.sums) {
        if (net == nullptr || net == master) continue;
        reached = true;
        key_estimate const k = m.net.estimate(a);
        double const K = std::fabs(k.mean) * eps0;
        double const e = std::fabs(relative_error(k, z, 0, -1));
        bool const ok = c > 0 ? e <= c && (p <= 0 || e * K <= 0.01 * C) : e * K <= 0.01 * C;
        if (!ok) continue;
        sum += K;
        ++accurate;
        if (!is_ground(net->name)) ++nonground;
    }
    if (c > 0) {
        if (!reached) return {100, 100, -1, 1, -1, -1};
        // With no master capacitance the share is undefined; 0 never
        // reaches a required share.
        int const percent = C > 0 ? floor_percent(100 * sum / C) : 0;
        return {100, percent, accurate, nonground, 0, -1};
    }
    if (!reached) return {100, -1, -1, 1, -1, -1};
    return {100, -1, accurate, nonground, 0, -1};
}

double extraction_task::get_progress_block_self_cap(const CapManager& m, double target,
                                                    double master_cap) const {
    double const z = m.normaliser_variance();
    double sum = 0;
    for (auto const& [key, a] : m.block.sums) {
        // Walks absorbed by the window end on no block.
        if (key.first == nullptr || key.second == nullptr || key.first->name != key.second->name) continue;
        key_estimate const k = m.block.estimate(a);
        double const e = std::fabs(relative_error(k, z, 0, 1));
        if (target >= e) sum += std::fabs(k.mean) * eps0;
    }
    double const percent = 100 * sum / master_cap;
    return percent > 0 ? percent : 0;
}

double extraction_task::get_progress_block_coupling_cap(const CapManager& m, double target,
                                                        double master_cap) const {
    struct name_sums {
        double self = 0, coupled = 0, grounded = 0;
        bool all_accurate = true;  // every coupling to another net within target
    };
    std::unordered_map<std::string, name_sums> by_name;
    double const z = m.normaliser_variance();
    for (auto const& [key, a] : m.block.sums) {
        auto const [s, d] = key;
        if (s == nullptr || d == nullptr) continue;
        name_sums& x = by_name[s->name];
        key_estimate const k = m.block.estimate(a);
        double const K = std::fabs(k.mean) * eps0;
        double const e = relative_error(k, z, 0, -1);
        const std::string& dest_net = d->net->name;
        if (s->name == d->name) {
            x.self += K;
        } else if (is_ground(dest_net) || dest_net == s->net->name) {
            x.grounded += K;
        } else if (target >= e) {
            x.coupled += K;
        } else {
            x.all_accurate = false;
        }
    }
    double const R = _blk_couple_ctr;
    double converged = 0;
    bool exhausted = false;
    for (auto const& [name, x] : by_name) {
        bool ok = 100 * x.grounded >= (100 - R) * x.self || 100 * x.coupled >= R * x.self;
        // When walks leave the window, a block's couplings may never add up
        // to the share asked; once all of them are accurate nothing more
        // can be gained.
        if (!ok && x.all_accurate) ok = exhausted = true;
        if (ok) converged += x.self;
    }
    if (exhausted && !block_rule_warned.exchange(true))
        logger::instance()
            .both[logger::warn]
            ->write("WARNING: the block coupling caps of master ")
            .write(master->name.c_str())
            .write(
                " cannot reach the required share (-cb); the rule counts as met for blocks whose couplings "
                "are all accurate.\n")
            .flush();
    double const percent = 100 * converged / master_cap;
    return percent > 0 ? percent : 0;
}

void extraction_task::periodic_log(const CapManager& m, int phase, process_t& p) {
    std::int64_t const walks = m.net.walks;
    std::int64_t const last = last_logged_walks.load(std::memory_order_relaxed);
    if (walks - last <= 199999) return;
    last_logged_walks.store(walks, std::memory_order_relaxed);
    sea::writer& info = *logger::instance().both[logger::info];
    auto const count = static_cast<long long>(walks);
    if (phase == 1) {
        if (!master_done_logged.load()) {
            info("%15lld random walks, progress %2d%%\n", count, p.progress).flush();
            return;
        }
        info("%15lld random walks\n", count).flush();
        if (p.accurate_couplings > last_logged_couplings.load()) {
            last_logged_couplings.store(p.accurate_couplings);
            info("\nCoupling caps with wanted accuracy count for %2d%% of master cap.\n\n",
                 p.coupling_percent)
                .flush();
        }
    } else if (phase == 0) {
        if (!block_self_done_logged.load()) {
            info("%15lld random walks, progress %2d%%\n", count, p.block_self_percent).flush();
            return;
        }
        info("%15lld random walks\n", count).flush();
        if (p.block_coupling_percent > last_logged_block_percent.load()) {
            last_logged_block_percent.store(p.block_coupling_percent);
            info("\nCoupling caps with wanted accuracy count for %2d%% of master cap.\n\n",
                 p.block_coupling_percent)
                .flush();
        }
    }
}

}  // namespace tolvar
