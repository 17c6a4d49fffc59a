/*
 * Printing, conversion, area and box bookkeeping for the shape types. Every shape_t keeps an inner
 * and an outer box derived in its constructor from the primitive. A box is both; a cylinder gets
 * its inscribed and bounding squares; a prism gets a tiny box at its vertex mean plus its bounding
 * box. set_boxes can replace these by lists held in split, which both the copy constructor and
 * copy assignment duplicate.
 */
#include "geometry/shapes.h"

#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

using sea::double_wrapper;

template <>
void basic_point<double_wrapper, 3>::write_to(sea::writer& w) const {
    w("(%.12f, %.12f, %.12f)", coord[0].value, coord[1].value, coord[2].value);
}

void cuboid_t::write_to(sea::writer& w) const {
    min.write_to(w);
    w.write(':');
    max.write_to(w);
    // The lengths are max minus min per axis.
    w(", xlen: %.12f", max.coord[0] - min.coord[0]);
    w(", ylen: %.12f", max.coord[1] - min.coord[1]);
    w(", zlen: %.12f", max.coord[2] - min.coord[2]);
}

void nprism_t::write_to(sea::writer& w) const {
    // The loop is bounded by both count and the array size.
    for (std::size_t i = 0; i < count && i < max_vertices; ++i)
        w("(%.12f, %.12f) ", vertices[i].coord[0].value, vertices[i].coord[1].value);
    w("%.12f %.12f", z0.value, z1.value);
}

void nprism_large_t::write_to(sea::writer& w) const {
    // Each vertex goes on its own flushed line; the z range follows without a newline.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        w("pt %lu:(%.12f, %.12f)", static_cast<unsigned long>(i), vertices[i].coord[0].value,
          vertices[i].coord[1].value)
            .write('\n')
            .flush();
    }
    w("z <min:%.12f;max: %.12f>", z0.value, z1.value);
}

nprism_t nprism_large_t::to_nprism() const {
    std::size_t n = vertices.size();
    // Only sizes from 3 up to max_vertices fit; any other size is logged and throws. The vertices
    // are copied in order, and their orientation is not checked.
    if (n < 3 || n > nprism_t::max_vertices) {
        (*logger::instance().both[3])("ERROR: vertex number not supported.").write('\n').flush();
        throw sea::fatal_error("GEOMETRY ERROR.\n");
    }
    nprism_t prism;
    for (std::size_t i = 0; i < n; ++i) prism.vertices[i] = vertices[i];
    prism.count = n;
    prism.z0 = z0;
    prism.z1 = z1;
    return prism;
}

double area_of(const plane_t& plane) {
    return std::visit(
        overloaded{
            [](const rectangle_t& r) -> double { return r.length1 * r.length2; },
            [](const disc_t& d) -> double { return d.radius * d.radius * 3.1415926536; },
            // 4 pi r h with h the half height: the full lateral area 2 pi r (2h).
            [](const cylinder_side_t& c) -> double { return c.radius * c.half_height * 12.5663706144; },
            [](const triangle_t& t) -> double {
                // This is the cross product of b - a and c - a, twice the signed area: a(0,0),
                // b(2,0), c(0,3) gives 6 and area 3.
                double doubled = (t.b.coord[0] - t.a.coord[0]) * (t.c.coord[1] - t.a.coord[1]) -
                                 (t.b.coord[1] - t.a.coord[1]) * (t.c.coord[0] - t.a.coord[0]);
                // tolerant_abs makes the area positive for either orientation and exactly zero for
                // a nearly degenerate triangle.
                return 0.5 * sea::tolerant_abs(doubled).value;
            },
            // The L1 extent of the edge, not its length: the sampling of an incline
            // weights it by the cube faces it projects on.
            [](const incline_t& i) -> double {
                return (sea::tolerant_abs(i.dx) + sea::tolerant_abs(i.dy)) * i.height;
            },
        },
        plane);
}

// A box keeps its geometry only in inner and outer; the primitive is a default box_primitive.
shape_t::shape_t(const cuboid_t& box) : primitive(box_primitive{}), inner(box), outer(box) {}

