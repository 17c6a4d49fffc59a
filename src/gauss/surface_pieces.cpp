// The Gaussian boxes and their face pieces: a box with six rectangles round a
// box or cylinder gauss block, a prism over the L-infinity grown plan round a
// prism gauss block (triangle fans on top and bottom, a rectangle or an
// incline per side). Vertical distances are first moved so that top and
// bottom faces stand clear of dielectric interfaces.

#include <algorithm>
#include <cmath>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss/layer_steps.h"
#include "gauss/update_dist.h"
#include "geometry/distance.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

using sea::epsilon;
using namespace gauss_detail;

gaussian_surface::surface_block::surface_block(const cuboid_t& box, const gauss_block* g)
    : shape(box), gauss(g) {}

gaussian_surface::surface_block::surface_block(const nprism_t& prism, const gauss_block* g)
    : shape(prism), gauss(g) {}

namespace {

// Support points of the square [-1, 1]^2 along the outward side of an
// anticlockwise edge (dx, dy): where the edge's start and end move when the
// polygon grows in the L-infinity sense.
void edge_offsets(double dx, double dy, point2& start, point2& end) {
    const bool right = dx > epsilon, left = dx < -epsilon;
    const bool up = dy > epsilon, down = dy < -epsilon;
    if (right) {
        if (up)
            start = end = {1.0, -1.0};
        else if (down)
            start = end = {-1.0, -1.0};
        else
            start = {-1.0, -1.0}, end = {1.0, -1.0};
    } else if (left) {
        if (up)
            start = end = {1.0, 1.0};
        else if (down)
            start = end = {-1.0, 1.0};
        else
            start = {1.0, 1.0}, end = {-1.0, 1.0};
    } else if (up) {
        start = {1.0, -1.0}, end = {1.0, 1.0};
    } else if (dy <= -epsilon) {
        start = {-1.0, 1.0}, end = {-1.0, -1.0};
    } else {
        start = end = {0.0, 0.0};
    }
}

bool same_offset(const point2& a, const point2& b) {
    return a.coord[0].value == b.coord[0].value && a.coord[1].value == b.coord[1].value;
}

rectangle_t face_rectangle(const cuboid_t& b, int face) {
    const int a = face % 3;
    point3 corner = b.min;
    if (face < 3) corner.coord[a] = b.max.coord[a];
    const int first = (a + 1) % 3, second = (a + 2) % 3;
    return {corner.coord[0],
            corner.coord[1],
            corner.coord[2],
            b.max.coord[first] - b.min.coord[first],
            b.max.coord[second] - b.min.coord[second],
            face};
}

// The dielectric blocks the grid lists for a box; an empty or absent grid
// lists none.
std::vector<const medium_block*> grid_blocks(const medium_grid_t* grid, const cuboid_t& box) {
    if (grid == nullptr || grid->cell_count == 0) return {};
    return grid->search_neighbor_by_cuboid(box);
}

// Whether box o reaches into lo .. hi along axis a.
bool reaches(const cuboid_t& o, int a, double lo, double hi) {
    return o.max.coord[a].value > lo + epsilon && o.min.coord[a].value < hi - epsilon;
}

// Whether the heights of block b may carry the top or bottom face of a
// start surface over the convex plan of n vertices: a block whose plan holds
// the whole plan, or whose plan box stays clear of it. The side faces of any
// other block would meet such a face along lines through it, and a start
// point beside one has a first cube no larger than its distance to the line
// and a weight of one over that: a coated cube's walks cost eight times as
// many as with the face left off the coat.
bool leaves_start_face_whole(const medium_block& b, const point2* plan, std::size_t n) {
    double lo[2] = {plan[0].coord[0].value, plan[0].coord[1].value};
    double hi[2] = {lo[0], lo[1]};
    for (std::size_t i = 1; i < n; ++i)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], plan[i].coord[a].value);
            hi[a] = std::max(hi[a], plan[i].coord[a].value);
        }
    const cuboid_t& o = b.shape.outer;
    for (int a = 0; a < 2; ++a)
        if (!reaches(o, a, lo[a], hi[a])) return true;
    for (std::size_t i = 0; i < n; ++i)
        if (horizontal_manhattan_distance(plan[i], b.shape).value > epsilon) return false;
    return true;
}

