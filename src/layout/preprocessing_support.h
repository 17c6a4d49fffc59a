#pragma once
// Helpers shared by the preprocessing steps of the layout: the settings a
// step reads, the logger channels, layer-name look-up and block widths.
#include <string>

#include "geometry/shapes.h"
#include "layout/circuit_layout.h"
#include "support/writer.h"

namespace tolvar {

struct configure;

namespace preprocessing {

// The layout's configuration; the built-in defaults for a layout made
// without one.
const configure& settings_of(const circuit_layout& layout);

// The console-and-log channel of a logger level.
sea::writer& channel(int level);

// The name of the block's layer, empty for a block without one (-1). An id
// that names no entry of the layout's layer-name list ends the step with an
// error line naming the block and sea::fatal_error "GEOMETRY ERROR.\n".
const std::string& layer_name_of(const circuit_layout& layout, const wire_block& block);

// The width of a block for the wire-width rules: twice the radius of a
// cylinder, the shortest polygon edge of a prism (1e9 without vertices), the
// shorter horizontal side of a cuboid.
double block_width(const shape_t& shape);

// `conformal_box` and `conformal_ratio` from the blocks whose conformal index
// is not 0: the box starts as the window turned inside out, and the ratio
// keeps its value when there are no dielectric blocks at all.
void measure_conformal_blocks(circuit_layout& layout);

}  // namespace preprocessing
}  // namespace tolvar
