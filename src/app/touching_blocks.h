#pragma once
// Conductors of different nets must not touch. The contact search pairs every
// block of a master with the blocks of other nets that come within 2e-4 of
// it; a greedy cover then picks few master blocks whose removal clears every
// contact. The same search finds the pairs that do not touch but lie closer
// than the walks resolve, which are warned about.

#include <vector>

#include "layout/wire.h"

namespace tolvar {

class circuit_layout;
template <class Block, int CellDivisor>
class simple_grid_spacemgr;

// One master block and the blocks of other nets that touch it, in the order
// found.
struct contact_record {
    wire_block* block = nullptr;
    std::vector<const wire_block*> contacts;
};

// Whether two blocks lie within 2e-4 of each other: their bounding boxes on
// every axis, and their horizontal cross-sections when one is a prism. The
// net is not compared here.
bool blocks_touch(const wire_block& b, const wire_block& c);

// Area of a block's horizontal cross-section as the cover ranks blocks:
// 3.14 r^2 for a cylinder.
double cross_section_area(const shape_t& shape);

// Walks stop within 1e-4 of a conductor, so across a narrow gap they land on
// the far side early and the coupling comes out too large: measured on two
// facing wires, by 31% at a gap of 2e-4, 7% at 5e-4, 1.4% at 1e-3 and 0.8%
// at 1.5e-3 (micrometres). Below this gap the excess passes 1%.
inline constexpr double unresolved_gap = 1.2e-3;

// A master block and a block of another net that do not touch but lie closer
// than unresolved_gap; `gap` is their distance (maximum norm).
struct close_pair {
    const wire_block* block = nullptr;
    const wire_block* other = nullptr;
    double gap = 0.0;
};

struct block_proximity {
    std::vector<contact_record> contacts;  // master order, then block order
    // Each pair once, in the order found; a pair of two masters' blocks
    // under the master that comes first.
    std::vector<close_pair> close;
};

// The contacts and close pairs of the layout's masters. Candidates come from
// the conductor grid, unless the masters' blocks times all blocks are few.
block_proximity find_proximity(const circuit_layout& layout,
                               const simple_grid_spacemgr<wire_block, 1800>& grid);
inline std::vector<contact_record> find_contacts(const circuit_layout& layout,
                                                 const simple_grid_spacemgr<wire_block, 1800>& grid) {
    return find_proximity(layout, grid).contacts;
}

// The blocks to remove, in the order chosen. Reorders and empties the
// records' lists as it goes.
std::vector<wire_block*> choose_blocks_to_remove(std::vector<contact_record>& records);

}  // namespace tolvar