// The blocks of `near` whose heights may carry a start face over the plan.
std::vector<const medium_block*> blocks_for_start_faces(const std::vector<const medium_block*>& near,
                                                        const point2* plan, std::size_t n) {
    std::vector<const medium_block*> kept;
    kept.reserve(near.size());
    for (const medium_block* b : near)
        if (leaves_start_face_whole(*b, plan, n)) kept.push_back(b);
    return kept;
}

// Whether block b lies within one stratified layer of its own permittivity:
// its faces then divide nothing.
bool inside_its_own_medium(const medium_block& b, const dielectric_layers& layers) {
    const std::uint64_t low = layers.locate(b.shape.outer.min.coord[2]);
    const std::uint64_t high = layers.locate(b.shape.outer.max.coord[2]);
    return low == high && low < dielectric_layers::interface_code &&
           layers.eps[low - dielectric_layers::inside_code].value == b.medium->permittivity;
}

// The faces of a start box round G, by their outward sides: -x, +x, -y, +y,
// top, bottom; and the axis and the two sides across each axis.
constexpr int side_axis[6] = {0, 0, 1, 1, 2, 2};
constexpr int low_side[3] = {0, 2, 5};
constexpr int high_side[3] = {1, 3, 4};

// How far the faces of box o parallel to each face of G lie out beyond it,
// along that face's outward normal: o's near faces (`near`: how far o lies
// beyond G on that side, negative where it reaches back over G), or its far
// ones (for a block round G, how far each of its faces stands off G).
void faces_beyond(const cuboid_t& G, const cuboid_t& o, bool near, double (&out)[6]) {
    for (int a = 0; a < 3; ++a) {
        out[low_side[a]] = G.min.coord[a] - (near ? o.max : o.min).coord[a];
        out[high_side[a]] = (near ? o.min : o.max).coord[a] - G.max.coord[a];
    }
}

// The distances of a start surface round box G (lateral `d`, `up`, `down`)
// moved out beyond the coats round G: each by half the distance of the
// farthest coat face on its side that meets another coat face inside the
// start box. A first cube beside the edge where they meet reaches no
// further than the edge, and its weight grows as one over its size: with
// the start face at d and the coat face at f the cubes beside the edge
// shrink to d - f, while the cube over the middle of the face keeps d, half
// the gap to a neighbour. At d + f / 2 both have d - f / 2: a cube coated
// 0.3 thick, half a gap of 1 off, took a third of the walk-hops.
// A coat is a block that holds G in a medium other than its own, each of
// its faces inside the start box or beyond the first cubes' reach (twice
// the distance). Any other block within that reach, a coat face beyond the
// start face among them (which the rules below place), leaves every
// distance as it is. No distance goes beyond `reach`, the room in which
// the neighbours were sought, unless it already lay there.
void move_beyond_coats(const cuboid_t& G, const std::vector<const medium_block*>& near,
                       const dielectric_layers& layers, double reach, double& d, double& up, double& down) {
    double* const dist[3] = {&d, &up, &down};
    constexpr int side[6] = {0, 0, 0, 0, 1, 2};  // of the faces -x, +x, -y, +y, top, bottom
    double coat[3] = {0.0, 0.0, 0.0};            // the farthest coat face that moves each side
    for (const medium_block* b : near) {
        const cuboid_t& o = b->shape.outer;
        if (b->stratified || inside_its_own_medium(*b, layers)) continue;
        double f[6];
        faces_beyond(G, o, false, f);
        bool inside[6];
        for (int i = 0; i < 6; ++i) {
            const double s = *dist[side[i]];
            inside[i] = f[i] < s - epsilon;
            if (f[i] < -epsilon || (!inside[i] && f[i] < 2.0 * s - epsilon)) return;
        }
        const bool x = inside[0] || inside[1], y = inside[2] || inside[3], z = inside[4] || inside[5];
        for (int i = 0; i < 6; ++i) {
            const bool meets = i < 4 ? (x && y) || (x && z) || (y && z) : x || y;
            if (inside[i] && meets) coat[side[i]] = std::max(coat[side[i]], f[i]);
        }
    }
    for (int k = 0; k < 3; ++k)
        if (coat[k] > epsilon) *dist[k] = std::min(*dist[k] + 0.5 * coat[k], std::max(*dist[k], reach));
}

