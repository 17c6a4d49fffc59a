/*
 * Finds the distinct conformal blocks whose bounding boxes come within the tolerance of a cube,
 * then sorts them. collect first skips cubes that lie farther than their half side from the grid
 * box. It then scans the widened range of cells the cube covers. A stamped open-addressing set
 * drops blocks that several cells list, and it is emptied in constant time by bumping the
 * generation. Its slot and stamp buffers persist across queries.
 */
#include "walker/cube_blocks.h"

#include <algorithm>
#include <cmath>

#include "geometry/double_wrapper.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;

// Signed gap along one axis from p to the box.
double axis_gap(const cuboid_t& b, const point3& p, int a) {
    const double low = b.min.coord[a].value - p.coord[a].value,
                 high = p.coord[a].value - b.max.coord[a].value;
    // Positive outside the box along axis a, zero or negative inside: for a box [0,2] and p=3 this
    // gives max(-3,1)=1, and for p=1 both sides are -1 and low is returned.
    return high - eps > low ? high : low;
}

std::size_t hash_of(const medium_block* b) {
    // Blocks lie in a deque of records a few hundred bytes apart: mix the
    // address bits before masking.
    std::uint64_t x = reinterpret_cast<std::uintptr_t>(b);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

}  // namespace

void sort_cube_blocks(std::vector<const medium_block*>& blocks, bool by_priority) {
    // Sequence numbers are distinct among conformal blocks; the address only
    // makes the order total for hand-made lists.
    if (by_priority) {
        std::sort(blocks.begin(), blocks.end(), [](const medium_block* a, const medium_block* b) {
            const auto pa = static_cast<std::uint64_t>(a->priority),
                       pb = static_cast<std::uint64_t>(b->priority);
            if (pa != pb) return pa > pb;
            if (a->conformal_index != b->conformal_index) return a->conformal_index > b->conformal_index;
            return a < b;
        });
    } else {
        std::sort(blocks.begin(), blocks.end(), [](const medium_block* a, const medium_block* b) {
            if (a->conformal_index != b->conformal_index) return a->conformal_index > b->conformal_index;
            return a < b;
        });
    }
}

cube_block_query::cube_block_query() : slots_(64, nullptr), stamps_(64, 0) {}

bool cube_block_query::insert(const medium_block* block) {
    // The table size starts at 64 and only doubles, so it stays a power of two and the mask is a
    // valid modulus.
    const std::size_t mask = slots_.size() - 1;
    // Linear probing ends because grow keeps the table at most half full, so a free slot always
    // exists.
    for (std::size_t i = hash_of(block) & mask;; i = (i + 1) & mask) {
        if (stamps_[i] != generation_) {
            stamps_[i] = generation_;
            slots_[i] = block;
            ++used_;
            return true;
        }
        // The same block is already in this query's set, which happens when it spans several
        // cells.
        if (slots_[i] == block) return false;
    }
}

void cube_block_query::grow(const std::vector<const medium_block*>& listed) {
    const std::size_t size = slots_.size() * 2;
    slots_.assign(size, nullptr);
    stamps_.assign(size, 0);
    // assign zeroed every stamp, so generation 1 marks all slots free before the listed blocks are
    // put back.
    generation_ = 1;
    used_ = 0;
    for (const medium_block* b : listed) insert(b);
}

void cube_block_query::collect(const grid_type& grid, const cube_t& cube, bool by_priority,
                               std::vector<const medium_block*>& out) {
    out.clear();
    if (grid.cell_count == 0) return;
    const point3& p = cube.centre;
    const double h = cube.half_side.value;
    double gap = axis_gap(grid.grid_box, p, 0);
    for (int a = 1; a < 3; ++a) gap = std::max(gap, axis_gap(grid.grid_box, p, a));
    // The largest axis gap is the box distance in the max norm; a cube of h=0.5 centred at gap 0.7
    // from the grid box cannot meet it.
    if (gap - h - eps > 0.0) return;

    // Cells the cube covers, widened so that a block touching it on a cell
    // plane is still met.
    std::uint64_t first[3], end[3];
    const std::uint64_t counts[3] = {grid.nx, grid.ny, grid.nz};
    for (int a = 0; a < 3; ++a) {
        const double origin = grid.grid_box.min.coord[a].value;
        // With origin 0, cell length 1, p=2.5 and h=0.5, f=1 and c=4, so cells 1 to 3 are scanned;
        // the 2e-10 widening catches blocks on cell planes.
        const double f = std::floor((p.coord[a].value - h - 2.0 * eps - origin) / grid.cell_length);
        const double c = std::ceil((p.coord[a].value + h + 2.0 * eps - origin) / grid.cell_length);
        const double top = static_cast<double>(counts[a]);
        // Clamped to [0, count], so a cube hanging past the grid scans only the cells that exist.
        first[a] = f > 0.0 ? (f < top ? static_cast<std::uint64_t>(f) : counts[a]) : 0;
        end[a] = c > 0.0 ? (c < top ? static_cast<std::uint64_t>(c) : counts[a]) : 0;
    }

    // A wrap would leave stale stamps equal to the new generation, making old slots look taken.
    if (++generation_ == 0) {
        // The stamps wrapped: forget every old one.
        std::fill(stamps_.begin(), stamps_.end(), 0);
        generation_ = 1;
    }
    used_ = 0;
    for (std::uint64_t x = first[0]; x < end[0]; ++x)
        for (std::uint64_t y = first[1]; y < end[1]; ++y)
            for (std::uint64_t z = first[2]; z < end[2]; ++z)
                for (const medium_block* const* o = grid.cell_begin(x, y, z); o != grid.cell_end(x, y, z);
                     ++o) {
                    const cuboid_t& b = (*o)->shape.outer;
                    // Kept when every axis gap is within h plus the tolerance, i.e. the boxes meet
                    // or touch.
                    if (axis_gap(b, p, 0) - eps > h || axis_gap(b, p, 1) - eps > h ||
                        axis_gap(b, p, 2) - eps > h)
                        continue;
                    if (!insert(*o)) continue;
                    out.push_back(*o);
                    // At most half full keeps the probes short.
                    if (2 * used_ > slots_.size()) grow(out);
                }
    sort_cube_blocks(out, by_priority);
}

}  // namespace tolvar
