#pragma once
// The simplest conductor manager: one candidate list over the cube that
// encloses the managed space. Every block reaching into the cube is listed
// and nothing is pruned, so a query scans every such block; it suits small
// layouts.

#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "spatial/candidate_list.h"
#include "spatial/index_options.h"

namespace tolvar {

template <spacemgr_t K>
struct simple_spacemgr {
    candidate_list list;

    void initialize(const index_options& config, const cuboid_t& space, const circuit_layout& layout) {
        const point3 centre = operate(space.min, space.max, [](sea::double_wrapper a, sea::double_wrapper b) {
            return middle_helper(a, b, 0.5);
        });
        const double half = size_of(space) / 2.0;
        // Scope and bound 0: the reach at a point is its distance to the
        // cube's boundary, and no block is ever pruned.
        list.reset(K, config, centre, half, 0.0);
        for (const wire_block* block : layout.all_blocks) {
            const double lower = manhattan_distance(centre, block->shape) - half;
            if (!(lower < list.bound.value - sea::epsilon)) continue;
            // What `add` does here, without its pass over the entries: every
            // entry overlaps the cube and the bound stays 0, so nothing is
            // ever pruned, and the pass would make the build quadratic.
            const candidate_list::candidate c = list.make(*block, lower);
            if (K == spacemgr_nonmanhattan && c.manhattan()) continue;
            if (K == spacemgr_manhattan && !c.manhattan()) continue;
            list.candidates.push_back(c);
        }
        list.complete();
    }

    const candidate_list& locate(const point3&) const { return list; }
};

}  // namespace tolvar
