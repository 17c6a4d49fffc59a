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

// How far a plane at `coordinate` on axis `side_axis[side]` lies out beyond
// the face of G on `side`, along that face's outward normal.
double beyond_face(const cuboid_t& G, int side, double coordinate) {
    const int a = side_axis[side];
    return side == high_side[a] ? coordinate - G.max.coord[a] : G.min.coord[a] - coordinate;
}

// Whether block o reaches over the start face on `side` of G at the
// distances `dist`, grown by `beyond` across both other axes.
bool over_start_face(const cuboid_t& G, const cuboid_t& o, int side, const double (&dist)[6], double beyond) {
    for (int k = 0; k < 3; ++k)
        if (k != side_axis[side] && !reaches(o, k, G.min.coord[k] - dist[low_side[k]] - beyond,
                                             G.max.coord[k] + dist[high_side[k]] + beyond))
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

// Whether block o meets the face on `side` of start box S in more than its
// rim: it holds the face's plane strictly inside, reaches over the face, and
// one of its faces across lies strictly inside the face. The block's edge
// then runs within the face, and the first cubes beside it are slivers.
bool crosses_start_face(const cuboid_t& S, const cuboid_t& o, int side) {
    const int a = side_axis[side];
    const double plane = side == high_side[a] ? S.max.coord[a] : S.min.coord[a];
    if (!(o.min.coord[a].value + epsilon < plane && plane < o.max.coord[a].value - epsilon)) return false;
    bool inside = false;
    for (int k = 0; k < 3; ++k) {
        if (k == a) continue;
        const double lo = S.min.coord[k], hi = S.max.coord[k];
        if (!reaches(o, k, lo, hi)) return false;
        inside = inside || o.min.coord[k].value > lo + epsilon || o.max.coord[k].value < hi - epsilon;
    }
    return inside;
}

// Each face of the start box round G placed by its own side (`dist`: -x,
// +x, -y, +y, top, bottom) from the free room on that side. A first cube
// stops at a dielectric block's faces and edges, and its weight grows as
// one over its size: a start face on a block's face, just off it, or
// crossed by it, puts start points whose first cubes are slivers, and a run
// takes tens to hundreds of times the walks. So the room between the
// conductor's face and `room` (the bound the nearest conductor beyond sets)
// is cut by every face parallel to the side of a block that divides media
// there and reaches over the first cubes' span of the start face (a coat of
// G, a neighbour's coat, any other block), and the start face goes to the
// middle of one of the widest parts, where its first cubes have the most
// room. A block that spans the face and the first cubes' reach beyond it on
// both axes across is a layer, whose face a cube may cross whole: it cuts
// nothing, and the top and bottom fits onto layers that follow place those
// faces. A side with no face in its room keeps its distance; `cut` tells
// which sides had one.
//
// The sides are chosen together: a face inside a block that does not span
// it (a coat's face, its side within the box) is crossed by the block's
// faces across, so of the choices that leave every face uncrossed the one of
// least cost is taken. A start point's weight grows with the permittivity
// there and as one over its first cube's size, and the walks a face asks
// for as the square of that: the cost is the sum over the faces of the
// permittivity at the face times its area over the square of its cubes'
// room. (A coat 0.15 thick round a wire 0.3 wide, 0.6 from a neighbour:
// faces in the coat, 0.075 off, took 4.5 times the walks of faces outside
// it, 0.385 off.) One measure for every geometry, with no threshold that
// switches, keeps the cost continuous: as a block face moves through the
// room the parts, and the cubes' room in them, change smoothly, and where
// the choice changes the two choices cost alike.
template <class Permittivity>
void place_start_faces(const cuboid_t& G, const std::vector<const medium_block*>& near,
                       const dielectric_layers& layers, const double (&room)[6], Permittivity&& permittivity,
                       double (&dist)[6], bool (&cut)[6]) {
    // A few of the widest parts of each side's room: a choice among more
    // would seldom be taken and multiplies the choices to weigh.
    constexpr std::size_t kept_parts = 3;
    struct part {
        double at;    // the start face's distance, the middle of the part
        double room;  // half the part's width
    };
    std::vector<const medium_block*> dividing;
    for (const medium_block* b : near)
        if (!b->stratified && !inside_its_own_medium(*b, layers)) dividing.push_back(b);

    part parts[6][kept_parts];
    std::size_t counts[6];
    const double asked[6] = {dist[0], dist[1], dist[2], dist[3], dist[4], dist[5]};
    for (int i = 0; i < 6; ++i) {
        std::vector<double> at{0.0, room[i]};
        for (const medium_block* b : dividing) {
            const cuboid_t& o = b->shape.outer;
            if (!over_start_face(G, o, i, asked, asked[i]) ||
                spans_start_face(G, o, i, asked, 2.0 * asked[i]))
                continue;
            for (const double plane : {o.min.coord[side_axis[i]].value, o.max.coord[side_axis[i]].value}) {
                const double f = beyond_face(G, i, plane);
                if (f > epsilon && f < room[i] - epsilon) at.push_back(f);
            }
        }
        cut[i] = at.size() > 2;
        if (!cut[i]) {
            parts[i][0] = {asked[i], asked[i]};
            counts[i] = 1;
            continue;
        }
        std::sort(at.begin(), at.end());
        std::vector<part> all;
        for (std::size_t k = 1; k < at.size(); ++k)
            if (at[k] - at[k - 1] > epsilon)
                all.push_back({0.5 * (at[k] + at[k - 1]), 0.5 * (at[k] - at[k - 1])});
        std::stable_sort(all.begin(), all.end(),
                         [](const part& x, const part& y) { return x.room > y.room; });
        counts[i] = std::min(all.size(), kept_parts);
        std::copy_n(all.begin(), counts[i], parts[i]);
    }

    double best = geometry_infinity;
    std::size_t choice[6] = {0, 0, 0, 0, 0, 0}, chosen[6] = {0, 0, 0, 0, 0, 0};
    for (;;) {
        double s[6];
        for (int i = 0; i < 6; ++i) s[i] = parts[i][choice[i]].at;
        const cuboid_t S{point3{G.min.coord[0] - s[0], G.min.coord[1] - s[2], G.min.coord[2] - s[5]},
                         point3{G.max.coord[0] + s[1], G.max.coord[1] + s[3], G.max.coord[2] + s[4]}};
        bool crossed = false;
        for (int i = 0; i < 6 && !crossed; ++i)
            for (const medium_block* b : dividing)
                if (crosses_start_face(S, b->shape.outer, i)) {
                    crossed = true;
                    break;
                }
        if (!crossed) {
            double cost = 0.0;
            for (int i = 0; i < 6; ++i) {
                const int a = side_axis[i];
                double face = 1.0;
                point3 middle;
                for (int k = 0; k < 3; ++k) {
                    middle.coord[k] = 0.5 * (S.min.coord[k] + S.max.coord[k]);
                    if (k != a) face *= S.max.coord[k] - S.min.coord[k];
                }
                middle.coord[a] = i == high_side[a] ? S.max.coord[a] : S.min.coord[a];
                const double r = parts[i][choice[i]].room;
                cost += permittivity(middle) * face / (r * r);
            }
            if (cost < best * (1.0 - 1e-12)) {
                best = cost;
                std::copy_n(choice, 6, chosen);
            }
        }
        int i = 0;
        while (i < 6 && ++choice[i] == counts[i]) choice[i++] = 0;
        if (i == 6) break;
    }
    // Where every choice leaves a face crossed, each side takes its widest
    // part.
    for (int i = 0; i < 6; ++i) dist[i] = parts[i][best < geometry_infinity ? chosen[i] : 0].at;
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
    double dist[6] = {d, d, d, d, zu, zd};
    // The room on each side: up to the nearest conductor beyond, which lies
    // no nearer than twice the distance asked for, within the room in which
    // the neighbours were sought and within the window.
    const circuit_layout::window_def& window = layout->raw.window;
    double room[6];
    for (int i = 0; i < 6; ++i) {
        room[i] = std::min(2.0 * dist[i], std::max(dist[i], neighbour_reach));
        if (window.boundary != 2) {
            const int a = side_axis[i];
            const double to_window = i == high_side[a] ? window.window.max.coord[a] - G.max.coord[a]
                                                       : G.min.coord[a] - window.window.min.coord[a];
            room[i] = std::min(room[i], std::max(dist[i], to_window));
        }
    }
    bool cut[6];
    place_start_faces(
        G, near, layout->layers, room, [this](const point3& p) { return permittivity_at(p); }, dist, cut);
    const double plan_sides[4] = {dist[0], dist[1], dist[2], dist[3]};
    d = std::min({dist[0], dist[1], dist[2], dist[3]});
    zu = dist[4];
    zd = dist[5];
    const double widest = std::max({plan_sides[0], plan_sides[1], plan_sides[2], plan_sides[3]});

    // A top or bottom with no block face in its room is fitted to the
    // layers and the faces of the media wider than the start plan.
    const point2 plan[4] = {
        {G.min.coord[0] - plan_sides[0], G.min.coord[1] - plan_sides[2]},
        {G.max.coord[0] + plan_sides[1], G.min.coord[1] - plan_sides[2]},
        {G.max.coord[0] + plan_sides[1], G.max.coord[1] + plan_sides[3]},
        {G.min.coord[0] - plan_sides[0], G.max.coord[1] + plan_sides[3]},
    };
    const std::vector<const medium_block*> for_fit = blocks_for_start_faces(near, plan, 4);
    if (!cut[4]) zu = fit_dist_for_online_table(G, zu, for_fit, true);
    if (!cut[5]) zd = fit_dist_for_online_table(G, zd, for_fit, false);
    if (!(std::fabs(zu - d) < epsilon) || !(std::fabs(zd - d) < epsilon))
        debug.write("gauss dist changes to fit layer").write('\n').flush();
    if (zu < contact_gap) zu = sea::tolerant_min(d, up);
    if (zd < contact_gap) zd = sea::tolerant_min(d, down);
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
