// The grid-none-nd index over the convex pieces of a polygon of many
// vertices: long slanted slivers whose bounding boxes span many cells. Cells
// are offered a piece only where its footprint comes within the scope; the
// lists must be those of a build that offers every piece to every cell of
// its bounding box grown by the scope, entry for entry, and the answers
// those of a scan of every block.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/hop_points.h"
#include "geometry/convex_decomposition.h"
#include "layout_fixture.h"
#include "spatial/basic_space_manager.h"
#include "spatial/index_options.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::box;
using testing::brute_nearest;
using testing::conductor_layout;
using grid_none_nd = basic_space_manager<grid_none_nd_manager, unused_spacemgr>;

// A star of n vertices on radii 5 and 3.5 round (5, 5), split into its
// pieces, 0.6 high, over a ground plane; a box and a cylinder beside it.
std::unique_ptr<conductor_layout> star_pieces(int n) {
    auto t = std::make_unique<conductor_layout>();
    nprism_large_t star;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = i % 2 == 0 ? 5.0 : 3.5;
        star.vertices.push_back({5 + r * std::cos(a), 5 + r * std::sin(a)});
    }
    star.count = star.vertices.size();
    star.z0 = 1.0;
    star.z1 = 1.6;
    std::vector<nprism_large_t> pieces;
    EXPECT_TRUE(convex_decomposition(star, pieces));
    for (const nprism_large_t& p : pieces) {
        const nprism_t q = p.to_nprism();
        t->add_prism(std::vector<point2>(q.vertices, q.vertices + q.count), q.z0, q.z1);
    }
    t->add_box(box(10.5, 2, 1.2, 11, 8, 1.5));
    t->add_cylinder(-0.8, 5, 0.9, 1.7, 0.3);
    const wire_block* ground = t->add_box(box(-20, -20, 0, 30, 30, 0.5));
    // A thin wire width gives cells of 0.5, a third of the spikes' length.
    t->finish(0.025, 4.0, ground);
    return t;
}

struct builds {
    grid_none_nd by_box, by_footprint;
};

std::unique_ptr<builds> build(const conductor_layout& t, const index_options& config) {
    const testing::quiet_debug quiet;
    auto r = std::make_unique<builds>();
    r->by_box.manager_a.offer_by_footprint = false;
    r->by_box.initialize(config, t.layout);
    r->by_footprint.initialize(config, t.layout);
    return r;
}

TEST(PolygonPiecesIndex, FootprintOffersGiveTheListsOfBoundingBoxOffers) {
    struct option_case {
        const char* name;
        bool rotated_cube;
        bool scope_variable;
    };
    const option_case cases[] = {
        {"defaults", true, false}, {"no rotated cube", false, false}, {"variable scope", true, true}};
    auto t = star_pieces(400);
    ASSERT_GT(t->layout.all_blocks.size(), 250u);
    for (const option_case& c : cases) {
        index_options config;
        config.rotated_cube = c.rotated_cube;
        config.spacemgr_grid_scope_variable = c.scope_variable;
        const auto x = build(*t, config);
        const auto& a = x->by_box.manager_a;
        const auto& b = x->by_footprint.manager_a;
        ASSERT_EQ(a.cell_count, b.cell_count) << c.name;
        ASSERT_GT(a.cell_count, 1000u) << c.name;
        std::size_t entries = 0, refined = 0;
        for (std::uint64_t i = 0; i < a.cell_count; ++i) {
            const candidate_list& p = a.cells[i].list;
            const candidate_list& q = b.cells[i].list;
            ASSERT_EQ(p.candidates.size(), q.candidates.size()) << c.name << ", cell " << i;
            for (std::size_t k = 0; k < p.candidates.size(); ++k) {
                EXPECT_EQ(p.candidates[k].block, q.candidates[k].block) << c.name << ", cell " << i;
                EXPECT_EQ(p.candidates[k].lower.value, q.candidates[k].lower.value);
            }
            EXPECT_EQ(p.scope.value, q.scope.value);
            ASSERT_EQ(p.refined == nullptr, q.refined == nullptr) << c.name << ", cell " << i;
            if (p.refined) {
                EXPECT_EQ(p.refined->narrow, q.refined->narrow) << c.name << ", cell " << i;
                EXPECT_EQ(p.refined->entries, q.refined->entries) << c.name << ", cell " << i;
                ++refined;
            }
            entries += p.candidates.size();
            if (HasFailure()) return;
        }
        EXPECT_GT(entries, a.cell_count) << c.name;
        if (!c.scope_variable) {
            EXPECT_GT(refined, 0u) << c.name;
        }
    }
}

// Points anywhere in the managed space, and points of walks that jump to the
// surface of the cube each answer allows, as a walker does (most land near
// the pieces' seams and tips): a block found is the nearest, at its own
// distance, and none is missed within the reach the answer claims.
TEST(PolygonPiecesIndex, AnswersAreThoseOfAScanOfEveryBlock) {
    auto t = star_pieces(400);
    index_options config;
    const auto x = build(*t, config);
    const grid_none_nd& index = x->by_footprint;
    const cuboid_t& space = index.managed_space;
    candidate_list_cache walk_a{}, walk_b{};
    int found = 0;
    for (const point3& p : test_support::hop_points(index, space, space, 7, 4000)) {
        // With the caches the walk keeps, and with fresh ones.
        candidate_list_cache a{}, b{};
        const nearest_info answers[] = {index.nearest(p, 1e9, walk_a, walk_b), index.nearest(p, 1e9, a, b)};
        const double d = brute_nearest(t->layout, p);
        const std::string at = "at (" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ", " +
                               std::to_string(p.z()) + ")";
        for (const nearest_info& r : answers) {
            if (r.block != nullptr) {
                ++found;
                EXPECT_NEAR(r.distance.value, d, 1e-9) << at;
                const double own = manhattan_distance(p, r.block->shape).value;
                EXPECT_NEAR(r.distance.value, own < 1e-4 - 1e-10 ? 0.0 : own, 1e-9) << at;
            } else {
                EXPECT_LE(r.distance.value, d + 1e-9) << at;
            }
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(found, 3000);
}

}  // namespace
}  // namespace tolvar
