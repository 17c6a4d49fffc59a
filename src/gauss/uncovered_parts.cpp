// Cutting a surface's pieces down to what a start point can be kept from.
// The grown boxes of one conductor overlap: for a polygon of many pieces the
// boxes' face area is many times the area of their union, and every point
// drawn inside another box is a trial spent in vain. Only stretches where the
// overlap index would reject every point are cut, so the accepted points and
// the estimate built on them keep their distribution.

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "geometry/distance.h"
#include "support/errors.h"

namespace tolvar {

using sea::epsilon;

namespace {

using surface_piece = gaussian_surface::surface_piece;
using surface_block = gaussian_surface::surface_block;

// A stretch is cut where a neighbour holds it this far inside: far above the
// tolerance steps of the overlap index's distances and the rounding of a
// drawn point, so that `count` rejects every point cut.
constexpr double inside_margin = epsilon + 1e-6;

// An upright piece: the wall over the segment from `from` to `to`, between
// heights `low` and `high`.
struct wall {
    double from[2];
    double to[2];
    double low;
    double high;
};

// The wall of an upright piece; false for a flat one.
bool wall_of(const surface_piece& piece, wall& w) {
    if (const rectangle_t* r = std::get_if<rectangle_t>(&piece.plane)) {
        const int a = static_cast<int>(r->face % 3);
        if (a == 2) return false;
        // Across x the rectangle runs along y by length1 and up by length2;
        // across y it runs up by length1 and along x by length2.
        const double along = a == 0 ? r->length1 : r->length2;
        const double up = a == 0 ? r->length2 : r->length1;
        w = {{r->x, r->y}, {r->x + (a == 1 ? along : 0.0), r->y + (a == 0 ? along : 0.0)}, r->z, r->z + up};
        return true;
    }
    if (const incline_t* s = std::get_if<incline_t>(&piece.plane)) {
        w = {{s->x, s->y}, {s->x + s->dx, s->y + s->dy}, s->z, s->z + s->height};
        return true;
    }
    return false;
}

// The part [u0, u1] of an upright piece along its segment.
surface_piece part_of(const surface_piece& piece, double u0, double u1) {
    surface_piece part = piece;
    if (rectangle_t* r = std::get_if<rectangle_t>(&part.plane)) {
        const int a = static_cast<int>(r->face % 3);
        double& start = a == 0 ? r->y : r->x;
        double& along = a == 0 ? r->length1 : r->length2;
        const double from = start + u0 * along, to = start + u1 * along;
        start = from;
        along = to - from;
    } else if (incline_t* s = std::get_if<incline_t>(&part.plane)) {
        const double x0 = s->x + u0 * s->dx, x1 = s->x + u1 * s->dx;
        const double y0 = s->y + u0 * s->dy, y1 = s->y + u1 * s->dy;
        s->x = x0;
        s->y = y0;
        s->dx = x1 - x0;
        s->dy = y1 - y0;
    }
    return part;
}

// The open stretch (lo, hi) of the segment over which box q's footprint
// holds the wall inside by the margin, across x and y. The footprint's
// signed distance is the largest of affine functions (the sides of the
// bounding box and the lines of the slanted edges), so the stretch is where
// every one of them stays below the margin.
std::pair<double, double> held_stretch(const wall& w, const shape_t& q) {
    double lo = 0.0, hi = 1.0;
    // The stretch of the segment where a x + b y + c < -inside_margin.
    const auto below = [&](double a, double b, double c) {
        const double f0 = a * w.from[0] + b * w.from[1] + c;
        const double f1 = a * w.to[0] + b * w.to[1] + c;
        const double k = f1 - f0, target = -inside_margin - f0;
        if (k > 0.0)
            hi = std::min(hi, target / k);
        else if (k < 0.0)
            lo = std::max(lo, target / k);
        else if (!(0.0 < target))
            hi = lo;
    };
    const cuboid_t& box = q.outer;
    below(-1.0, 0.0, box.min.coord[0].value);
    below(1.0, 0.0, -box.max.coord[0].value);
    below(0.0, -1.0, box.min.coord[1].value);
    below(0.0, 1.0, -box.max.coord[1].value);
    if (const nprism_t* prism = q.prism()) {
        const std::size_t n = prism->count < nprism_t::max_vertices ? prism->count : nprism_t::max_vertices;
        for (std::size_t i = 0; i < n && lo < hi; ++i) {
            const point2& v = prism->vertices[i];
            const point2& t = prism->vertices[i + 1 == n ? 0 : i + 1];
            const double ex = t.coord[0] - v.coord[0], ey = t.coord[1] - v.coord[1];
            const double ax = std::fabs(ex), ay = std::fabs(ey);
            if (ax < epsilon || ay < epsilon) continue;  // on the bounding box
            // Positive on the outer side of an anticlockwise outline, in the
            // cube distance to the edge's line.
            const double s = ax + ay;
            below(ey / s, -ex / s, (ex * v.coord[1] - ey * v.coord[0]) / s);
        }
    } else if (q.cylinder() != nullptr) {
        return {0.0, 0.0};
    }
    return {lo, hi};
}

// A flat piece is cut no further once the cuts would break it into more
// parts than this: the parts of a long sliver crossed by dozens of others
// would outnumber the pieces many times over.
constexpr std::size_t most_flat_parts = 8;
// Once this many covers are left out, the rest are too: a piece that many
// covers break up is a sliver among slivers, and trying each would cost more
// than it saves.
constexpr std::size_t most_left_out = 4;

// A convex polygon in the plane, anticlockwise. Each cut by a line adds at
// most one corner; a part that would need more than it holds is not cut.
struct ring {
    static constexpr std::size_t capacity = 24;
    point2 at[capacity];
    std::size_t size = 0;
    bool overflow = false;

