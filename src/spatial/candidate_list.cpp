#include "spatial/candidate_list.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "geometry/distance.h"
#include "spatial/index_options.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;
double tmax(double a, double b) { return b - eps > a ? b : a; }
double tmin(double a, double b) { return b < a - eps ? b : a; }

}  // namespace

void candidate_list::reset(spacemgr_t list_kind, const index_options& config, const point3& cell_centre,
                           sea::double_wrapper cell_half, sea::double_wrapper reach) {
    kind = list_kind;
    dominate_group = config.spacemgr_dominate_group;
    dominate_group_opt = config.spacemgr_dominate_group_opt;
    rotated_cube = config.rotated_cube;
    centre = cell_centre;
    half = cell_half;
    scope = reach;
    bound = reach;
    candidates.clear();
    refined.reset();
}

candidate_list::candidate candidate_list::make(const wire_block& block, sea::double_wrapper lower) const {
    return {&block, lower};
}

void candidate_list::add(const candidate& n) {
    if (kind == spacemgr_all_unpruned) {
        candidates.push_back(n);
        return;
    }
    if (kind == spacemgr_nonmanhattan_unpruned) {
        if (!n.manhattan()) candidates.push_back(n);
        return;
    }
    const double h = half;
    // The farthest n can be from a point of the cell, times its weight. For a
    // box, lower + 2H is exact whichever lower bound the list keeps; a
    // cylinder or prism is measured to its shape, because lists that keep
    // bounding-box lower bounds would otherwise prune blocks that are nearer
    // than n somewhere in the cell.
    const bool manhattan = n.manhattan();
    const double farthest = manhattan ? n.lower + 2.0 * h : manhattan_distance(centre, n.block->shape) + h;
    const double reach = farthest * weight(n);
    if (bound.value - eps > reach) bound = reach;
    for (std::size_t i = 0; i < candidates.size();) {
        const candidate& e = candidates[i];
        const double lower = e.lower;
        const bool useless = lower >= bound.value - eps || (lower >= -eps && dominate(n, e));
        if (useless) {
            candidates[i] = candidates.back();
            candidates.pop_back();
        } else {
            ++i;
        }
    }
    if (kind == spacemgr_nonmanhattan && manhattan) return;
    if (kind == spacemgr_manhattan && !manhattan) return;
    candidates.push_back(n);
}

bool candidate_list::try_add(const candidate& n) {
    if (!(n.lower.value < bound.value - eps)) return false;
    if (kind != spacemgr_nonmanhattan_unpruned && kind != spacemgr_all_unpruned && n.lower.value >= -eps) {
        for (const candidate& e : candidates)
            if (e.block == n.block || dominate(e, n)) return false;
    }
    add(n);
    return true;
}

void candidate_list::complete() {
    if (kind == spacemgr_unused) return;
    const double limit = half + bound - eps;
    for (std::size_t i = 0; i < candidates.size();) {
        const candidate& e = candidates[i];
        if (!e.manhattan() && manhattan_distance(centre, e.block->shape).value >= limit) {
            candidates[i] = candidates.back();
            candidates.pop_back();
        } else {
            ++i;
        }
    }
    // Plain order on the raw values: a strict weak order that also puts a
    // before b whenever a.lower < b.lower - 1e-10.
    std::sort(candidates.begin(), candidates.end(),
              [](const candidate& a, const candidate& b) { return a.lower.value < b.lower.value; });
    candidates.shrink_to_fit();
}

namespace {

// Which entries a part of a cell can leave out, so that a scan of the rest
// answers exactly as a scan of the whole list, from any point of the part.
//
// A scan that reaches an entry has a bound b no larger than its starting
// reach, nor than the distance (plus 1e-10) of any box met before it, taken
// or skipped. An entry whose distance is at least b - 1e-10 changes nothing:
// it is skipped, or the scan stops there and would stop at the next entry as
// well, the entries being sorted. So an entry whose smallest distance over the
// part is not below the least of those upper bounds can go.
//
// A box n whose largest distance over the part is smaller than the smallest
// distance of every entry before it (and than the touching distance) can cut
// the list: where n is within the reach, those entries cannot stop the scan
// before n, nor touch, and n becomes the new nearest, which leaves the scan
// in a state (n, its distance, the same bound) that does not depend on them;
// where n is out of reach, so are they. Every entry before the last such box
// can go.
//
// The margin covers the 1e-10 tolerances of the scan (a tolerant maximum may
// fall short of the true one by as much, and a lower bound may exceed the
// distance by about as much for a point just outside the cell) and rounding;
// the slack widens each part beyond any point that a cache match or the cell
// lookup can send to it.
constexpr double refine_margin = 1e-8;
constexpr double refine_slack = 1e-8;
// A part is split only when its eight parts keep on average at most this
// share of its entries.
constexpr double split_gain = 0.8;
// The parts of a cell name at most this many entries per entry of its list,
// and fewer than `candidate_list::inner_node` in all.
constexpr std::size_t refine_budget = 8;

struct part_box {
    double lo[3], hi[3];
};

// The eight halves of a part, as `refiner::box_of` makes them: by axis, the
// bounds of the lower (0) and upper (1) side. Half c lies on side (c >> a & 1)
// of axis a.
struct halves {
    double lo[3][2], hi[3][2];

    // From the halves' centres by axis and side and their half side.
    halves(const double centres[3][2], double h) {
        for (int a = 0; a < 3; ++a) {
            for (int side = 0; side < 2; ++side) {
                lo[a][side] = centres[a][side] - h - refine_slack;
                hi[a][side] = centres[a][side] + h + refine_slack;
            }
        }
    }

