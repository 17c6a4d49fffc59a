#pragma once
// Grid conductor managers: a uniform grid of cubic cells over the managed
// space, each cell owning a candidate list, so that finding the list of a
// point takes constant time. Octree cells refine crowded cells further;
// `incline_node` and `base_grid_node` cells instead halve the reach of a
// crowded cell when asked to. Large layouts build on a team of threads, each
// filling its own contiguous range of cells.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "spatial/candidate_list.h"
#include "spatial/empty_cell_reach.h"
#include "spatial/footprint_cells.h"
#include "spatial/index_options.h"
#include "spatial/octree_spacemgr.h"
#include "support/logger.h"
#include "support/spin_lock.h"
#include "support/thread_pool.h"

namespace tolvar {

// Cell of the non-Manhattan grids: offered cylinders and prisms only, with
// lower bounds taken to their bounding boxes.
template <spacemgr_t K>
struct incline_node {
    candidate_list list;
    bool scope_variable = false;
    int halvings = 0;

    void reset(const index_options& config, const point3& centre, sea::double_wrapper half,
               sea::double_wrapper reach) {
        list.reset(K, config, centre, half, reach);
        scope_variable = config.spacemgr_grid_scope_variable;
        halvings = 0;
    }

    template <class Thresholder>
    void offer(const wire_block* block, const Thresholder& thr) {
        if (block->shape.cuboid()) return;
        const double lower = list.cell_lower(*block);
        if (beyond_reach(*block)) return;
        list.try_add(list.make(*block, lower));
        if (scope_variable && static_cast<int>(list.candidates.size()) > thr.list_limit &&
            halvings < thr.depth_limit) {
            ++halvings;
            decrease(thr);
        }
    }

    // Halves the reach and keeps the candidates that still lie within it.
    template <class Thresholder>
    void decrease(const Thresholder& thr) {
        for (;;) {
            std::vector<candidate_list::candidate> old;
            old.swap(list.candidates);
            list.scope = list.scope * 0.5;
            for (const candidate_list::candidate& c : old)
                if (!(manhattan_distance(list.centre, c.block->shape) - list.half - sea::epsilon >
                      list.scope.value))
                    list.add(c);
            if (!(static_cast<int>(list.candidates.size()) > thr.list_limit && halvings < thr.depth_limit))
                return;
            ++halvings;
        }
    }

    void complete() { list.complete(); }
    const candidate_list& locate(const point3&) const { return list; }

    // Whether the list keeps its entries until `complete` and its reach
    // fixed (no pruning, no halving): then a block that `complete` would
    // drop can be left out when offered, which leaves the same list.
    bool fixed_reach() const {
        return !scope_variable && (K == spacemgr_nonmanhattan_unpruned || K == spacemgr_all_unpruned);
    }
    // A cylinder or prism that `complete` would drop from a list of fixed
    // reach: its cube distance from the centre not below H + bound. Lists of
    // many slanted pieces would otherwise hold, until then, every piece
    // whose bounding box comes near the cell.
    bool beyond_reach(const wire_block& block) const {
        if (!fixed_reach() || block.shape.cuboid()) return false;
        const double limit = list.half + list.bound - sea::epsilon;
        return manhattan_distance(list.centre, block.shape).value >= limit;
    }
};

// Cell of the grid-none-nd manager: every block, bounding-box lower bounds.
template <spacemgr_t K>
struct base_grid_node : incline_node<K> {
    template <class Thresholder>
    void offer(const wire_block* block, const Thresholder& thr) {
        candidate_list& list = this->list;
        const double lower = list.cell_lower(*block);
        if (!(lower < list.bound.value - sea::epsilon)) return;
        if (this->beyond_reach(*block)) return;
        list.try_add(list.make(*block, lower));
        if (this->scope_variable && static_cast<int>(list.candidates.size()) > thr.list_limit &&
            this->halvings < thr.depth_limit) {
            ++this->halvings;
            this->decrease(thr);
        }
    }
};

// A uniform grid of cells over a box.
template <class Node>
struct base_grid {
    sea::double_wrapper cell_length{0.0};
    std::uint64_t nx = 0, ny = 0, nz = 0;
    std::uint64_t cell_count = 0;
    cuboid_t grid_box{};  // origin, then far corner
    std::unique_ptr<Node[]> cells;

