#include "layout/layout_scale.h"

#include <algorithm>
#include <cmath>

#include "layout/preprocessing_support.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {

using preprocessing::channel;

namespace {

double farthest(const cuboid_t& box) {
    double d = 0.0;
    for (int a = 0; a < 3; ++a)
        d = std::max({d, std::fabs(box.min.coord[a].value), std::fabs(box.max.coord[a].value)});
    return d;
}

double thickness(const cuboid_t& box) {
    double t = box.max.coord[0] - box.min.coord[0];
    for (int a = 1; a < 3; ++a) t = std::min(t, box.max.coord[a] - box.min.coord[a]);
    return t;
}

}  // namespace

void check_layout_scale(const circuit_layout& layout) {
    const auto& raw = layout.raw;
    double reach = 0.0;
    if (raw.window.boundary != 0) reach = farthest(raw.window.window);
    for (const wire_block* b : layout.all_blocks) reach = std::max(reach, farthest(b->shape.outer));
    for (const medium_block& b : raw.medium_block_store) reach = std::max(reach, farthest(b.shape.outer));
    for (const circuit_layout::plate_medium& p : raw.plate_media) reach = std::max(reach, std::fabs(p.z_top));
    if (reach > largest_coordinate) {
        channel(logger::error)(
            "ERROR: (Geometry) the layout reaches %g um from the origin. Lengths are micrometres, and beyond "
            "%g um the fixed tolerance of 1e-10 um is finer than a coordinate can be told apart; give the "
            "layout in micrometres.",
            reach, largest_coordinate)
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }

    const wire_block* thinnest = nullptr;
    double thinnest_size = 0.0;
    for (const wire_block* b : layout.all_blocks) {
        const double t = thickness(b->shape.outer);
        if (thinnest == nullptr || t < thinnest_size) {
            thinnest = b;
            thinnest_size = t;
        }
    }
    if (thinnest == nullptr || thinnest_size >= thin_block) return;
    const char* net = thinnest->net ? thinnest->net->name.c_str() : "";
    if (thinnest_size < thinnest_block) {
        channel(logger::error)(
            "ERROR: (Geometry) block %s of net %s is %g um thin. Lengths are micrometres, and walks reach a "
            "conductor at 1e-4 um, which cannot resolve a block thinner than %g um; give the layout in "
            "micrometres.",
            thinnest->name.c_str(), net, thinnest_size, thinnest_block)
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    channel(logger::warn)(
        "WARNING: (Geometry) block %s of net %s is %g um thin. Lengths are micrometres, and walks reach a "
        "conductor at 1e-4 um, which biases the capacitance of blocks thinner than %g um.",
        thinnest->name.c_str(), net, thinnest_size, thin_block)
        .write('\n')
        .flush();
}

}  // namespace tolvar