    part_box box(int c) const {
        part_box q;
        for (int a = 0; a < 3; ++a) {
            q.lo[a] = lo[a][c >> a & 1];
            q.hi[a] = hi[a][c >> a & 1];
        }
        return q;
    }
};

// The halves of a part centred at `centre`: their centres lie a child's half
// side away.
halves halves_of(const double centre[3], double child_half) {
    double centres[3][2];
    for (int a = 0; a < 3; ++a) {
        centres[a][0] = centre[a] - child_half;
        centres[a][1] = centre[a] + child_half;
    }
    return halves(centres, child_half);
}

// An entry's bounding box as plain numbers, with the index of its height
// range among the list's distinct ones.
struct entry_box {
    double lo[3], hi[3];
    std::uint32_t height;
    bool manhattan;
};

// The bounds of one entry's box over the eight halves of a part, two halves
// side by side along x in each register: half c sits in register c / 2,
// lane c % 2, for the halves' bounds `lo` and `hi` loaded by axis, lanes by
// side. `larger` picks as std::max(a, b) does, even between zeros of either
// sign, and the axes are taken in the order of the one-part bounds (x, y,
// then z), so the bounds come out the same to the bit.
struct halves_gaps {
    static __m128d larger(__m128d a, __m128d b) { return _mm_max_pd(b, a); }

    // By the y side (xy) and the z side (z) of the halves.
    __m128d near_xy[2], far_xy[2], near_z[2], far_z[2];

    halves_gaps(const entry_box& b, const __m128d lo[3], const __m128d hi[3]) {
        __m128d near[3], far[3];
        for (int a = 0; a < 3; ++a) {
            const __m128d b_lo = _mm_set1_pd(b.lo[a]), b_hi = _mm_set1_pd(b.hi[a]);
            near[a] = larger(_mm_sub_pd(b_lo, hi[a]), _mm_sub_pd(lo[a], b_hi));
            far[a] = larger(_mm_sub_pd(b_lo, lo[a]), _mm_sub_pd(hi[a], b_hi));
        }
        near_xy[0] = larger(near[0], _mm_unpacklo_pd(near[1], near[1]));
        near_xy[1] = larger(near[0], _mm_unpackhi_pd(near[1], near[1]));
        far_xy[0] = larger(far[0], _mm_unpacklo_pd(far[1], far[1]));
        far_xy[1] = larger(far[0], _mm_unpackhi_pd(far[1], far[1]));
        near_z[0] = _mm_unpacklo_pd(near[2], near[2]);
        near_z[1] = _mm_unpackhi_pd(near[2], near[2]);
        far_z[0] = _mm_unpacklo_pd(far[2], far[2]);
        far_z[1] = _mm_unpackhi_pd(far[2], far[2]);
    }
    // The smallest and largest distance over halves 2 j and 2 j + 1.
    __m128d nearest(int j) const { return larger(near_xy[j & 1], near_z[j >> 1]); }
    __m128d farthest(int j) const { return larger(far_xy[j & 1], far_z[j >> 1]); }
};

// A lower bound of the distance the scan measures from any point of the part
// to a block with bounding box b: the distance to the bounding box.
double nearest_over(const part_box& q, const entry_box& b) {
    double d = -geometry_infinity;
    for (int a = 0; a < 3; ++a) d = std::max({d, b.lo[a] - q.hi[a], q.lo[a] - b.hi[a]});
    return d;
}

// The largest distance from a point of the part to box b (the distance is
// convex, so the largest is met at a corner of the part).
double farthest_over(const part_box& q, const entry_box& b) {
    double d = -geometry_infinity;
    for (int a = 0; a < 3; ++a) d = std::max({d, b.lo[a] - q.lo[a], q.hi[a] - b.hi[a]});
    return d;
}

// Whether box b lies, from every point of the part, no farther across than
// above or below it: its distance is then its height gap. The scan measures
// that gap alike for every block of the same height range, so once it has met
// b, such a block can no longer lower its bound.
bool covers(const part_box& q, const entry_box& b) {
    const double height_gap = std::max(b.lo[2] - q.hi[2], q.lo[2] - b.hi[2]);
    double across = -geometry_infinity;
    for (int a = 0; a < 2; ++a) across = std::max({across, b.lo[a] - q.lo[a], q.hi[a] - b.hi[a]});
    return across + refine_margin <= height_gap;
}

// A buffer whose every element is written before it is read. It grows as
// `room` asks and never shrinks, as the buffers below serve parts of every
// size; it neither clears nor keeps its contents, which spares a fresh
// refiner the clearing of its largest buffers.
template <class T>
class scratch {
public:
    T* data() { return buffer.get(); }
    T& operator[](std::size_t i) { return buffer[i]; }

private:
    template <class U>
    friend U* room(scratch<U>& s, std::size_t n);
    std::unique_ptr<T[]> buffer;
    std::size_t capacity = 0;
};

// Room for at least n elements in s.
template <class T>
T* room(scratch<T>& s, std::size_t n) {
    if (s.capacity < n) {
        s.buffer = std::make_unique_for_overwrite<T[]>(n);
        s.capacity = n;
    }
    return s.buffer.get();
}

struct refiner {
    const candidate_list& list;
    std::vector<entry_box> boxes;       // of every entry of the list
    scratch<double> nearest, farthest;  // of the entries of one part, reused
    // By height range: whether a box met so far covers the part (`covers`).
    std::vector<char> covered;
    std::vector<std::uint32_t> marked;
    scratch<std::uint8_t> covering;  // by entry, a bit for each half
    // By height range, a bit for each half: whether a box met so far covers
    // it; and by entry, a bit for each half that the entry cuts (see
    // `kept_in_some_half`).
    std::vector<std::uint8_t> covered_halves;
    scratch<std::uint8_t> cuts;

