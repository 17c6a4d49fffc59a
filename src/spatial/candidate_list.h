#pragma once
// A cell's list of the conductor blocks that can be nearest, in the cube
// (L-infinity) distance, to some point of the cell, and the caller-owned cache
// through which a query reads it.
//
// A list belongs to a cubic cell (centre, half side H). It is complete up to
// `scope` beyond the cell: every block closer than scope + H to the centre is
// listed unless a listed block is nearer everywhere in the cell. Entries are
// sorted by `lower`, a lower bound of the distance from any point of the cell
// to the block, so a scan stops at the first entry beyond the current bound.
//
// Distances are micrometres; comparisons carry the 1e-10 tolerance, written
// out on raw doubles so that it is applied exactly once.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/distance.h"
#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/wire.h"
#include "spatial/nearest_info.h"

namespace tolvar {

struct index_options;

// What a list keeps and whether it prunes; also the template argument of the
// managers that own such lists.
enum spacemgr_t : int {
    spacemgr_all = 0,                    // every block; bound kept, dominated blocks pruned
    spacemgr_nonmanhattan = 1,           // cylinders and prisms; pruned
    spacemgr_nonmanhattan_unpruned = 2,  // cylinders and prisms; nothing pruned
    spacemgr_manhattan = 3,              // axis-aligned boxes; pruned
    spacemgr_unused = 4,                 // never filled; answered by a constant
    spacemgr_all_unpruned = 5,           // every block; nothing pruned
};

class candidate_list {
public:
    // An entry: the block and the lower bound of its distance from the cell.
    // Two words, as a large layout holds tens of millions of them; whether
    // the block is a box and its weight follow from the block and the list.
    struct candidate {
        const wire_block* block = nullptr;
        sea::double_wrapper lower{0.0};

        // The block is an axis-aligned box.
        bool manhattan() const { return block->shape.cuboid() != nullptr; }
    };

    spacemgr_t kind = spacemgr_unused;
    bool dominate_group = false;
    bool dominate_group_opt = false;
    bool rotated_cube = false;
    point3 centre{};
    sea::double_wrapper half{0.0};
    sea::double_wrapper scope{0.0};
    sea::double_wrapper bound{0.0};
    std::vector<candidate> candidates;

    // The parts of a refined list (see `refine`): an octree over the cell
    // whose leaves name, in the list's order, the entries a scan from a point
    // of the leaf can use.
    struct sub_cell {
        // A leaf: its entries are positions [first, last) of the leaf
        // entries. An inner node: `last` is `inner_node` and its eight
        // children are the nodes from `first` on, child i on the plus side of
        // the node's centre in x when bit 0 of i is set, in y for bit 1, in z
        // for bit 2. A refined list has fewer than 65535 nodes and leaf
        // entries, so that two bytes do.
        std::uint16_t first = 0;
        std::uint16_t last = 0;
    };
    static constexpr std::uint16_t inner_node = 0xffff;
    struct refinement {
        std::vector<sub_cell> nodes;  // node 0 is the whole cell
        // The leaves' entries, positions in `candidates`: one byte each while
        // the list has at most 256 entries (`narrow`), else two (`wide`).
        bool wide = false;
        std::vector<std::uint8_t> narrow;
        std::vector<std::uint16_t> entries;
        // Leaves of a list of boxes alone name, in any order, the entries
        // that can be nearest somewhere in the leaf, sorted by their steps, a
        // lower bound of their distance from the leaf (see
        // `scan_nearest_first`); other lists' leaves name the entries a scan
        // in list order needs, in list order, and keep no steps.
        bool nearest_first = false;
        // A list of boxes of at most 2^position_bits entries packs each leaf
        // entry's position and step (at most `top_packed_step`) into the two
        // bytes of `entries`, step above position, and keeps no `steps`: a
        // third less than two bytes and a step, so that the same memory buys
        // finer leaves.
        bool packed = false;
        std::vector<std::uint8_t> steps;  // by leaf entry, unless packed
        // A refined list of boxes keeps its blocks here, in list order, in
        // place of its candidates, a word less each: their lower bounds are
        // those the cell gives (`cell_lower`), recomputed when a query falls
        // back to the list.
        std::vector<const wire_block*> blocks;
        static constexpr unsigned position_bits = 11;
        static constexpr unsigned position_mask = (1u << position_bits) - 1;
        static constexpr unsigned top_packed_step = 0xffffu >> position_bits;

