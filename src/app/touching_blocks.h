#pragma once
// Conductors of different nets must not touch. The contact search pairs every
// block of a master with the blocks of other nets that come within 2e-4 of
// it; a greedy cover then picks few master blocks whose removal clears every
// contact.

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

// The contact records of the layout's masters (master order, then block
// order). Large cases take their candidates from the conductor grid.
std::vector<contact_record> find_contacts(const circuit_layout& layout,
                                          const simple_grid_spacemgr<wire_block, 1800>& grid);

// The blocks to remove, in the order chosen. Reorders and empties the
// records' lists as it goes.
std::vector<wire_block*> choose_blocks_to_remove(std::vector<contact_record>& records);

}  // namespace tolvar
