#pragma once
// The scale check of a layout. Lengths are micrometres, and the geometry
// works with fixed distances in that unit: 1e-10 for equal coordinates, 1e-4
// for the distance at which a walk reaches a conductor, 1e9 for "nowhere".
// A layout given in another unit (metres, nanometres) makes them meaningless
// and its capacitances wrong without any other sign, so it is stopped here.
// The sign of a wrong unit is the layout as a whole: coordinates beyond the
// ends of walk space, or blocks that are all too thin to resolve. One thin
// block among others is no such sign, only a block whose capacitance the
// contact distance biases.
#include "layout/circuit_layout.h"

namespace tolvar {

// The dielectric stack ends at the heights -1e9 and 1e9 um, which also stand
// for "nowhere" (the far box of a removed block, the distance to nothing):
// a layout at such a height leaves the stack and meets them. Every height
// must lie below this in magnitude.
inline constexpr double highest_height = 1e9;
// Walk space ends at -1e9 and 1e9 um along x and y too, and so does every
// search for the nearest conductor; every x and y must lie below this in
// magnitude. There a double still resolves 1.2e-7 um, well under the 1e-4
// contact distance; from 1e14 um on the numbers drift, and from 1e17 um a
// walk's steps vanish beside its coordinates.
inline constexpr double farthest_coordinate = 1e9;
// A layout whose every conductor is thinner than this is refused: the 1e-4
// contact distance is a tenth of each of them or more.
inline constexpr double thinnest_block = 1e-3;
// Blocks thinner than this get a warning: the contact distance biases their
// capacitance by a few per cent.
inline constexpr double thin_block = 1e-2;

// After the blocks step: refuses (sea::fatal_error "GEOMETRY ERROR. \n" after
// an "ERROR: " line) a layout that reaches the height highest_height or
// beyond (up or down), then one that reaches farthest_coordinate or beyond
// along x, then along y, or
// whose conductors are all thinner than thinnest_block, and warns once about
// the thinnest conductor when it is thinner than thin_block. Conductors are
// judged as the file gives them: the pieces a polygon (or a sloped box) was
// cut into count as one block. Each message says that lengths are
// micrometres.
void check_layout_scale(const circuit_layout& layout);

}  // namespace tolvar