        std::size_t entry_count() const { return wide || packed ? entries.size() : narrow.size(); }
        // Position i of the leaf entries, whatever their form.
        std::size_t entry(std::size_t i) const {
            if (packed) return entries[i] & position_mask;
            return wide ? entries[i] : narrow[i];
        }
        // The step of leaf entry i of a list of boxes.
        unsigned step(std::size_t i) const { return packed ? entries[i] >> position_bits : steps[i]; }
    };
    // Null unless the list is refined. A refined list keeps only the entries
    // some leaf names, so that its parts hold the list and not the cell's
    // whole neighbourhood.
    std::unique_ptr<refinement> refined;

    // How many entries the list holds, and entry i's block, whatever its
    // form.
    std::size_t size() const {
        return refined && refined->nearest_first ? refined->blocks.size() : candidates.size();
    }
    const wire_block* block_of(std::size_t i) const {
        return refined && refined->nearest_first ? refined->blocks[i] : candidates[i].block;
    }
    // The lower bound of a block's distance from any point of the cell with
    // which grid cells list it: its box's distance from the centre less the
    // half side.
    sea::double_wrapper cell_lower(const wire_block& block) const {
        return distance(block.shape.outer, centre) - half;
    }

    // Empties the list and gives it its cell, flags and reach (scope and
    // bound both start at `reach`).
    void reset(spacemgr_t list_kind, const index_options& config, const point3& cell_centre,
               sea::double_wrapper cell_half, sea::double_wrapper reach);

    // The candidate for `block` with the given lower bound.
    candidate make(const wire_block& block, sea::double_wrapper lower) const;
    // A candidate's weight: 2 for a cylinder or prism when transition cubes
    // may be rotated toward it, else 1.
    int weight(const candidate& c) const { return rotated_cube && !c.manhattan() ? 2 : 1; }

    // Inserts n (subject only to the kind), lowering the bound and pruning
    // entries that n makes useless.
    void add(const candidate& n);
    // Inserts n only when it is within the bound, not yet listed and not
    // dominated; true when inserted.
    bool try_add(const candidate& n);
    // Final pruning, sorting by lower bound and shrinking; once per list.
    void complete();
    // After `complete`, for a list that prunes nothing (kind 5) of more than
    // `limit` entries: builds the parts of the cell, splitting a part in
    // eight while it keeps more than `limit` entries, its depth is below
    // `depth_limit`, the split shortens its scans enough and the parts'
    // entries stay within a budget proportional to the list's length (and
    // below 65535, as do the parts themselves). A scan of a part's entries
    // answers exactly as a scan of the whole list would, from any point of
    // the part. In a list of boxes a part names the boxes that can be
    // nearest in it, read nearest first, and the list keeps the entries a
    // scan in list order needs somewhere in the cell (for distances that tie
    // within the window); in other lists a part names, in list order, the
    // entries a scan in list order needs in it, and entries that no part
    // names are dropped from the list. A list of boxes has a budget of
    // `box_budget_halves` halves of an entry per entry of its list: its
    // leaf entries are packed (see `refinement`) and its scans shorten the
    // most with finer leaves.
    void refine(int limit, int depth_limit, std::size_t box_budget_halves = box_leaf_budget_halves);
    // The budget that keeps a layout of a million blocks within its memory,
    // and the finer one that smaller layouts can afford: it takes 15% off
    // a hop's instructions at 30,000 blocks and 8% at 100,000, for about a
    // sixth more memory. Each half of the coarser budget costs about 9 MB on
    // a layout of a million blocks on four dense layers, which 24 keeps
    // under 800 MB at the peak.
    static constexpr std::size_t box_leaf_budget_halves = 24;
    static constexpr std::size_t fine_box_leaf_budget_halves = 48;
    // The leaf of a refined list that holds p, which lies in the cell (within
    // the match tolerance), and the leaf's half side.
    const sub_cell& leaf_of(const point3& p, double& leaf_half) const;
    // The same, with the box of the points that reach that leaf: low <= q <
    // high on each axis, without end beyond the cell's outer faces.
    const sub_cell& leaf_of(const point3& p, double& leaf_half, double low[3], double high[3]) const;
    const sub_cell& leaf_of(const point3& p) const {
        double leaf_half;
        return leaf_of(p, leaf_half);
    }
    // The nearest-first scan (see `scan_nearest_first`) of a leaf of a
    // refined list of boxes with half side `leaf_half`, from p in the leaf
    // with reach b; false when distances tie within the window and the
    // whole list must decide.
    bool nearest_in_leaf(const sub_cell& leaf, double leaf_half, const point3& p, double b,
                         nearest_info& answer) const;

