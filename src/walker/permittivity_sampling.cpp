// The permittivity measures of the equal layer index: where block faces cut
// a transition cube, whether conformal blocks fill enough of it for an
// octant hop, and the effective permittivity of strips, octants, boxes and
// voxel cells. The random estimates are small and fixed in size; the order
// of the draws decides which points a seed produces.

#include <algorithm>
#include <cmath>

#include "geometry/distance.h"
#include "walker/box_parts.h"
#include "walker/equal_layer_index.h"
#include "walker/walk_options.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;

double block_eps(const medium_block* b) { return b->medium->permittivity; }

// The cube's local (x, y) offset placed in the layout.
void turn(double& x, double& y, const angle_t& angle) {
    const double u = x * angle.cosine - y * angle.sine;
    const double v = x * angle.sine + y * angle.cosine;
    x = u;
    y = v;
}

// How far p lies beyond the box along axis a; 0 within its extent.
double outside_gap(const cuboid_t& box, const point3& p, int a) {
    return std::max(
        {box.min.coord[a].value - p.coord[a].value, p.coord[a].value - box.max.coord[a].value, 0.0});
}

using box_parts::octant_signs;
using box_parts::overlap;
using box_parts::volume;

}  // namespace

bool medium_holds(const medium_block& block, const point3& p) {
    const shape_t& shape = block.shape;
    return visit_primitive(
        shape, overloaded{
                   [&](const cuboid_t& box) { return contains(box, p); },
                   [&](const cylinder_t& c) {
                       if (!contains(shape.outer, p)) return false;
                       const double z = p.coord[2].value;
                       if (z < c.z - c.half_height - eps || z > c.z + c.half_height + eps) return false;
                       const double dx = p.coord[0].value - c.x, dy = p.coord[1].value - c.y;
                       return dx * dx + dy * dy - eps <= c.radius * c.radius;
                   },
                   [&](const nprism_t& prism) {
                       if (!contains(shape.outer, p)) return false;
                       const double z = p.coord[2].value;
                       if (z < prism.z0.value - eps || z > prism.z1.value + eps) return false;
                       const std::size_t n =
                           prism.count < nprism_t::max_vertices ? prism.count : nprism_t::max_vertices;
                       if (n < 3) return false;
                       // Strictly on one side of every edge, over the prism's own vertices.
                       bool left = true, right = true;
                       for (std::size_t k = 0; k < n; ++k) {
                           const point2& v = prism.vertices[k];
                           const point2& w = prism.vertices[k + 1 == n ? 0 : k + 1];
                           const double dx = w.coord[0].value - v.coord[0].value,
                                        dy = w.coord[1].value - v.coord[1].value;
                           // A repeated vertex (a triangle is read as four
                           // vertices, its first twice) has no side.
                           if (std::fabs(dx) < eps && std::fabs(dy) < eps) continue;
                           const double cross = dx * (p.coord[1].value - v.coord[1].value) -
                                                dy * (p.coord[0].value - v.coord[0].value);
                           if (!(cross > eps)) left = false;
                           if (!(cross < -eps)) right = false;
                       }
                       return left || right;
                   },
               });
}

double equal_layer_index::permittivity_at(const point3& p, on_interface rule) const {
    for (const medium_block* b : blocks)
        if (medium_holds(*b, p)) return block_eps(b);
    return layer_permittivity(p.coord[2], rule);
}

bool equal_layer_index::separates_media(const medium_block& b, int a, bool upper, double s) const {
    // A face of a box whose medium goes on beyond it is no interface: a box
    // of the same permittivity that covers the face's part in the cube from
    // the far side (a coat written as abutting slabs), or, where no block
    // reaches beyond, a stratified layer of the same permittivity with no
    // interface across that part. Counting such a face would only shrink
    // the cubes. A box of other media beyond it, or a block of another
    // shape, keeps the face.
    const cuboid_t& box = b.shape.outer;
    if (b.shape.cuboid() == nullptr) return true;
    const double plane = (upper ? box.max : box.min).coord[a].value;
    cuboid_t part;
    for (int c = 0; c < 3; ++c) {
        part.min.coord[c] = std::max(box.min.coord[c].value, centre.coord[c].value - s);
        part.max.coord[c] = std::min(box.max.coord[c].value, centre.coord[c].value + s);
    }
    part.min.coord[a] = plane;
    part.max.coord[a] = plane;
    const double e = block_eps(&b);
    bool beyond = false;  // some other block reaches beyond the face
    for (const medium_block* other : blocks) {
        if (other == &b) continue;
        const cuboid_t& o = other->shape.outer;
        const bool reaches = upper ? o.max.coord[a].value > plane + eps && o.min.coord[a].value < plane + eps
                                   : o.min.coord[a].value < plane - eps && o.max.coord[a].value > plane - eps;
        if (!reaches) continue;
        bool meets = true, covers = other->shape.cuboid() != nullptr;
        for (int c = 0; c < 3; ++c) {
            if (c == a) continue;
            meets = meets && o.min.coord[c].value < part.max.coord[c].value - eps &&
                    o.max.coord[c].value > part.min.coord[c].value + eps;
            covers = covers && o.min.coord[c].value <= part.min.coord[c].value + eps &&
                     o.max.coord[c].value >= part.max.coord[c].value - eps;
        }
        if (!meets) continue;
        if (covers && block_eps(other) == e) return false;
        beyond = true;
    }
    if (beyond) return true;
    // No block beyond: the stratified layer beyond a z face, or the layers
    // across the height of an x or y face.
    if (a == 2) return layer_permittivity(plane, upper ? on_interface::above : on_interface::below) != e;
    const double low = part.min.coord[2].value, high = part.max.coord[2].value;
    const interface_range range = interfaces_between(low, high);
    for (std::size_t i = range.first; !range.empty() && i <= range.last; ++i) {
        const double z = layers->tops[i].value;
        if (z > low + eps && z < high - eps) return true;
    }
    return layer_permittivity(0.5 * (low + high), on_interface::mean) != e;
}