// Half of f, the distance of a block face parallel to a start face, where
// it lies within a quarter of the start face's distance `dist`, beyond the
// face or inside it; else `dist`.
double clear_of(double dist, double f) {
    return f > epsilon && std::fabs(f - dist) < 0.25 * dist ? 0.5 * f : dist;
}

// Whether block o reaches over the start face on `side` of G at the
// distances `dist`, across both other axes.
bool over_start_face(const cuboid_t& G, const cuboid_t& o, int side, const double (&dist)[6]) {
    for (int k = 0; k < 3; ++k)
        if (k != side_axis[side] &&
            !reaches(o, k, G.min.coord[k] - dist[low_side[k]], G.max.coord[k] + dist[high_side[k]]))
            return false;
    return true;
}

// Whether block o spans the start face on `side` of G and `beyond` more on
// each side of it, across both other axes.
bool spans_start_face(const cuboid_t& G, const cuboid_t& o, int side, const double (&dist)[6],
                      double beyond) {
    for (int k = 0; k < 3; ++k)
        if (k != side_axis[side] &&
            (o.min.coord[k].value > G.min.coord[k] - dist[low_side[k]] - beyond + epsilon ||
             o.max.coord[k].value < G.max.coord[k] + dist[high_side[k]] + beyond - epsilon))
            return false;
    return true;
}

