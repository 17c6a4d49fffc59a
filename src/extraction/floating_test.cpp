#include "extraction/floating_test.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "walker/walk_finish_info.h"

namespace tolvar {

void select_floating_nets(const floating_hits& hits, std::unordered_set<const wire_net*>& selected,
                          int limit) {
    const long long V = hits.visits;
    if (200 * V < hits.hops) return;
    std::vector<std::pair<const wire_net*, long long>> candidates(hits.per_net.begin(), hits.per_net.end());
    // Equal counts go by name, so that a limit falling between them picks
    // the same nets in every run.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first->name < b.first->name;
    });
    const std::size_t m = candidates.size();
    for (const auto& [net, count] : candidates) {
        if (m <= 9) {
            if (2 * count >= V) selected.insert(net);
            continue;
        }
        const bool qualifies = m <= 49 ? 5 * count >= V : 10 * count > V;
        if (!qualifies) continue;
        selected.insert(net);
        if (static_cast<long long>(selected.size()) >= limit) return;
    }
}

floating_hits execute_floating_test(extraction_task& task, long long walk_count,
                                    std::unordered_set<const wire_net*>& selected, int limit) {
    floating_hits hits;
    const circuit_layout& layout = *task.layout;
    const circuit_layout::window_def window =
        layout.has_tsv ? layout.raw.window : layout.set_window_for_master(task.master);
    random_walker walker;
    task.build_walker(walker, task, task.surface, window);
    if (walker.empty())
        throw sea::fatal_error("ERROR: no walker could be built for the dielectric mode of this run.\n");
    if (walk_count < 1) return hits;
    for (long long w = 0; w < walk_count; ++w) {
        std::vector<walk_finish_info> const& records = walker->walk();
        // No start point could be drawn on the combined surface: every
        // further walk would only give up again, so the walks so far decide.
        if (!records.empty() && records.front().gauss == nullptr) break;
        for (const walk_finish_info& r : records) {
            for (const auto& [net, count] : r.visits) {
                hits.per_net[net] += count;
                hits.visits += count;
            }
            hits.hops += r.hops;
        }
    }
    select_floating_nets(hits, selected, limit);
    return hits;
}

}  // namespace tolvar