void equal_layer_index::set_interface_info(sea::double_wrapper size) {
    clear_interface_info();
    if (blocks.empty()) return;
    const double s = size.value;

    auto widen_range = [this](double e) {
        if (e - eps > eps_max) eps_max = e;
        if (eps_min - eps > e) eps_min = e;
    };
    auto count_face = [this](int a, double dist, double area) {
        face_count[a] += 1;
        if (!(dist - eps > face_near[a])) face_near[a] = dist;
        face_area[a] += area;
    };

    for (const medium_block* b : blocks) {
        const cuboid_t& box = b->shape.outer;
        double length[3];
        for (int a = 0; a < 3; ++a) {
            const double c = centre.coord[a].value;
            const double lo = c - s - eps > box.min.coord[a].value ? c - s : box.min.coord[a].value;
            const double hi = box.max.coord[a].value - eps > c + s ? c + s : box.max.coord[a].value;
            length[a] = hi - lo - eps > 0.0 ? hi - lo : 0.0;
        }
        widen_range(block_eps(b));
        const double beyond[3] = {outside_gap(box, centre, 0), outside_gap(box, centre, 1),
                                  outside_gap(box, centre, 2)};
        for (int f = 0; f < 6; ++f) {
            const int a = f / 2;
            const double coordinate = (f % 2 == 0 ? box.min : box.max).coord[a].value;
            double dist = std::fabs(coordinate - centre.coord[a].value);
            // A face is its rectangle, not its plane: a cube that keeps
            // clear of the rectangle holds none of it, however near the
            // plane runs. Beside a thin coat the planes of its faces pass
            // close to points far from the coat; counted there they would
            // shrink cubes to a sliver of their size: first hops from a
            // start face outside the coat with weights of one over that
            // sliver, later hops trapped along the lines where two planes
            // cross.
            for (int c = 0; c < 3; ++c)
                if (c != a) dist = std::max(dist, beyond[c]);
            if (dist < eps) dist = 0.0;
            if (s - eps > dist && separates_media(*b, a, f % 2 == 1, s))
                count_face(a, dist, length[(a + 1) % 3] * length[(a + 2) % 3]);
        }
    }

    // Stratified interfaces count as z faces once a block cuts the cube
    // across x or y: those inside it, as for the blocks' faces. One on the
    // cube's face divides nothing in it, and the shrink to one axis puts
    // the second nearest face there: counted, it left faces on two axes and
    // an approximate hop at the full size (0.2 % low where a block face
    // meets an interface beside the conductor).
    if (face_count[0] == 0 && face_count[1] == 0) return;
    const double cz = centre.coord[2].value;
    const interface_range range = interfaces_between(cz - s, cz + s);
    if (!range.empty()) {
        for (std::size_t i = range.first; i <= range.last; ++i) {
            double dist = std::fabs(layers->tops[i].value - cz);
            if (dist < eps) dist = 0.0;
            if (!(s - eps > dist)) continue;
            count_face(2, dist, 4.0 * s * s);
        }
    }
    const std::size_t top = range.empty() ? range.first - 1 : range.last;
    for (std::size_t k = range.first - 1; k <= top; ++k) widen_range(layer_eps(k));
}

bool equal_layer_index::estimate_conf_ratio(sea::double_wrapper size, Sea::Random& rng, bool turned,
                                            const angle_t& angle) const {
    if (blocks.empty()) return false;
    // The hit count the points must exceed; a negative ratio asks for one hit.
    const double ratio = 10.0 * config->oct_ratio;
    const unsigned count = ratio > 0.0 ? (ratio < 1e9 ? static_cast<unsigned>(ratio) : 1000000000u) : 0u;
    const double s = size.value;
    unsigned hits = 0;
    for (int i = 0; i < 10; ++i) {
        double x = (2.0 * rng() - 1.0) * s;
        double y = (2.0 * rng() - 1.0) * s;
        const double z = (2.0 * rng() - 1.0) * s;
        if (turned) turn(x, y, angle);
        const point3 p{centre.coord[0] + x, centre.coord[1] + y, centre.coord[2] + z};
        for (const medium_block* b : blocks) {
            if (!medium_holds(*b, p)) continue;
            if (++hits > count) return true;
            break;
        }
    }
    return false;
}

