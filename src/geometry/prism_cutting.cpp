/*
 * Works on convex prisms whose outline runs anticlockwise. distinct_vertices cleans each outline
 * first. intersect_axis finds where an axis-parallel line crosses the outline, and for_each_slab
 * chains successive crossings into slab polygons; cut_prism turns these into box pairs and
 * cut_prism_for_shape into prism shapes. get_ratio measures how slanted an outline is,
 * expand_prism offsets it by a clearance, and the generate_planes functions list faces with the
 * codes 0 = +x, 1 = +y, 2 = +z, 3 = -x, 4 = -y, 5 = -z.
 */
#include "geometry/prism_cutting.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

using sea::double_wrapper;
using sea::epsilon;

// Strict per-coordinate test: both differences must be below epsilon, so vertices exactly epsilon
// apart on one axis count as distinct.
bool coincide(const point2& a, const point2& b) {
    return std::fabs(a.coord[0] - b.coord[0]) < epsilon && std::fabs(a.coord[1] - b.coord[1]) < epsilon;
}

// The prism's outline without zero-length edges: a vertex that repeats the
// one before it (or, for the last, the first) is skipped. Such an edge has no
// direction, and its normal or its length as a divisor would turn into NaN.
std::size_t distinct_vertices(const nprism_t& p, point2 (&out)[nprism_t::max_vertices]) {
    // A count above the array size is clamped to it.
    const std::size_t n = p.count < nprism_t::max_vertices ? p.count : nprism_t::max_vertices;
    std::size_t m = 0;
    // Each vertex is compared with the last one kept, not the last one read, so a run of
    // near-equal vertices collapses to its first member.
    for (std::size_t i = 0; i < n; ++i)
        if (m == 0 || !coincide(p.vertices[i], out[m - 1])) out[m++] = p.vertices[i];
    while (m > 1 && coincide(out[m - 1], out[0])) --m;
    // An empty prism gives 0, and one whose vertices all coincide gives 1.
    return m;
}

double edge_length(const point2& a, const point2& b) {
    return std::hypot(b.coord[0] - a.coord[0], b.coord[1] - a.coord[1]);
}

// Where the line {coordinate axis == c} meets the outline. `axis` 0 cuts with
// x = c, 1 with y = c; the two cases mirror each other.
std::vector<point2> intersect_axis(const nprism_t& p, double_wrapper cut, int axis) {
    const double c = cut.value;
    const int other = 1 - axis;
    point2 v[nprism_t::max_vertices];
    // The cleaned outline gives every edge a direction; n = 0 leaves the result empty.
    const std::size_t n = distinct_vertices(p, v);
    std::vector<point2> result;
    auto make = [axis, other](double on_axis, double across) {
        point2 q;
        q.coord[axis] = on_axis;
        q.coord[other] = across;
        return q;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const point2& a = v[i];
        const point2& b = v[(i + 1) % n];
        const double a_axis = a.coord[axis], b_axis = b.coord[axis];
        // The edge is parallel to the cut line when its two ends share the cut coordinate within
        // epsilon.
        if (std::fabs(a_axis - b_axis) < epsilon) {
            // An edge along the line is the whole intersection.
            if (std::fabs(c - a_axis) < epsilon) {
                // assign discards crossings pushed by earlier edges. For the square
                // (0,0),(2,0),(2,2),(0,2) cut at x = 0, edge (0,2)-(0,0) replaces the point (0,0)
                // found first, and the final sort gives (0,0),(0,2).
                result.assign({make(c, a.coord[other]), make(c, b.coord[other])});
                break;
            }
            continue;
        }
        // An edge is crossed when c lies in its axis range widened by epsilon. The test below also
        // drops a crossing at the edge's end vertex, so a cut through an extreme vertex yields a
        // single point.
        const double low = sea::tolerant_min(a_axis, b_axis), high = sea::tolerant_max(a_axis, b_axis);
        // A vertex on the line is counted once, by the edge that starts there.
        if (c + epsilon >= low && c <= high + epsilon && std::fabs(c - b_axis) >= epsilon) {
            double across;
            if (axis == 0) {
                // The slope is finite because the x ends differ by at least epsilon. For the
                // square cut at x = 1, edge (0,0)-(2,0) gives k = 0 and across 0; edge (2,2)-(0,2)
                // gives across 2.
                const double k = (b.coord[1] - a.coord[1]) / (b.coord[0] - a.coord[0]);
                across = a.coord[1] + (c - a.coord[0]) * k;
            } else if (std::fabs(a.coord[0] - b.coord[0]) < epsilon) {
                // On a vertical edge crossed by y = c the x is constant, and its slope would be
                // undefined.
                across = a.coord[0];
            } else {
                const double k = (b.coord[1] - a.coord[1]) / (b.coord[0] - a.coord[0]);
                // k is nonzero here because the y ends differ by at least epsilon.
                across = a.coord[0] + (c - a.coord[1]) / k;
            }
            result.push_back(make(c, across));
        }
    }
    // Only a two-point result is ordered, by increasing other coordinate with the tolerance.
    if (result.size() == 2 && result[1].coord[other].value < result[0].coord[other].value - epsilon)
        std::swap(result[0], result[1]);
    return result;
}

