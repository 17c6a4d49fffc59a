/*
 * Shrinks one block's lateral distance and its free room above and below against each neighbouring
 * shape passed to update, one call at a time, keeping the results in the object's fields. The
 * constructor computes the block's plan polygon once so every update can compare it with a
 * neighbour's plan.
 */
#include "gauss/update_dist.h"

#include "geometry/distance.h"

namespace tolvar {

using sea::epsilon;

std::size_t plan_of(const shape_t& s, point2 (&out)[nprism_t::max_vertices]) {
    return detail::footprint(s, out);
}

namespace {

// Signed gap along axis a: positive when the boxes lie apart by that much, negative when their
// ranges overlap; g in [0,2] and s in [5,6] give 3.
double axis_gap(const cuboid_t& g, const cuboid_t& s, int a) {
    return sea::tolerant_max(s.min.coord[a] - g.max.coord[a], g.min.coord[a] - s.max.coord[a]);
}

}  // namespace

// vertex_count is computed by filling polygon, so polygon must stay declared before it, or its
// zeroing would wipe the filled plan.
update_dist::update_dist(const shape_t& own, double lateral_dist, double up_room, double down_room)
    : shape(&own),
      boxlike(!own.prism()),
      polygon{},
      vertex_count(plan_of(own, polygon)),
      lateral(lateral_dist),
      up(up_room),
      down(down_room) {}

void update_dist::update(const shape_t& neighbour, bool same_net) {
    const cuboid_t& g = shape->outer;
    const cuboid_t& s = neighbour.outer;
    const double gx = axis_gap(g, s, 0), gy = axis_gap(g, s, 1), gz = axis_gap(g, s, 2);

    if (lateral - epsilon <= gx || lateral - epsilon <= gy) return;

    if (gx <= gz + epsilon && gy <= gz + epsilon) {
        // Mainly above or below: the neighbour limits the vertical room.
        if (same_net && gz < contact_gap) return;
        const double above = s.min.coord[2] - g.max.coord[2];
        if (above > epsilon && above < up - epsilon) up = above;
        const double below = g.min.coord[2] - s.max.coord[2];
        if (below > epsilon && below < down - epsilon) down = below;
    }
    if (lateral - epsilon <= gz) return;

    // A same-net block in contact leaves the distances as they are.
    auto take = [&](double v) {
        if (same_net && v < contact_gap) return;
        lateral = v;
    };

    const bool neighbour_boxlike = !neighbour.prism();
    if (boxlike && neighbour_boxlike) {
        // With both plans rectangles, the largest axis gap is the distance: gaps 2, -1 and -3 give
        // 2.
        take(sea::tolerant_max(gx, gy, gz));
        return;
    }
    point2 other[nprism_t::max_vertices];
    const std::size_t other_count = plan_of(neighbour, other);
    if (isIntersect(polygon, vertex_count, other, other_count)) {
        take(gz);
        return;
    }
    // Otherwise the nearest vertex of either plan to the other shape, capped at the current
    // lateral and never below the vertical gap.
    sea::double_wrapper m = lateral;
    for (std::size_t i = 0; i < vertex_count; ++i)
        m = sea::tolerant_min(m, horizontal_manhattan_distance(polygon[i], neighbour));
    for (std::size_t i = 0; i < other_count; ++i)
        m = sea::tolerant_min(m, horizontal_manhattan_distance(other[i], *shape));
    m = sea::tolerant_max(m, gz);
    take(m);
}

}  // namespace tolvar