    std::uint64_t index(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
        return (x * ny + y) * nz + z;
    }

    // The cell index of p along one axis, clamped to the grid: the floor of
    // the offset in cells, which the conversion gives once the offset is
    // known to lie in [0, n) (the floor is below 0 only for an offset below
    // 0, and above n - 1 only for one of n or more).
    std::uint64_t axis_cell(const point3& p, int a, std::uint64_t n) const {
        const double f = (p.coord[a].value - grid_box.min.coord[a].value) / cell_length.value;
        if (!(f >= 0.0)) return 0;
        return f < static_cast<double>(n) ? static_cast<std::uint64_t>(f) : n - 1;
    }

    const Node& cell_of(const point3& p) const {
        return cells[index(axis_cell(p, 0, nx), axis_cell(p, 1, ny), axis_cell(p, 2, nz))];
    }
};

namespace detail {

template <class Node>
struct grid_cell_traits;

template <spacemgr_t K>
struct grid_cell_traits<octree_node<K>> {
    static constexpr bool incline_options = K == spacemgr_nonmanhattan || K == spacemgr_nonmanhattan_unpruned;
    static constexpr bool incline_sizing = incline_options;
    static constexpr bool base_sizing = false;
    static constexpr spacemgr_t kind = K;
};
template <spacemgr_t K>
struct grid_cell_traits<incline_node<K>> {
    static constexpr bool incline_options = true;
    static constexpr bool incline_sizing = true;
    static constexpr bool base_sizing = false;
    static constexpr spacemgr_t kind = K;
};
template <spacemgr_t K>
struct grid_cell_traits<base_grid_node<K>> {
    static constexpr bool incline_options = false;
    static constexpr bool incline_sizing = false;
    static constexpr bool base_sizing = true;
    static constexpr spacemgr_t kind = K;
};

template <class Node>
inline constexpr bool is_octree_cell = false;
template <spacemgr_t K>
inline constexpr bool is_octree_cell<octree_node<K>> = true;

// Whether lists of kind K can hold the block.
template <spacemgr_t K>
bool listed_kind(const wire_block& block) {
    if constexpr (K == spacemgr_manhattan) return block.shape.cuboid() != nullptr;
    if constexpr (K == spacemgr_nonmanhattan || K == spacemgr_nonmanhattan_unpruned)
        return block.shape.cuboid() == nullptr;
    return true;
}

// Cell count of an axis: at least one cell, so that a flat space still has a
// grid to look points up in.
inline std::uint64_t cells_along(double extent, double length) {
    const double n = std::ceil(extent / length);
    return n < 1.0 ? 1 : static_cast<std::uint64_t>(n);
}

}  // namespace detail

template <class Node, int L, int D>
struct basic_grid_spacemgr : base_grid<Node> {
    using traits = detail::grid_cell_traits<Node>;

