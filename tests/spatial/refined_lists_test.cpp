// Refined lists of the grid-none-nd manager: cells whose unpruned lists are
// long are cut into sub-cells that keep only the entries a scan from there
// can use. Every answer must be bit for bit the answer of the whole list, for
// any point, any limit and any cache history.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/hop_points.h"
#include "layout_fixture.h"
#include "spatial/basic_space_manager.h"
#include "spatial/index_options.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::box;
using testing::conductor_layout;
using grid_none_nd = basic_space_manager<grid_none_nd_manager, unused_spacemgr>;

// Layers of wires 0.1 wide at a pitch of 0.2, cut into segments, running
// along x and y in turn, over a ground plane wider than the window; every
// third layer carries a few cylinders and slanted prisms between its wires.
std::unique_ptr<conductor_layout> wire_layers(std::uint64_t seed, int layers, int tracks, int segments) {
    auto t = std::make_unique<conductor_layout>();
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double length = 2.0, gap = 0.2;
    for (int l = 0; l < layers; ++l) {
        const double z0 = 0.4 + 0.5 * l, z1 = z0 + 0.25;
        for (int k = 0; k < tracks; ++k)
            for (int s = 0; s < segments; ++s) {
                // Ragged segment ends, so that lower bounds rarely tie.
                const double a0 = s * (length + gap) + 0.05 * u(rng), a1 = a0 + length - 0.05 * u(rng);
                const double b0 = k * 0.2, b1 = b0 + 0.1;
                t->add_box(l % 2 == 0 ? box(a0, b0, z0, a1, b1, z1) : box(b0, a0, z0, b1, a1, z1));
                if (l % 3 == 2 && (k * segments + s) % 7 == 0) {
                    const double x = (s + 0.5) * (length + gap), y = b1 + 0.05;
                    t->add_cylinder(x, y, z0, z1, 0.03);
                    t->add_prism(
                        {{x + 0.3, y - 0.02}, {x + 0.6, y}, {x + 0.58, y + 0.03}, {x + 0.28, y + 0.01}}, z0,
                        z1);
                }
            }
    }
    const double extent = std::max(segments * (length + gap), tracks * 0.2);
    const wire_block* ground = t->add_box(box(-2 * extent, -2 * extent, 0.0, 3 * extent, 3 * extent, 0.2));
    t->finish(0.1, 4.0, ground);
    t->layout.volume_ratio = 0.3;
    return t;
}

struct indexes {
    grid_none_nd reference, refined;
};

std::unique_ptr<indexes> build(const conductor_layout& t, const index_options& config) {
    // The build's progress lines are not what is tested here.
    const testing::quiet_debug quiet;
    auto r = std::make_unique<indexes>();
    r->reference.manager_a.refine_lists = false;
    r->reference.initialize(config, t.layout);
    r->refined.initialize(config, t.layout);
    return r;
}

// Points that stress the refinement: anywhere in the managed space, on and
// just off block faces, and on and just off the planes of cells and of their
// sub-cells, where a point may be served by the list of a neighbouring cell.
std::vector<point3> query_points(const grid_none_nd& index, const circuit_layout& layout, std::uint64_t seed,
                                 int count) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const cuboid_t& space = index.managed_space;
    const auto& grid = index.manager_a;
    const double offsets[] = {0.0, 1e-11, -1e-11, 5e-11, -5e-11, 1e-4, -1e-4};
    std::vector<point3> points;
    for (int i = 0; i < count; ++i) {
        point3 p;
        for (int a = 0; a < 3; ++a)
            p.coord[a] = space.min.coord[a] + u(rng) * (space.max.coord[a] - space.min.coord[a]);
        const int kind = i % 3;
        if (kind == 1) {
            // Onto a face of a random block, or just off it.
            const cuboid_t& b = layout.all_blocks[rng() % layout.all_blocks.size()]->shape.outer;
            const int a = static_cast<int>(rng() % 3);
            for (int k = 0; k < 3; ++k)
                p.coord[k] = b.min.coord[k] + u(rng) * (b.max.coord[k] - b.min.coord[k]);
            p.coord[a] = ((rng() & 1) ? b.max.coord[a] : b.min.coord[a]) + offsets[rng() % 7];
        } else if (kind == 2) {
            // Onto a plane of the grid or of a sub-cell (an eighth of a cell
            // and finer), or just off it.
            const int a = static_cast<int>(rng() % 3);
            const double step = grid.cell_length / double(1 << (rng() % 5));
            const double origin = grid.grid_box.min.coord[a];
            const double k = std::floor((p.coord[a] - origin) / step);
            p.coord[a] = origin + k * step + offsets[rng() % 7];
        }
        points.push_back(p);
    }
    return points;
}

