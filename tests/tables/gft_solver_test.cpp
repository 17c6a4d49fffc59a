#include "tables/gft_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/errors.h"

namespace tolvar {
namespace {

constexpr double pi = std::numbers::pi;

template <class Block>
double block_sum(const Block& b) {
    double s = 0.0;
    for (int k = 0; k < b.size(); ++k) s += b.data()[k];
    return s;
}

// Per-panel values of a cumulative block (the inverse of the running sum).
template <class Block>
std::vector<double> block_pdf(const Block& b) {
    std::vector<double> p(static_cast<std::size_t>(b.size()));
    for (int k = 0; k < b.size(); ++k) p[k] = b.data()[k] - (k ? b.data()[k - 1] : 0.0f);
    return p;
}

template <class Block>
void expect_cumulative(const Block& b, const char* what) {
    for (int k = 1; k < b.size(); ++k) ASSERT_LE(b.data()[k - 1], b.data()[k]) << what << " entry " << k;
    EXPECT_GE(b.data()[0], 0.0f) << what;
    EXPECT_EQ(b.data()[b.size() - 1], 1.0f) << what;
}

// A solver loaded with a stack without running an entry point, so that the
// raw panel builders can be called on their own.
gft_solver loaded(const std::vector<int>& planes, const std::vector<double>& eps) {
    gft_solver s;
    s.planes = planes;
    s.layer_eps = eps;
    s.interface_count = static_cast<int>(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) s.plane_index[planes[i]] = static_cast<int>(i);
    return s;
}

// The continuous cube [-1, 1]^3 with a unit potential on one panel of its top
// face: the potential at the centre and its derivatives there, by the exact
// separable series with panel integrals taken in closed form. Panel (i, j) of
// the quarter spans x in [-1 + i/12, -1 + (i+1)/12], likewise y.
struct exact_top_quarter {
    double gft[12][12]{};  // potential at the centre
    double dz[12][12]{};   // z derivative at the centre
    double dx[12][12]{};   // x derivative at the centre

    exact_top_quarter() {
        // sin(m pi (x+1)/2) has unit norm on [-1, 1]; integrate it over each panel.
        auto integral = [](int m, int i) {
            const double a = -1.0 + i / 12.0;
            const double b = a + 1.0 / 12.0;
            return 2.0 / (m * pi) * (std::cos(m * pi * (a + 1) / 2) - std::cos(m * pi * (b + 1) / 2));
        };
        auto value0 = [](int m) { return std::sin(m * pi / 2); };
        auto slope0 = [](int m) { return m * pi / 2 * std::cos(m * pi / 2); };
        for (int m = 1; m <= 61; ++m)
            for (int n = 1; n <= 61; ++n) {
                const double k = pi * std::sqrt(double(m * m + n * n)) / 2;
                const double decay = 1.0 / (2.0 * std::cosh(k));   // sinh(k) / sinh(2k)
                const double decay_dz = k / (2.0 * std::sinh(k));  // k cosh(k) / sinh(2k)
                for (int i = 0; i < 12; ++i)
                    for (int j = 0; j < 12; ++j) {
                        const double c = integral(m, i) * integral(n, j);
                        gft[i][j] += c * value0(m) * value0(n) * decay;
                        dz[i][j] += c * value0(m) * value0(n) * decay_dz;
                        dx[i][j] += c * slope0(m) * value0(n) * decay;
                    }
            }
    }
};

const exact_top_quarter& exact() {
    static const exact_top_quarter e;
    return e;
}

TEST(GftSolverHomogeneous, FacesShareEquallyAndPanelsKeepTheCubeSymmetries) {
    gft_solver s;
    s.solve_single();
    const auto& g = s.gft_result;
    EXPECT_NEAR(g.face_cdf[0], 1.0 / 6.0, 1e-6);
    EXPECT_NEAR(g.face_cdf[1], 1.0 / 3.0, 1e-6);
    EXPECT_EQ(g.face_cdf[2], 1.0f);
    EXPECT_EQ(g.block1, g.block2);

    const auto top = block_pdf(g.block2);
    const auto side = block_pdf(g.side);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            // Exchange of x and y.
            EXPECT_NEAR(top[i + 12 * j], top[j + 12 * i], 1e-6);
            // Mid-height mirror of a vertical face, and each vertical half is
            // two copies of the top quarter.
            EXPECT_NEAR(side[i + 12 * j], side[i + 12 * (23 - j)], 1e-6);
            EXPECT_NEAR(2.0 * side[i + 12 * j], top[i + 12 * j], 1e-6);
        }
    // The panel next to the face centre is the likeliest, the corner panel the least.
    EXPECT_EQ(std::max_element(top.begin(), top.end()) - top.begin(), 143);
    EXPECT_EQ(std::min_element(top.begin(), top.end()) - top.begin(), 0);
}

TEST(GftSolverHomogeneous, MatchesTheExactSeriesOfTheCube) {
    gft_solver s;
    s.solve_single();
    const exact_top_quarter& e = exact();

    // Green's function: every panel of the top quarter within 0.5 %.
    const auto top = block_pdf(s.gft_result.block2);
    double exact_quarter = 0.0;
    for (auto& row : e.gft)
        for (double v : row) exact_quarter += v;
    EXPECT_NEAR(exact_quarter * 24.0, 1.0, 1e-9);  // the whole surface carries probability 1
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            const double solved =
                top[i + 12 * j] * (s.gft_result.face_cdf[1] - s.gft_result.face_cdf[0]) / 4.0;
            EXPECT_NEAR(solved / e.gft[i][j], 1.0, 5e-3) << "panel " << i << "," << j;
        }

