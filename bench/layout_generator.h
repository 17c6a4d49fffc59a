#pragma once
// Generated interconnect for the benchmarks: layers of parallel wires over a
// ground plane, the wires of one layer running along x and those of the
// next along y, each wire layer in its own dielectric layer of a stratified
// stack, written as CAP3D text. Any size, from a few blocks to millions:
// a wire is cut into segments (blocks of one net) to reach the block count.

#include <iosfwd>
#include <string>
#include <vector>

namespace tolvar::bench {

struct layout_settings {
    int wire_layers = 2;
    // Centre-to-centre distance of neighbouring wires of a layer, and the
    // width and thickness of a wire, in micrometres.
    double pitch = 1.0;
    double width = 0.5;
    double thickness = 0.5;
    // Dielectric between the ground plane and the first wire layer, and
    // between one wire layer and the next.
    double gap = 0.8;
    double ground_thickness = 0.4;
    // Relative permittivities of the stack: the layer round wire layer k
    // (with the dielectric below it down to the layer beneath) gets
    // stack[k mod size]; the top layer, above the last wires, the next one.
    std::vector<double> stack = {4.1, 3.0};
    // Conductor blocks wanted, the ground plane included; the wires per layer
    // (about the square root of the blocks per layer, and at least enough
    // for one master each) and the segments per wire follow from it unless
    // given (above 0).
    long long blocks = 1000;
    int wires_per_layer = 0;
    int segments_per_wire = 0;
    // Master nets, spread evenly over the wires of every layer.
    int masters = 200;
    // Written as the layout's self-precision parameter when above 0.
    double self_precision = 0;
    unsigned seed = 0;  // written as the layout's seed when above 0
};

// What a generation made.
struct layout_summary {
    int wires_per_layer = 0;
    int segments_per_wire = 0;
    long long blocks = 0;  // conductor blocks, the ground plane included
    int nets = 0;          // wire nets, without GROUND
    int masters = 0;
    double extent = 0;  // the wires' square side, in micrometres
};

// The shape a generation would have, without writing it. Throws
// std::invalid_argument for settings that make no layout.
layout_summary plan_layout(const layout_settings& s);

// Writes the layout as CAP3D text; returns what it made.
layout_summary write_layout(std::ostream& out, const layout_settings& s);

// Writes it into the file `path` (replaced); throws std::runtime_error when
// the file cannot be written.
layout_summary write_layout_file(const std::string& path, const layout_settings& s);

}  // namespace tolvar::bench
