#pragma once
// The scale check of a layout. Lengths are micrometres, and the geometry
// works with fixed distances in that unit: 1e-10 for equal coordinates, 1e-4
// for the distance at which a walk reaches a conductor, 1e9 for "nowhere".
// A layout given in another unit (metres, nanometres) makes them meaningless
// and its capacitances wrong without any other sign, so it is stopped here.
// The sign of a wrong unit is the layout as a whole: its reach, or blocks
// that are all too thin to resolve. One thin block among others is no such
// sign, only a block whose capacitance the contact distance biases.
#include "layout/circuit_layout.h"

namespace tolvar {

// From 2^19 um on, neighbouring doubles lie 2^-33 (about 1.16e-10) apart,
// coarser than the 1e-10 tolerance; below it they lie at most 2^-34 apart.
// Coordinates must stay below it.
inline constexpr double largest_coordinate = 524288.0;
// A layout whose every conductor is thinner than this is refused: the 1e-4
// contact distance is a tenth of each of them or more.
inline constexpr double thinnest_block = 1e-3;
// Blocks thinner than this get a warning: the contact distance biases their
// capacitance by a few per cent.
inline constexpr double thin_block = 1e-2;

// After the blocks step: refuses (sea::fatal_error "GEOMETRY ERROR. \n" after
// an "ERROR: " line) a layout that reaches largest_coordinate or beyond, or
// whose conductors are all thinner than thinnest_block, and warns once about
// the thinnest conductor when it is thinner than thin_block. Conductors are
// judged as the file gives them: the pieces a polygon (or a sloped box) was
// cut into count as one block. Each message says that lengths are
// micrometres.
void check_layout_scale(const circuit_layout& layout);

}  // namespace tolvar
