#pragma once
// Small pieces of box arithmetic the layer indexes share when they weigh the
// octants of a transition cube and the blocks inside them.

#include "geometry/distance.h"
#include "geometry/double_wrapper.h"
#include "geometry/shapes.h"

namespace tolvar::box_parts {

// Signs of the octants about the centre, in the order the octant hop uses.
inline constexpr int octant_signs[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                           {-1, 1, 1},   {1, 1, 1},   {1, -1, 1}, {-1, -1, 1}};

inline double volume(const cuboid_t& b) {
    double v = 1.0;
    for (int a = 0; a < 3; ++a) v *= b.max.coord[a].value - b.min.coord[a].value;
    return v;
}

// Overlap of two boxes with tolerant bounds; a side may come out negative
// for boxes that do not meet, which callers test first.
inline cuboid_t overlap(const cuboid_t& a, const cuboid_t& b) {
    cuboid_t r;
    for (int k = 0; k < 3; ++k) {
        r.min.coord[k] = sea::tolerant_max(a.min.coord[k], b.min.coord[k]);
        r.max.coord[k] = sea::tolerant_min(a.max.coord[k], b.max.coord[k]);
    }
    return r;
}

// Boxes that only touch do not overlap.
inline bool overlapping(const cuboid_t& a, const cuboid_t& b) { return distance(a, b).value < -sea::epsilon; }

// The part of a block's box `outer` inside `box`, with its volume; a block
// that does not reach into the box gives the point box at its minimum corner
// and 0.
inline double part_inside(const cuboid_t& box, const cuboid_t& outer, cuboid_t& inside) {
    if (overlapping(box, outer)) {
        inside = overlap(box, outer);
        return volume(inside);
    }
    inside = cuboid_t{outer.min, outer.min};
    return 0.0;
}

}  // namespace tolvar::box_parts
