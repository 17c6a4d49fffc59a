#pragma once
// The dielectric blocks of a transition cube, found in the grid of
// conformal blocks and put in the order the layer index reads them. Runs at
// every hop: the query keeps its own scratch, so once its buffers and the
// caller's list have grown to the largest cube met it allocates nothing.

#include <cstdint>
#include <vector>

#include "geometry/shapes.h"
#include "layout/medium.h"
#include "spatial/simple_grid_spacemgr.h"

namespace tolvar {

// Larger conformal priority first, then larger input sequence number, when
// `by_priority` (the Gaussian surface met a strong contrast); otherwise by
// sequence number alone. Both compare as unsigned 64-bit numbers.
void sort_cube_blocks(std::vector<const medium_block*>& blocks, bool by_priority);

class cube_block_query {
public:
    using grid_type = simple_grid_spacemgr<medium_block, 1800>;

    cube_block_query();

    // Replaces `out` by the distinct blocks whose bounding boxes meet the
    // cube within 1e-10, sorted by sort_cube_blocks.
    void collect(const grid_type& grid, const cube_t& cube, bool by_priority,
                 std::vector<const medium_block*>& out);

private:
    // Open-addressing set of the blocks already listed in this query; a slot
    // is taken when its stamp is the query's generation, so a new query
    // empties the set by counting up.
    bool insert(const medium_block* block);
    void grow(const std::vector<const medium_block*>& listed);

    std::vector<const medium_block*> slots_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t generation_ = 0;
    std::size_t used_ = 0;
};

}  // namespace tolvar