    thresholder<L, D> thr;
    sea::spin_lock build_lock;
    int build_counter = 0;
    sea::double_wrapper scope{0.0};  // S: the reach every cell starts with
    // Lists that prune nothing hold every block near their cell, which in a
    // dense layout is hundreds; a list of more than `refine_limit` entries
    // is refined into sub-cells down to `refine_depth` halvings (see
    // `candidate_list::refine`). Off, every cell keeps its whole list: the
    // form whose answers the refined lists give exactly.
    bool refine_lists = true;
    static constexpr int refine_limit = 24;
    static constexpr int refine_depth = 4;
    // Lists of boxes refine into finer leaves in a layout of at most
    // `fine_leaves_blocks` blocks, and keep the memory per block of the
    // largest layouts above it (see `candidate_list::refine`). A non-zero
    // `box_leaf_budget_halves` fixes the budget whatever the layout.
    static constexpr std::size_t fine_leaves_blocks = 250000;
    std::size_t box_leaf_budget_halves = 0;
    // Cells whose lists keep a fixed reach are offered a prism only where its
    // footprint grown by the scope comes near them, not in the whole of its
    // bounding box grown by the scope: a long slanted piece of a large
    // polygon spans thousands of cells of its box that it never comes near.
    // The lists are the same (the cells left out would drop the piece in
    // `complete`). Off, every block goes to every cell of its box.
    bool offer_by_footprint = true;
    // A cell whose list ends up empty answers every point with its reach
    // alone; its reach is widened to the distance from its centre to the
    // nearest block the grid lists (less half a cell), so that points far
    // from every conductor hop as far as that distance allows. Off, every
    // empty cell keeps the grid's reach.
    bool widen_empty_cells = true;

    void initialize(const index_options& config, const cuboid_t& space, const circuit_layout& layout) {
        const index_options& opts = config;
        thr = traits::incline_options
                  ? thresholder<L, D>::from(opts.spacemgr_list_incline, opts.spacemgr_depth_incline)
                  : thresholder<L, D>::from(opts.spacemgr_list, opts.spacemgr_depth);

        double extent[3];
        for (int a = 0; a < 3; ++a) extent[a] = space.max.coord[a] - space.min.coord[a];
        const double smallest = sea::tolerant_min(extent[0], extent[1], extent[2]);
        const double largest = sea::tolerant_max(extent[0], extent[1], extent[2]);
        const double w = layout.wire_width;
        double length, reach;
        if (traits::base_sizing) {
            const double volume = extent[0] * extent[1] * extent[2];
            length = sea::tolerant_max(std::cbrt(volume / 1000000.0), 20.0 * w);
            reach = length / (1.0 + layout.volume_ratio);
        } else if (traits::incline_sizing) {
            length = sea::tolerant_max(0.03125 * largest, 0.031251 * smallest);
            reach = length;
        } else {
            reach = std::ldexp(largest, -(thr.depth_limit / 2));
            length = sea::tolerant_max(reach, 0.51 * smallest);
        }
        if (layout.has_tsv) {
            // Through-silicon vias are tall and wide: cells and reach must be
            // large enough to see them.
            length = sea::tolerant_max(length, 20.0 * w);
            reach = sea::tolerant_max(reach, 8.0 * w);
        }
        // A space flat in every direction would give a zero cell; any positive
        // length then serves, as the grid has a single cell.
        if (!(length > sea::epsilon)) length = largest > sea::epsilon ? largest : 1.0;
        scope = reach;

        sea::writer& debug = *logger::instance().both[0];
        debug("spacemgr space: ");
        space.write_to(debug);
        debug.write('\n').flush();
        debug("grid length: %.12f", length).write('\n').flush();
        debug("grid scope: %.12f", reach).write('\n').flush();

        this->cell_length = length;
        this->nx = detail::cells_along(extent[0], length);
        this->ny = detail::cells_along(extent[1], length);
        this->nz = detail::cells_along(extent[2], length);
        const std::uint64_t n[3] = {this->nx, this->ny, this->nz};
        for (int a = 0; a < 3; ++a) {
            const double margin = (static_cast<double>(n[a]) * length - extent[a]) / 2.0;
            this->grid_box.min.coord[a] = space.min.coord[a] - margin;
            this->grid_box.max.coord[a] = space.max.coord[a] + margin;
        }
        this->cells.reset();
        this->cell_count = this->nx * this->ny * this->nz;
        this->cells = std::make_unique<Node[]>(this->cell_count);
        debug("grid size: %lu", static_cast<unsigned long>(this->cell_count)).write('\n').flush();

        leaf_budget = box_leaf_budget_halves != 0 ? box_leaf_budget_halves
                      : layout.all_blocks.size() <= fine_leaves_blocks
                          ? candidate_list::fine_box_leaf_budget_halves
                          : candidate_list::box_leaf_budget_halves;
        int threads = opts.build_threads >= 1 ? opts.build_threads
                                              : (layout.raw.thread_num >= 1 ? layout.raw.thread_num : 1);
        if (threads <= 1 || layout.all_blocks.size() <= 5000) {
            debug("single thread space management starts.").write('\n').flush();
            build_range(config, layout.all_blocks, 0, this->cell_count);
        } else {
            debug("multhread space management starts.").write('\n').flush();
            build_counter = 0;
            const range_plan plan = plan_ranges(layout.all_blocks, threads);
            sea::thread_pool::temporary_run(threads, [&](int) { multhread(config, plan); });
        }
        if (widen_empty_cells) widen(layout);
    }

