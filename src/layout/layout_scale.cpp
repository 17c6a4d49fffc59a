#include "layout/layout_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "layout/preprocessing_support.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {

using preprocessing::channel;

namespace {

// The farthest the box reaches from 0 along `axis`.
double farthest(const cuboid_t& box, int axis) {
    return std::max(std::fabs(box.min.coord[axis].value), std::fabs(box.max.coord[axis].value));
}

double thickness(const cuboid_t& box) {
    double t = box.max.coord[0] - box.min.coord[0];
    for (int a = 1; a < 3; ++a) t = std::min(t, box.max.coord[a] - box.min.coord[a]);
    return t;
}

void widen_to_contain(cuboid_t& box, const cuboid_t& part) {
    for (int a = 0; a < 3; ++a) {
        box.min.coord[a] = std::min(box.min.coord[a].value, part.min.coord[a].value);
        box.max.coord[a] = std::max(box.max.coord[a].value, part.max.coord[a].value);
    }
}

// A conductor block as the file gives it: its first block and the box of
// all the pieces it was cut into.
struct written_block {
    const wire_block* first = nullptr;
    double thickness = 0.0;
};

// The readers store the pieces of one polygon or sloped box one after the
// other, each later piece marked as continuing the first. Names do not join
// blocks: three thin legs written unnamed, or under one name, are three thin
// blocks, though the box round them all is fat.
template <class Blocks, class Visit>
void for_each_written_block(const Blocks& blocks, Visit&& visit) {
    for (std::size_t k = 0; k < blocks.size();) {
        const wire_block* first = blocks[k];
        cuboid_t box = first->shape.outer;
        std::size_t next = k + 1;
        for (; next < blocks.size() && blocks[next]->continues_written_block; ++next)
            widen_to_contain(box, blocks[next]->shape.outer);
        visit(written_block{first, thickness(box)});
        k = next;
    }
}

// How far every part of the layout reaches from 0 along `axis`, as written:
// a block cut at the window counts with its whole box.
double reach_along(const circuit_layout& layout, int axis) {
    const auto& raw = layout.raw;
    double reach = 0.0;
    if (raw.window.boundary != 0) reach = farthest(raw.window.window, axis);
    for (const wire_block* b : layout.all_blocks) reach = std::max(reach, farthest(b->shape.outer, axis));
    for (const circuit_layout::window_cut& cut : layout.window_cuts)
        reach = std::max(reach, farthest(cut.given, axis));
    for (const medium_block& b : raw.medium_block_store)
        reach = std::max(reach, farthest(b.shape.outer, axis));
    if (axis == 2)
        for (const circuit_layout::plate_medium& p : raw.plate_media)
            reach = std::max(reach, std::fabs(p.z_top));
    return reach;
}

cuboid_t scaled_box(const cuboid_t& box, double scale) {
    cuboid_t r;
    for (int a = 0; a < 3; ++a) {
        r.min.coord[a] = box.min.coord[a].value * scale;
        r.max.coord[a] = box.max.coord[a].value * scale;
    }
    return r;
}

// The shape built anew from its primitive scaled: its inner and outer boxes
// are derived as a reader derives them, in the walked unit.
shape_t scaled_shape(const shape_t& shape, double scale) {
    return visit_primitive(shape, overloaded{
                                      [scale](const cuboid_t& b) { return shape_t(scaled_box(b, scale)); },
                                      [scale](const cylinder_t& c) {
                                          return shape_t(cylinder_t{c.x * scale, c.y * scale, c.z * scale,
                                                                    c.radius * scale, c.half_height * scale});
                                      },
                                      [scale](const nprism_t& p) {
                                          nprism_t r = p;
                                          for (std::size_t i = 0; i < p.count; ++i)
                                              for (int a = 0; a < 2; ++a)
                                                  r.vertices[i].coord[a] =
                                                      p.vertices[i].coord[a].value * scale;
                                          r.z0 = p.z0.value * scale;
                                          r.z1 = p.z1.value * scale;
                                          return shape_t(r);
                                      },
                                  });
}

// The number of decades in a length scale: 2 for 100.
int decades(double scale) { return static_cast<int>(std::lround(std::log10(scale))); }

// What the bounds' messages add when the layout is walked larger than
// written; nothing when it is not.
std::string walked_larger(double scale) {
    if (scale == 1.0) return "";
    char text[160];
    std::snprintf(text, sizeof text,
                  " The layout is walked at %g times its size, which its thinnest conductor needs, and these "
                  "ends are those of walk space at that size.",
                  scale);
    return text;
}

}  // namespace

