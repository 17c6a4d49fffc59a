// The simple, octree and grid managers on their own: cell geometry, reach,
// splitting, scope halving, cell lookup and the multi-threaded build.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "layout_fixture.h"
#include "spatial/grid_spacemgr.h"
#include "spatial/index_options.h"
#include "spatial/octree_spacemgr.h"
#include "spatial/simple_spacemgr.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::box;
using testing::conductor_layout;

// n tiny boxes inside the cell of half side 1 round the origin: each
// overlaps the cell, so none is ever dominated or pruned.
std::vector<const wire_block*> boxes_inside(conductor_layout& t, int n) {
    std::vector<const wire_block*> r;
    for (int i = 0; i < n; ++i) {
        const double x = -0.9 + 0.08 * i;
        r.push_back(t.add_box(box(x, -0.5, -0.5, x + 0.01, 0.5, 0.5)));
    }
    return r;
}

TEST(OctreeNode, SplitsPastTheListLimitDownToTheDepthLimit) {
    index_options config;
    conductor_layout t;
    const auto blocks = boxes_inside(t, 21);
    const thresholder<20, 12> thr;
    for (int depth : {12, 13}) {
        octree_node<spacemgr_all> node;
        node.reset(config, {0, 0, 0}, 1.0, 0.5, depth);
        for (int i = 0; i < 20; ++i) node.try_insert(blocks[i], thr);
        EXPECT_FALSE(node.children);
        node.try_insert(blocks[20], thr);
        EXPECT_EQ(node.children != nullptr, depth == 12) << "depth " << depth;
    }
}

TEST(OctreeNode, ChildrenOfASplitKeepOrHalveTheScope) {
    conductor_layout t;
    const auto blocks = boxes_inside(t, 3);
    struct scope_case {
        double rate;
        int depth;
        double child_scope;
    };
    // Down to depth 6 the children take the scope rate, deeper they halve.
    const scope_case cases[] = {{1.0, 5, 0.4}, {1.0, 6, 0.2}, {0.7, 5, 0.28}, {0.7, 6, 0.2}};
    for (const scope_case& c : cases) {
        index_options config;
        config.spacemgr_scope_rate = c.rate;
        octree_node<spacemgr_all> node;
        node.reset(config, {0, 0, 0}, 1.0, 0.4, c.depth);
        for (const wire_block* b : blocks) node.try_insert(b, thresholder<20, 12>{});
        node.split();
        ASSERT_TRUE(node.children);
        EXPECT_TRUE(node.list.candidates.empty());
        for (int i = 0; i < 8; ++i) {
            const candidate_list& child = node.children[i].list;
            EXPECT_EQ(node.children[i].depth, c.depth + 1);
            EXPECT_DOUBLE_EQ(child.half.value, 0.5);
            EXPECT_DOUBLE_EQ(child.scope.value, c.child_scope);
            for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(std::fabs(child.centre.coord[a].value), 0.5);
        }
        // A point within 1e-10 below a centre plane belongs to the plus side.
        const candidate_list& leaf = node.locate({-5e-11, -0.3, 0.3});
        EXPECT_EQ(&leaf, &node.children[1 | 4].list);
        EXPECT_EQ(&node.locate({-2e-10, -0.3, 0.3}), &node.children[4].list);
    }
}

TEST(OctreeNode, ABlockExactlyAtTheReachIsNotInserted) {
    index_options config;
    conductor_layout t;
    const wire_block* at_reach = t.add_box(box(1.5, -0.2, -0.2, 2, 0.2, 0.2));  // lower 0.5
    const wire_block* within = t.add_box(box(1.5 - 2e-10, -0.2, -0.2, 2, 0.2, 0.2));
    octree_node<spacemgr_all> node;
    node.reset(config, {0, 0, 0}, 1.0, 0.5, 0);
    node.try_insert(at_reach, thresholder<20, 12>{});
    EXPECT_TRUE(node.list.candidates.empty());
    node.try_insert(within, thresholder<20, 12>{});
    EXPECT_EQ(node.list.candidates.size(), 1u);
}

