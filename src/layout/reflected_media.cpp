#include "layout/reflected_media.h"

#include <cmath>
#include <variant>

#include "geometry/double_wrapper.h"

namespace tolvar {

std::vector<const medium_block*> reflected_at_window(const std::vector<const medium_block*>& blocks,
                                                     const cuboid_t& window,
                                                     std::deque<medium_block>& store) {
    std::vector<const medium_block*> seen;
    seen.reserve(blocks.size());
    for (const medium_block* b : blocks) {
        if (!std::holds_alternative<box_primitive>(b->shape.primitive)) {  // only a box mirrors into a box
            seen.push_back(b);
            continue;
        }
        cuboid_t box = b->shape.outer;
        bool stretched = false;
        for (int a = 0; a < 3; ++a) {
            const double w0 = window.min.coord[a].value, w1 = window.max.coord[a].value;
            const double b0 = box.min.coord[a].value, b1 = box.max.coord[a].value;
            const bool on_low = std::fabs(b0 - w0) <= sea::epsilon,
                       on_high = std::fabs(b1 - w1) <= sea::epsilon;
            if (on_low && on_high) {
                // Its images repeat it: one window length each way holds
                // every cube that reaches less than that beyond a face.
                box.min.coord[a] = w0 - (w1 - w0);
                box.max.coord[a] = w1 + (w1 - w0);
            } else if (on_low) {
                box.min.coord[a] = w0 - (b1 - w0);
            } else if (on_high) {
                box.max.coord[a] = w1 + (w1 - b0);
            }
            stretched = stretched || on_low || on_high;
        }
        if (!stretched) {
            seen.push_back(b);
            continue;
        }
        medium_block& copy = store.emplace_back(shape_t(box), b->value);
        copy.medium = b->medium;
        copy.conformal_index = b->conformal_index;
        copy.priority = b->priority;
        copy.stratified = b->stratified;
        seen.push_back(&copy);
    }
    return seen;
}

}  // namespace tolvar