    // Weight totals: the magnitude of the z derivative over the whole surface.
    // Top and bottom carry four quarters each; a vertical face carries the
    // in-face derivative of a horizontal face, with z as the derivative axis.
    double top_dz = 0.0, side_dz = 0.0;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            top_dz += e.dz[i][j];
            side_dz += std::abs(e.dx[i][j]);
        }
    const double exact_total = 8.0 * top_dz + 16.0 * side_dz;
    const auto& wz = s.wvtz_result;
    const auto& wx = s.wvtx_result;
    EXPECT_NEAR(wz.total / exact_total, 1.0, 5e-3) << exact_total;
    EXPECT_NEAR(wx.total / exact_total, 1.0, 5e-3);
    EXPECT_NEAR(wz.total, wx.total, 1e-5 * wz.total);  // rotating the cube exchanges the two
    EXPECT_NEAR(wz.face_cdf[0] / (4.0 * top_dz / exact_total), 1.0, 5e-3);
    EXPECT_NEAR(wz.face_cdf[1], 2.0 * wz.face_cdf[0], 1e-6);

    // x weights: the two horizontal quarters weigh the same and the faces
    // parallel to x twice as much as one horizontal face.
    const double s1 = wx.face_cdf[0];
    const double s2 = wx.face_cdf[1] - wx.face_cdf[0];
    const double s3 = wx.face_cdf[2] - wx.face_cdf[1];
    EXPECT_NEAR(s1, s2, 1e-6);
    EXPECT_NEAR(s3, 2.0 * s2, 1e-6);
    EXPECT_NEAR(s1 / (4.0 * side_dz / exact_total), 1.0, 5e-3);

    // z weights of a vertical face change sign at mid-height.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            EXPECT_EQ(wz.side_sign[i + 12 * j], 0);
            EXPECT_EQ(wz.side_sign[i + 12 * (23 - j)], 1);
        }
}

TEST(GftSolverHomogeneous, SolvePackWithoutInterfaceRecomputesEveryFamily) {
    gft_solver reference;
    reference.solve_single();
    for (auto code : {gft_solver::green, gft_solver::weight_z, gft_solver::weight_x}) {
        gft_solver s;
        s.solve_pack(gft_solver::green, {8, 15}, {1.0, 3.0, 2.0});
        s.solve_pack(gft_solver::weight_z, {8, 15}, {1.0, 3.0, 2.0});
        s.solve_pack(gft_solver::weight_x, {8, 15}, {1.0, 3.0, 2.0});
        s.solve_pack(code, {}, {7.0});
        EXPECT_EQ(s.interface_count, 0);
        EXPECT_EQ(s.gft_result.block2, reference.gft_result.block2);
        EXPECT_EQ(s.gft_result.side, reference.gft_result.side);
        EXPECT_EQ(s.wvtz_result.side, reference.wvtz_result.side);
        EXPECT_EQ(s.wvtz_result.total, reference.wvtz_result.total);
        EXPECT_EQ(s.wvtx_result.sideB, reference.wvtx_result.sideB);
        EXPECT_EQ(s.wvtx_result.total, reference.wvtx_result.total);
    }
}

