#include "spatial/space_manager_view.h"

#include "spatial/space_pairings.h"

namespace tolvar {

template <space_manager_view::kind K>
nearest_info space_manager_view::query(const space_manager_interface* index, const point3& point,
                                       sea::double_wrapper max, candidate_list_cache& a,
                                       candidate_list_cache& b) {
    using pairing_type = space_pairing_t<K>;
    // The pairing is final: the qualified call is a direct one.
    return static_cast<const pairing_type*>(index)->pairing_type::nearest(point, max, a, b);
}

// Each pairing's query compiled here once, for every walker.
#define TOLVAR_QUERY_INSTANCE(setting, word, manager_a, manager_b)                                 \
    template nearest_info space_manager_view::query<kinds::setting>(                               \
        const space_manager_interface*, const point3&, sea::double_wrapper, candidate_list_cache&, \
        candidate_list_cache&);
TOLVAR_SPACE_PAIRINGS(TOLVAR_QUERY_INSTANCE)
#undef TOLVAR_QUERY_INSTANCE

}  // namespace tolvar