void expect_same(const nearest_info& want, const nearest_info& got, const point3& p,
                 const std::string& where) {
    EXPECT_EQ(want.block, got.block) << where << " at " << p.coord[0].value << ", " << p.coord[1].value
                                     << ", " << p.coord[2].value;
    EXPECT_EQ(want.distance.value, got.distance.value) << where;
    EXPECT_EQ(want.bound.value, got.bound.value) << where;
}

// Each point asked with fresh caches and with caches kept from the previous
// point (as a walker keeps them), under a few limits.
void compare(const indexes& x, const std::vector<point3>& points, const std::string& name) {
    candidate_list_cache ra{}, rb{}, fa{}, fb{};
    const double limits[] = {1e9, 0.3, 0.05, 0.0};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point3& p = points[i];
        const double max = limits[i % 4];
        expect_same(x.reference.nearest(p, max, ra, rb), x.refined.nearest(p, max, fa, fb), p,
                    name + ", kept");
        candidate_list_cache a1{}, b1{}, a2{}, b2{};
        expect_same(x.reference.nearest(p, max, a1, b1), x.refined.nearest(p, max, a2, b2), p,
                    name + ", fresh");
        if (::testing::Test::HasFailure()) return;
    }
}

// Walks through the refined index, from and within its managed space.
std::vector<point3> walk(const grid_none_nd& index, std::uint64_t seed, int count) {
    const cuboid_t& space = index.managed_space;
    return test_support::hop_points(index, space, space, seed, static_cast<std::size_t>(count));
}

// How many cells were refined, and the most entries a refined cell's whole
// list held: the comparison means little unless refinement took place.
std::uint64_t refined_cells(const grid_none_nd& index) {
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < index.manager_a.cell_count; ++i)
        n += index.manager_a.cells[i].list.refined != nullptr;
    return n;
}

TEST(RefinedLists, WireLayersAnswerAsTheWholeLists) {
    struct option_case {
        const char* name;
        bool rotated_cube;
        bool scope_variable;
    };
    const option_case cases[] = {
        {"defaults", true, false}, {"no rotated cube", false, false}, {"variable scope", true, true}};
    for (std::uint64_t seed : {1, 2}) {
        auto t = wire_layers(seed, 6, 40, 4);
        for (const option_case& c : cases) {
            index_options config;
            config.rotated_cube = c.rotated_cube;
            config.spacemgr_grid_scope_variable = c.scope_variable;
            const auto x = build(*t, config);
            ASSERT_GT(refined_cells(x->refined), 0u) << c.name;
            EXPECT_EQ(refined_cells(x->reference), 0u);
            const std::string name = std::string(c.name) + ", seed " + std::to_string(seed);
            compare(*x, query_points(x->refined, t->layout, seed, 6000), name + ", points");
            compare(*x, walk(x->refined, seed + 10, 6000), name + ", walks");
            if (HasFailure()) return;
        }
    }
}

TEST(RefinedLists, MixedShapesAnswerAsTheWholeLists) {
    for (std::uint64_t seed : {3, 4}) {
        // Dense enough that cells hold long lists.
        auto t = testing::random_layout(seed, 3000, 8.0, 1.5);
        index_options config;
        const auto x = build(*t, config);
        ASSERT_GT(refined_cells(x->refined), 0u);
        const std::string name = "seed " + std::to_string(seed);
        compare(*x, query_points(x->refined, t->layout, seed, 6000), name + ", points");
        compare(*x, walk(x->refined, seed + 10, 6000), name + ", walks");
        if (HasFailure()) return;
    }
}

