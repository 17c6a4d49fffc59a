#pragma once
// Slow, independent references for the property tests: separating-axis tests,
// bisections and shoelace areas on plain doubles, and seeded generators of
// convex polygons.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/shapes.h"

namespace tolvar::testing {

struct vec2 {
    double x, y;
};

inline std::vector<vec2> to_vec(const point2* p, std::size_t n) {
    std::vector<vec2> r;
    for (std::size_t i = 0; i < n; ++i) r.push_back({p[i].coord[0].value, p[i].coord[1].value});
    return r;
}

inline double shoelace_area(const std::vector<vec2>& p) {
    double s = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const vec2& a = p[i];
        const vec2& b = p[(i + 1) % p.size()];
        s += a.x * b.y - a.y * b.x;
    }
    return s / 2;
}

// Outward normals of a convex polygon's edges plus the two axes (the normals
// of an L-infinity square); enough axes for the separating-axis test of two
// convex polygons one of which may be widened by a square.
inline std::vector<vec2> candidate_axes(const std::vector<vec2>& a, const std::vector<vec2>& b) {
    std::vector<vec2> axes{{1, 0}, {0, 1}};
    for (const auto* poly : {&a, &b})
        for (std::size_t i = 0; i < poly->size(); ++i) {
            const vec2& p = (*poly)[i];
            const vec2& q = (*poly)[(i + 1) % poly->size()];
            const double ex = q.x - p.x, ey = q.y - p.y;
            const double len = std::hypot(ex, ey);
            if (len > 1e-12) axes.push_back({ey / len, -ex / len});
        }
    return axes;
}

inline void project(const std::vector<vec2>& p, const vec2& n, double& lo, double& hi) {
    lo = hi = p[0].x * n.x + p[0].y * n.y;
    for (const vec2& v : p) {
        const double d = v.x * n.x + v.y * n.y;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
}

// Largest Euclidean gap over the separating axes: positive when the convex
// hulls are apart (a lower bound of their distance), minus the smallest
// penetration along an axis when they overlap.
inline double separation(const std::vector<vec2>& a, const std::vector<vec2>& b) {
    double best = -1e300;
    for (const vec2& n : candidate_axes(a, b)) {
        double alo, ahi, blo, bhi;
        project(a, n, alo, ahi);
        project(b, n, blo, bhi);
        best = std::max(best, std::max(blo - ahi, alo - bhi));
    }
    return best;
}

// Exact L-infinity distance between disjoint convex hulls: a widened by the
// square of half side t meets b exactly when every axis gap is at most
// t * |n|_1, so the distance is the largest gap / |n|_1.
inline double linf_gap(const std::vector<vec2>& a, const std::vector<vec2>& b) {
    double best = -1e300;
    for (const vec2& n : candidate_axes(a, b)) {
        double alo, ahi, blo, bhi;
        project(a, n, alo, ahi);
        project(b, n, blo, bhi);
        best = std::max(best, std::max(blo - ahi, alo - bhi) / (std::fabs(n.x) + std::fabs(n.y)));
    }
    return best;
}

// Whether q lies inside the anticlockwise convex polygon p (boundary included).
inline bool inside_convex(const std::vector<vec2>& p, const vec2& q) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        const vec2& a = p[i];
        const vec2& b = p[(i + 1) % p.size()];
        if ((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x) < 0) return false;
    }
    return true;
}

// Largest t for which pred(t) holds, pred monotone (true then false) on [0, hi].
template <class Pred>
double bisect_largest(Pred pred, double hi) {
    double lo = 0;
    for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
        const double mid = (lo + hi) / 2;
        (pred(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Signed L-infinity distance from q to a convex anticlockwise polygon:
// outside the gap of the separating axes, inside minus the half side of the
// largest square round q that fits in it.
inline double linf_signed_distance(const std::vector<vec2>& poly, const vec2& q) {
    if (!inside_convex(poly, q)) return linf_gap(poly, {q});
    return -bisect_largest(
        [&](double t) {
            for (double sx : {-1.0, 1.0})
                for (double sy : {-1.0, 1.0})
                    if (!inside_convex(poly, {q.x + sx * t, q.y + sy * t})) return false;
            return true;
        },
        1e3);
}

// A random convex anticlockwise polygon of n vertices (3 to 8): points at
// sorted angles on a circle, sheared and scaled, moved to (cx, cy). A quarter
// of the shapes are axis-parallel rectangles or right trapezoids so that
// axis-parallel edges are exercised too.
inline std::vector<vec2> random_convex(std::mt19937_64& rng, std::size_t n, double cx, double cy,
                                       double size) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<vec2> p;
    const double kind = u(rng);
    if (n == 4 && kind < 0.15) {
        const double w = size * (0.2 + u(rng)), h = size * (0.2 + u(rng));
        p = {{cx - w, cy - h}, {cx + w, cy - h}, {cx + w, cy + h}, {cx - w, cy + h}};
        return p;
    }
    if (n == 4 && kind < 0.25) {
        const double w = size * (0.2 + u(rng)), h = size * (0.2 + u(rng)), s = w * (u(rng) * 1.6 - 0.8);
        p = {{cx - w, cy - h}, {cx + w, cy - h}, {cx + w + s, cy + h}, {cx - w, cy + h}};
        return p;
    }
    std::vector<double> angles;
    // Angles spread by at least a little so that no two vertices coincide.
    while (angles.size() < n) {
        const double a = u(rng) * 2 * M_PI;
        bool close = false;
        for (double b : angles) close |= std::fabs(std::remainder(a - b, 2 * M_PI)) < 0.2;
        if (!close) angles.push_back(a);
    }
    std::sort(angles.begin(), angles.end());
    const double sx = size * (0.3 + u(rng)), sy = size * (0.3 + u(rng)), shear = u(rng) - 0.5;
    for (double a : angles) {
        const double x = std::cos(a), y = std::sin(a);
        p.push_back({cx + sx * (x + shear * y), cy + sy * y});
    }
    return p;
}

inline nprism_t make_prism(const std::vector<vec2>& p, double z0, double z1) {
    nprism_t r;
    r.count = p.size();
    for (std::size_t i = 0; i < p.size(); ++i) r.vertices[i] = {p[i].x, p[i].y};
    r.z0 = z0;
    r.z1 = z1;
    return r;
}

}  // namespace tolvar::testing
