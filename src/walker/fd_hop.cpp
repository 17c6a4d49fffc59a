#include "walker/fd_hop.h"

#include <cmath>

namespace tolvar {

namespace {

// (2k + 1) / 24 - 1: the panel centre's coordinate along a face edge.
double panel_centre(int k) { return (2.0 * k + 1.0) / voxel_panels_per_edge - 1.0; }

}  // namespace

basic_point<double, 3> idx_b_inverse(int p) {
    const int face = p / voxel_panels_per_face;
    const int row = (p % voxel_panels_per_face) / voxel_panels_per_edge;
    const int col = p % voxel_panels_per_edge;
    const double a = panel_centre(col), b = panel_centre(row);
    switch (face) {
        case 0:
            return {a, b, -1.0};
        case 1:
            return {a, b, 1.0};
        case 2:
            return {a, -1.0, b};
        case 3:
            return {a, 1.0, b};
        case 4:
            return {-1.0, a, b};
        default:
            return {1.0, a, b};
    }
}

ggft_solver::solver_code voxel_weight_code(std::uint64_t axis) {
    switch (axis) {
        case 0:
            return ggft_solver::weight_x;
        case 1:
            return ggft_solver::weight_y;
        default:
            return ggft_solver::weight_z;
    }
}

std::size_t draw_voxel_panel(const ggft_solver& solver, double u) {
    // The solver ends its distribution in exactly 1 and u < 1, so the search
    // always finds a panel; the clamp only guards a solve gone wrong.
    const double* cdf = solver.result.data();
    std::size_t first = 0, n = ggft_solver::panels;
    while (n > 0) {
        const std::size_t half = n / 2;
        if (cdf[first + half] < u) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first < static_cast<std::size_t>(ggft_solver::panels) ? first : ggft_solver::panels - 1;
}

void fdm_hop(hop_context& ctx, ggft_solver& solver, sea::double_wrapper half_size, bool first) {
    const double h = half_size.value;
    basic_point<double, 3> offset;
    if (first) {
        solver.solve(voxel_weight_code(ctx.start_face % 3));
        const std::size_t p = draw_voxel_panel(solver, ctx.rng());
        offset = idx_b_inverse(static_cast<int>(p));
        // The weight solve's values are fluxes through the panels for a start
        // face on the negative side; a start face whose outward normal points
        // along +axis (codes 0, 1, 2) sees them with the opposite sign.
        double s = solver.signs[p] ? 1.0 : -1.0;
        if (ctx.start_face <= 2) s = -s;
        if (!ctx.restarted)
            ctx.weight *= s * solver.sum * solver.eps_mean / h;
        else
            ctx.weight = s * solver.sum >= 0.0 ? std::fabs(ctx.weight) : -std::fabs(ctx.weight);
        ++ctx.counters.wvt_fdm;
        // The first hop's cube is never turned.
        ctx.hops += 1;
        for (int i = 0; i < 3; ++i) ctx.point[i] = ctx.point[i].value + offset[i] * h;
        return;
    }
    solver.solve(ggft_solver::green);
    const std::size_t p = draw_voxel_panel(solver, ctx.rng());
    offset = idx_b_inverse(static_cast<int>(p));
    ++ctx.counters.gft_fdm;
    move_by_offset(ctx, offset, h);
}

}  // namespace tolvar
