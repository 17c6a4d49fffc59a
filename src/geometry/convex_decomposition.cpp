#include "geometry/convex_decomposition.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/distance.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

using sea::epsilon;

// Two vertices coincide when both coordinate differences are below 1e-10.
bool coincide(const point2& a, const point2& b) {
    return std::fabs(a.coord[0] - b.coord[0]) < epsilon && std::fabs(a.coord[1] - b.coord[1]) < epsilon;
}

// Positive for a left turn at b on the way a -> b -> c.
double turn(const point2& a, const point2& b, const point2& c) {
    return (c.coord[1] - b.coord[1]) * (b.coord[0] - a.coord[0]) -
           (c.coord[0] - b.coord[0]) * (b.coord[1] - a.coord[1]);
}

void set_vertices(nprism_large_t& poly, std::vector<point2>&& vertices) {
    poly.vertices = std::move(vertices);
    poly.count = poly.vertices.size();
}

// 0 collinear, 1 one turning sense, 2 the other.
int orientation(const point2& p, const point2& q, const point2& r) {
    const double v = (q.coord[1] - p.coord[1]) * (r.coord[0] - q.coord[0]) -
                     (q.coord[0] - p.coord[0]) * (r.coord[1] - q.coord[1]);
    if (std::fabs(v) < epsilon) return 0;
    return v > epsilon ? 1 : 2;
}

// Whether segment a-b meets segment p-q, touching included.
bool segments_cross(const point2& a, const point2& b, const point2& p, const point2& q) {
    const int o1 = orientation(a, b, p), o2 = orientation(a, b, q);
    const int o3 = orientation(p, q, a), o4 = orientation(p, q, b);
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && onSegment(a, p, b)) return true;
    if (o2 == 0 && onSegment(a, q, b)) return true;
    if (o3 == 0 && onSegment(p, a, q)) return true;
    if (o4 == 0 && onSegment(p, b, q)) return true;
    return false;
}

void warn_no_diagonal(const nprism_large_t& poly) {
    sea::writer& w = *logger::instance().both[2];
    w("WARNING: (Geometry) input poly not vaild(may have same vertexs or self intersection)")
        .write('\n')
        .flush();
    poly.write_to(w);
    w.write('\n').flush();
}

// The other end of a diagonal from the reflex vertex j that stays inside the
// polygon, or -1.
int find_diagonal(const std::vector<point2>& v, int j) {
    const int n = static_cast<int>(v.size());
    const int before = (j + n - 1) % n, after = (j + 1) % n;
    const point2& vj = v[j];
    const point2 bisector =
        normalized_vector(normalized_vector(vj - v[before]) + normalized_vector(vj - v[after]));

    for (int l = 0; l < n; ++l) {
        if (l == j || l == before || l == after) continue;
        const point2& vl = v[l];
        const point2 d = normalized_vector(vl - vj);

        // The diagonal leaves j into the interior side of the reflex corner.
        if (dot(d, bisector) < -epsilon) continue;

        bool blocked = false;
        for (int k = 0; k < n && !blocked; ++k) {
            if (coincide(v[k], vj) || coincide(v[k], vl)) continue;
            blocked = is_point_on_segment(v[k], vj, vl);
        }
        if (blocked) continue;

        for (int i = 0; i < n && !blocked; ++i) {
            const point2& a = v[i];
            const point2& b = v[(i + 1) % n];
            if (coincide(a, vj) || coincide(a, vl) || coincide(b, vj) || coincide(b, vl)) continue;
            blocked = segments_cross(a, b, vj, vl);
        }
        if (blocked) continue;

        // A vertex visited twice (the two sides of a zero-width slit): the
        // diagonal must enter the copy at l from inside its own corner.
        bool repeated = false;
        for (int k = (l == n - 1 ? 0 : l + 1); k < n && !repeated; ++k)
            repeated = k != l && coincide(v[k], vl);
        if (repeated) {
            const point2& prev = v[(l + n - 1) % n];
            const point2& next = v[(l + 1) % n];
            const point2 a = normalized_vector(vl - prev);
            const point2 c = normalized_vector(vl - next);
            const point2 m = normalized_vector(a + c);
            const bool outside_corner = dot(m, a) - epsilon > dot(d, m);
            const bool right_turn =
                (next.coord[1] - vl.coord[1]) * a.coord[0] - (next.coord[0] - vl.coord[0]) * a.coord[1] <
                -epsilon;
            if (outside_corner != right_turn) continue;
        }
        return l;
    }
    return -1;
}

