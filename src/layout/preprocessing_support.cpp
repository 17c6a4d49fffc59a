/*
 * Helpers for the preprocessing steps. Settings fall back to built-in defaults, channels pick a
 * logger writer by level, and layer look-up maps a block's layer id to its name or stops the step
 * with a fatal error. block_width gives the narrowest horizontal extent of each primitive kind.
 */
#include "layout/preprocessing_support.h"

#include <cmath>

#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar::preprocessing {

const configure& settings_of(const circuit_layout& layout) {
    // Built on the first call and kept for the whole program, so callers may hold the returned
    // reference.
    static const configure defaults;
    return layout.config ? *layout.config : defaults;
}

sea::writer& channel(int level) { return *logger::instance().both[level]; }

const std::string& layer_name_of(const circuit_layout& layout, const wire_block& block) {
    // A block without a layer has the empty name, which no special layer
    // (SUBSTRATE, tsv) has.
    static const std::string no_layer;
    if (block.layer == -1) return no_layer;
    // Negative ids other than -1, and ids past the end of the list, fall through to the error
    // below.
    if (block.layer >= 0 && static_cast<std::size_t>(block.layer) < layout.raw.wire_block_layer_names.size())
        return layout.raw.wire_block_layer_names[static_cast<std::size_t>(block.layer)];
    channel(logger::error)("ERROR: (Geometry) block %s of net %s has layer id %d, which names no layer.",
                           block.name.c_str(), block.net ? block.net->name.c_str() : "",
                           static_cast<int>(block.layer))
        .write('\n')
        .flush();
    // Thrown only after the error line is flushed, so the message reaches the log before
    // unwinding.
    throw sea::fatal_error("GEOMETRY ERROR.\n");
}

double block_width(const shape_t& shape) {
    return visit_primitive(shape,
                           overloaded{
                               [](const cylinder_t& c) -> double { return 2.0 * c.radius; },
                               [](const nprism_t& p) -> double {
                                   // With no vertices the loop never runs, so 1e9 comes back
                                   // unchanged.
                                   sea::double_wrapper shortest = 1e9;
                                   // The count is capped so indexing stays inside the vertex
                                   // array. The last edge wraps back to vertex 0: for n=3 the
                                   // edges are 0-1, 1-2 and 2-0.
                                   const std::size_t n =
                                       p.count < nprism_t::max_vertices ? p.count : nprism_t::max_vertices;
                                   for (std::size_t i = 0; i < n; ++i) {
                                       const point2& a = p.vertices[i];
                                       const point2& b = p.vertices[i + 1 == n ? 0 : i + 1];
                                       const double dx = b.x() - a.x(), dy = b.y() - a.y();
                                       shortest = sea::tolerant_min(shortest, std::sqrt(dx * dx + dy * dy));
                                   }
                                   return shortest;
                               },
                               [](const cuboid_t& c) -> double {
                                   // Only the x and y sides count; the cuboid's height plays no
                                   // part.
                                   const sea::double_wrapper x_side = c.max.x() - c.min.x();
                                   const sea::double_wrapper y_side = c.max.y() - c.min.y();
                                   return x_side > y_side ? y_side : x_side;
                               },
                           });
}

}  // namespace tolvar::preprocessing
