/*
 * Chooses the box each of the two block grids covers and the upper bound of its divisor. The
 * conductor plan intersects the window with the index space and judges that cut by the ratio of
 * its longest to its shortest edge. The dielectric plan starts from the conformal box and may
 * widen it along its one shortest axis. It takes the bound from the fill ratio and the block
 * count. Both plans end in usable_grid_box, so no returned box has a flat axis.
 */
#include "app/grid_sizing.h"

#include <cmath>
#include <limits>

#include "geometry/distance.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;
constexpr double unbounded = std::numeric_limits<double>::infinity();

// Signed, so an inverted box gives a negative edge.
double edge(const cuboid_t& b, int axis) { return b.max.coord[axis] - b.min.coord[axis]; }

}  // namespace

grid_plan plan_conductor_grid(const cuboid_t& window, const cuboid_t& index_space, std::size_t block_count) {
    cuboid_t cut;
    for (int a = 0; a < 3; ++a) {
        cut.min.coord[a] = std::fmax(window.min.coord[a], index_space.min.coord[a]);
        cut.max.coord[a] = std::fmin(window.max.coord[a], index_space.max.coord[a]);
    }
    double const shortest = cut.minlen();
    double const longest = size_of(cut);
    // A cut box without volume (flat conductors, or an index outside the
    // window) is as long as a box can be: its ratio must not become NaN or a
    // division by zero.
    double const ratio = shortest > eps ? longest / shortest - eps : unbounded;

    grid_plan plan;
    // For example, a cut with shortest edge 1 and longest 2000 has a ratio just under 2000, so it
    // takes the whole window with upper 4.
    if (ratio > 4000) {
        plan.box = window;
        // With 50,000 blocks this gives 8; with 5,000 blocks it gives 6.
        plan.upper = block_count > 4'000'000 ? 10 : block_count > 40'000 ? 8 : 6;
    } else if (ratio > 1000) {
        plan.box = window;
        plan.upper = 4;
    } else {
        plan.box = cut;
        plan.upper = ratio > 500 ? 6 : 8;
    }
    plan.box = usable_grid_box(plan.box);
    return plan;
}

grid_plan plan_dielectric_grid(const cuboid_t& window, bool has_conformal, std::size_t block_count,
                               double fill_ratio, const cuboid_t& conformal_box) {
    grid_plan plan;
    if (!has_conformal) {
        // Nothing to find: one slab of cells on the window floor.
        plan.box = window;
        // The slab starts at the window floor and is as tall as the shorter of the window's x and
        // y edges.
        double const side = sea::tolerant_min(edge(window, 0), edge(window, 1));
        plan.box.max.coord[2] = window.min.coord[2] + side;
        plan.upper = 1;
        plan.box = usable_grid_box(plan.box);
        return plan;
    }
    // With fewer than 100 blocks, neither the fill ratio nor the conformal box is consulted.
    if (block_count < 100) {
        plan.box = usable_grid_box(window);
        plan.upper = 8;
        return plan;
    }

    double const f = fill_ratio;
    double factor;
    int fallback;
    // factor is how many times the shortest edge the longest may reach before widening. fallback
    // is the bound used when the fill ratio lies in (0.6, 1.2].
    if (block_count <= 14'400) {
        factor = f > 0.4 ? 400 : 500;
        fallback = 8;
    } else if (f > 0.5) {
        factor = 200;
        fallback = 4;
    } else {
        factor = 500;
        fallback = 8;
    }

    cuboid_t const& b = conformal_box;
    double const m = b.minlen();
    double const longest = size_of(b);
    plan.box = b;
    if (longest - eps > m * factor) {
        // A flat conformal box is infinitely thin for this rule: the widening
        // it would need has no bound, so the whole window is used.
        double const r = m > eps ? std::ceil(longest / m / factor - 1) : unbounded;
        if (r > 30) {
            plan.box = window;
        } else {
            double const dx = edge(b, 0), dy = edge(b, 1), dz = edge(b, 2);
            // Only an axis shorter than both others by more than eps is widened. On a tie, axis
            // stays -1 and the box is kept.
            int axis = -1;
            if (dx - eps > dz && dy - eps > dz)
                axis = 2;
            else if (dy - eps > dx && dz - eps > dx)
                axis = 0;
            else if (dz - eps > dy && dx - eps > dy)
                axis = 1;
            if (axis >= 0) {
                double const grow = r * m / 2;
                plan.box.min.coord[axis] = std::fmax(b.min.coord[axis] - grow, window.min.coord[axis]);
                plan.box.max.coord[axis] = std::fmin(b.max.coord[axis] + grow, window.max.coord[axis]);
            }
        }
    }

    // Denser fills get smaller bounds. At a fill ratio of 0.6 or less the bound follows block
    // count: 10,000 blocks give 2 and 16,000 give 4.
    if (f > 2)
        plan.upper = 2;
    else if (f > 1.2)
        plan.upper = 4;
    else if (f > 0.6)
        plan.upper = fallback;
    else
        plan.upper = block_count > 20'000 ? 8 : block_count > 14'400 ? 4 : block_count > 7'200 ? 2 : 8;
    plan.box = usable_grid_box(plan.box);
    return plan;
}

cuboid_t usable_grid_box(const cuboid_t& box) {
    double shortest_real = 0.0;
    for (int a = 0; a < 3; ++a) {
        double const e = edge(box, a);
        // Only a finite edge longer than eps counts, so flat, inverted or infinite edges never set
        // the pad.
        if (e > eps && std::isfinite(e) && (shortest_real == 0.0 || e < shortest_real)) shortest_real = e;
    }
    double const pad = shortest_real > 0.0 ? shortest_real : 1.0;
    cuboid_t result = box;
    for (int a = 0; a < 3; ++a) {
        // For example, with edges 0, 3 and 5, axis 0 becomes 3 wide about its old centre.
        if (edge(box, a) > eps) continue;
        double const centre = (box.min.coord[a] + box.max.coord[a]) / 2;
        result.min.coord[a] = centre - pad / 2;
        result.max.coord[a] = centre + pad / 2;
    }
    return result;
}

}  // namespace tolvar
