#include "spatial/candidate_list.h"

#include <algorithm>
#include <cmath>

#include "geometry/distance.h"
#include "support/configure.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;
double tmax(double a, double b) { return b - eps > a ? b : a; }
double tmin(double a, double b) { return b < a - eps ? b : a; }

}  // namespace

void candidate_list::reset(spacemgr_t list_kind, const configure& config, const point3& cell_centre,
                           sea::double_wrapper cell_half, sea::double_wrapper reach) {
    kind = list_kind;
    dominate_group = config.spacemgr.spacemgr_dominate_group;
    dominate_group_opt = config.spacemgr.spacemgr_dominate_group_opt;
    rotated_cube = config.rotated_cube;
    centre = cell_centre;
    half = cell_half;
    scope = reach;
    bound = reach;
    candidates.clear();
}

candidate_list::candidate candidate_list::make(const wire_block& block, sea::double_wrapper lower) const {
    const bool manhattan = block.shape.cuboid() != nullptr;
    return {&block, lower, manhattan, rotated_cube && !manhattan ? 2 : 1};
}

void candidate_list::add(const candidate& n) {
    if (kind == spacemgr_all_unpruned) {
        candidates.push_back(n);
        return;
    }
    if (kind == spacemgr_nonmanhattan_unpruned) {
        if (!n.manhattan) candidates.push_back(n);
        return;
    }
    const double h = half;
    // The farthest n can be from a point of the cell, times its weight. For a
    // box, lower + 2H is exact whichever lower bound the list keeps; a
    // cylinder or prism is measured to its shape, because lists that keep
    // bounding-box lower bounds would otherwise prune blocks that are nearer
    // than n somewhere in the cell.
    const double farthest = n.manhattan ? n.lower + 2.0 * h : manhattan_distance(centre, n.block->shape) + h;
    const double reach = farthest * n.weight;
    if (bound.value - eps > reach) bound = reach;
    for (std::size_t i = 0; i < candidates.size();) {
        const candidate& e = candidates[i];
        const double lower = e.lower;
        const bool useless = lower >= bound.value - eps || (lower >= -eps && dominate(n, e));
        if (useless) {
            candidates[i] = candidates.back();
            candidates.pop_back();
        } else {
            ++i;
        }
    }
    if (kind == spacemgr_nonmanhattan && n.manhattan) return;
    if (kind == spacemgr_manhattan && !n.manhattan) return;
    candidates.push_back(n);
}

bool candidate_list::try_add(const candidate& n) {
    if (!(n.lower.value < bound.value - eps)) return false;
    if (kind != spacemgr_nonmanhattan_unpruned && kind != spacemgr_all_unpruned && n.lower.value >= -eps) {
        for (const candidate& e : candidates)
            if (e.block == n.block || dominate(e, n)) return false;
    }
    add(n);
    return true;
}

void candidate_list::complete() {
    if (kind == spacemgr_unused) return;
    const double limit = half + bound - eps;
    for (std::size_t i = 0; i < candidates.size();) {
        const candidate& e = candidates[i];
        if (!e.manhattan && manhattan_distance(centre, e.block->shape).value >= limit) {
            candidates[i] = candidates.back();
            candidates.pop_back();
        } else {
            ++i;
        }
    }
    // Plain order on the raw values: a strict weak order that also puts a
    // before b whenever a.lower < b.lower - 1e-10.
    std::sort(candidates.begin(), candidates.end(),
              [](const candidate& a, const candidate& b) { return a.lower.value < b.lower.value; });
    candidates.shrink_to_fit();
}

bool candidate_list::dominate(const candidate& a, const candidate& b) const {
    if (!rotated_cube && dominate_group_opt) return dominate_group_optimized(a, b);
    if (!dominate_group) return dominate_new_pellin(a, b);
    return dominate_new_pellin(a, b) || dominate_group_test(a, b);
}

bool candidate_list::dominate_new_pellin(const candidate& a, const candidate& b) const {
    return dominate_new_pellin(a.block->shape.inner, b.block->shape.outer, a.weight);
}

bool candidate_list::dominate_new_pellin(const cuboid_t& a_box, const cuboid_t& b_box, int weight) const {
    const double h = half;
    const double lb = distance(b_box, centre) - h;
    // The reach that a's distance must stay within. A weight only stretches a
    // positive reach: when b's box overlaps the cell, dividing a negative lb
    // by the weight would let a dominate a block nearer than itself.
    const double reach = lb < 0.0 ? lb : lb / weight;
    if (reach < distance(a_box, centre) - h - eps) return false;
    const double t = lb - h;
    const double u = reach - h;
    for (int i = 0; i < 3; ++i) {
        const double c = centre.coord[i];
        if (!(std::max(b_box.min.coord[i] - t, c) + eps >= a_box.min.coord[i] - u)) return false;
        if (!(a_box.max.coord[i] + u + eps >= std::min(b_box.max.coord[i] + t, c))) return false;
    }
    return true;
}