    explicit refiner(const candidate_list& l) : list(l) {
        std::vector<std::pair<double, double>> heights;
        boxes.resize(l.candidates.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const cuboid_t& b = l.candidates[i].block->shape.outer;
            entry_box& e = boxes[i];
            for (int a = 0; a < 3; ++a) {
                e.lo[a] = b.min.coord[a];
                e.hi[a] = b.max.coord[a];
            }
            e.manhattan = l.candidates[i].manhattan();
            const std::pair<double, double> h{e.lo[2], e.hi[2]};
            e.height =
                static_cast<std::uint32_t>(std::find(heights.begin(), heights.end(), h) - heights.begin());
            if (e.height == heights.size()) heights.push_back(h);
        }
        covered.assign(heights.size(), 0);
        covered_halves.assign(heights.size(), 0);
    }

    static part_box box_of(const double c[3], double h) {
        part_box q;
        for (int a = 0; a < 3; ++a) {
            q.lo[a] = c[a] - h - refine_slack;
            q.hi[a] = c[a] + h + refine_slack;
        }
        return q;
    }

    // Appends to `kept` the entries of `from` (positions in the sorted list,
    // in order) that a scan from some point of the part can use.
    void keep(std::span<const std::uint16_t> from, const part_box& q, std::vector<std::uint16_t>& kept) {
        room(nearest, from.size());
        room(farthest, from.size());
        for (std::size_t k = 0; k < from.size(); ++k) {
            const entry_box& e = boxes[from[k]];
            nearest[k] = nearest_over(q, e);
            farthest[k] = e.manhattan ? farthest_over(q, e) : geometry_infinity;
        }
        keep_measured(
            from, q, nearest.data(), farthest.data(), 1,
            [&](std::size_t k) { return covers(q, boxes[from[k]]); }, kept);
    }

    // `keep` for each of the eight halves of a part, the entries' bounds over
    // all eight measured in one pass (see `measure_halves`).
    void keep_halves(std::span<const std::uint16_t> from, const halves& q,
                     std::vector<std::uint16_t> kept[8]) {
        measure_halves(from, q);
        for (int c = 0; c < 8; ++c) {
            kept[c].clear();
            keep_measured(
                from, q.box(c), nearest.data() + c, farthest.data() + c, 8,
                [&](std::size_t k) { return (covering[k] >> c & 1) != 0; }, kept[c]);
        }
    }