shape_t::shape_t(const cylinder_t& cylinder) : primitive(held_value<cylinder_t>(cylinder)) {
    // Half side of the square inscribed in the disc: r / sqrt(2).
    const double inner_half = 0.7071067811865476 * cylinder.radius;
    // For r = 1, the inner square spans ±0.7071 and the outer ±1 around the axis, both over z ±
    // half_height.
    const double bottom = cylinder.z - cylinder.half_height;
    const double top = cylinder.z + cylinder.half_height;
    inner.min = {cylinder.x - inner_half, cylinder.y - inner_half, bottom};
    inner.max = {cylinder.x + inner_half, cylinder.y + inner_half, top};
    outer.min = {cylinder.x - cylinder.radius, cylinder.y - cylinder.radius, bottom};
    outer.max = {cylinder.x + cylinder.radius, cylinder.y + cylinder.radius, top};
}

shape_t::shape_t(const nprism_t& prism) : primitive(held_value<nprism_t>(prism)) {
    // The count is used as stored; with no vertices the mean stays at the origin.
    const std::size_t n = prism.count;
    double cx = 0.0, cy = 0.0;
    point2 low = prism.vertices[0], high = prism.vertices[0];
    for (std::size_t i = 0; i < n; ++i) {
        cx += prism.vertices[i].coord[0];
        cy += prism.vertices[i].coord[1];
        low = minimal(low, prism.vertices[i]);
        high = maximal(high, prism.vertices[i]);
    }
    if (n > 0) {
        cx /= static_cast<double>(n);
        cy /= static_cast<double>(n);
    }
    // The inner box of a prism is only a small box round the centroid: a convex
    // polygon always contains its vertex mean, but no larger box is known to fit.
    inner.min = {cx - 1e-4, cy - 1e-4, prism.z0};
    inner.max = {cx + 1e-4, cy + 1e-4, prism.z1};
    outer.min = {low.coord[0], low.coord[1], prism.z0};
    outer.max = {high.coord[0], high.coord[1], prism.z1};
}

// split is deep-copied, so two shapes never share one set of lists.
shape_t::shape_t(const shape_t& other)
    : primitive(other.primitive),
      inner(other.inner),
      outer(other.outer),
      split(other.split ? std::make_unique<split_boxes>(*other.split) : nullptr) {}

shape_t& shape_t::operator=(const shape_t& other) {
    // A full copy, including split, is built before assigning; self-assignment does nothing.
    if (this != &other) *this = shape_t(other);
    return *this;
}

void shape_t::set_boxes(std::vector<cuboid_t> inner_list, std::vector<cuboid_t> outer_list) {
    // Bit for bit: a box within the tolerance of the shape's own is another box.
    const auto alone = [](const std::vector<cuboid_t>& list, const cuboid_t& box) {
        // An empty list or one with several boxes is never alone, so either always stores split.
        if (list.size() != 1) return false;
        for (int a = 0; a < 3; ++a)
            if (list[0].min.coord[a].value != box.min.coord[a].value ||
                list[0].max.coord[a].value != box.max.coord[a].value)
                return false;
        return true;
    };
    // split is dropped only when both lists are exactly the shape's own boxes. Otherwise both
    // lists are kept, even when just one of them differs.
    if (alone(inner_list, inner) && alone(outer_list, outer)) {
        split.reset();
        return;
    }
    split = std::make_unique<split_boxes>(split_boxes{std::move(inner_list), std::move(outer_list)});
}

void shape_t::write_to(sea::writer& w) const {
    visit_primitive(*this, overloaded{
                               [&](const cuboid_t& box) { box.write_to(w); },
                               [&](const cylinder_t& c) {
                                   // A cylinder prints its centre, then its radius and half
                                   // height.
                                   point3 centre{c.x, c.y, c.z};
                                   centre.write_to(w);
                                   w(" %.12f %.12f", c.radius, c.half_height);
                               },
                               [&](const nprism_t& prism) { prism.write_to(w); },
                           });
}

}  // namespace tolvar