// Each face of the start box round G placed by its own side (`dist`: -x,
// +x, -y, +y, top, bottom), clear of the dielectric faces within its first
// cubes' reach. A first cube stops at a block's edge, and its weight grows
// as one over its size: a start face on a dielectric face, or crossed by
// one, with the block's edges on it, puts start points beside those edges,
// and a run takes tens to hundreds of times the walks. Side by side:
// - A block beyond the side (apart from G there, and farther off along that
//   axis than along any other) whose near face lies within the first cubes'
//   reach (twice the distance) holds the side at half its gap, so that the
//   first cubes end at its face and its edges stay off the box: a coat round
//   a neighbour whose face lay on a start face took 130 to 300 times the
//   walks of the pair without it. A block that spans the face and the
//   cubes' reach beyond it on both axes across holds nothing: it is a layer,
//   whose face a cube may cross whole.
// - Where a coat round G (a block that holds it) ends inside the start box
//   on one side and lies on the start face on another, a side that went in
//   to half its coat face would be crossed by the coat's other faces, the
//   coat's edges on it. So each side goes out beyond its own coat face, by
//   half the face's distance: the coat then ends inside the box all round,
//   whatever its thickness on each side (a coat 0.3 thick on one side and
//   0.15 on the other took 25 times the walks of the same layout turned).
//   A held side stays, or, on its coat's face, goes halfway in. Nothing
//   moves when a coat face lies beyond a start face within the first cubes'
//   reach, or another block reaches into the start box.
// - A side face of any other block parallel to a side of the plan and within
//   a quarter of its distance (`clear_of`) brings that side in to half the
//   face's distance; so does a coat's face on the start face where the coat
//   ends nowhere inside the box.
// No side goes out beyond `reach`, the room in which the neighbours were
// sought, unless it already lay there. `held` receives each side's bound
// from the blocks beyond it (infinity for none), which the fits of the top
// and bottom that follow must keep too.
void place_start_faces(const cuboid_t& G, const std::vector<const medium_block*>& near,
                       const dielectric_layers& layers, double reach, double (&dist)[6], double (&held)[6]) {
    auto divides = [&](const medium_block& b) { return !b.stratified && !inside_its_own_medium(b, layers); };
    for (double& h : held) h = geometry_infinity;
    bool intruder = false;  // a block other than a coat reaches into the start box
    for (const medium_block* b : near) {
        const cuboid_t& o = b->shape.outer;
        if (!divides(*b) || contains(o, G)) continue;
        double gap[6];
        faces_beyond(G, o, true, gap);
        int side = -1;
        bool apart = false;
        for (int i = 0; i < 6; ++i) {
            apart = apart || gap[i] > dist[i] + epsilon;
            if (gap[i] > epsilon && (side < 0 || gap[i] > gap[side])) side = i;
        }
        intruder = intruder || !apart;
        if (side < 0 || !(gap[side] < 2.0 * dist[side] - epsilon) || !over_start_face(G, o, side, dist) ||
            spans_start_face(G, o, side, dist, 2.0 * dist[side]))
            continue;
        held[side] = std::min(held[side], 0.5 * gap[side]);
    }

    double coat[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // the farthest coat face on each side
    bool coated = false;
    for (const medium_block* b : near) {
        if (!divides(*b) || !contains(b->shape.outer, G)) continue;
        coated = true;
        double f[6];
        faces_beyond(G, b->shape.outer, false, f);
        for (int i = 0; i < 6; ++i) coat[i] = std::max(coat[i], f[i]);
    }
    bool ends_inside = false, on_face = false, beyond_in_reach = false;
    for (int i = 0; i < 6; ++i) {
        if (!(coat[i] > epsilon)) continue;
        if (std::fabs(coat[i] - dist[i]) < 0.25 * dist[i])
            on_face = true;
        else if (coat[i] < dist[i])
            ends_inside = true;
        else if (coat[i] < 2.0 * dist[i] - epsilon)
            beyond_in_reach = true;
    }
    const bool out_beyond_coat = coated && ends_inside && on_face && !beyond_in_reach && !intruder;
    if (out_beyond_coat) {
        for (int i = 0; i < 6; ++i) {
            if (!(coat[i] > epsilon)) continue;
            if (held[i] == geometry_infinity) {
                if (coat[i] < 1.25 * dist[i])
                    dist[i] = std::min(dist[i] + 0.5 * coat[i], std::max(dist[i], reach));
            } else if (std::fabs(coat[i] - dist[i]) < 0.25 * dist[i]) {
                dist[i] = 0.5 * coat[i];
            }
        }
    }

    double lateral[4] = {dist[0], dist[1], dist[2], dist[3]};
    for (const medium_block* b : near) {
        const cuboid_t& o = b->shape.outer;
        if (b->stratified || (out_beyond_coat && contains(o, G)) ||
            !reaches(o, 2, G.min.coord[2] - dist[5], G.max.coord[2] + dist[4]))
            continue;
        for (int i = 0; i < 4; ++i) {
            const int a = side_axis[i], across = 1 - a;
            if (!reaches(o, across, G.min.coord[across] - dist[low_side[across]],
                         G.max.coord[across] + dist[high_side[across]]))
                continue;
            const bool high = i % 2 == 1;
            for (const double plane : {o.min.coord[a].value, o.max.coord[a].value})
                lateral[i] = std::min(
                    lateral[i], clear_of(dist[i], high ? plane - G.max.coord[a] : G.min.coord[a] - plane));
        }
    }
    for (int i = 0; i < 4; ++i) dist[i] = lateral[i];
    for (int i = 0; i < 6; ++i) dist[i] = std::min(dist[i], held[i]);
}

// The same along z, for the distance z of the top (`upward`) or bottom face
// over the plan of G grown by d, where the block's sides come within z of
// the plan's rim. A block wider than that, such as a slab across the
// window, keeps the fit onto its face: no edge lies near, and the fit is the
// cheaper.
double vertical_dist_clear_of_block_faces(const cuboid_t& G, double d, double z, bool upward,
                                          const std::vector<const medium_block*>& near) {
    double result = z;
    for (const medium_block* b : near) {
        const cuboid_t& o = b->shape.outer;
        bool over = !b->stratified, wider = true;
        for (int a = 0; a < 2; ++a) {
            const double lo = G.min.coord[a] - d, hi = G.max.coord[a] + d;
            over = over && reaches(o, a, lo, hi);
            wider = wider && !(o.min.coord[a].value > lo - z + epsilon) &&
                    !(o.max.coord[a].value < hi + z - epsilon);
        }
        if (!over || wider) continue;
        for (const double plane : {o.min.coord[2].value, o.max.coord[2].value})
            result = std::min(result, clear_of(z, upward ? plane - G.max.coord[2] : G.min.coord[2] - plane));
    }
    return result;
}

}  // namespace

