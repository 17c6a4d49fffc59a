#pragma once
// The unit a layout is walked in, and the scale check of a layout. Lengths
// are micrometres as written, and the geometry works with fixed distances in
// the walked unit: 1e-10 for equal coordinates, 1e-4 for the distance at
// which a walk reaches a conductor, 2e-4 for blocks that touch, 1e9 for
// "nowhere". Beside a conductor of 10 nm the contact distance alone is a
// hundredth of it and biases its capacitance by a per cent; so a layout whose
// thinnest conductor is written thinner than walk_unit_block is walked at a
// power of ten times its size that brings that conductor up to it, and its
// capacitances, which grow with every length, are divided by that power
// again. Layouts whose conductors are all as thick are walked as written.
//
// The scale check then judges the layout as walked: coordinates beyond the
// ends of walk space, or blocks too thin to resolve even so. Its messages
// give lengths as written.
#include "layout/circuit_layout.h"

namespace tolvar {

// The bounds and sizes below are in the walked unit.
//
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

// The thinnest a conductor block may be written and still be walked in
// micrometres.
inline constexpr double walk_unit_block = 0.1;
// The largest scale a layout is walked at: it brings a block of 1e-7 um,
// about the size of an atom, up to walk_unit_block. Thinner blocks are
// warned about as below.
inline constexpr double largest_length_scale = 1e6;

// The power of ten (1, 10, 100, ... up to largest_length_scale) that brings
// the thinnest conductor block of the raw store, as the file gives it, to
// walk_unit_block or thicker: each block the file writes is measured by
// itself, whatever its name, and the pieces a reader cut one into (see
// wire_block::continues_written_block) together. Flat blocks (thinner than
// 1e-10 um) are no unit of anything and do not count; a layout of no other
// conductor keeps 1.
double choose_length_scale(const circuit_layout& layout);

// Before the blocks step: multiplies every length of the raw store by
// `scale` (conductor and dielectric blocks, plate media tops, the window,
// the layers' minimum widths) and records it as the layout's length_scale.
// A scale of 1 leaves the store untouched.
void scale_layout(circuit_layout& layout, double scale);

// After the blocks step: refuses (sea::fatal_error "GEOMETRY ERROR. \n" after
// an "ERROR: " line) a layout that reaches the height highest_height or
// beyond (up or down), then one that reaches farthest_coordinate or beyond
// along x, then along y, or
// whose conductors are all thinner than thinnest_block, and warns once about
// the thinnest conductor when it is thinner than thin_block. Conductors are
// judged as the file gives them: the pieces a polygon (or a sloped box) was
// cut into count as one block. Each message says that lengths are
// micrometres and gives them as written; when the layout is walked at a
// larger scale, the messages of the bounds say so.
void check_layout_scale(const circuit_layout& layout);

}  // namespace tolvar