    // The entries of `from` that `keep_halves` keeps for some half, in the
    // order of `from`: its eight choices made side by side in one pass, a
    // half a bit of a byte or a lane of a register, with the same bounds
    // compared in the same order.
    std::vector<std::uint16_t> kept_in_some_half(std::span<const std::uint16_t> from, const halves& q) {
        measure_halves(from, q);
        const std::size_t n = from.size();
        const __m128d touch = _mm_set1_pd(detail::touch_distance), margin = _mm_set1_pd(refine_margin);
        // `std::max(a, b)` is `_mm_max_pd(b, a)` and `std::min(a, b)` is
        // `_mm_min_pd(b, a)`, even between zeros of either sign.
        // First the boxes that could cut each half's list: every box that
        // is, over the half, farther nowhere than the entries before it are
        // everywhere.
        std::uint8_t* const cut = room(cuts, n);
        __m128d before[4];
        for (int j = 0; j < 4; ++j) before[j] = _mm_set1_pd(geometry_infinity);
        for (std::size_t k = 0; k < n; ++k) {
            const double* near = nearest.data() + 8 * k;
            const double* far = farthest.data() + 8 * k;
            unsigned bits = 0;
            for (int j = 0; j < 4; ++j) {
                const __m128d limit = _mm_add_pd(_mm_max_pd(touch, _mm_loadu_pd(far + 2 * j)), margin);
                bits |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(limit, before[j]))) << 2 * j;
                before[j] = _mm_min_pd(_mm_loadu_pd(near + 2 * j), before[j]);
            }
            cut[k] = boxes[from[k]].manhattan ? static_cast<std::uint8_t>(bits) : std::uint8_t{0};
        }
        // Each half keeps the last of them, or the first entry when none.
        unsigned found = 0;
        std::size_t k = n;
        while (k > 0 && found != 0xff) {
            --k;
            cut[k] = static_cast<std::uint8_t>(cut[k] & ~found);
            found |= cut[k];
        }
        std::fill(cut, cut + k, std::uint8_t{0});
        if (n > 0) cut[0] = static_cast<std::uint8_t>(cut[0] | (~found & 0xff));
        // Then each entry at or after its half's cut that lies within the
        // half's reach and is not hidden by a covering box of its height.
        __m128d reach[4];
        for (int j = 0; j < 4; ++j)
            reach[j] = _mm_set_pd(reach_over(q.box(2 * j + 1)), reach_over(q.box(2 * j)));
        std::vector<std::uint16_t> kept;
        unsigned after = 0;
        for (k = 0; k < n; ++k) {
            const entry_box& e = boxes[from[k]];
            const double* near = nearest.data() + 8 * k;
            const double* far = farthest.data() + 8 * k;
            unsigned within = 0;
            for (int j = 0; j < 4; ++j) {
                const __m128d below = _mm_cmplt_pd(_mm_loadu_pd(near + 2 * j), _mm_add_pd(reach[j], margin));
                within |= static_cast<unsigned>(_mm_movemask_pd(below)) << 2 * j;
                reach[j] = _mm_min_pd(_mm_loadu_pd(far + 2 * j), reach[j]);
            }
            if ((cut[k] | (after & within & ~static_cast<unsigned>(covered_halves[e.height]))) != 0)
                kept.push_back(from[k]);
            after |= cut[k];
            if (e.manhattan)
                covered_halves[e.height] = static_cast<std::uint8_t>(covered_halves[e.height] | covering[k]);
        }
        std::fill(covered_halves.begin(), covered_halves.end(), std::uint8_t{0});
        return kept;
    }

    // Of each entry of `from` and each half c: the smallest and largest
    // distance over the half (`nearest_over`, `farthest_over`, the largest
    // infinite for a shape other than a box) at 8 k + c, and whether the
    // entry covers the half (`covers`) in bit c of `covering[k]`.
    void measure_halves(std::span<const std::uint16_t> from, const halves& q) {
        const std::size_t n = from.size();
        double* const near_all = room(nearest, 8 * n);
        double* const far_all = room(farthest, 8 * n);
        std::uint8_t* const cover = room(covering, n);
        // The halves' bounds by axis, lanes by side (see `halves_gaps`).
        __m128d lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = _mm_loadu_pd(q.lo[a]);
            hi[a] = _mm_loadu_pd(q.hi[a]);
        }
        const __m128d margin = _mm_set1_pd(refine_margin), infinity = _mm_set1_pd(geometry_infinity);
        for (std::size_t k = 0; k < n; ++k) {
            const entry_box& b = boxes[from[k]];
            const halves_gaps g(b, lo, hi);
            unsigned bits = 0;
            for (int j = 0; j < 4; ++j) {
                const int y = j & 1, z = j >> 1;
                _mm_storeu_pd(near_all + 8 * k + 2 * j, g.nearest(j));
                _mm_storeu_pd(far_all + 8 * k + 2 * j, b.manhattan ? g.farthest(j) : infinity);
                const __m128d covers_half = _mm_cmple_pd(_mm_add_pd(g.far_xy[y], margin), g.near_z[z]);
                bits |= static_cast<unsigned>(_mm_movemask_pd(covers_half)) << 2 * j;
            }
            cover[k] = static_cast<std::uint8_t>(bits);
        }
    }

    // The choice of `keep` from the entries' bounds over the part, `stride`
    // apart in `near` and `far`; `covers_part(k)` tells whether entry k
    // covers the part.
    template <class Covers>
    void keep_measured(std::span<const std::uint16_t> from, const part_box& q, const double* near,
                       const double* far, std::size_t stride, Covers covers_part,
                       std::vector<std::uint16_t>& kept) {
        std::size_t cut = 0;
        double nearest_before = geometry_infinity;
        for (std::size_t k = 0; k < from.size(); ++k) {
            const entry_box& e = boxes[from[k]];
            const double far_k = far[k * stride];
            if (e.manhattan && std::max(far_k, detail::touch_distance) + refine_margin <= nearest_before)
                cut = k;
            nearest_before = std::min(nearest_before, near[k * stride]);
        }
        // The starting reach is largest at the point of the part nearest to
        // the cell's centre.
        double reach = reach_over(q);
        for (std::size_t k = 0; k < from.size(); ++k) {
            const entry_box& e = boxes[from[k]];
            if (k == cut || (k > cut && near[k * stride] < reach + refine_margin && !covered[e.height]))
                kept.push_back(from[k]);
            reach = std::min(reach, far[k * stride]);
            if (e.manhattan && !covered[e.height] && covers_part(k)) {
                covered[e.height] = 1;
                marked.push_back(e.height);
            }
        }
        for (const std::uint32_t h : marked) covered[h] = 0;
        marked.clear();
    }

    // The largest starting reach of a scan from a point of the part: at the
    // point nearest to the cell's centre.
    double reach_over(const part_box& q) const {
        double near_centre = 0.0;
        for (int a = 0; a < 3; ++a) {
            const double c = list.centre.coord[a];
            near_centre = std::max({near_centre, q.lo[a] - c, c - q.hi[a]});
        }
        return list.scope.value + list.half.value - near_centre;
    }

    // The entries of `from` that can be nearest, or within the tie window of
    // the nearest, at some point of the part, for a list of boxes (read
    // nearest first, see `scan_nearest_first`). Such a scan takes the
    // smallest distance and orders only the entries near it, so an entry can
    // go when, over the whole part, it lies farther than some box of `from`
    // (or than the reach) by the margin: wherever the reach lets it in, that
    // box, or another as near, is nearer. Entries that may touch the part
    // stay, as the touching one first in list order answers.
    void keep_nearest(std::span<const std::uint16_t> from, const part_box& q,
                      std::vector<std::uint16_t>& kept) {
        double beaten = reach_over(q);
        room(nearest, from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
            const entry_box& b = boxes[from[i]];
            double near = -geometry_infinity, far = -geometry_infinity;
            for (int a = 0; a < 3; ++a) {
                near = std::max(near, std::max(b.lo[a] - q.hi[a], q.lo[a] - b.hi[a]));
                far = std::max(far, std::max(b.lo[a] - q.lo[a], q.hi[a] - b.hi[a]));
            }
            nearest[i] = near;
            beaten = std::min(beaten, far);
        }
        const double keep_below = std::max(detail::touch_distance, beaten) + refine_margin;
        for (std::size_t i = 0; i < from.size(); ++i)
            if (nearest[i] < keep_below) kept.push_back(from[i]);
    }

    // `keep_nearest` for the eight halves `q` of a part, in one pass over
    // `from`: the halves share their bounds along each axis, so an entry's
    // gaps are measured once per axis and side. Writes each half's entries
    // from `kept` on, which has room for 8 n, half after half, with their
    // counts in `counts`, and stops after the half that brings the total
    // above `most`. Returns the total.
    std::size_t keep_nearest_children(std::span<const std::uint16_t> from, const halves& q, std::size_t most,
                                      std::uint16_t* kept, std::size_t counts[8]) {
        double beaten[8];
        for (int c = 0; c < 8; ++c) beaten[c] = reach_over(q.box(c));
        // The halves' bounds by axis, lanes by side (see `halves_gaps`).
        // `smaller(a, b)` picks as std::min(a, b) does, even between zeros
        // of either sign.
        const auto smaller = [](__m128d a, __m128d b) { return _mm_min_pd(b, a); };
        __m128d lo[3], hi[3], beaten_by[4];
        for (int a = 0; a < 3; ++a) {
            lo[a] = _mm_loadu_pd(q.lo[a]);
            hi[a] = _mm_loadu_pd(q.hi[a]);
        }
        for (int j = 0; j < 4; ++j) beaten_by[j] = _mm_loadu_pd(beaten + 2 * j);
        const std::size_t n = from.size();
        double* const near_all = room(nearest, 8 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const halves_gaps g(boxes[from[i]], lo, hi);
            double* near_of = near_all + 8 * i;
            for (int j = 0; j < 4; ++j) {
                _mm_storeu_pd(near_of + 2 * j, g.nearest(j));
                beaten_by[j] = smaller(beaten_by[j], g.farthest(j));
            }
        }
        for (int j = 0; j < 4; ++j) _mm_storeu_pd(beaten + 2 * j, beaten_by[j]);
        // Each half's entries go straight after the previous half's: a half
        // writes at most n, and the halves before the last wrote at most 7 n.
        std::size_t sum = 0;
        for (int c = 0; c < 8 && sum <= most; ++c) {
            const double keep_below = std::max(detail::touch_distance, beaten[c]) + refine_margin;
            const double* near = nearest.data() + c;
            std::uint16_t* to = kept + sum;
            // Written without a branch, which would follow the geometry, and
            // four entries a round, as this loop runs eight times an entry.
            // The bounds are never NaN, so "not at or above" is "below",
            // which the compiler adds as the carry of one comparison.
            std::size_t count = 0, i = 0;
            for (; i + 4 <= n; i += 4) {
                to[count] = from[i];
                count += !(near[8 * i] >= keep_below);
                to[count] = from[i + 1];
                count += !(near[8 * i + 8] >= keep_below);
                to[count] = from[i + 2];
                count += !(near[8 * i + 16] >= keep_below);
                to[count] = from[i + 3];
                count += !(near[8 * i + 24] >= keep_below);
            }
            for (; i < n; ++i) {
                to[count] = from[i];
                count += !(near[8 * i] >= keep_below);
            }
            counts[c] = count;
            sum += count;
        }
        return sum;
    }
};

