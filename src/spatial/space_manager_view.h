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
#include "support/space_pairing_list.h"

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
    // call. Its cases come from the list of pairings, so none can be
    // missing; an enumerator the list does not give fails to compile.
    [[gnu::always_inline]] nearest_info nearest(const point3& point, sea::double_wrapper max,
                                                candidate_list_cache& a, candidate_list_cache& b) const {
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
        switch (pairing) {
#define TOLVAR_QUERY_PAIRING(setting, word, manager_a, manager_b) \
    case kinds::setting:                                          \
        return query<kinds::setting>(held, point, max, a, b);
            TOLVAR_SPACE_PAIRINGS(TOLVAR_QUERY_PAIRING)
#undef TOLVAR_QUERY_PAIRING
            case space_manager::no_pairing:
                break;
        }
#pragma GCC diagnostic pop
        // A view of no pairing holds no index to query.
        __builtin_trap();
    }

    // The query of pairing K, which `index` must be.
    template <kind K>
    static nearest_info query(const space_manager_interface* index, const point3& point,
                              sea::double_wrapper max, candidate_list_cache& a, candidate_list_cache& b);
};

}  // namespace tolvar
