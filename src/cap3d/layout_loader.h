#pragma once
// The layout pipeline as the run driver calls it: read the CAP3D file named
// by "-f" into the raw store, then preprocess it (layout/layout_pipeline.h).
#include "layout/circuit_layout.h"

namespace tolvar {

struct result_printer;

// Resets the window to an inside-out box with no boundary kind and reads the
// input file into `layout.raw` with the configured reader. A read that fails
// throws sea::input_error (a sea::fatal_error) naming the file and the line
// where the read stopped: "ERROR: Failed to parse cap3d file.\n" from the
// default reader, the grammar reader's own texts from it ("--using-parser 0",
// cap3d/lex_yacc.h). False when a binary file was translated to text and the
// run ends here with status 0 (the translation message is on the info
// channel); true when the run goes on.
bool load_layout(circuit_layout& layout);

// load_layout, then every preprocessing step. The result is that of
// load_layout: false means the run ends with status 0 and nothing was
// preprocessed.
bool run_layout_pipeline(circuit_layout& layout, const result_printer& printer);

}  // namespace tolvar
