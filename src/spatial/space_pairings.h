#pragma once
// The concrete pair of managers behind each setting of the space manager
// type, generated from the one list of pairings
// (support/space_pairing_list.h). The build and the walkers' queries both
// name a pairing through `space_pairing_t`, so the two can never disagree
// about which type a setting means.

#include "spatial/basic_space_manager.h"
#include "spatial/grid_spacemgr.h"
#include "spatial/index_options.h"
#include "spatial/octree_spacemgr.h"
#include "spatial/simple_spacemgr.h"
#include "support/space_pairing_list.h"

namespace tolvar {

// The managers the list names, one plain name each.
using simple_manhattan = simple_spacemgr<spacemgr_manhattan>;
using simple_nonmanhattan = simple_spacemgr<spacemgr_nonmanhattan>;
using simple_all = simple_spacemgr<spacemgr_all>;
using octree_manhattan = octree_spacemgr<spacemgr_manhattan>;
using octree_nonmanhattan = octree_spacemgr<spacemgr_nonmanhattan>;
using octree_all = octree_spacemgr<spacemgr_all>;
using octree_grid_manhattan = basic_grid_spacemgr<octree_node<spacemgr_manhattan>, 20, 16>;
using octree_grid_all = basic_grid_spacemgr<octree_node<spacemgr_all>, 20, 16>;
using octree_grid_nonmanhattan = basic_grid_spacemgr<octree_node<spacemgr_nonmanhattan>, 20, 16>;
using incline_grid = basic_grid_spacemgr<incline_node<spacemgr_nonmanhattan>, 20, 16>;
using incline_grid_unpruned = basic_grid_spacemgr<incline_node<spacemgr_nonmanhattan_unpruned>, 20, 16>;

// Only the listed settings have a pairing: naming another fails to compile.
template <kinds::spacemgr_kind>
struct space_pairing;

#define TOLVAR_PAIRING_TYPE(setting, word, manager_a, manager_b) \
    template <>                                                  \
    struct space_pairing<kinds::setting> {                       \
        using type = basic_space_manager<manager_a, manager_b>;  \
    };
TOLVAR_SPACE_PAIRINGS(TOLVAR_PAIRING_TYPE)
#undef TOLVAR_PAIRING_TYPE

template <kinds::spacemgr_kind K>
using space_pairing_t = typename space_pairing<K>::type;

}  // namespace tolvar
