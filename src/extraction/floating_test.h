#pragma once
// The floating test: a short run of walks from the combined surface of all
// masters that finds the floating nets the walks land on often. Those nets
// are then extracted like ordinary conductors and eliminated afterwards by
// network reduction, instead of being jumped over in every walk.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "extraction/extraction_task.h"
#include "layout/wire.h"

namespace tolvar {

// Landings per floating net, and the totals of a test's walks.
struct floating_hits {
    std::unordered_map<const wire_net*, long long> per_net;
    long long visits = 0;  // landings on any floating net
    long long hops = 0;    // hops of every walk record
};

// Adds the nets that qualify to `selected`, which may already hold nets.
// Nothing qualifies with fewer than one landing per 200 hops. Otherwise the
// candidates are taken by decreasing landings (equal counts by name): with
// up to 9 candidates each holding at least half of the landings; with 10 to
// 49 at least a fifth, and with 50 or more more than a tenth, stopping as
// soon as `selected` holds `limit` nets.
void select_floating_nets(const floating_hits& hits, std::unordered_set<const wire_net*>& selected,
                          int limit);

// Runs `walk_count` walks of one walker from the task's surface (its
// `initialize` has run and the surface is valid), in the master's own window
// (the layout's window when it holds through-silicon vias), counts the
// landings on floating nets and selects as select_floating_nets does. The
// task's statistics are neither read nor changed.
floating_hits execute_floating_test(extraction_task& task, long long walk_count,
                                    std::unordered_set<const wire_net*>& selected, int limit);

}  // namespace tolvar
