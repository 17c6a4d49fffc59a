// Walks whose results do not depend on the thread count. The walks are cut
// into passes of chunks; a chunk reseeds the walker of whichever thread takes
// it from the chunk's own seed, so its walks are the same on any thread, and
// the chunks' records are added to the task's statistics in chunk order once
// the pass is over, so the sums are the same to the last bit too. The stop
// rules run on the task's statistics between passes, unwidened.

#include <omp.h>

#include <algorithm>
#include <array>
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

// What the threads of one task share while they walk its passes. Chunks are
// handed out in groups of `Sea::Random::group`, whose engines are seeded
// together; a pass is cut into whole groups, its last one short.
struct extraction_task::consistency_passes {
    explicit consistency_passes(std::uint64_t layout_seed)
        : chunks(static_cast<std::size_t>(consistency_passes_ahead * consistency_chunks)),
          base(layout_seed) {}

    // The chunks of `consistency_passes_ahead` passes, pass p in set
    // p % consistency_passes_ahead: while one pass is summed and tested, the
    // threads already walk the next ones.
    std::vector<consistency_chunk> chunks;
    // Chunks walked of the pass that holds each set.
    std::array<std::atomic<int>, consistency_passes_ahead> chunks_done{};
    std::atomic<std::uint64_t> next_group{0};  // of chunks, over all passes
    std::atomic<std::uint64_t> passes_summed{0};
    // The stop rules are met, or a pass ended the task.
    std::atomic<bool> finished{false};
    // One thread sums at a time, in pass order.
    std::mutex summing;
    std::vector<std::pair<const wire_net*, double>> net_scratch;
    std::vector<std::pair<block_key, double>> block_scratch;
    std::uint64_t const base;  // the layout's seed
    bool coupling_done = false;
    bool block_done = false;
    bool block_level = false;
    double c_ratio = 60, blk_ctr = 60;

    static constexpr auto per_pass = static_cast<std::uint64_t>(consistency_chunks);
    static constexpr auto group = static_cast<std::uint64_t>(Sea::Random::group);
    static constexpr std::uint64_t groups_per_pass = (per_pass + group - 1) / group;

    consistency_chunk& chunk(std::uint64_t pass, std::uint64_t i) {
        return chunks[static_cast<std::size_t>((pass % consistency_passes_ahead) * per_pass + i)];
    }
    std::atomic<int>& done_of(std::uint64_t pass) {
        return chunks_done[static_cast<std::size_t>(pass % consistency_passes_ahead)];
    }
};

