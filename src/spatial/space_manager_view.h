#pragma once
// A walker's view of the run's conductor index: which pairing the run built
// and its address, so that a query reaches the concrete pairing through one
// switch over the closed set of pairings, with the pairing's query inlined,
// in place of a virtual call per hop. Cheap to copy; valid while the index
// is neither rebuilt nor destroyed, which holds from the start of the walks
// to their end.

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "spatial/candidate_list.h"
#include "spatial/nearest_info.h"
#include "spatial/space_manager.h"
#include "spatial/space_pairings.h"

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

    nearest_info nearest(const point3& point, sea::double_wrapper max, candidate_list_cache& a,
                         candidate_list_cache& b) const {
        using enum configure::spacemgr_arg::spacemgr_kind;
        switch (pairing) {
            case simple_simple:
                return query<simple_simple>(point, max, a, b);
            case octree_octree:
                return query<octree_octree>(point, max, a, b);
            case hybrid_hybrid:
                return query<hybrid_hybrid>(point, max, a, b);
            case simple_none:
                return query<simple_none>(point, max, a, b);
            case octree_none:
                return query<octree_none>(point, max, a, b);
            case hybrid_none:
                return query<hybrid_none>(point, max, a, b);
            case hybrid_simple:
                return query<hybrid_simple>(point, max, a, b);
            case hybrid_grid:
                return query<hybrid_grid>(point, max, a, b);
            case hybrid_grid_nd:
                return query<hybrid_grid_nd>(point, max, a, b);
            case grid_none_nd:
                return query<grid_none_nd>(point, max, a, b);
            default:
                return held->nearest(point, max, a, b);  // not reached: every pairing is listed
        }
    }

private:
    template <kind K>
    nearest_info query(const point3& point, sea::double_wrapper max, candidate_list_cache& a,
                       candidate_list_cache& b) const {
        using pairing_type = space_pairing_t<K>;
        // The pairing is final: the qualified call is a direct one.
        return static_cast<const pairing_type*>(held)->pairing_type::nearest(point, max, a, b);
    }
};

}  // namespace tolvar
