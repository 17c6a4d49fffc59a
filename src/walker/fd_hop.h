#pragma once
// The finite-difference hop: the transition table of the very cube at hand,
// solved on its 24 x 24 x 24 voxel permittivity grid by the walker's voxel
// solver. A later hop draws a boundary panel from the Green's function
// solve; the first hop of a walk draws it from the weight solve of the start
// axis, which also gives the walk its weight. The point moves to the centre
// of the drawn panel.
//
// The caller fills the solver's permittivity grid for the cube first. One
// sparse solve per hop: the costliest hop there is, used only while the
// finite-difference switch of the configuration is on.

#include <cstddef>
#include <cstdint>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "kernels/hop_context.h"
#include "tables/ggft_solver.h"

namespace tolvar {

// Panels per face edge of the voxel cube, and per face.
inline constexpr int voxel_panels_per_edge = 24;
inline constexpr int voxel_panels_per_face = 576;

// Centre of voxel panel p on the cube [-1, 1]^3. Faces by p / 576: 0 z = -1,
// 1 z = +1, 2 y = -1, 3 y = +1, 4 x = -1, 5 x = +1; within a face row
// (p mod 576) / 24 and column p mod 24, the column along x on z and y faces
// and along y on x faces, the row along the remaining axis.
basic_point<double, 3> idx_b_inverse(int p);

// The weight solve of a start axis (0 x, 1 y, 2 z).
ggft_solver::solver_code voxel_weight_code(std::uint64_t axis);

// The first panel whose cumulative value is not below the draw u.
std::size_t draw_voxel_panel(const ggft_solver& solver, double u);

// Solves the cube whose permittivities the solver holds, draws a panel with
// one draw of the walker's random source and moves the walker to it. On a
// first hop (`first`) the walk weight of a first walk is multiplied by the
// signed factor sum x eps_mean / h; a restarted first hop keeps the
// magnitude and takes the factor's sign. A later hop in a turned cube is
// turned with it; a first hop never is.
void fdm_hop(hop_context& ctx, ggft_solver& solver, sea::double_wrapper half_size, bool first);

}  // namespace tolvar