// Lattices of small cubes within a cell or two: a refined list that keeps
// more than 256 entries names them by two-byte positions, one that keeps
// more than 2048 boxes keeps its steps apart, and one of thousands of
// entries is refined within the 65535 leaf entries a list may have.
TEST(RefinedLists, CrowdedCellsAnswerAsTheWholeLists) {
    struct lattice_case {
        int across, up;  // cubes along x and y, and along z
        double pitch;
        std::size_t longest;  // the longest refined list had more entries
        bool unpacked;        // some refined list is too long to be packed
    };
    const lattice_case cases[] = {{10, 4, 0.2, 256, false}, {24, 16, 0.08, 8191, true}};
    for (const lattice_case& c : cases) {
        SCOPED_TRACE(c.across);
        testing::conductor_layout t;
        for (int i = 0; i < c.across; ++i)
            for (int j = 0; j < c.across; ++j)
                for (int k = 0; k < c.up; ++k) {
                    const double x = c.pitch * (i + 0.05 * k), y = c.pitch * j, z = 0.4 + c.pitch * k;
                    t.add_box(
                        box(x, y, z, x + c.pitch * (0.2 + 0.01 * j), y + 0.2 * c.pitch, z + 0.25 * c.pitch));
                }
        const wire_block* ground = t.add_box(box(-10, -10, 0.0, 12, 12, 0.2));
        t.finish(0.1, 1.0, ground);
        t.layout.volume_ratio = 0.3;
        index_options config;
        const auto x = build(t, config);
        std::size_t longest = 0;
        bool wide = false, unpacked = false;
        for (std::uint64_t i = 0; i < x->refined.manager_a.cell_count; ++i) {
            const candidate_list& cut = x->refined.manager_a.cells[i].list;
            if (!cut.refined) continue;
            longest = std::max(longest, x->reference.manager_a.cells[i].list.candidates.size());
            wide = wide || cut.refined->wide;
            ASSERT_TRUE(cut.refined->nearest_first);
            EXPECT_EQ(cut.refined->packed, cut.size() <= 2048u);
            unpacked = unpacked || !cut.refined->packed;
            EXPECT_LT(cut.refined->entry_count(), 65535u);
        }
        EXPECT_GT(longest, c.longest);
        ASSERT_TRUE(wide);
        EXPECT_EQ(unpacked, c.unpacked);
        compare(*x, query_points(x->refined, t.layout, 7, 4000), "lattice, points");
        compare(*x, walk(x->refined, 17, 4000), "lattice, walks");
    }
}

// A regular bus of boxes: wire segments on a grid of round coordinates, so
// that many points lie at equal distances from several boxes (above a layer,
// beside abutting segments, midway between wires) and many distances differ
// only by rounding. Such lists are read nearest first; a tie must still go
// to the box the whole list takes first, and the scans must stay short.
TEST(RefinedLists, BoxBusesWithTiesAnswerAsTheWholeLists) {
    struct bus_case {
        const char* name;
        int layers, wires, segments;
        double pitch, width, length;
    };
    const bus_case cases[] = {{"unit pitch", 3, 24, 24, 1.0, 0.5, 1.0},
                              {"fine pitch", 4, 30, 12, 0.3, 0.1, 0.6}};
    for (const bus_case& c : cases) {
        testing::conductor_layout t;
        for (int l = 0; l < c.layers; ++l) {
            const double z0 = 1.2 + 1.3 * l, z1 = z0 + c.width;
            for (int w = 0; w < c.wires; ++w)
                for (int s = 0; s < c.segments; ++s) {
                    const double a0 = s * c.length, a1 = a0 + c.length;
                    const double b0 = w * c.pitch + (c.pitch - c.width) / 2, b1 = b0 + c.width;
                    t.add_box(l % 2 == 0 ? box(a0, b0, z0, a1, b1, z1) : box(b0, a0, z0, b1, a1, z1));
                }
        }
        const wire_block* ground = t.add_box(box(-20, -20, 0.0, 60, 60, 0.4));
        t.finish(c.width, 4.0, ground);
        t.layout.volume_ratio = 0.5;
        index_options config;
        const auto x = build(t, config);
        std::uint64_t sorted = 0;
        for (std::uint64_t i = 0; i < x->refined.manager_a.cell_count; ++i) {
            const candidate_list& cut = x->refined.manager_a.cells[i].list;
            if (!cut.refined) continue;
            ASSERT_TRUE(cut.refined->nearest_first) << c.name;
            ++sorted;
            // Each leaf's steps rise, and it names each box once.
            for (const candidate_list::sub_cell& s : cut.refined->nodes) {
                if (s.last == candidate_list::inner_node) continue;
                std::vector<std::size_t> seen;
                for (std::size_t k = s.first; k < s.last; ++k) {
                    if (k > s.first) {
                        EXPECT_LE(cut.refined->step(k - 1), cut.refined->step(k));
                    }
                    seen.push_back(cut.refined->entry(k));
                }
                std::sort(seen.begin(), seen.end());
                EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
            }
        }
        ASSERT_GT(sorted, 0u) << c.name;
        // Points on the lattice of the wires' round coordinates, and half way
        // between, where ties are exact or differ by rounding.
        std::mt19937_64 rng(11);
        std::vector<point3> lattice;
        const cuboid_t& space = x->refined.managed_space;
        for (int i = 0; i < 6000; ++i) {
            point3 p;
            for (int a = 0; a < 3; ++a) {
                const double step = a == 2 ? 0.05 : c.pitch / 4;
                const double lo = space.min.coord[a], hi = space.max.coord[a];
                const double n = std::floor((hi - lo) / step);
                p.coord[a] = lo + step * static_cast<double>(rng() % static_cast<std::uint64_t>(n));
            }
            lattice.push_back(p);
        }
        compare(*x, lattice, std::string(c.name) + ", lattice");
        // Ties up to rounding are settled by the nearest-first scan itself,
        // not by the fallback to the whole list.
        int settled = 0, asked = 0;
        for (const point3& p : lattice) {
            if (!contains(space, p)) continue;
            candidate_list_cache cache{&x->refined.manager_a.locate(p)};
            if (!cache.list->refined) continue;
            cache.get_scope(p);
            double half;
            const candidate_list::sub_cell& leaf = cache.list->leaf_of(p, half);
            nearest_info answer;
            settled += cache.list->nearest_in_leaf(leaf, half, p, cache.scope.value, answer);
            ++asked;
        }
        ASSERT_GT(asked, 1000) << c.name;
        EXPECT_GT(settled, asked * 97 / 100) << c.name;
        compare(*x, query_points(x->refined, t.layout, 12, 4000), std::string(c.name) + ", points");
        compare(*x, walk(x->refined, 13, 4000), std::string(c.name) + ", walks");
        if (HasFailure()) return;
    }
}

