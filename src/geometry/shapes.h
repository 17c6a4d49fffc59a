#pragma once
// The value types of all geometry: boxes, vertical cylinders, vertical prisms,
// transition cubes, surface elements and the per-block shape with the boxes
// that the spatial index, the Gaussian surfaces and the walkers read.
// Coordinates are micrometres.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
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

    // A prism with the same vertices and heights; throws sea::fatal_error
    // "GEOMETRY ERROR.\n" after an error line when the polygon has fewer than
    // 3 or more than 8 vertices.
    nprism_t to_nprism() const;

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

// A planar surface element: exactly one of the five kinds.
using plane_t = std::variant<rectangle_t, disc_t, cylinder_side_t, triangle_t, incline_t>;

// Area of one element.
double area_of(const plane_t& plane);

// One value on the heap, owned: copied with its holder and freed with it.
// Holds the larger primitives so that a shape stays small.
template <class T>
class held_value {
public:
    explicit held_value(const T& value) : value_(std::make_unique<const T>(value)) {}
    held_value(const held_value& other) : value_(std::make_unique<const T>(*other.value_)) {}
    held_value(held_value&&) noexcept = default;
    held_value& operator=(const held_value& other) {
        value_ = std::make_unique<const T>(*other.value_);
        return *this;
    }
    held_value& operator=(held_value&&) noexcept = default;

    const T& operator*() const { return *value_; }
    const T* get() const { return value_.get(); }

private:
    std::unique_ptr<const T> value_;
};

// A box is its own bounding box: a box shape keeps its box in `outer` and its
// primitive holds no copy.
struct box_primitive {};

// The primitive of a block, by kind: a box (kept in the shape's outer box), a
// cylinder or a prism (each on the heap). Two words whatever the kind; a
// prism in place would add its 152 bytes to every block of a layout. The
// alternatives follow the kind codes of the layout files and dumps: 0 box,
// 1 cylinder, 2 prism.
using shape_primitive = std::variant<box_primitive, held_value<cylinder_t>, held_value<nprism_t>>;

// The box lists of a shape that block splitting has cut into slabs.
struct split_boxes {
    std::vector<cuboid_t> inner;
    std::vector<cuboid_t> outer;
};

// The geometry of one conductor or dielectric block.
struct shape_t {
    shape_primitive primitive{};
    cuboid_t inner{};  // a box inside the shape
    cuboid_t outer{};  // the bounding box; the box itself for a box

    // A box of zero size at the origin.
    shape_t() : shape_t(cuboid_t{}) {}
    explicit shape_t(const cuboid_t& box);
    explicit shape_t(const cylinder_t& cylinder);
    explicit shape_t(const nprism_t& prism);
    shape_t(const shape_t& other);
    shape_t(shape_t&&) noexcept = default;
    shape_t& operator=(const shape_t& other);
    shape_t& operator=(shape_t&&) noexcept = default;

    // The boxes inside the shape and the boxes that cover it, as the
    // dominance tests of the conductor index read them: the inner and the
    // outer box alone until block splitting gives the shape its slabs' boxes.
    std::span<const cuboid_t> inner_boxes() const {
        return split ? std::span<const cuboid_t>(split->inner) : std::span<const cuboid_t>(&inner, 1);
    }
    std::span<const cuboid_t> outer_boxes() const {
        return split ? std::span<const cuboid_t>(split->outer) : std::span<const cuboid_t>(&outer, 1);
    }
    // Gives the shape these box lists; lists that are just the inner and the
    // outer box are not stored.
    void set_boxes(std::vector<cuboid_t> inner_list, std::vector<cuboid_t> outer_list);

    // The primitive when the shape is of that kind, otherwise null.
    const cuboid_t* cuboid() const {
        return std::holds_alternative<box_primitive>(primitive) ? &outer : nullptr;
    }
    const cylinder_t* cylinder() const {
        const auto* held = std::get_if<held_value<cylinder_t>>(&primitive);
        return held ? held->get() : nullptr;
    }
    const nprism_t* prism() const {
        const auto* held = std::get_if<held_value<nprism_t>>(&primitive);
        return held ? held->get() : nullptr;
    }

    // A box as its cuboid, a cylinder as centre, radius and half height, a
    // prism as its prism.
    void write_to(sea::writer& w) const;

private:
    // Null unless the shape was split: most blocks of a large layout are
    // not, and two lists of one box each would cost them a hundred bytes and
    // two allocations.
    std::unique_ptr<split_boxes> split;
};

// Calls f with the shape's primitive as a `const cuboid_t&`, a
// `const cylinder_t&` or a `const nprism_t&` and returns what f returns. This
// is the one place that branches on the kind of a shape; give f an overload
// for each kind (see `overloaded`) and the compiler checks that none is
// missing. A plain switch, always inlined: the nearest-conductor scan and the
// hop run through it, and an out-of-line call there costs more than the
// switch.
template <class F>
[[gnu::always_inline]] inline decltype(auto) visit_primitive(const shape_t& shape, F&& f) {
    switch (shape.primitive.index()) {
        case 0:
            return f(shape.outer);
        case 1:
            return f(**std::get_if<1>(&shape.primitive));
        default:
            return f(**std::get_if<2>(&shape.primitive));
    }
}

// Builds one visitor from several lambdas, for `visit_primitive` and for
// std::visit on a `plane_t`.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace tolvar