bool candidate_list::dominate_group_test(const candidate& a, const candidate& b) const {
    const std::vector<cuboid_t>& inner = a.block->shape.inner_boxes;
    const std::vector<cuboid_t>& outer = b.block->shape.outer_boxes;
    if (inner.size() <= 1 && outer.size() <= 1) return false;
    for (const cuboid_t& q : outer) {
        bool covered = false;
        for (const cuboid_t& p : inner)
            if (dominate_new_pellin(p, q, a.weight)) {
                covered = true;
                break;
            }
        if (!covered) return false;
    }
    return true;
}

bool candidate_list::dominate_group_optimized(const candidate& a, const candidate& b) const {
    if (dominate_new_pellin(a, b)) return true;
    const std::vector<cuboid_t>& inner = a.block->shape.inner_boxes;
    const std::vector<cuboid_t>& outer = b.block->shape.outer_boxes;
    if (inner.size() <= 1 && outer.size() <= 1) return false;
    const double la = manhattan_distance(centre, a.block->shape) - half;
    for (const cuboid_t& q : outer) {
        const double lq = distance(q, centre) - half;
        if (la - eps > lq) return false;
        if (!dominate_group_optimize_impl(inner, q, lq)) return false;
    }
    return true;
}

namespace {

struct interval {
    double lo, hi;
};

// Appends [lo, hi] to the projections, merging it into the last interval when
// the two lie within 2 reach of each other.
void project(std::vector<interval>& list, double lo, double hi, double reach) {
    if (!list.empty()) {
        interval& last = list.back();
        if (hi + reach + eps >= last.lo - reach && lo - reach <= last.hi + reach + eps) {
            last.lo = std::min(last.lo, lo);
            last.hi = std::max(last.hi, hi);
            return;
        }
    }
    list.push_back({lo, hi});
}

}  // namespace

bool candidate_list::dominate_group_optimize_impl(const std::vector<cuboid_t>& inner, const cuboid_t& q,
                                                  sea::double_wrapper reach) const {
    if (inner.empty()) return false;
    const double h = half, d = reach;
    const int side = relative_direction(cube_t{centre, half}, q);
    const int axis = side % 3;
    const bool plus = side < 3;
    const auto covers = [&](const interval& v, int m) {
        const double c = centre.coord[m];
        return v.lo - eps <= tmax(q.min.coord[m], c - h + d) && v.hi >= tmin(q.max.coord[m], c + h - d) - eps;
    };
    const interval z_extent{inner.front().min.coord[2], inner.front().max.coord[2]};
    if (axis != 2 && !covers(z_extent, 2)) return false;

    std::vector<interval> x_list, y_list;
    const double c = centre.coord[axis];
    for (const cuboid_t& p : inner) {
        const double lo = axis == 2 ? z_extent.lo : double(p.min.coord[axis]);
        const double hi = axis == 2 ? z_extent.hi : double(p.max.coord[axis]);
        const bool between = plus ? (lo <= q.min.coord[axis] + eps && hi + d + eps >= c + h)
                                  : (hi + eps >= q.max.coord[axis] && lo - d <= c - h + eps);
        if (!between) continue;
        if (axis != 0) project(x_list, p.min.coord[0], p.max.coord[0], d);
        if (axis != 1) project(y_list, p.min.coord[1], p.max.coord[1], d);
        if (axis == 2) {
            const bool x_covered =
                std::any_of(x_list.begin(), x_list.end(), [&](const interval& v) { return covers(v, 0); });
            const bool y_covered =
                std::any_of(y_list.begin(), y_list.end(), [&](const interval& v) { return covers(v, 1); });
            if (x_covered && y_covered) return true;
        }
    }
    if (axis == 2) return false;
    const int remaining = axis == 0 ? 1 : 0;
    const std::vector<interval>& list = remaining == 0 ? x_list : y_list;
    return std::any_of(list.begin(), list.end(), [&](const interval& v) { return covers(v, remaining); });
}

const nearest_info& unused_answer() {
    static const nearest_info dummy{nullptr, geometry_infinity, geometry_infinity};
    return dummy;
}

}  // namespace tolvar
