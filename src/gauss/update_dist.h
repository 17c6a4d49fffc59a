#pragma once
// The working distances of one gauss block while the conductors round it are
// visited: the lateral distance and the free room above and below shrink
// against every neighbour that comes closer.

#include <cstddef>

#include "geometry/shapes.h"

namespace tolvar {

// Gaps below this count as contact (micrometres): the walk treats a gap
// under 1e-4 as zero width.
inline constexpr double contact_gap = 9.99999e-5;

// The plan polygon of a shape: a prism's vertices, otherwise the four
// corners of the bounding box; returns the count written to `out`.
std::size_t plan_of(const shape_t& s, point2 (&out)[nprism_t::max_vertices]);

struct update_dist {
    const shape_t* shape;
    bool boxlike;  // a box or a cylinder
    // The plan: the bounding-box corners of a box or cylinder, the vertices of
    // a prism.
    point2 polygon[nprism_t::max_vertices];
    std::size_t vertex_count;
    double lateral;
    double up;
    double down;

    update_dist(const shape_t& own, double lateral_dist, double up_room, double down_room);

    // Shrinks the distances against one neighbouring conductor shape. A block
    // of the same net that touches or overlaps this one is ignored.
    void update(const shape_t& neighbour, bool same_net);
};

}  // namespace tolvar
