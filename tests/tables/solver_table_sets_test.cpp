// The layered table sets the tests write from the layered-cube solver, read
// back by the loader, hold the layered Laplace problem of their cubes. The
// potential u = (z - q) / eps(z) of an interface at height q carries a
// uniform vertical flux of 1 across it: a later hop's landing distribution
// averages it to its centre value, and a first hop from a z face weighs it
// into its flux, 1. Along the layers, u = x has the slope 1 in every layer.
// The two-layer interfaces lie between the solver's planes, so this checks
// the blend of the two neighbouring planes and the spread over 23 panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/captured_channels.h"
#include "common/solver_tables.h"
#include "common/table_files.h"
#include "kernels/table_transfer.h"
#include "support/configure.h"
#include "tables/table_database.h"

namespace tolvar {
namespace {

template <class Row>
double pdf(const Row& row, std::size_t n) {
    return static_cast<double>(n == 0 ? row[0] : row[n] - row[n - 1]);
}

TEST(SolverTableSets, TwoLayerTablesHoldTheLayeredPotentialOfTheirInterface) {
    const double low = 3.9, high = 2.0;
    testing::scratch_folder scratch;
    testing::home_guard home(scratch / "home");
    const std::string path = scratch / "tables/";
    testing::solver_tables::write_run_tables(path, configure::layout_arg::two, {low, high});
    table_database db;
    {
        test_support::captured_channels log;
        db.load_permittivities(testing::two_layer_settings(scratch / "tables"),
                               {0, 0, 0, 0, 0, low, high, 0, 0, 0, 0, 0}, false);
    }
    ASSERT_EQ(db.two_layer.order.size(), 1u);
    const auto& two = *db.two_layer.order[0];

    for (std::size_t e : {0u, 4u, 10u, 11u, 15u, 21u}) {
        SCOPED_TRACE(e);
        const int i = e >= 11 ? static_cast<int>(e) - 11 : 10 - static_cast<int>(e);
        const double q = (e >= 11 ? 1.0 : -1.0) * (2 * i + 1) / 23.0;
        auto eps_at = [&](double z) { return z < q ? low : high; };
        auto u = [&](double z) { return (z - q) / eps_at(z); };
        double mean = 0.0, scale = 0.0, flux = 0.0, slope = 0.0;
        for (std::size_t n = 0; n < 3174; ++n) {
            const auto o = table_offset(n, 23);
            mean += pdf(two.gft[e], n) * u(o[2]);
            scale += pdf(two.gft[e], n) * std::fabs(u(o[2]));
            // Weights per unit edge, signed by the landing side; the cube's
            // half side is 1, and the walker multiplies by the permittivity
            // of the layer that holds the centre.
            const double side_z = o[2] > 0 ? 1.0 : -1.0, side_x = o[0] > 0 ? 1.0 : -1.0;
            flux += eps_at(0.0) * pdf(two.gft_is[3 * e + 2], n) * side_z * two.wvt[e][2] / 2.0 * u(o[2]);
            slope += pdf(two.gft_is[3 * e], n) * side_x * two.wvt[e][0] / 2.0 * o[0];
        }
        EXPECT_NEAR(mean, u(0.0), 0.002 * scale);
        EXPECT_NEAR(flux, 1.0, 0.02);
        EXPECT_NEAR(slope, 1.0, 0.02);
    }
}

// u(z) = integral from the centre of dz / eps(z) for interfaces at the given
// heights (ascending) between layers of permittivities eps (one more).
double layered_potential(double z, const std::vector<double>& heights, const std::vector<double>& eps) {
    auto integral = [&](double to) {  // from -1
        double v = 0.0, from = -1.0;
        for (std::size_t k = 0; k <= heights.size(); ++k) {
            const double top = k < heights.size() ? heights[k] : 1.0;
            v += (std::min(to, top) - from) / eps[k];
            if (to <= top) return v;
            from = top;
        }
        return v;
    };
    return integral(z) - integral(0.0);
}

TEST(SolverTableSets, ThreeAndFourLayerTablesHoldTheLayeredPotentialOfTheirInterfaces) {
    const std::vector<double> eps = {3.9, 2.5, 7.0, 2.0};
    testing::scratch_folder scratch;
    testing::home_guard home(scratch / "home");
    testing::solver_tables::write_run_tables(scratch / "tables/", configure::layout_arg::four, eps);
    configure cfg;
    cfg.table.table_online = configure::table_arg::none;
    cfg.layout.multi_dielectric = configure::layout_arg::four;
    cfg.table.table_twolyr = cfg.table.table_mullyr = scratch / "tables";
    table_database db;
    {
        test_support::captured_channels log;
        db.load_permittivities(cfg, {0, 0, 0, 0, 0, 3.9, 2.5, 7.0, 2.0, 0, 0, 0, 0, 0}, false);
    }
    ASSERT_EQ(db.three_layer.order.size(), 2u);
    ASSERT_EQ(db.four_layer.order.size(), 1u);
    // Lines 1..11 of the cube's 12 height cells: line p at -1 + p / 6.
    auto line = [](int p) { return -1.0 + p / 6.0; };
    const std::vector<double> three_eps = {3.9, 2.5, 7.0};
    for (const auto& [a, c] : std::vector<std::pair<int, int>>{{1, 2}, {3, 6}, {6, 9}, {5, 11}}) {
        SCOPED_TRACE(::testing::Message() << "lines " << a << ", " << c);
        const std::size_t e = static_cast<std::size_t>((a - 1) * (22 - a) / 2 + (c - 1 - a));
        const std::vector<double> h = {line(a), line(c)};
        const auto& t = *db.three_layer.order[0];
        // The weight of a z start is the derivative just below the centre plane.
        const double eps_centre = h[1] < 0.0 ? three_eps[2] : h[0] < 0.0 ? three_eps[1] : three_eps[0];
        double mean = 0.0, scale = 0.0, flux = 0.0, slope = 0.0;
        for (std::size_t n = 0; n < 3456; ++n) {
            const auto o = table_offset(n, 24);
            const double u = layered_potential(o[2], h, three_eps);
            mean += pdf(t.gft[e], n) * u;
            scale += pdf(t.gft[e], n) * std::fabs(u);
            flux +=
                eps_centre * pdf(t.gft_is[3 * e + 2], n) * (o[2] > 0 ? 1.0 : -1.0) * t.wvt[e][2] / 2.0 * u;
            slope += pdf(t.gft_is[3 * e], n) * (o[0] > 0 ? 1.0 : -1.0) * t.wvt[e][0] / 2.0 * o[0];
        }
        EXPECT_NEAR(mean, 0.0, 0.002 * scale);
        EXPECT_NEAR(flux, 1.0, 0.01);
        EXPECT_NEAR(slope, 1.0, 0.01);
    }
    for (const auto& [j, p, l] : std::vector<std::array<int, 3>>{{1, 2, 3}, {2, 6, 10}, {9, 10, 11}}) {
        SCOPED_TRACE(::testing::Message() << "lines " << j << ", " << p << ", " << l);
        const std::size_t e = static_cast<std::size_t>((990 - (12 - j) * (11 - j) * (10 - j)) / 6 +
                                                       (p - 1 - j) * (22 - j - p) / 2 + (l - 1 - p));
        const std::vector<double> h = {line(j), line(p), line(l)};
        const auto& t = *db.four_layer.order[0];
        double mean = 0.0, scale = 0.0;
        for (std::size_t n = 0; n < 3456; ++n) {
            const double u = layered_potential(table_offset(n, 24)[2], h, eps);
            mean += pdf(t.gft[e], n) * u;
            scale += pdf(t.gft[e], n) * std::fabs(u);
        }
        EXPECT_NEAR(mean, 0.0, 0.002 * scale);
    }
}

}  // namespace
}  // namespace tolvar
