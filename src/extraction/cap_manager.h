#pragma once
// The walk statistics of one master: sums of walk weights and of their
// squares, per destination net and, at block level, per pair (start block,
// end block), split into one or two strata. Each walking thread fills its
// own accumulator without locks and adds it to the task's once, at its end.

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace tolvar {

struct wire_block;
struct wire_net;

namespace SSManager {
// The sums of one key in one stratum.
struct Sum {
    double sum_w = 0.0;
    double sum_w2 = 0.0;
};
}  // namespace SSManager

// With start sampling the walks split into stratum 0 (weight > 0) and
// stratum 1 (weight 0, negative or not a number); otherwise all are stratum 0.
inline constexpr int max_strata = 2;

// Every key keeps room for both strata: arrays taken over from a resumed
// accumulator always hold two, and a second stratum that is never counted
// stays zero and is never read.
using strata_sums = std::array<SSManager::Sum, max_strata>;

// Mean and variance of the mean of one key, the strata weighted equally.
struct key_estimate {
    double mean = 0.0;
    double variance = 0.0;
};

// Every capacitance of a task is its mean weight times the normaliser of the
// start points, Z = surface area x (sum of pdf values) / (sum of trials),
// both sums running over the same groups of walks (the walks of one group
// share one start point and so one set of trials). Z is itself an estimate,
// a ratio of two sums of random quantities, and its noise is part of every
// capacitance's error. These are the sums from which that noise follows:
// over the groups, the trials t and pdf sum s of each, with their squares
// and products.
struct normaliser_sums {
    double trials = 0.0;      // sum of t
    double pdf = 0.0;         // sum of s
    double trials2 = 0.0;     // sum of t^2
    double pdf2 = 0.0;        // sum of s^2
    double trials_pdf = 0.0;  // sum of t s

    void add_group(std::int64_t t, double s) {
        auto const x = static_cast<double>(t);
        trials += x;
        pdf += s;
        trials2 += x * x;
        pdf2 += s * s;
        trials_pdf += x * s;
    }

    void add(const normaliser_sums& o) {
        trials += o.trials;
        pdf += o.pdf;
        trials2 += o.trials2;
        pdf2 += o.pdf2;
        trials_pdf += o.trials_pdf;
    }

    // Every sum over `share`: a part of the groups that keeps their ratio
    // and, per group, their spread.
    normaliser_sums divided_by(double share) const {
        return {trials / share, pdf / share, trials2 / share, pdf2 / share, trials_pdf / share};
    }

    // Relative variance of S / T (S = sum of s, T = sum of t) to first
    // order: the sum over groups of (s / S - t / T)^2, which is
    //   sum s^2 / S^2 + sum t^2 / T^2 - 2 sum t s / (S T),
    // the variance of one group's deviation over the group count, with the
    // weights' own 1 / n convention. One group gives 0, as a single weight
    // does. Rounding may leave a tiny negative value: it is 0.
    double relative_variance() const {
        if (!(trials > 0) || !(pdf > 0)) return 0.0;
        double const v = pdf2 / (pdf * pdf) + trials2 / (trials * trials) - 2.0 * trials_pdf / (pdf * trials);
        return v > 0 ? v : 0.0;
    }
};

// Relative error of |mean| x Z, for a key with a non-zero mean and a
// variance of at least 0: its own relative variance plus the normaliser's,
// added as if the two were independent (their covariance, through the
// accepted point's pdf value, which is in the pdf sum while one over it is
// in the weight, is left out).
inline double combined_relative_error(const key_estimate& k, double normaliser_variance) {
    return std::sqrt(k.variance / (k.mean * k.mean) + normaliser_variance);
}

// The stratum of a walk whose first terminal carries `weight`.
inline std::int64_t stratum_of(double weight, bool start_sampling) {
    return start_sampling && !(weight > 0.0) ? 1 : 0;
}

// Identity hash of a net key: the pointer value itself.
struct net_key_hash {
    std::size_t operator()(const wire_net* net) const noexcept {
        return reinterpret_cast<std::uintptr_t>(net);
    }
};

using block_key = std::pair<const wire_block*, const wire_block*>;  // (start block, end block)

// The end block in the high 32 bits, the low 32 bits of the start block below.
struct block_key_hash {
    std::size_t operator()(const block_key& k) const noexcept {
        auto const start = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.first));
        auto const end = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.second));
        return static_cast<std::size_t>((end << 32) | (start & 0xffffffffull));
    }
};

// Counts and sums of one kind of key.
template <class Key, class Hash>
struct stratified_sums {
    std::int64_t walks = 0;
    std::uint64_t strata = 1;
    std::array<std::int64_t, max_strata> stratum_walks{0, 0};
    std::unordered_map<Key, strata_sums, Hash> sums;

    // Adds one weight to a key, creating the key with zero sums when absent.
    void add_weight(const Key& key, std::int64_t stratum, double w) {
        SSManager::Sum& s = sums[key][static_cast<std::size_t>(stratum)];
        s.sum_w += w;
        s.sum_w2 += w * w;
    }

    // Once per walk or group of correlated walks, not per terminal.
    void count_walk(std::int64_t stratum) {
        ++stratum_walks[static_cast<std::size_t>(stratum)];
        ++walks;
    }

    // Over the strata with walks, each weighted 1 / S whatever its count. A
    // key without walks in any stratum has mean and variance 0.
    key_estimate estimate(const strata_sums& a) const {
        key_estimate e;
        auto const s = static_cast<double>(strata);
        for (std::size_t k = 0; k < strata && k < max_strata; ++k) {
            if (stratum_walks[k] == 0) continue;
            auto const n = static_cast<double>(stratum_walks[k]);
            double const g = 1.0 / (s * n);
            e.mean += g * a[k].sum_w;
            e.variance += (a[k].sum_w2 - a[k].sum_w * a[k].sum_w / n) * g * g;
        }
        return e;
    }

    const strata_sums* find(const Key& key) const {
        auto it = sums.find(key);
        return it == sums.end() ? nullptr : &it->second;
    }
};

using NetCap = stratified_sums<const wire_net*, net_key_hash>;
using BlockCap = stratified_sums<block_key, block_key_hash>;

// The net part and the block part of one accumulator, with the sums of the
// start points' normaliser over the same groups of walks.
struct CapManager {
    NetCap net;
    BlockCap block;
    normaliser_sums start;

    // Relative variance of the normaliser of these groups.
    double normaliser_variance() const { return start.relative_variance(); }

    void set_strata(std::uint64_t s) {
        net.strata = s;
        block.strata = s;
    }

    // A thread's share of resumed statistics when t threads carry them
    // together: counts divided in integers (the net counts serve both parts),
    // sums divided exactly.
    void take_share(const CapManager& resumed, int t);

    // Adds this accumulator into the task's: strata counts, both walk counts
    // set from the task's net counts, every key's sums stratum by stratum,
    // and the normaliser's sums.
    void merge_into(CapManager& task) const;
};

// One terminal of a walk, as the walk loop keeps it between merges.
struct walk_finish_info2 {
    const wire_block* start_block = nullptr;  // first block of the start point's gauss block
    const wire_block* end_block = nullptr;    // null: absorbed by the window
    double weight = 0.0;
    std::int64_t net_stratum = 0;
    std::int64_t block_stratum = 0;
};

}  // namespace tolvar
