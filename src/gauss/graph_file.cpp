// The Gaussian-surface graph: the boxes of one master's surface as text, for
// inspection.
#include <cstdio>
#include <cstring>

#include "gauss/gaussian_surface.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "support/writer.h"

namespace tolvar {

// Writes one text line per box whose shape is a cuboid (its min then max corner) or an n-sided
// prism (each plan vertex, then its bottom and top heights). Boxes of any other shape are skipped.
// Nothing happens when the printer has no graph writer.
void gaussian_surface::write_g(result_printer& printer) const {
    sea::writer* graph = printer[result_printer::gauss_graph];
    if (!graph) return;
    sea::writer& w = *graph;
    for (const surface_block& box : boxes) {
        if (const cuboid_t* box_primitive = box.shape.cuboid()) {
            const cuboid_t& c = *box_primitive;
            w.write("cuboid: ");
            c.min.write_to(w);
            w.write(' ');
            c.max.write_to(w);
        } else if (const nprism_t* prism = box.shape.prism()) {
            const nprism_t& p = *prism;
            w.write("nprism: ");
            // Bounded by both the stored count and the array size, so a count above max_vertices
            // never reads past the vertex array.
            for (std::size_t i = 0; i < p.count && i < nprism_t::max_vertices; ++i)
                w("(%.12f, %.12f) ", p.vertices[i].x().value, p.vertices[i].y().value);
            w("%.12f %.12f", p.z0.value, p.z1.value);
        } else {
            // Skipping here also skips the newline, so an unsupported box leaves no blank line.
            continue;
        }
        w.write('\n').flush();
    }

    // Writers report nothing themselves: a graph on a file is checked here.
    auto* file = dynamic_cast<sea::file_writer*>(graph);
    // Only a file writer with an open stream can be checked. Any other writer returns without a
    // check.
    if (!file || !file->stream()) return;
    int reason = 0;
    // A zero reason means no system error code came back, so the message falls back to the generic
    // "write error".
    if (sea::flush_and_check(file->stream(), reason)) return;
    const std::string text =
        sea::format_message("ERROR: the Gaussian-surface graph could not be written: %s.",
                            reason != 0 ? std::strerror(reason) : "write error");
    logger::instance().both[logger::error]->write(text.c_str()).write('\n').flush();
    // The error is logged first and then thrown, so it reaches the log even if the caller catches
    // it.
    throw sea::file_error(text + "\n");
}

}  // namespace tolvar
