// Walks whose results do not depend on the thread count. The walks are cut
// into passes of chunks; a chunk reseeds the walker of whichever thread takes
// it from the chunk's own seed, so its walks are the same on any thread, and
// the chunks' records are added to the task's statistics in chunk order once
// the pass is over, so the sums are the same to the last bit too. The stop
// rules run on the task's statistics between passes, unwidened.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extraction/extraction_task.h"
#include "gauss/gauss_block.h"
#include "gauss/gaussian_surface.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/thread_pool.h"

namespace tolvar {

// The walks of one chunk, kept from its walking until its pass is summed.
// The vectors keep their storage from pass to pass. Neighbouring chunks are
// walked by different threads at once: each has its own cache lines.
struct alignas(64) extraction_task::consistency_chunk {
    std::vector<walk_finish_info2> records;
    std::vector<std::size_t> group_ends;  // where each walk's records end
    std::int64_t hops = 0, draws = 0;
    double pdf = 0;
    normaliser_sums start;
    bool empty_walk = false;      // the walker returned no record
    bool no_start_point = false;  // the surface gave up drawing a start point
};

namespace {

// A threshold in percent: the option when positive, else the layout's
// parameter when positive, else 60; 100 v, capped at 100.
double ratio_threshold_of(double option, double parameter) {
    double v = option > 0 ? option : parameter;
    if (!(v > 0)) return 60.0;
    return 100 * v < 100 ? 100 * v : 100.0;
}

const wire_net* net_of(const wire_block* b) { return b ? b->net : nullptr; }

// Adds the walks of one chunk to the accumulator. A walk of one record adds
// its weight even when 0; the records of a walk of several are summed per
// key first, and a sum of exactly 0 adds nothing.
void add_chunk(const std::vector<walk_finish_info2>& records, const std::vector<std::size_t>& ends,
               bool block_level, CapManager& caps, std::vector<std::pair<const wire_net*, double>>& nets,
               std::vector<std::pair<block_key, double>>& blocks) {
    std::size_t begin = 0;
    for (std::size_t end : ends) {
        walk_finish_info2 const* const group = records.data() + begin;
        std::size_t const size = end - begin;
        begin = end;
        std::int64_t const s = group[0].net_stratum;
        if (size == 1) {
            caps.net.add_weight(net_of(group[0].end_block), s, group[0].weight);
        } else {
            nets.clear();
            for (std::size_t i = 0; i < size; ++i) {
                const wire_net* net = net_of(group[i].end_block);
                auto it =
                    std::find_if(nets.begin(), nets.end(), [net](auto const& e) { return e.first == net; });
                if (it == nets.end())
                    nets.emplace_back(net, group[i].weight);
                else
                    it->second += group[i].weight;
            }
            for (auto const& [net, w] : nets)
                if (w != 0) caps.net.add_weight(net, s, w);
        }
        caps.net.count_walk(s);

        if (!block_level) continue;
        if (size == 1) {
            caps.block.add_weight({group[0].start_block, group[0].end_block}, s, group[0].weight);
        } else {
            blocks.clear();
            for (std::size_t i = 0; i < size; ++i) {
                block_key const key{group[i].start_block, group[i].end_block};
                auto it = std::find_if(blocks.begin(), blocks.end(),
                                       [&key](auto const& e) { return e.first == key; });
                if (it == blocks.end())
                    blocks.emplace_back(key, group[i].weight);
                else
                    it->second += group[i].weight;
            }
            for (auto const& [key, w] : blocks)
                if (w != 0) caps.block.add_weight(key, s, w);
        }
        caps.block.count_walk(s);
    }
}

}  // namespace

void extraction_task::walk_chunk(random_walker_interface& walker, consistency_chunk& chunk,
                                 std::uint64_t seed, const Sea::mt19937_engine& ready) {
    chunk.records.clear();
    chunk.group_ends.clear();
    chunk.empty_walk = false;
    chunk.no_start_point = false;
    chunk.start = normaliser_sums{};
    walker.set_seeded(static_cast<long long>(seed), ready);
    bool const start_sampling = config->start_sampling;
    std::int64_t hop_count = 0, draws = 0;
    double pdf = 0;
    for (int w = 0; w < consistency_chunk_walks && !chunk.empty_walk; ++w) {
        std::vector<walk_finish_info> const& records = walker.walk();
        if (records.empty()) {
            chunk.empty_walk = true;
            break;
        }
        walk_finish_info const& first = records.front();
        if (first.gauss == nullptr) {
            chunk.no_start_point = true;
            break;
        }
        draws += first.trials;
        pdf += first.pdf_sum;
        chunk.start.add_group(first.trials, first.pdf_sum);
        std::int64_t const stratum = stratum_of(first.weight, start_sampling);
        for (walk_finish_info const& r : records) {
            hop_count += r.hops;
            const wire_block* start = r.gauss ? r.gauss->blocks.front() : nullptr;
            chunk.records.push_back({start, r.destination, r.weight, stratum, stratum});
        }
        chunk.group_ends.push_back(chunk.records.size());
    }
    chunk.hops = hop_count;
    chunk.draws = draws;
    chunk.pdf = pdf;
}

void extraction_task::walk_consistency_mode() {
    int const n = thread_count();
    bool const at_block_level = block_level();
    failure = nullptr;
    walks_failed.store(false);
    // A failure inside the team is kept and thrown once the team has ended,
    // so that the other members stop at their next check, not mid-walk.
    auto const fail = [this](std::exception_ptr e) {
        sea::spin_guard guard(lock);
        if (!failure) failure = std::move(e);
        walks_failed.store(true, std::memory_order_relaxed);
    };

    bool coupling_done = false;
    bool const block_done = !block_phase();
    double const c_ratio = ratio_threshold_of(config->c_ratio, layout->raw.c_ratio);
    double const blk_ctr = ratio_threshold_of(config->b_net_ratio, layout->raw.b_net_ratio);
    _blk_couple_ctr = ratio_threshold_of(config->b_ratio, layout->raw.b_ratio);
    sea::writer& debug = *logger::instance().both[logger::debug];
    debug("c-ratio: %.12f\n", c_ratio).flush();
    debug("blk_ctr: %.12f\n", blk_ctr).flush();
    debug("_blk_couple_ctr: %.12f\n", _blk_couple_ctr).flush();

    // The chunks of `ahead` passes: while one pass is summed and tested, the
    // threads already walk the next ones, so no thread waits for the slowest
    // one at the end of every pass. What is walked after a stop is never
    // summed.
    constexpr std::size_t ahead = 4;
    std::vector<consistency_chunk> chunks(ahead * static_cast<std::size_t>(consistency_chunks));
    std::atomic<int> chunks_done[ahead] = {};  // of the pass that holds each set of chunks
    std::atomic<std::uint64_t> next_group{0};  // of chunks, over all passes
    std::atomic<std::uint64_t> passes_summed{0};
    std::atomic<bool> finished{false};
    std::mutex summing;
    std::vector<std::pair<const wire_net*, double>> net_scratch;
    std::vector<std::pair<block_key, double>> block_scratch;
    auto const base = static_cast<std::uint64_t>(static_cast<std::uint32_t>(layout->raw.seed));
    auto const per_pass = static_cast<std::uint64_t>(consistency_chunks);

    // Sums the passes that are complete, in pass order, and tests the stop
    // rules after each; on the thread that completed a pass.
    auto const sum_complete_passes = [&]() {
        std::lock_guard<std::mutex> guard(summing);
        for (;;) {
            std::uint64_t const pass = passes_summed.load();
            std::size_t const set = pass % ahead;
            if (finished.load() || chunks_done[set].load() != consistency_chunks) return;
            {
                sea::spin_guard caps_guard(lock);
                for (std::size_t i = 0; i < per_pass; ++i) {
                    consistency_chunk const& chunk = chunks[set * per_pass + i];
                    if (chunk.empty_walk) {
                        if (!failure)
                            failure = std::make_exception_ptr(sea::fatal_error(
                                "ERROR: a walk ended without any record; the walk type cannot be run.\n"));
                        walks_failed.store(true);
                        finished.store(true);
                        return;
                    }
                    if (chunk.no_start_point) {
                        // Every further walk would give up again: the master
                        // is filed as a failed case, as in the normal loop.
                        if (failed_case.empty())
                            failed_case = gaussian_surface::sampling_failure_warning(*master);
                        finished.store(true);
                        return;
                    }
                    hops += chunk.hops;
                    gtried += chunk.draws;
                    sumpdf += chunk.pdf;
                    caps.start.add(chunk.start);
                    add_chunk(chunk.records, chunk.group_ends, at_block_level, caps, net_scratch,
                              block_scratch);
                }
            }
            if (std::string text; !coupling_done && master_unreached(caps.net, text)) {
                failed_case = std::move(text);
                finished.store(true);
                return;
            }
            if (consistency_pass_ends(coupling_done, block_done, c_ratio, blk_ctr)) {
                finished.store(true);
                return;
            }
            chunks_done[set].store(0);
            passes_summed.store(pass + 1);
        }
    };

    // Each member builds the walker it keeps for the whole task, then walks
    // chunks in the order it takes them.
    std::vector<random_walker> walkers(static_cast<std::size_t>(n));
    circuit_layout::window_def const window = walk_window();
    sea::thread_pool::temporary_run(n, [&](int k) {
        random_walker& own = walkers[static_cast<std::size_t>(k)];
        try {
            build_walker(own, *this, surface, window);
            if (own.empty())
                fail(std::make_exception_ptr(sea::fatal_error(
                    "ERROR: no walker could be built for the dielectric mode of this run.\n")));
        } catch (sea::base_error const&) {
            fail(std::current_exception());
        }
#pragma omp barrier
        if (walks_failed.load()) return;
        random_walker_interface& walker = own.get();
        // A thread takes a group of chunks at a time and seeds their engines
        // together, in about twice the time of seeding one. A pass is cut
        // into whole groups, its last one short.
        constexpr std::uint64_t group = Sea::Random::group;
        std::uint64_t const groups_per_pass = (per_pass + group - 1) / group;
        Sea::mt19937_engine ready[group];
        Sea::mt19937_engine* const engines[group] = {&ready[0], &ready[1], &ready[2], &ready[3]};
        static_assert(group == 4);
        while (!finished.load(std::memory_order_relaxed) && !walks_failed.load(std::memory_order_relaxed)) {
            std::uint64_t const g = next_group.fetch_add(1);
            std::uint64_t const pass = g / groups_per_pass, i = g % groups_per_pass * group;
            std::uint64_t const count = std::min(group, per_pass - i);
            // Its set of chunks is free once the pass that held it is summed.
            // Only a thread far behind the others holds the team up here.
            while (pass >= passes_summed.load() + ahead) {
                if (finished.load() || walks_failed.load()) return;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (finished.load()) return;
            // The engines past a short group's end are seeded and not used.
            long long seeds[group];
            for (std::uint64_t j = 0; j < group; ++j)
                seeds[j] = static_cast<long long>(
                    consistency_seed(i + std::min(j, count - 1), pass * per_pass, base));
            Sea::Random::seed_group(seeds, engines);
            for (std::uint64_t j = 0; j < count; ++j) {
                // What is walked after a stop is never summed.
                if (j > 0 && (finished.load() || walks_failed.load())) return;
                try {
                    walk_chunk(walker, chunks[(pass % ahead) * per_pass + i + j],
                               static_cast<std::uint64_t>(seeds[j]), ready[j]);
                } catch (sea::base_error const&) {
                    fail(std::current_exception());
                    finished.store(true);
                    return;
                }
                if (chunks_done[pass % ahead].fetch_add(1) + 1 == consistency_chunks) sum_complete_passes();
            }
        }
    });
    if (failure) std::rethrow_exception(failure);

    // The first walker, in thread order, that clamped a contrast raises the
    // warning; the walkers go with the vector.
    for (random_walker const& w : walkers)
        if (w->diel_warnings()) {
            eps_warning = true;
            break;
        }
}

bool extraction_task::consistency_pass_ends(bool& coupling_done, bool block_done, double c_ratio,
                                            double blk_ctr) {
    sea::writer& info = *logger::instance().both[logger::info];
    auto const walks = static_cast<long long>(caps.net.walks);
    int const phase = coupling_done ? 0 : 1;
    process_t p = get_progress(caps, phase);

    // Ends the coupling phase; the passes end with it when no block phase
    // follows.
    auto const coupling_met = [&]() {
        if (block_done) return true;
        coupling_done = true;
        return false;
    };
    if (phase == 1) {
        if (p.progress == 100) {
            coupling_verdict const v = coupling_rules(caps.net, p, c_ratio, walks);
            if (v.met) {
                if (v.without_share) info("%15lld random walks, progress 100%%\n", walks).flush();
                if (coupling_met()) return true;
            }
        }
    } else if (p.block_self_percent < blk_ctr) {
        if (!block_self_started_logged.exchange(true))
            info.write(" ***  Calculating block self cap *** ").write('\n').flush();
    } else if (!(config->blk_coupling_precision > 0)) {
        info("%15lld random walks, progress 100%%\n", walks).flush();
        return true;
    } else {
        if (!block_self_done_logged.load()) {
            info("%15lld random walks, progress 100%%\n", walks).flush();
            info.write(
                    "\nblock self cap has attained required accuracy.\n...Continue for more accurate block "
                    "coupling caps.\n\n")
                .flush();
            block_self_done_logged.store(true);
        }
        if (p.block_coupling_percent >= _blk_couple_ctr) {
            info("%15lld random walks, progress 100%%\n", walks).flush();
            return true;
        }
    }
    periodic_log(caps, phase, p);
    return false;
}

}  // namespace tolvar
