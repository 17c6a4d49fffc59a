// Half-layer table files written from the on-line tables of a two-layer stack
// (the interface through the cube centre) load into the same distributions:
// the later-hop table, the three first-hop tables and the weight values. The
// walks over file tables can then be checked against on-line walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/captured_channels.h"
#include "common/online_panels.h"
#include "common/table_files.h"
#include "support/configure.h"
#include "tables/gft_solver.h"
#include "tables/online_table_manager.h"
#include "tables/table_database.h"

namespace tolvar {
namespace {

using testing::home_guard;
using testing::scratch_folder;
using namespace testing::online_panels;

TEST(TableFileEquivalence, HalfLayerFilesFromOnlineTablesLoadIntoTheSameDistributions) {
    // Permittivity 3.9 below the cube's centre plane, 7 above: one interface on plane 12.
    const std::vector<double> z = {0.0, 12.0}, eps = {3.9, 7.0};
    online_table_manager online;
    double centre_z = 0.0, centre_x = 0.0;
    const gft_solver::PDFGFT& gft = *online.get_GFT(z, eps, 24.0, 0.5);
    const gft_solver::PDFWVTz& wvtz = *online.get_WVTz(z, eps, 24.0, 0.5, centre_z);
    const gft_solver::PDFWVTx& wvtx = *online.get_WVTx(z, eps, 24.0, 0.5, centre_x);
    ASSERT_NE(&gft, online.get_single_gft());
    ASSERT_NE(&wvtz, online.get_single_wvtz());
    ASSERT_NE(&wvtx, online.get_single_wvtx());

    const std::vector<double> later = panels_of_symmetric(gft);
    const std::vector<double> first[3] = {panels_of_x_weights(wvtx, false), panels_of_x_weights(wvtx, true),
                                          panels_of_symmetric(wvtz)};
    // The weight of a first hop per unit edge: twice the on-line total per half side.
    const std::vector<double> weights = {2.0 * wvtx.total, 2.0 * wvtx.total, 2.0 * wvtz.total};

    scratch_folder scratch;
    home_guard home(scratch / "home");
    const std::string path = scratch / "tables/";
    const std::vector<double> key = {3.9, 7.0};
    write_half_layer_set(path, key, gft, wvtz, wvtx);

    table_database db;
    test_support::captured_channels log;
    db.load_permittivities(testing::two_layer_settings(scratch / "tables"),
                           {0, 0, 0, 0, 0, 3.9, 7.0, 0, 0, 0, 0, 0}, false);
    ASSERT_EQ(db.half_layer.order.size(), 1u);
    const auto& half = *db.half_layer.order[0];

    // Cumulative single-precision sums over 3,456 panels agree to a few float
    // roundings of 1; the per-panel expansion itself sums to 1 the same way.
    const double tolerance = 1e-5;
    auto expect_same = [&](const auto& row, const std::vector<double>& panels, const char* what) {
        const std::vector<double> expected = cumulative(panels);
        EXPECT_NEAR(expected.back(), 1.0, tolerance) << what;
        double worst = 0.0;
        for (std::size_t n = 0; n < 3456; ++n)
            worst = std::max(worst, std::fabs(static_cast<double>(row[n]) - expected[n]));
        EXPECT_LT(worst, tolerance) << what;
        EXPECT_EQ(row[3455], 1.0f) << what;
    };
    expect_same(half.gft[0], later, "later hops");
    expect_same(half.gft_is[0], first[0], "first hop, x");
    expect_same(half.gft_is[1], first[1], "first hop, y");
    expect_same(half.gft_is[2], first[2], "first hop, z");
    for (int a = 0; a < 3; ++a) EXPECT_EQ(half.wvt[0][a], static_cast<float>(weights[a])) << a;

    // The stack is not symmetric top to bottom: the more permittive upper
    // half draws more of the later hops, so the check above has teeth.
    EXPECT_GT(gft.face_cdf[1] - gft.face_cdf[0], gft.face_cdf[0] * 1.2f);
    EXPECT_NEAR(half.gft[0][575], gft.face_cdf[0], tolerance);
    // Two solutions of the layered Laplace problem put the panels' geometry
    // to the test through the loaded tables themselves. u = z / eps(z) is the
    // potential of a uniform vertical flux: its mean over the later-hop
    // distribution is its centre value 0. u = x (or y) runs along the layers:
    // the signed first-hop weights recover its slope 1 per half side.
    auto pdf = [](const auto& row, int n) {
        return static_cast<double>(n == 0 ? row[0] : row[n] - row[n - 1]);
    };
    double mean = 0.0, scale = 0.0, slope[2] = {0.0, 0.0};
    for (int n = 0; n < 3456; ++n) {
        const auto o = centre_of(n);
        const double u = o[2] < 0 ? o[2] / 3.9 : o[2] / 7.0;
        mean += pdf(half.gft[0], n) * u;
        scale += pdf(half.gft[0], n) * std::fabs(u);
        for (int a = 0; a < 2; ++a)
            slope[a] += pdf(half.gft_is[a], n) * std::fabs(o[a]) * half.wvt[0][a] / 2.0;
    }
    EXPECT_LT(std::fabs(mean), 0.01 * scale);
    EXPECT_NEAR(slope[0], 1.0, 0.01);
    EXPECT_NEAR(slope[1], 1.0, 0.01);

    // x and y first hops are the same table turned by a quarter.
    EXPECT_NE(half.gft_is[0].values, half.gft_is[1].values);
}

}  // namespace
}  // namespace tolvar
