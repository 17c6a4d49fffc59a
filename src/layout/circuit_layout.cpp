/*
 * Holds the layout's small helpers and a text listing of a raw store. printRaw writes the window,
 * every medium net and its blocks, every conductor net and its blocks, and then the layer types
 * and wmin values. Each line is flushed on the logger's info writer as soon as it is written.
 * print_block_shape writes one line for a cuboid or a prism and nothing for a cylinder.
 */
#include "layout/circuit_layout.h"

#include <algorithm>

#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

bool endswith(const std::string& s, const std::string& suffix) {
    // The size test comes first, so the subtraction cannot wrap when the suffix is longer than the
    // string.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void circuit_layout::remove_wire_block(const wire_block* b) {
    if (all_blocks.size() <= 1) return;
    auto it = std::find(all_blocks.begin(), all_blocks.end(), b);
    if (it == all_blocks.end()) return;
    *it = all_blocks.back();
    all_blocks.pop_back();
}

namespace {

void print_block_shape(sea::writer& w, const shape_t& shape) {
    visit_primitive(shape, overloaded{
                               [&](const cuboid_t&) {
                                   w("cuboid v1");
                                   shape.outer.min.write_to(w);
                                   w(" v2");
                                   shape.outer.max.write_to(w);
                                   w.write('\n').flush();
                               },
                               // A cylinder has no line of its own.
                               [](const cylinder_t&) {},
                               [&](const nprism_t& p) {
                                   w("poly vertecies:");
                                   // The loop is bounded by both counts, so a count above the
                                   // array size prints only max_vertices vertices.
                                   for (std::size_t i = 0; i < p.count && i < nprism_t::max_vertices; ++i)
                                       w("(%.12f, %.12f)", p.vertices[i].x().value, p.vertices[i].y().value);
                                   w(" z0:%.12f z1:%.12f", p.z0.value, p.z1.value);
                                   w.write('\n').flush();
                               },
                           });
}

}  // namespace

void circuit_layout::printRaw(const struct raw& r) {
    sea::writer& w = *logger::instance().both[logger::info];
    w("window:%s", r.window.name.c_str()).write('\n').flush();
    w("v1");
    r.window.window.min.write_to(w);
    w(" v2");
    r.window.window.max.write_to(w);
    w.write('\n').flush();
    // Sizes are cast to unsigned long to match the %lu conversion.
    w("num of medium nets:%lu", static_cast<unsigned long>(r.medium_store.size())).write('\n').flush();
    for (const medium_net& m : r.medium_store) {
        w("medium net:(%s,%.12f) num blocks:%lu", m.name.c_str(), m.permittivity,
          static_cast<unsigned long>(m.blocks.size()))
            .write('\n')
            .flush();
        // A plate medium of a <plate_medium> element has no block to show.
        if (m.name.find("_plate") != std::string::npos && !m.blocks.empty()) {
            w("plate medium v1");
            m.blocks.front()->shape.outer.min.write_to(w);
            w(" v2");
            m.blocks.front()->shape.outer.max.write_to(w);
            w.write('\n').flush();
        }
        for (const medium_block* b : m.blocks) print_block_shape(w, b->shape);
    }
    w("num of conductors:%lu", static_cast<unsigned long>(r.net_store.size())).write('\n').flush();
    for (const wire_net& n : r.net_store) {
        w("net:(%s,%s) blocks:%lu", n.name.c_str(), n.floating ? "true" : "false",
          static_cast<unsigned long>(n.blocks.size()))
            .write('\n')
            .flush();
        for (const wire_block* b : n.blocks) print_block_shape(w, b->shape);
    }
    // layer_types is an unordered map, so these lines follow its iteration order rather than the
    // file's order.
    for (const auto& [name, type] : r.layer_types) w("layer: %s,%s", name.c_str(), type.c_str()).write('\n').flush();
    // One line per wmin value, in stored order.
    for (double v : r.wmin) w("layer wmin: %.12f", v).write('\n').flush();
}

}  // namespace tolvar
