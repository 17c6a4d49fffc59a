#pragma once
// The coated unit cube [0, 1]^3 in its closed GROUND box (inner faces at -1
// and 2) as a finite-volume problem: one eighth of the box between three
// reflecting planes of symmetry, the coat [-t, 1 + t]^3 of one permittivity.
// A thin coat needs cells far finer than the box does, so its grids are
// graded: cells 0.025 wide at the cube's faces and the coat's, growing by 1.3
// a cell up to 0.15 away from them; each finer grid halves every cell of the
// one before. The test and the offline program that refines the grids
// (bench/coated_cube_reference.cpp) share these definitions.

#include <vector>

#include "fd_reference.h"

namespace tolvar::regression::coated_cube {

constexpr double eps0_aF = 8.854187817;  // aF/um

inline fd::box_problem eighth(double thickness, double permittivity) {
    fd::box_problem p;
    p.region = {{0.5, 0.5, 0.5}, {2, 2, 2}};
    p.sides = {fd::side::reflecting, fd::side::grounded,   fd::side::reflecting,
               fd::side::grounded,   fd::side::reflecting, fd::side::grounded};
    p.conductors = {{{{0, 0, 0}, {1, 1, 1}}, 1}};
    const double t = thickness;
    if (t > 0) p.media = {{{{-t, -t, -t}, {1 + t, 1 + t, 1 + t}}, permittivity}};
    return p;
}

// The graded grid of `level` (0 the coarsest).
inline fd::grid graded_grid(double thickness, int level) {
    std::vector<double> marks{1};
    if (thickness > 0) marks.push_back(1 + thickness);
    fd::grid g;
    for (int a = 0; a < 3; ++a) g.faces[a] = fd::graded_faces(0.5, 2, marks, 0.025, 1.3, 0.15);
    return fd::refined(g, 1 << level);
}

// The whole cube's capacitance in aF on the graded grid of `level`.
inline double capacitance_aF(double thickness, double permittivity, int level) {
    return 8 * fd::solve(eighth(thickness, permittivity), graded_grid(thickness, level)).charge * eps0_aF;
}

}  // namespace tolvar::regression::coated_cube