TEST(GftSolverTransfer, ClosedFormsWithoutInterface) {
    const auto g = gft_solver::find_phi_z_GFT({}, {1.0});
    const auto z = gft_solver::find_phi_z_WVTz({}, {1.0}, false);
    const auto x = gft_solver::find_phi_z_WVTx({}, {1.0});
    for (int i = 0; i < 21; ++i) {
        const double L = gft_solver::lnm[i];
        EXPECT_NEAR(g[i] / (std::sinh(12 * L) / std::sinh(24 * L)), 1.0, 1e-5) << i;
        EXPECT_NEAR(z[i] / (12 * L * std::cosh(12 * L) / std::sinh(24 * L)), 1.0, 1e-5) << i;
    }
    for (int i = 0; i < 36; ++i) {
        const double L = gft_solver::lnm_2[i];
        EXPECT_NEAR(x[i] / (std::sinh(12 * L) / std::sinh(24 * L)), 1.0, 1e-5) << i;
    }
    // Wave numbers of the first pairs: (1, 1), (3, 1), and (2, 1) for the x table.
    EXPECT_NEAR(gft_solver::lnm[0], pi * std::sqrt(2.0) / 24, 1e-7);
    EXPECT_NEAR(gft_solver::lnm[1], pi * std::sqrt(10.0) / 24, 1e-7);
    EXPECT_NEAR(gft_solver::lnm_2[0], pi * std::sqrt(5.0) / 24, 1e-7);
}

TEST(GftSolverTransfer, InterfaceOnTheCentrePlane) {
    // Z is continuous across the interface; eps dZ/dz is, so the slope above
    // is the slope below times eps_below / eps_above.
    const std::vector<int> planes{12};
    const std::vector<double> eps{1.0, 4.0};
    const auto below = gft_solver::find_phi_z_WVTz(planes, eps, false);
    const auto above = gft_solver::find_phi_z_WVTz(planes, eps, true);
    for (int i = 0; i < 21; ++i) EXPECT_NEAR(above[i], below[i] / 4.0f, 1e-6f * below[i]);

    // A point on the interface between half spaces sees the mean permittivity:
    // the top face takes 4/2.5 of its homogeneous sixth, the bottom 1/2.5, the
    // four sides, half in each layer, two thirds.
    gft_solver s;
    s.solve_pack(gft_solver::green, planes, eps);
    const auto& g = s.gft_result;
    EXPECT_NEAR(g.face_cdf[0] / (1.0 / 15.0), 1.0, 5e-3);
    EXPECT_NEAR((g.face_cdf[1] - g.face_cdf[0]) / (4.0 / 15.0), 1.0, 5e-3);
    EXPECT_NEAR((1.0 - g.face_cdf[1]) / (2.0 / 3.0), 1.0, 5e-3);
}

TEST(GftSolverLayered, EqualPermittivitiesGiveTheHomogeneousCube) {
    gft_solver homogeneous;
    homogeneous.solve_single();
    const auto top = block_pdf(homogeneous.gft_result.block2);
    for (const auto& planes : std::vector<std::vector<int>>{{12}, {1, 2, 3}, {5, 17}, {22, 23}}) {
        gft_solver s;
        s.solve_pack(gft_solver::green, planes, std::vector<double>(planes.size() + 1, 2.5));
        const auto& g = s.gft_result;
        EXPECT_TRUE(g.block1.isApprox(g.block2, 1e-5f));  // the same exact transfer, upside down
        EXPECT_NEAR(g.face_cdf[0], homogeneous.gft_result.face_cdf[0], 5e-4);
        EXPECT_NEAR(g.face_cdf[1], homogeneous.gft_result.face_cdf[1], 1e-3);
        // The vertical faces come from the finite-difference z operator: each
        // half is two copies of the top quarter to within its discretisation.
        const auto side = block_pdf(g.side);
        const double side_share = (1.0 - g.face_cdf[1]) / 8.0;
        const double top_share = (g.face_cdf[1] - g.face_cdf[0]) / 4.0;
        double l1 = 0.0;
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 24; ++j)
                l1 += std::abs(side[i + 12 * j] * side_share - top[i + 12 * std::min(j, 23 - j)] * top_share);
        EXPECT_LT(l1 * 8.0, 6e-3) << planes.size();
    }
}