// Calls slab(points) for every slab of p between consecutive cut positions;
// the points run anticlockwise.
template <class Slab>
void for_each_slab(const nprism_t& p, int n, Slab&& slab) {
    point2 v[nprism_t::max_vertices];
    const std::size_t count = distinct_vertices(p, v);
    // A prism without vertices produces no slab.
    if (count == 0) return;
    point2 low = v[0], high = v[0];
    for (std::size_t i = 0; i < count; ++i) {
        low = minimal(low, v[i]);
        high = maximal(high, v[i]);
    }
    const double extent_x = high.coord[0] - low.coord[0], extent_y = high.coord[1] - low.coord[1];
    // Positions run along x only when the x extent exceeds the y extent by more than epsilon, so a
    // square is cut by lines y = c.
    const int axis = extent_x - epsilon > extent_y ? 0 : 1;

    // Cut at every vertex and at n - 1 equal steps; positions within 1e-10
    // of one already taken are the same cut.
    std::vector<double> positions;
    auto add = [&positions](double x) {
        for (double q : positions)
            if (std::fabs(q - x) < epsilon) return;
        positions.push_back(x);
    };
    for (std::size_t i = 0; i < count; ++i) add(v[i].coord[axis]);
    const double from = low.coord[axis], span = high.coord[axis] - low.coord[axis];
    // n <= 1 adds no equal steps, so only vertex positions cut. For the 2 by 2 square with n = 2,
    // the vertices give 0 and 2, the step gives 1, and the slabs are [0,1] and [1,2].
    for (int j = 1; j < n; ++j) add(from + j * span / n);
    std::sort(positions.begin(), positions.end());

    std::vector<point2> previous, points;
    for (double c : positions) {
        std::vector<point2> current = intersect_axis(p, c, axis);
        // An empty crossing is skipped and also becomes previous, so the slab after it is skipped
        // too. The first position only seeds previous.
        if (!current.empty() && !previous.empty()) {
            points.clear();
            // For x cuts, current (larger x) runs bottom to top, then previous runs top to bottom.
            // For y cuts, previous (smaller y) runs left to right, then current right to left. A
            // one-point crossing at an extreme vertex makes the slab a triangle.
            if (axis == 0) {
                points.insert(points.end(), current.begin(), current.end());
                points.insert(points.end(), previous.rbegin(), previous.rend());
            } else {
                points.insert(points.end(), previous.begin(), previous.end());
                points.insert(points.end(), current.rbegin(), current.rend());
            }
            slab(points);
        }
        previous = std::move(current);
    }
}

}  // namespace

double get_ratio(const nprism_t& p) {
    point2 v[nprism_t::max_vertices];
    const std::size_t n = distinct_vertices(p, v);
    if (n < 2) return 0.0;
    // shortest starts from the first edge and drops only by more than epsilon. An edge is slanted
    // when both x and y change by at least epsilon. For the triangle (0,0),(4,0),(0,3) the edges
    // are 4, 5 and 3, only 5 is slanted, and the ratio is 5 / 3.
    double shortest = edge_length(v[0], v[1]);
    double longest_slanted = 0.0;
    bool slanted = false;
    for (std::size_t i = 0; i < n; ++i) {
        const point2& a = v[i];
        const point2& b = v[(i + 1) % n];
        const double length = edge_length(a, b);
        if (length < shortest - epsilon) shortest = length;
        if (std::fabs(b.coord[0] - a.coord[0]) >= epsilon && std::fabs(b.coord[1] - a.coord[1]) >= epsilon &&
            (!slanted || length - epsilon > longest_slanted)) {
            longest_slanted = length;
            slanted = true;
        }
    }
    // shortest is nonzero because consecutive cleaned vertices differ by at least epsilon on some
    // axis.
    return slanted ? longest_slanted / shortest : 0.0;
}