    // Whether a is nearer than b at every point of the cell.
    bool dominate(const candidate& a, const candidate& b) const;
    // The box test of `dominate`: inner box a_box of a against box b_box
    // enclosing b, with a's weight.
    bool dominate_new_pellin(const cuboid_t& a_box, const cuboid_t& b_box, int weight) const;
    bool dominate_new_pellin(const candidate& a, const candidate& b) const;
    // The projection test of the optimised group dominance.
    bool dominate_group_optimize_impl(std::span<const cuboid_t> inner, const cuboid_t& q,
                                      sea::double_wrapper reach) const;

private:
    bool dominate_group_test(const candidate& a, const candidate& b) const;
    bool dominate_group_optimized(const candidate& a, const candidate& b) const;
};

// Signed horizontal cube distance from (x, y) to a block's footprint, as the
// query scan measures it (a box through its bounding box, which is the box).
inline double footprint_distance(const shape_t& shape, double x, double y);

// The query scan over candidates sorted by lower bound, starting with the
// reach b: the nearest block closer than b, its distance and the bound up to
// which no other block was seen. `rotated` gives cylinders and prisms weight
// 2. Allocates nothing. `It` is a pointer to candidates or an iterator over a
// refined list's leaf.
template <class It>
inline nearest_info scan_candidates(It first, It last, const point3& p, double b, bool rotated);

// The scan of a leaf of boxes, read nearest first. A scan of boxes in list
// order keeps a single state, the nearest block so far: an
// entry replaces it when nearer by more than 1e-10, and the first entry
// within the touching distance ends it. When no two entries lie within
// `detail::tie_window` of each other at the smallest distance m, unless at
// exactly m, that scan ends with the first entry in list order at exactly m
// (or, when some entry touches, with the first touching one in list order),
// whatever the order of the others. So the leaf's entries are read in order
// of their lower bounds up to the point where none can come within the
// window of the nearest, and the answer is taken by list position. When the
// window holds distinct distances (near the nearest, the touching distance
// or the reach b), false is returned and the caller scans in list order.
//
// A leaf entry's step bounds its distance from any point of the leaf from
// below: step 0 bounds nothing, step s >= 1 gives (s - 1) units; the steps
// rise along the entries. `Leaf` reads the leaf's entries (`packed_leaf`,
// `stepped_leaf`).
template <class Leaf>
inline bool scan_nearest_first(const wire_block* const* base, Leaf leaf, std::size_t count, const point3& p,
                               double b, double unit, nearest_info& answer);

// The entries of a leaf whose positions carry their steps. The scan
// compares entries as they are with a step moved to where the entries keep
// it (`key`), so that it reads no step apart: entry i's step is below s
// exactly when key_at(i) is below key(s).
struct packed_leaf {
    const std::uint16_t* at;

    std::size_t position(std::size_t i) const { return at[i] & candidate_list::refinement::position_mask; }
    static unsigned key(unsigned step) { return step << candidate_list::refinement::position_bits; }
    unsigned key_at(std::size_t i) const { return at[i]; }
};

// The entries of a leaf with their steps apart.
template <class Position>
struct stepped_leaf {
    const Position* at;
    const std::uint8_t* steps;

