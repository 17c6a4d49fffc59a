/*
 * Tests the voxel solver ggft_solver on a 24-cube grid of cell permittivities (eps), whose solve
 * fills result with a cumulative distribution over 3456 surface panels, six faces of 576 each.
 * Each test fills eps, calls solve or update_ek/update_matrix with a solver code, then reads
 * result, the right-hand sides, signs, eps_mean, sum, cell_face or ratio_cache. Layered stacks are
 * checked against gft_solver, whose quarter and half tables are unfolded onto the same panel
 * numbering. One solver object is reused across solves, so cached face ratios and the last weight
 * solve's signs and mean carry over between calls.
 */
#include "tables/ggft_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/errors.h"
#include "tables/gft_solver.h"

namespace tolvar {
namespace {

// Cell index with x fastest: (1, 2, 3) is 1 + 48 + 1728 = 1777.
int cell(int i, int j, int k) { return i + 24 * j + 576 * k; }

// Fills the voxel grid with a horizontally layered stack: interfaces on the
// planes, layer permittivities bottom up.
void fill_layers(ggft_solver& v, const std::vector<int>& planes, const std::vector<double>& eps) {
    for (int k = 0; k < 24; ++k) {
        // upper_bound counts the planes at or below slab k, so with planes {5, 9} slabs 0–4 take
        // eps[0], 5–8 eps[1] and 9 onward eps[2]; eps needs one more entry than planes.
        const auto layer = std::upper_bound(planes.begin(), planes.end(), k) - planes.begin();
        std::fill(v.eps.begin() + 576 * k, v.eps.begin() + 576 * (k + 1), eps[layer]);
    }
}

std::vector<double> panel_pdf(const ggft_solver& v) {
    std::vector<double> p(ggft_solver::panels);
    // Differences of the cumulative result give each panel's probability; panel 0 takes its
    // cumulative value as is.
    for (int k = 0; k < ggft_solver::panels; ++k) p[k] = v.result[k] - (k ? v.result[k - 1] : 0.0);
    return p;
}

std::vector<double> face_shares(const std::vector<double>& pdf) {
    std::vector<double> s(6, 0.0);
    // Panels are numbered face by face, 576 to a face, so k / 576 is the face.
    for (int k = 0; k < ggft_solver::panels; ++k) s[k / 576] += pdf[k];
    return s;
}

void expect_cumulative(const ggft_solver& v) {
    for (int k = 1; k < ggft_solver::panels; ++k) ASSERT_LE(v.result[k - 1], v.result[k]) << k;
    EXPECT_GE(v.result[0], 0.0);
    // Exact equality: the last cumulative entry must be 1.0 with no rounding left over.
    EXPECT_EQ(v.result[ggft_solver::panels - 1], 1.0);
}

// The layered solver's Green's function table spread over the voxel panel
// numbering: quarters and halves unfolded by the cube's mirror symmetries.
std::vector<double> layered_panels(const gft_solver::PDFGFT& g) {
    auto pdf = [](const auto& block) {
        std::vector<double> p(static_cast<std::size_t>(block.size()));
        for (int k = 0; k < block.size(); ++k) p[k] = block.data()[k] - (k ? block.data()[k - 1] : 0.0f);
        return p;
    };
    const auto bottom = pdf(g.block1), top = pdf(g.block2), side = pdf(g.side);
    // The bottom table covers one quarter of its face, so its face share is split over the four
    // mirrored copies; the top likewise.
    const double f_bottom = g.face_cdf[0] / 4.0;
    const double f_top = (g.face_cdf[1] - g.face_cdf[0]) / 4.0;
    // The side table is half of one side face, and four side faces each hold two halves, hence
    // eight copies.
    const double f_side = (1.0 - g.face_cdf[1]) / 8.0;
    // Mirrors a 0..23 index onto 0..11: 13 and 10 both map to 10, 23 to 0.
    auto fold = [](int a) { return a < 12 ? a : 23 - a; };
    std::vector<double> out(ggft_solver::panels);
    for (int a = 0; a < 24; ++a)
        for (int b = 0; b < 24; ++b) {
            out[a + 24 * b] = f_bottom * bottom[fold(a) + 12 * fold(b)];
            out[576 + a + 24 * b] = f_top * top[fold(a) + 12 * fold(b)];
            // Side faces fold only the horizontal index; b, the row along z, runs over all 24
            // because a stack need not be symmetric in z.
            for (int f = 2; f < 6; ++f) out[576 * f + a + 24 * b] = f_side * side[fold(a) + 12 * b];
        }
    return out;
}

TEST(GgftSolver, RightHandSidesOfEqualPermittivities) {
    ggft_solver v;
    std::fill(v.eps.begin(), v.eps.end(), 2.5);
    struct axis_case {
        ggft_solver::solver_code code;
        int axis;  // 0 x, 1 y, 2 z
    };
    v.update_ek(ggft_solver::green);
    // The green right-hand side touches only the 8 cells around the cube centre, those with
    // indices 11 and 12 on each axis.
    EXPECT_EQ(v.rhs_gft.nonZeros(), 8);
    for (const axis_case c : {axis_case{ggft_solver::weight_z, 2}, axis_case{ggft_solver::weight_x, 0},
                              axis_case{ggft_solver::weight_y, 1}}) {
        v.update_ek(c.code);
        const Eigen::SparseVector<double>& rhs = c.code == ggft_solver::weight_z   ? v.rhs_z
                                                 : c.code == ggft_solver::weight_x ? v.rhs_x
                                                                                   : v.rhs_y;
        EXPECT_EQ(rhs.nonZeros(), 8);
        for (int k = 11; k <= 12; ++k)
            for (int j = 11; j <= 12; ++j)
                for (int i = 11; i <= 12; ++i) {
                    const int index[3] = {i, j, k};
                    EXPECT_NEAR(v.rhs_gft.coeff(cell(i, j, k)), 1.0 / 8.0, 1e-15);
                    // Weight right-hand sides are odd along their axis: +3 on the cell whose index
                    // on it is 12, -3 where it is 11, whatever the other two indices.
                    EXPECT_NEAR(rhs.coeff(cell(i, j, k)), index[c.axis] == 12 ? 3.0 : -3.0, 1e-12);
                }
    }
}

TEST(GgftSolver, HomogeneousCubeSharesEqually) {
    ggft_solver v;
    std::fill(v.eps.begin(), v.eps.end(), 2.5);
    v.solve(ggft_solver::green);
    expect_cumulative(v);
    const auto pdf = panel_pdf(v);
    // With equal permittivities each of the six faces must get a sixth, to within the 1e-4 the
    // iterative solve allows.
    for (double s : face_shares(pdf)) EXPECT_NEAR(s, 1.0 / 6.0, 1e-4);
    // Mirror symmetry within a face, up to the solver's tolerance.
    for (int a = 0; a < 24; ++a)
        for (int b = 0; b < 24; ++b) EXPECT_NEAR(pdf[576 + a + 24 * b], pdf[576 + (23 - a) + 24 * b], 2e-6);

    // The z weights: negative below the centre, positive above; their total
    // magnitude is the layered solver's figure to within the discretisation.
    v.solve(ggft_solver::weight_z);
    expect_cumulative(v);
    EXPECT_DOUBLE_EQ(v.eps_mean, 2.5);
    for (int p = 0; p < 576; ++p) {
        EXPECT_FALSE(v.signs[p]) << p;                    // z = -1
        EXPECT_TRUE(v.signs[576 + p]) << p;               // z = +1
        // On face 2, p / 24 is the row, so the upper 12 rows, z above the centre, carry positive
        // weights.
        EXPECT_EQ(v.signs[1152 + p], p / 24 >= 12) << p;  // y = -1, row counts up in z
    }
    gft_solver layered;
    layered.solve_single();
    // sum holds the voxel solve's total weight magnitude; gft_solver's solve_single gives the
    // homogeneous reference, to agree within 2.5%.
    EXPECT_NEAR(v.sum / layered.wvtz_result.total, 1.0, 0.025);
}

TEST(GgftSolver, LayeredVoxelCubeAgreesWithTheLayeredSolver) {
    ggft_solver v;
    struct stack {
        std::vector<int> planes;
        std::vector<double> eps;
    };
    // Interfaces at the centre, off it, and adjacent at 11 and 12, with contrasts up to 100.
    const std::vector<stack> stacks = {
        {{12}, {1.0, 4.0}},
        {{5, 9, 16}, {1.0, 7.0, 2.0, 20.0}},
        {{3, 11, 12, 20}, {30.0, 1.0, 100.0, 5.0, 2.0}},
    };
    for (const stack& s : stacks) {
        SCOPED_TRACE(testing::PrintToString(s.planes));
        fill_layers(v, s.planes, s.eps);
        v.solve(ggft_solver::green);
        expect_cumulative(v);
        gft_solver layered;
        layered.solve_pack(gft_solver::green, s.planes, s.eps);
        const auto voxel = panel_pdf(v);
        const auto reference = layered_panels(layered.gft_result);
        const auto a = face_shares(voxel), b = face_shares(reference);
        // Face shares must agree to 2e-3 each, and the summed absolute panel difference must stay
        // below 0.02.
        for (int f = 0; f < 6; ++f) EXPECT_NEAR(a[f], b[f], 2e-3) << "face " << f;
        double l1 = 0.0;
        for (int p = 0; p < ggft_solver::panels; ++p) l1 += std::abs(voxel[p] - reference[p]);
        EXPECT_LT(l1, 0.02);
        if (s.planes == std::vector<int>{12}) {
            // For eps 1 below and 4 above the centre plane, the expected shares are 1/15 bottom,
            // 4/15 top and 2/3 over the sides.
            EXPECT_NEAR(a[0] / (1.0 / 15.0), 1.0, 5e-3);
            EXPECT_NEAR(a[1] / (4.0 / 15.0), 1.0, 5e-3);
            EXPECT_NEAR((a[2] + a[3] + a[4] + a[5]) / (2.0 / 3.0), 1.0, 5e-3);
        }
    }
}

TEST(GgftSolver, FacesAreRewrittenOnlyWhenTheirRatioMovesByMoreThanOneHundredth) {
    ggft_solver v;
    // Cells (0,0,0) below (0,0,1): ratio 1/50 = 0.02, then 1/100 = 0.01, a
    // change of exactly 0.01; then 1/200, a change of more.
    const int f = 0;  // z face between (0,0,0) and (0,0,1)
    v.eps[cell(0, 0, 1)] = 50.0;
    v.update_matrix();
    // First update: the face ratio is lower over upper permittivity, 1/50, and the upper cell's
    // entry is -50/(1+50).
    EXPECT_DOUBLE_EQ(v.ratio_cache[f], 0.02);
    EXPECT_DOUBLE_EQ(v.cell_face.coeff(cell(0, 0, 1), f), -50.0 / 51.0);

    v.eps[cell(0, 0, 1)] = 100.0;
    v.update_matrix();
    // 0.02 to 0.01 is a move of exactly 0.01, not more, so the cached ratio and the entry stay as
    // they were.
    EXPECT_DOUBLE_EQ(v.ratio_cache[f], 0.02);
    EXPECT_DOUBLE_EQ(v.cell_face.coeff(cell(0, 0, 1), f), -50.0 / 51.0);

    v.eps[cell(0, 0, 1)] = 200.0;
    v.update_matrix();
    // 0.02 to 0.005 moves by 0.015, so the face is rewritten: entries -200/201 above and -1/201
    // below.
    EXPECT_DOUBLE_EQ(v.ratio_cache[f], 0.005);
    EXPECT_DOUBLE_EQ(v.cell_face.coeff(cell(0, 0, 1), f), -200.0 / 201.0);
    EXPECT_DOUBLE_EQ(v.cell_face.coeff(cell(0, 0, 0), f), -1.0 / 201.0);
    // The pattern never changes: two entries per face.
    EXPECT_EQ(v.cell_face.nonZeros(), 2 * ggft_solver::faces);
}

TEST(GgftSolver, ScalingEveryPermittivityChangesOnlyTheMean) {
    ggft_solver v;
    fill_layers(v, {6, 12, 13}, {1.0, 3.0, 9.0, 2.0});
    const auto codes = {ggft_solver::weight_z, ggft_solver::weight_x, ggft_solver::weight_y,
                        ggft_solver::green};
    std::vector<Eigen::VectorXd> before;
    std::vector<double> means;
    for (auto code : codes) {
        v.solve(code);
        expect_cumulative(v);
        before.push_back(v.result);
        means.push_back(v.eps_mean);
    }
    // The green solve after the y weight solve kept its signs and mean: the
    // y weights are negative on y = -1.
    EXPECT_DOUBLE_EQ(v.eps_mean, means[2]);
    EXPECT_FALSE(v.signs[1152]);
    EXPECT_TRUE(v.signs[1728]);

    const Eigen::SparseMatrix<double> faces_before = v.cell_face;
    const std::vector<double> ratios_before = v.ratio_cache;
    // Scaling every cell by 3.7 leaves each face ratio the same, so the cache and the matrix must
    // stay bit for bit.
    for (double& e : v.eps) e *= 3.7;
    int n = 0;
    for (auto code : codes) {
        v.solve(code);
        // The same system; the right-hand side moves by a rounding step, which
        // may change the iterative solver's path but not beyond its tolerance.
        EXPECT_LT((v.result - before[n]).cwiseAbs().maxCoeff(), 1e-3) << code;
        if (code != ggft_solver::green) {
            // Only the weight solves check the mean, which scales with the permittivities.
            EXPECT_NEAR(v.eps_mean, 3.7 * means[n], 1e-12) << code;
        }
        ++n;
    }
    // A precision of 0 makes isApprox demand exact equality.
    EXPECT_TRUE(v.cell_face.isApprox(faces_before, 0.0));
    EXPECT_EQ(v.ratio_cache, ratios_before);
}

TEST(GgftSolver, RefusesNonPositivePermittivities) {
    ggft_solver v;
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        // Reset to 1.0 on each pass so the single bad cell is the only fault.
        std::fill(v.eps.begin(), v.eps.end(), 1.0);
        v.eps[cell(3, 20, 7)] = bad;
        EXPECT_THROW(v.solve(ggft_solver::green), sea::fatal_error) << bad;
    }
}

TEST(GgftSolver, DumpWritesPanelProbabilitiesOnlyToAnOpenStream) {
    ggft_solver v;
    v.solve(ggft_solver::green);
    const Eigen::VectorXd kept = v.result;
    std::ofstream closed;
    // A default-constructed ofstream has no file open; dumping to it must leave result untouched.
    v.dump_matrix(closed);
    EXPECT_EQ(v.result, kept);

    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tolvar_ggft_dump.bin";
    {
        std::ofstream out(path, std::ios::binary);
        v.dump_matrix(out);
    }
    // 27648 bytes are 3456 doubles, one per panel.
    EXPECT_EQ(std::filesystem::file_size(path), 27648u);
    std::ifstream in(path, std::ios::binary);
    std::vector<double> p(ggft_solver::panels);
    in.read(reinterpret_cast<char*>(p.data()), 27648);
    std::filesystem::remove(path);
    double total = 0.0;
    for (double x : p) total += x;
    EXPECT_NEAR(total, 1.0, 1e-12);
    // The dump holds probabilities, not cumulative values: their sum is 1 and the first equals
    // result[0].
    EXPECT_EQ(p[0], kept[0]);
}

}  // namespace
}  // namespace tolvar
