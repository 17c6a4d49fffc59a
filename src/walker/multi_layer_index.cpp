#include "walker/multi_layer_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "geometry/distance.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "walker/box_parts.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;
constexpr std::uint64_t interface_code = dielectric_layers::interface_code;
constexpr std::uint64_t inside_code = dielectric_layers::inside_code;
// The height list holds six sentinels at each end; the lowest real
// interface follows the lower six.
constexpr std::size_t sentinels = 6;
constexpr std::size_t lowest_interface = dielectric_layers::no_hint - interface_code;
static_assert(lowest_interface == sentinels);

using box_parts::octant_signs;
using box_parts::overlap;
using box_parts::overlapping;
using box_parts::volume;

// The line of a height among the 13 that cut the cube's height 2s into 12
// cells, line 0 at the bottom face.
std::uint64_t line_of(double h, double bottom, double s) {
    return static_cast<std::uint64_t>(std::round(6.0 * (h - bottom) / s));
}

std::uint64_t limited(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::clamp(v, lo, hi); }

[[noreturn]] void refuse_interface(std::uint64_t ordinal, std::size_t known) {
    throw sea::fatal_error(sea::format_message(
        "ERROR: (Table) interface %llu has no interpolated two-layer tables (%llu interfaces loaded).\n",
        static_cast<unsigned long long>(ordinal), static_cast<unsigned long long>(known)));
}

// A convex polygon in the plane, at most 4 + 4 corners once clipped by a
// rectangle.
struct plane_polygon {
    std::array<std::array<double, 2>, 8> corner{};
    std::size_t size = 0;
};

