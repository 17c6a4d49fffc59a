#pragma once
// Floating conductors: nets without a fixed potential. A walk that lands on
// one jumps to a surface around it, at the block's clearance (the free room
// to the nearest conductor of another net), and walks on. This file holds
// the surface builders' shared vocabulary and the grid-facing entry point;
// the builders are in floating_conductors.cpp.
//
// The surface of a floating net, in the net's surface_cdf and
// surface_planes (every cumulative list ends in exactly 1):
//
//   two or more blocks        the grown faces of every kept block; one
//                             cumulative area value per face
//   one box, central          26 cumulative region weights, the split
//                             height, the lower share (28 values)
//   one box, forward / easy   6 cumulative face weights, the split height,
//                             the lower share (8 values); easy on the box
//                             grown by half the clearance
//   one prism, prism_forward  the prism's own faces; one cumulative weight
//                             per face, then one side offset per edge
//   one prism, prism_easy     the faces of the prism grown by the clearance;
//                             one cumulative area value per face
//
// Each prism block of a net of two or more blocks also keeps its grown solid
// (wire_block::grown), which the net's jump measures every drawn point
// against.
#include <array>
#include <cstddef>
#include <type_traits>

#include "layout/circuit_layout.h"

namespace tolvar {

// Clearances below this are contacts: the walk's landing test takes a point
// closer than 1e-4 for the conductor itself, so a jump surface inside that
// distance would land the walk back on the block at once, and the central
// weights divide by the clearance.
inline constexpr double floating_contact_clearance = 1e-4 - 1e-10;

// Above this many blocks the clearance asks the block grid for the blocks
// within one mean wire width instead of measuring every block.
inline constexpr std::size_t floating_direct_search_limit = 50000;

// Entries of the one-box surface lists.
inline constexpr std::size_t central_regions = 26;
inline constexpr std::size_t forward_faces = 6;

// The natural logarithm of 2 to the nine decimals the weights use.
inline constexpr double floating_ln2 = 0.693147181;

// A prism grown by its block's clearance (expand_prism), kept as the
// bottom, the top and the sides of the grown solid. Each side is an edge of
// the grown outline, anticlockwise, with its length; an edge shorter than
// the tolerance bounds no face and is left out. Built once with the net's
// surface, so that no jump grows the prism again.
struct grown_prism {
    struct side {
        double x = 0.0, y = 0.0;    // the edge's first vertex
        double dx = 0.0, dy = 0.0;  // from the first vertex to the second
        double length = 0.0;        // std::hypot(dx, dy)
    };
    double z0 = 0.0, z1 = 0.0;
    std::size_t count = 0;  // sides in use
    std::array<side, nprism_t::max_vertices> sides{};
};

// The grown solid of an outline that expand_prism has already grown.
grown_prism make_grown_prism(const nprism_t& grown_outline);

// Moves b out of the layout's space: its shape becomes a box at
// (1e9, 1e9, 1e9) of zero size, with no grown solid. The block stays in
// every list.
void remove_block(wire_block* b);

// Grid: anything with search_neighbor_by_cuboid(const cuboid_t&) returning
// the conductor blocks of the cells a box covers.
template <class Grid>
requires requires(const Grid& g, const cuboid_t& c) { g.search_neighbor_by_cuboid(c); }
void circuit_layout::construct_surface_for_floating(const Grid& grid) {
    if constexpr (std::is_convertible_v<const Grid*, decltype(block_grid)>) block_grid = &grid;
    construct_surface_for_floating([&grid](const cuboid_t& box) -> std::vector<const wire_block*> {
        auto found = grid.search_neighbor_by_cuboid(box);
        return std::vector<const wire_block*>(found.begin(), found.end());
    });
}

}  // namespace tolvar
