#pragma once
// Distances and overlap tests between points, boxes and block shapes.
//
// A transition cube around a point may grow until it touches a conductor, so
// the walk measures in the L-infinity (Chebyshev) metric; the "manhattan"
// functions below return that distance, signed: positive outside, negative
// inside. Every comparison carries the 1e-10 tolerance, and folds of several
// values go through the tolerant maximum from the first, so an earlier value
// wins ties.
//
// These run inside every hop and every index query: they are inline, take
// shapes by reference, allocate nothing and keep footprints in fixed buffers.

#include <cmath>
#include <cstddef>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"

namespace tolvar {

// Stands for an unbounded distance.
inline constexpr double geometry_infinity = 1e9;

// ---------------------------------------------------------------- box measures

// Signed separation of two boxes: the largest gap between disjoint boxes, or
// minus the smallest overlap depth.
inline sea::double_wrapper distance(const cuboid_t& a, const cuboid_t& b) {
    sea::double_wrapper g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = sea::tolerant_max(a.min.coord[i] - b.max.coord[i], b.min.coord[i] - a.max.coord[i]);
    return sea::tolerant_max(g[0], g[1], g[2]);
}

// Signed L-infinity distance from p to the box.
inline sea::double_wrapper distance(const cuboid_t& b, const point3& p) {
    sea::double_wrapper g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = sea::tolerant_max(b.min.coord[i] - p.coord[i], p.coord[i] - b.max.coord[i]);
    return sea::tolerant_max(g[0], g[1], g[2]);
}

// The boundary counts as inside.
inline bool contains(const cuboid_t& b, const point3& p) {
    for (int i = 0; i < 3; ++i) {
        if (!(b.min.coord[i].value <= p.coord[i].value + sea::epsilon)) return false;
        if (!(p.coord[i].value <= b.max.coord[i].value + sea::epsilon)) return false;
    }
    return true;
}

// Whether box `outer` holds box `inner`, every side within the tolerance.
inline bool contains(const cuboid_t& outer, const cuboid_t& inner) {
    for (int i = 0; i < 3; ++i)
        if (!(outer.min.coord[i].value <= inner.min.coord[i].value + sea::epsilon &&
              outer.max.coord[i].value + sea::epsilon >= inner.max.coord[i].value))
            return false;
    return true;
}

// The longest edge.
inline sea::double_wrapper size_of(const cuboid_t& b) {
    return sea::tolerant_max(b.max.coord[0] - b.min.coord[0], b.max.coord[1] - b.min.coord[1],
                             b.max.coord[2] - b.min.coord[2]);
}

// Whether the box of b lies inside the box of a within 1e-10. Compares the
// bounding boxes, which are the primitive boxes of cuboid shapes.
inline bool contained(const shape_t& a, const shape_t& b) {
    for (int i = 0; i < 3; ++i) {
        if (!(a.outer.min.coord[i].value <= b.outer.min.coord[i].value + sea::epsilon)) return false;
        if (!(b.outer.max.coord[i].value <= a.outer.max.coord[i].value + sea::epsilon)) return false;
    }
    return true;
}

// The side of the cube centre on which the box lies: 0..2 the +x, +y, +z
// side, 3..5 the -x, -y, -z side; the index of the largest of the six gaps,
// the lower index on ties.
inline int relative_direction(const cube_t& c, const cuboid_t& b) {
    const double gaps[6] = {
        b.min.coord[0] - c.centre.coord[0], b.min.coord[1] - c.centre.coord[1],
        b.min.coord[2] - c.centre.coord[2], c.centre.coord[0] - b.max.coord[0],
        c.centre.coord[1] - b.max.coord[1], c.centre.coord[2] - b.max.coord[2],
    };
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (gaps[i] - sea::epsilon > gaps[best]) best = i;
    return best;
}

// ------------------------------------------------------------ planar helpers

// With k = a x b (the z of the cross product), the perpendicular of c, as long
// as c, on the side to which (a x b) x c points. When |k| <= 1e-10 there is no
// such side: `out` is left untouched and the result is false.
inline bool triple_product_direction(const point2& a, const point2& b, const point2& c, point2& out) {
    const double k = a.coord[0] * b.coord[1] - a.coord[1] * b.coord[0];
    const double magnitude = sea::tolerant_abs(k);
    if (magnitude == 0.0) return false;
    out = {-k * c.coord[1] / magnitude, k * c.coord[0] / magnitude};
    return true;
}

// The same as a value; the zero vector when there is no direction.
inline point2 tripleProduct(const point2& a, const point2& b, const point2& c) {
    point2 r{0.0, 0.0};
    triple_product_direction(a, b, c, r);
    return r;
}

// Euclidean length of a planar vector.
inline double length_of(const point2& v) {
    return std::sqrt(static_cast<double>(v.coord[0]) * v.coord[0] +
                     static_cast<double>(v.coord[1]) * v.coord[1]);
}

// Distance from p to the line through a and b. When a and b coincide there is
// no line; the distance to the point a is returned instead of a division by 0.
inline double point_to_line_distance(const point2& p, const point2& a, const point2& b) {
    const double len = length_of(b - a);
    if (len == 0.0) return length_of(p - a);
    const double cross = (p.coord[1] - a.coord[1]) * (b.coord[0] - a.coord[0]) -
                         (b.coord[1] - a.coord[1]) * (p.coord[0] - a.coord[0]);
    return sea::tolerant_abs(cross) / len;
}

// Rotation of p by -angle (radians).
inline point2 coord_transfer(const point2& p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {p.coord[0] * c + p.coord[1] * s, p.coord[1] * c - p.coord[0] * s};
}

// q lies within the bounding box of p and r widened by 1e-10.
inline bool onSegment(const point2& p, const point2& q, const point2& r) {
    for (int i = 0; i < 2; ++i) {
        if (!(q.coord[i].value <= sea::tolerant_max(p.coord[i], r.coord[i]).value + sea::epsilon))
            return false;
        if (!(q.coord[i].value + sea::epsilon >= sea::tolerant_min(p.coord[i], r.coord[i]).value))
            return false;
    }
    return true;
}

// p lies on the segment ab: collinear within 1e-10 and not beyond both ends in
// any coordinate.
inline bool is_point_on_segment(const point2& p, const point2& a, const point2& b) {
    const double cross = (p.coord[0] - a.coord[0]) * (p.coord[1] - b.coord[1]) -
                         (p.coord[1] - a.coord[1]) * (p.coord[0] - b.coord[0]);
    if (!(std::fabs(cross) < sea::epsilon)) return false;
    for (int i = 0; i < 2; ++i) {
        const double pv = p.coord[i], av = a.coord[i], bv = b.coord[i];
        if (pv - sea::epsilon > av && pv - sea::epsilon > bv) return false;
        if (av - sea::epsilon > pv && bv - sea::epsilon > pv) return false;
    }
    return true;
}

// v scaled to unit length. A zero vector has no direction and stays zero:
// polygons that revisit a vertex produce such edges, and the callers treat a
// zero vector as contributing nothing.
inline point2 normalized_vector(const point2& v) {
    const double len = length_of(v);
    if (len == 0.0) return {0.0, 0.0};
    return {v.coord[0] / len, v.coord[1] / len};
}

// ------------------------------------------------------ convex hull overlap

namespace detail {

// The vertex of p with the largest dot product with d; a later vertex wins
// only when larger by more than 1e-10.
inline const point2& support(const point2* p, std::size_t n, const point2& d) {
    std::size_t best = 0;
    double best_dot = dot(p[0], d);
    for (std::size_t i = 1; i < n; ++i) {
        const double v = dot(p[i], d);
        if (v - sea::epsilon > best_dot) {
            best = i;
            best_dot = v;
        }
    }
    return p[best];
}

// The rounds after which the overlap search gives up.
inline constexpr int gjk_round_limit = 9;

// Two-dimensional GJK on the Minkowski difference A - B. `rounds` receives the
// rounds spent; gjk_round_limit + 1 means the search ran out without deciding.
inline bool gjk_overlap(const point2* a, std::size_t na, const point2* b, std::size_t nb, int& rounds) {
    rounds = 0;
    const point2 down_left{-1.0, -1.0}, up_right{1.0, 1.0};
    point2 s = support(a, na, down_left) - support(b, nb, up_right);
    if (dot(s, down_left) <= sea::epsilon) return false;
    point2 t = support(a, na, up_right) - support(b, nb, down_left);
    if (dot(t, up_right) <= sea::epsilon) return false;

    point2 d;
    // No direction: the origin lies on the line through S and T, hence between them.
    if (!triple_product_direction(t - s, -s, t - s, d)) return true;

    // The length of d is that of the current simplex edge, so this threshold
    // accepts an edge shorter than 1e-4 in both coordinates as reaching the
    // origin: such a gap counts as zero width.
    constexpr double short_edge = 1e-4 - 1e-10;
    for (rounds = 1; rounds <= gjk_round_limit; ++rounds) {
        if (sea::tolerant_abs(d.coord[0]).value < short_edge &&
            sea::tolerant_abs(d.coord[1]).value < short_edge)
            return true;
        const point2 p = support(a, na, d) - support(b, nb, -d);
        if (dot(p, d) <= sea::epsilon) return false;
        point2 toward_t, toward_s;
        if (!triple_product_direction(p - s, t - s, p - s, toward_t)) return true;
        if (!triple_product_direction(p - t, s - t, p - t, toward_s)) return true;
        if (dot(s, toward_t) > sea::epsilon) {
            // The origin lies outside the edge S P.
            t = p;
            d = -toward_t;
        } else if (dot(t, toward_s) > sea::epsilon) {
            // The origin lies outside the edge T P.
            s = p;
            d = -toward_s;
        } else {
            return true;  // inside the triangle S, T, P
        }
    }
    return false;
}

// The corners of a box's footprint in the order the overlap test expects.
inline void box_footprint(const cuboid_t& c, point2* out) {
    out[0] = {c.min.coord[0], c.min.coord[1]};
    out[1] = {c.min.coord[0], c.max.coord[1]};
    out[2] = {c.max.coord[0], c.min.coord[1]};
    out[3] = {c.max.coord[0], c.max.coord[1]};
}

// Footprint vertices of a shape: a prism's own vertices, otherwise the
// corners of the bounding box. The buffer holds the most vertices a prism can
// have, so a larger prism than the layout's 4-vertex pieces cannot overrun it.
inline std::size_t footprint(const shape_t& s, point2* out) {
    if (const nprism_t* prism = s.prism()) {
        const nprism_t& p = *prism;
        const std::size_t n = p.count < nprism_t::max_vertices ? p.count : nprism_t::max_vertices;
        for (std::size_t i = 0; i < n; ++i) out[i] = p.vertices[i];
        return n;
    }
    box_footprint(s.outer, out);
    return 4;
}

inline sea::double_wrapper horizontal_box_gap(const cuboid_t& b, const point2& p) {
    return sea::tolerant_max(sea::tolerant_max(b.min.coord[0] - p.coord[0], p.coord[0] - b.max.coord[0]),
                             sea::tolerant_max(b.min.coord[1] - p.coord[1], p.coord[1] - b.max.coord[1]));
}

}  // namespace detail

// Whether the convex hulls of the two vertex sets overlap; touching along an
// edge counts as overlap, a shared corner does not.
inline bool isIntersect(const point2* a, std::size_t na, const point2* b, std::size_t nb) {
    if (na == 0 || nb == 0) return false;
    int rounds;
    return detail::gjk_overlap(a, na, b, nb, rounds);
}

// Whether box c and shape s overlap (touching boxes do not). A cylinder is
// tested by its bounding square.
inline bool isIntersect(const cuboid_t& c, const shape_t& s) {
    if (!(distance(c, s.outer).value < -sea::epsilon)) return false;
    if (s.cuboid()) return true;
    point2 box[4];
    detail::box_footprint(c, box);
    point2 shape_points[nprism_t::max_vertices];
    const std::size_t n = detail::footprint(s, shape_points);
    return isIntersect(box, 4, shape_points, n);
}

// ------------------------------------------------------------ shape distances

// Signed L-infinity distance in the x-y plane from p to the footprint of a
// block, one function per kind of primitive (a box's is
// detail::horizontal_box_gap).

inline sea::double_wrapper horizontal_manhattan_distance(const point2& p, const cylinder_t& c) {
    const sea::double_wrapper a = sea::tolerant_abs(p.coord[0] - c.x);
    const sea::double_wrapper b = sea::tolerant_abs(p.coord[1] - c.y);
    const double m = a - b;
    if (c.radius - sea::epsilon > sea::tolerant_abs(m).value) {
        // The L-infinity square first meets the circle with a corner: the
        // corner (a - t, b - t) lies at distance r from the centre.
        return ((a + b) - std::sqrt(2.0 * c.radius * c.radius - m * m)) / 2.0;
    }
    return sea::tolerant_max(a, b) - c.radius;
}

// `bounds` is the prism's bounding box (the shape's outer box).
inline sea::double_wrapper horizontal_manhattan_distance(const point2& p, const nprism_t& prism,
                                                         const cuboid_t& bounds) {
    // The bounding-box sides and the slanted edge lines are together every
    // supporting line on which an L-infinity square first touches a convex
    // polygon (axis-parallel edges lie on the box), so their largest signed
    // distance is exact inside and outside.
    sea::double_wrapper result = detail::horizontal_box_gap(bounds, p);
    const std::size_t n = prism.count < nprism_t::max_vertices ? prism.count : nprism_t::max_vertices;
    for (std::size_t i = 0; i < n; ++i) {
        const point2& v = prism.vertices[i];
        const point2& w = prism.vertices[i + 1 == n ? 0 : i + 1];
        const double ex = w.coord[0] - v.coord[0], ey = w.coord[1] - v.coord[1];
        const double ax = sea::tolerant_abs(ex).value, ay = sea::tolerant_abs(ey).value;
        if (ax < sea::epsilon || ay < sea::epsilon) continue;  // axis-parallel: on the box
        // Positive on the outer side of an anticlockwise outline.
        const double d = (ey * (p.coord[0] - v.coord[0]) - ex * (p.coord[1] - v.coord[1])) / (ax + ay);
        if (d - sea::epsilon > result.value) result = d;
    }
    return result;
}

// The same for a shape of any kind.
inline sea::double_wrapper horizontal_manhattan_distance(const point2& p, const shape_t& s) {
    return visit_primitive(
        s, overloaded{
               [&](const cuboid_t& box) { return detail::horizontal_box_gap(box, p); },
               [&](const cylinder_t& c) { return horizontal_manhattan_distance(p, c); },
               [&](const nprism_t& prism) { return horizontal_manhattan_distance(p, prism, s.outer); },
           });
}

// The distance that bounds a transition cube around p.
inline sea::double_wrapper manhattan_distance(const point3& p, const shape_t& s) {
    const sea::double_wrapper h = horizontal_manhattan_distance({p.coord[0], p.coord[1]}, s);
    const sea::double_wrapper gz =
        sea::tolerant_max(s.outer.min.coord[2] - p.coord[2], p.coord[2] - s.outer.max.coord[2]);
    return h.value < gz.value - sea::epsilon ? gz : h;
}

// L-infinity distance between two shapes (the clearance of floating blocks).
inline sea::double_wrapper manhattan_distance(const shape_t& a, const shape_t& b) {
    const sea::double_wrapper gz = sea::tolerant_max(a.outer.min.coord[2] - b.outer.max.coord[2],
                                                     b.outer.min.coord[2] - a.outer.max.coord[2]);
    if (!a.prism() && !b.prism()) {
        const sea::double_wrapper gx = sea::tolerant_max(a.outer.min.coord[0] - b.outer.max.coord[0],
                                                         b.outer.min.coord[0] - a.outer.max.coord[0]);
        const sea::double_wrapper gy = sea::tolerant_max(a.outer.min.coord[1] - b.outer.max.coord[1],
                                                         b.outer.min.coord[1] - a.outer.max.coord[1]);
        return sea::tolerant_max(gx, gy, gz);
    }
    point2 fa[nprism_t::max_vertices], fb[nprism_t::max_vertices];
    const std::size_t na = detail::footprint(a, fa);
    const std::size_t nb = detail::footprint(b, fb);
    if (isIntersect(fa, na, fb, nb)) return gz;
    // Disjoint convex footprints are nearest between a vertex of one and the
    // outline of the other.
    double h = geometry_infinity;
    for (std::size_t i = 0; i < na; ++i) {
        const double v = horizontal_manhattan_distance(fa[i], b);
        if (v < h - sea::epsilon) h = v;
    }
    for (std::size_t i = 0; i < nb; ++i) {
        const double v = horizontal_manhattan_distance(fb[i], a);
        if (v < h - sea::epsilon) h = v;
    }
    return gz.value - sea::epsilon > h ? gz : sea::double_wrapper(h);
}

}  // namespace tolvar
