#pragma once
// The preprocessing that turns the raw store a reader filled into the layout
// the solvers read. The first step, reading the file, belongs to the CAP3D
// input (cap3d/layout_loader.h), which then calls run_preprocessing.
#include "layout/circuit_layout.h"

namespace tolvar {

struct result_printer;

// Runs, once each and in this order: layer names, blocks (net merging and
// block splitting), the scale check (layout/layout_scale.h), ground and wire
// width, masters, window, dielectric layers, dump. Every failure is a sea::fatal_error whose text is the
// category line ("GEOMETRY ERROR.\n", "SYNTAX ERROR. \n", ...) after the
// detailed "ERROR: " line on the error channel; warnings go to the warn
// channel and the steps go on.
void run_preprocessing(circuit_layout& layout, const result_printer& printer);

}  // namespace tolvar
