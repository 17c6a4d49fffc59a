#pragma once
// How the two uniform block grids of a run are laid out: the box each grid
// covers and the upper bound of the divisor that turns the box's shortest
// edge into the cell edge (the lower bound is always 1). Long thin boxes get
// coarse grids over the whole window; many dense dielectric blocks get finer
// cells.

#include <cstddef>

#include "geometry/shapes.h"

namespace tolvar {

struct grid_plan {
    cuboid_t box{};
    int upper = 1;
};

// The conductor grid: the window cut to the box the conductor index covers,
// unless that box is more than 1000 times longer than its shortest edge (or
// flat, or empty), when the grid covers the whole window.
grid_plan plan_conductor_grid(const cuboid_t& window, const cuboid_t& index_space, std::size_t block_count);

// The dielectric grid over the conformal blocks. `fill_ratio` is the summed
// volume of their bounding boxes over the volume of `conformal_box`, their
// bounding box.
grid_plan plan_dielectric_grid(const cuboid_t& window, bool has_conformal, std::size_t block_count,
                               double fill_ratio, const cuboid_t& conformal_box);

// `box` with every flat (or inverted) axis widened about its centre to the
// box's shortest real edge, or to 1 when no edge is real, so that a grid never
// divides by a zero edge.
cuboid_t usable_grid_box(const cuboid_t& box);

}  // namespace tolvar
