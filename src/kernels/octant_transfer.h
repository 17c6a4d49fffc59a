#pragma once
// The octant hop of a cube that holds conformal dielectric blocks: one of the
// cube's eight octants with probability proportional to its effective
// permittivity, one of the octant's three outer quarter faces with equal
// probability, and one panel of that quarter face from the built-in 32 x 32
// table of a homogeneous cube; the walker moves to the panel centre.
//
// Octant codes, as signs of (x, y, z) from the centre in the cube's own frame:
// 0 (-,-,-), 1 (+,-,-), 2 (+,+,-), 3 (-,+,-), 4 (-,+,+), 5 (+,+,+), 6 (+,-,+),
// 7 (-,-,+). In a turned cube the octants and the move are in the turned
// frame: the move is turned with the cube, so the landing point lies on the
// turned cube's surface, the one fitted against the conductors.

#include <cstddef>

#include "geometry/double_wrapper.h"
#include "kernels/cumulative_search.h"
#include "kernels/hop_context.h"
#include "tables/table_database.h"

namespace tolvar {

using octant_face_table = table_database::table_data<table_type::gft, 1024, double>;

// Three equal choices.
inline constexpr double third_cdf[3] = {1.0 / 3.0, 2.0 / 3.0, 1.0};

// The octant a unit draw selects from the cumulative octant weights: the
// first k with cdf[k] >= u - 1e-10, so each boundary lies 1e-10 above the
// cumulative value. Weights whose total is not a positive finite number are
// refused; a draw above the last value takes the last octant with weight.
template <class T>
inline std::size_t draw_octant(const T* octant_cdf, double u) {
    const double last = static_cast<double>(octant_cdf[7]);
    if (!(last > 0.0 && last < 1e308)) refuse_empty_table({"of octant weights"});
    const std::size_t o = lower_bound_cdf(octant_cdf, 8, u - 1e-10);
    return o < 8 ? o : lower_bound_cdf(octant_cdf, 8, last - 1e-10);
}

// Moves the walker from the cube centre to panel n (row n / 32, column
// n mod 32; row and column 0 along the cube's edges) of face slot f of octant
// o, and counts the hop.
void octant_move(hop_context& ctx, std::size_t octant, std::size_t face_slot, std::size_t panel,
                 double half_size);

// The draws and the move of one octant hop, once the octant weights are
// known: three engine outputs.
template <class T>
void transfer_octant(hop_context& ctx, const T* octant_cdf, const octant_face_table& table,
                     sea::double_wrapper half_size) {
    const std::size_t o = draw_octant(octant_cdf, ctx.rng());
    const std::size_t f = lower_bound_cdf(third_cdf, 3, ctx.rng());
    const std::size_t n = draw_cdf(table.data(), 1024, ctx.rng(), {"built-in octant face table"});
    octant_move(ctx, o, f, n, half_size.value);
}

// The whole octant hop as the walk step makes it for kind 6: counts it, has
// the layer index fill the octant weights (its `extract_dratios`, with the
// cube's turn), draws and moves, then clears the index's octant flag and its
// block list (capacity kept). `Index` is the walker's layer index, `Angle`
// the transfer domain's turn.
template <class Index, class OctantCdf, class Angle>
void octant_hop(hop_context& ctx, Index& index, OctantCdf& octant_cdf, const Angle& angle,
                const octant_face_table& table, sea::double_wrapper half_size) {
    ++ctx.counters.gft_oct;
    index.extract_dratios(ctx.point, half_size, octant_cdf, ctx.rng, ctx.turned(), angle);
    transfer_octant(ctx, octant_cdf.data(), table, half_size);
    index.octant = false;
    index.blocks.clear();
}

}  // namespace tolvar