void append_oriented(std::vector<nprism_large_t>& out, nprism_large_t&& piece) {
    if (!is_anticlock(piece.vertices.data(), static_cast<long>(piece.vertices.size())))
        std::reverse(piece.vertices.begin(), piece.vertices.end());
    out.push_back(std::move(piece));
}

// Appends the pieces of the convex anticlockwise ring v: itself with 4 or
// fewer vertices, else a fan from vertex 0, first a quadrilateral, then
// triangles.
void fan_pieces(const std::vector<point2>& v, sea::double_wrapper z0, sea::double_wrapper z1,
                std::vector<nprism_large_t>& out) {
    const int n = static_cast<int>(v.size());
    auto piece_of = [&](std::initializer_list<int> indices) {
        nprism_large_t piece;
        std::vector<point2> vertices;
        for (int i : indices) vertices.push_back(v[i]);
        set_vertices(piece, std::move(vertices));
        piece.z0 = z0;
        piece.z1 = z1;
        return piece;
    };
    if (n <= 4) {
        nprism_large_t piece;
        set_vertices(piece, std::vector<point2>(v));
        piece.z0 = z0;
        piece.z1 = z1;
        out.push_back(std::move(piece));
        return;
    }
    append_oriented(out, piece_of({0, 1, 2, 3}));
    for (int k = 3; k <= n - 2; ++k) {
        if (coincide(v[k + 1], v[0])) continue;
        append_oriented(out, piece_of({0, k, k + 1}));
    }
}

// Rings up to this size are fanned from one vertex. Larger ones are not: all
// pieces of a fan share its first vertex, so the Gaussian boxes of a polygon
// of many vertices would every one overlap every other, and each start point
// would be tested against all of them.
constexpr std::size_t largest_fan = 8;

// Appends the pieces of the part of a convex anticlockwise ring that lies
// between its arc `cap` (ring vertices in order) and the chord from the
// arc's last vertex back to its first: the quadrilateral of the two ends and
// the arc's thirds, then the three smaller caps it leaves. Every vertex so
// belongs to a few pieces only, and the depth grows with the logarithm of
// the vertex count.
void split_cap(const std::vector<point2>& cap, sea::double_wrapper z0, sea::double_wrapper z1,
               std::vector<nprism_large_t>& out) {
    const std::size_t k = cap.size();
    if (k < 3) return;  // an edge of the ring: no area
    if (k <= largest_fan) {
        fan_pieces(cap, z0, z1, out);
        return;
    }
    const std::size_t a = (k - 1) / 3, b = 2 * (k - 1) / 3;
    fan_pieces({cap[0], cap[a], cap[b], cap[k - 1]}, z0, z1, out);
    split_cap(std::vector<point2>(cap.begin(), cap.begin() + a + 1), z0, z1, out);
    split_cap(std::vector<point2>(cap.begin() + a, cap.begin() + b + 1), z0, z1, out);
    split_cap(std::vector<point2>(cap.begin() + b, cap.end()), z0, z1, out);
}

// Appends the convex pieces of the clean, convex, anticlockwise ring v.
void split_convex(const std::vector<point2>& v, sea::double_wrapper z0, sea::double_wrapper z1,
                  std::vector<nprism_large_t>& out) {
    if (v.size() <= largest_fan) {
        fan_pieces(v, z0, z1, out);
        return;
    }
    // The chord from vertex 0 to the middle vertex leaves two caps.
    const std::size_t m = v.size() / 2;
    std::vector<point2> second(v.begin() + m, v.end());
    second.push_back(v[0]);
    split_cap(std::vector<point2>(v.begin(), v.begin() + m + 1), z0, z1, out);
    split_cap(second, z0, z1, out);
}