    // The cell ranges of a team build and the blocks that reach each range's
    // x planes, in block order. Ranges of whole x planes, several per
    // thread, so that threads that finish early take more; a grid of fewer
    // planes than threads is cut into equal runs of cells, each offered every
    // block.
    struct range_plan {
        std::vector<std::uint64_t> firsts;  // range r is cells [firsts[r], firsts[r + 1])
        std::vector<std::vector<wire_block*>> reaching;
        const std::vector<wire_block*>* every = nullptr;
    };

    range_plan plan_ranges(const std::vector<wire_block*>& blocks, int threads) const {
        range_plan plan;
        const std::uint64_t plane = this->ny * this->nz;
        const std::uint64_t wanted = 4 * static_cast<std::uint64_t>(threads);
        if (this->nx < wanted) {
            plan.every = &blocks;
            for (std::uint64_t e = 0; e < static_cast<std::uint64_t>(threads); ++e)
                plan.firsts.push_back(e * (this->cell_count / static_cast<std::uint64_t>(threads)));
            plan.firsts.push_back(this->cell_count);
            return plan;
        }
        std::vector<std::uint32_t> range_of(this->nx);
        for (std::uint64_t r = 0; r < wanted; ++r) {
            plan.firsts.push_back(this->nx * r / wanted * plane);
            for (std::uint64_t x = this->nx * r / wanted; x < this->nx * (r + 1) / wanted; ++x)
                range_of[x] = static_cast<std::uint32_t>(r);
        }
        plan.firsts.push_back(this->cell_count);
        plan.reaching.resize(wanted);
        for (wire_block* block : blocks) {
            // The cells build_range offers the block to.
            std::uint64_t lo[3], hi[3];
            if (!reach_of(*block, lo, hi)) continue;
            for (std::uint32_t r = range_of[lo[0]]; r <= range_of[hi[0] - 1]; ++r)
                plan.reaching[r].push_back(block);
        }
        return plan;
    }

    // The body of one build thread. Each call takes sequence numbers until
    // all cell ranges are taken, so the grid is complete even when the
    // runtime grants a smaller team than asked for.
    void multhread(const index_options& config, const range_plan& plan) {
        const int ranges = static_cast<int>(plan.firsts.size()) - 1;
        for (;;) {
            int e;
            {
                sea::spin_guard guard(build_lock);
                e = build_counter++;
            }
            if (e >= ranges) return;
            build_range(config, plan.every ? *plan.every : plan.reaching[e], plan.firsts[e],
                        plan.firsts[e + 1]);
        }
    }

    // The list of the cell (and octree leaf) that holds p.
    const candidate_list& locate(const point3& p) const { return this->cell_of(p).locate(p); }
    const candidate_list& locate_cell(const point3& p) const { return locate(p); }

private:
    // The budget of this build, in halves.
    std::size_t leaf_budget = candidate_list::box_leaf_budget_halves;

    static bool empty_cell(const Node& cell) {
        if constexpr (detail::is_octree_cell<Node>)
            if (cell.children) return false;
        return cell.list.size() == 0;
    }

