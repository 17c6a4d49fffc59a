#pragma once
// The value types of all geometry: boxes, vertical cylinders, vertical prisms,
// transition cubes, surface elements and the per-block shape with the boxes
// that the spatial index, the Gaussian surfaces and the walkers read.
// Coordinates are micrometres.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"

namespace tolvar {

// Axis-aligned box: minimum corner, then maximum corner.
struct cuboid_t {
    point3 min{};
    point3 max{};

    // Shortest edge (tolerant minimum of the x, y, z lengths).
    sea::double_wrapper minlen() const {
        return sea::tolerant_min(max.coord[0] - min.coord[0], max.coord[1] - min.coord[1],
                                 max.coord[2] - min.coord[2]);
    }

    // The box moved out by `by` on every side (in when negative).
    cuboid_t grown(double by) const {
        cuboid_t r = *this;
        for (int a = 0; a < 3; ++a) {
            r.min.coord[a] -= by;
            r.max.coord[a] += by;
        }
        return r;
    }

    // min ":" max ", xlen: " .. ", ylen: " .. ", zlen: " .. with "%.12f".
    void write_to(sea::writer& w) const;
};

// Vertical cylinder spanning z - half_height .. z + half_height.
struct cylinder_t {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double radius = 0.0;
    double half_height = 0.0;
};

// Vertical prism over a convex anticlockwise polygon of 3 to 8 vertices;
// vertices at and beyond `count` are unused. Blocks of a layout carry at most
// 4 (the pieces of the convex decomposition).
struct nprism_t {
    static constexpr std::size_t max_vertices = 8;

    point2 vertices[max_vertices]{};
    sea::double_wrapper z0{};
    sea::double_wrapper z1{};
    std::size_t count = 0;

    // Each vertex "(" x ", " y ")" and a space, then z0, a space, z1.
    void write_to(sea::writer& w) const;
};

// Vertical prism over any polygon, as read from a layout file. `count`
// mirrors vertices.size(): every operation here keeps the two equal and reads
// the vector.
struct nprism_large_t {
    std::size_t count = 0;
    std::vector<point2> vertices;
    sea::double_wrapper z0{};
    sea::double_wrapper z1{};

    // A new prism (owned by the caller) with the same vertices and heights;
    // throws sea::fatal_error "GEOMETRY ERROR.\n" after an error line when
    // the polygon has fewer than 3 or more than 8 vertices.
    nprism_t* to_nprism() const;

    // "pt " i ":" "(" x ", " y ")" per vertex, each line flushed, then
    // "z <min:" z0 ";max: " z1 ">" without a newline.
    void write_to(sea::writer& w) const;
};

// A cube by its centre and half side: the domain of one hop and the query of
// the block grids.
struct cube_t {
    point3 centre{};
    sea::double_wrapper half_side{};
};

// Face codes name the outward normal: 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z.

// Axis-aligned rectangle in the plane normal to axis (face mod 3), spanning
// length1 along axis (face + 1) mod 3 and length2 along (face + 2) mod 3 from
// the corner.
struct rectangle_t {
    double x, y, z;
    double length1;
    double length2;
    std::int64_t face;
};

// Horizontal disc.
struct disc_t {
    double x, y, z;
    double radius;
    std::int64_t face;
};

// Lateral surface of a vertical cylinder.
struct cylinder_side_t {
    double x, y, z;
    double radius;
    double half_height;
};

// Horizontal triangle at height z.
struct triangle_t {
    double z;
    point2 a, b, c;
    std::int64_t face;
};

// Vertical wall over the slanted edge from (x, y) to (x + dx, y + dy), rising
// from z by height.
struct incline_t {
    double x, y, z;
    double dx, dy;
    double height;
};

// A planar surface element; the payload named by `kind` is the live one.
struct plane_t {
    enum : int {
        rectangle_kind = 0,
        disc_kind = 1,
        cylinder_side_kind = 2,
        triangle_kind = 3,
        incline_kind = 4
    };

    union {
        rectangle_t rectangle;
        disc_t disc;
        cylinder_side_t cylinder_side;
        triangle_t triangle;
        incline_t incline;
    };
    int kind = -1;

    plane_t() : rectangle{} {}
    plane_t(const rectangle_t& r) : rectangle(r), kind(rectangle_kind) {}
    plane_t(const disc_t& d) : disc(d), kind(disc_kind) {}
    plane_t(const cylinder_side_t& c) : cylinder_side(c), kind(cylinder_side_kind) {}
    plane_t(const triangle_t& t) : triangle(t), kind(triangle_kind) {}
    plane_t(const incline_t& i) : incline(i), kind(incline_kind) {}
};

// Area of one element; 0 for an unknown kind.
double area_of(const plane_t& plane);

// The geometry of one conductor or dielectric block.
struct shape_t {
    enum : int { cuboid_kind = 0, cylinder_kind = 1, prism_kind = 2 };

    // cuboid_t, cylinder_t or nprism_t according to `kind`; not owned: the
    // record that holds the shape keeps the primitive alive.
    void* primitive = nullptr;
    cuboid_t inner{};                   // a box inside the shape
    cuboid_t outer{};                   // the bounding box
    std::vector<cuboid_t> inner_boxes;  // the inner box alone until block splitting
    std::vector<cuboid_t> outer_boxes;  // the outer box alone until block splitting
    int kind = -1;

    shape_t() = default;
    explicit shape_t(cuboid_t* box);
    explicit shape_t(cylinder_t* cylinder);
    explicit shape_t(nprism_t* prism);

    cuboid_t* cuboid() const { return static_cast<cuboid_t*>(primitive); }
    cylinder_t* cylinder() const { return static_cast<cylinder_t*>(primitive); }
    nprism_t* prism() const { return static_cast<nprism_t*>(primitive); }

    // Kind 0 as its cuboid, 1 as centre, radius and half height, 2 as its
    // prism; any other kind writes nothing.
    void write_to(sea::writer& w) const;
};

}  // namespace tolvar
