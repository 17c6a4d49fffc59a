#pragma once
// The two samplers of the on-line tables: a cell of a block from its
// cumulative values, then one of the cell's mirrored panels with equal
// probability, returned as the panel centre on the unit cube in the table
// frame (layers stacked along z, bottom face z = -1).
//
// Each sample takes two draws of the walker's random source: a unit draw for
// the cell and a 32-bit output whose low bits choose the copy.

#include <cstddef>
#include <cstdint>

#include "kernels/cumulative_search.h"
#include "kernels/online_table_id2offset.h"
#include "support/random.h"
#include "tables/gft_solver.h"

namespace tolvar {

struct online_sample {
    std::int32_t cell;  // index in its block: 0..143 or 0..287
    double x, y, z;     // panel centre on the unit cube, table frame
};

// The cell of a block (column-major cumulative floats) that the unit draw of
// the 32-bit word w selects, w 2^-32 as the random source's unit draw, the
// search begun where the block's guide says.
template <class Block, class Guide>
inline std::size_t online_cell(const Block& block, const Guide& guide, std::uint32_t w,
                               const table_name& name) {
    return draw_cdf_guided_word(block.data(), static_cast<std::size_t>(Block::SizeAtCompileTime), guide.first,
                                w, name);
}

// A bottom or top quarter block: one of the cell's four quadrant copies
// (image = bits 0 and 1 of the second draw), on z = -1. The top block's
// caller replaces z by +1.
inline online_sample online_face_point(std::size_t cell, std::uint32_t image) {
    const auto& e = online_table_id2offset::instance().face(cell, image & 3u);
    return {static_cast<std::int32_t>(cell), e.first, e.second, -1.0};
}
inline online_sample online_sampling_helper_bot(const gft_solver::quarter_block& block,
                                                const gft_solver::quarter_guide& guide, Sea::Random& rng,
                                                const table_name& name) {
    const std::size_t cell = online_cell(block, guide, rng.next(), name);
    return online_face_point(cell, rng.next());
}

// (x, y, z) of side cell `cell`, copy `image` (0, 1) on side face `face`:
// 0 y = -1, 1 x = -1, 2 y = +1, 3 x = +1.
// The face comes from random bits, so it picks its coordinates by index
// rather than by a branch that would be mispredicted three times in four.
inline online_sample online_side_point(std::size_t cell, std::uint32_t image, std::uint32_t face) {
    const auto& e = online_table_id2offset::instance().side(cell, image);
    const std::size_t normal = 1 - (face & 1u);  // the axis the face is normal to: y for 0 and 2
    double xy[2];
    xy[normal] = static_cast<double>(static_cast<int>(face & 2u) - 1);
    xy[1 - normal] = e.first;
    return {static_cast<std::int32_t>(cell), xy[0], xy[1], e.second};
}

// A side half block: one of the cell's eight copies, bit 0 of the second draw
// choosing the mirror across the face's centre line and bits 1 and 2 the face.
inline online_sample online_sampling_helper_side(const gft_solver::half_block& block,
                                                 const gft_solver::half_guide& guide, Sea::Random& rng,
                                                 const table_name& name) {
    const std::size_t cell = online_cell(block, guide, rng.next(), name);
    const std::uint32_t n = rng.next();
    return online_side_point(cell, n & 1u, (n >> 1) & 3u);
}

}  // namespace tolvar