    void push(const point2& p) {
        if (size < capacity)
            at[size++] = p;
        else
            overflow = true;
    }
    const point2& operator[](std::size_t i) const { return at[i]; }
};

double doubled_area(const ring& r) {
    double a = 0.0;
    for (std::size_t i = 0; i < r.size; ++i) {
        const point2& p = r[i];
        const point2& q = r[i + 1 == r.size ? 0 : i + 1];
        a += p.coord[0].value * q.coord[1].value - q.coord[0].value * p.coord[1].value;
    }
    return a;
}

void make_anticlockwise(ring& r) {
    if (doubled_area(r) < 0.0) std::reverse(r.at, r.at + r.size);
}

// The footprint of a box or prism as an anticlockwise ring.
ring ring_of(const shape_t& q) {
    ring r;
    if (const nprism_t* prism = q.prism()) {
        const std::size_t n = prism->count < nprism_t::max_vertices ? prism->count : nprism_t::max_vertices;
        for (std::size_t i = 0; i < n; ++i) r.push(prism->vertices[i]);
    } else {
        const cuboid_t& b = q.outer;
        r.push({b.min.coord[0], b.min.coord[1]});
        r.push({b.max.coord[0], b.min.coord[1]});
        r.push({b.max.coord[0], b.max.coord[1]});
        r.push({b.min.coord[0], b.max.coord[1]});
    }
    make_anticlockwise(r);
    return r;
}

// The flat piece as an anticlockwise ring; empty for an upright one.
ring ring_of(const surface_piece& piece) {
    ring r;
    if (const triangle_t* t = std::get_if<triangle_t>(&piece.plane)) {
        r.push(t->a);
        r.push(t->b);
        r.push(t->c);
    } else if (const rectangle_t* q = std::get_if<rectangle_t>(&piece.plane)) {
        if (q->face % 3 != 2) return r;
        r.push({q->x, q->y});
        r.push({q->x + q->length1, q->y});
        r.push({q->x + q->length1, q->y + q->length2});
        r.push({q->x, q->y + q->length2});
    }
    make_anticlockwise(r);
    return r;
}

// The part of `in` left (inside = true) or right of the line from v to w.
void clip(const ring& in, const point2& v, const point2& w, bool inside, ring& out) {
    out.size = 0;
    out.overflow = in.overflow;
    const double ex = w.coord[0] - v.coord[0], ey = w.coord[1] - v.coord[1];
    const auto side = [&](const point2& p) {
        const double c = ex * (p.coord[1] - v.coord[1]) - ey * (p.coord[0] - v.coord[0]);
        return inside ? c : -c;
    };
    for (std::size_t i = 0; i < in.size; ++i) {
        const point2& p = in[i];
        const point2& q = in[i + 1 == in.size ? 0 : i + 1];
        const double sp = side(p), sq = side(q);
        if (sp >= 0.0) out.push(p);
        if ((sp > 0.0 && sq < 0.0) || (sp < 0.0 && sq > 0.0)) {
            const double t = sp / (sp - sq);
            out.push(
                {p.coord[0] + t * (q.coord[0] - p.coord[0]), p.coord[1] + t * (q.coord[1] - p.coord[1])});
        }
    }
}

// The parts of `piece` outside the convex `cover`, appended to `out`: the
// part beyond each edge in turn, and what is left inside goes.
void subtract(const ring& piece, const ring& cover, std::vector<ring>& out) {
    ring buffers[2];
    const ring* rest = &piece;
    for (std::size_t i = 0; i < cover.size && rest->size >= 3; ++i) {
        const point2& v = cover[i];
        const point2& w = cover[i + 1 == cover.size ? 0 : i + 1];
        // Most edges leave the rest wholly on one side: within (nothing
        // beyond has area) or beyond (nothing within has).
        const double ex = w.coord[0] - v.coord[0], ey = w.coord[1] - v.coord[1];
        bool left = false, right = false;
        for (std::size_t k = 0; k < rest->size; ++k) {
            const point2& p = (*rest)[k];
            const double c = ex * (p.coord[1] - v.coord[1]) - ey * (p.coord[0] - v.coord[0]);
            left = left || c > 0.0;
            right = right || c < 0.0;
        }
        if (!right) continue;
        if (!left) {
            if (doubled_area(*rest) > 0.0) out.push_back(*rest);
            return;
        }
        out.emplace_back();
        clip(*rest, v, w, false, out.back());
        if (!(out.back().size >= 3 && doubled_area(out.back()) > 0.0)) out.pop_back();
        ring& within = rest == &buffers[0] ? buffers[1] : buffers[0];
        clip(*rest, v, w, true, within);
        rest = &within;
    }
}

double footprint_area(const shape_t& q) { return doubled_area(ring_of(q)); }

bool boxes_meet(const ring& a, const ring& b) {
    double a_lo[2] = {1e300, 1e300}, a_hi[2] = {-1e300, -1e300}, b_lo[2] = {1e300, 1e300},
           b_hi[2] = {-1e300, -1e300};
    for (std::size_t i = 0; i < a.size; ++i)
        for (int k = 0; k < 2; ++k) {
            a_lo[k] = std::min(a_lo[k], a[i].coord[k].value);
            a_hi[k] = std::max(a_hi[k], a[i].coord[k].value);
        }
    for (std::size_t i = 0; i < b.size; ++i)
        for (int k = 0; k < 2; ++k) {
            b_lo[k] = std::min(b_lo[k], b[i].coord[k].value);
            b_hi[k] = std::max(b_hi[k], b[i].coord[k].value);
        }
    for (int k = 0; k < 2; ++k)
        if (a_hi[k] <= b_lo[k] || b_hi[k] <= a_lo[k]) return false;
    return true;
}

// Whether neighbour q takes away the part of a flat piece of box b at
// height z that its footprint covers: q holds the plane inside, stands on
// the face back to back, or is an earlier box whose own face lies in the
// same plane and draws the shared part itself.
bool takes_flat_part(const surface_block& b, std::int64_t face, double z, const surface_block& q) {
    const double low = q.shape.outer.min.coord[2].value, high = q.shape.outer.max.coord[2].value;
    const bool on_low = std::fabs(low - z) < epsilon, on_high = std::fabs(high - z) < epsilon;
    const bool top = face == 2;
    if (top ? on_low : on_high) return true;                 // back to back
    if (top ? on_high : on_low) return q.number < b.number;  // the same plane
    return low < z - epsilon && high > z + epsilon;          // holds the plane inside
}

}  // namespace

void gaussian_surface::surface_block_index::cut_to_uncovered(std::vector<surface_piece>& pieces) {
    std::vector<surface_piece> parts;
    parts.reserve(pieces.size());
    near.clear();
    // Ends the neighbour range that [first, near.size()) holds and gives it
    // to the parts from `from` on.
    const auto give_near = [&](std::size_t from, std::size_t first) {
        if (near.size() > std::numeric_limits<std::uint32_t>::max())
            throw sea::fatal_error(
                "ERROR: (Geometry) the Gaussian surface has too many overlapping pieces.\n");
        for (std::size_t i = from; i < parts.size(); ++i) {
            parts[i].near_first = static_cast<std::uint32_t>(first);
            parts[i].near_end = static_cast<std::uint32_t>(near.size());
        }
    };
    // A part whose neighbours are those of its box that come near it.
    const auto keep = [&](const surface_piece& part) {
        parts.push_back(part);
        const std::size_t first = near.size();
        append_near(part, near);
        give_near(parts.size() - 1, first);
    };
    std::vector<std::pair<double, double>> held;
    std::vector<ring> kept, next;
    std::vector<const neighbour*> around, covers, skipped;
    std::vector<std::tuple<double, std::size_t, const neighbour*>> by_size;
    for (const surface_piece& piece : pieces) {
        if (piece.face == 2 || piece.face == 5) {
            const ring whole = ring_of(piece);
            if (whole.size < 3) {
                keep(piece);
                continue;
            }
            const double z = std::holds_alternative<triangle_t>(piece.plane)
                                 ? std::get<triangle_t>(piece.plane).z
                                 : std::get<rectangle_t>(piece.plane).z;
            around.clear();
            append_near(piece, around);
            // The largest covers first: they leave less for the others to
            // break up.
            by_size.clear();
            for (const neighbour* n : around)
                if (takes_flat_part(*piece.box, piece.face, z, *n->box))
                    by_size.emplace_back(-footprint_area(n->box->shape), by_size.size(), n);
            std::sort(by_size.begin(), by_size.end());
            covers.clear();
            for (const auto& entry : by_size) covers.push_back(std::get<2>(entry));
            // Cut by one cover after another where the parts stay few. The
            // covers left out stay the parts' neighbours, and `count` applies
            // the rule to their points; no other neighbour can hold a point
            // of a flat part or share its plane as an earlier box.
            bool cut = false;
            skipped.clear();
            kept.assign(1, whole);
            for (const neighbour* c : covers) {
                if (kept.empty()) break;
                if (skipped.size() >= most_left_out) {
                    skipped.push_back(c);
                    continue;
                }
                const ring cover = ring_of(c->box->shape);
                next.clear();
                bool overflow = false, met = false;
                for (const ring& r : kept) {
                    if (boxes_meet(r, cover)) {
                        subtract(r, cover, next);
                        met = true;
                    } else {
                        next.push_back(r);
                    }
                }
                for (const ring& r : next) overflow = overflow || r.overflow;
                if (overflow || next.size() > most_flat_parts) {
                    skipped.push_back(c);
                    continue;
                }
                kept.swap(next);
                cut = cut || met;
            }
            // A piece cut part way only pays for its parts when they leave
            // out much of it.
            if (cut && !skipped.empty()) {
                double left = 0.0;
                for (const ring& r : kept) left += doubled_area(r);
                if (!(left < 0.5 * doubled_area(whole))) {
                    cut = false;
                    skipped = covers;
                }
            }
            const std::size_t from = parts.size(), first = near.size();
            if (!cut) {
                // No cut made: the piece itself, in its own form.
                parts.push_back(piece);
            } else {
                // What is left goes as triangles, fanned from each part's
                // first corner.
                for (const ring& r : kept)
                    for (std::size_t i = 1; i + 1 < r.size; ++i) {
                        surface_piece part = piece;
                        part.plane = plane_t(triangle_t{z, r[0], r[i], r[i + 1], piece.face});
                        if (area_of(part.plane) > 0.0) parts.push_back(part);
                    }
            }
            near.insert(near.end(), skipped.begin(), skipped.end());
            for (std::size_t i = from; i < parts.size(); ++i) parts[i].settled = skipped.empty();
            give_near(from, first);
            continue;
        }
        wall w;
        if (!wall_of(piece, w) || !(w.high - w.low > 2.0 * inside_margin)) {
            keep(piece);
            continue;
        }
        held.clear();
        around.clear();
        append_near(piece, around);
        for (const neighbour* n : around) {
            const surface_block& q = *n->box;
            // Only a box that spans the wall's height holds a stretch of it
            // whole; where the wall ends on q's top or bottom plane, a band
            // a tolerance wide along that edge is taken as shared by
            // `count`, a band of no area that is no surface either.
            if (q.shape.outer.min.coord[2].value > w.low + epsilon ||
                q.shape.outer.max.coord[2].value < w.high - epsilon)
                continue;
            const auto stretch = held_stretch(w, q.shape);
            if (stretch.first < stretch.second) held.push_back(stretch);
        }
        if (held.empty()) {
            keep(piece);
            continue;
        }
        std::sort(held.begin(), held.end());
        // The stretches left between the held ones; a point where two held
        // stretches meet has no length.
        double from = 0.0;
        for (const auto& [lo, hi] : held) {
            if (lo > from) keep(part_of(piece, from, lo));
            from = std::max(from, hi);
        }
        if (from < 1.0) keep(part_of(piece, from, 1.0));
    }
    pieces.swap(parts);
    flats_cut = true;
    narrowed = true;
}

}  // namespace tolvar
