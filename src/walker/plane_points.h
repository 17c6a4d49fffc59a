#pragma once
// Points and outward normals of the faces that floating surfaces are made
// of: rectangles, horizontal triangles and the vertical walls over slanted
// prism edges (inclines). Uniform unit coordinates give a uniform point on
// the face. Both run inside a floating jump: inline, no allocation.

#include <cmath>

#include "geometry/point.h"
#include "geometry/shapes.h"

namespace tolvar {

// The point of `plane` at unit coordinates s and t in [0, 1]. A rectangle
// spans s along axis (a + 1) mod 3 and t along (a + 2) mod 3 of its face
// axis a; a triangle maps (s, t) through the square root of t, which keeps
// the density uniform over its area; an incline rises with t. Discs and
// cylinder sides never occur on a floating surface and give the origin.
inline point3 select_point(const plane_t& plane, double s, double t) {
    return std::visit(
        overloaded{
            [&](const rectangle_t& r) {
                point3 p{r.x, r.y, r.z};
                const int axis = static_cast<int>(r.face % 3);
                p.coord[(axis + 1) % 3] += s * r.length1;
                p.coord[(axis + 2) % 3] += t * r.length2;
                return p;
            },
            [&](const triangle_t& tr) {
                const point2 on_bc = operate(tr.b, tr.c, [s](sea::double_wrapper x, sea::double_wrapper y) {
                    return middle_helper(x, y, s);
                });
                const double root = std::sqrt(t);
                const point2 q = operate(tr.a, on_bc, [root](sea::double_wrapper x, sea::double_wrapper y) {
                    return middle_helper(x, y, root);
                });
                return point3{q.coord[0], q.coord[1], tr.z};
            },
            [&](const incline_t& in) {
                return point3{in.x + s * in.dx, in.y + s * in.dy, in.z + t * in.height};
            },
            [](const disc_t&) {
                return point3{0.0, 0.0, 0.0};
            },
            [](const cylinder_side_t&) {
                return point3{0.0, 0.0, 0.0};
            },
        },
        plane);
}

// The outward unit normal: the direction code's axis vector for rectangles
// and triangles (0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z); for an incline the
// right-hand perpendicular of its edge, outward for an anticlockwise prism.
inline point3 outter_normal(const plane_t& plane) {
    const auto axis_normal = [](std::int64_t face) {
        point3 n{0.0, 0.0, 0.0};
        n.coord[face % 3] = face < 3 ? 1.0 : -1.0;
        return n;
    };
    return std::visit(overloaded{
                          [&](const rectangle_t& r) { return axis_normal(r.face); },
                          [&](const triangle_t& tr) { return axis_normal(tr.face); },
                          [](const incline_t& in) {
                              const double length = std::sqrt(in.dx * in.dx + in.dy * in.dy);
                              return point3{in.dy / length, -in.dx / length, 0.0};
                          },
                          [](const disc_t&) {
                              return point3{0.0, 0.0, 0.0};
                          },
                          [](const cylinder_side_t&) {
                              return point3{0.0, 0.0, 0.0};
                          },
                      },
                      plane);
}

}  // namespace tolvar
