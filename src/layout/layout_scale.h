#pragma once
// The scale check of a layout. Lengths are micrometres, and the geometry
// works with fixed distances in that unit: 1e-10 for equal coordinates, 1e-4
// for the distance at which a walk reaches a conductor, 1e9 for "nowhere".
// A layout given in another unit (metres, nanometres) makes them meaningless
// and its capacitances wrong without any other sign, so it is stopped here.
#include "layout/circuit_layout.h"

namespace tolvar {

// Coordinates farther from the origin than this lose the 1e-10 tolerance to
// the resolution of a double (its spacing there is about 1.2e-10).
inline constexpr double largest_coordinate = 1e6;
// Blocks thinner than this are refused: the 1e-4 contact distance is a tenth
// of them or more.
inline constexpr double thinnest_block = 1e-3;
// Blocks thinner than this get a warning: the contact distance biases their
// capacitance by a few per cent.
inline constexpr double thin_block = 1e-2;

// After the blocks step: refuses (sea::fatal_error "GEOMETRY ERROR. \n" after
// an "ERROR: " line) a layout with a coordinate beyond largest_coordinate or
// a conductor block thinner than thinnest_block, and warns once about the
// thinnest block when it is thinner than thin_block. Each message says that
// lengths are micrometres.
void check_layout_scale(const circuit_layout& layout);

}  // namespace tolvar