double choose_length_scale(const circuit_layout& layout) {
    std::vector<const wire_block*> blocks;
    blocks.reserve(layout.raw.block_store.size());
    for (const wire_block& b : layout.raw.block_store) blocks.push_back(&b);
    double thinnest = 0.0;
    for_each_written_block(blocks, [&](const written_block& b) {
        if (b.thickness < sea::epsilon) return;
        if (thinnest == 0.0 || b.thickness < thinnest) thinnest = b.thickness;
    });
    double scale = 1.0;
    // A block written 0.001 thin is 0.1 at 100 times, whatever the last bit
    // of its two coordinates' difference says.
    const double enough = walk_unit_block * (1.0 - 1e-9);
    if (thinnest == 0.0) return scale;
    while (thinnest * scale < enough && scale < largest_length_scale) scale *= 10.0;
    return scale;
}

void scale_layout(circuit_layout& layout, double scale) {
    if (scale == 1.0) return;
    auto& raw = layout.raw;
    for (wire_block& b : raw.block_store) b.shape = scaled_shape(b.shape, scale);
    for (medium_block& b : raw.medium_block_store) b.shape = scaled_shape(b.shape, scale);
    for (circuit_layout::plate_medium& p : raw.plate_media) p.z_top *= scale;
    raw.window.window = scaled_box(raw.window.window, scale);
    raw.window.extended_box = scaled_box(raw.window.extended_box, scale);
    raw.window.critical_box = scaled_box(raw.window.critical_box, scale);
    for (double& w : raw.wmin) w *= scale;
    layout.length_scale = scale;
}

void check_layout_scale(const circuit_layout& layout) {
    // Lengths in the messages are as written.
    const double scale = layout.length_scale;
    const std::string walked = walked_larger(scale);
    const double height = reach_along(layout, 2);
    if (height >= highest_height) {
        channel(logger::error)(
            "ERROR: (Geometry) the layout reaches the height %g um from z = 0. The dielectric stack ends "
            "at the heights -%g and %g um, which also stand for nowhere, so every height must lie between "
            "them.%s Lengths are micrometres; give the heights from near z = 0.",
            height / scale, highest_height / scale, highest_height / scale, walked.c_str())
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    for (const int axis : {0, 1}) {
        const double reach = reach_along(layout, axis);
        if (reach < farthest_coordinate) continue;
        const char name = axis == 0 ? 'x' : 'y';
        channel(logger::error)(
            "ERROR: (Geometry) the layout reaches %g um from %c = 0. Walk space ends at -%g and %g um, "
            "which also stand for nowhere, so every x and y must lie between them.%s Lengths are "
            "micrometres; give x and y from near 0.",
            reach / scale, name, farthest_coordinate / scale, farthest_coordinate / scale, walked.c_str())
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }

    written_block thinnest, thickest;
    for_each_written_block(layout.all_blocks, [&](const written_block& b) {
        if (thinnest.first == nullptr || b.thickness < thinnest.thickness) thinnest = b;
        if (thickest.first == nullptr || b.thickness > thickest.thickness) thickest = b;
    });
    if (thinnest.first == nullptr || thinnest.thickness >= thin_block) return;
    const auto net_of = [](const wire_block* b) { return b->net ? b->net->name.c_str() : ""; };
    if (thickest.thickness < thinnest_block) {
        channel(logger::error)(
            "ERROR: (Geometry) every conductor block is thinner than %g um; the thickest, block %s of net "
            "%s, "
            "is %g um thin. Lengths are micrometres, and walks reach a conductor at 1e-%d um, which cannot "
            "resolve such a layout; give the layout in micrometres.",
            thinnest_block / scale, thickest.first->name.c_str(), net_of(thickest.first),
            thickest.thickness / scale, 4 + decades(scale))
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    channel(logger::warn)(
        "WARNING: (Geometry) block %s of net %s is %g um thin. Lengths are micrometres, and walks reach a "
        "conductor at 1e-%d um, which biases the capacitance of blocks thinner than %g um.",
        thinnest.first->name.c_str(), net_of(thinnest.first), thinnest.thickness / scale, 4 + decades(scale),
        thin_block / scale)
        .write('\n')
        .flush();
}

}  // namespace tolvar
