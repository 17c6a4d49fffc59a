// Grid cells whose lists are empty reach as far as the nearest block allows,
// not only the grid's reach: a point far from every conductor gets (nearly)
// its true distance, never more, and every answer a grid gave within its old
// reach stays the same.

#include "spatial/empty_cell_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/convex_decomposition.h"
#include "layout_fixture.h"
#include "spatial/index_options.h"
#include "spatial/space_pairings.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::box;
using testing::brute_nearest;
using testing::conductor_layout;
using testing::random_layout;
using kind = kinds::spacemgr_kind;

constexpr double tol = 1e-9;

using testing::quiet_debug;

TEST(EmptyCellReach, ChessboardTransformMatchesAScan) {
    const std::uint64_t counts[3] = {7, 5, 6};
    const double origin[3] = {0, 0, 0};
    std::mt19937_64 rng(3);
    for (int occupied : {0, 1, 3, 12}) {
        empty_cell_reach r;
        r.start(origin, 1.0, counts);
        std::vector<std::uint64_t> cells;
        for (int k = 0; k < occupied; ++k) {
            const std::uint64_t i = rng() % r.parts.size();
            r.parts[i].lo[0] = r.parts[i].hi[0] = 0.5;
            cells.push_back(i);
        }
        r.transform();
        for (std::uint64_t x = 0; x < 7; ++x)
            for (std::uint64_t y = 0; y < 5; ++y)
                for (std::uint64_t z = 0; z < 6; ++z) {
                    long long best = -1;
                    for (std::uint64_t i : cells) {
                        const long long cx = i / 30, cy = i / 6 % 5, cz = i % 6;
                        const long long d =
                            std::max({std::llabs(cx - (long long)x), std::llabs(cy - (long long)y),
                                      std::llabs(cz - (long long)z)});
                        if (best < 0 || d < best) best = d;
                    }
                    const std::uint16_t got = r.rings[r.index(x, y, z)];
                    if (best < 0)
                        EXPECT_EQ(got, empty_cell_reach::unreached);
                    else
                        EXPECT_EQ(got, best) << occupied << " occupied, cell " << x << " " << y << " " << z;
                }
    }
}

// Beyond the transform's largest count a cell still gets a bound no larger
// than its distance, and a grid of no block the fallback.
TEST(EmptyCellReach, CellsBeyondTheLargestCountStayBelowTheirDistance) {
    const std::uint64_t counts[3] = {70000, 1, 1};
    const double origin[3] = {0, 0, 0};
    empty_cell_reach r;
    r.start(origin, 1.0, counts);
    r.transform();
    EXPECT_EQ(r.lower_bound(5, 0, 0, 123.0), 123.0);
    r.add(shape_t(box(0.2, 0.2, 0.2, 0.4, 0.4, 0.4)));
    r.transform();
    for (std::uint64_t x : {1, 6, 7, 60000, 65534, 65535, 65536, 69999}) {
        const double truth = x + 0.5 - 0.4;
        const double bound = r.lower_bound(x, 0, 0, 1e9);
        EXPECT_LE(bound, truth) << x;
        // Exact near the box, within a cell beyond the exact rings, and
        // held at the largest count beyond it.
        EXPECT_GE(bound, x <= empty_cell_reach::exact_rings ? truth - 1e-6
                         : x < empty_cell_reach::unreached  ? truth - 1.0
                                                            : empty_cell_reach::unreached - 1.0)
            << x;
    }
}

// The layouts of the far-point table: each in a tall window, so that most of
// its cells lie far from every block.
std::unique_ptr<conductor_layout> one_box() {
    auto t = std::make_unique<conductor_layout>();
    t->add_box(box(0, 0, 0, 2, 1, 0.5));
    t->finish(0.05, box(-6, -6, -6, 8, 7, 9), box(-6, -6, -6, 8, 7, 9));
    return t;
}