nprism_t expand_prism(const nprism_t& p, double_wrapper d) {
    // The limit is checked on the raw count, before repeated vertices are removed.
    if (p.count > 4) {
        logger& l = logger::instance();
        (*l.both[3])("ERROR: (Geometry) convex vertex number should less than 5.").write('\n').flush();
        p.write_to(*l.both[1]);
        l.both[1]->write('\n').flush();
        throw sea::fatal_error("Geometry error. \n");
    }
    point2 v[nprism_t::max_vertices];
    const std::size_t n = distinct_vertices(p, v);
    // The result has 2n vertices, always an even count. Cleaning down to one vertex, or a doubled
    // count above the array, throws.
    if (2 * n < 3 || 2 * n > nprism_t::max_vertices) {
        (*logger::instance().both[3])("ERROR: vertex number not supported.").write('\n').flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    nprism_t result;
    result.count = 2 * n;
    result.z0 = p.z0 - d;
    result.z1 = p.z1 + d;
    for (std::size_t i = 0; i < n; ++i) {
        const point2& a = v[i];
        const point2& b = v[(i + 1) % n];
        const double ex = b.coord[0] - a.coord[0], ey = b.coord[1] - a.coord[1];
        const double length = std::hypot(ex, ey);
        // Outward normal of an anticlockwise outline.
        const double nx = ey / length * d, ny = -ex / length * d;
        // (ey, -ex) is the right-hand normal, outward for an anticlockwise outline: edge
        // (0,0)-(2,0) of the square gets (0, -d). Both shifted endpoints are kept, so each corner
        // is closed by a short chord between neighbouring shifted edges.
        result.vertices[2 * i] = {a.coord[0] + nx, a.coord[1] + ny};
        result.vertices[2 * i + 1] = {b.coord[0] + nx, b.coord[1] + ny};
    }
    return result;
}

// Face f lies on axis f % 3, at the box maximum for f < 3 and the minimum otherwise. length1 and
// length2 run along axes (f + 1) % 3 and (f + 2) % 3. Face 1, for example, starts at (min x, max
// y, min z) with length1 along z and length2 along x.
void generate_planes_for_cuboid(const cuboid_t& b, std::vector<plane_t>& out) {
    for (int face = 0; face < 6; ++face) {
        const int axis = face % 3;
        point3 corner = b.min;
        corner.coord[axis] = face < 3 ? b.max.coord[axis] : b.min.coord[axis];
        const int first = (face + 1) % 3, second = (face + 2) % 3;
        out.emplace_back(rectangle_t{corner.coord[0], corner.coord[1], corner.coord[2],
                                     b.max.coord[first] - b.min.coord[first],
                                     b.max.coord[second] - b.min.coord[second], face});
    }
}

void generate_planes_for_prism(const nprism_t& p, std::vector<plane_t>& out) {
    // Raw vertices are used, so a repeated vertex yields a side rectangle of zero width.
    const std::size_t n = p.count < nprism_t::max_vertices ? p.count : nprism_t::max_vertices;
    // Fan from vertex 0: n - 2 triangles each for bottom (code 5) and top (code 2); fewer than 3
    // vertices give none.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        out.emplace_back(triangle_t{p.z0, p.vertices[0], p.vertices[i], p.vertices[i + 1], 5});
        out.emplace_back(triangle_t{p.z1, p.vertices[0], p.vertices[i], p.vertices[i + 1], 2});
    }
    const double height = p.z1 - p.z0;
    for (std::size_t i = 0; i < n; ++i) {
        const point2& a = p.vertices[i];
        const point2& b = p.vertices[(i + 1) % n];
        if (std::fabs(a.coord[0] - b.coord[0]) < epsilon) {
            // Along y: the outward side of an anticlockwise outline is +x when
            // the edge runs up.
            out.emplace_back(rectangle_t{a.coord[0], sea::tolerant_min(a.coord[1], b.coord[1]), p.z0,
                                         sea::tolerant_abs(b.coord[1] - a.coord[1]), height,
                                         a.coord[1].value < b.coord[1].value - epsilon ? 0 : 3});
        } else if (std::fabs(a.coord[1] - b.coord[1]) < epsilon) {
            // An x-parallel edge running toward +x is the bottom of an anticlockwise outline,
            // hence -y (4). length1 is the height and length2 the x extent, as for cuboid faces 1
            // and 4.
            out.emplace_back(rectangle_t{sea::tolerant_min(a.coord[0], b.coord[0]), a.coord[1], p.z0, height,
                                         sea::tolerant_abs(b.coord[0] - a.coord[0]),
                                         a.coord[0].value < b.coord[0].value - epsilon ? 4 : 1});
        } else {
            // Any other edge becomes an incline starting at a, carrying its edge vector and the
            // prism height.
            out.emplace_back(incline_t{a.coord[0], a.coord[1], p.z0, b.coord[0] - a.coord[0],
                                       b.coord[1] - a.coord[1], height});
        }
    }
}

