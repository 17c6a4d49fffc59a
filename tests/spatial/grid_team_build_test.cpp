// The conductor index a team of threads builds answers every query exactly as
// the one a single thread builds, whatever the team's size.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "layout_fixture.h"
#include "spatial/basic_space_manager.h"
#include "spatial/grid_spacemgr.h"
#include "spatial/index_options.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::quiet_debug;

TEST(GridTeamBuild, RefinedListsAnswerAlikeForAnyTeam) {
    quiet_debug quiet;
    // More blocks than a single thread builds alone; cells of the unpruned
    // grid long enough to be refined.
    auto t = testing::random_layout(5, 6000, 40.0, 3.0);
    const cuboid_t space = t->layout.raw.window.window.grown(0.1);
    index_options config;
    grid_none_nd_manager single;
    single.initialize(config, space, t->layout);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Three threads cut the grid into ranges of whole x planes; thirty are
    // more than there are planes for that, and cut it into runs of cells.
    for (int threads : {3, 30}) {
        SCOPED_TRACE(threads);
        config.build_threads = threads;
        grid_none_nd_manager team;
        team.initialize(config, space, t->layout);
        ASSERT_EQ(team.cell_count, single.cell_count);
        if (threads == 3) {
            ASSERT_GE(team.nx, 12u);
        } else {
            ASSERT_LT(team.nx, 120u);
        }
        std::size_t refined = 0;
        for (std::uint64_t i = 0; i < single.cell_count; ++i) {
            const candidate_list& a = single.cells[i].list;
            const candidate_list& b = team.cells[i].list;
            ASSERT_EQ(a.size(), b.size()) << i;
            for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a.block_of(k), b.block_of(k));
            ASSERT_EQ(a.candidates.size(), b.candidates.size()) << i;
            for (std::size_t k = 0; k < a.candidates.size(); ++k)
                EXPECT_EQ(a.candidates[k].lower.value, b.candidates[k].lower.value);
            ASSERT_EQ(a.refined != nullptr, b.refined != nullptr) << i;
            if (a.refined) ++refined;
        }
        EXPECT_GT(refined, 0u);
        for (int q = 0; q < 20000; ++q) {
            point3 p;
            for (int a = 0; a < 3; ++a)
                p.coord[a] = space.min.coord[a] + u(rng) * (space.max.coord[a] - space.min.coord[a]);
            const double max = u(rng) < 0.5 ? geometry_infinity : u(rng) * 2.0;
            candidate_list_cache one{&single.locate(p)}, many{&team.locate(p)};
            one.get_scope(p);
            many.get_scope(p);
            const nearest_info x = one.nearest(p, max), y = many.nearest(p, max);
            ASSERT_EQ(x.block, y.block);
            ASSERT_EQ(x.distance.value, y.distance.value);
            ASSERT_EQ(x.bound.value, y.bound.value);
        }
    }
}

}  // namespace
}  // namespace tolvar
