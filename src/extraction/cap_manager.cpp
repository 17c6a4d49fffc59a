/*
 * Gives each thread an equal share of a master's resumed statistics and adds a thread's
 * accumulator into the task's. A thread starts from take_share, walks, then calls merge_into once,
 * so the t shares add back to the resumed sums.
 */
#include "extraction/cap_manager.h"

namespace tolvar {

namespace {

template <class Part>
void share_sums(const Part& resumed, Part& own, double t) {
    for (auto const& [key, a] : resumed.sums) {
        strata_sums& mine = own.sums[key];
        for (std::size_t k = 0; k < max_strata; ++k) {
            mine[k].sum_w = a[k].sum_w / t;
            mine[k].sum_w2 = a[k].sum_w2 / t;
        }
    }
}

template <class Part>
void add_sums(const Part& thread, Part& task) {
    for (auto const& [key, a] : thread.sums) {
        strata_sums& total = task.sums[key];
        // Strata at or above the thread's stratum count are skipped, so their task sums stay as
        // they were.
        for (std::size_t k = 0; k < thread.strata && k < max_strata; ++k) {
            total[k].sum_w += a[k].sum_w;
            total[k].sum_w2 += a[k].sum_w2;
        }
    }
}

}  // namespace

void CapManager::take_share(const CapManager& resumed, int t) {
    // A thread count below 1 counts as one thread, so nothing divides by zero.
    std::int64_t const threads = t < 1 ? 1 : t;
    for (std::size_t k = 0; k < max_strata; ++k) {
        // Integer division drops the remainder: 10 resumed walks over 3 threads give 3 each, so 9
        // are merged back, while the sums are divided exactly.
        std::int64_t const share = resumed.net.stratum_walks[k] / threads;
        net.stratum_walks[k] = share;
        block.stratum_walks[k] = share;
    }
    net.walks = net.stratum_walks[0] + net.stratum_walks[1];
    block.walks = net.walks;
    share_sums(resumed.net, net, static_cast<double>(threads));
    share_sums(resumed.block, block, static_cast<double>(threads));
    start = resumed.start.divided_by(static_cast<double>(threads));
}

void CapManager::merge_into(CapManager& task) const {
    for (std::size_t k = 0; k < max_strata; ++k) {
        task.net.stratum_walks[k] += net.stratum_walks[k];
        task.block.stratum_walks[k] += block.stratum_walks[k];
    }
    // Both walk counts are recomputed from the net strata counts, so the block strata counts never
    // set them.
    task.net.walks = task.net.stratum_walks[0] + task.net.stratum_walks[1];
    task.block.walks = task.net.walks;
    add_sums(net, task.net);
    add_sums(block, task.block);
    task.start.add(start);
}

}  // namespace tolvar