// Appends the pieces of q, which is clean and anticlockwise; false when a
// step fails (its warning written). Each split of a part leaves two parts,
// the first split further before the second; a stack of the parts still to
// split gives that order without recursion, whose depth (and the copies
// held along it) would grow with the number of reflex vertices.
// Cuts `part` along the diagonal between vertices a and b into the piece
// from a round to b and the piece from b round to a, both spanning its
// heights; false when a piece keeps fewer than three points once its
// repeated points go.
bool split_along(const nprism_large_t& part, int a, int b, nprism_large_t& first, nprism_large_t& second) {
    std::vector<point2> vertices;
    add_points(part, a, b, vertices);
    set_vertices(first, std::move(vertices));
    vertices.clear();
    add_points(part, b, a, vertices);
    set_vertices(second, std::move(vertices));
    first.z0 = second.z0 = part.z0;
    first.z1 = second.z1 = part.z1;
    return delete_duplicate_point(first) && delete_duplicate_point(second);
}

bool decompose(const nprism_large_t& original, nprism_large_t q, std::vector<nprism_large_t>& out) {
    std::vector<nprism_large_t> pending;
    pending.push_back(std::move(q));
    while (!pending.empty()) {
        nprism_large_t part = std::move(pending.back());
        pending.pop_back();
        const std::vector<point2>& v = part.vertices;
        const int n = static_cast<int>(v.size());

        int reflex = -1;
        for (int i = 0; i < n && reflex < 0; ++i)
            if (turn(v[(i + n - 1) % n], v[i], v[(i + 1) % n]) < -epsilon) reflex = i;

        if (reflex < 0) {
            split_convex(v, part.z0, part.z1, out);
            continue;
        }

        const int other = find_diagonal(v, reflex);
        if (other < 0) {
            // No diagonal from a reflex vertex stays inside: the outline
            // crosses itself or revisits a vertex in a way no split can mend.
            warn_no_diagonal(original);
            return false;
        }

        nprism_large_t first, second;
        if (!split_along(part, other, reflex, first, second)) return false;
        for (nprism_large_t* piece : {&first, &second})
            if (!is_anticlock(piece->vertices.data(), static_cast<long>(piece->vertices.size())))
                std::reverse(piece->vertices.begin(), piece->vertices.end());
        pending.push_back(std::move(second));
        pending.push_back(std::move(first));
    }
    return true;
}

// Parts of a large polygon up to this many vertices go to the split above
// directly. It peels one small piece off at a time and checks the whole rest
// each time, which costs the square of the vertex count when many vertices
// are reflex; larger polygons are first halved along diagonals.
constexpr std::size_t largest_direct_part = 64;

// Which vertices coincide with another: where a polygon touches itself. Such
// a vertex has two corners, so the diagonal test below cannot judge a
// diagonal from it.
std::vector<bool> repeated_vertices(const std::vector<point2>& v) {
    std::vector<int> order(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(),
              [&v](int a, int b) { return v[a].coord[0].value < v[b].coord[0].value; });
    std::vector<bool> repeated(v.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t k = i + 1;
             k < order.size() && v[order[k]].coord[0].value - v[order[i]].coord[0].value < epsilon; ++k)
            if (coincide(v[order[i]], v[order[k]])) repeated[order[i]] = repeated[order[k]] = true;
    return repeated;
}

// Whether the segment from v[a] to v[b] leaves a into the inside of the
// corner at a, clear of both of its edges.
bool enters_corner(const std::vector<point2>& v, int a, int b) {
    const int n = static_cast<int>(v.size());
    const point2& before = v[(a + n - 1) % n];
    const point2& at = v[a];
    const point2& after = v[(a + 1) % n];
    const point2& to = v[b];
    // Positive when r lies left of the line from p to q.
    auto side = [](const point2& p, const point2& q, const point2& r) {
        return (q.coord[0] - p.coord[0]) * (r.coord[1] - p.coord[1]) -
               (q.coord[1] - p.coord[1]) * (r.coord[0] - p.coord[0]);
    };
    const double to_after = side(at, after, to);    // left of the outgoing edge
    const double to_before = side(before, at, to);  // left of the incoming edge
    if (std::fabs(to_after) < epsilon || std::fabs(to_before) < epsilon) return false;
    if (side(before, at, after) > epsilon) return to_after > 0 && to_before > 0;  // convex corner
    return to_after > 0 || to_before > 0;                                         // reflex corner
}