// Small layouts spend a larger budget on the leaves of their lists of boxes
// than large ones: either budget answers as the whole lists, and the larger
// one gives the leaves that hold walkers' points fewer boxes each.
TEST(RefinedLists, EitherLeafBudgetAnswersAsTheWholeLists) {
    testing::conductor_layout t;
    for (int l = 0; l < 4; ++l) {
        const double z0 = 1.0 + 0.3 * l, z1 = z0 + 0.1;
        for (int w = 0; w < 40; ++w)
            for (int s = 0; s < 16; ++s) {
                const double a0 = s * 0.5, a1 = a0 + 0.5, b0 = w * 0.2 + 0.05, b1 = b0 + 0.1;
                t.add_box(l % 2 == 0 ? box(a0, b0, z0, a1, b1, z1) : box(b0, a0, z0, b1, a1, z1));
            }
    }
    const wire_block* ground = t.add_box(box(-20, -20, 0.0, 60, 60, 0.4));
    t.finish(0.1, 4.0, ground);
    t.layout.volume_ratio = 0.5;
    double per_leaf[2] = {0, 0};
    const std::size_t budgets[2] = {candidate_list::box_leaf_budget_halves,
                                    candidate_list::fine_box_leaf_budget_halves};
    for (int k = 0; k < 2; ++k) {
        const testing::quiet_debug quiet;
        indexes x;
        x.reference.manager_a.refine_lists = false;
        x.reference.initialize(index_options{}, t.layout);
        x.refined.manager_a.box_leaf_budget_halves = budgets[k];
        x.refined.initialize(index_options{}, t.layout);
        // What a query reads: the entries of the leaf that holds its point.
        const std::vector<point3> points = walk(x.refined, 22, 4000);
        double entries = 0, asked = 0;
        for (const point3& p : points) {
            if (!contains(x.refined.managed_space, p)) continue;
            const candidate_list& list = x.refined.manager_a.locate(p);
            if (!list.refined) continue;
            ASSERT_TRUE(list.refined->nearest_first);
            const candidate_list::sub_cell& leaf = list.leaf_of(p);
            entries += leaf.last - leaf.first;
            ++asked;
        }
        ASSERT_GT(asked, 1000);
        per_leaf[k] = entries / asked;
        const std::string name = "budget " + std::to_string(budgets[k]);
        compare(x, query_points(x.refined, t.layout, 21, 4000), name + ", points");
        compare(x, points, name + ", walks");
        if (HasFailure()) return;
    }
    EXPECT_LT(per_leaf[1], 0.95 * per_leaf[0]) << per_leaf[0] << " against " << per_leaf[1];
}