TEST(OctreeManager, RootCoversTheSpaceWithItsScope) {
    index_options config;
    conductor_layout t;
    t.add_box(box(0.2, 0.2, 0.2, 0.4, 0.4, 0.4));
    octree_spacemgr<spacemgr_all> octree;
    octree.initialize(config, box(0, 0, 0, 2, 1, 0.5), t.layout);
    EXPECT_DOUBLE_EQ(octree.root.list.half.value, 1.0);
    EXPECT_DOUBLE_EQ(octree.root.list.scope.value, 1.0 / 32);
    EXPECT_EQ(octree.thr.list_limit, 20);
    EXPECT_EQ(octree.thr.depth_limit, 12);
    config.spacemgr_depth = 6;
    config.spacemgr_list = 3;
    octree.initialize(config, box(0, 0, 0, 2, 1, 0.5), t.layout);
    EXPECT_DOUBLE_EQ(octree.root.list.scope.value, 1.0 / 4);
    EXPECT_EQ(octree.thr.list_limit, 3);
}

TEST(SimpleManager, ReachRunsFromHalfTheLargestExtentToZeroAtTheCube) {
    index_options config;
    conductor_layout t;
    const wire_block* inside = t.add_box(box(1, 0.5, 0.5, 1.5, 1, 1));
    t.add_box(box(5, 0, 0, 6, 1, 1));  // outside the cube: never listed
    simple_spacemgr<spacemgr_all> simple;
    simple.initialize(config, box(0, 0, 0, 4, 2, 2), t.layout);
    ASSERT_EQ(simple.list.candidates.size(), 1u);
    EXPECT_EQ(simple.list.candidates[0].block, inside);
    candidate_list_cache cache{};
    cache.list = &simple.locate({});
    EXPECT_DOUBLE_EQ(cache.get_scope({2, 1, 1}).value, 2.0);
    EXPECT_DOUBLE_EQ(cache.get_scope({4, 1, 1}).value, 0.0);
}

// The grid manager types as the pairings use them.
using octree_grid = basic_grid_spacemgr<octree_node<spacemgr_manhattan>, 20, 16>;
using octree_grid_incline = basic_grid_spacemgr<octree_node<spacemgr_nonmanhattan>, 20, 16>;
using incline_grid = basic_grid_spacemgr<incline_node<spacemgr_nonmanhattan>, 20, 16>;
using base_grid_all = basic_grid_spacemgr<base_grid_node<spacemgr_all_unpruned>, 20, 10>;

