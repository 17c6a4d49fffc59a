#include "walker/floating_jump.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "geometry/distance.h"
#include "kernels/cumulative_search.h"
#include "layout/floating_conductors.h"
#include "walker/plane_points.h"
#include "walker/window_boundary.h"

namespace tolvar {

namespace {

// The constants of the chamfered surface, as the doubles written.
constexpr double r2 = 1.4142135623730951;  // sqrt 2
constexpr double r3 = 1.7320508075688772;  // sqrt 3
constexpr double c = 0.7071067811865476;   // sqrt 2 / 2
constexpr double q = 0.8660254037844386;   // sqrt 3 / 2
constexpr double r6 = 1.2247448713915892;  // sqrt 6 / 2

// The one-box surface lists: cumulative weights, then split height and lower
// share.
constexpr std::size_t central_entries = 28;
constexpr std::size_t face_entries = 8;

// The first entry of the n-entry cumulative list not below u; a draw beyond
// the last entry (which the layout sets to exactly 1) takes the last.
std::size_t pick(const double* cdf, std::size_t n, double u) {
    const std::size_t k = lower_bound_cdf(cdf, n, u);
    return k < n ? k : n - 1;
}

// Signed distance from p to the region of block b grown by its clearance,
// zero on the grown surface the layout drew faces on, negative inside it.
// A box is grown along the axes, so its grown region is the set at maximum
// norm below the clearance. A prism is grown along each edge's Euclidean
// normal, its shifted edges joined by straight chords; a face over a slanted
// edge or a chord is nearer the prism than the clearance in the maximum
// norm, so the prism is measured against its grown solid itself (kept by
// the layout with the block): the largest signed distance to the planes of
// that solid's faces.
double grown_block_distance(const point3& p, const wire_block& b) {
    if (!b.shape.prism()) return distance(b.shape.outer, p) - b.d;
    const grown_prism& g = *b.grown;
    const double px = p.coord[0].value, py = p.coord[1].value, pz = p.coord[2].value;
    double result = std::max(g.z0 - pz, pz - g.z1);
    for (std::size_t i = 0; i < g.count; ++i) {
        const grown_prism::side& s = g.sides[i];
        // Outward for the anticlockwise outline the growth keeps.
        result = std::max(result, (s.dy * (px - s.x) - s.dx * (py - s.y)) / s.length);
    }
    return result;
}

// Whether every prism block of a net of several blocks has the grown solid
// its jump measures against; the layout gives it one with the surface.
bool has_grown_prisms(const wire_net& net) {
    for (const wire_block* b : net.blocks)
        if (b->shape.prism() && b->grown == nullptr) return false;
    return true;
}

// The central-difference surface of a lone box, in 26 regions: the four
// side faces (0 to 3) and the bottom and top (4, 5) pushed out by the
// clearance 2g, the twelve edges (6 to 9 vertical, 10 to 17 horizontal) as
// strips of the chamfer between them, and the eight corners (18 to 25) as
// triangles of the chamfer.

// The box as the placements read it.
struct box_extent {
    double minx, miny, minz, maxx, maxy, maxz;
    double lx, ly;

