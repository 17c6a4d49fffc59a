#pragma once
// The extraction window as a walk meets it after every hop: the inside test,
// the fold of a point back into a reflecting (Neumann) window, the distances
// to an absorbing (Dirichlet) window's faces that bound every transition
// cube, and the in-plane distance to the window's side walls that a turned
// transition cube must respect in a reflecting window.
//
// All of them run once per hop; they are inline and touch nothing but their
// arguments.

#include <algorithm>
#include <cmath>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"

namespace tolvar {

// Boundary kinds of a window.
enum window_boundary : int { no_boundary = 0, dirichlet_boundary = 1, neumann_boundary = 2 };

// A point on a window face, within 1e-10, is inside.
inline bool inside_window(const point3& p, const cuboid_t& window) {
    for (int a = 0; a < 3; ++a) {
        const double c = p.coord[a].value;
        if (!(window.min.coord[a].value - sea::epsilon <= c && c <= window.max.coord[a].value + sea::epsilon))
            return false;
    }
    return true;
}

// One coordinate folded back into [lo, hi] as the mirror images of the window
// repeat with period 2 (hi - lo): a point that crossed a face by d comes back
// d inside that face. A coordinate strictly inside (beyond 1e-10 from both
// faces) is returned unchanged.
inline double neumann_fold(double p, double lo, double hi) {
    if (lo + sea::epsilon < p && p < hi - sea::epsilon) return p;
    const double length = hi - lo;
    const double t = p - lo;
    const double a = t - sea::epsilon > 0.0 ? t : (t < -sea::epsilon ? -t : 0.0);
    const double r = std::fmod(a, 2.0 * length);
    const double m = length - r;
    if (m - sea::epsilon > 0.0) return hi - m;
    if (m < -sea::epsilon) return hi + m;
    return hi;
}

inline void neumann_fold(point3& p, const cuboid_t& window) {
    for (int a = 0; a < 3; ++a)
        p.coord[a] = neumann_fold(p.coord[a].value, window.min.coord[a].value, window.max.coord[a].value);
}

// Cube (L-infinity) distances from a point to the faces of a window: `side`
// to the nearest of the four side walls, `wall` to the nearest of all six
// faces; both negative outside. Six subtractions and their minima, without
// branches, as every hop in an absorbing window needs them.
struct window_gaps {
    double side;
    double wall;
};

inline window_gaps gaps_to_window(const point3& p, const cuboid_t& window) {
    // std::min, not std::fmin: the compiler makes each a single minimum
    // instruction, where fmin is a library call that minds NaNs.
    const double x = p.coord[0].value, y = p.coord[1].value, z = p.coord[2].value;
    const double side = std::min(std::min(x - window.min.coord[0].value, window.max.coord[0].value - x),
                                 std::min(y - window.min.coord[1].value, window.max.coord[1].value - y));
    const double vertical = std::min(z - window.min.coord[2].value, window.max.coord[2].value - z);
    return {side, std::min(side, vertical)};
}

// Signed L-infinity distance in the x-y plane from p to the footprint of the
// box: positive outside, and inside minus the distance to the nearest side
// wall. The later of two values within 1e-10 of each other loses.
inline sea::double_wrapper horizontal_manhattan_distance(const point2& p, const cuboid_t& box) {
    auto gap = [&](int a) {
        const double below = box.min.coord[a].value - p.coord[a].value;
        const double above = p.coord[a].value - box.max.coord[a].value;
        return above - sea::epsilon > below ? above : below;
    };
    const double dx = gap(0), dy = gap(1);
    return dx < dy - sea::epsilon ? dy : dx;
}

}  // namespace tolvar
