/*
 * Tests simple_grid_spacemgr, a uniform-cell index over blocks, instantiated for medium_block and
 * wire_block with 1800 as the second template argument. Each test builds blocks through the media
 * helper or a conductor layout fixture and calls initialize with the blocks, a window box and two
 * bounds that the sizing cases show clamp how many times the shortest window edge is cut. It then
 * checks the sizing fields directly, or compares query results with brute-force scans, with a grid
 * that enters bounding boxes instead of footprints, with a single-threaded build, or between the
 * two block kinds. Random inputs come from seeded std::mt19937_64 engines, so every run sees the
 * same blocks and queries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include "geometry/distance.h"
#include "layout_fixture.h"
#include "spatial/simple_grid_spacemgr.h"
#include "support/memusage.h"

namespace tolvar {
namespace {

using testing::box;
using grid_t = simple_grid_spacemgr<medium_block, 1800>;

// Dielectric blocks over owned primitives.
class media {
public:
    ~media() {}
    // Each add_ method builds a shape, stores a block through add, and returns the stored block's
    // address, which stays valid for the life of this helper.
    const medium_block* add_box(const cuboid_t& b) { return add(shape_t(b)); }
    // The block is given as a z range, but the cylinder holds a centre height and a half height:
    // z0 = 1 and z1 = 2 give centre 1.5 and half height 0.5.
    const medium_block* add_cylinder(double x, double y, double z0, double z1, double r) {
        return add(shape_t(cylinder_t{x, y, (z0 + z1) / 2, r, (z1 - z0) / 2}));
    }
    const medium_block* add_prism(const std::vector<point2>& v, double z0, double z1) {
        nprism_t p;
        // std::copy does not check bounds, so v must not hold more points than p.vertices can
        // take.
        p.count = v.size();
        std::copy(v.begin(), v.end(), p.vertices);
        p.z0 = z0;
        p.z1 = z1;
        return add(shape_t(p));
    }
    // Pointers in insertion order; the tests pass this list to initialize and use positions in it
    // to match blocks across grids and group tables.
    std::vector<const medium_block*> list;

private:
    const medium_block* add(const shape_t& s) {
        // The shape and 1.0 go to the medium_block constructor; emplace_back at the end of a deque
        // leaves references to earlier elements valid, so the pointers already in list stay
        // usable.
        store_.emplace_back(s, 1.0);
        list.push_back(&store_.back());
        return list.back();
    }
    // A deque rather than a vector, because a vector's reallocation would leave the pointers in
    // list dangling.
    std::deque<medium_block> store_;
};

// The expected numbers fit a divisor equal to the object count over 1800, truncated and clamped to
// [lo, hi], with cell length = shortest nonzero edge / divisor: 9000 / 1800 = 5 gives 10 / 5 = 2,
// so 100 x 50 x 10 becomes 50 x 25 x 5 cells.
TEST(SimpleGridSizing, CellLengthFollowsTheShortestEdgeAndTheObjectCount) {
    media m;
    const medium_block* one = m.add_box(box(0.5, 0.5, 0.5, 0.6, 0.6, 0.6));
    struct sizing_case {
        const char* name;
        cuboid_t box;
        // objects is how many times the same block pointer is passed; lo and hi are the two bounds
        // handed to initialize.
        int objects, lo, hi;
        double length;
        std::uint64_t n[3];
        // The window the grid actually covers: a whole number of cells, centred on the requested
        // box when that box is not a multiple of the cell length.
        cuboid_t grid_box;
    };
    // One object with lo = hi = 1 on 10 x 10 x 3 gives length 3; ceil(10 / 3) = 4 cells span 12,
    // so 1 is added on each side (-1 to 11). With no objects, lo = 2 still forces the divisor to
    // 2.
    const sizing_case cases[] = {
        {"9000 objects: divisor 5",
         box(0, 0, 0, 100, 50, 10),
         9000,
         1,
         8,
         2,
         {50, 25, 5},
         box(0, 0, 0, 100, 50, 10)},
        {"one object, centred with a margin",
         box(0, 0, 0, 10, 10, 3),
         1,
         1,
         1,
         3,
         {4, 4, 1},
         box(-1, -1, 0, 11, 11, 3)},
        {"3599 objects: divisor 1",
         box(0, 0, 0, 10, 10, 10),
         3599,
         1,
         8,
         10,
         {1, 1, 1},
         box(0, 0, 0, 10, 10, 10)},
        {"3600 objects: divisor 2",
         box(0, 0, 0, 10, 10, 10),
         3600,
         1,
         8,
         5,
         {2, 2, 2},
         box(0, 0, 0, 10, 10, 10)},
        {"no objects: the lower bound",
         box(0, 0, 0, 10, 10, 10),
         0,
         2,
         8,
         5,
         {2, 2, 2},
         box(0, 0, 0, 10, 10, 10)},
        // A flat box is cut by its shortest real edge, never by a zero one.
        {"flat box", box(0, 0, 0, 10, 20, 0), 1, 1, 1, 10, {1, 2, 1}, box(0, 0, -5, 10, 20, 5)},
        {"point box", box(1, 1, 1, 1, 1, 1), 1, 1, 1, 1, {1, 1, 1}, box(0.5, 0.5, 0.5, 1.5, 1.5, 1.5)},
    };
    for (const sizing_case& c : cases) {
        SCOPED_TRACE(c.name);
        grid_t grid;
        // Only the count varies between cases, so the same block pointer is repeated c.objects
        // times.
        grid.initialize(std::vector<const medium_block*>(c.objects, one), c.box, c.lo, c.hi);
        EXPECT_DOUBLE_EQ(grid.cell_length, c.length);
        EXPECT_EQ(grid.nx, c.n[0]);
        EXPECT_EQ(grid.ny, c.n[1]);
        EXPECT_EQ(grid.nz, c.n[2]);
        // cell_count must be the product of the three per-axis counts.
        EXPECT_EQ(grid.cell_count, c.n[0] * c.n[1] * c.n[2]);
        for (int a = 0; a < 3; ++a) {
            EXPECT_DOUBLE_EQ(grid.grid_box.min.coord[a].value, c.grid_box.min.coord[a].value);
            EXPECT_DOUBLE_EQ(grid.grid_box.max.coord[a].value, c.grid_box.max.coord[a].value);
        }
    }
}

// A thin wide window with many blocks would ask for 8000 x 8000 x 4 cells
// (the shortest edge 1 cut four times); the grid coarsens instead.
TEST(SimpleGridSizing, ThinWideWindowWithManyBlocksStaysBounded) {
    testing::conductor_layout t;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // 10000 boxes at most about 9 long, 0.1 wide and 0.2 high, spread over a 2000 x 2000 plane
    // with z below 1.
    for (int i = 0; i < 10000; ++i) {
        const double x = u(rng) * 1990, y = u(rng) * 1990, z = u(rng) * 0.8;
        t.add_box(box(x, y, z, x + 0.1 + u(rng) * 9, y + 0.1, z + 0.2));
    }
    sea::memusage before, after;
    before.update();
    simple_grid_spacemgr<wire_block, 1800> grid;
    // With lo = 1 and hi = 4, the divisor 10000 / 1800 = 5 is clamped to 4, which gives the 0.25
    // cells the comment above describes.
    grid.initialize(t.layout.all_blocks, box(0, 0, 0, 2000, 2000, 1), 1, 4);
    after.update();
    const std::uint64_t cap = simple_grid_spacemgr<wire_block, 1800>::max_cells(10000);
    EXPECT_LE(grid.cell_count, cap);
    // The lower bound checks that the grid is not coarsened more than needed to fit under the cap.
    EXPECT_GE(grid.cell_count, cap / 8);  // coarsened only as far as needed
    EXPECT_LT(grid.entry_count(), 100000u);
    // memusage reports rss in KiB, so this limits growth during the build to 64 MiB.
    EXPECT_LT(after.rss - before.rss, 64.0 * 1024);  // KiB
    // Still every block near a query is found.
    for (int i = 0; i < 200; ++i) {
        const double x = u(rng) * 2000, y = u(rng) * 2000;
        const cuboid_t q = box(x, y, 0, x + 3, y + 3, 1);
        const auto found = grid.search_neighbor_by_cuboid(q);
        const std::set<const wire_block*> got(found.begin(), found.end());
        for (const wire_block* b : t.layout.all_blocks)
            if (distance(b->shape.outer, q).value <= 1e-10) {
                EXPECT_TRUE(got.count(b));
            }
    }
}

TEST(SimpleGridQuery, ResultsComeOnceInOrderOfFirstCell) {
    media m;
    // Blocks are added right, left, both, so list order differs from the expected result order.
    const medium_block* right = m.add_box(box(1.2, 0.2, 0.2, 1.8, 0.8, 0.8));  // cell x = 1
    const medium_block* left = m.add_box(box(0.2, 0.2, 0.2, 0.8, 0.8, 0.8));   // cell x = 0
    // This block spans x from 0.5 to 1.5 and so is entered in both cells.
    const medium_block* both = m.add_box(box(0.5, 0.2, 0.2, 1.5, 0.8, 0.8));
    grid_t grid;
    // lo = hi = 1 on a 2 x 1 x 1 box gives cells of length 1, two along x.
    grid.initialize(m.list, box(0, 0, 0, 2, 1, 1), 1, 1);
    ASSERT_EQ(grid.nx, 2u);
    const std::vector<const medium_block*> expected{left, both, right};
    // Cell 0 yields left and both, in the order they were added; cell 1 yields right, then both
    // again, which is skipped as already returned: {left, both, right}.
    EXPECT_EQ(grid.search_neighbor_by_cuboid(box(0, 0, 0, 2, 1, 1)), expected);
    // The cube is a centre and a half edge: centre x = 1 with half edge 1 covers the whole grid.
    EXPECT_EQ(grid.search_intersect_by_cube({{1, 0.5, 0.5}, 1}), expected);
    // The cube search tests each block's box, the neighbour search does not.
    EXPECT_EQ(grid.search_neighbor_by_cuboid(box(0.1, 0.1, 0.1, 0.15, 0.15, 0.15)),
              (std::vector<const medium_block*>{left, both}));
    // The small query lies in cell 0 but meets no block's box, so the cube search filters out both
    // blocks of that cell.
    EXPECT_TRUE(grid.search_intersect_by_cube({{0.1, 0.1, 0.1}, 0.05}).empty());
}

TEST(SimpleGridQuery, TouchingWithinTheToleranceCounts) {
    media m;
    // Cells are 1 long from the origin; these blocks lie on cell planes.
    const medium_block* on_plane = m.add_box(box(1, 0.2, 0.2, 1.5, 0.8, 0.8));
    const medium_block* flat = m.add_box(box(2.2, 0.2, 1, 2.8, 0.8, 1));  // zero thickness at z = 1
    const medium_block* edge = m.add_box(box(3.5, 0.2, 0.2, 4, 0.8, 0.8));
    grid_t grid;
    // lo = hi = 1 on a 4 x 1 x 2 box gives cells of length 1: four along x, one along y and two
    // along z.
    grid.initialize(m.list, box(0, 0, 0, 4, 1, 2), 1, 1);
    ASSERT_DOUBLE_EQ(grid.cell_length, 1.0);
    struct touch_case {
        const char* name;
        cube_t cube;
        std::vector<const medium_block*> found;
    };
    // The first cube ends exactly at x = 1 where on_plane begins; moving it back by 2e-10 opens a
    // gap larger than the 1e-10 tolerance.
    const touch_case cases[] = {
        {"face on a cell plane", {{0.5, 0.5, 0.5}, 0.5}, {on_plane}},
        {"2e-10 short of it", {{0.5 - 2e-10, 0.5, 0.5}, 0.5}, {}},
        {"flat block from below", {{2.5, 0.5, 0.5}, 0.5}, {flat}},
        {"flat block from above", {{2.5, 0.5, 1.5}, 0.5}, {flat}},
    };
    for (const touch_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grid.search_intersect_by_cube(c.cube), c.found);
    }
    // Queries touching the grid within 1e-10 are searched; farther off they are not.
    const std::vector<const medium_block*> at_edge{edge};
    // 5e-11 past the grid's max x is inside the tolerance, so the last cell is searched and
    // returns edge without testing its box.
    EXPECT_EQ(grid.search_neighbor_by_cuboid(box(4 + 5e-11, 0, 0, 5, 1, 2)), at_edge);
    EXPECT_TRUE(grid.search_neighbor_by_cuboid(box(4 + 2e-10, 0, 0, 5, 1, 2)).empty());
    EXPECT_EQ(grid.search_intersect_by_cube({{5, 0.5, 0.5}, 1}), at_edge);
    // Shrinking the half edge by 2e-10 moves the cube's min x to 4 + 2e-10, beyond the tolerance.
    EXPECT_TRUE(grid.search_intersect_by_cube({{5, 0.5, 0.5}, 1 - 2e-10}).empty());
}

TEST(SimpleGridQuery, ObjectsReachingOutTheBoxFillOnlyBorderCells) {
    media m;
    // The block reaches from x = -5 to 1.5; only the in-window part enters cells, so it fills
    // cells 0 and 1 and nothing outside is stored.
    const medium_block* long_block = m.add_box(box(-5, 0.2, 0.2, 1.5, 0.8, 0.8));
    grid_t grid;
    grid.initialize(m.list, box(0, 0, 0, 4, 1, 1), 1, 1);
    ASSERT_EQ(grid.nx, 4u);
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_EQ(grid.cell_size(x, 0, 0), x < 2 ? 1u : 0u);
    EXPECT_EQ(*grid.cell_begin(0, 0, 0), long_block);
    grid_t empty;
    // An empty object list still sizes the grid from the box and lo, so the grid has four cells,
    // all empty.
    empty.initialize({}, box(0, 0, 0, 4, 1, 1), 1, 1);
    EXPECT_EQ(empty.cell_count, 4u);
    EXPECT_TRUE(empty.search_neighbor_by_cuboid(box(0, 0, 0, 4, 1, 1)).empty());
    EXPECT_TRUE(empty.search_intersect_by_cube({{1, 0.5, 0.5}, 2}).empty());
}

// Blocks of every kind, some flat on cell planes, against box, cube and shape
// queries of every size.
TEST(SimpleGridQuery, BoxCubeAndShapeQueriesMatchABruteForceScan) {
    media m;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const cuboid_t space = box(0, 0, 0, 10, 10, 3);
    for (int i = 0; i < 7200; ++i) {
        // Block positions keep 0.6 clear of the x and y sides of the 10 x 10 x 3 space.
        const double x = 0.6 + u(rng) * 8.8, y = 0.6 + u(rng) * 8.8, z = u(rng) * 2.4;
        const double sort = u(rng);
        if (sort < 0.4) {
            m.add_box(box(x, y, z, x + u(rng) * 0.5, y + u(rng) * 0.5, z + u(rng) * 0.5));
        } else if (sort < 0.5) {
            // Flat on a cell plane (cells are 0.75 long from the origin).
            const double plane = 0.75 * (1 + static_cast<int>(u(rng) * 3));
            m.add_box(box(x, y, plane, x + 0.3, y + 0.3, plane));
        } else if (sort < 0.75) {
            m.add_cylinder(x, y, z, z + 0.3, 0.05 + u(rng) * 0.5);
        } else {
            m.add_prism(testing::random_polygon(rng, x, y, 0.05 + u(rng) * 0.5), z, z + 0.4);
        }
    }
    grid_t grid;
    // 7200 / 1800 = 4 within [1, 8], so the shortest edge 3 is cut into cells of 0.75.
    grid.initialize(m.list, space, 1, 8);
    ASSERT_DOUBLE_EQ(grid.cell_length, 0.75);

    media queries;
    for (int i = 0; i < 150; ++i) {
        // Queries range beyond the space on every side, and h = 0 gives a degenerate query.
        const double x = -1 + u(rng) * 12, y = -1 + u(rng) * 12, z = -1 + u(rng) * 5, h = u(rng) * 1.2;
        const point3 c{x, y, z};
        // Boxes: every block whose box meets the query is listed, each once.
        const cuboid_t q = box(x - h, y - h * 0.5, z - h * 0.3, x + h, y + h * 0.5, z + h * 0.3);
        const auto near = grid.search_neighbor_by_cuboid(q);
        const std::set<const medium_block*> near_set(near.begin(), near.end());
        // Equal sizes of set and vector mean no block is returned twice.
        EXPECT_EQ(near_set.size(), near.size());
        for (const medium_block* b : m.list) {
            const double gap = distance(b->shape.outer, q).value;
            if (gap <= 1e-10) {
                EXPECT_TRUE(near_set.count(b)) << "box query " << i;
            }
            if (near_set.count(b)) {
                // The neighbour search returns whole cells without testing boxes, so an extra
                // block can be at most about one cell length from the query.
                EXPECT_LE(gap, grid.cell_length + 1e-9);
            }
        }
        // Cubes: exactly the blocks whose box meets the cube widened by 1e-10.
        std::vector<const medium_block*> expected;
        for (const medium_block* b : m.list) {
            bool meets = true;
            for (int a = 0; a < 3; ++a) {
                // Per axis, the larger of the two one-sided gaps is positive when the block lies
                // apart from the centre on that axis; comparing it with h, widened by 1e-10, tests
                // the cube edge-on.
                const double gap = std::max(b->shape.outer.min.coord[a] - c.coord[a],
                                            c.coord[a] - b->shape.outer.max.coord[a]);
                if (gap - 1e-10 > h) meets = false;
            }
            if (meets) expected.push_back(b);
        }
        auto got = grid.search_intersect_by_cube({c, h});
        EXPECT_EQ(std::set<const medium_block*>(got.begin(), got.end()).size(), got.size());
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << "cube query " << i;
        // Shapes: boxes overlapping by more than 1e-10 and footprints intersecting.
        const medium_block* shape =
            i % 2 ? queries.add_cylinder(x, y, z, z + h, 0.1 + h)
                  : queries.add_prism(testing::random_polygon(rng, x, y, 0.1 + h), z, z + h);
        expected.clear();
        point2 fq[nprism_t::max_vertices], fb[nprism_t::max_vertices];
        // footprint writes the shape's plan outline into fq and returns its vertex count.
        const std::size_t nq = detail::footprint(shape->shape, fq);
        for (const medium_block* b : m.list) {
            const std::size_t nb = detail::footprint(b->shape, fb);
            // A distance below -1e-10 means the boxes overlap by more than the tolerance; both
            // this and a footprint intersection are required.
            if (distance(b->shape.outer, shape->shape.outer).value < -1e-10 && isIntersect(fb, nb, fq, nq))
                expected.push_back(b);
        }
        got = grid.search_intersect_by_shape(shape->shape);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << "shape query " << i;
        // Stops at the first failing query to keep the failure output short.
        if (HasFailure()) return;
    }
}

// A query among chosen candidates gives the full query's answer with the
// others left out, in the same order: blocks reaching out of the grid box,
// flat ones on cell planes, and queries inside, across and off the grid.
TEST(SimpleGridQuery, QueryAmongCandidatesKeepsTheFullQueryOrder) {
    media m;
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 3000; ++i) {
        // Blocks may start a unit outside the window and the wider boxes reach up to 3 along x, so
        // some are clipped by the grid.
        const double x = -1 + u(rng) * 12, y = -1 + u(rng) * 12, z = u(rng) * 2.4;
        if (i % 5 == 0) {
            const double plane = 0.75 * (1 + static_cast<int>(u(rng) * 3));
            m.add_box(box(x, y, plane, x + 0.3, y + 0.3, plane));
        } else {
            m.add_box(box(x, y, z, x + u(rng) * 3, y + u(rng) * 0.5, z + u(rng) * 0.5));
        }
    }
    grid_t grid;
    grid.initialize(m.list, box(0, 0, 0, 10, 10, 3), 1, 8);
    std::vector<const medium_block*> chosen;
    // Every third block is a candidate.
    for (std::size_t i = 0; i < m.list.size(); i += 3) chosen.push_back(m.list[i]);
    const std::set<const medium_block*> chosen_set(chosen.begin(), chosen.end());
    for (int i = 0; i < 200; ++i) {
        const double x = -2 + u(rng) * 14, y = -2 + u(rng) * 14, z = -1 + u(rng) * 5, h = u(rng) * 2;
        const cuboid_t q = box(x - h, y - h * 0.5, z - h * 0.3, x + h, y + h * 0.5, z + h * 0.3);
        std::vector<const medium_block*> expected;
        for (const medium_block* b : grid.search_neighbor_by_cuboid(q))
            if (chosen_set.count(b)) expected.push_back(b);
        // The expected answer is the full neighbour search filtered to the candidates, keeping its
        // order.
        EXPECT_EQ(grid.search_neighbor_among(q, chosen), expected) << "query " << i;
    }
    EXPECT_TRUE(grid.search_neighbor_among(box(20, 20, 0, 21, 21, 1), chosen).empty());
    grid_t none;
    // A grid that was never initialized returns no candidates.
    EXPECT_TRUE(none.search_neighbor_among(box(0, 0, 0, 1, 1, 1), chosen).empty());
}

// Long slanted slivers (the pieces of a large polygon) entered in the cells
// their footprint crosses, against the same slivers entered in every cell of
// their bounding box: fewer entries; box queries still find every sliver
// that really meets them and nothing the box grid would not give; the query
// among candidates keeps the box query's order; and the box-grid answer
// restricted to what lies within reach comes back whole, in the box grid's
// order.
TEST(SimpleGridQuery, FootprintEntriesAgainstBoundingBoxEntries) {
    media m;
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 1200; ++i) {
        const double x = u(rng) * 10, y = u(rng) * 10, z = u(rng) * 2.4;
        if (i % 4 == 0) {
            m.add_box(box(x, y, z, x + u(rng) * 0.5, y + u(rng) * 0.5, z + 0.3));
            continue;
        }
        // Each sliver is a thin triangle or quadrilateral of length 1 to 5 and width 0.01 to 0.06,
        // turned by a random angle, so its bounding box is far larger than its footprint.
        const double a = u(rng) * M_PI, len = 1 + u(rng) * 4, wd = 0.01 + u(rng) * 0.05;
        const double cx = std::cos(a), sy = std::sin(a);
        const point2 p0{x - len * cx / 2, y - len * sy / 2}, p1{x + len * cx / 2, y + len * sy / 2};
        if (i % 2) {
            m.add_prism({p0, p1, {p1.coord[0] - sy * wd, p1.coord[1] + cx * wd}}, z, z + 0.3);
        } else {
            m.add_prism({p0,
                         p1,
                         {p1.coord[0] - sy * wd, p1.coord[1] + cx * wd},
                         {p0.coord[0] - sy * wd, p0.coord[1] + cx * wd}},
                        z, z + 0.3);
        }
    }
    const cuboid_t space = box(0, 0, 0, 10, 10, 3);
    grid_t boxes, footprints;
    // The same blocks are indexed twice, once by bounding box and once by the cells the footprint
    // crosses.
    boxes.enter_by_footprint = false;
    footprints.enter_by_footprint = true;
    // Cells of 3 / 8.
    boxes.initialize(m.list, space, 8, 8);
    footprints.initialize(m.list, space, 8, 8);
    // Both grids must share the cell length; on failure the message prints the two entry counts.
    ASSERT_EQ(boxes.cell_length, footprints.cell_length)
        << boxes.entry_count() << " " << footprints.entry_count();
    // Footprint entry must at least halve the entry count for these slivers.
    EXPECT_LT(footprints.entry_count(), boxes.entry_count() / 2);

    std::vector<const medium_block*> chosen;
    for (std::size_t i = 0; i < m.list.size(); i += 3) chosen.push_back(m.list[i]);
    const std::set<const medium_block*> chosen_set(chosen.begin(), chosen.end());
    // Returns -1 when the block's footprint crosses the query's plan rectangle, otherwise the
    // smallest horizontal gap found from the block's vertices to the box and from the box's
    // corners to the shape.
    auto plan_gap = [](const medium_block* b, const cuboid_t& q) {
        point2 f[nprism_t::max_vertices], qf[4];
        const std::size_t n = detail::footprint(b->shape, f);
        detail::box_footprint(q, qf);
        if (isIntersect(f, n, qf, 4)) return -1.0;
        double h = 1e300;
        for (std::size_t i = 0; i < n; ++i) h = std::min(h, detail::horizontal_box_gap(q, f[i]).value);
        for (const point2& c : qf) h = std::min(h, horizontal_manhattan_distance(c, b->shape).value);
        return h;
    };
    // Positive vertical separation between block and query; zero or negative when their z ranges
    // meet.
    auto z_gap = [](const medium_block* b, const cuboid_t& q) {
        return std::max(b->shape.outer.min.coord[2] - q.max.coord[2],
                        q.min.coord[2] - b->shape.outer.max.coord[2]);
    };
    for (int i = 0; i < 200; ++i) {
        const double x = -1 + u(rng) * 12, y = -1 + u(rng) * 12, z = -1 + u(rng) * 5, h = u(rng) * 1.5;
        const cuboid_t q = box(x - h, y - h * 0.5, z - h * 0.3, x + h, y + h * 0.5, z + h * 0.3);
        const std::vector<const medium_block*> by_box = boxes.search_neighbor_by_cuboid(q);
        const std::set<const medium_block*> by_box_set(by_box.begin(), by_box.end());
        const std::vector<const medium_block*> got = footprints.search_neighbor_by_cuboid(q);
        const std::set<const medium_block*> got_set(got.begin(), got.end());
        EXPECT_EQ(got_set.size(), got.size());
        // The footprint grid never returns a block the box grid would not.
        for (const medium_block* b : got) EXPECT_TRUE(by_box_set.count(b)) << "query " << i;
        // Cells answer for the grid box only.
        bool inside = true;
        // The completeness check applies only when the query lies within the grid box, since cells
        // hold only the in-window parts of blocks.
        for (int a = 0; a < 3; ++a)
            inside = inside && q.min.coord[a].value >= footprints.grid_box.min.coord[a].value &&
                     q.max.coord[a].value <= footprints.grid_box.max.coord[a].value;
        for (const medium_block* b : m.list)
            if (inside && plan_gap(b, q) < 0 && z_gap(b, q) <= 1e-10) {
                EXPECT_TRUE(got_set.count(b)) << "query " << i;
            }

        std::vector<const medium_block*> expected;
        for (const medium_block* b : got)
            if (chosen_set.count(b)) expected.push_back(b);
        EXPECT_EQ(footprints.search_neighbor_among(q, chosen), expected) << "query " << i;

        const double reach = u(rng) * 2;
        // search_boxes_near returns blocks within reach; the checks below require exactly the box
        // grid's answer filtered to these blocks, in the box grid's order.
        const std::vector<const medium_block*> near = footprints.search_boxes_near(q, reach);
        expected.clear();
        for (const medium_block* b : by_box)
            if (std::count(near.begin(), near.end(), b)) expected.push_back(b);
        EXPECT_EQ(near, expected) << "query " << i << ": not the box grid's answer in its order";
        for (const medium_block* b : by_box)
            if (plan_gap(b, q) <= reach && z_gap(b, q) <= reach) {
                EXPECT_TRUE(std::count(near.begin(), near.end(), b))
                    << "query " << i << ": lost within reach";
            }
        // With reach 20, larger than the query and block spreads, nothing is filtered out.
        EXPECT_EQ(footprints.search_boxes_near(q, 20), by_box) << "query " << i;
        if (HasFailure()) return;
    }
}

TEST(SimpleGridThreads, TheCellsDoNotDependOnTheThreadCount) {
    // Enough objects for the build to take a team; some lie wholly outside
    // the grid's box, others reach far beyond it.
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    media m;
    // 30000 / 1800 = 16, clamped to 8, so the 10 x 10 x 3 space has cells of 0.375 and more than
    // four along x.
    for (int i = 0; i < 30000; ++i) {
        const double x = -1 + u(rng) * 12, y = -1 + u(rng) * 12, z = u(rng) * 2.4;
        if (i % 5 == 0)
            m.add_prism({{x, y}, {x + 2 * u(rng) + 0.1, y + 0.05}, {x + 0.05, y + 1.5 * u(rng) + 0.1}}, z,
                        z + 0.2);
        else if (i % 5 == 1)
            m.add_cylinder(x, y, z, z + 0.3, 0.05 + u(rng) * 0.3);
        else
            m.add_box(box(x, y, z, x + u(rng) * 2, y + u(rng) * 0.4, z + u(rng) * 0.5));
    }
    // Five boxes lie wholly outside the grid box and should enter no cell.
    for (int i = 0; i < 5; ++i) m.add_box(box(50 + i, 50, 0, 51 + i, 51, 1));
    // One flat box covers the whole grid in plan and is clipped to it.
    m.add_box(box(-40, -40, 0, 40, 40, 0.1));
    const cuboid_t space = box(0, 0, 0, 10, 10, 3);
    const cuboid_t everywhere = box(-100, -100, -10, 100, 100, 10);
    for (bool by_footprint : {false, true}) {
        SCOPED_TRACE(by_footprint);
        grid_t one, team;
        one.enter_by_footprint = team.enter_by_footprint = by_footprint;
        one.initialize(m.list, space, 1, 8);
        // Only threads differs between the two builds.
        team.threads = 4;
        team.initialize(m.list, space, 1, 8);
        ASSERT_EQ(team.cell_count, one.cell_count);
        ASSERT_EQ(team.entry_count(), one.entry_count());
        ASSERT_GT(one.nx, 4u);
        for (std::uint64_t x = 0; x < one.nx; ++x)
            for (std::uint64_t y = 0; y < one.ny; ++y)
                for (std::uint64_t z = 0; z < one.nz; ++z)
                    ASSERT_TRUE(std::equal(one.cell_begin(x, y, z), one.cell_end(x, y, z),
                                           team.cell_begin(x, y, z), team.cell_end(x, y, z)))
                        << x << ' ' << y << ' ' << z;
        // search_neighbor_in_order over a box enclosing everything must agree as well.
        EXPECT_EQ(team.search_neighbor_in_order(everywhere), one.search_neighbor_in_order(everywhere));
    }

    // The conductor grid keeps positions, not pointers: its cells are read
    // through queries.
    auto t = testing::random_layout(11, 30000);
    simple_grid_spacemgr<wire_block, 1800> wires_one, wires_team;
    wires_one.initialize(t->layout.all_blocks, space, 1, 8);
    wires_team.threads = 4;
    wires_team.initialize(t->layout.all_blocks, space, 1, 8);
    ASSERT_EQ(wires_team.cell_count, wires_one.cell_count);
    for (std::uint64_t x = 0; x < wires_one.nx; ++x)
        for (std::uint64_t y = 0; y < wires_one.ny; ++y)
            for (std::uint64_t z = 0; z < wires_one.nz; ++z)
                ASSERT_EQ(wires_team.cell_size(x, y, z), wires_one.cell_size(x, y, z));
    for (int i = 0; i < 2000; ++i) {
        const double x = u(rng) * 10, y = u(rng) * 10, z = u(rng) * 3, h = u(rng) * 0.5;
        const cuboid_t q = box(x - h, y - h, z - h, x + h, y + h, z + h);
        ASSERT_EQ(wires_team.search_neighbor_by_cuboid(q), wires_one.search_neighbor_by_cuboid(q)) << i;
    }
    EXPECT_EQ(wires_team.search_neighbor_in_order(everywhere),
              wires_one.search_neighbor_in_order(everywhere));
}

// A gather that leaves out one group of objects (the pieces of the polygon
// whose box asks) gives the whole gather without them, in its order; so does
// the same gather from a copy of the grid without that group, which never
// reads their entries. A negative group leaves nothing out.
TEST(SimpleGridQuery, LeavingOutAGroupKeepsTheRestInOrder) {
    media m;
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::int32_t> groups;
    for (int i = 0; i < 900; ++i) {
        const double x = u(rng) * 10, y = u(rng) * 10, z = u(rng) * 2.4;
        const double a = u(rng) * M_PI, len = 0.2 + u(rng) * 4, wd = 0.01 + u(rng) * 0.3;
        const double cx = std::cos(a), sy = std::sin(a);
        const point2 p0{x, y}, p1{x + len * cx, y + len * sy};
        if (i % 5 == 0)
            m.add_box(box(x, y, z, x + wd, y + wd, z + 0.3));
        else
            m.add_prism({p0, p1, {p1.coord[0] - sy * wd, p1.coord[1] + cx * wd}}, z, z + 0.3);
        // Objects i % 7 in 0..3 are group 0, 4 and 5 are group 1, and 6 is group -1, which the
        // loop below never leaves out.
        groups.push_back(static_cast<std::int32_t>(i % 7 < 4 ? 0 : i % 7 < 6 ? 1 : -1));
    }
    grid_t whole;
    whole.initialize(m.list, box(0, 0, 0, 10, 10, 3), 8, 8);
    for (const std::int32_t left_out : {0, 1}) {
        grid_t without;
        // Builds a copy of whole without the entries of objects in group left_out; groups is
        // indexed by position in m.list.
        without.initialize_without(whole, groups, left_out);
        EXPECT_LT(without.entry_count(), whole.entry_count());
        for (int i = 0; i < 150; ++i) {
            const double x = -1 + u(rng) * 12, y = -1 + u(rng) * 12, z = -1 + u(rng) * 5, h = u(rng);
            const cuboid_t q = box(x - h, y - h * 0.7, z - h * 0.3, x + h, y + h * 0.7, z + h * 0.3);
            const double reach = u(rng) * 3;
            const std::vector<const medium_block*> all = whole.search_boxes_near(q, reach);
            std::vector<const medium_block*> expected;
            // Finds the group of each returned block from its position in m.list.
            for (const medium_block* b : all)
                if (groups[static_cast<std::size_t>(std::find(m.list.begin(), m.list.end(), b) -
                                                    m.list.begin())] != left_out)
                    expected.push_back(b);
            // Passing the group table and left_out filters the result while keeping the order of
            // the full gather.
            EXPECT_EQ(whole.search_boxes_near(q, reach, &groups, left_out), expected) << "query " << i;
            EXPECT_EQ(without.search_boxes_near(q, reach), expected) << "query " << i;
            // A left-out group of -1 leaves nothing out, so the full gather comes back unchanged.
            EXPECT_EQ(whole.search_boxes_near(q, reach, &groups, -1), all) << "query " << i;
            if (HasFailure()) return;
        }
    }
}

// The conductor grid finds its objects through their positions, the
// dielectric grid through the pointers it keeps: over blocks of the same
// shapes, in the same order and with the same entering rule, every query
// gives the same blocks in the same order.
TEST(SimpleGridQuery, ConductorGridAnswersAsTheDielectricGrid) {
    media m;
    testing::conductor_layout t;
    std::mt19937_64 rng(53);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 1500; ++i) {
        const double x = -1 + u(rng) * 12, y = -1 + u(rng) * 12, z = u(rng) * 2.4;
        if (i % 3 == 0) {
            const std::vector<point2> v{
                {x, y}, {x + 2 * u(rng) + 0.1, y + 0.05}, {x + 0.05, y + 1.5 * u(rng) + 0.1}};
            // Both collections receive identical shapes in the same order, so position i names the
            // same shape in each.
            m.add_prism(v, z, z + 0.2);
            t.add_prism(v, z, z + 0.2);
        } else {
            const cuboid_t b = box(x, y, z, x + u(rng) * 2, y + u(rng) * 0.4, z + u(rng) * 0.5);
            m.add_box(b);
            t.add_box(b);
        }
    }
    // Two blocks wholly outside the grid.
    m.add_box(box(30, 30, 0, 31, 31, 1));
    t.add_box(box(30, 30, 0, 31, 31, 1));
    // The fixture's block list is copied into a vector of const pointers to pass to initialize and
    // to index by position.
    const std::vector<const wire_block*> wires(t.layout.all_blocks.begin(), t.layout.all_blocks.end());
    // Blocks of the two kinds cannot be compared directly, so each result is mapped to positions
    // in its own list.
    const auto position = [](const auto& list, const auto* o) {
        return std::find(list.begin(), list.end(), o) - list.begin();
    };
    const auto positions = [&](const auto& list, const auto& found) {
        std::vector<long> r;
        for (const auto* o : found) r.push_back(position(list, o));
        return r;
    };
    for (bool by_footprint : {false, true}) {
        grid_t dielectric;
        simple_grid_spacemgr<wire_block, 1800> conductor;
        dielectric.enter_by_footprint = conductor.enter_by_footprint = by_footprint;
        dielectric.initialize(m.list, box(0, 0, 0, 10, 10, 3), 1, 8);
        conductor.initialize(wires, box(0, 0, 0, 10, 10, 3), 1, 8);
        // With the same shapes and entering rule, the two grids must store the same number of
        // entries.
        ASSERT_EQ(conductor.entry_count(), dielectric.entry_count());
        ASSERT_GT(conductor.entry_count(), 0u);
        std::vector<const wire_block*> chosen;
        std::vector<const medium_block*> chosen_media;
        // The candidates are taken at the same positions in both lists, so the filtered answers
        // are comparable.
        for (std::size_t i = 0; i < wires.size(); i += 3) {
            chosen.push_back(wires[i]);
            chosen_media.push_back(m.list[i]);
        }
        for (int i = 0; i < 150; ++i) {
            const double x = -2 + u(rng) * 14, y = -2 + u(rng) * 14, z = -1 + u(rng) * 5, h = u(rng) * 2;
            const cuboid_t q = box(x - h, y - h * 0.5, z - h * 0.3, x + h, y + h * 0.5, z + h * 0.3);
            SCOPED_TRACE(i);
            // Each of the four queries must yield the same positions in the same order for both
            // block kinds.
            EXPECT_EQ(positions(wires, conductor.search_neighbor_by_cuboid(q)),
                      positions(m.list, dielectric.search_neighbor_by_cuboid(q)));
            EXPECT_EQ(positions(wires, conductor.search_neighbor_in_order(q)),
                      positions(m.list, dielectric.search_neighbor_in_order(q)));
            EXPECT_EQ(positions(wires, conductor.search_boxes_near(q, h)),
                      positions(m.list, dielectric.search_boxes_near(q, h)));
            EXPECT_EQ(positions(wires, conductor.search_neighbor_among(q, chosen)),
                      positions(m.list, dielectric.search_neighbor_among(q, chosen_media)));
        }
    }
}

}  // namespace
}  // namespace tolvar
