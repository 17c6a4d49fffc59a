// The finite-difference hop: panel centres, the face frequencies of a
// homogeneous cube, the first-hop weight and the turned move.
#include "walker/fd_hop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/fake_walker.h"
#include "kernels/hop_context.h"
#include "kernels/hop_record.h"
#include "support/random.h"

namespace tolvar {
namespace {

// One solver for the whole file: building it is a solve of its own.
ggft_solver& shared_solver() {
    static ggft_solver solver;
    return solver;
}

// What a hop reads and writes of its walker, away from the origin.
struct hop_state : test::fake_walker {
    hop_state() { point = {1.0, 2.0, 3.0}; }
};

TEST(VoxelPanels, CentresOfTheFirstAndLastPanelsAndEachFace) {
    const auto first = idx_b_inverse(0);
    EXPECT_DOUBLE_EQ(first[0], -23.0 / 24.0);
    EXPECT_DOUBLE_EQ(first[1], -23.0 / 24.0);
    EXPECT_DOUBLE_EQ(first[2], -1.0);
    const auto last = idx_b_inverse(3455);
    EXPECT_DOUBLE_EQ(last[0], 1.0);
    EXPECT_DOUBLE_EQ(last[1], 23.0 / 24.0);
    EXPECT_DOUBLE_EQ(last[2], 23.0 / 24.0);
    // Row 1, column 2 of each face: column on x (y for x faces), row on the other axis.
    const double col = 5.0 / 24.0 - 1.0, row = 3.0 / 24.0 - 1.0;
    const double expected[6][3] = {{col, row, -1}, {col, row, 1},  {col, -1, row},
                                   {col, 1, row},  {-1, col, row}, {1, col, row}};
    for (int f = 0; f < 6; ++f) {
        const auto c = idx_b_inverse(576 * f + 24 + 2);
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(c[a], expected[f][a]) << "face " << f << " axis " << a;
    }
}

TEST(FdHop, HomogeneousCubeChoosesEachFaceWithOneSixthWithinThreeSigma) {
    ggft_solver& solver = shared_solver();
    solver.eps.assign(ggft_solver::cells, 3.9);
    hop_state s;
    s.rng.set_seed(11);
    hop_context ctx = s.context();
    fdm_hop(ctx, solver, 0.5, false);
    EXPECT_EQ(s.hops, 1);
    EXPECT_EQ(s.counters.gft_fdm, 1);

    // The landing point lies on the cube: distance h along one face axis and
    // within h 23/24 of the face centre on the other two.
    double on_face = 0.0;
    int faces_at_h = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = std::fabs(s.point[a].value - (a + 1.0));
        if (std::fabs(d - 0.5) < 1e-12)
            ++faces_at_h;
        else
            on_face = std::fmax(on_face, d);
    }
    EXPECT_EQ(faces_at_h, 1);
    EXPECT_LE(on_face, 0.5 * 23.0 / 24.0 + 1e-12);

    const int draws = 60000;
    int count[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < draws; ++i) ++count[draw_voxel_panel(solver, s.rng()) / 576];
    const double p = 1.0 / 6.0, sigma = std::sqrt(draws * p * (1 - p));
    for (int f = 0; f < 6; ++f) EXPECT_NEAR(count[f], draws * p, 3 * sigma) << "face " << f;
}

TEST(FdHop, FirstHopWeightIsTheSignedFactorOfTheStartAxis) {
    ggft_solver& solver = shared_solver();
    solver.eps.assign(ggft_solver::cells, 2.5);
    struct weight_case {
        std::uint64_t drc;
        bool restarted;
        double weight;
    };
    const weight_case cases[] = {{0, false, 2.0}, {1, false, 2.0}, {2, false, 2.0}, {3, false, 2.0},
                                 {4, false, 2.0}, {5, false, 2.0}, {2, true, 7.0},  {5, true, -7.0}};
    const double h = 0.25;
    for (const weight_case& c : cases) {
        hop_state s;
        s.rng.set_seed(5 + static_cast<long long>(c.drc));
        s.start_face = c.drc;
        s.weight = c.weight;
        s.restarted = c.restarted;
        const point3 before = s.point;
        hop_context ctx = s.context();
        fdm_hop(ctx, solver, h, true);

        // Draw again with the same seed to find the panel the hop used.
        Sea::Random again;
        again.set_seed(5 + static_cast<long long>(c.drc));
        const std::size_t p = draw_voxel_panel(solver, again());
        double sign = solver.signs[p] ? 1.0 : -1.0;
        if (c.drc <= 2) sign = -sign;
        EXPECT_DOUBLE_EQ(solver.eps_mean, 2.5);
        if (c.restarted)
            EXPECT_DOUBLE_EQ(s.weight, sign * solver.sum >= 0 ? 7.0 : -7.0) << "drc " << c.drc;
        else
            EXPECT_DOUBLE_EQ(s.weight, c.weight * sign * solver.sum * 2.5 / h) << "drc " << c.drc;
        const auto unit = idx_b_inverse(static_cast<int>(p));
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(s.point[a].value, before[a].value + unit[a] * h);
        EXPECT_EQ(s.counters.wvt_fdm, 1);
        EXPECT_EQ(s.hops, 1);
    }
}

TEST(FdHop, LaterHopInAQuarterTurnedCubeTurnsTheOffset) {
    ggft_solver& solver = shared_solver();
    solver.eps.assign(ggft_solver::cells, 1.0);
    hop_state s;
    s.rng.set_seed(21);
    s.domain_state = 2;
    s.cosine = 0.0;
    s.sine = 1.0;
    hop_context ctx = s.context();
    fdm_hop(ctx, solver, 2.0, false);
    Sea::Random again;
    again.set_seed(21);
    const auto unit = idx_b_inverse(static_cast<int>(draw_voxel_panel(solver, again())));
    // (u, v) becomes (-v, u).
    EXPECT_DOUBLE_EQ(s.point[0].value, 1.0 - 2.0 * unit[1]);
    EXPECT_DOUBLE_EQ(s.point[1].value, 2.0 + 2.0 * unit[0]);
    EXPECT_DOUBLE_EQ(s.point[2].value, 3.0 + 2.0 * unit[2]);
}

}  // namespace
}  // namespace tolvar