TEST(GridManager, CellLengthScopeAndCountsByCellType) {
    const cuboid_t space = box(0, 0, 0, 10, 10, 1);
    struct expect_case {
        const char* name;
        int row;  // 0 octree cells, 1 octree non-Manhattan, 2 incline, 3 base
        double wire_width;
        bool tsv;
        double length, scope;
        std::uint64_t counts[3];
    };
    const expect_case cases[] = {
        // S = 10/256 and L = max(S, 0.51 x 1): the grid overhangs by 0.1 and 0.01.
        {"octree cells", 0, 0.01, false, 0.51, 10.0 / 256, {20, 20, 2}},
        {"octree non-Manhattan cells", 1, 0.01, false, 0.3125, 0.3125, {32, 32, 4}},
        {"incline cells", 2, 0.01, false, 0.3125, 0.3125, {32, 32, 4}},
        // L = max(cube root of 100 / 1e6, 20 w), S = L / (1 + volume ratio 0.25).
        {"base cells", 3, 0.01, false, 0.2, 0.16, {50, 50, 5}},
        {"octree cells with vias", 0, 0.1, true, 2.0, 0.8, {5, 5, 1}},
        {"incline cells with vias", 2, 0.01, true, 0.3125, 0.3125, {32, 32, 4}},
    };
    for (const expect_case& c : cases) {
        SCOPED_TRACE(c.name);
        index_options config;
        conductor_layout t;
        t.layout.wire_width = c.wire_width;
        t.layout.has_tsv = c.tsv;
        t.layout.volume_ratio = 0.25;
        double length = 0, scope = 0;
        std::uint64_t n[3] = {};
        cuboid_t grid_box{};
        auto take = [&](auto& grid) {
            grid.initialize(config, space, t.layout);
            length = grid.cell_length;
            scope = grid.scope;
            n[0] = grid.nx;
            n[1] = grid.ny;
            n[2] = grid.nz;
            grid_box = grid.grid_box;
            EXPECT_EQ(grid.cell_count, n[0] * n[1] * n[2]);
        };
        if (c.row == 0) {
            octree_grid g;
            take(g);
        } else if (c.row == 1) {
            octree_grid_incline g;
            take(g);
        } else if (c.row == 2) {
            incline_grid g;
            take(g);
        } else {
            base_grid_all g;
            take(g);
        }
        EXPECT_NEAR(length, c.length, 1e-12);
        EXPECT_NEAR(scope, c.scope, 1e-12);
        EXPECT_EQ(n[0], c.counts[0]);
        EXPECT_EQ(n[1], c.counts[1]);
        EXPECT_EQ(n[2], c.counts[2]);
        // Centred on the space.
        for (int a = 0; a < 3; ++a) {
            const double overhang = (n[a] * length - (space.max.coord[a] - space.min.coord[a])) / 2;
            EXPECT_NEAR(grid_box.min.coord[a].value, space.min.coord[a] - overhang, 1e-12);
            EXPECT_NEAR(grid_box.max.coord[a].value, space.max.coord[a] + overhang, 1e-12);
        }
    }
}

TEST(GridManager, FlatSpaceStillGetsCells) {
    index_options config;
    conductor_layout t;
    t.layout.wire_width = 0;
    octree_grid grid;
    grid.initialize(config, box(1, 1, 1, 1, 1, 1), t.layout);
    EXPECT_GT(grid.cell_length.value, 0);
    EXPECT_EQ(grid.cell_count, 1u);
    base_grid_all flat;
    flat.initialize(config, box(0, 0, 0, 10, 10, 0), t.layout);
    EXPECT_GT(flat.cell_length.value, 0);
    EXPECT_EQ(flat.nz, 1u);
}

TEST(GridManager, PointsOutsideTheGridUseTheBorderCells) {
    index_options config;
    conductor_layout t;
    const wire_block* far = t.add_box(box(20, 20, 20, 21, 21, 21));
    octree_grid grid;
    grid.initialize(config, box(0, 0, 0, 10, 10, 1), t.layout);
    EXPECT_EQ(&grid.cell_of({-5, -5, -5}), &grid.cells[0]);
    EXPECT_EQ(&grid.cell_of({50, 50, 50}), &grid.cells[grid.cell_count - 1]);
    EXPECT_EQ(&grid.cell_of({10.1 + 0.51 * 0.5, 0, 0}), &grid.cells[grid.index(19, 0, 0)]);
    // A block that does not come within the scope of the grid is in no cell.
    for (std::uint64_t i = 0; i < grid.cell_count; ++i)
        for (const auto& c : grid.cells[i].list.candidates) EXPECT_NE(c.block, far);
}