    std::size_t position(std::size_t i) const { return at[i]; }
    static unsigned key(unsigned step) { return step; }
    unsigned key_at(std::size_t i) const { return steps[i]; }
};

// Walks the candidates that a leaf of a refined list names; `Position` is
// the width of the leaf entries.
template <class Position>
struct leaf_iterator {
    const candidate_list::candidate* base;
    const Position* at;

    const candidate_list::candidate& operator*() const { return base[*at]; }
    const candidate_list::candidate* operator->() const { return base + *at; }
    leaf_iterator& operator++() {
        ++at;
        return *this;
    }
    bool operator!=(const leaf_iterator& other) const { return at != other.at; }
};

// Walks the blocks of a refined list of boxes as candidates, each with the
// lower bound its cell gives.
struct cell_block_iterator {
    const wire_block* const* at;
    const candidate_list* list;

    candidate_list::candidate operator*() const { return {*at, list->cell_lower(**at)}; }
    cell_block_iterator& operator++() {
        ++at;
        return *this;
    }
    bool operator!=(const cell_block_iterator& other) const { return at != other.at; }
};

// The answer of an unused manager: no block, and the walk-space infinity.
const nearest_info& unused_answer();

// The list last used by one walker thread for one manager, the reach left
// at the last query point and, for a refined list, the leaf last reached in
// it. Plain data: zero-initialise it before first use.
struct candidate_list_cache {
    const candidate_list* list = nullptr;
    sea::double_wrapper scope{0.0};
    // The leaf the last descent reached, in `leaf_list`, with its half side,
    // and the points the descent sends there: low <= p < high on each axis,
    // without end beyond the cell's outer faces, whose leaves take every
    // point that lies past them. A point of that box reaches the same leaf
    // without a descent; the leaf serves only while `leaf_list` is `list`.
    const candidate_list* leaf_list = nullptr;
    const candidate_list::sub_cell* leaf = nullptr;
    double leaf_half = 0.0;
    double low[3] = {0.0, 0.0, 0.0};
    double high[3] = {0.0, 0.0, 0.0};