void extraction_task::walk_chunk(random_walker_interface& walker, consistency_chunk& chunk,
                                 std::uint64_t seed, const Sea::mt19937_engine& ready) {
    chunk.records.clear();
    chunk.group_ends.clear();
    chunk.empty_walk = false;
    chunk.no_start_point = false;
    chunk.start = normaliser_sums{};
    walker.set_seeded(static_cast<long long>(seed), ready);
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
    failure = nullptr;
    walks_failed.store(false);

    consistency_passes passes(static_cast<std::uint64_t>(static_cast<std::uint32_t>(layout->raw.seed)));
    passes.block_done = !block_phase();
    passes.block_level = block_level();
    passes.c_ratio = ratio_threshold(options.stop.c_ratio, layout->raw.c_ratio);
    passes.blk_ctr = ratio_threshold(options.stop.b_net_ratio, layout->raw.b_net_ratio);
    _blk_couple_ctr = ratio_threshold(options.stop.b_ratio, layout->raw.b_ratio);
    log_thresholds(passes.c_ratio, passes.blk_ctr);

    // Each member builds the walker it keeps for the whole task, then walks
    // chunks in the order it takes them.
    std::vector<random_walker> walkers(static_cast<std::size_t>(n));
    circuit_layout::window_def const window = walk_window();
    sea::thread_pool::temporary_run(n, [&](int k) {
        random_walker& own = walkers[static_cast<std::size_t>(k)];
        build_consistency_walker(own, window);
        // Every member has built its walker, or failed to, before any walks.
#pragma omp barrier
        if (walks_failed.load()) return;
        walk_consistency_chunks(passes, own.get());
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

void extraction_task::build_consistency_walker(random_walker& walker,
                                               const circuit_layout::window_def& window) {
    // A failure inside the team is kept and thrown once the team has ended,
    // so that the other members stop at their next check, not mid-walk.
    try {
        build_walker(walker, *this, surface, window);
        if (walker.empty())
            fail_walks(std::make_exception_ptr(
                sea::fatal_error("ERROR: no walker could be built for the dielectric mode of this run.\n")));
    } catch (sea::base_error const&) {
        fail_walks(std::current_exception());
    }
}

void extraction_task::walk_consistency_chunks(consistency_passes& passes, random_walker_interface& walker) {
    constexpr std::uint64_t group = consistency_passes::group;
    static_assert(group == 4);
    Sea::mt19937_engine ready[group];
    Sea::mt19937_engine* const engines[group] = {&ready[0], &ready[1], &ready[2], &ready[3]};
    auto const over = [&]() { return passes.finished.load() || walks_failed.load(); };
    while (!passes.finished.load(std::memory_order_relaxed) &&
           !walks_failed.load(std::memory_order_relaxed)) {
        std::uint64_t const g = passes.next_group.fetch_add(1);
        std::uint64_t const pass = g / consistency_passes::groups_per_pass;
        std::uint64_t const first = g % consistency_passes::groups_per_pass * group;
        std::uint64_t const count = std::min(group, consistency_passes::per_pass - first);
        // Its set of chunks is free once the pass that held it is summed.
        // Only a thread far behind the others holds the team up here.
        while (pass >= passes.passes_summed.load() + consistency_passes_ahead) {
            if (over()) return;
            std::this_thread::sleep_for(consistency_wait);
        }
        if (passes.finished.load()) return;
        // A thread takes a group of chunks at a time and seeds their engines
        // together, in about twice the time of seeding one. The engines past
        // a short group's end are seeded and not used.
        long long seeds[group];
        for (std::uint64_t j = 0; j < group; ++j)
            seeds[j] = static_cast<long long>(consistency_seed(
                first + std::min(j, count - 1), pass * consistency_passes::per_pass, passes.base));
        Sea::Random::seed_group(seeds, engines);
        for (std::uint64_t j = 0; j < count; ++j) {
            // What is walked after a stop is never summed.
            if (j > 0 && over()) return;
            try {
                walk_chunk(walker, passes.chunk(pass, first + j), static_cast<std::uint64_t>(seeds[j]),
                           ready[j]);
            } catch (sea::base_error const&) {
                fail_walks(std::current_exception());
                passes.finished.store(true);
                return;
            }
            if (passes.done_of(pass).fetch_add(1) + 1 == consistency_chunks) sum_complete_passes(passes);
        }
    }
}

void extraction_task::sum_complete_passes(consistency_passes& passes) {
    std::lock_guard<std::mutex> guard(passes.summing);
    for (;;) {
        std::uint64_t const pass = passes.passes_summed.load();
        if (passes.finished.load() || passes.done_of(pass).load() != consistency_chunks) return;
        if (!sum_pass(passes, pass)) {
            passes.finished.store(true);
            return;
        }
        if (std::string text; !passes.coupling_done && master_unreached(caps.net, text)) {
            failed_case = std::move(text);
            passes.finished.store(true);
            return;
        }
        if (consistency_pass_ends(passes.coupling_done, passes.block_done, passes.c_ratio, passes.blk_ctr)) {
            passes.finished.store(true);
            return;
        }
        passes.done_of(pass).store(0);
        passes.passes_summed.store(pass + 1);
    }
}

bool extraction_task::sum_pass(consistency_passes& passes, std::uint64_t pass) {
    // A chunk whose walk ended without a record, or whose surface gave up
    // drawing start points, ends the task: the first such chunk in chunk
    // order, after the chunks before it are summed.
    std::exception_ptr empty_walk;
    {
        sea::spin_guard caps_guard(lock);
        for (std::uint64_t i = 0; i < consistency_passes::per_pass; ++i) {
            consistency_chunk const& chunk = passes.chunk(pass, i);
            if (chunk.empty_walk) {
                empty_walk = std::make_exception_ptr(sea::fatal_error(
                    "ERROR: a walk ended without any record; the walk type cannot be run.\n"));
                break;
            }
            if (chunk.no_start_point) {
                // Every further walk would give up again: the master is
                // filed as a failed case, as in the normal loop.
                if (failed_case.empty()) failed_case = gaussian_surface::sampling_failure_warning(*master);
                return false;
            }
            hops += chunk.hops;
            gtried += chunk.draws;
            sumpdf += chunk.pdf;
            caps.start.add(chunk.start);
            add_walks(chunk.records, chunk.group_ends, passes.block_level, caps, passes.net_scratch,
                      passes.block_scratch);
        }
    }
    if (!empty_walk) return true;
    fail_walks(empty_walk);
    return false;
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
    } else if (!(options.stop.blk_coupling_precision > 0)) {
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
