#pragma once
// The hop of a cube whose dielectrics the layer index has replaced by an
// equivalent stack of layers along one axis (one layer when it is
// homogeneous): the tables of exactly that stack come from the walker's
// on-line table manager, a cell and one of its mirrored panels are drawn from
// them, and the walker moves to the panel centre. The first hop of a walk
// samples a weight table instead, sets the walk weight and fills the hop
// record with the mirror images of the correlated walk types.

#include <cstdint>
#include <vector>

#include "geometry/double_wrapper.h"
#include "kernels/hop_context.h"
#include "tables/online_table_manager.h"

namespace tolvar {

// The cube's equivalent layer stack as the layer index left it.
struct online_layer_stack {
    std::uint64_t axis;                           // layout axis of the stacking: 0, 1 or 2
    const std::vector<double>& online_positions;  // lower boundary of each layer above the cube's lower face
    const std::vector<double>& online_eps;        // permittivity of each layer, bottom first
    // A first hop from a face across the layers: the start point's own
    // medium over the permittivity of the layer that holds it (see first_hop).
    double start_medium_ratio = 1.0;
};

// One hop of the cube of half side `half_size` centred on the walker's point.
// Later hops count in gft_single or gft_agf, first hops in wvt_single or wvt_agf.
void transfer_online_table(hop_context& ctx, online_table_manager& online, const online_layer_stack& stack,
                           sea::double_wrapper half_size, bool first_hop);

}  // namespace tolvar