// Whether v[a]-v[b] is a diagonal of the simple anticlockwise ring v, by a
// margin: inside both corners, through no vertex and across no edge. Any
// doubt counts as no.
bool clear_diagonal(const std::vector<point2>& v, int a, int b) {
    const int n = static_cast<int>(v.size());
    if (a == b || (a + 1) % n == b || (b + 1) % n == a) return false;
    if (!enters_corner(v, a, b) || !enters_corner(v, b, a)) return false;
    const point2& p = v[a];
    const point2& q = v[b];
    for (int k = 0; k < n; ++k) {
        if (k != a && k != b && is_point_on_segment(v[k], p, q)) return false;
        const int k1 = (k + 1) % n;
        if (k == a || k == b || k1 == a || k1 == b) continue;
        if (segments_cross(v[k], v[k1], p, q)) return false;
    }
    return true;
}

// A diagonal that still halves a ring whose diagonals across the middle by
// position are all blocked, as in a ring round a hole reached through a
// slit, where the vertex half way round from one on the outside may lie on
// the inside at the far side of the hole. From the first reflex vertex of
// each quarter of the ring (or its first vertex), the vertices at least a quarter of
// the ring away in both directions are tried nearest first (a short
// diagonal is the likeliest to be clear); both parts keep at least a quarter
// of the vertices. Sets from and to, or leaves them -1.
void nearest_far_diagonal(const std::vector<point2>& v, const std::vector<bool>& repeated, int& from,
                          int& to) {
    constexpr int tried = 12;
    const int n = static_cast<int>(v.size());
    std::vector<std::pair<double, int>> far;
    for (int start = 0; start < 4; ++start) {
        // The first reflex vertex of the quarter, else its first vertex.
        int a = start * n / 4;
        for (int step = 0; step < n / 4; ++step) {
            const int i = (start * n / 4 + step) % n;
            if (turn(v[(i + n - 1) % n], v[i], v[(i + 1) % n]) < -epsilon && !repeated[i]) {
                a = i;
                break;
            }
        }
        if (repeated[a]) continue;
        far.clear();
        for (int k = n / 4; k <= n - n / 4; ++k) {
            const int b = (a + k) % n;
            if (repeated[b]) continue;
            const double dx = v[b].coord[0] - v[a].coord[0], dy = v[b].coord[1] - v[a].coord[1];
            far.emplace_back(dx * dx + dy * dy, b);
        }
        const std::size_t count = std::min<std::size_t>(tried, far.size());
        std::partial_sort(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(count), far.end());
        for (std::size_t k = 0; k < count; ++k)
            if (clear_diagonal(v, a, far[k].second)) {
                from = a;
                to = far[k].second;
                return;
            }
    }
}

// Halves the clean anticlockwise ring q along diagonals until each part has
// at most largest_direct_part vertices, and hands each part, in order, to
// decompose. A part with no diagonal near its middle is halved along the
// nearest clear diagonal that leaves a quarter of it on either side; one
// without such a diagonal either goes to decompose whole. Returns
// decompose's answer.
bool halve_and_decompose(const nprism_large_t& original, nprism_large_t q, std::vector<nprism_large_t>& out) {
    std::vector<nprism_large_t> pending;
    pending.push_back(std::move(q));
    while (!pending.empty()) {
        nprism_large_t part = std::move(pending.back());
        pending.pop_back();
        const std::vector<point2>& v = part.vertices;
        const int n = static_cast<int>(v.size());
        int from = -1, to = -1;
        if (static_cast<std::size_t>(n) > largest_direct_part) {
            const std::vector<bool> repeated = repeated_vertices(v);
            // A few diagonals across the middle from four starting vertices,
            // each the first reflex vertex from a quarter on: a diagonal from
            // a convex corner is often blocked by its own two edges (a spike).
            // Neither end may be a vertex the polygon touches itself at.
            for (int start = 0; start < 4 && from < 0; ++start) {
                int a = start * n / 4;
                for (int step = 0; step < 8; ++step) {
                    const int i = (start * n / 4 + step) % n;
                    if (turn(v[(i + n - 1) % n], v[i], v[(i + 1) % n]) < -epsilon && !repeated[i]) {
                        a = i;
                        break;
                    }
                }
                if (repeated[a]) continue;
                for (int offset = 0; offset <= 8 && from < 0; ++offset)
                    for (int sign : {1, -1}) {
                        const int b = (a + n / 2 + sign * offset + n) % n;
                        if (!repeated[b] && clear_diagonal(v, a, b)) {
                            from = a;
                            to = b;
                            break;
                        }
                        if (offset == 0) break;
                    }
            }
        }
        if (from < 0 && static_cast<std::size_t>(n) > largest_direct_part)
            nearest_far_diagonal(v, repeated_vertices(v), from, to);
        if (from < 0) {
            if (!decompose(original, std::move(part), out)) return false;
            continue;
        }
        nprism_large_t first, second;
        if (!split_along(part, from, to, first, second)) return false;
        pending.push_back(std::move(second));
        pending.push_back(std::move(first));
    }
    return true;
}

}  // namespace