std::vector<point2> intersect_x(const nprism_t& p, double_wrapper c) { return intersect_axis(p, c, 0); }

std::vector<point2> intersect_y(const nprism_t& p, double_wrapper c) { return intersect_axis(p, c, 1); }

void cut_prism(const nprism_t& p, int n, std::vector<cuboid_t>& inner, std::vector<cuboid_t>& outer) {
    for_each_slab(p, n, [&](const std::vector<point2>& points) {
        // The inner box is ±1e-4 around the slab's vertex mean and the outer box is its tolerant
        // bounding box, both from z0 to z1. The nprism_t constructor of shape_t derives the same
        // pair.
        double cx = 0.0, cy = 0.0;
        point2 low = points[0], high = points[0];
        for (const point2& q : points) {
            cx += q.coord[0];
            cy += q.coord[1];
            low = minimal(low, q);
            high = maximal(high, q);
        }
        cx /= static_cast<double>(points.size());
        cy /= static_cast<double>(points.size());
        inner.push_back({{cx - 1e-4, cy - 1e-4, p.z0}, {cx + 1e-4, cy + 1e-4, p.z1}});
        outer.push_back({{low.coord[0], low.coord[1], p.z0}, {high.coord[0], high.coord[1], p.z1}});
    });
}

void cut_prism_for_shape(const nprism_t& p, int n, std::vector<shape_t>& out) {
    for_each_slab(p, n, [&](const std::vector<point2>& points) {
        nprism_t slab;
        slab.count = points.size() < nprism_t::max_vertices ? points.size() : nprism_t::max_vertices;
        for (std::size_t i = 0; i < slab.count; ++i) slab.vertices[i] = points[i];
        slab.z0 = p.z0;
        slab.z1 = p.z1;
        // This goes through shape_t's nprism_t constructor, which computes the same boxes as
        // cut_prism for the slab.
        out.emplace_back(slab);
    });
}

void cut_cuboid(const cuboid_t& b, int n, std::vector<cuboid_t>& inner, std::vector<cuboid_t>& outer) {
    // n below 1 is treated as 1, giving the box itself.
    if (n < 1) n = 1;
    // Same axis rule as for_each_slab. For x 0..3, y 0..1 and n = 3, the slabs are x in [0,1],
    // [1,2] and [2,3].
    const int axis = (b.max.coord[0] - b.min.coord[0]) - epsilon > (b.max.coord[1] - b.min.coord[1]) ? 0 : 1;
    const double from = b.min.coord[axis], step = (b.max.coord[axis] - b.min.coord[axis]) / n;
    for (int j = 0; j < n; ++j) {
        cuboid_t slab = b;
        slab.min.coord[axis] = from + j * step;
        // The last slab ends on the box itself, not on a sum of steps.
        slab.max.coord[axis] = j + 1 == n ? b.max.coord[axis].value : from + (j + 1) * step;
        // A box slab is exact, so it serves as its own inner and outer box.
        inner.push_back(slab);
        outer.push_back(slab);
    }
}

}  // namespace tolvar