// A polygon of n vertices round (5, 5), split into its pieces, 0.6 high;
// radius 5 all round (the disc) or alternately 5 and 3.5 (a star); over a
// ground plate, in the window of the walk benchmark.
std::unique_ptr<conductor_layout> polygon_pieces(int n, bool star) {
    auto t = std::make_unique<conductor_layout>();
    nprism_large_t polygon;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.5) / n, r = star && i % 2 == 1 ? 3.5 : 5.0;
        polygon.vertices.push_back({5 + r * std::cos(a), 5 + r * std::sin(a)});
    }
    polygon.count = polygon.vertices.size();
    polygon.z0 = 1.0;
    polygon.z1 = 1.6;
    std::vector<nprism_large_t> pieces;
    EXPECT_TRUE(convex_decomposition(polygon, pieces));
    double shortest = 1e9;
    for (const nprism_large_t& p : pieces) {
        const nprism_t q = p.to_nprism();
        t->add_prism(std::vector<point2>(q.vertices, q.vertices + q.count), q.z0, q.z1);
        for (std::size_t k = 0; k < q.count; ++k) {
            const point2& u = q.vertices[k];
            const point2& v = q.vertices[(k + 1) % q.count];
            shortest = std::min(shortest, std::hypot(u.x() - v.x(), u.y() - v.y()));
        }
    }
    t->add_box(box(-6, -6, 0, 16, 16, 0.5));
    // The shortest piece edge as the wire width, as the layout pipeline sets it.
    t->finish(shortest, box(-6, -6, 0, 16, 16, 8), box(-6, -6, 0, 16, 16, 8));
    return t;
}

using grid_none_nd = space_pairing_t<kind::grid_none_nd>;

TEST(EmptyCellReach, FarPointsGetTheirTrueDistance) {
    struct layout_case {
        const char* name;
        std::unique_ptr<conductor_layout> t;
    };
    layout_case cases[] = {{"one box", one_box()},
                           {"star of 1000 vertices", polygon_pieces(1000, true)},
                           {"disc of 1000", polygon_pieces(1000, false)}};
    for (layout_case& c : cases) {
        const circuit_layout& layout = c.t->layout;
        index_options config;
        quiet_debug quiet;
        grid_none_nd widened, capped;
        capped.manager_a.widen_empty_cells = false;
        widened.initialize(config, layout);
        capped.initialize(config, layout);
        const double length = widened.manager_a.cell_length, reach = widened.manager_a.scope;
        const cuboid_t& space = layout.raw.window.critical_box;
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        int far = 0, capped_far = 0;
        double worst_ratio = 1.0;
        for (int i = 0; i < 3000; ++i) {
            point3 p;
            for (int a = 0; a < 3; ++a)
                p.coord[a] = space.min.coord[a] + u(rng) * (space.max.coord[a] - space.min.coord[a]);
            const double d = brute_nearest(layout, p);
            candidate_list_cache a{}, b{}, a0{}, b0{};
            const nearest_info r = widened.nearest(p, 1e9, a, b);
            const nearest_info old = capped.nearest(p, 1e9, a0, b0);
            ASSERT_LE(r.distance.value, d + tol) << c.name;
            if (d < 3 * length) continue;
            // Far from every block: within two cells of the true distance,
            // where the grid alone stopped at its reach and the cell's half.
            ++far;
            EXPECT_EQ(r.block, nullptr) << c.name;
            EXPECT_GE(r.distance.value, d - 2 * length - tol) << c.name;
            worst_ratio = std::min(worst_ratio, r.distance.value / d);
            if (old.distance.value <= reach + length / 2 + tol) ++capped_far;
        }
        EXPECT_GT(far, 300) << c.name;
        EXPECT_EQ(capped_far, far) << c.name;
        EXPECT_GT(worst_ratio, 0.3) << c.name;
    }
}

// Blocks of every kind over [0, 10]^2 x [0, 2] in a window reaching 10
// above them.
std::unique_ptr<conductor_layout> tall_random_layout(std::uint64_t seed, int count) {
    auto t = random_layout(seed, count);
    t->finish(0.1, box(-4, -4, -2, 14, 14, 12), box(-4, -4, -2, 14, 14, 12));
    return t;
}

