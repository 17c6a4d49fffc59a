// How much of each Gaussian box faces strongly contrasting dielectrics: the
// region a walk's first hops can reach (the gauss block grown by twice its
// distances) is scored against the stratified interfaces and the conformal
// dielectric blocks in it.

#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss/layer_steps.h"
#include "gauss/update_dist.h"
#include "geometry/distance.h"

namespace tolvar {

using sea::epsilon;
using namespace gauss_detail;

namespace {

// Half the reach of the vertical bands, kept off the faces themselves.
constexpr double band_margin = 0.0001;

}  // namespace

// Flags a ratio outside [1/ratio_bound, ratio_bound], with epsilon slack at both ends. With a
// bound of 2, this flags 2.5 and 0.4 but not 0.5.
bool gaussian_surface::out_of_bounds(double ratio) const {
    return ratio - epsilon > ratio_bound || ratio < 1.0 / ratio_bound - epsilon;
}

bool gaussian_surface::is_unsafe_z_range(double high, double low) const {
    const dielectric_layers& layers = layout->layers;
    // The range runs from the lowest interface at or above low to the highest at or below high. An
    // empty range leaves the loop unrun.
    const std::size_t first = interface_at_or_above(layers, low);
    const std::size_t last =
        interface_at_or_below(layers, high, dielectric_layers::interface_code + (first > 0 ? first - 1 : 0));
    for (std::size_t j = first; j <= last && j < layers.eps.size(); ++j) {
        // Interface j lies between layer j-1 below and layer j above.
        const double below = layers.eps[j - 1], above = layers.eps[j];
        // The sentinel entries (0) bound no real interface.
        if (!(below > 0.0) || !(above > 0.0)) continue;
        if (out_of_bounds(above / below)) return true;
    }
    return false;
}

bool gaussian_surface::is_unsafe_medium_block(const shape_t& region) const {
    if (medium_grid == nullptr || medium_grid->cell_count == 0) return false;
    const dielectric_layers& layers = layout->layers;
    // The grid returns candidates by outer box; the checks below keep only true overlaps.
    const std::vector<const medium_block*> list = medium_grid->search_neighbor_by_cuboid(region.outer);
    point2 region_plan[nprism_t::max_vertices];
    const std::size_t region_count = plan_of(region, region_plan);

    for (std::size_t i = 0; i < list.size(); ++i) {
        const medium_block* b = list[i];
        // A negative distance means the boxes overlap by more than epsilon, so mere touching is
        // skipped.
        if (!(distance(b->shape.outer, region.outer).value < -epsilon)) continue;
        // When both shapes are boxes, box overlap is exact. Otherwise their plan outlines must
        // also intersect.
        if (!b->shape.cuboid() || !region.cuboid()) {
            point2 plan[nprism_t::max_vertices];
            const std::size_t count = plan_of(b->shape, plan);
            if (!isIntersect(plan, count, region_plan, region_count)) continue;
        }
        const double e = b->medium->permittivity;
        // A dielectric without a positive permittivity gives no ratio to judge.
        if (!(e > 0.0)) continue;

        // Only the first later block that lies inside b is judged, because the loop breaks after
        // it. If its ratio to b is out of bounds, the region is unsafe. If the ratio is within
        // bounds, b counts as covered and its layer test is skipped. A ratio at or below epsilon
        // leaves b to the layer test.
        bool covered_safe = false;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            if (!contained(list[j]->shape, b->shape)) continue;
            const double r = list[j]->medium->permittivity / e;
            if (r > epsilon) {
                if (out_of_bounds(r)) return true;
                covered_safe = true;
            }
            break;
        }
        if (covered_safe) continue;

        // The margin keeps layers that only touch b's top or bottom from being compared.
        const std::size_t first = interface_at_or_below(layers, b->shape.outer.min.coord[2] + band_margin);
        const std::size_t last = layer_of_top(layers, b->shape.outer.max.coord[2] - band_margin);
        for (std::size_t l = first; l <= last && l < layers.eps.size(); ++l)
            if (out_of_bounds(layers.eps[l] / e)) return true;
    }
    return false;
}

void gaussian_surface::check_enclosure_cuboid(const gauss_block* g, double d, double up, double down,
                                              double top, double sides) {
    const cuboid_t& G = g->shape->outer;
    const double z0 = G.min.coord[2], z1 = G.max.coord[2];
    // Both horizontal faces are weighted by top, and the sides by sides.
    const double total = 2.0 * top + sides;
    double unsafe = 0.0;
    // The band above the block runs from z1 to twice up. For example, z1 = 1 and up = 0.5 give
    // 1.0001 to 1.9999.
    if (is_unsafe_z_range(z1 + 2.0 * up - band_margin, z1 + band_margin)) unsafe += top;
    if (is_unsafe_z_range(z0 - band_margin, z0 - 2.0 * down + band_margin)) unsafe += top;
    // The sides see the whole height from the lower band to the upper one.
    if (is_unsafe_z_range(z1 + 2.0 * up - band_margin, z0 - 2.0 * down + band_margin)) unsafe += sides;
    // Conformal blocks are checked only while part of the box is still judged safe. Any unsafe one
    // marks the whole box unsafe.
    if (total - epsilon > unsafe && layout->has_conformal) {
        cuboid_t region{point3{G.min.coord[0] - 2.0 * d, G.min.coord[1] - 2.0 * d, z0 - 2.0 * down},
                        point3{G.max.coord[0] + 2.0 * d, G.max.coord[1] + 2.0 * d, z1 + 2.0 * up}};
        if (is_unsafe_medium_block(shape_t(region))) unsafe = total;
    }
    // These sums accumulate across boxes, so their ratio is the unsafe share.
    unsafe_measure += unsafe;
    total_measure += total;
}

void gaussian_surface::check_enclosure_nprism(const gauss_block* g, double d, double up, double down,
                                              double top, double sides) {
    const nprism_t& P = *g->shape->prism();
    const double z0 = P.z0, z1 = P.z1;
    const double total = 2.0 * top + sides;
    double unsafe = 0.0;
    if (is_unsafe_z_range(z1 + 2.0 * up - band_margin, z1 + band_margin)) unsafe += top;
    if (is_unsafe_z_range(z0 - band_margin, z0 - 2.0 * down + band_margin)) unsafe += top;
    if (is_unsafe_z_range(z1 + 2.0 * up - band_margin, z0 - 2.0 * down + band_margin)) unsafe += sides;
    if (total - epsilon > unsafe && layout->has_conformal) {
        nprism_t region;
        // The prism's plan is grown by 2d, matching the 2d the cuboid case adds on x and y.
        region.count = grow_plan(P.vertices, P.count, 2.0 * d, region.vertices);
        region.z0 = z0 - 2.0 * down;
        region.z1 = z1 + 2.0 * up;
        if (is_unsafe_medium_block(shape_t(region))) unsafe = total;
    }
    unsafe_measure += unsafe;
    total_measure += total;
}

}  // namespace tolvar
