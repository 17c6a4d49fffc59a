#pragma once
// The hops of the cubes that a layered layer index sends to the table files:
// the tables of the transfer kind picked out of the table database by the
// index's group and entry, and the hop made through them.
//
//   kind 0, one dielectric: the homogeneous-cube tables;
//   kind 1, one interface: two-layer group `group`, row `entry` (0..21),
//           blended with group + 1 when the index blends;
//   kind 2, the centre on an interface: half-layer group `group`, blended
//           with group + 1 when the index blends;
//   kind 3, two interfaces: three-layer group `group`, row `entry` (0..54);
//   kind 4, three interfaces: four-layer group `group`, row `entry`
//           (0..164), later hops only (the set has no first-hop tables).
// A first hop takes the row's first-hop table of the start face's axis
// (row 3 entry + axis) and its weight values.
//
// A selection that names no loaded table is refused with an error that
// names it, before any draw.

#include <cstdint>

#include "geometry/double_wrapper.h"
#include "kernels/hop_context.h"
#include "kernels/table_transfer.h"
#include "tables/table_database.h"

namespace tolvar {

// What the layer index chose for the hop.
struct table_selection {
    int kind = 0;
    std::uint64_t group = 0;  // position in the kind's group database `order`
    std::uint64_t entry = 0;  // row inside the group (kinds 1, 3, 4)
    table_choice choice;      // single or blended; mirrored top to bottom
};

// A later hop of kind 0 to 4: one engine output.
void transfer_table_kind(hop_context& ctx, const table_database& db, const table_selection& sel,
                         sea::double_wrapper half_size);

// A first hop of kind 0 to 3 (see first_hop_tables.h): one engine output.
// `centre_eps` is the permittivity at the cube centre, the start point.
void transfer_table_kind_first(hop_context& ctx, const table_database& db, const table_selection& sel,
                               sea::double_wrapper half_size, double centre_eps);

}  // namespace tolvar
