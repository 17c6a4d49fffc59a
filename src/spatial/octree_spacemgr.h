#pragma once
// Octree conductor manager: cubic cells that split into eight when their list
// grows past a limit, so that a query scans a short list. Octree nodes also
// serve as the cells of the hybrid grids.

#include <cmath>
#include <memory>

#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "spatial/candidate_list.h"
#include "spatial/index_options.h"

namespace tolvar {

// The list limit and the depth limit of a build; an option that is negative
// takes the default L or D.
template <int L, int D>
struct thresholder {
    int list_limit = L;
    int depth_limit = D;

    static thresholder from(int list_option, int depth_option) {
        return {list_option < 0 ? L : list_option, depth_option < 0 ? D : depth_option};
    }
};

template <spacemgr_t K>
struct octree_node {
    // Exactly eight children, or none for a leaf. Child i lies on the plus
    // side of the centre in x when bit 0 of i is set, in y for bit 1, in z for
    // bit 2.
    std::unique_ptr<octree_node[]> children;
    candidate_list list;  // emptied when the node splits
    int depth = 0;
    const index_options* config = nullptr;  // the build's options, read only while it splits nodes

    // Makes the node an empty leaf over the given cell.
    void reset(const index_options& run_config, const point3& centre, sea::double_wrapper half,
               sea::double_wrapper reach, int node_depth) {
        children.reset();
        config = &run_config;
        depth = node_depth;
        list.reset(K, run_config, centre, half, reach);
    }

    // Offers a block to the node and its subtree.
    template <class Thresholder>
    void try_insert(const wire_block* block, const Thresholder& thr) {
        const double lower = manhattan_distance(list.centre, block->shape) - list.half;
        if (!(lower < list.bound.value - sea::epsilon)) return;
        if (children) {
            for (int i = 0; i < 8; ++i) children[i].try_insert(block, thr);
            return;
        }
        const bool accepted = list.try_add(list.make(*block, lower));
        if (accepted && static_cast<int>(list.candidates.size()) > thr.list_limit && depth <= thr.depth_limit)
            split();
    }

    // Turns the leaf into an inner node and hands its candidates to the
    // children; a child is not split during the hand-over.
    void split() {
        const double h = list.half;
        const double child_half = h - h / 2.0;
        const double rate = depth <= 5 ? config->spacemgr_scope_rate : 0.5;
        const double child_reach = list.scope * rate;
        children = std::make_unique<octree_node[]>(8);
        for (int i = 0; i < 8; ++i) {
            point3 centre = list.centre;
            for (int a = 0; a < 3; ++a) centre.coord[a] += (i >> a & 1) ? h / 2.0 : -h / 2.0;
            octree_node& child = children[i];
            child.reset(*config, centre, child_half, child_reach, depth + 1);
            for (const candidate_list::candidate& c : list.candidates) {
                const double lower = manhattan_distance(centre, c.block->shape) - child_half;
                candidate_list::candidate moved = c;
                moved.lower = lower;
                child.list.try_add(moved);
            }
        }
        list.candidates.clear();
        list.candidates.shrink_to_fit();
    }

    void complete() {
        if (!children) {
            list.complete();
            return;
        }
        for (int i = 0; i < 8; ++i) children[i].complete();
    }

    // The leaf holding p; a point within 1e-10 below a centre plane goes to
    // the plus side.
    const candidate_list& locate(const point3& p) const {
        const octree_node* node = this;
        while (node->children) {
            int index = 0;
            for (int a = 0; a < 3; ++a)
                if (p.coord[a].value + sea::epsilon >= node->list.centre.coord[a].value) index |= 1 << a;
            node = &node->children[index];
        }
        return node->list;
    }
};

template <spacemgr_t K>
struct octree_spacemgr {
    octree_node<K> root;
    thresholder<20, 12> thr;

    void initialize(const index_options& config, const cuboid_t& space, const circuit_layout& layout) {
        thr = thresholder<20, 12>::from(config.spacemgr_list, config.spacemgr_depth);
        const point3 centre = operate(space.min, space.max, [](sea::double_wrapper a, sea::double_wrapper b) {
            return middle_helper(a, b, 0.5);
        });
        const double half = size_of(space) / 2.0;
        // 1/32 of the half side for the default depth limit 12.
        const double reach = std::ldexp(half, -(thr.depth_limit / 2 - 1));
        root.reset(config, centre, half, reach, 0);
        for (const wire_block* block : layout.all_blocks) root.try_insert(block, thr);
        root.complete();
    }

    const candidate_list& locate(const point3& p) const { return root.locate(p); }
};

}  // namespace tolvar