bool delete_duplicate_point(nprism_large_t& poly) {
    const std::vector<point2>& input = poly.vertices;
    sea::writer& warn = *logger::instance().both[2];
    auto too_few = [&warn]() {
        warn("WARNING: (Geometry) number of valid vertexes less than 3 after deleting collinear vertexes.")
            .write('\n')
            .flush();
        return false;
    };
    if (input.size() < 3) return too_few();

    std::vector<point2> kept{input[0], input[1]};
    for (std::size_t i = 2; i < input.size(); ++i) {
        const point2& c = input[i];
        const point2& last = kept[kept.size() - 1];
        const point2& prev = kept[kept.size() - 2];
        const double cross = (last.coord[1] - prev.coord[1]) * (last.coord[0] - c.coord[0]) -
                             (last.coord[0] - prev.coord[0]) * (last.coord[1] - c.coord[1]);
        if (std::fabs(cross) < epsilon) {
            if (coincide(c, last) || !is_point_on_segment(c, last, prev)) {
                // A repeated vertex or a straight continuation.
                kept.back() = c;
                continue;
            }
            // The outline runs back along the line it came on.
            warn("WARNING: (Geometry) input poly not vaild(may have same verexs).").write('\n').flush();
            for (std::size_t k = 0; k < input.size(); ++k)
                warn("\tpt%lu:(%.12f, %.12f)", static_cast<unsigned long>(k + 1), input[k].coord[0].value,
                     input[k].coord[1].value)
                    .write('\n')
                    .flush();
            return false;
        }
        kept.push_back(c);
    }
    if (kept.size() < 3) return too_few();

    // Close the ring: drop a last or first vertex that sits on a straight run
    // through the closing vertex, and a last vertex that repeats the first.
    {
        const point2& f = kept[0];
        const point2& k = kept[kept.size() - 2];
        const point2& l = kept[kept.size() - 1];
        if (std::fabs((f.coord[0] - k.coord[0]) * (f.coord[1] - l.coord[1]) -
                      (f.coord[0] - l.coord[0]) * (f.coord[1] - k.coord[1])) < epsilon)
            kept.pop_back();
    }
    {
        const point2& f = kept[0];
        const point2& s = kept[1];
        const point2& last = kept.back();
        if (std::fabs((f.coord[1] - s.coord[1]) * (f.coord[0] - last.coord[0]) -
                      (f.coord[0] - s.coord[0]) * (f.coord[1] - last.coord[1])) < epsilon)
            kept.erase(kept.begin());
    }
    if (kept.size() >= 2 && coincide(kept.back(), kept.front())) kept.pop_back();
    // The closing steps can only leave fewer than 3 vertices for an outline
    // that lies on one line, which has no area to keep.
    if (kept.size() < 3) return too_few();

    set_vertices(poly, std::move(kept));
    return true;
}

void add_points(const nprism_large_t& poly, int from, int to, std::vector<point2>& out) {
    const int n = static_cast<int>(poly.vertices.size());
    if (n == 0 || from < 0 || to < 0 || from >= n || to >= n) return;
    int i = from;
    out.push_back(poly.vertices[i]);
    while (i != to) {
        i = (i + 1) % n;
        out.push_back(poly.vertices[i]);
    }
}