TEST(GftSolverLayered, MirroredStackExchangesTheHorizontalFaces) {
    const std::vector<int> planes{3, 9, 10, 20};
    const std::vector<double> eps{1.0, 7.0, 2.0, 30.0, 4.0};
    std::vector<int> mp;
    for (auto it = planes.rbegin(); it != planes.rend(); ++it) mp.push_back(24 - *it);
    const std::vector<double> me(eps.rbegin(), eps.rend());
    gft_solver a = loaded(planes, eps);
    gft_solver b = loaded(mp, me);
    a.find_GFT();
    b.find_GFT();
    a.find_WVTz();
    b.find_WVTz();
    a.find_WVTx();
    b.find_WVTx();
    EXPECT_EQ(a.gft_result.block1, b.gft_result.block2);
    EXPECT_EQ(a.gft_result.block2, b.gft_result.block1);
    EXPECT_EQ(a.wvtz_result.block1, -b.wvtz_result.block2);
    EXPECT_EQ(a.wvtz_result.block2, -b.wvtz_result.block1);
    EXPECT_EQ(a.wvtx_result.block1, b.wvtx_result.block2);
    EXPECT_EQ(a.wvtx_result.block2, b.wvtx_result.block1);
    // The vertical faces turn upside down.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 24; ++j) {
            EXPECT_NEAR(a.gft_result.side(i, j), b.gft_result.side(i, 23 - j),
                        1e-3 * a.gft_result.side(i, j));
            EXPECT_NEAR(a.wvtz_result.side(i, j), -b.wvtz_result.side(i, 23 - j),
                        1e-3 * std::abs(a.wvtz_result.side(i, j)) + 1e-9);
        }
}

// Random stacks of 1 to 6 interfaces with permittivity ratios up to 100, and
// stacks with one-cell layers against the faces and the centre.
std::vector<std::pair<std::vector<int>, std::vector<double>>> property_stacks() {
    std::vector<std::pair<std::vector<int>, std::vector<double>>> stacks = {
        {{1}, {1.0, 100.0}},
        {{23}, {100.0, 1.0}},
        {{1, 2, 3}, {1.0, 100.0, 1.0, 100.0}},
        {{21, 22, 23}, {100.0, 1.0, 50.0, 2.0}},
        {{11, 12, 13}, {1.0, 100.0, 1.0, 100.0}},
        {{12}, {100.0, 1.0}},
        {{1, 23}, {3.9, 1.0, 11.7}},
    };
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> log_eps(0.0, std::log(100.0));
    for (int t = 0; t < 60; ++t) {
        std::vector<int> all(23);
        for (int p = 0; p < 23; ++p) all[p] = p + 1;
        std::shuffle(all.begin(), all.end(), rng);
        const int n = 1 + static_cast<int>(rng() % 6);
        std::vector<int> planes(all.begin(), all.begin() + n);
        std::sort(planes.begin(), planes.end());
        std::vector<double> eps;
        for (int k = 0; k <= n; ++k) eps.push_back(std::exp(log_eps(rng)));
        stacks.emplace_back(planes, eps);
    }
    return stacks;
}