// Keeps the part of `in` where sign * (p[axis] - bound) <= 0.
plane_polygon clip(const plane_polygon& in, int axis, double bound, double sign) {
    plane_polygon out;
    for (std::size_t i = 0; i < in.size; ++i) {
        const std::array<double, 2>& a = in.corner[i];
        const std::array<double, 2>& b = in.corner[(i + 1) % in.size];
        const double da = sign * (a[axis] - bound), db = sign * (b[axis] - bound);
        if (da <= 0.0) out.corner[out.size++] = a;
        if ((da < 0.0 && db > 0.0) || (da > 0.0 && db < 0.0)) {
            const double t = da / (da - db);
            std::array<double, 2> cut{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
            cut[axis] = bound;
            out.corner[out.size++] = cut;
        }
        if (out.size == out.corner.size()) break;
    }
    return out;
}

// Area of the part of the convex quadrilateral inside the rectangle
// [x0, x1] x [y0, y1].
double area_inside(const std::array<std::array<double, 2>, 4>& quad, double x0, double x1, double y0,
                   double y1) {
    plane_polygon p;
    for (const auto& q : quad) p.corner[p.size++] = q;
    p = clip(p, 0, x0, -1.0);
    p = clip(p, 0, x1, 1.0);
    p = clip(p, 1, y0, -1.0);
    p = clip(p, 1, y1, 1.0);
    double twice = 0.0;
    for (std::size_t i = 0; i < p.size; ++i) {
        const auto& a = p.corner[i];
        const auto& b = p.corner[(i + 1) % p.size];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return 0.5 * std::fabs(twice);
}

}  // namespace

// ------------------------------------------------------------ the steps

template <std::size_t N, bool approx>
void multi_layer_index<N, approx>::begin_walk(bool /*surface_half_window*/) {
    layer_code = dielectric_layers::no_hint;
    group = 0;
    entry = 0;
    centre = point3{};
    centre_z = 0.0;
    face = 6;
    max_distance = 1e9;
    kind = transfer_kind::homogeneous;
    single = true;
    blend = 0.0;
    mirrored = false;
    octant = false;
    blocks.clear();
}

template <std::size_t N, bool approx>
void multi_layer_index<N, approx>::prepare_step(const point3& point, bool first, std::uint64_t start_face) {
    centre = point;
    centre_z = point.coord[2].value;
    const double z = centre_z;
    const std::vector<sea::double_wrapper>& tops = layers->tops;

    // The search goes upwards only, from N interfaces below the last step's
    // (the cube could reach no farther), or from the bottom on a first step.
    std::uint64_t hint =
        layer_code >= interface_code ? layer_code : layer_code + (interface_code - inside_code);
    hint -= first ? 1 : N;
    // A point that moved farther down than a hop can take it (a floating
    // jump, or the first hop of a restarted walk or branch, which follows
    // the end of another walk) would be placed just below the interface the
    // search starts at: search the whole stack then.
    // A hint beyond a built stack is left for locate to refuse.
    std::size_t start = std::max(hint, dielectric_layers::no_hint) - interface_code;
    if (start < tops.size() && tops.size() >= 2 * sentinels) {
        start = std::min(start, tops.size() - sentinels);  // where locate starts
        if (start > lowest_interface && !(tops[start - 1].value < z - eps)) hint = dielectric_layers::no_hint;
    }
    layer_code = layers->locate(point.coord[2], hint);

    std::size_t up, down;
    if (layer_code >= interface_code) {
        up = layer_code - interface_code;
        down = up - 1;
    } else {
        down = layer_code - inside_code;
        up = down + 1;
    }
    // Six sentinels at each end of the list keep both candidates inside it
    // through the three steps of the walk outwards.
    std::array<std::uint64_t, N> taken{};
    for (std::size_t n = 0; n < N; ++n) {
        if (z - tops[down].value - eps > tops[up].value - z) {
            taken[n] = interface_code + up;
            ++up;
        } else {
            taken[n] = interface_code + down;
            --down;
        }
    }
    const double below = z - tops[down].value, above = tops[up].value - z;
    max_distance = above - eps > below ? below : above;
    if constexpr (N == 3) {
        if (first) {
            // A first hop's cube holds one interface at most: it is bounded
            // by the second-nearest.
            const double gap = std::abs(tops[taken[1] - interface_code].value - z);
            max_distance = gap < eps ? 0.0 : gap;
        }
    }
    std::sort(taken.begin(), taken.end());
    slots = taken;
    face = first ? start_face : 6;
}

// ------------------------------------------------------------ the fit

template <std::size_t N, bool approx>
double multi_layer_index<N, approx>::height(std::uint64_t code) const {
    return layers->tops[code - interface_code].value;
}

template <std::size_t N, bool approx>
cube_fit multi_layer_index<N, approx>::layered(double s) const {
    return {s, layered_fit{kind, group, entry, single, blend, mirrored}};
}

template <std::size_t N, bool approx>
cube_fit multi_layer_index<N, approx>::homogeneous(double s) {
    kind = transfer_kind::homogeneous;
    return layered(s);
}

template <std::size_t N, bool approx>
cube_fit multi_layer_index<N, approx>::suit(sea::double_wrapper size, Sea::Random& /*rng*/, bool next,
                                            bool /*turned*/, const angle_t& /*angle*/, bool /*snap*/) {
    const double s = size.value;
    // An octant hop makes no move, so a first hop never takes one.
    if (next && !blocks.empty()) {
        octant = true;
        kind = transfer_kind::octant_cube;
        return {s, octant_fit{}};
    }
    blend = 0.0;
    mirrored = false;
    single = true;
    if constexpr (N == 3) {
        return fit_three(s, !next);
    } else {
        const double h = height(slots[0]);
        if (h <= centre_z - s + eps) {
            group = 0;
            return homogeneous(s);
        }
        const std::uint64_t ordinal = slots[0] - dielectric_layers::no_hint;
        group = ordinal;
        if (!(h < centre_z + s - eps)) return homogeneous(s);
        if constexpr (approx) choose_brackets(ordinal);
        return fit_one_interface(s, h, !next);
    }
}

template <std::size_t N, bool approx>
void multi_layer_index<N, approx>::choose_brackets(std::uint64_t ordinal) {
    // Tables of fewer interfaces than the layout has (another layout's, or
    // none) hold no group for this one.
    if (ordinal >= approx2_weight.size() || ordinal >= approx2_index.size())
        refuse_interface(ordinal, std::min(approx2_weight.size(), approx2_index.size()));
    const double w = approx2_weight[ordinal];
    const double weight = std::abs(w);
    group = approx2_index[ordinal];
    blend = weight;
    mirrored = w < 0.0;
    // The lower bracket alone up to 0.1, the upper alone beyond 0.9, a blend
    // toward the upper in between.
    if (weight > 0.1) single = false;
    if (weight > 0.9) {
        group += 1;
        single = true;
    }
}

template <std::size_t N, bool approx>
cube_fit multi_layer_index<N, approx>::fit_one_interface(double s, double h, bool first) {
    const double z = centre_z;
    if (layer_code >= interface_code) {
        kind = transfer_kind::centre_on_interface;
        return layered(s);
    }
    double gap = std::abs(h - z);
    if (gap < eps) gap = 0.0;
    const double d = 11.5 * gap;
    // Rounded to a multiple of 2^-23 first, so that an interface a rounding
    // error off a panel boundary counts as on it.
    const double panels = std::nearbyint((d / s - 0.5) * 0x1p23) * 0x1p-23;
    const std::uint64_t i = static_cast<std::uint64_t>(std::max(0.0, std::ceil(panels)));
    // A first hop weighs its walk by one over the cube's side. Resized to
    // put an interface within the centre panel (i = 0) on a panel boundary,
    // the cube of a start point close to the interface would be arbitrarily
    // small, and the weights' variance would have no bound. The interface is
    // taken onto the centre plane instead, at most 1/23 of the half side
    // away: no farther than the on-line tables move interfaces onto their
    // planes.
    if (first && i == 0) {
        kind = transfer_kind::centre_on_interface;
        return layered(s);
    }
    if (i >= 11) {
        kind = transfer_kind::homogeneous;
    } else {
        kind = transfer_kind::one_interface;
        entry = z < h - eps ? 11 + i : 10 - i;
        if (mirrored) entry = 21 - entry;
    }
    // The interface lies (2i + 1)/23 of the new half side from the centre,
    // on a panel boundary of the tables' faces; with i = 11 on the face. The
    // rounding above may take i one below d/s - 1/2 by up to 2^-24, which
    // would make the cube larger than the room the conductors leave: such a
    // cube keeps its half side, the interface a rounding error off the
    // boundary.
    return layered(std::min(d / (static_cast<double>(i) + 0.5), s));
}

template <std::size_t N, bool approx>
cube_fit multi_layer_index<N, approx>::fit_three(double s, bool first) {
    const double z = centre_z;
    const double bottom = z - s + eps, top = z + s - eps;
    double h[N];
    std::size_t below = 0, inside_or_below = 0;
    for (std::size_t k = 0; k < N; ++k) {
        h[k] = height(slots[k]);
        if (h[k] <= bottom) ++below;
        if (h[k] < top) ++inside_or_below;
    }
    if (below == N) {
        group = 0;
        return homogeneous(s);
    }
    const std::size_t n = inside_or_below - below;
    const std::size_t t = below;
    group = slots[t] - dielectric_layers::no_hint;
    if (n == 0) return homogeneous(s);
    if (n == 1) return fit_one_interface(s, h[t], first);

    const double floor = z - s;
    if (n == 2) {
        std::uint64_t a = limited(line_of(h[t], floor, s), 1, 10);
        std::uint64_t c = limited(line_of(h[t + 1], floor, s), 2, 11);
        if (c == a) {
            if (a <= 5)
                c = a + 1;
            else
                a = c - 1;
        }
        kind = transfer_kind::two_interfaces;
        entry = three_layer_entry(a, c);
        return layered(s);
    }
    std::uint64_t j = limited(line_of(h[0], floor, s), 1, 9);
    std::uint64_t p = limited(line_of(h[1], floor, s), 2, 10);
    std::uint64_t l = limited(line_of(h[2], floor, s), 3, 11);
    if (j == p && p == l) {
        j -= 1;
        l += 1;
    } else if (j == p) {
        if (l <= 2 * p)
            j -= 1;
        else
            p += 1;
    } else if (p == l) {
        if (2 * p - j <= 11)
            l += 1;
        else
            p -= 1;
    }
    kind = transfer_kind::three_interfaces;
    entry = four_layer_entry(j, p, l);
    return layered(s);
}

// ------------------------------------------------------------ permittivity

template <std::size_t N, bool approx>
double multi_layer_index<N, approx>::blk_ratio(const cuboid_t& box, sea::double_wrapper background) const {
    const double whole = volume(box);
    if (blocks.empty()) return background.value * whole;

    auto part = [&box](const medium_block* b, cuboid_t& inside) {
        return box_parts::part_inside(box, b->shape.outer, inside);
    };

    cuboid_t previous;
    double v = part(blocks[0], previous);
    double result = blocks[0]->medium->permittivity * v;
    double rest = whole - v;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        cuboid_t inside;
        v = part(blocks[i], inside);
        // Where the two blocks' parts share a volume it belongs to the
        // earlier one. Counting the earlier block's whole part instead, as
        // if it always lay inside this one, gives negative volumes when it
        // does not.
        if (v > 0.0 && overlapping(inside, previous)) v -= volume(overlap(inside, previous));
        result += blocks[i]->medium->permittivity * v;
        rest -= v;
        previous = inside;
    }
    return result + background.value * rest;
}