    // Computes, stores and returns the reach left at p: the list's scope less
    // how far p lies beyond the cell.
    sea::double_wrapper get_scope(const point3& p);
    // Whether the cached list serves p (p lies in its cell within 1e-10);
    // refreshes the stored reach.
    bool match(const point3& p);
    // The nearest block from the cached list, searched no farther than max,
    // from the reach `get_scope` or `match` stored for p.
    nearest_info nearest(const point3& p, sea::double_wrapper max);

private:
    // The leaf of the refined cached list that holds p.
    const candidate_list::sub_cell& leaf_at(const point3& p);
};

// The query path is inline: it runs at every hop.

namespace detail {
// Closer than this a point counts as on the conductor.
inline constexpr double touch_distance = 1e-4 - 1e-10;
// Tolerant maximum on raw doubles: b only when larger by more than 1e-10.
inline double query_max(double a, double b) { return b - sea::epsilon > a ? b : a; }
// Distances closer than this to each other may be ordered differently by a
// scan in list order than by their values: well above the 1e-10 of each
// comparison and the rounding of the distances.
inline constexpr double tie_window = 1e-9;
// Distances closer than this are one distance to a scan in list order,
// whatever their order: far below its 1e-10, above the rounding of a
// distance in any layout of sane coordinates.
inline constexpr double same_distance = 1e-11;
// The first step of a leaf's sorted entries that lies at or beyond `limit`,
// in units of `unit` (see `scan_nearest_first`); 256 when no step can.
inline unsigned first_step_beyond(double limit, double unit) {
    if (!(limit > 0.0)) return 1;
    const double s = limit / unit;
    if (!(s < 255.0)) return 256;
    // The ceiling without a library call.
    const unsigned whole = static_cast<unsigned>(s);
    return 1u + whole + (static_cast<double>(whole) < s ? 1u : 0u);
}
}  // namespace detail

inline double footprint_distance(const shape_t& shape, double x, double y) {
    // Boxes, the common case, stay in the scan; the other kinds go through
    // the shape distance, which the compiler may keep out of line so that
    // the scan stays small.
    if (shape.cuboid()) {
        const cuboid_t& b = shape.outer;
        return detail::query_max(detail::query_max(b.min.coord[0] - x, x - b.max.coord[0]),
                                 detail::query_max(b.min.coord[1] - y, y - b.max.coord[1]));
    }
    return horizontal_manhattan_distance(point2{x, y}, shape).value;
}

template <class It>
inline nearest_info scan_candidates(It first, It last, const point3& p, double b, bool rotated) {
    double d = b;
    const wire_block* nearest = nullptr;
    const double px = p.coord[0], py = p.coord[1], pz = p.coord[2];
    for (; first != last; ++first) {
        const candidate_list::candidate& entry = *first;
        if (!(entry.lower.value < b - sea::epsilon)) break;
        const wire_block& block = *entry.block;
        const shape_t& shape = block.shape;
        const double e = detail::query_max(shape.outer.min.coord[2] - pz, pz - shape.outer.max.coord[2]);
        if (!(e < b - sea::epsilon)) continue;
        const double l = footprint_distance(shape, px, py);
        if (!(l < b - sea::epsilon)) continue;
        const double t = detail::query_max(l, e);
        if (t < detail::touch_distance) return {&block, 0.0, 0.0};
        if (t < d - sea::epsilon) {
            const double weighted = rotated && !shape.cuboid() ? 2.0 * t : t;
            b = d - sea::epsilon > weighted ? weighted : d;
            d = t;
            nearest = &block;
        } else {
            // A second block inside the bound shrinks it.
            b = t;
        }
    }
    return {nearest, d, b};
}

namespace detail {
// The plain cube distance from (x, y, z) to a box: the largest of its six
// gaps.
inline double box_distance(const cuboid_t& box, double x, double y, double z) {
#if defined(__SSE2__)
    // The x and y gaps side by side, as the nearest-first scan measures a
    // box at every entry it reads. Each maximum picks as std::max does (the
    // first operand of _mm_max_pd wins only when greater), so the distance
    // is the scalar form's to the bit.
    const __m128d at = _mm_set_pd(y, x);
    const __m128d low = _mm_loadu_pd(&box.min.coord[0].value);
    const __m128d high = _mm_loadu_pd(&box.max.coord[0].value);
    const __m128d gaps = _mm_max_pd(_mm_sub_pd(at, high), _mm_sub_pd(low, at));
    const double gx = _mm_cvtsd_f64(gaps), gy = _mm_cvtsd_f64(_mm_unpackhi_pd(gaps, gaps));
    const double gz = std::max(box.min.coord[2] - z, z - box.max.coord[2]);
    return std::max(std::max(gx, gy), gz);
#else
    const double gx = std::max(box.min.coord[0] - x, x - box.max.coord[0]);
    const double gy = std::max(box.min.coord[1] - y, y - box.max.coord[1]);
    const double gz = std::max(box.min.coord[2] - z, z - box.max.coord[2]);
    return std::max(std::max(gx, gy), gz);
#endif
}
}  // namespace detail

template <class Leaf>
inline bool scan_nearest_first(const wire_block* const* base, Leaf leaf, std::size_t count, const point3& p,
                               double b, double unit, nearest_info& answer) {
    constexpr double window = detail::tie_window;
    constexpr double touch = detail::touch_distance;
    const double px = p.coord[0], py = p.coord[1], pz = p.coord[2];
    // Each box's distance d is read as the plain largest of its six gaps;
    // the scan in list order reads the tolerant one, t, which may fall short
    // of d by 2e-10 where two gaps lie within 1e-10 of each other, and takes
    // a box when both its height gap and its footprint gap are below its
    // bound. Boxes within `detail::same_distance` of the smallest d, m1, are
    // one group (a tie up to rounding): the first of them in list order,
    // `first`, is what that scan keeps, at its tolerant distance `kept`, as
    // long as every box of the group reads alike, up to rounding, in both
    // forms (else `mixed`) and the nearest other box, at m2, lies beyond the
    // window. `split` is set when a nearer box leaves only part of the group
    // within reach.
    double m1 = std::numeric_limits<double>::infinity(), m2 = m1, join = m1, group_top = m1, kept = 0.0;
    std::size_t first = 0;
    bool mixed = false, split = false;
    // Boxes at or beyond b are never taken; nor can one at or beyond the
    // window past m1 (or past the touching distance) change the answer.
    // `stop` is the first step beyond those, as the leaf's key.
    unsigned stop = leaf.key(detail::first_step_beyond(b, unit));
    for (std::size_t i = 0; i < count; ++i) {
        if (leaf.key_at(i) >= stop) break;
        const std::size_t position = leaf.position(i);
        const cuboid_t& box = base[position]->shape.outer;
        const double d = detail::box_distance(box, px, py, pz);
        if (!(d <= join)) {
            m2 = std::min(m2, d);
            continue;
        }
        // As the scan in list order measures it.
        const double e = detail::query_max(box.min.coord[2] - pz, pz - box.max.coord[2]);
        const double l = detail::query_max(detail::query_max(box.min.coord[0] - px, px - box.max.coord[0]),
                                           detail::query_max(box.min.coord[1] - py, py - box.max.coord[1]));
        const double t = detail::query_max(l, e);
        // Both never exceed d; within rounding of it they read as d does.
        const bool plain = d - t <= detail::same_distance;
        if (d < m1) {
            const double reach = d + detail::same_distance;
            if (group_top <= reach) {
                // The whole group stays.
                mixed = mixed || !plain;
            } else {
                split = split || m1 <= reach;
                m2 = std::min(m2, m1);
                group_top = d;
                mixed = !plain;
                first = position;
                kept = t;
            }
            m1 = d;
            join = reach;
            const double limit = (m1 > touch ? m1 : touch) + window;
            stop = leaf.key(detail::first_step_beyond(limit < b ? limit : b, unit));
        } else {
            group_top = std::max(group_top, d);
            mixed = mixed || !plain;
        }
        if (position < first) {
            first = position;
            kept = t;
        }
    }
    if (m1 >= b + sea::epsilon) {
        answer = {nullptr, b, b};
        return true;
    }
    if (m1 >= b - window) return false;
    if (m1 < touch + window) {
        // Some box may touch: the first touching one in list order answers,
        // unless a box lies within the window of the touching distance or
        // the reach. The boxes the scan read are those within the window.
        if (b < touch + window) return false;
        std::size_t touching = static_cast<std::size_t>(-1);
        for (std::size_t i = 0; i < count && leaf.key_at(i) < stop; ++i) {
            const std::size_t position = leaf.position(i);
            const double d = detail::box_distance(base[position]->shape.outer, px, py, pz);
            if (!(d < touch + window)) continue;
            if (d >= touch - window) return false;
            touching = std::min(touching, position);
        }
        answer = {base[touching], 0.0, 0.0};
        return true;
    }
    if (mixed || split || m2 < m1 + window) return false;
    answer = {base[first], kept, kept};
    return true;
}

inline sea::double_wrapper candidate_list_cache::get_scope(const point3& p) {
    // The cube distance from the centre, each axis's within 1e-10 of zero
    // read as zero: the tolerant maximum from zero already leaves such an
    // axis out, so that the plain magnitudes serve without a branch.
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        d = detail::query_max(d, std::fabs(p.coord[i].value - list->centre.coord[i].value));
    scope = list->scope - (d - list->half);
    return scope;
}

inline bool candidate_list_cache::match(const point3& p) {
    if (list == nullptr) return false;
    if (list->kind == spacemgr_unused) return true;
    return get_scope(p).value >= list->scope.value - sea::epsilon;
}

inline const candidate_list::sub_cell& candidate_list::leaf_of(const point3& p, double& leaf_half,
                                                               double low[3], double high[3]) const {
    // The descent repeats the build's arithmetic, so that a point goes to the
    // leaf whose entries were chosen for it; a point on a centre plane goes to
    // the plus side. The points that take the same turns as p are those at
    // or past every centre p is at or past, and short of every other.
    const sub_cell* nodes = refined->nodes.data();
    const sub_cell* node = nodes;
    double c[3] = {centre.coord[0].value, centre.coord[1].value, centre.coord[2].value};
    double h = half.value;
    constexpr double without_end = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        low[a] = -without_end;
        high[a] = without_end;
    }
    while (node->last == inner_node) {
        h *= 0.5;
        std::uint32_t child = 0;
        for (int a = 0; a < 3; ++a) {
            if (p.coord[a].value >= c[a]) {
                child |= 1u << a;
                low[a] = std::max(low[a], c[a]);
                c[a] += h;
            } else {
                high[a] = std::min(high[a], c[a]);
                c[a] -= h;
            }
        }
        node = nodes + node->first + child;
    }
    leaf_half = h;
    return *node;
}

