/*
 * Moves the walker by half_size times a cube-frame offset, turned into the layout frame when the
 * cube is turned, and counts the hop.
 */
#include "kernels/hop_context.h"

namespace tolvar {

void move_by_offset(hop_context& ctx, basic_point<double, 3> offset, double half_size) {
    if (ctx.turned()) {
        // Turns the offset about z; with cosine 0 and sine 1, (1, 0) becomes (0, 1).
        const double x = offset[0] * ctx.cosine - offset[1] * ctx.sine;
        const double y = offset[0] * ctx.sine + offset[1] * ctx.cosine;
        offset[0] = x;
        offset[1] = y;
    }
    ctx.hops += 1;
    for (int i = 0; i < 3; ++i) ctx.point[i] = ctx.point[i].value + offset[i] * half_size;
}

}  // namespace tolvar
