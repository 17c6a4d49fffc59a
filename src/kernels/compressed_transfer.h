#pragma once
// The hop of a cube that the layer index models as four equal slabs along
// its layer axis (transfer kind 5). The four-slab tables hold one
// probability per class of panels that the slab cube's symmetries make
// equivalent; the database's look-ups list each class's panel centres. A hop
// draws one of the eight corner entries of the ratio-grid cell around the
// cube's slab ratios, a region of the cube surface, a class within it and
// one member of the class uniformly.
//
// Regions: the middle band (side rows 6..17, between z = -1/2 and +1/2) and
// the lower quarter (bottom face and side rows 0..5); the upper quarter is
// the lower quarter's z mirror, taken with the entry's probability of the
// upper slab pair. All in the table frame, whose z is the slabs' normal.

#include <cstdint>

#include "geometry/double_wrapper.h"
#include "kernels/hop_context.h"
#include "tables/table_database.h"

namespace tolvar {

// What the layer index's four-slab fit left for the hop.
struct compressed_selection {
    const std::uint64_t* candidates;  // 8 positions in the four-slab set's `order`
    const double* candidate_cdf;      // their cumulative probabilities, the last 1
    std::uint64_t layer_axis;         // layout axis of the slabs' normal: 0, 1 or 2
    bool mirrored;                    // the slab order was reversed: mirror in the table's z
    bool has_blocks;                  // the cube holds conformal blocks
    // Permittivity at the centre: the mean of the two slabs that meet at the
    // centre plane. A first hop from a face normal to the slabs weighs by it;
    // one from a face across them by the start point's own permittivity.
    double centre_eps;
};

// One hop from the centre of the cube of half side `half_size`. A first hop
// (`first_hop`, `axis` the start face's axis) weighs the walk and fills the
// hop record; a later hop (`axis` unused) only moves. First hops count in
// wvt_e4l, later hops in gft_e4l.
//
// A first hop draws the corner entry in proportion to its probability times
// its weight value; corners whose weight values are all zero leave nothing
// to draw or to weigh by, and such a hop is refused with an error that names
// the tables, as an empty table is.
void transfer_cmpr(hop_context& ctx, const table_database& db, const compressed_selection& sel,
                   std::uint64_t axis, sea::double_wrapper half_size, bool first_hop);

}  // namespace tolvar
