// The homogeneous-cube tables computed from the exact surface densities: the
// exit from the centre lands on each face with probability 1/6, the
// first-hop tables recover the slope of a linear potential, and both agree
// with the on-line solver's own homogeneous tables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tables/online_table_manager.h"
#include "tables/table_database.h"

namespace tolvar {
namespace {

constexpr int g = 23;

template <class Table>
double pdf(const Table& t, int n) {
    return n == 0 ? t[0] : t[n] - t[n - 1];
}

// The centre of panel n on the cube [-1, 1]^3 (faces -z, -y, +x, +y, -x, +z;
// row along z on the side faces and along y on the z faces).
std::array<double, 3> centre(int n) {
    const int f = n / (g * g), r = (n / g) % g, c = n % g;
    const double row = (2.0 * r + 1.0) / g - 1.0, column = (2.0 * c + 1.0) / g - 1.0;
    switch (f) {
        case 0:
            return {column, row, -1.0};
        case 1:
            return {column, -1.0, row};
        case 2:
            return {1.0, column, row};
        case 3:
            return {column, 1.0, row};
        case 4:
            return {-1.0, column, row};
        default:
            return {column, row, 1.0};
    }
}

std::unique_ptr<table_database> filled() {
    auto db = std::make_unique<table_database>();
    db->fill_homogeneous_tables();
    return db;
}

TEST(HomogeneousTables, ExitFromTheCentreIsTheSameOnEveryFaceAndSymmetricOnIt) {
    const auto db = filled();
    const auto& t = db->single_gft;
    EXPECT_EQ(t[3173], 1.0);
    for (int f = 0; f < 6; ++f) {
        const double face = t[(f + 1) * g * g - 1] - (f == 0 ? 0.0 : t[f * g * g - 1]);
        EXPECT_NEAR(face, 1.0 / 6.0, 1e-12) << f;
        for (int r = 0; r < g; ++r)
            for (int c = 0; c < g; ++c) {
                const int n = f * g * g + r * g + c;
                // Row and column exchanged, and each mirrored.
                EXPECT_NEAR(pdf(t, n), pdf(t, f * g * g + c * g + r), 1e-15);
                EXPECT_NEAR(pdf(t, n), pdf(t, f * g * g + (g - 1 - r) * g + c), 1e-15);
            }
    }
    // The panel at the face centre is the most likely, the corner the least.
    EXPECT_GT(pdf(t, 11 * g + 11), pdf(t, 11 * g + 10));
    EXPECT_LT(pdf(t, 0), pdf(t, 1));
}

TEST(HomogeneousTables, FirstHopTablesRecoverTheSlopeOfALinearPotential) {
    // u = x_a has slope 1 at the centre: the signed weight value times u,
    // averaged over the first-hop table of axis a, gives it back. A linear
    // potential's panel mean is its value at the panel centre, so the exact
    // panel integrals give it back to rounding.
    const auto db = filled();
    for (int a = 0; a < 3; ++a) {
        const auto& t = db->single_gft_is[static_cast<std::size_t>(a)];
        EXPECT_EQ(t[3173], 1.0);
        // The weight value is per unit edge; the cube here has edge 2.
        const double w = db->single_wvt[static_cast<std::size_t>(a)] / 2.0;
        double slope = 0.0, other = 0.0;
        for (int n = 0; n < 3174; ++n) {
            const auto p = centre(n);
            slope += pdf(t, n) * w * std::fabs(p[static_cast<std::size_t>(a)]);
            // A potential along another axis has no slope along a.
            other += pdf(t, n) * w * (p[static_cast<std::size_t>(a)] > 0 ? 1 : -1) * p[(a + 1) % 3];
            // The middle row across the start axis carries nothing.
            if (std::fabs(p[static_cast<std::size_t>(a)]) < 1e-12) {
                EXPECT_EQ(pdf(t, n), 0.0) << a << " " << n;
            }
        }
        EXPECT_NEAR(slope, 1.0, 1e-9) << a;
        EXPECT_NEAR(other, 0.0, 1e-12) << a;
        EXPECT_NEAR(db->single_wvt[static_cast<std::size_t>(a)], db->single_wvt[0], 1e-12);
    }
}

TEST(HomogeneousTables, AgreeWithTheOnlineSolversHomogeneousCube) {
    // The on-line solver works on its own 24-panel grid: compare what both
    // grids share, the face shares of the later hop and the weight value
    // (2.6079 from the series, 2.6199 on line).
    online_table_manager online;
    const std::vector<double> z = {0.0}, eps = {1.0};
    double centre_eps = 0.0;
    const gft_solver::PDFGFT& gft = *online.get_GFT(z, eps, 1.0, 0.5);
    const gft_solver::PDFWVTz& wvtz = *online.get_WVTz(z, eps, 1.0, 0.5, centre_eps);
    const auto db = filled();
    EXPECT_NEAR(gft.face_cdf[0], 1.0 / 6.0, 2e-3);
    EXPECT_NEAR(gft.face_cdf[1] - gft.face_cdf[0], 1.0 / 6.0, 2e-3);
    // The on-line weight total is per half side, twice that per unit edge.
    EXPECT_NEAR(db->single_wvt[2], 2.0 * wvtz.total, 0.01 * db->single_wvt[2])
        << "on-line total " << wvtz.total;
}

}  // namespace
}  // namespace tolvar