TEST(GftSolverLayered, RandomStacksGivePositiveNormalisedTables) {
    testing::internal::CaptureStdout();
    for (const auto& [planes, eps] : property_stacks()) {
        SCOPED_TRACE(testing::PrintToString(planes) + " " + testing::PrintToString(eps));
        gft_solver s = loaded(planes, eps);

        s.find_GFT();
        const auto& g = s.gft_result;
        for (const float* v : {g.block1.data(), g.block2.data()})
            for (int k = 0; k < 144; ++k) ASSERT_TRUE(std::isfinite(v[k]) && v[k] > 0.0f) << k;
        for (int k = 0; k < 288; ++k)
            ASSERT_TRUE(std::isfinite(g.side.data()[k]) && g.side.data()[k] > 0.0f) << k;
        // The potential of a unit potential on the whole surface is 1.
        const double raw = 4 * block_sum(g.block1) + 4 * block_sum(g.block2) + 8 * block_sum(g.side);
        EXPECT_NEAR(raw, 1.0, 3e-3);

        // Signs of the raw weights; and the z derivative of that constant
        // potential is zero, so the signed z weights cancel.
        s.find_WVTz();
        const auto& z = s.wvtz_result;
        EXPECT_LT(z.block1.maxCoeff(), 0.0f);
        EXPECT_GT(z.block2.minCoeff(), 0.0f);
        ASSERT_TRUE(z.side.allFinite());
        const double signed_z = 4 * block_sum(z.block1) + 4 * block_sum(z.block2) + 8 * block_sum(z.side);
        const double total_z =
            4 * -block_sum(z.block1) + 4 * block_sum(z.block2) + 8 * z.side.cwiseAbs().sum();
        EXPECT_LT(std::abs(signed_z), 2e-3 * total_z);

        s.find_WVTx();
        const auto& x = s.wvtx_result;
        EXPECT_LT(x.block1.maxCoeff(), 0.0f);
        EXPECT_LT(x.block2.maxCoeff(), 0.0f);
        EXPECT_LT(x.sideA.maxCoeff(), 0.0f);
        EXPECT_GT(x.sideB.minCoeff(), 0.0f);

        // Normalised tables.
        gft_solver::PDFGFT gc = g;
        gc.to_cdf();
        expect_cumulative(gc.block1, "gft bottom");
        expect_cumulative(gc.block2, "gft top");
        expect_cumulative(gc.side, "gft side");
        EXPECT_LT(gc.face_cdf[0], gc.face_cdf[1]);
        EXPECT_EQ(gc.face_cdf[2], 1.0f);

        gft_solver::PDFWVTz zc = z;
        zc.to_cdf();
        expect_cumulative(zc.block1, "wvtz bottom");
        expect_cumulative(zc.block2, "wvtz top");
        expect_cumulative(zc.side, "wvtz side");
        EXPECT_NEAR(zc.total, total_z, 1e-5 * total_z);
        for (int k = 0; k < 288; ++k) EXPECT_EQ(zc.side_sign[k], z.side.data()[k] >= 0.0f ? 1 : 0);

        gft_solver::PDFWVTx xc = x;
        xc.to_cdf();
        expect_cumulative(xc.block1, "wvtx bottom");
        expect_cumulative(xc.block2, "wvtx top");
        expect_cumulative(xc.sideA, "wvtx side A");
        expect_cumulative(xc.sideB, "wvtx side B");
        EXPECT_TRUE(xc.face_cdf[0] < xc.face_cdf[1] && xc.face_cdf[1] < xc.face_cdf[2] &&
                    xc.face_cdf[2] < 1.0f);
        EXPECT_EQ(xc.face_cdf[3], 1.0f);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(GftSolverLayered, RefusesAContrastWhoseTablesSinglePrecisionCannotHold) {
    // Positive, finite permittivities whose single-precision transfer
    // overflows: the tables would hold NaN or infinity.
    const std::vector<std::vector<double>> stacks = {{1e-300, 1.0}, {1e-40, 1.0}, {1.0, 1e300}};
    for (const auto& eps : stacks)
        for (auto code : {gft_solver::green, gft_solver::weight_z, gft_solver::weight_x}) {
            gft_solver s;
            try {
                s.solve_pack(code, {12}, eps);
                ADD_FAILURE() << eps[0] << " " << eps[1] << " code " << code << " solved";
            } catch (const sea::fatal_error& e) {
                EXPECT_TRUE(std::string(e.what()).starts_with(
                    "ERROR: (Math) layered-cube table: the solved table is not finite"))
                    << e.what();
            }
        }
    // The widest contrast the on-line keys can ask for (levels 1 and 255) solves.
    gft_solver s;
    for (auto code : {gft_solver::green, gft_solver::weight_z, gft_solver::weight_x})
        EXPECT_NO_THROW(s.solve_pack(code, {12}, {0.01, 2.55}));
}

TEST(GftSolverLayered, RefusesStacksOutsideItsContract) {
    struct bad_stack {
        const char* why;
        std::vector<int> planes;
        std::vector<double> eps;
    };
    const std::vector<bad_stack> cases = {
        {"a zero permittivity (a layer far below the largest)", {10}, {0.0, 1.0}},
        {"a negative permittivity", {10}, {1.0, -2.0}},
        {"a NaN permittivity", {10, 14}, {1.0, std::nan(""), 2.0}},
        {"an infinite permittivity", {10}, {HUGE_VAL, 1.0}},
        {"a zero homogeneous permittivity", {}, {0.0}},
        {"too few permittivities", {10, 14}, {1.0, 2.0}},
        {"a plane on the bottom face", {0, 5}, {1.0, 2.0, 3.0}},
        {"a plane on the top face", {24}, {1.0, 2.0}},
        {"planes not ascending", {14, 10}, {1.0, 2.0, 3.0}},
        {"two interfaces on one plane", {10, 10}, {1.0, 2.0, 3.0}},
    };
    for (const auto& c : cases) {
        gft_solver s;
        s.solve_pack(gft_solver::green, {6}, {1.0, 2.0});
        const gft_solver::PDFGFT before = s.gft_result;
        for (auto code : {gft_solver::green, gft_solver::weight_z, gft_solver::weight_x}) {
            try {
                s.solve_pack(code, c.planes, c.eps);
                ADD_FAILURE() << c.why << " was accepted";
            } catch (const sea::fatal_error& e) {
                EXPECT_NE(std::string(e.what()).find("ERROR: "), std::string::npos) << c.why;
            }
        }
        // The last good table stays as it was.
        EXPECT_EQ(s.gft_result.side, before.side) << c.why;
        EXPECT_EQ(s.interface_count, 1) << c.why;
    }
}

// Entry k of a guide is the first cell whose value reaches k / 256, in
// every block of every family, homogeneous or layered.
template <class Guide, class Block>
void expect_guide(const Guide& guide, const Block& b, const char* what) {
    const float* c = b.data();
    for (std::size_t k = 0; k < Guide::buckets; ++k) {
        const double edge = static_cast<double>(k) / Guide::buckets;
        const std::size_t first = guide.first[k];
        ASSERT_LE(first, static_cast<std::size_t>(b.size())) << what << " bucket " << k;
        if (first > 0) {
            EXPECT_LT(static_cast<double>(c[first - 1]), edge) << what << " bucket " << k;
        }
        if (first < static_cast<std::size_t>(b.size())) {
            EXPECT_GE(static_cast<double>(c[first]), edge) << what << " bucket " << k;
        }
    }
}

TEST(GftSolverRecord, EveryCumulativeBlockCarriesItsGuide) {
    struct {
        std::vector<int> planes;
        std::vector<double> eps;
    } cases[] = {{{}, {1.0}}, {{7, 12}, {2.0, 1.0, 9.0}}, {{3}, {11.7, 1.0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes.size() << " interfaces");
        gft_solver s;
        for (const auto code : {gft_solver::green, gft_solver::weight_z, gft_solver::weight_x})
            s.solve_pack(code, c.planes, c.eps);
        const auto& g = s.gft_result;
        expect_guide(g.guide1, g.block1, "gft bottom");
        expect_guide(g.guide2, g.block2, "gft top");
        expect_guide(g.side_guide, g.side, "gft side");
        const auto& z = s.wvtz_result;
        expect_guide(z.guide1, z.block1, "wvtz bottom");
        expect_guide(z.guide2, z.block2, "wvtz top");
        expect_guide(z.side_guide, z.side, "wvtz side");
        const auto& x = s.wvtx_result;
        expect_guide(x.guide1, x.block1, "wvtx bottom");
        expect_guide(x.guide2, x.block2, "wvtx top");
        expect_guide(x.side_a_guide, x.sideA, "wvtx side A");
        expect_guide(x.side_b_guide, x.sideB, "wvtx side B");
    }
}

TEST(GftSolverRecord, DumpWritesPerPanelProbabilitiesOnlyToAnOpenStream) {
    gft_solver s;
    s.solve_pack(gft_solver::green, {7, 12}, {2.0, 1.0, 9.0});
    std::ofstream closed;
    s.gft_result.dump_matrix(closed);
    EXPECT_FALSE(closed.is_open());

    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tolvar_gft_dump.bin";
    {
        std::ofstream out(path, std::ios::binary);
        s.gft_result.dump_matrix(out);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v(576);
    in.read(reinterpret_cast<char*>(v.data()), 576 * sizeof(float));
    EXPECT_EQ(in.gcount(), 2304);
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
    std::filesystem::remove(path);
    double total = 0.0;
    for (int k = 0; k < 576; ++k) {
        EXPECT_GT(v[k], 0.0f) << k;
        total += (k < 288 ? 4.0 : 8.0) * v[k];
    }
    EXPECT_NEAR(total, 1.0, 1e-5);
}

}  // namespace
}  // namespace tolvar