// Every pairing whose grids widen their empty cells, over random layouts in
// a tall window: the answers are those of a scan of every block wherever a
// block is found, never beyond the nearest block where none is, and
// identical to those of the unwidened grids wherever those found a block.
template <kind K>
void compare_with_unwidened(const conductor_layout& t, std::uint64_t seed, int& improved) {
    using pairing = space_pairing_t<K>;
    index_options config;
    config.spacemgr_type = K;
    quiet_debug quiet;
    pairing widened, capped;
    capped.manager_a.widen_empty_cells = false;
    if constexpr (requires { capped.manager_b.widen_empty_cells; })
        capped.manager_b.widen_empty_cells = false;
    widened.initialize(config, t.layout);
    capped.initialize(config, t.layout);
    const cuboid_t& window = t.layout.raw.window.window;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    candidate_list_cache walk_a{}, walk_b{};
    for (int i = 0; i < 1500; ++i) {
        point3 p;
        for (int a = 0; a < 3; ++a)
            p.coord[a] = window.min.coord[a] + u(rng) * (window.max.coord[a] - window.min.coord[a]);
        const double d = brute_nearest(t.layout, p);
        for (double max : {1e9, 0.3}) {
            candidate_list_cache a{}, b{}, a0{}, b0{};
            const nearest_info kept = widened.nearest(p, max, walk_a, walk_b);
            const nearest_info r = widened.nearest(p, max, a, b);
            const nearest_info old = capped.nearest(p, max, a0, b0);
            const std::string at = "type " + std::to_string(K) + ", seed " + std::to_string(seed) + " at (" +
                                   std::to_string(p.x()) + ", " + std::to_string(p.y()) + ", " +
                                   std::to_string(p.z()) + "), max " + std::to_string(max);
            for (const nearest_info& n : {kept, r}) {
                ASSERT_LE(n.distance.value, std::min(d, max) + tol) << at;
                ASSERT_GE(n.bound.value, n.distance.value - tol) << at;
                if (n.block != nullptr) {
                    ASSERT_NEAR(n.distance.value, d, tol) << at;
                } else {
                    ASSERT_EQ(n.distance.value, n.bound.value) << at;
                }
            }
            if (old.block != nullptr) {
                ASSERT_EQ(r.block, old.block) << at;
                ASSERT_EQ(r.distance.value, old.distance.value) << at;
                ASSERT_EQ(r.bound.value, old.bound.value) << at;
            } else {
                ASSERT_GE(r.distance.value, old.distance.value - tol) << at;
                if (r.distance.value > old.distance.value + 0.1) ++improved;
            }
        }
    }
}

TEST(EmptyCellReach, AnswersMatchAScanOfEveryBlockInEveryGridPairing) {
    for (std::uint64_t seed : {1, 2}) {
        auto t = tall_random_layout(seed, 120);
        int improved[5] = {};
        compare_with_unwidened<kind::grid_none_nd>(*t, seed, improved[0]);
        compare_with_unwidened<kind::hybrid_grid>(*t, seed, improved[1]);
        compare_with_unwidened<kind::hybrid_grid_nd>(*t, seed, improved[2]);
        compare_with_unwidened<kind::hybrid_hybrid>(*t, seed, improved[3]);
        compare_with_unwidened<kind::hybrid_none>(*t, seed, improved[4]);
        if (HasFailure()) return;
        EXPECT_GT(improved[0], 100) << "seed " << seed;
    }
}

// After the build, no block lies within an empty cell's reach beyond the
// cell: the empty list is complete up to its widened scope.
TEST(EmptyCellReach, EmptyListsStayComplete) {
    struct layout_case {
        const char* name;
        std::unique_ptr<conductor_layout> t;
    };
    layout_case cases[] = {{"random", tall_random_layout(5, 150)},
                           {"disc of 1000", polygon_pieces(1000, false)}};
    for (layout_case& c : cases) {
        index_options config;
        quiet_debug quiet;
        grid_none_nd index;
        index.initialize(config, c.t->layout);
        const auto& grid = index.manager_a;
        int empty = 0, widened = 0;
        for (std::uint64_t i = 0; i < grid.cell_count; i += 3) {
            const candidate_list& list = grid.cells[i].list;
            if (!list.candidates.empty()) continue;
            ++empty;
            if (list.scope.value > grid.scope.value + tol) ++widened;
            double nearest = 1e300;
            for (const wire_block* b : c.t->layout.all_blocks)
                nearest = std::min(nearest, manhattan_distance(list.centre, b->shape).value);
            ASSERT_GE(nearest, list.scope.value + list.half.value - tol) << c.name << ", cell " << i;
            // Close to the bound the cell allows: within one cell length.
            if (nearest > list.half.value + grid.scope.value + grid.cell_length) {
                EXPECT_GE(list.scope.value + list.half.value, nearest - grid.cell_length - tol) << c.name;
            }
        }
        EXPECT_GT(empty, 100) << c.name;
        EXPECT_GT(widened, empty / 2) << c.name;
    }
}

}  // namespace
}  // namespace tolvar
