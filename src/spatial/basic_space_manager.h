#pragma once
// A pairing of two conductor managers behind the index interface: manager A
// holds the boxes (or every block), manager B the cylinders and prisms (or
// nothing, through `unused_spacemgr`). The pairing is final, so a caller that
// holds the concrete type queries it without a virtual call.

#include <type_traits>
#include <vector>

#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "spatial/candidate_list.h"
#include "spatial/grid_spacemgr.h"
#include "spatial/index_options.h"
#include "spatial/octree_spacemgr.h"
#include "spatial/simple_spacemgr.h"
#include "spatial/space_manager.h"
#include "support/logger.h"

namespace tolvar {

// Manager B of the "-none" pairings: its one list always answers
// {null, 1e9, 1e9}.
struct unused_spacemgr {
    candidate_list list;

    void initialize(const index_options&, const cuboid_t&, const circuit_layout&) {
        list.kind = spacemgr_unused;
    }
    const candidate_list& locate(const point3&) const { return list; }
};

using grid_none_nd_manager = basic_grid_spacemgr<base_grid_node<spacemgr_all_unpruned>, 20, 10>;

template <class A, class B>
class basic_space_manager final : public space_manager_interface {
public:
    // The grid-none-nd pairing covers the critical region only and answers
    // points outside it from the boundary box.
    static constexpr bool boundary_shortcut = std::is_same_v<A, grid_none_nd_manager>;

    cuboid_t managed_space{};
    cuboid_t boundary_box{};
    cuboid_t critical_box{};
    bool use_critical_box = false;
    A manager_a;
    B manager_b;
    // Points outside the managed space, or outside the critical box when it
    // is in use, are answered without the managers' cells: every block lying
    // wholly inside `outside_box` is at least as far as the answer's limit
    // there (the distance to that box, or the depth in the window), and the
    // blocks that reach beyond it (a ground plane wider than the critical
    // region, for one) are scanned here. Each manager scans
    // the outlying blocks it holds (A's in `outlying[0]`, B's in
    // `outlying[1]`), so that its answer covers its own blocks alone, as an
    // answer from its cells does: a kept cache may serve a point out there
    // from a cell that reaches beyond the space, for one manager and not the
    // other.
    cuboid_t outside_box{};
    std::vector<candidate_list::candidate> outlying[2];
    bool rotated_cube = false;  // the weight of the outlying cylinders and prisms

    void initialize(const index_options& config, const circuit_layout& layout) {
        sea::writer& debug = *logger::instance().both[0];
        const auto& window = layout.raw.window;
        const double w = layout.wire_width;
        use_critical_box = config.critical_box && window.boundary == 1;
        critical_box = cuboid_t{};
        if (use_critical_box) {
            debug("use critical box.").write('\n').flush();
            managed_space = window.critical_box.grown(w);
            boundary_box = window.window;
            critical_box = window.critical_box;
        } else if (boundary_shortcut) {
            debug("use boundary box.").write('\n').flush();
            managed_space = window.critical_box.grown(20.0 * w);
            boundary_box = window.critical_box;
        } else {
            debug("Don't use critical box.").write('\n').flush();
            managed_space = window.window.grown(w);
            boundary_box = window.window;
        }
        manager_a.initialize(config, managed_space, layout);
        manager_b.initialize(config, managed_space, layout);

        if (use_critical_box) {
            outside_box = within_depth(critical_box, boundary_box);
        } else {
            outside_box = boundary_shortcut ? boundary_box : managed_space;
        }
        rotated_cube = config.rotated_cube;
        // What each manager holds, from the kind of its lists.
        const point3 somewhere = managed_space.min;
        const spacemgr_t held[2] = {manager_a.locate(somewhere).kind, manager_b.locate(somewhere).kind};
        for (int m = 0; m < 2; ++m) {
            outlying[m].clear();
            for (const wire_block* block : layout.all_blocks) {
                if (!holds(held[m], *block) || inside(block->shape.outer, outside_box)) continue;
                outlying[m].push_back({block, -geometry_infinity});
            }
            outlying[m].shrink_to_fit();
        }
    }

