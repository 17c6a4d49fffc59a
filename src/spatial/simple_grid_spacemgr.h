#pragma once
// A uniform grid of cubic cells over a box, each cell listing the objects
// that reach into it, for box queries: a dielectric block every cell of its
// bounding box, a conductor block the cells its footprint crosses (a long
// slanted piece of a large polygon would otherwise crowd cells it never
// reaches). The conductor grid serves the neighbour searches of the
// Gaussian surfaces and the touching-block check; the dielectric grid finds
// the conformal blocks that meet a transition cube at every hop.
//
// N objects per step of the cell-length divisor: the more objects, the finer
// the cells, within the caller's bounds. The cells are stored as one array of
// entries with an offset per cell, each cell's objects in the order given to
// `initialize`. An entry is the object's position in that order; the
// dielectric grid, whose cube queries read its cells at every hop, also keeps
// the object pointers beside them, while the conductor grid, large and read
// only while surfaces are prepared, finds its objects through their
// positions. The grid does not own the objects.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "geometry/shapes.h"
#include "layout/medium.h"
#include "layout/wire.h"

namespace tolvar {

template <class T, int N>
class simple_grid_spacemgr {
public:
    static constexpr bool keeps_pointers = std::is_same_v<T, medium_block>;

    // The most cells a grid makes for `objects` objects; a finer grid is
    // coarsened to this. Keeps a flat wide box with many objects from asking
    // for hundreds of millions of cells.
    static std::uint64_t max_cells(std::size_t objects);

    // Conductor blocks are entered in the cells their footprint crosses,
    // dielectric blocks (whose cube queries at every hop look at bounding
    // boxes) in all the cells of their bounding box. Set before initialize.
    bool enter_by_footprint = std::is_same_v<T, wire_block>;
    // Threads that fill the cells of a large grid; each fills whole cells, so
    // the grid is the same for any count. Set before initialize.
    int threads = 1;

    double cell_length = 0.0;
    std::uint64_t nx = 0, ny = 0, nz = 0;
    std::uint64_t cell_count = 0;
    cuboid_t grid_box{};

    // (Re)builds the grid over `box`; `lo` and `hi` bound the divisor that
    // turns the box's shortest edge into the cell edge.
    void initialize(const std::vector<const T*>& objects, const cuboid_t& box, int lo, int hi);
    template <class U>
    requires std::is_convertible_v<U*, const T*>
    void initialize(const std::vector<U*>& objects, const cuboid_t& box, int lo, int hi) {
        initialize(std::vector<const T*>(objects.begin(), objects.end()), box, lo, hi);
    }

    // Every distinct object stored in a cell that the query box covers, in
    // order of first appearance (x, then y, then z cells). No exact overlap
    // test: callers test the objects themselves.
    std::vector<const T*> search_neighbor_by_cuboid(const cuboid_t& query) const;

    // The members of `candidates` that search_neighbor_by_cuboid(query) would
    // give, in the order it gives them, without reading the cells: for a
    // caller that wants only a few of the objects near a query (say those of
    // other nets) where the cells hold many others. `candidates` must be
    // distinct and in the order the grid was initialized with.
    std::vector<const T*> search_neighbor_among(const cuboid_t& query,
                                                const std::vector<const T*>& candidates) const;

    // Every distinct object whose cells meet the query box, and every object
    // that lies wholly outside the grid, in the order given to `initialize`:
    // a superset of the objects whose bounding boxes meet the query, for a
    // caller whose answer depends on the order it visits them in. A query
    // beyond the grid still reads the border cells.
    std::vector<const T*> search_neighbor_in_order(const cuboid_t& query) const;
    // Objects given to the last `initialize`.
    std::size_t object_count() const { return object_count_; }
    // What a grid of the same cells that entered every object in all the
    // cells of its bounding box would give for `query`, in its order, but
    // only among the objects entered within `reach` of the query box. For a
    // caller whose answers depend on which objects a query brings back, even
    // those beyond the query box, and who knows that objects farther off
    // than `reach` change nothing. With `groups` (one entry per object, by
    // its place in the list given to `initialize`), the objects of group
    // `left_out` are left out of the answer, the others keep their order:
    // for a caller that would pass over them, where there are very many.
    // A negative `left_out` leaves nothing out.
    std::vector<const T*> search_boxes_near(const cuboid_t& query, double reach,
                                            const std::vector<std::int32_t>* groups = nullptr,
                                            std::int32_t left_out = -1) const;