// A point's cell along an axis is the floor of its offset in cells, clamped
// to the grid: on the cells' planes, a rounding step either side, beyond
// both ends and at no number.
TEST(GridManager, ACellIndexIsTheClampedFloorOfTheOffset) {
    index_options config;
    conductor_layout t;
    octree_grid grid;
    grid.initialize(config, box(0.3, -1.7, 0.1, 10.3, 4.3, 1.1), t.layout);
    const double length = grid.cell_length.value;
    const std::uint64_t counts[3] = {grid.nx, grid.ny, grid.nz};
    for (int a = 0; a < 3; ++a) {
        const std::uint64_t n = counts[a];
        const double origin = grid.grid_box.min.coord[a].value;
        std::vector<double> at = {-1e300, -std::numeric_limits<double>::infinity(), 1e300,
                                  std::numeric_limits<double>::infinity(), std::nan("")};
        for (std::uint64_t k = 0; k <= n + 1; ++k) {
            const double plane = origin + static_cast<double>(k) * length;
            at.insert(at.end(), {plane, std::nextafter(plane, -1e300), std::nextafter(plane, 1e300),
                                 plane - 0.5 * length});
        }
        for (const double c : at) {
            point3 p{grid.grid_box.min.coord[0], grid.grid_box.min.coord[1], grid.grid_box.min.coord[2]};
            p.coord[a] = c;
            const double f = std::floor((c - origin) / length);
            const std::uint64_t want =
                !(f >= 0.0) ? 0 : (f > static_cast<double>(n - 1) ? n - 1 : static_cast<std::uint64_t>(f));
            EXPECT_EQ(grid.axis_cell(p, a, n), want) << "axis " << a << " at " << c;
        }
    }
}

TEST(GridManager, VariableScopeHalvesCrowdedCellsOnly) {
    conductor_layout t;
    // Twelve thin cylinders inside the cell that holds (0.5, 0.5, 0.5) in a
    // grid of cells 0.031251 long.
    for (int i = 0; i < 12; ++i) t.add_cylinder(0.502 + 0.002 * i, 0.51, 0.505, 0.52, 0.001);
    t.layout.wire_width = 0.001;
    for (bool variable : {false, true}) {
        index_options config;
        config.spacemgr_grid_scope_variable = variable;
        config.spacemgr_list_incline = 4;
        config.spacemgr_depth_incline = 2;
        incline_grid grid;
        grid.initialize(config, box(0, 0, 0, 1, 1, 1), t.layout);
        const incline_node<spacemgr_nonmanhattan>& cell = grid.cell_of({0.5, 0.5, 0.5});
        const double s = grid.scope;
        // Halving stops at the depth limit; the list may stay long.
        EXPECT_EQ(cell.halvings, variable ? 2 : 0);
        EXPECT_DOUBLE_EQ(cell.list.scope.value, variable ? s / 4 : s);
        candidate_list_cache cache{};
        cache.list = &cell.list;
        EXPECT_DOUBLE_EQ(cache.get_scope(cell.list.centre).value,
                         (variable ? s / 4 : s) + grid.cell_length / 2);
    }
}

// Every cell, and every octree leaf below it, with the same candidates in
// the same order.
template <spacemgr_t K>
void expect_same_cell(const octree_node<K>& a, const octree_node<K>& b) {
    ASSERT_EQ(a.children != nullptr, b.children != nullptr);
    if (a.children) {
        for (int i = 0; i < 8; ++i) expect_same_cell(a.children[i], b.children[i]);
        return;
    }
    ASSERT_EQ(a.list.candidates.size(), b.list.candidates.size());
    for (std::size_t i = 0; i < a.list.candidates.size(); ++i) {
        EXPECT_EQ(a.list.candidates[i].block, b.list.candidates[i].block);
        EXPECT_EQ(a.list.candidates[i].lower.value, b.list.candidates[i].lower.value);
    }
    EXPECT_EQ(a.list.bound.value, b.list.bound.value);
}
template <class Node>
void expect_same_cell(const Node& a, const Node& b) {
    ASSERT_EQ(a.list.candidates.size(), b.list.candidates.size());
    for (std::size_t i = 0; i < a.list.candidates.size(); ++i) {
        EXPECT_EQ(a.list.candidates[i].block, b.list.candidates[i].block);
        EXPECT_EQ(a.list.candidates[i].lower.value, b.list.candidates[i].lower.value);
    }
    EXPECT_EQ(a.list.scope.value, b.list.scope.value);
    EXPECT_EQ(a.halvings, b.halvings);
}

