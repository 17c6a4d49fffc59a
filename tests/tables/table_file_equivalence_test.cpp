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
#include "common/table_files.h"
#include "support/configure.h"
#include "tables/gft_solver.h"
#include "tables/online_table_manager.h"
#include "tables/table_database.h"

namespace tolvar {
namespace {

using testing::home_guard;
using testing::layered_name;
using testing::scratch_folder;
using testing::write_layered_file;

// Panel n of a 24 x 24-per-face table: face f = n / 576 (-z, -y, +x, +y, -x,
// +z), row r and column c; on the z faces the row runs along y and the column
// along x, on the others the row runs along z and the column along the face's
// horizontal axis. Indices count from the negative end.
struct panel_cell {
    int face;
    int x, y, z;  // -1 for the normal axis
};
panel_cell cell_of(int n) {
    const int f = n / 576, r = (n / 24) % 24, c = n % 24;
    switch (f) {
        case 0:
        case 5:
            return {f, c, r, -1};
        case 1:
        case 3:
            return {f, c, -1, r};
        default:
            return {f, -1, c, r};
    }
}

int fold(int k) { return k < 12 ? k : 23 - k; }  // the quarter or half a symmetric block stores
template <class Block>
double cell_pdf(const Block& b, int i) {
    const float p = i == 0 ? b.data()[0] : b.data()[i] - b.data()[i - 1];
    return static_cast<double>(p);
}

// Per-panel probabilities of the whole cube from the blocks of an on-line
// table: a quarter of each horizontal face and half of a vertical one.
template <class Table>
std::vector<double> panels_of_symmetric(const Table& t) {
    std::vector<double> p(3456);
    const double bottom = t.face_cdf[0] / 4.0, top = (t.face_cdf[1] - t.face_cdf[0]) / 4.0,
                 side = (1.0 - t.face_cdf[1]) / 8.0;
    for (int n = 0; n < 3456; ++n) {
        const panel_cell c = cell_of(n);
        if (c.face == 0 || c.face == 5)
            p[n] = (c.face == 0 ? bottom : top) *
                   cell_pdf(c.face == 0 ? t.block1 : t.block2, fold(c.x) + 12 * fold(c.y));
        else
            p[n] = side * cell_pdf(t.side, fold(c.x >= 0 ? c.x : c.y) + 12 * c.z);
    }
    return p;
}

// The x weight table for a start face normal to x (`along_y` false) or, with
// x and y exchanged, normal to y.
std::vector<double> panels_of_x_weights(const gft_solver::PDFWVTx& t, bool along_y) {
    std::vector<double> p(3456);
    const float* f = t.face_cdf;
    const double share[4] = {f[0] / 4.0, (f[1] - f[0]) / 4.0, (f[2] - f[1]) / 4.0, (f[3] - f[2]) / 4.0};
    for (int n = 0; n < 3456; ++n) {
        panel_cell c = cell_of(n);
        if (along_y) {
            std::swap(c.x, c.y);
            if (c.face != 0 && c.face != 5) c.face = (c.face == 1 || c.face == 3) ? 2 : 1;
        }
        if (c.face == 0 || c.face == 5) {
            const int i = fold(c.x) + 12 * fold(c.y);
            p[n] = c.face == 0 ? share[0] * cell_pdf(t.block1, i) : share[1] * cell_pdf(t.block2, i);
        } else if (c.face == 1 || c.face == 3) {  // faces y = const: sideA, across x
            p[n] = share[2] * cell_pdf(t.sideA, fold(c.x) + 12 * c.z);
        } else {  // faces x = const: sideB, across y
            p[n] = share[3] * cell_pdf(t.sideB, fold(c.y) + 12 * c.z);
        }
    }
    return p;
}

// The panel centre on the cube [-1, 1]^3.
std::array<double, 3> centre_of(int n) {
    const panel_cell c = cell_of(n);
    auto at = [](int k) { return (2.0 * k + 1.0) / 24.0 - 1.0; };
    const double normal = (c.face == 0 || c.face == 1 || c.face == 4) ? -1.0 : 1.0;
    return {c.x >= 0 ? at(c.x) : normal, c.y >= 0 ? at(c.y) : normal, c.z >= 0 ? at(c.z) : normal};
}

std::vector<double> cumulative(const std::vector<double>& p) {
    std::vector<double> c(p.size());
    double run = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) c[i] = run += p[i];
    return c;
}

TEST(TableFileEquivalence, HalfLayerFilesFromOnlineTablesLoadIntoTheSameDistributions) {
    // Permittivity 3.9 below the cube's centre plane, 7 above: one interface on plane 12.
    const std::vector<double> z = {0.0, 12.0}, eps = {3.9, 7.0};
    online_table_manager online;
    double centre_z = 0.0, centre_x = 0.0;
    const gft_solver::PDFGFT& gft = *online.get_GFT(z, eps, 24.0);
    const gft_solver::PDFWVTz& wvtz = *online.get_WVTz(z, eps, 24.0, centre_z);
    const gft_solver::PDFWVTx& wvtx = *online.get_WVTx(z, eps, 24.0, centre_x);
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
    write_layered_file(layered_name(path, "GFT/hNumGFT_IS", key, 23), 24, {first[0], first[1], first[2]});
    write_layered_file(layered_name(path, "GFT/hNumGFT", key, 23), 24, {later});
    write_layered_file(layered_name(path, "WVT/hNumWVT_IS", key, 23), 24, {weights});
    // The two-layer set of the same key is read too; its contents do not matter here.
    write_layered_file(layered_name(path, "GFT/NumGFT_IS", key, 23), 24,
                       std::vector<std::vector<double>>(66, std::vector<double>(3174, 1.0)));
    write_layered_file(layered_name(path, "GFT/NumGFT", key, 23), 24,
                       std::vector<std::vector<double>>(22, std::vector<double>(3174, 1.0)));
    write_layered_file(layered_name(path, "WVT/NumWVT_IS", key, 23), 24,
                       std::vector<std::vector<double>>(22, std::vector<double>(3, 1.0)));

    configure cfg;
    cfg.table.table_online = configure::table_arg::none;
    cfg.layout.multi_dielectric = configure::layout_arg::two;
    cfg.table.table_twolyr = scratch / "tables";
    table_database db;
    test_support::captured_channels log;
    db.load_permittivities(cfg, {0, 0, 0, 0, 0, 3.9, 7.0, 0, 0, 0, 0, 0}, false);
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