namespace {

// The vertices of the convex hull of v[0..n), by index (monotone chain).
std::vector<long> hull_indices(const point2* v, long n) {
    std::vector<long> order(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::sort(order.begin(), order.end(), [v](long x, long y) {
        return v[x].coord[0].value < v[y].coord[0].value ||
               (v[x].coord[0].value == v[y].coord[0].value && v[x].coord[1].value < v[y].coord[1].value);
    });
    auto cross = [v](long o, long a, long b) {
        return (v[a].coord[0].value - v[o].coord[0].value) * (v[b].coord[1].value - v[o].coord[1].value) -
               (v[a].coord[1].value - v[o].coord[1].value) * (v[b].coord[0].value - v[o].coord[0].value);
    };
    std::vector<long> hull(2 * order.size());
    std::size_t k = 0;
    for (long i : order) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], i) <= 0.0) --k;
        hull[k++] = i;
    }
    for (std::size_t j = order.size() - 1, lower = k + 1; j-- > 0;) {
        const long i = order[j];
        while (k >= lower && cross(hull[k - 2], hull[k - 1], i) <= 0.0) --k;
        hull[k++] = i;
    }
    hull.resize(k > 0 ? k - 1 : 0);
    return hull;
}

}  // namespace

bool is_anticlock(const point2* v, long n) {
    // In a large outline the vertex farthest along the bisector is looked at
    // first: a corner of the hull, found by climbing the hull from where the
    // last search ended (the bisectors of neighbouring corners point much
    // alike). Every vertex is searched only when that one is not ahead, so
    // the answer is the same.
    constexpr long hull_first = 64;
    std::vector<long> hull;
    std::size_t climbed = 0;
    for (long i = 0; i < n; ++i) {
        const point2& a = v[i];
        const point2& b = v[(i + 1) % n];
        const point2& c = v[(i + 2) % n];
        if (!(turn(a, b, c) < -epsilon)) continue;
        // A right turn at b: the corner of a clockwise outline, or a reflex
        // corner of an anticlockwise one. Seen from a reflex corner some vertex
        // always lies on the side the bisector points to (away from a and c).
        const point2 bisector = normalized_vector(normalized_vector(b - a) + normalized_vector(b - c));
        auto is_ahead = [&](long j) {
            if (j == i || j == (i + 1) % n || j == (i + 2) % n) return false;
            return dot(normalized_vector(v[j] - b), bisector) - epsilon > 0;
        };
        if (n > hull_first && hull.empty()) hull = hull_indices(v, n);
        bool ahead = false;
        if (!hull.empty()) {
            const std::size_t h = hull.size();
            auto along = [&](std::size_t k) { return dot(v[hull[k]], bisector); };
            for (std::size_t steps = 0; steps < h; ++steps) {
                const std::size_t next = (climbed + 1) % h, before = (climbed + h - 1) % h;
                const double here = along(climbed);
                if (along(next) > here) {
                    climbed = next;
                } else if (along(before) > here) {
                    climbed = before;
                } else {
                    break;
                }
            }
            ahead = is_ahead(hull[climbed]);
        }
        for (long j = 0; j < n && !ahead; ++j) ahead = is_ahead(j);
        if (!ahead) return false;
    }
    return true;
}

bool convex_decomposition(const nprism_large_t& poly, std::vector<nprism_large_t>& out) {
    nprism_large_t q = poly;
    q.count = q.vertices.size();
    if (!delete_duplicate_point(q)) return false;
    if (!is_anticlock(q.vertices.data(), static_cast<long>(q.vertices.size())))
        std::reverse(q.vertices.begin(), q.vertices.end());

    // All or nothing: a polygon that fails part way must not leave some of
    // its pieces behind as if they were the whole conductor.
    const std::size_t start = out.size();
    const bool halve = q.vertices.size() > largest_direct_part;
    if (!(halve ? halve_and_decompose(poly, std::move(q), out) : decompose(poly, std::move(q), out))) {
        out.resize(start);
        return false;
    }
    return true;
}

}  // namespace tolvar