    explicit box_extent(const cuboid_t& box)
        : minx(box.min.coord[0]),
          miny(box.min.coord[1]),
          minz(box.min.coord[2]),
          maxx(box.max.coord[0]),
          maxy(box.max.coord[1]),
          maxz(box.max.coord[2]),
          lx(maxx - minx),
          ly(maxy - miny) {}
};

// Where a point lies on a strip or triangle of the chamfer: a along it, b
// across a triangle, rho from the chamfer's axis.
struct chamfer_offset {
    double a = 0.0;
    double b = 0.0;
    double rho = 0.0;
};

// (a, rho) across an edge strip, with density proportional to 1 / rho by
// rejection.
chamfer_offset draw_edge_strip(double g, Sea::Random& u) {
    for (;;) {
        const double a0 = u() * (g * r2 * 0.5);
        const double rho = g * r2 - a0;
        if (1 / rho < u() * (r2 / g)) continue;
        return {u() > 0.5 ? 2 * (g * r2 * 0.5) - a0 : a0, 0.0, rho};
    }
}

// Image k (0 to 5) of a point of the sampled sixth of a corner triangle.
chamfer_offset corner_image(int k, chamfer_offset p, double g) {
    const double a0 = p.a, b0 = p.b;
    switch (k) {
        case 1:
            p.a = 0.5 * a0 + q * b0;
            p.b = q * a0 - 0.5 * b0;
            break;
        case 2:
            p.a = -0.5 * a0 + q * b0 + g / r2;
            p.b = -q * a0 - 0.5 * b0 + r6 * g;
            break;
        case 3:
            p.a = 0.5 * a0 - q * b0 + g / r2;
            p.b = -q * a0 - 0.5 * b0 + g * r3 / r2;
            break;
        case 4:
            p.a = -0.5 * a0 - q * b0 + r2 * g;
            p.b = q * a0 - 0.5 * b0;
            break;
        case 5:
            p.a = r2 * g - a0;
            break;
        default:
            break;
    }
    return p;
}

// (a, b, rho) on a corner triangle, with density proportional to 1 / rho by
// rejection on one sixth of it, then one of the six images.
chamfer_offset draw_corner_triangle(double g, Sea::Random& u) {
    chamfer_offset p;
    for (;;) {
        const double v0 = u(), v1 = u(), v2 = u();
        p.a = v0 * (g / r2);
        p.b = v1 * ((g / r2) / r3);
        if (p.a / r3 < p.b) continue;
        p.rho = 2 * g / r3 - r2 * p.b;
        if (1 / p.rho < v2 * (r3 / g)) continue;
        break;
    }
    return corner_image(static_cast<int>(6 * u()), p, g);
}

// Regions 0 to 3, at height z.
point3 side_face_point(std::size_t r, const box_extent& e, double g, double z, double u5) {
    switch (r) {
        case 0:
            return {e.minx + u5 * e.lx, e.miny - 2 * g, z};
        case 1:
            return {e.minx - 2 * g, e.miny + u5 * e.ly, z};
        case 2:
            return {e.minx + u5 * e.lx, e.maxy + 2 * g, z};
        default:
            return {e.maxx + 2 * g, e.miny + u5 * e.ly, z};
    }
}

// Regions 4 and 5.
point3 cap_face_point(std::size_t r, const box_extent& e, double g, double u5, double u6) {
    const double z = r == 4 ? e.minz - 2 * g : e.maxz + 2 * g;
    return {e.minx + u5 * e.lx, e.miny + u6 * e.ly, z};
}

// Regions 6 to 9, at height z.
point3 vertical_edge_point(std::size_t r, const box_extent& e, double g, double z, double out,
                           double across) {
    switch (r) {
        case 6:
            return {e.minx - out, e.miny - g + across, z};
        case 7:
            return {e.minx - out, e.maxy + g - across, z};
        case 8:
            return {e.maxx + out, e.maxy + g - across, z};
        default:
            return {e.maxx + out, e.miny - g + across, z};
    }
}

// Regions 10 to 17; u7 places the point along the edge.
point3 horizontal_edge_point(std::size_t r, const box_extent& e, double g, double out, double across,
                             double u7) {
    switch (r) {
        case 10:
            return {e.minx - out, e.miny + u7 * e.ly, e.minz - g + across};
        case 11:
            return {e.maxx + out, e.miny + u7 * e.ly, e.minz - g + across};
        case 12:
            return {e.maxx + out, e.miny + u7 * e.ly, e.maxz + g - across};
        case 13:
            return {e.minx - out, e.miny + u7 * e.ly, e.maxz + g - across};
        case 14:
            return {e.minx + u7 * e.lx, e.miny - out, e.minz - g + across};
        case 15:
            return {e.minx + u7 * e.lx, e.maxy + g - across, e.minz - out};
        case 16:
            return {e.minx + u7 * e.lx, e.maxy + out, e.maxz + g - across};
        default:
            return {e.minx + u7 * e.lx, e.miny - out, e.maxz + g - across};
    }
}

// Regions 18 to 25.
point3 corner_point(std::size_t r, const box_extent& e, double g, double a, double corner_z) {
    const double z = r <= 21 ? e.minz - corner_z : e.maxz + corner_z;
    switch (r) {
        case 18:
        case 22:
            return {e.minx - g + c * a, e.miny - c * a, z};
        case 19:
        case 23:
            return {e.minx - g + c * a, e.maxy + c * a, z};
        case 20:
        case 24:
            return {e.maxx + g - c * a, e.maxy + c * a, z};
        default:
            return {e.maxx + g - c * a, e.miny - c * a, z};
    }
}

}  // namespace

void transfer_floating_cd(floating_jump& jump, const wire_block& block) {
    const box_extent e(block.shape.outer);
    const double* cdf = block.net->surface_cdf().data();
    const double g = block.d / 2;
    const double zs = cdf[26], lower_share = cdf[27];
    Sea::Random& u = jump.rng;

    // The draws, in the order the surface has always taken them.
    const std::size_t r = pick(cdf, 26, u());
    const bool lower = lower_share > u();
    double side_z = 0.0;
    if (r <= 3 || (r >= 6 && r <= 9)) {
        const double u3 = u();
        side_z = lower ? e.minz + u3 * (zs - e.minz) : zs + u3 * (e.maxz - zs);
    }
    chamfer_offset p;
    if (r >= 6 && r <= 17)
        p = draw_edge_strip(g, u);
    else if (r >= 18)
        p = draw_corner_triangle(g, u);
    const double u5 = u(), u6 = u();
    const double u7 = r >= 10 && r <= 17 ? u() : 0.0;

    const double out = c * (p.a + p.rho);  // along the region's outward diagonal
    const double across = c * (p.a - p.rho);
    if (r <= 3)
        jump.point = side_face_point(r, e, g, side_z, u5);
    else if (r <= 5)
        jump.point = cap_face_point(r, e, g, u5, u6);
    else if (r <= 9)
        jump.point = vertical_edge_point(r, e, g, side_z, out, across);
    else if (r <= 17)
        jump.point = horizontal_edge_point(r, e, g, out, across, u7);
    else
        jump.point = corner_point(r, e, g, p.a, c * (p.b + p.rho));
    ++jump.hops;
}

void transfer_floating_face(floating_jump& jump, const wire_block& block, bool grown) {
    const cuboid_t& box = block.shape.outer;
    const double* cdf = block.net->surface_cdf().data();
    const double minx = box.min.coord[0], miny = box.min.coord[1], minz = box.min.coord[2];
    const double maxx = box.max.coord[0], maxy = box.max.coord[1], maxz = box.max.coord[2];
    const double g = block.d / 2;
    const double zs = cdf[6], lower_share = cdf[7];
    Sea::Random& u = jump.rng;

    const std::size_t f = pick(cdf, 6, u());
    const bool lower = lower_share > u();
    const double u3 = u(), u4 = u();
    // The face jump sits at half the clearance on the block's own faces; the
    // grown-face jump at the full clearance on faces that overhang by half.
    const double off = grown ? 2 * g : g;
    const double over = grown ? g : 0.0;
    const double x0 = minx - over, lx = maxx - minx + 2 * over;
    const double y0 = miny - over, ly = maxy - miny + 2 * over;
    const double bottom = minz - over, top = maxz + over;
    const double side_z = lower ? bottom + u3 * (zs - bottom) : zs + u3 * (top - zs);
    double x = 0, y = 0, z = 0;
    switch (f) {
        case 0:
            y = miny - off;
            x = x0 + u4 * lx;
            z = side_z;
            break;
        case 1:
            x = minx - off;
            y = y0 + u4 * ly;
            z = side_z;
            break;
        case 2:
            y = maxy + off;
            x = x0 + u4 * lx;
            z = side_z;
            break;
        case 3:
            x = maxx + off;
            y = y0 + u4 * ly;
            z = side_z;
            break;
        case 4:
            z = minz - off;
            x = x0 + u3 * lx;
            y = y0 + u4 * ly;
            break;
        default:
            z = maxz + off;
            x = x0 + u3 * lx;
            y = y0 + u4 * ly;
            break;
    }
    jump.point = point3{x, y, z};
    ++jump.hops;
}

void transfer_floating_prism(floating_jump& jump, const wire_block& block) {
    const wire_net& net = *block.net;
    const std::size_t faces = net.surface_planes().size();
    Sea::Random& u = jump.rng;
    const std::size_t k = pick(net.surface_cdf().data(), faces, u());
    // The centre of one cell of a 64 x 64 grid on the face: never its border.
    const double i = std::floor(64 * u()), j = std::floor(64 * u());
    const plane_t& face = net.surface_planes()[k];
    const point3 on_face = select_point(face, (i + 0.5) / 64, (j + 0.5) / 64);
    if (jump.prism_form == kinds::prism_easy) {
        jump.point = on_face;  // the faces are already grown by the clearance
    } else {
        const std::size_t caps = 2 * (block.shape.prism()->count - 2);
        const double offset = k < caps ? block.d : net.surface_cdf()[faces + (k - caps)];
        jump.point = on_face + outter_normal(face) * offset;
    }
    ++jump.hops;
}

bool transfer_floating_multi_block(floating_jump& jump, const wire_net& net, std::int64_t& attempts) {
    const std::size_t faces = net.surface_planes().size();
    Sea::Random& u = jump.rng;
    while (attempts > 0) {
        --attempts;
        const std::size_t k = pick(net.surface_cdf().data(), faces, u());
        const double i = std::floor(64 * u()), j = std::floor(64 * u());
        const point3 on_face = select_point(net.surface_planes()[k], (i + 0.5) / 64, (j + 0.5) / 64);
        jump.point = on_face;
        // Inside the grown region of a block of the net: the point lies
        // within the net, not on its outer surface. On the grown surface of
        // several blocks: kept with one chance in their number, so that the
        // shared part is not counted twice.
        int count = 0;
        bool inside = false;
        for (const wire_block* b : net.blocks) {
            const double dist = grown_block_distance(on_face, *b);
            if (dist < -sea::epsilon) {
                inside = true;
                break;
            }
            if (std::fabs(dist) < sea::epsilon) ++count;
        }
        if (inside) continue;
        // A count of 0 (a point off every grown block by rounding) is kept.
        const double u4 = u();
        if (count > 0 && !(1.0 / count > u4)) continue;
        ++jump.hops;
        return true;
    }
    return false;
}

bool transfer_floating(floating_jump& jump, const wire_block& block) {
    const wire_net& net = *block.net;
    const std::size_t n = net.surface_cdf().size();
    const bool many = net.blocks.size() >= 2;
    if (many && (net.surface_planes().empty() || n < net.surface_planes().size() || !has_grown_prisms(net)))
        return false;
    std::int64_t attempts = max_floating_attempts;
    while (attempts > 0) {
        if (many) {
            if (!transfer_floating_multi_block(jump, net, attempts)) return false;
        } else {
            --attempts;
            const bool moved = visit_primitive(
                block.shape, overloaded{
                                 [&](const nprism_t& prism) {
                                     const std::size_t faces = net.surface_planes().size();
                                     const std::size_t sides =
                                         jump.prism_form == kinds::prism_easy ? 0 : prism.count;
                                     if (faces == 0 || n < faces + sides) return false;
                                     transfer_floating_prism(jump, block);
                                     return true;
                                 },
                                 [&](const cuboid_t&) {
                                     if (jump.box_form == kinds::central) {
                                         if (n < central_entries) return false;
                                         transfer_floating_cd(jump, block);
                                     } else {
                                         if (n < face_entries) return false;
                                         transfer_floating_face(jump, block, jump.box_form == kinds::easy);
                                     }
                                     return true;
                                 },
                                 // A lone cylinder: the preparation refuses it.
                                 [](const cylinder_t&) { return false; },
                             });
            if (!moved) return false;
        }
        if (inside_window(jump.point, jump.window)) return true;
    }
    return false;
}

}  // namespace tolvar
