#pragma once
// The walk statistics of one master: sums of walk weights and of their
// squares, per destination net and, at block level, per pair (start block,
// end block), split into one or two strata. Each walking thread fills its
// own accumulator without locks and adds it to the task's once, at its end.

#include <array>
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

// The net part and the block part of one accumulator.
struct CapManager {
    NetCap net;
    BlockCap block;

    void set_strata(std::uint64_t s) {
        net.strata = s;
        block.strata = s;
    }

    // A thread's share of resumed statistics when t threads carry them
    // together: counts divided in integers (the net counts serve both parts),
    // sums divided exactly.
    void take_share(const CapManager& resumed, int t);

    // Adds this accumulator into the task's: strata counts, both walk counts
    // set from the task's net counts, and every key's sums stratum by stratum.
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