    nearest_info nearest(const point3& point, sea::double_wrapper max, candidate_list_cache& a,
                         candidate_list_cache& b) const final {
        const nearest_info r = _nearest(point, max, a, false);
        // A manager that holds nothing answers the walk-space infinity from
        // its list and scans no block beyond it, so it changes nothing below
        // that infinity and need not be asked.
        if constexpr (std::is_same_v<B, unused_spacemgr>)
            if (!(geometry_infinity < r.distance.value - sea::epsilon)) return r;
        const nearest_info t = _nearest(point, r.distance, b, true);
        if (t.distance.value < r.distance.value - sea::epsilon) {
            const double bound = t.bound.value < r.distance.value - sea::epsilon ? t.bound : r.distance;
            return {t.block, t.distance, bound};
        }
        return r;
    }

    const cuboid_t& space() const final { return managed_space; }

    // One manager's answer: B's when `second` is set, else A's.
    nearest_info _nearest(const point3& p, sea::double_wrapper max, candidate_list_cache& cache,
                          bool second) const {
        // Beyond the critical box the window answers, whatever cell a kept
        // cache holds: a cell's reach there may fall to nothing short of the
        // window (the simple manager's cube ends w beyond the critical box),
        // and a walk whose cubes shrink so would be stopped as if it had met
        // a conductor. The depth bounds the cube to the window; the ground,
        // which the critical box leaves out, may still come closer. The
        // caches keep their lists for the walk's return.
        if (use_critical_box && !contains(critical_box, p)) {
            const double depth = -distance(boundary_box, p).value;
            const double m = depth < max.value - sea::epsilon ? depth : max.value;
            return scan(p, m, outlying[second ? 1 : 0]);
        }
        if (!cache.match(p)) {
            if (!contains(managed_space, p)) {
                // A manager that holds nothing finds nothing, wherever p is.
                if (second && std::is_same_v<B, unused_spacemgr>) return {nullptr, max, max};
                return outside(p, max, outlying[second ? 1 : 0]);
            }
            cache.list = second ? &manager_b.locate(p) : &manager_a.locate(p);
            cache.get_scope(p);
        }
        return cache.nearest(p, max);
    }

private:
    static bool inside(const cuboid_t& inner, const cuboid_t& outer) {
        for (int a = 0; a < 3; ++a) {
            if (inner.min.coord[a].value + sea::epsilon < outer.min.coord[a].value) return false;
            if (inner.max.coord[a].value - sea::epsilon > outer.max.coord[a].value) return false;
        }
        return true;
    }

    static bool holds(spacemgr_t kind, const wire_block& block) {
        switch (kind) {
            case spacemgr_all:
            case spacemgr_all_unpruned:
                return true;
            case spacemgr_nonmanhattan:
            case spacemgr_nonmanhattan_unpruned:
                return block.shape.cuboid() == nullptr;
            case spacemgr_manhattan:
                return block.shape.cuboid() != nullptr;
            default:
                return false;
        }
    }

    // The box whose blocks are never nearer than the depth in `window` from
    // a point outside `critical`: on each side, the window's face mirrored in
    // the critical box's. A point beyond a face of the critical box lies no
    // deeper in the window than the gap between the two boxes on that side,
    // and a block inside the mirrored face is farther from it than that gap.
    // The automatic window makes this box the conductors' own box, so only
    // the ground's blocks lie outside it.
    static cuboid_t within_depth(const cuboid_t& critical, const cuboid_t& window) {
        cuboid_t r;
        for (int a = 0; a < 3; ++a) {
            r.min.coord[a] = 2.0 * critical.min.coord[a].value - window.min.coord[a].value;
            r.max.coord[a] = 2.0 * critical.max.coord[a].value - window.max.coord[a].value;
        }
        return r;
    }

    nearest_info outside(const point3& p, sea::double_wrapper max,
                         const std::vector<candidate_list::candidate>& blocks) const {
        const double m = distance(outside_box, p);
        return scan(p, m < max.value - sea::epsilon ? m : max.value, blocks);
    }

    // The nearest of `blocks` closer than b, else {null, b, b}.
    nearest_info scan(const point3& p, double b, const std::vector<candidate_list::candidate>& blocks) const {
        const candidate_list::candidate* first = blocks.data();
        return scan_candidates(first, first + blocks.size(), p, b, rotated_cube);
    }
};

}  // namespace tolvar
