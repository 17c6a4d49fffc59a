#pragma once
// A walker's view of the run's conductor index: which pairing the run built
// and its address, so that a query reaches the concrete pairing through one
// switch over the closed set of pairings and a direct call, in place of a
// virtual call per hop. Cheap to copy; valid while the index is neither
// rebuilt nor destroyed, which holds from the start of the walks to their
// end.
//
// The pairings' queries are compiled once, in the index's own library
// (spatial/space_manager_view.cpp), so a walker does not compile the
// managers again, and the code round each hop is the same whichever
// pairing the run uses.

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "spatial/candidate_list.h"
#include "spatial/nearest_info.h"
#include "spatial/space_manager.h"

namespace tolvar {

class space_manager_view {
public:
    using kind = space_manager::kind;

    // Implicit, so that a domain is built from the run's index as before. A
    // null or empty index gives a view that must not be queried.
    space_manager_view(const space_manager* index)  // NOLINT(google-explicit-constructor)
        : pairing(index != nullptr ? index->pairing() : space_manager::no_pairing),
          held(index != nullptr && !index->empty() ? &index->get() : nullptr) {}

    kind pairing;
    const space_manager_interface* held;

    // Inlined into the hop, so that the switch is all it adds to the direct
    // call.
    [[gnu::always_inline]] nearest_info nearest(const point3& point, sea::double_wrapper max,
                                                candidate_list_cache& a, candidate_list_cache& b) const {
        using enum configure::spacemgr_arg::spacemgr_kind;
        switch (pairing) {
            case simple_simple:
                return query<simple_simple>(held, point, max, a, b);
            case octree_octree:
                return query<octree_octree>(held, point, max, a, b);
            case hybrid_hybrid:
                return query<hybrid_hybrid>(held, point, max, a, b);
            case simple_none:
                return query<simple_none>(held, point, max, a, b);
            case octree_none:
                return query<octree_none>(held, point, max, a, b);
            case hybrid_none:
                return query<hybrid_none>(held, point, max, a, b);
            case hybrid_simple:
                return query<hybrid_simple>(held, point, max, a, b);
            case hybrid_grid:
                return query<hybrid_grid>(held, point, max, a, b);
            case hybrid_grid_nd:
                return query<hybrid_grid_nd>(held, point, max, a, b);
            case grid_none_nd:
                return query<grid_none_nd>(held, point, max, a, b);
            default:
                return held->nearest(point, max, a, b);  // not reached: every pairing is listed
        }
    }

    // The query of pairing K, which `index` must be.
    template <kind K>
    static nearest_info query(const space_manager_interface* index, const point3& point,
                              sea::double_wrapper max, candidate_list_cache& a, candidate_list_cache& b);
};

}  // namespace tolvar
