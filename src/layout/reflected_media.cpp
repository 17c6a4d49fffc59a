#include "layout/reflected_media.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <variant>

#include "geometry/double_wrapper.h"

namespace tolvar {

namespace {

// At most the vertices of a prism and two mirror images of it.
constexpr std::size_t most_points = 3 * nprism_t::max_vertices;

struct outline {
    double x[most_points];
    double y[most_points];
    std::size_t count = 0;
};

double cross(double ox, double oy, double ax, double ay, double bx, double by) {
    return (ax - ox) * (by - oy) - (ay - oy) * (bx - ox);
}

double area_of(const outline& o) {
    double twice = 0.0;
    for (std::size_t k = 0; k < o.count; ++k) {
        const std::size_t j = k + 1 == o.count ? 0 : k + 1;
        twice += o.x[k] * o.y[j] - o.x[j] * o.y[k];
    }
    return 0.5 * std::fabs(twice);
}

// The convex hull of the points, anticlockwise, without collinear vertices.
outline hull_of(const outline& points) {
    std::size_t order[most_points];
    for (std::size_t k = 0; k < points.count; ++k) order[k] = k;
    std::sort(order, order + points.count, [&points](std::size_t a, std::size_t b) {
        return points.x[a] < points.x[b] || (points.x[a] == points.x[b] && points.y[a] < points.y[b]);
    });
    std::size_t chain[2 * most_points];
    std::size_t n = 0;
    const auto turns_left = [&](std::size_t a, std::size_t b, std::size_t c) {
        return cross(points.x[a], points.y[a], points.x[b], points.y[b], points.x[c], points.y[c]) > 0.0;
    };
    for (std::size_t k = 0; k < points.count; ++k) {
        while (n >= 2 && !turns_left(chain[n - 2], chain[n - 1], order[k])) --n;
        chain[n++] = order[k];
    }
    const std::size_t lower = n + 1;
    for (std::size_t k = points.count - 1; k-- > 0;) {
        while (n >= lower && !turns_left(chain[n - 2], chain[n - 1], order[k])) --n;
        chain[n++] = order[k];
    }
    outline hull;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        hull.x[hull.count] = points.x[chain[k]];
        hull.y[hull.count] = points.y[chain[k]];
        ++hull.count;
    }
    return hull;
}

// The outline joined with its mirror image in each face of `window` across
// `axis` that it ends on, where the union is convex (the hull adds no area)
// and has few enough vertices for a prism. A polygon that only touches a
// face at a vertex, or meets it at an obtuse angle, has an image that no
// single convex prism joins: it is not joined across that face.
outline mirrored_across(const outline& o, int axis, const cuboid_t& window) {
    const double* along = axis == 0 ? o.x : o.y;
    double low = along[0], high = along[0];
    for (std::size_t k = 1; k < o.count; ++k) {
        low = std::min(low, along[k]);
        high = std::max(high, along[k]);
    }
    const double own = area_of(o);
    if (!(own > 0.0)) return o;
    outline joined = o;
    double joined_area = own;
    for (const auto& [end, face] :
         {std::pair{low, window.min.coord[axis].value}, std::pair{high, window.max.coord[axis].value}}) {
        if (!(std::fabs(end - face) <= sea::epsilon)) continue;
        outline points = joined;
        for (std::size_t k = 0; k < o.count; ++k) {
            points.x[points.count] = axis == 0 ? 2.0 * face - o.x[k] : o.x[k];
            points.y[points.count] = axis == 1 ? 2.0 * face - o.y[k] : o.y[k];
            ++points.count;
        }
        const outline hull = hull_of(points);
        const double area = area_of(hull);
        if (hull.count > nprism_t::max_vertices || std::fabs(area - joined_area - own) > 1e-9 * own) continue;
        joined = hull;
        joined_area = area;
    }
    return joined;
}

// The prism, or the prism joined with its images in the window's faces.
// Returns false when no image joins it.
bool mirrored_prism(const nprism_t& prism, const cuboid_t& window, nprism_t& out) {
    outline o;
    for (std::size_t k = 0; k < prism.count && k < nprism_t::max_vertices; ++k) {
        o.x[o.count] = prism.vertices[k].coord[0].value;
        o.y[o.count] = prism.vertices[k].coord[1].value;
        ++o.count;
    }
    o = hull_of(o);  // a triangle read with its first vertex repeated has three
    const std::size_t read = o.count;
    outline joined = mirrored_across(o, 0, window);
    joined = mirrored_across(joined, 1, window);
    bool stretched = joined.count != read || area_of(joined) != area_of(o);

    out = nprism_t{};
    out.z0 = prism.z0;
    out.z1 = prism.z1;
    const double w0 = window.min.coord[2].value, w1 = window.max.coord[2].value;
    const double z0 = prism.z0.value, z1 = prism.z1.value;
    const bool on_low = std::fabs(z0 - w0) <= sea::epsilon, on_high = std::fabs(z1 - w1) <= sea::epsilon;
    if (on_low && on_high) {
        out.z0 = w0 - (w1 - w0);
        out.z1 = w1 + (w1 - w0);
    } else if (on_low) {
        out.z0 = w0 - (z1 - w0);
    } else if (on_high) {
        out.z1 = w1 + (w1 - z0);
    }
    stretched = stretched || on_low || on_high;
    if (!stretched) return false;
    for (std::size_t k = 0; k < joined.count; ++k) out.vertices[k] = point2{joined.x[k], joined.y[k]};
    out.count = joined.count;
    return true;
}

// The box stretched across every face of the window it ends on; false when
// it ends on none.
bool stretched_box(const cuboid_t& window, cuboid_t& box) {
    bool stretched = false;
    for (int a = 0; a < 3; ++a) {
        const double w0 = window.min.coord[a].value, w1 = window.max.coord[a].value;
        const double b0 = box.min.coord[a].value, b1 = box.max.coord[a].value;
        const bool on_low = std::fabs(b0 - w0) <= sea::epsilon, on_high = std::fabs(b1 - w1) <= sea::epsilon;
        if (on_low && on_high) {
            // Its images repeat it: one window length each way holds
            // every cube that reaches less than that beyond a face.
            box.min.coord[a] = w0 - (w1 - w0);
            box.max.coord[a] = w1 + (w1 - w0);
        } else if (on_low) {
            box.min.coord[a] = w0 - (b1 - w0);
        } else if (on_high) {
            box.max.coord[a] = w1 + (w1 - b0);
        }
        stretched = stretched || on_low || on_high;
    }
    return stretched;
}

}  // namespace

std::vector<const medium_block*> reflected_at_window(const std::vector<const medium_block*>& blocks,
                                                     const cuboid_t& window,
                                                     std::deque<medium_block>& store) {
    std::vector<const medium_block*> seen;
    seen.reserve(blocks.size());
    for (const medium_block* b : blocks) {
        medium_block* copy = nullptr;
        if (std::holds_alternative<box_primitive>(b->shape.primitive)) {
            cuboid_t box = b->shape.outer;
            if (stretched_box(window, box)) copy = &store.emplace_back(shape_t(box), b->value);
        } else if (const nprism_t* prism = b->shape.prism()) {
            nprism_t joined;
            if (mirrored_prism(*prism, window, joined)) copy = &store.emplace_back(shape_t(joined), b->value);
        }
        if (copy == nullptr) {
            seen.push_back(b);
            continue;
        }
        copy->medium = b->medium;
        copy->conformal_index = b->conformal_index;
        copy->priority = b->priority;
        copy->stratified = b->stratified;
        seen.push_back(copy);
    }
    return seen;
}

}  // namespace tolvar