template <std::size_t N, bool approx>
double multi_layer_index<N, approx>::slab_permittivity(double lo, double hi) const {
    const double mid = 0.5 * (lo + hi);
    const std::uint64_t code = layers->locate(mid);
    std::size_t k;
    if (code >= interface_code) {
        // A slab thinner than the tolerance about an interface: the side the
        // middle lies on.
        const std::size_t i = code - interface_code;
        k = layers->tops[i].value <= mid ? i : i - 1;
    } else {
        k = code - inside_code;
    }
    return layers->eps[k].value;
}

template <std::size_t N, bool approx>
void multi_layer_index<N, approx>::octant_ratios(point3 c, double s, double (&out)[8]) {
    for (int k = 0; k < 8; ++k) {
        cuboid_t& b = octant_boxes[static_cast<std::size_t>(k)];
        for (int a = 0; a < 3; ++a) {
            const double from = c.coord[a].value, to = from + octant_signs[k][a] * s;
            b.min.coord[a] = std::min(from, to);
            b.max.coord[a] = std::max(from, to);
        }
        out[k] = 0.0;
    }
    std::sort(blocks.begin(), blocks.end(), std::less<const medium_block*>());

    const std::vector<sea::double_wrapper>& tops = layers->tops;
    for (int k = 0; k < 8; ++k) {
        const cuboid_t& b = octant_boxes[static_cast<std::size_t>(k)];
        const double z0 = b.min.coord[2].value, z1 = b.max.coord[2].value;
        // The first interface strictly above the octant's bottom.
        const std::uint64_t code = layers->locate(z0);
        std::size_t i = code >= interface_code ? code - interface_code + 1 : code - inside_code + 1;
        double total = 0.0;
        cuboid_t piece = b;
        double lo = z0;
        for (; i + 6 < tops.size() && tops[i].value < z1 - eps; ++i) {
            const double h = tops[i].value;
            if (!(h > lo + eps)) continue;
            piece.min.coord[2] = lo;
            piece.max.coord[2] = h;
            total += blk_ratio(piece, slab_permittivity(lo, h));
            lo = h;
        }
        piece.min.coord[2] = lo;
        piece.max.coord[2] = z1;
        total += blk_ratio(piece, slab_permittivity(lo, z1));
        out[k] = total / volume(b);
    }
    for (int k = 1; k < 8; ++k) out[k] += out[k - 1];
    const double last = out[7];
    for (double& v : out) v /= last;
}

