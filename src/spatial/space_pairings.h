#pragma once
// The closed set of conductor-index pairings: for each setting of the space
// manager type, the concrete pair of managers it builds. The build and the
// walkers' queries both name a pairing through `space_pairing_t`, so the two
// can never disagree about which type a setting means.

#include "spatial/basic_space_manager.h"
#include "spatial/grid_spacemgr.h"
#include "spatial/octree_spacemgr.h"
#include "spatial/simple_spacemgr.h"
#include "support/configure.h"

namespace tolvar {

using octree_grid_manhattan = basic_grid_spacemgr<octree_node<spacemgr_manhattan>, 20, 16>;
using octree_grid_all = basic_grid_spacemgr<octree_node<spacemgr_all>, 20, 16>;
using octree_grid_nonmanhattan = basic_grid_spacemgr<octree_node<spacemgr_nonmanhattan>, 20, 16>;
using incline_grid = basic_grid_spacemgr<incline_node<spacemgr_nonmanhattan>, 20, 16>;
using incline_grid_unpruned = basic_grid_spacemgr<incline_node<spacemgr_nonmanhattan_unpruned>, 20, 16>;

template <configure::spacemgr_arg::spacemgr_kind>
struct space_pairing;

template <>
struct space_pairing<configure::spacemgr_arg::simple_simple> {
    using type =
        basic_space_manager<simple_spacemgr<spacemgr_manhattan>, simple_spacemgr<spacemgr_nonmanhattan>>;
};
template <>
struct space_pairing<configure::spacemgr_arg::octree_octree> {
    using type =
        basic_space_manager<octree_spacemgr<spacemgr_manhattan>, octree_spacemgr<spacemgr_nonmanhattan>>;
};
template <>
struct space_pairing<configure::spacemgr_arg::hybrid_hybrid> {
    using type = basic_space_manager<octree_grid_manhattan, octree_grid_nonmanhattan>;
};
template <>
struct space_pairing<configure::spacemgr_arg::simple_none> {
    using type = basic_space_manager<simple_spacemgr<spacemgr_all>, unused_spacemgr>;
};
template <>
struct space_pairing<configure::spacemgr_arg::octree_none> {
    using type = basic_space_manager<octree_spacemgr<spacemgr_all>, unused_spacemgr>;
};
template <>
struct space_pairing<configure::spacemgr_arg::hybrid_none> {
    using type = basic_space_manager<octree_grid_all, unused_spacemgr>;
};
template <>
struct space_pairing<configure::spacemgr_arg::hybrid_simple> {
    using type = basic_space_manager<octree_grid_manhattan, simple_spacemgr<spacemgr_nonmanhattan>>;
};
template <>
struct space_pairing<configure::spacemgr_arg::hybrid_grid> {
    using type = basic_space_manager<octree_grid_manhattan, incline_grid>;
};
template <>
struct space_pairing<configure::spacemgr_arg::hybrid_grid_nd> {
    using type = basic_space_manager<octree_grid_manhattan, incline_grid_unpruned>;
};
template <>
struct space_pairing<configure::spacemgr_arg::grid_none_nd> {
    using type = basic_space_manager<grid_none_nd_manager, unused_spacemgr>;
};

template <configure::spacemgr_arg::spacemgr_kind K>
using space_pairing_t = typename space_pairing<K>::type;

}  // namespace tolvar