template <class Grid>
void expect_same_build(const circuit_layout& layout, const cuboid_t& space, int threads, bool multi) {
    index_options config;
    config.spacemgr_grid_scope_variable = true;
    config.spacemgr_list = config.spacemgr_list_incline = 6;
    Grid single, team;
    {
        testing::quiet_debug log;
        single.initialize(config, space, layout);
        EXPECT_NE(log.text.find("single thread space management starts.\n"), std::string::npos);
    }
    config.build_threads = threads;
    {
        testing::quiet_debug log;
        team.initialize(config, space, layout);
        EXPECT_NE(log.text.find(multi ? "multhread space management starts.\n"
                                      : "single thread space management starts.\n"),
                  std::string::npos);
    }
    ASSERT_EQ(single.cell_count, team.cell_count);
    for (std::uint64_t i = 0; i < single.cell_count; ++i) {
        expect_same_cell(single.cells[i], team.cells[i]);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Every cell holds the list it gets when each block of the layout, in order,
// is offered to it alone: the grid's choice of cells to offer a block to,
// and the order it fills them in, change nothing.
template <class Grid>
void expect_lists_of_every_block(const circuit_layout& layout, const cuboid_t& space, int threads) {
    index_options config;
    config.spacemgr_grid_scope_variable = true;
    config.spacemgr_list = config.spacemgr_list_incline = 6;
    config.build_threads = threads;
    Grid grid;
    // The lists as the offers leave them: refining and the widened reach of
    // empty cells come after, and have tests of their own.
    grid.refine_lists = false;
    grid.widen_empty_cells = false;
    {
        testing::quiet_debug log;
        grid.initialize(config, space, layout);
    }
    const double half = grid.cell_length / 2.0;
    for (std::uint64_t i = 0; i < grid.cell_count; ++i) {
        auto& cell = grid.cells[i];
        typename std::remove_reference_t<decltype(cell)> alone;
        if constexpr (requires { alone.depth; })
            alone.reset(config, cell.list.centre, half, grid.scope, 0);
        else
            alone.reset(config, cell.list.centre, half, grid.scope);
        for (const wire_block* block : layout.all_blocks) {
            if constexpr (requires { alone.depth; })
                alone.try_insert(block, grid.thr);
            else
                alone.offer(block, grid.thr);
        }
        alone.complete();
        expect_same_cell(alone, cell);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(GridManager, CellsHoldTheListsOfEveryBlockOfferedInOrder) {
    // On one thread, and above 5000 blocks on a team. A long wire and the
    // ground plane each reach many cells along x.
    for (const auto& [count, threads] : {std::pair{600, 1}, std::pair{5100, 3}}) {
        SCOPED_TRACE(count);
        auto t = testing::random_layout(13, count, 12.0, 2.0);
        t->add_box(box(-1, 5, 0.5, 13, 5.1, 0.6));
        const cuboid_t space = t->layout.raw.window.window.grown(0.1);
        expect_lists_of_every_block<octree_grid>(t->layout, space, threads);
        expect_lists_of_every_block<incline_grid>(t->layout, space, threads);
        expect_lists_of_every_block<base_grid_all>(t->layout, space, threads);
    }
}

TEST(GridManager, TeamBuildEqualsSingleThreadBuild) {
    // 5001 blocks and four threads build on a team; 5000 never do.
    for (int count : {5000, 5001}) {
        SCOPED_TRACE(count);
        auto t = testing::random_layout(11, count - 1, 40.0, 3.0);
        const cuboid_t space = t->layout.raw.window.window.grown(0.1);
        const bool multi = count > 5000;
        expect_same_build<octree_grid>(t->layout, space, 4, multi);
        expect_same_build<incline_grid>(t->layout, space, 3, multi);
        expect_same_build<base_grid_all>(t->layout, space, 7, multi);
    }
}

}  // namespace
}  // namespace tolvar