template <std::size_t N, bool approx>
double multi_layer_index<N, approx>::prism_ratio(const std::array<std::array<double, 2>, 4>& foot, double z0,
                                                 double z1, double background) const {
    double footprint = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& a = foot[i];
        const auto& b = foot[(i + 1) % 4];
        footprint += a[0] * b[1] - b[0] * a[1];
    }
    const double whole = 0.5 * std::fabs(footprint) * (z1 - z0);
    // The part of a box inside the prism: its footprint's share times the
    // height they share; none below the tolerance.
    auto part = [&](const cuboid_t& box) {
        const double lo = std::max(z0, box.min.coord[2].value), hi = std::min(z1, box.max.coord[2].value);
        if (!(hi - lo > eps)) return 0.0;
        return (hi - lo) * area_inside(foot, box.min.coord[0].value, box.max.coord[0].value,
                                       box.min.coord[1].value, box.max.coord[1].value);
    };
    double result = 0.0, rest = whole;
    const cuboid_t* previous = nullptr;
    for (const medium_block* b : blocks) {
        const cuboid_t& outer = b->shape.outer;
        double v = part(outer);
        // The earlier of two overlapping blocks keeps the shared part, as in
        // `blk_ratio`.
        if (v > 0.0 && previous != nullptr && overlapping(outer, *previous))
            v -= part(overlap(outer, *previous));
        result += b->medium->permittivity * v;
        rest -= v;
        previous = &outer;
    }
    return result + background * rest;
}