std::size_t grow_plan(const point2* v, std::size_t n, double d, point2 (&out)[nprism_t::max_vertices]) {
    point2 start[nprism_t::max_vertices], end[nprism_t::max_vertices];
    // Every vertex yields one to three points; count them all before writing,
    // so an oversized result is refused rather than overrun.
    point2 grown[3 * nprism_t::max_vertices];
    std::size_t m = 0;
    const std::size_t usable = n <= nprism_t::max_vertices ? n : 0;
    for (std::size_t i = 0; i < usable; ++i) {
        const point2& a = v[i];
        const point2& b = v[(i + 1) % usable];
        edge_offsets(b.coord[0] - a.coord[0], b.coord[1] - a.coord[1], start[i], end[i]);
    }
    for (std::size_t i = 0; i < usable; ++i) {
        const point2& into = end[(i + usable - 1) % usable];
        const point2& out_of = start[i];
        grown[m++] = v[i] + into * d;
        if (!same_offset(into, out_of)) {
            if (into.coord[0].value + out_of.coord[0].value == 0.0 &&
                into.coord[1].value + out_of.coord[1].value == 0.0)
                grown[m++] = v[i] + point2{-into.coord[1], into.coord[0]} * d;
            grown[m++] = v[i] + out_of * d;
        }
    }
    if (m < 3 || m > nprism_t::max_vertices) {
        (*logger::instance().both[logger::error])("ERROR: vertex number not supported.").write('\n').flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    for (std::size_t i = 0; i < m; ++i) out[i] = grown[i];
    return m;
}

double gaussian_surface::fit_dist_for_online_table(const cuboid_t& box, double dist,
                                                   const std::vector<const medium_block*>& blocks,
                                                   bool upward) const {
    // The scores below divide by the distance; without one there is nothing
    // to move.
    if (!(dist > epsilon)) return dist;
    const dielectric_layers& layers = layout->layers;
    const double top = box.max.coord[2], bottom = box.min.coord[2];
    const double face = upward ? top : bottom;
    const double target = upward ? top + dist : bottom - dist;

    std::vector<double> h{geometry_infinity, -geometry_infinity, face};
    if (!layers.tops.empty()) {
        const auto n = static_cast<std::ptrdiff_t>(layers.tops.size());
        if (upward) {
            for (auto i = static_cast<std::ptrdiff_t>(interface_at_or_above(layers, target)) + 1; i >= 6;
                 --i) {
                const double s = height_at(layers, i);
                if (!(s >= top - epsilon)) break;
                if (i < n) h.push_back(s);
            }
        } else {
            for (auto i = static_cast<std::ptrdiff_t>(interface_at_or_below(layers, target)) - 1; i < n;
                 ++i) {
                const double s = height_at(layers, i);
                if (!(s <= bottom + epsilon)) break;
                if (i >= 0) h.push_back(s);
            }
        }
    }
    for (const medium_block* b : blocks) {
        h.push_back(b->shape.outer.max.coord[2]);
        h.push_back(b->shape.outer.min.coord[2]);
    }
    std::sort(h.begin(), h.end());
    std::vector<double> merged;
    merged.reserve(h.size());
    for (double v : h)
        if (merged.empty() || !(std::fabs(v - merged.back()) < epsilon)) merged.push_back(v);
    h.swap(merged);

    auto first_at_least = [&](double v) {
        return static_cast<std::size_t>(std::lower_bound(h.begin(), h.end(), v) - h.begin());
    };
    const std::size_t last_index = h.size() - 1;
    std::size_t from, to;
    if (upward) {
        from = first_at_least(top + 0.75 * dist - epsilon);
        to = first_at_least(target - epsilon);
    } else {
        from = first_at_least(target - epsilon);
        to = first_at_least(bottom - 0.75 * dist - epsilon);
    }
    to = std::min(to, last_index);

    const std::size_t around = std::clamp<std::size_t>(first_at_least(target - epsilon), 1, last_index);
    double best = std::min(h[around] - target, target - h[around - 1]) / dist;
    double result = dist;

    auto in_range = [&](double delta) { return 0.75 * dist <= delta + epsilon && delta <= dist + epsilon; };
    for (std::size_t i = std::max<std::size_t>(from, 1); i <= to && i < last_index; ++i) {
        const double delta = std::fabs(h[i] - face);
        if (!in_range(delta)) continue;
        const double score = std::min(h[i] - h[i - 1], h[i + 1] - h[i]) / delta;
        if (score > best + epsilon) {
            best = score;
            result = delta;
        }
    }
    for (std::size_t i = std::max<std::size_t>(from, 1); i <= to; ++i) {
        const double middle = (h[i - 1] + h[i]) / 2.0;
        const double delta = std::fabs(middle - face);
        if (!in_range(delta)) continue;
        const double score = (h[i] - h[i - 1]) / 2.0 / delta;
        if (score > best + epsilon) {
            best = score;
            result = delta;
        }
    }
    return result;
}

void gaussian_surface::append_cuboid_box(const gauss_block* g, const cuboid_t& box, double d, double up,
                                         double down, double& top, double& sides) {
    const surface_block& b = boxes.emplace_back(box, g);
    top = 0.0;
    sides = 0.0;
    for (int face = 0; face < 6; ++face) {
        surface_piece piece;
        piece.plane = plane_t(face_rectangle(box, face));
        piece.face = face;
        piece.box = &b;
        piece.distance = face == 2 ? up : face == 5 ? down : d;
        const double area = area_of(piece.plane);
        if (face == 2)
            top = area;
        else if (face != 5)
            sides += area;
        pieces.push_back(piece);
    }
}

void gaussian_surface::append_prism_box(const gauss_block* g, const nprism_t& prism, double d, double up,
                                        double down, double& top, double& sides) {
    const surface_block& b = boxes.emplace_back(prism, g);
    const std::size_t m = prism.count;
    const point2* w = prism.vertices;
    const double z0 = prism.z0, z1 = prism.z1, height = z1 - z0;
    top = 0.0;
    sides = 0.0;
    for (std::size_t i = 1; i + 1 < m; ++i) {
        surface_piece bottom_piece;
        bottom_piece.plane = plane_t(triangle_t{z0, w[0], w[i], w[i + 1], 5});
        bottom_piece.face = 5;
        bottom_piece.box = &b;
        bottom_piece.distance = down;
        pieces.push_back(bottom_piece);

        surface_piece top_piece = bottom_piece;
        top_piece.plane = plane_t(triangle_t{z1, w[0], w[i], w[i + 1], 2});
        top_piece.face = 2;
        top_piece.distance = up;
        top += area_of(top_piece.plane);
        pieces.push_back(top_piece);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const point2& a = w[i];
        const point2& c = w[(i + 1) % m];
        const double dx = c.coord[0] - a.coord[0], dy = c.coord[1] - a.coord[1];
        surface_piece side;
        side.box = &b;
        side.distance = d;
        if (std::fabs(dx) < epsilon) {
            side.face = dy <= epsilon ? 3 : 0;
            side.plane = plane_t(rectangle_t{a.coord[0], std::min<double>(a.coord[1], c.coord[1]), z0,
                                             std::fabs(dy), height, side.face});
        } else if (std::fabs(dy) < epsilon) {
            side.face = dx > 0.0 ? 4 : 1;
            side.plane = plane_t(rectangle_t{std::min<double>(a.coord[0], c.coord[0]), a.coord[1], z0, height,
                                             std::fabs(dx), side.face});
        } else {
            const double length = std::sqrt(dx * dx + dy * dy);
            side.face = 6;
            side.plane = plane_t(incline_t{a.coord[0], a.coord[1], z0, dx, dy, height});
            side.normal = {static_cast<std::int32_t>(std::lround(32768.0 * dy / length)),
                           static_cast<std::int32_t>(std::lround(-32768.0 * dx / length))};
        }
        sides += area_of(side.plane);
        pieces.push_back(side);
    }
}

void gaussian_surface::generate_pieces_for_cuboid(const gauss_block* g, double d, double up, double down) {
    sea::writer& debug = *logger::instance().both[logger::debug];
    const cuboid_t& G = g->shape->outer;

    double zu = (half_window || (up - epsilon > d / 5.0 && 5.0 * d - epsilon > up)) ? up : d;
    double zd = (half_window || (down - epsilon > d / 5.0 && 4.0 * d - epsilon > down)) ? down : d;

    cuboid_t reach = G;
    reach.min.coord[0] -= 2.0 * d;
    reach.min.coord[1] -= 2.0 * d;
    reach.max.coord[0] += 2.0 * d;
    reach.max.coord[1] += 2.0 * d;
    reach.min.coord[2] -= 2.0 * zd;
    reach.max.coord[2] += 2.0 * zu;
    std::vector<const medium_block*> near;
    for (const medium_block* b : grid_blocks(medium_grid, reach))
        if (isIntersect(reach, b->shape)) near.push_back(b);
    move_beyond_coats(G, near, layout->layers, neighbour_reach, d, zu, zd);
    double dist[6] = {d, d, d, d, zu, zd};
    double held[6];
    place_start_faces(G, near, layout->layers, neighbour_reach, dist, held);
    const double plan_sides[4] = {dist[0], dist[1], dist[2], dist[3]};
    d = std::min({dist[0], dist[1], dist[2], dist[3]});
    zu = dist[4];
    zd = dist[5];
    const double widest = std::max({plan_sides[0], plan_sides[1], plan_sides[2], plan_sides[3]});

    const point2 plan[4] = {
        {G.min.coord[0] - plan_sides[0], G.min.coord[1] - plan_sides[2]},
        {G.max.coord[0] + plan_sides[1], G.min.coord[1] - plan_sides[2]},
        {G.max.coord[0] + plan_sides[1], G.max.coord[1] + plan_sides[3]},
        {G.min.coord[0] - plan_sides[0], G.max.coord[1] + plan_sides[3]},
    };
    const std::vector<const medium_block*> for_fit = blocks_for_start_faces(near, plan, 4);
    zu = fit_dist_for_online_table(G, zu, for_fit, true);
    zd = fit_dist_for_online_table(G, zd, for_fit, false);
    zu = vertical_dist_clear_of_block_faces(G, d, zu, true, near);
    zd = vertical_dist_clear_of_block_faces(G, d, zd, false, near);
    if (!(std::fabs(zu - d) < epsilon) || !(std::fabs(zd - d) < epsilon))
        debug.write("gauss dist changes to fit layer").write('\n').flush();
    if (zu < contact_gap) zu = sea::tolerant_min(d, up);
    if (zd < contact_gap) zd = sea::tolerant_min(d, down);
    zu = std::min(zu, held[4]);
    zd = std::min(zd, held[5]);
    debug("adjusted zdist: %.12f, %.12f", zu, zd).write('\n').flush();
    debug("adjusted xl_dist:%.12f", d).write('\n').flush();

    const cuboid_t box{
        point3{G.min.coord[0] - plan_sides[0], G.min.coord[1] - plan_sides[2], G.min.coord[2] - zd},
        point3{G.max.coord[0] + plan_sides[1], G.max.coord[1] + plan_sides[3], G.max.coord[2] + zu}};
    if (zu < contact_gap || zd < contact_gap || d < contact_gap)
        logger::instance()
            .both[logger::info]
            ->write("WARNING: (Math) fitted dist is shorter than SS_MIE.")
            .write('\n')
            .flush();

    double top = 0.0, sides = 0.0;
    append_cuboid_box(g, box, d, zu, zd, top, sides);
    // The dielectric checks look round the widest side.
    check_enclosure_cuboid(g, widest, zu, zd, top, sides);
}

void gaussian_surface::generate_pieces_for_nprism(const gauss_block* g, double d, bool scale_up,
                                                  bool scale_down) {
    const nprism_t& P = *g->shape->prism();
    nprism_t grown;
    grown.count = grow_plan(P.vertices, P.count, d, grown.vertices);

    const double s = config->gauss.GaussZdistScale;
    double zu = scale_up ? s * d : d;
    double zd = scale_down ? s * d : d;
    if (scale_up && s > 1.0) zdist_scale_used = true;
    const std::vector<const medium_block*> near =
        blocks_for_start_faces(grid_blocks(medium_grid, g->shape->outer), grown.vertices, grown.count);
    zu = fit_dist_for_online_table(g->shape->outer, zu, near, true);
    zd = fit_dist_for_online_table(g->shape->outer, zd, near, false);
    if (zu < contact_gap) zu = d;
    if (zd < contact_gap) zd = d;

    grown.z0 = P.z0 - zd;
    grown.z1 = P.z1 + zu;
    double top = 0.0, sides = 0.0;
    append_prism_box(g, grown, d, zu, zd, top, sides);
    check_enclosure_nprism(g, d, zu, zd, top, sides);
}

}  // namespace tolvar
