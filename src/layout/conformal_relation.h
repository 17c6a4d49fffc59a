#pragma once
// Links every conformal dielectric block to its enclosing and enclosed
// neighbours. The dielectric grid that answers the intersection query lives
// with the spatial index, above the layout; the operation is therefore a
// template over the grid, instantiated by the code that owns one.
#include <algorithm>
#include <vector>

#include "layout/circuit_layout.h"
#include "layout/medium.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace conformal_relation_detail {
// Whether the horizontal footprint of the box `inner` lies inside that of `outer`.
inline bool footprint_inside(const cuboid_t& inner, const cuboid_t& outer) {
    return outer.min.x() <= inner.min.x() && outer.min.y() <= inner.min.y() &&
           outer.max.x() >= inner.max.x() && outer.max.y() >= inner.max.y();
}
}  // namespace conformal_relation_detail

// Grid: anything with search_intersect_by_shape(const shape_t&) returning a
// list of medium_block const pointers (the blocks that really meet the shape).
template <class Grid>
void circuit_layout::build_relation_for_conformal_medium(const Grid& grid) {
    using conformal_relation_detail::footprint_inside;
    for (medium_block& q : raw.medium_block_store) {
        if (q.stratified) continue;
        std::vector<medium_block const*> found = grid.search_intersect_by_shape(q.shape);
        // Highest conformal index first: the blocks after q rank below it.
        std::stable_sort(found.begin(), found.end(), [](const medium_block* a, const medium_block* b) {
            return a->conformal_index > b->conformal_index;
        });
        const auto self = std::find(found.begin(), found.end(), &q);
        if (self == found.end()) {
            (*logger::instance().both[logger::error])(
                "ERROR: geometry error when preprocessing conformal mediums\n")
                .flush();
            throw sea::fatal_error("preprocessing conformal mediums. \n");
        }
        const cuboid_t& box = q.shape.outer;
        for (auto r = self + 1; r != found.end(); ++r)
            if (footprint_inside(box, (*r)->shape.outer)) {
                q.enclosing = *r;
                break;
            }
        for (auto r = self; r != found.begin();) {
            --r;
            if (footprint_inside((*r)->shape.outer, box)) {
                q.enclosed = *r;
                break;
            }
        }
    }
}

}  // namespace tolvar