template <std::size_t N, bool approx>
void multi_layer_index<N, approx>::turned_octant_ratios(point3 c, double s, const angle_t& angle,
                                                        double (&out)[8]) {
    std::sort(blocks.begin(), blocks.end(), std::less<const medium_block*>());
    const std::vector<sea::double_wrapper>& tops = layers->tops;
    const double cx = c.coord[0].value, cy = c.coord[1].value;
    for (int k = 0; k < 8; ++k) {
        // The octant's footprint: the quarter of the cube's square on its
        // signs, turned about the centre.
        std::array<std::array<double, 2>, 4> foot;
        const double local[4][2] = {{0.0, 0.0},
                                    {octant_signs[k][0] * s, 0.0},
                                    {octant_signs[k][0] * s, octant_signs[k][1] * s},
                                    {0.0, octant_signs[k][1] * s}};
        for (int i = 0; i < 4; ++i) {
            const double x = local[i][0], y = local[i][1];
            foot[static_cast<std::size_t>(i)] = {cx + x * angle.cosine - y * angle.sine,
                                                 cy + x * angle.sine + y * angle.cosine};
        }
        const double from = c.coord[2].value, to = from + octant_signs[k][2] * s;
        const double z0 = std::min(from, to), z1 = std::max(from, to);
        const std::uint64_t code = layers->locate(z0);
        std::size_t i = code >= interface_code ? code - interface_code + 1 : code - inside_code + 1;
        double total = 0.0, lo = z0;
        for (; i + 6 < tops.size() && tops[i].value < z1 - eps; ++i) {
            const double h = tops[i].value;
            if (!(h > lo + eps)) continue;
            total += prism_ratio(foot, lo, h, slab_permittivity(lo, h));
            lo = h;
        }
        total += prism_ratio(foot, lo, z1, slab_permittivity(lo, z1));
        out[k] = total / (s * s * s);
    }
    for (int k = 1; k < 8; ++k) out[k] += out[k - 1];
    const double last = out[7];
    for (double& v : out) v /= last;
}

template class multi_layer_index<1, false>;
template class multi_layer_index<3, false>;
template class multi_layer_index<1, true>;

}  // namespace tolvar