// A part of the cell while the parts are built.
struct part {
    double centre[3];
    double half;
    int depth;
    // Its entries: `count` from `first` on in the tree's pool; none once it
    // is split.
    std::size_t first = 0, count = 0;
    std::uint16_t first_child = candidate_list::inner_node;  // none: a leaf
};

// An allocator that leaves the elements a vector grows by as they are,
// for a vector whose new elements are written before they are read.
template <class T>
struct uncleared_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = uncleared_allocator<U>;
    };
    uncleared_allocator() = default;
    template <class U>
    uncleared_allocator(const uncleared_allocator<U>&) {}
    template <class U>
    void construct(U* at) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// The parts of a cell, their entries kept in one pool rather than a buffer
// each; a split writes its parts' entries straight at the pool's end.
struct part_tree {
    std::vector<part> parts;
    std::vector<std::uint16_t, uncleared_allocator<std::uint16_t>> pool;

    std::span<std::uint16_t> kept(const part& p) { return {pool.data() + p.first, p.count}; }
    std::span<const std::uint16_t> kept(const part& p) const { return {pool.data() + p.first, p.count}; }
};

// The centre of the c-th eighth of a part: bit a of c tells the side along
// axis a.
void child_centre(const double centre[3], double child_half, int c, double out[3]) {
    for (int a = 0; a < 3; ++a) out[a] = (c >> a & 1) ? centre[a] + child_half : centre[a] - child_half;
}

// Splits the parts of a cell, breadth first so that the budget goes to the
// largest parts, where a split serves the most points: a part is split in
// eight while it keeps more than `limit` entries, its depth is below
// `depth_limit`, the eight keep on average at most `split_gain` of its
// entries, and all parts keep at most `budget` entries (and fewer than
// `candidate_list::inner_node` parts). `split(from, centre, child_half, most,
// kept, counts)` writes the eight parts' entries, chosen among their
// parent's, from `kept` on, which has room for eight times the parent's,
// with their counts, and returns their total; it may stop once the total
// exceeds `most`.
template <class Split>
void split_parts(part_tree& tree, int limit, int depth_limit, std::size_t budget, Split split) {
    std::vector<part>& parts = tree.parts;
    std::size_t total = parts[0].count;
    std::size_t counts[8];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t k = parts[i].count;
        if (k <= static_cast<std::size_t>(limit) || parts[i].depth >= depth_limit) continue;
        if (total + k > budget || parts.size() + 8 >= candidate_list::inner_node) continue;
        // The eight parts keep more entries than the part between them; the
        // trials stop as soon as the split cannot be taken.
        const std::size_t most =
            std::min(static_cast<std::size_t>(split_gain * 8.0 * static_cast<double>(k)), budget + k - total);
        const double child_half = parts[i].half * 0.5;
        const double centre[3] = {parts[i].centre[0], parts[i].centre[1], parts[i].centre[2]};
        std::size_t at = tree.pool.size();
        tree.pool.resize(at + 8 * k);
        const std::size_t sum =
            split(tree.kept(parts[i]), centre, child_half, most, tree.pool.data() + at, counts);
        tree.pool.resize(sum > most ? at : at + sum);
        if (sum > most) continue;
        total = total - k + sum;
        parts[i].first_child = static_cast<std::uint16_t>(parts.size());
        parts[i].count = 0;
        const int depth = parts[i].depth + 1;
        for (int c = 0; c < 8; ++c) {
            part child;
            child_centre(centre, child_half, c, child.centre);
            child.half = child_half;
            child.depth = depth;
            child.first = at;
            child.count = counts[c];
            at += counts[c];
            parts.push_back(child);
        }
    }
}