    // Widens the reach of every empty cell (see `widen_empty_cells`); a grid
    // without empty cells is left as it is at the cost of one pass.
    void widen(const circuit_layout& layout) {
        std::uint64_t first_empty = 0;
        while (first_empty < this->cell_count && !empty_cell(this->cells[first_empty])) ++first_empty;
        if (first_empty == this->cell_count) return;
        empty_cell_reach reach;
        const double origin[3] = {this->grid_box.min.coord[0], this->grid_box.min.coord[1],
                                  this->grid_box.min.coord[2]};
        const std::uint64_t counts[3] = {this->nx, this->ny, this->nz};
        reach.start(origin, this->cell_length, counts);
        for (const wire_block* block : layout.all_blocks)
            if (detail::listed_kind<traits::kind>(*block)) reach.add(block->shape);
        reach.transform();
        // With no block to list, any distance is a lower bound; the grid's
        // largest extent keeps the answers finite.
        double fallback = 0.0;
        for (int a = 0; a < 3; ++a)
            fallback = std::max(fallback, static_cast<double>(counts[a]) * this->cell_length);
        const double half = this->cell_length / 2.0;
        for (std::uint64_t i = first_empty; i < this->cell_count; ++i) {
            candidate_list& list = this->cells[i].list;
            if (!empty_cell(this->cells[i])) continue;
            const std::uint64_t z = i % this->nz, y = i / this->nz % this->ny, x = i / this->nz / this->ny;
            const double widened = reach.lower_bound(x, y, z, fallback) - half;
            if (widened > list.scope.value) list.scope = list.bound = widened;
        }
    }

    // Initialises, fills and completes the cells [first, last). The cells are
    // filled one plane of constant x at a time and each plane is completed
    // (and refined) before the next is filled, so that the lists' growth
    // room and the whole lists of refined cells are never held for more than
    // one plane. Every cell is offered its blocks in the order of `blocks`,
    // as a block-by-block pass over all cells would offer them.
    void build_range(const index_options& config, const std::vector<wire_block*>& blocks, std::uint64_t first,
                     std::uint64_t last) {
        if (first >= last) return;
        const double length = this->cell_length;
        const double half = length / 2.0;
        for (std::uint64_t i = first; i < last; ++i) {
            const std::uint64_t z = i % this->nz, y = i / this->nz % this->ny, x = i / this->nz / this->ny;
            const std::uint64_t pos[3] = {x, y, z};
            point3 centre;
            for (int a = 0; a < 3; ++a)
                centre.coord[a] = this->grid_box.min.coord[a] + (static_cast<double>(pos[a]) + 0.5) * length;
            if constexpr (detail::is_octree_cell<Node>)
                this->cells[i].reset(config, centre, half, scope, 0);
            else
                this->cells[i].reset(config, centre, half, scope);
        }
        const std::uint64_t plane = this->ny * this->nz;
        const std::uint64_t x_first = first / plane, x_last = (last - 1) / plane + 1;
        const std::uint64_t planes = x_last - x_first;

        // Prisms offered where their footprint grown by the scope comes near:
        // the grown outline of each, made once.
        bool by_footprint = false;
        if constexpr (!detail::is_octree_cell<Node>)
            by_footprint = offer_by_footprint && this->cells[first].fixed_reach();
        const plan_grid plan{{this->grid_box.min.coord[0], this->grid_box.min.coord[1]}, length};
        std::vector<std::size_t> outline_starts;
        std::vector<point2> outlines;
        if (by_footprint) {
            // A margin far above the rounding of the grown outline and of the
            // cell arithmetic: cells it adds are offered the piece and drop it.
            const double grow = scope + 1e-6 * length;
            outline_starts.assign(blocks.size() + 1, 0);
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                outline_starts[k] = outlines.size();
                if (blocks[k]->shape.prism() == nullptr) continue;
                point2 outline[nprism_t::max_vertices], grown[8 * nprism_t::max_vertices];
                const std::size_t corners = detail::footprint(blocks[k]->shape, outline);
                const std::size_t count = grown_footprint(outline, corners, grow, grown);
                outlines.insert(outlines.end(), grown, grown + count);
            }
            outline_starts[blocks.size()] = outlines.size();
        }