// A refined list of boxes keeps its blocks alone, the lower bounds being
// the cell's; a list whose lower bounds come from elsewhere is refined in
// list order and keeps them. Both answer as the whole list, fallbacks
// included.
TEST(RefinedLists, BoxListsKeepTheirBlocksWhenTheirBoundsAreTheCells) {
    testing::conductor_layout t;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            t.add_box(box(0.3 * i, 0.3 * j, 0.2 * (i % 2), 0.3 * i + 0.2, 0.3 * j + 0.2, 0.5));
    const point3 centre{0.8, 0.8, 0.3};
    for (const bool own_bounds : {true, false}) {
        candidate_list whole, cut;
        for (candidate_list* list : {&whole, &cut}) {
            list->reset(spacemgr_all_unpruned, index_options{}, centre, 0.5, 4.0);
            for (const wire_block* block : t.layout.all_blocks) {
                const bool shifted = !own_bounds && block == t.layout.all_blocks[7];
                list->add(list->make(*block, list->cell_lower(*block) - (shifted ? 1e-3 : 0.0)));
            }
            list->complete();
        }
        cut.refine(4, 3);
        ASSERT_TRUE(cut.refined);
        EXPECT_EQ(cut.refined->nearest_first, own_bounds);
        EXPECT_EQ(cut.candidates.empty(), own_bounds);
        ASSERT_EQ(cut.size(), whole.size());
        for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut.block_of(i), whole.candidates[i].block);
        std::mt19937_64 rng(31);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        for (int q = 0; q < 20000; ++q) {
            // Points of the cell, a third of them on the round lattice of
            // the boxes, where distances tie.
            point3 p;
            for (int a = 0; a < 3; ++a) {
                const double x = u(rng);
                p.coord[a] = centre.coord[a] + (q % 3 == 0 ? std::round(x * 20.0) / 20.0 : x);
            }
            candidate_list_cache a{&whole}, b{&cut};
            a.get_scope(p);
            b.get_scope(p);
            const double max = q % 2 == 0 ? 1e9 : 0.2;
            expect_same(a.nearest(p, max), b.nearest(p, max), p, own_bounds ? "own bounds" : "other bounds");
            if (HasFailure()) return;
        }
    }
}

// A kept cache serves a point of the leaf it last reached without a
// descent. Its box must hold exactly the points the descent sends to that
// leaf, on the leaf's faces and a rounding step either side of them as
// anywhere else, and the answers must be the descent's. Lists of boxes and
// lists with cylinders and prisms, whose leaves are read in list order.
TEST(RefinedLists, AKeptLeafServesExactlyThePointsADescentSendsThere) {
    auto t = wire_layers(8, 6, 40, 4);
    index_options config;
    const auto x = build(*t, config);
    const grid_none_nd& index = x->refined;
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double limits[] = {1e9, 0.05};
    int in_box = 0, lists_by_kind[2] = {0, 0};
    const candidate_list* previous = nullptr;
    for (std::uint64_t i = 0; i < index.manager_a.cell_count; ++i) {
        const candidate_list& list = index.manager_a.cells[i].list;
        if (!list.refined) continue;
        ++lists_by_kind[list.refined->nearest_first];
        for (int k = 0; k < 8; ++k) {
            point3 q;
            for (int a = 0; a < 3; ++a) q.coord[a] = list.centre.coord[a] + u(rng) * list.half;
            double half, low[3], high[3];
            const candidate_list::sub_cell& leaf = list.leaf_of(q, half, low, high);
            // Points on each face of the leaf (the cell's own where the box
            // has no end) and a rounding step either side, elsewhere as q
            // or on another face.
            std::vector<point3> near;
            for (int a = 0; a < 3; ++a)
                for (double face : {low[a], high[a]}) {
                    if (!std::isfinite(face))
                        face = list.centre.coord[a] + (face < 0 ? -list.half.value : list.half.value);
                    for (const double toward : {-1.0, 0.0, 1.0}) {
                        point3 p = q;
                        p.coord[a] = toward == 0.0 ? face : std::nextafter(face, toward * 1e300);
                        near.push_back(p);
                        const int b = (a + 1) % 3;
                        if (std::isfinite(high[b])) p.coord[b] = high[b];
                        near.push_back(p);
                    }
                }
            for (std::size_t j = 0; j < near.size(); ++j) {
                const point3& p = near[j];
                const double max = limits[j % 2];
                candidate_list_cache kept{&list};
                kept.get_scope(q);
                kept.nearest(q, max);
                ASSERT_EQ(kept.leaf, &leaf);
                in_box += kept.low[0] <= p.coord[0] && p.coord[0] < kept.high[0] &&
                          kept.low[1] <= p.coord[1] && p.coord[1] < kept.high[1] &&
                          kept.low[2] <= p.coord[2] && p.coord[2] < kept.high[2];
                kept.get_scope(p);
                const nearest_info got = kept.nearest(p, max);
                double h;
                EXPECT_EQ(kept.leaf, &list.leaf_of(p, h)) << "cell " << i;
                EXPECT_EQ(kept.leaf_half, h);
                candidate_list_cache descent{&list};
                descent.get_scope(p);
                expect_same(descent.nearest(p, max), got, p, "cell " + std::to_string(i));
                if (HasFailure()) return;
                // Given another list whose cell holds p (as the index
                // gives only such lists), the cache leaves the leaf of this
                // one.
                descent = candidate_list_cache{previous};
                if (previous == nullptr || !descent.match(p)) continue;
                kept.list = previous;
                kept.get_scope(p);
                expect_same(descent.nearest(p, max), kept.nearest(p, max), p, "another list");
                if (HasFailure()) return;
            }
        }
        previous = &list;
    }
    EXPECT_GT(lists_by_kind[0], 0);
    EXPECT_GT(lists_by_kind[1], 0);
    EXPECT_GT(in_box, 1000);
    // Walks through the index: a cache kept as a walker keeps it answers as
    // one that forgets its leaf before every query.
    candidate_list_cache ka{}, kb{}, da{}, db{};
    for (const point3& p : walk(index, 9, 6000)) {
        da.leaf_list = nullptr;
        expect_same(index.nearest(p, 1e9, da, db), index.nearest(p, 1e9, ka, kb), p, "walk");
        if (HasFailure()) return;
    }
}

