#include "layout/layout_scale.h"

#include <algorithm>
#include <cmath>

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
// other, under the element's name.
template <class Visit>
void for_each_written_block(const circuit_layout& layout, Visit&& visit) {
    const std::vector<wire_block*>& blocks = layout.all_blocks;
    for (std::size_t k = 0; k < blocks.size();) {
        const wire_block* first = blocks[k];
        cuboid_t box = first->shape.outer;
        std::size_t next = k + 1;
        for (; next < blocks.size() && blocks[next]->net == first->net && blocks[next]->name == first->name;
             ++next)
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

}  // namespace

void check_layout_scale(const circuit_layout& layout) {
    const double height = reach_along(layout, 2);
    if (height >= highest_height) {
        channel(logger::error)(
            "ERROR: (Geometry) the layout reaches the height %g um from z = 0. The dielectric stack ends "
            "at the heights -%g and %g um, which also stand for nowhere, so every height must lie between "
            "them. Lengths are micrometres; give the heights from near z = 0.",
            height, highest_height, highest_height)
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
            "which also stand for nowhere, so every x and y must lie between them. Lengths are "
            "micrometres; give x and y from near 0.",
            reach, name, farthest_coordinate, farthest_coordinate)
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }

    written_block thinnest, thickest;
    for_each_written_block(layout, [&](const written_block& b) {
        if (thinnest.first == nullptr || b.thickness < thinnest.thickness) thinnest = b;
        if (thickest.first == nullptr || b.thickness > thickest.thickness) thickest = b;
    });
    if (thinnest.first == nullptr || thinnest.thickness >= thin_block) return;
    const auto net_of = [](const wire_block* b) { return b->net ? b->net->name.c_str() : ""; };
    if (thickest.thickness < thinnest_block) {
        channel(logger::error)(
            "ERROR: (Geometry) every conductor block is thinner than %g um; the thickest, block %s of net "
            "%s, "
            "is %g um thin. Lengths are micrometres, and walks reach a conductor at 1e-4 um, which cannot "
            "resolve such a layout; give the layout in micrometres.",
            thinnest_block, thickest.first->name.c_str(), net_of(thickest.first), thickest.thickness)
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    channel(logger::warn)(
        "WARNING: (Geometry) block %s of net %s is %g um thin. Lengths are micrometres, and walks reach a "
        "conductor at 1e-4 um, which biases the capacitance of blocks thinner than %g um.",
        thinnest.first->name.c_str(), net_of(thinnest.first), thinnest.thickness, thin_block)
        .write('\n')
        .flush();
}

}  // namespace tolvar