        // The blocks that reach each plane of the range, in block order: a
        // count, then a placing pass over the same ranges.
        std::vector<std::size_t> starts(planes + 1, 0);
        std::vector<std::uint32_t> members;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                std::uint64_t lo[3], hi[3];
                if (!reach_of(*blocks[k], lo, hi)) continue;
                const std::uint64_t xs = std::max(lo[0], x_first), xe = std::min(hi[0], x_last);
                for (std::uint64_t x = xs; x < xe; ++x) {
                    if (pass == 0)
                        ++starts[x - x_first + 1];
                    else
                        members[fill[x - x_first]++] = static_cast<std::uint32_t>(k);
                }
            }
            if (pass == 0) {
                for (std::uint64_t x = 0; x < planes; ++x) starts[x + 1] += starts[x];
                members.resize(starts[planes]);
            }
        }

        for (std::uint64_t x = x_first; x < x_last; ++x) {
            for (std::size_t m = starts[x - x_first]; m < starts[x - x_first + 1]; ++m) {
                const wire_block* block = blocks[members[m]];
                std::uint64_t lo[3], hi[3];
                reach_of(*block, lo, hi);
                if (by_footprint && outline_starts[members[m] + 1] > outline_starts[members[m]]) {
                    // The rows of this plane's column that the grown outline meets.
                    const std::size_t at = outline_starts[members[m]];
                    bool met = false;
                    std::uint64_t row_first = 0, row_end = 0;
                    for_each_footprint_column(outlines.data() + at, outline_starts[members[m] + 1] - at, plan,
                                              this->nx, x, x + 1, lo[1], hi[1],
                                              [&](std::uint64_t, std::uint64_t first_y, std::uint64_t end_y) {
                                                  met = true;
                                                  row_first = first_y;
                                                  row_end = end_y;
                                              });
                    if (!met) continue;
                    lo[1] = row_first;
                    hi[1] = row_end;
                }
                for (std::uint64_t y = lo[1]; y < hi[1]; ++y)
                    for (std::uint64_t z = lo[2]; z < hi[2]; ++z) {
                        const std::uint64_t i = this->index(x, y, z);
                        if (i < first || i >= last) continue;
                        offer(this->cells[i], block);
                    }
            }
            const std::uint64_t plane_first = std::max(first, x * plane);
            const std::uint64_t plane_last = std::min(last, (x + 1) * plane);
            for (std::uint64_t i = plane_first; i < plane_last; ++i) {
                this->cells[i].complete();
                if constexpr (!detail::is_octree_cell<Node>)
                    if (refine_lists) this->cells[i].list.refine(refine_limit, refine_depth, leaf_budget);
            }
        }
    }

    // The cells [lo, hi) on each axis whose lists a block is offered to: those
    // its bounding box grown by the scope meets. False when there are none.
    bool reach_of(const wire_block& block, std::uint64_t lo[3], std::uint64_t hi[3]) const {
        const double length = this->cell_length;
        const std::uint64_t n[3] = {this->nx, this->ny, this->nz};
        const cuboid_t& box = block.shape.outer;
        bool empty = false;
        for (int a = 0; a < 3; ++a) {
            const double origin = this->grid_box.min.coord[a];
            const double f = std::floor((box.min.coord[a] - scope - origin) / length);
            const double c = std::ceil((box.max.coord[a] + scope - origin) / length);
            const double top = static_cast<double>(n[a]);
            lo[a] = f > 0.0 ? (f < top ? static_cast<std::uint64_t>(f) : n[a]) : 0;
            hi[a] = c > 0.0 ? (c < top ? static_cast<std::uint64_t>(c) : n[a]) : 0;
            if (lo[a] >= hi[a]) empty = true;
        }
        return !empty;
    }

    void offer(Node& cell, const wire_block* block) {
        if constexpr (detail::is_octree_cell<Node>)
            cell.try_insert(block, thr);
        else
            cell.offer(block, thr);
    }
};

}  // namespace tolvar