std::array<sea::double_wrapper, 4> equal_layer_index::LHC_sampling(point3 c, sea::double_wrapper size,
                                                                   udim strip_axis, Sea::Random& rng) const {
    // Cross axes of the strips: along x they are z and y, along y x and z,
    // along z x and y.
    static constexpr int cross_axes[3][2] = {{2, 1}, {0, 2}, {0, 1}};
    const int along = strip_axis < 3 ? static_cast<int>(strip_axis) : 2;
    const int first = cross_axes[along][0], second = cross_axes[along][1];
    const double s = size.value;
    const double half = s / 2.0;
    int order[4] = {0, 1, 2, 3};  // carried from pass to pass
    std::array<sea::double_wrapper, 4> values;
    for (int strip = 0; strip < 4; ++strip) {
        double sum = 0.0;
        for (int pass = 0; pass < 4; ++pass) {
            for (std::uint32_t m = 4; m >= 2; --m) {
                const std::uint32_t k = rng.next() % m;
                std::swap(order[m - 1], order[k]);
            }
            // The four points of a pass form a Latin square on the 4 x 4 cells
            // across the strip.
            for (int l = 0; l < 4; ++l) {
                const double u1 = rng(), u2 = rng(), u3 = rng();
                point3 p = c;
                p.coord[first] = c.coord[first].value - s + (u1 + l) * half;
                p.coord[second] = c.coord[second].value - s + (u2 + order[l]) * half;
                p.coord[along] = c.coord[along].value - s + strip * half + u3 * half;
                sum += 1.0 / permittivity_at(p);
            }
        }
        values[strip] = 16.0 / sum;
    }
    return values;
}

double equal_layer_index::cube_ratio_by_sampling(point3 corner, basic_point<double, 3> extent,
                                                 Sea::Random& rng, bool turned, const angle_t& angle) const {
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        const double u1 = rng(), u2 = rng(), u3 = rng();
        double x = u3 * extent.coord[0], y = u2 * extent.coord[1];
        const double z = u1 * extent.coord[2];
        if (turned) turn(x, y, angle);
        const point3 p{corner.coord[0] + x, corner.coord[1] + y, corner.coord[2] + z};
        sum += 1.0 / permittivity_at(p);
    }
    return 6.0 / sum;
}

void equal_layer_index::octant_ratios(point3 c, sea::double_wrapper s, double (&out)[8], Sea::Random& rng,
                                      bool turned, const angle_t& angle) const {
    for (int k = 0; k < 8; ++k) {
        const basic_point<double, 3> extent{octant_signs[k][0] * s.value, octant_signs[k][1] * s.value,
                                            octant_signs[k][2] * s.value};
        out[k] = cube_ratio_by_sampling(c, extent, rng, turned, angle);
    }
    for (int k = 1; k < 8; ++k) out[k] += out[k - 1];
    const double total = out[7];
    for (double& v : out) v /= total;
}

double equal_layer_index::blk_ratio(const cuboid_t& box, sea::double_wrapper background) const {
    const double whole = volume(box);
    if (blocks.empty()) return background.value * whole;

    auto part = [&box](const medium_block* b, cuboid_t& inside) {
        return box_parts::part_inside(box, b->shape.outer, inside);
    };

    cuboid_t previous;
    double v = part(blocks[0], previous);
    double result = block_eps(blocks[0]) * v;
    double rest = whole - v;
    // A block gives way only to the block just before it in the list.
    for (std::size_t i = 1; i < blocks.size() && rest - eps > 0.0; ++i) {
        cuboid_t inside;
        v = part(blocks[i], inside);
        if (v > eps) {
            if (!(distance(inside, previous).value > eps)) v -= volume(overlap(inside, previous));
            rest -= v;
            result += block_eps(blocks[i]) * v;
        }
        previous = inside;
    }
    return result + background.value * rest;
}

void equal_layer_index::fill_eps(sea::double_wrapper size, std::vector<double>& cells, bool turned,
                                 const angle_t& angle) const {
    constexpr int n = 24;
    cells.resize(n * n * n);
    const double s = size.value;
    for (int kz = 0; kz < n; ++kz) {
        const double z = centre.coord[2].value + ((2.0 * kz + 1.0) / n - 1.0) * s;
        const double background = layer_permittivity(z, on_interface::below);
        for (int ky = 0; ky < n; ++ky) {
            for (int kx = 0; kx < n; ++kx) {
                double x = (2.0 * kx + 1.0) / n - 1.0, y = (2.0 * ky + 1.0) / n - 1.0;
                if (turned) turn(x, y, angle);
                const point3 p{centre.coord[0] + x * s, centre.coord[1] + y * s, z};
                double e = background;
                for (const medium_block* b : blocks)
                    if (medium_holds(*b, p)) {
                        e = block_eps(b);
                        break;
                    }
                cells[n * n * kz + n * ky + kx] = e;
            }
        }
    }
}

}  // namespace tolvar