// Above 5000 blocks the grid is built on a team, each thread refining the
// cells of its own range: the answers stay those of the whole lists.
TEST(RefinedLists, ATeamBuildAnswersAsTheWholeLists) {
    auto t = wire_layers(6, 8, 60, 11);
    ASSERT_GT(t->layout.all_blocks.size(), 5000u);
    index_options config;
    config.build_threads = 4;
    const auto x = build(*t, config);
    ASSERT_GT(refined_cells(x->refined), 0u);
    compare(*x, query_points(x->refined, t->layout, 6, 4000), "team, points");
    compare(*x, walk(x->refined, 16, 4000), "team, walks");
}

// Refinement must pay: a scan from a point of a refined cell reads far fewer
// entries than the cell's whole list holds, and the refined list keeps only
// the entries its leaves name.
TEST(RefinedLists, LeavesNameFewEntriesOfTheWholeList) {
    auto t = wire_layers(5, 6, 40, 4);
    index_options config;
    const auto x = build(*t, config);
    double whole = 0, leaves = 0, kept = 0, listed = 0, full = 0;
    for (std::uint64_t i = 0; i < x->refined.manager_a.cell_count; ++i) {
        const candidate_list& cut = x->refined.manager_a.cells[i].list;
        if (!cut.refined) continue;
        const candidate_list& reference = x->reference.manager_a.cells[i].list;
        listed += static_cast<double>(cut.size());
        full += static_cast<double>(reference.candidates.size());
        std::vector<char> named(cut.size(), 0);
        for (std::size_t k = 0; k < cut.refined->entry_count(); ++k) named.at(cut.refined->entry(k)) = 1;
        // A list of boxes also keeps what its scan in list order needs when
        // distances tie; the others keep only what their leaves name.
        if (!cut.refined->nearest_first) {
            EXPECT_EQ(std::count(named.begin(), named.end(), 1), static_cast<long>(named.size()))
                << "cell " << i;
        }
        EXPECT_EQ(cut.refined->wide, cut.size() > 256);
        for (const candidate_list::sub_cell& s : cut.refined->nodes) {
            if (s.last == candidate_list::inner_node) continue;
            whole += static_cast<double>(reference.candidates.size());
            leaves += 1;
            kept += s.last - s.first;
        }
    }
    ASSERT_GT(leaves, 0);
    EXPECT_LT(kept / leaves, 0.25 * whole / leaves);
    EXPECT_LT(listed, full);
}

}  // namespace
}  // namespace tolvar
