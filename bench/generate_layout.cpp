// Writes a generated interconnect layout (wire layers of alternating
// direction over a ground plane in a stratified stack) as CAP3D text, so
// that the benchmark figures of large and many-master runs can be repeated:
//
//   generate_layout -o bus.cap3d --blocks 1000 --masters 200 --layers 2
//
// Prints the shape it made on the standard error.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "layout_generator.h"

namespace {

// Written to the standard error, both for -h and after any parse or write error.
void usage() {
    std::fputs(
        "usage: generate_layout [-o FILE] [--blocks N] [--masters M] [--layers L] [--pitch P]\n"
        "                       [--width W] [--thickness T] [--gap G] [--ground T] [--stack e1,e2,...]\n"
        "                       [--wires N] [--segments N] [--precision p] [--seed s]\n"
        "  --blocks     conductor blocks wanted, ground plane included (default 1000)\n"
        "  --masters    master nets, spread over the wires (default 200)\n"
        "  --layers     wire layers, alternating x and y (default 2)\n"
        "  --pitch      wire pitch in micrometres (default 1); --width (0.5), --thickness (0.5)\n"
        "  --gap        dielectric between wire layers and above the ground (default 0.8)\n"
        "  --stack      permittivities of the layers round each wire layer, cycled (default 4.1,3.0)\n"
        "  --wires      wires per layer; --segments blocks per wire (default: from --blocks)\n"
        "  --precision  self-precision parameter written into the layout (default none)\n"
        "  --seed       seed parameter written into the layout (default none)\n"
        "Without -o the layout goes to the standard output.\n",
        stderr);
}

}  // namespace

// Options are read in pairs of name and value. A repeated option overrides the earlier one.
int main(int argc, char** argv) {
    tolvar::bench::layout_settings s;
    std::string path;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string const a = argv[i];
            // Help ends the run at once with status 0, and nothing is written.
            if (a == "-h" || a == "--help") {
                usage();
                return 0;
            }
            // Every option other than help needs a value. One given last throws, and the catch
            // below reports it.
            if (i + 1 >= argc) throw std::invalid_argument("missing value after " + a);
            std::string const v = argv[++i];
            // The std::sto* parsers throw on text with no leading number. They accept a numeric
            // prefix, so "12x" reads as 12.
            if (a == "-o")
                path = v;
            else if (a == "--blocks")
                s.blocks = std::stoll(v);
            else if (a == "--masters")
                s.masters = std::stoi(v);
            else if (a == "--layers")
                s.wire_layers = std::stoi(v);
            else if (a == "--pitch")
                s.pitch = std::stod(v);
            else if (a == "--width")
                s.width = std::stod(v);
            else if (a == "--thickness")
                s.thickness = std::stod(v);
            else if (a == "--gap")
                s.gap = std::stod(v);
            else if (a == "--ground")
                s.ground_thickness = std::stod(v);
            else if (a == "--wires")
                s.wires_per_layer = std::stoi(v);
            else if (a == "--segments")
                s.segments_per_wire = std::stoi(v);
            else if (a == "--precision")
                s.self_precision = std::stod(v);
            else if (a == "--seed")
                s.seed = static_cast<unsigned>(std::stoul(v));
            else if (a == "--stack") {
                // Cleared first, so a repeated --stack replaces the list instead of extending it.
                s.stack.clear();
                std::istringstream in(v);
                // A trailing comma adds nothing, but an empty item between commas makes std::stod
                // throw.
                for (std::string e; std::getline(in, e, ',');) s.stack.push_back(std::stod(e));
            } else
                throw std::invalid_argument("unknown argument " + a);
        }
        // With no -o path, the layout goes to standard output. Either way, the returned summary
        // holds the counts actually written.
        tolvar::bench::layout_summary const m = path.empty() ? tolvar::bench::write_layout(std::cout, s)
                                                             : tolvar::bench::write_layout_file(path, s);
        // Wire counts, segments, masters and extent come from the summary, since they may be
        // derived from --blocks. The layer count comes from the settings.
        std::fprintf(stderr,
                     "%lld blocks: %d wire layers of %d wires in %d segments, %d masters, %g um square\n",
                     m.blocks, s.wire_layers, m.wires_per_layer, m.segments_per_wire, m.masters, m.extent);
    } catch (std::exception const& e) {
        // Errors from writing the layout land here too, and also end with usage and status 1.
        std::fprintf(stderr, "generate_layout: %s\n", e.what());
        usage();
        return 1;
    }
    return 0;
}