// The nodes of the parts and the leaves' entries, each entry renamed by
// `renumbered`.
void write_parts(const part_tree& tree, const std::vector<std::uint16_t>& renumbered, std::size_t kept,
                 candidate_list::refinement& out) {
    const std::vector<part>& parts = tree.parts;
    std::size_t total = 0;
    for (const part& p : parts) total += p.count;
    out.nodes.resize(parts.size());
    out.wide = kept > 256;
    if (out.wide)
        out.entries.reserve(total);
    else
        out.narrow.reserve(total);
    std::uint16_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        candidate_list::sub_cell& node = out.nodes[i];
        if (parts[i].first_child != candidate_list::inner_node) {
            node = {parts[i].first_child, candidate_list::inner_node};
            continue;
        }
        node.first = at;
        for (const std::uint16_t k : tree.kept(parts[i])) {
            if (out.wide)
                out.entries.push_back(renumbered[k]);
            else
                out.narrow.push_back(static_cast<std::uint8_t>(renumbered[k]));
        }
        at = static_cast<std::uint16_t>(at + parts[i].count);
        node.last = at;
    }
}

// The root part of a cell.
part root_part(const candidate_list& list) {
    part root;
    for (int a = 0; a < 3; ++a) root.centre[a] = list.centre.coord[a].value;
    root.half = list.half.value;
    root.depth = 0;
    return root;
}

// Every position of a list of n entries, in order.
std::vector<std::uint16_t> every_entry(std::size_t n) {
    std::vector<std::uint16_t> every(n);
    for (std::size_t i = 0; i < n; ++i) every[i] = static_cast<std::uint16_t>(i);
    return every;
}

// A part tree of one part, the whole cell, holding what `keep` keeps of every
// entry of the list.
part_tree rooted_tree(const candidate_list& list, refiner& r,
                      void (refiner::*keep)(std::span<const std::uint16_t>, const part_box&,
                                            std::vector<std::uint16_t>&)) {
    part_tree tree;
    tree.parts.push_back(root_part(list));
    std::vector<std::uint16_t> kept;
    (r.*keep)(every_entry(list.candidates.size()), refiner::box_of(tree.parts[0].centre, tree.parts[0].half),
              kept);
    tree.pool.assign(kept.begin(), kept.end());
    tree.parts[0].count = tree.pool.size();
    return tree;
}

// Leaves that name, in list order, the entries a scan in list order needs.
void refine_in_order(candidate_list& list, int limit, int depth_limit) {
    const std::size_t n = list.candidates.size();
    refiner r(list);
    part_tree tree = rooted_tree(list, r, &refiner::keep);
    const std::size_t budget = std::min<std::size_t>(refine_budget * n, candidate_list::inner_node - 1);
    std::vector<std::uint16_t> eighths[8];
    split_parts(tree, limit, depth_limit, budget,
                [&](std::span<const std::uint16_t> from, const double centre[3], double child_half,
                    std::size_t most, std::uint16_t* kept, std::size_t counts[8]) {
                    r.keep_halves(from, halves_of(centre, child_half), eighths);
                    std::size_t sum = 0;
                    for (int c = 0; c < 8 && sum <= most; ++c) {
                        std::copy(eighths[c].begin(), eighths[c].end(), kept + sum);
                        counts[c] = eighths[c].size();
                        sum += counts[c];
                    }
                    return sum;
                });

    // Only the entries some leaf names stay in the list, in their order; the
    // leaves name them by their new positions, so every leaf scans the same
    // entries in the same order as before.
    std::vector<std::uint16_t> renumbered(n, 0);
    std::vector<char> named(n, 0);
    for (const part& p : tree.parts)
        for (const std::uint16_t k : tree.kept(p)) named[k] = 1;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!named[i]) continue;
        renumbered[i] = static_cast<std::uint16_t>(kept);
        list.candidates[kept++] = list.candidates[i];
    }
    list.candidates.resize(kept);
    list.candidates.shrink_to_fit();
    list.refined = std::make_unique<candidate_list::refinement>();
    write_parts(tree, renumbered, kept, *list.refined);
}