inline const candidate_list::sub_cell& candidate_list::leaf_of(const point3& p, double& leaf_half) const {
    double low[3], high[3];
    return leaf_of(p, leaf_half, low, high);
}

inline bool candidate_list::nearest_in_leaf(const sub_cell& leaf, double leaf_half, const point3& p, double b,
                                            nearest_info& answer) const {
    // The unit of the steps: a sixteenth of the leaf's half side.
    const double unit = leaf_half * 0.0625;
    const std::size_t count = static_cast<std::size_t>(leaf.last - leaf.first);
    const wire_block* const* base = refined->blocks.data();
    if (refined->packed)
        return scan_nearest_first(base, packed_leaf{refined->entries.data() + leaf.first}, count, p, b, unit,
                                  answer);
    return scan_nearest_first(
        base,
        stepped_leaf<std::uint16_t>{refined->entries.data() + leaf.first, refined->steps.data() + leaf.first},
        count, p, b, unit, answer);
}

inline const candidate_list::sub_cell& candidate_list_cache::leaf_at(const point3& p) {
    const double x = p.coord[0].value, y = p.coord[1].value, z = p.coord[2].value;
    // Non-short-circuit: six comparisons decide together.
    const bool inside =
        (low[0] <= x) & (x < high[0]) & (low[1] <= y) & (y < high[1]) & (low[2] <= z) & (z < high[2]);
    if (leaf_list == list && inside) return *leaf;
    leaf = &list->leaf_of(p, leaf_half, low, high);
    leaf_list = list;
    return *leaf;
}