    // Makes this grid the cells of `whole` without the objects of group
    // `left_out` (`groups` as for `search_boxes_near`, one entry per object
    // of `whole`): its answers are those of `whole` with that group left
    // out, at the cost of the objects it keeps.
    void initialize_without(const simple_grid_spacemgr& whole, const std::vector<std::int32_t>& groups,
                            std::int32_t left_out);

    // Every distinct block whose bounding box meets the cube widened by 1e-10.
    // The second form fills a caller-owned list, so that a walk step reusing
    // it allocates nothing.
    std::vector<const T*> search_intersect_by_cube(
        const cube_t& cube) const requires std::is_same_v<T, medium_block>;
    void search_intersect_by_cube(const cube_t& cube,
                                  std::vector<const T*>& out) const requires std::is_same_v<T, medium_block>;

    // Every distinct block that really intersects the shape: bounding boxes
    // overlapping by more than 1e-10 and horizontal footprints intersecting.
    std::vector<const T*> search_intersect_by_shape(
        const shape_t& shape) const requires std::is_same_v<T, medium_block>;

    // The objects of cell (x, y, z), of the dielectric grid.
    const T* const* cell_begin(std::uint64_t x, std::uint64_t y,
                               std::uint64_t z) const requires keeps_pointers {
        return entries.data() + offsets[index(x, y, z)];
    }
    const T* const* cell_end(std::uint64_t x, std::uint64_t y,
                             std::uint64_t z) const requires keeps_pointers {
        return entries.data() + offsets[index(x, y, z) + 1];
    }
    std::uint64_t cell_size(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
        const std::uint64_t i = index(x, y, z);
        return offsets[i + 1] - offsets[i];
    }
    // Entries held by all cells together.
    std::size_t entry_count() const { return entry_ranks.size(); }

private:
    struct range {
        std::uint64_t first[3];
        std::uint64_t end[3];
        bool empty() const { return first[0] >= end[0] || first[1] >= end[1] || first[2] >= end[2]; }
    };

    std::uint64_t index(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
        return (x * ny + y) * nz + z;
    }
    // Cells covered by a box. Queries are widened by the tolerance, so an
    // object touching the query on a cell plane is still found.
    range cells_of(const cuboid_t& box, double widen) const;
    // Cells an object's bounding box covers; a flat object lying on a cell
    // plane is entered in the cell above it rather than lost.
    range cells_of_object(const cuboid_t& box) const;
    // Calls visit(cell index) for every cell the object is entered in: for a
    // conductor block the cells of its bounding box that its footprint
    // crosses, for a dielectric block all of them.
    template <class Visit>
    void for_each_cell_of(const T& object, Visit&& visit) const;
    // The first cell, in x, y, z order, of range r that the object is
    // entered in; false when there is none.
    bool first_shared_cell(const T& object, const range& r, std::uint64_t& cell) const;
    // Calls work(part) once for each part in [0, parts), on `threads`
    // threads when the grid is large.
    template <class Work>
    void for_each_part(std::size_t objects, std::size_t parts, Work&& work) const;

    // The object of entry k.
    const T* entry_object(std::uint64_t k) const {
        if constexpr (keeps_pointers)
            return entries[k];
        else
            return objects_[entry_ranks[k]];
    }

    std::vector<std::uint32_t> offsets;  // cell_count + 1 entries
    // Position of each entry's object in the list given to `initialize`.
    std::vector<std::uint32_t> entry_ranks;
    // The object of each entry (dielectric grid only).
    std::vector<const T*> entries;
    // The list given to `initialize` (conductor grid only).
    std::vector<const T*> objects_;
    // Objects entered in no cell (lying wholly outside the grid), with their
    // positions.
    std::vector<std::pair<std::uint32_t, const T*>> unplaced;
    std::size_t object_count_ = 0;
};

extern template class simple_grid_spacemgr<wire_block, 1800>;
extern template class simple_grid_spacemgr<medium_block, 1800>;

}  // namespace tolvar