// Leaves that name the boxes that can be nearest in them, sorted by their
// lower bounds, for a list of boxes. The list keeps what a scan in list
// order needs anywhere in the cell, which a query falls back to when
// distances tie within the window.
void refine_nearest_first(candidate_list& list, int limit, int depth_limit, std::size_t budget_halves) {
    const std::size_t n = list.candidates.size();
    // The list keeps the entries a scan in list order needs somewhere in the
    // cell: those it needs in some eighth of the cell, cheaper to find than
    // for finer parts and much shorter than for the whole cell.
    refiner r(list);
    std::vector<std::uint16_t> whole;
    {
        const part root = root_part(list);
        const double h = root.half / 2;
        double centres[3][2];
        for (int a = 0; a < 3; ++a)
            for (int side = 0; side < 2; ++side)
                centres[a][side] = root.centre[a] - root.half + (2 * side + 1) * h;
        whole = r.kept_in_some_half(every_entry(n), halves(centres, h));
    }
    // The refiner follows: its boxes' height ranges keep their numbers,
    // which the parts below do not read.
    for (std::size_t i = 0; i < whole.size(); ++i) {
        list.candidates[i] = list.candidates[whole[i]];
        r.boxes[i] = r.boxes[whole[i]];
    }
    list.candidates.resize(whole.size());
    list.candidates.shrink_to_fit();
    r.boxes.resize(whole.size());
    const std::size_t kept = list.candidates.size();
    part_tree tree = rooted_tree(list, r, &refiner::keep_nearest);
    const std::size_t budget = std::min<std::size_t>(budget_halves * n / 2, candidate_list::inner_node - 1);
    split_parts(tree, limit, depth_limit, budget,
                [&](std::span<const std::uint16_t> from, const double centre[3], double child_half,
                    std::size_t most, std::uint16_t* out, std::size_t counts[8]) {
                    return r.keep_nearest_children(from, halves_of(centre, child_half), most, out, counts);
                });

    // Each leaf's entries by their steps: a sixteenth of the leaf's half
    // side each, the distance less the margin rounded down, step 0 for an
    // entry that may come within the margin of the leaf.
    // Within a step the nearer entries come first, so that the scan meets
    // the nearest early and measures the rest the cheap way: the keys are
    // the step, the lower bound's leading bits (in an order-keeping form)
    // and the position. The leaves' entries are written as the list keeps
    // them, leaf after leaf in the order of the parts: positions are the
    // list's own, as it keeps exactly `whole`.
    using refinement = candidate_list::refinement;
    list.refined = std::make_unique<refinement>();
    refinement& out = *list.refined;
    out.nearest_first = true;
    out.wide = kept > 256;
    // Steps beyond the packed ones bound less, and still rise.
    out.packed = kept <= std::size_t{1} << refinement::position_bits;
    std::size_t total = 0;
    for (const part& p : tree.parts) total += p.count;
    out.nodes.resize(tree.parts.size());
    out.entries.resize(total);
    if (!out.packed) out.steps.resize(total);
    const bool packed = out.packed;
    std::uint16_t* const entries = out.entries.data();
    std::uint8_t* const steps = out.steps.data();
    scratch<std::uint64_t> order;
    std::size_t at = 0;
    for (std::size_t i = 0; i < tree.parts.size(); ++i) {
        const part& p = tree.parts[i];
        candidate_list::sub_cell& node = out.nodes[i];
        if (p.first_child != candidate_list::inner_node) {
            node = {p.first_child, candidate_list::inner_node};
            continue;
        }
        const std::span<const std::uint16_t> leaf = tree.kept(p);
        const std::size_t count = leaf.size();
        const part_box q = refiner::box_of(p.centre, p.half);
        const double unit = p.half * 0.0625;
        // The leaf's distance bound (`nearest_over`) with the x and y gaps
        // side by side: the largest of the same six gaps.
        const __m128d q_lo = _mm_loadu_pd(q.lo), q_hi = _mm_loadu_pd(q.hi);
        std::uint64_t* const keys = room(order, count);
        for (std::size_t j = 0; j < count; ++j) {
            const entry_box& b = r.boxes[leaf[j]];
            const __m128d gaps =
                _mm_max_pd(_mm_sub_pd(_mm_loadu_pd(b.lo), q_hi), _mm_sub_pd(q_lo, _mm_loadu_pd(b.hi)));
            const double gap_z = std::max(b.lo[2] - q.hi[2], q.lo[2] - b.hi[2]);
            const double gap_xy = std::max(_mm_cvtsd_f64(gaps), _mm_cvtsd_f64(_mm_unpackhi_pd(gaps, gaps)));
            const double lower = std::max(gap_xy, gap_z) - refine_margin;
            // One more than the floor of lower / unit, at most 255: below
            // 254 the floor of a quotient that is not negative is its
            // truncation, which costs no library call.
            const double quotient = lower < 0.0 ? -1.0 : std::min(lower / unit, 254.0);
            const std::uint64_t step = static_cast<std::uint64_t>(1 + static_cast<int>(quotient));
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(lower);
            // A negative value's bits all flip, a positive one's sign bit.
            const std::uint64_t flip =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | std::uint64_t{1} << 63;
            keys[j] = step << 56 | (bits ^ flip) >> 24 << 16 | leaf[j];
        }
        // Most leaves hold a few entries, which a plain insertion sort
        // orders with the fewest moves; the keys are distinct, so any sort
        // gives the same order.
        if (count <= 32) {
            for (std::size_t x = 1; x < count; ++x) {
                const std::uint64_t key = keys[x];
                std::size_t y = x;
                for (; y > 0 && keys[y - 1] > key; --y) keys[y] = keys[y - 1];
                keys[y] = key;
            }
        } else {
            std::sort(keys, keys + count);
        }
        node.first = static_cast<std::uint16_t>(at);
        if (packed) {
            for (std::size_t j = 0; j < count; ++j) {
                const unsigned step =
                    std::min(static_cast<unsigned>(keys[j] >> 56), refinement::top_packed_step);
                entries[at + j] =
                    static_cast<std::uint16_t>((keys[j] & 0xffff) | step << refinement::position_bits);
            }
        } else {
            for (std::size_t j = 0; j < count; ++j) {
                entries[at + j] = static_cast<std::uint16_t>(keys[j] & 0xffff);
                steps[at + j] = static_cast<std::uint8_t>(keys[j] >> 56);
            }
        }
        at += count;
        node.last = static_cast<std::uint16_t>(at);
    }
    out.blocks.reserve(kept);
    for (const candidate_list::candidate& c : list.candidates) out.blocks.push_back(c.block);
    std::vector<candidate_list::candidate>().swap(list.candidates);
}

}  // namespace

void candidate_list::refine(int limit, int depth_limit, std::size_t box_budget_halves) {
    refined.reset();
    const std::size_t n = candidates.size();
    if (kind != spacemgr_all_unpruned || limit < 0 || n <= static_cast<std::size_t>(limit) || n >= inner_node)
        return;
    // Lists of boxes whose lower bounds are the cell's keep their blocks
    // alone; any other list is refined in list order.
    bool boxes = true;
    for (const candidate& c : candidates)
        boxes = boxes && c.manhattan() && c.lower.value == cell_lower(*c.block).value;
    if (boxes)
        refine_nearest_first(*this, limit, depth_limit, box_budget_halves);
    else
        refine_in_order(*this, limit, depth_limit);
}

