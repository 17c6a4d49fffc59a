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
    switch (plane.kind) {
        case plane_t::rectangle_kind: {
            const rectangle_t& r = plane.rectangle;
            point3 p{r.x, r.y, r.z};
            const int axis = static_cast<int>(r.face % 3);
            p.coord[(axis + 1) % 3] += s * r.length1;
            p.coord[(axis + 2) % 3] += t * r.length2;
            return p;
        }
        case plane_t::triangle_kind: {
            const triangle_t& tr = plane.triangle;
            const point2 on_bc = operate(tr.b, tr.c, [s](sea::double_wrapper x, sea::double_wrapper y) {
                return middle_helper(x, y, s);
            });
            const double root = std::sqrt(t);
            const point2 q = operate(tr.a, on_bc, [root](sea::double_wrapper x, sea::double_wrapper y) {
                return middle_helper(x, y, root);
            });
            return point3{q.coord[0], q.coord[1], tr.z};
        }
        case plane_t::incline_kind: {
            const incline_t& in = plane.incline;
            return point3{in.x + s * in.dx, in.y + s * in.dy, in.z + t * in.height};
        }
        default:
            return point3{0.0, 0.0, 0.0};
    }
}

// The outward unit normal: the direction code's axis vector for rectangles
// and triangles (0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z); for an incline the
// right-hand perpendicular of its edge, outward for an anticlockwise prism.
inline point3 outter_normal(const plane_t& plane) {
    point3 n{0.0, 0.0, 0.0};
    switch (plane.kind) {
        case plane_t::rectangle_kind:
        case plane_t::triangle_kind: {
            const std::int64_t face =
                plane.kind == plane_t::rectangle_kind ? plane.rectangle.face : plane.triangle.face;
            n.coord[face % 3] = face < 3 ? 1.0 : -1.0;
            return n;
        }
        case plane_t::incline_kind: {
            const incline_t& in = plane.incline;
            const double length = std::sqrt(in.dx * in.dx + in.dy * in.dy);
            return point3{in.dy / length, -in.dx / length, 0.0};
        }
        default:
            return n;
    }
}

}  // namespace tolvar