// The scans that a hop seldom needs: a refined list whose leaves are read in
// list order, and the whole list when a leaf read nearest first leaves a tie
// to it. Out of line, so that the common path stays small.
[[gnu::noinline]] inline nearest_info scan_in_list_order(const candidate_list& list,
                                                         const candidate_list::sub_cell& leaf,
                                                         const point3& p, double b) {
    const candidate_list::candidate* base = list.candidates.data();
    const bool rotated = list.rotated_cube;
    const candidate_list::refinement& parts = *list.refined;
    if (parts.nearest_first) {
        const wire_block* const* blocks = parts.blocks.data();
        return scan_candidates(cell_block_iterator{blocks, &list},
                               cell_block_iterator{blocks + parts.blocks.size(), &list}, p, b, rotated);
    }
    if (!parts.wide) {
        const std::uint8_t* at = parts.narrow.data();
        return scan_candidates(leaf_iterator<std::uint8_t>{base, at + leaf.first},
                               leaf_iterator<std::uint8_t>{base, at + leaf.last}, p, b, rotated);
    }
    const std::uint16_t* at = parts.entries.data();
    return scan_candidates(leaf_iterator<std::uint16_t>{base, at + leaf.first},
                           leaf_iterator<std::uint16_t>{base, at + leaf.last}, p, b, rotated);
}

inline nearest_info candidate_list_cache::nearest(const point3& p, sea::double_wrapper max) {
    if (list->kind == spacemgr_unused) return unused_answer();
    const double b = max.value < scope.value - sea::epsilon ? max.value : scope.value;
    if (!list->refined) {
        const candidate_list::candidate* base = list->candidates.data();
        return scan_candidates(base, base + list->candidates.size(), p, b, list->rotated_cube);
    }
    const candidate_list::sub_cell& in = leaf_at(p);
    if (list->refined->nearest_first) {
        nearest_info answer;
        if (list->nearest_in_leaf(in, leaf_half, p, b, answer)) return answer;
        // Distinct distances within the window: the whole list decides.
    }
    return scan_in_list_order(*list, in, p, b);
}

}  // namespace tolvar