bool candidate_list::dominate(const candidate& a, const candidate& b) const {
    if (!rotated_cube && dominate_group_opt) return dominate_group_optimized(a, b);
    if (!dominate_group) return dominate_new_pellin(a, b);
    return dominate_new_pellin(a, b) || dominate_group_test(a, b);
}

bool candidate_list::dominate_new_pellin(const candidate& a, const candidate& b) const {
    return dominate_new_pellin(a.block->shape.inner, b.block->shape.outer, weight(a));
}

bool candidate_list::dominate_new_pellin(const cuboid_t& a_box, const cuboid_t& b_box, int weight) const {
    const double h = half;
    const double lb = distance(b_box, centre) - h;
    // The reach that a's distance must stay within. A weight only stretches a
    // positive reach: when b's box overlaps the cell, dividing a negative lb
    // by the weight would let a dominate a block nearer than itself.
    const double reach = lb < 0.0 ? lb : lb / weight;
    if (reach < distance(a_box, centre) - h - eps) return false;
    const double t = lb - h;
    const double u = reach - h;
    for (int i = 0; i < 3; ++i) {
        const double c = centre.coord[i];
        if (!(std::max(b_box.min.coord[i] - t, c) + eps >= a_box.min.coord[i] - u)) return false;
        if (!(a_box.max.coord[i] + u + eps >= std::min(b_box.max.coord[i] + t, c))) return false;
    }
    return true;
}

bool candidate_list::dominate_group_test(const candidate& a, const candidate& b) const {
    const std::span<const cuboid_t> inner = a.block->shape.inner_boxes();
    const std::span<const cuboid_t> outer = b.block->shape.outer_boxes();
    if (inner.size() <= 1 && outer.size() <= 1) return false;
    const int w = weight(a);
    for (const cuboid_t& q : outer) {
        bool covered = false;
        for (const cuboid_t& p : inner)
            if (dominate_new_pellin(p, q, w)) {
                covered = true;
                break;
            }
        if (!covered) return false;
    }
    return true;
}

bool candidate_list::dominate_group_optimized(const candidate& a, const candidate& b) const {
    if (dominate_new_pellin(a, b)) return true;
    const std::span<const cuboid_t> inner = a.block->shape.inner_boxes();
    const std::span<const cuboid_t> outer = b.block->shape.outer_boxes();
    if (inner.size() <= 1 && outer.size() <= 1) return false;
    const double la = manhattan_distance(centre, a.block->shape) - half;
    for (const cuboid_t& q : outer) {
        const double lq = distance(q, centre) - half;
        if (la - eps > lq) return false;
        if (!dominate_group_optimize_impl(inner, q, lq)) return false;
    }
    return true;
}

namespace {

struct interval {
    double lo, hi;
};

// Appends [lo, hi] to the projections, merging it into the last interval when
// the two lie within 2 reach of each other.
void project(std::vector<interval>& list, double lo, double hi, double reach) {
    if (!list.empty()) {
        interval& last = list.back();
        if (hi + reach + eps >= last.lo - reach && lo - reach <= last.hi + reach + eps) {
            last.lo = std::min(last.lo, lo);
            last.hi = std::max(last.hi, hi);
            return;
        }
    }
    list.push_back({lo, hi});
}

}  // namespace

bool candidate_list::dominate_group_optimize_impl(std::span<const cuboid_t> inner, const cuboid_t& q,
                                                  sea::double_wrapper reach) const {
    if (inner.empty()) return false;
    const double h = half, d = reach;
    const int side = relative_direction(cube_t{centre, half}, q);
    const int axis = side % 3;
    const bool plus = side < 3;
    const auto covers = [&](const interval& v, int m) {
        const double c = centre.coord[m];
        return v.lo - eps <= tmax(q.min.coord[m], c - h + d) && v.hi >= tmin(q.max.coord[m], c + h - d) - eps;
    };
    const interval z_extent{inner.front().min.coord[2], inner.front().max.coord[2]};
    if (axis != 2 && !covers(z_extent, 2)) return false;

    std::vector<interval> x_list, y_list;
    const double c = centre.coord[axis];
    for (const cuboid_t& p : inner) {
        const double lo = axis == 2 ? z_extent.lo : double(p.min.coord[axis]);
        const double hi = axis == 2 ? z_extent.hi : double(p.max.coord[axis]);
        const bool between = plus ? (lo <= q.min.coord[axis] + eps && hi + d + eps >= c + h)
                                  : (hi + eps >= q.max.coord[axis] && lo - d <= c - h + eps);
        if (!between) continue;
        if (axis != 0) project(x_list, p.min.coord[0], p.max.coord[0], d);
        if (axis != 1) project(y_list, p.min.coord[1], p.max.coord[1], d);
        if (axis == 2) {
            const bool x_covered =
                std::any_of(x_list.begin(), x_list.end(), [&](const interval& v) { return covers(v, 0); });
            const bool y_covered =
                std::any_of(y_list.begin(), y_list.end(), [&](const interval& v) { return covers(v, 1); });
            if (x_covered && y_covered) return true;
        }
    }
    if (axis == 2) return false;
    const int remaining = axis == 0 ? 1 : 0;
    const std::vector<interval>& list = remaining == 0 ? x_list : y_list;
    return std::any_of(list.begin(), list.end(), [&](const interval& v) { return covers(v, remaining); });
}

const nearest_info& unused_answer() {
    static const nearest_info dummy{nullptr, geometry_infinity, geometry_infinity};
    return dummy;
}

}  // namespace tolvar
