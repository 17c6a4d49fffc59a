#include "kernels/first_hop_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kernel_fixture.h"

namespace tolvar {
namespace {

using test::fake_walker;
using point = basic_point<double, 3>;
using walk = configure::walk_arg;

TEST(MirroredIdx, WorkedPanels) {
    const std::int64_t gg = 23 * 23;
    struct {
        std::uint64_t n;
        int g;
        std::int64_t mirror;
    } cases[] = {
        {2 * gg + 5 * 23 + 7, 23, 3 * gg + 5 * 23 + 7},  // +x to +y, same row and column
        {3 * gg + 5 * 23 + 7, 23, 2 * gg + 5 * 23 + 7},  // and back
        {4 * gg + 22, 23, 1 * gg + 22},                  // -x to -y
        {1 * gg + 22, 23, 4 * gg + 22},                  // -y to -x
        {0 * gg + 3 * 23 + 9, 23, 9 * 23 + 3},           // -z: row and column exchanged
        {5 * gg + 3 * 23 + 9, 23, 5 * gg + 9 * 23 + 3},  // +z likewise
        {5 * gg + 4 * 23 + 4, 23, 5 * gg + 4 * 23 + 4},  // a diagonal panel is its own image
        {0, 23, 0},                                      // panel 0 is on the diagonal of -z
        {6 * gg, 23, -1},                                // beyond the six faces
        {6 * 576 + 100, 24, -1},
        {2 * 576 + 24 * 23, 24, 3 * 576 + 24 * 23},
    };
    for (const auto& c : cases) EXPECT_EQ(mirrored_idx(c.n, c.g), c.mirror) << c.n;
}

TEST(MirroredIdx, InvolutionOverEveryPanelThatExchangesXAndY) {
    for (int g : {23, 24}) {
        const std::uint64_t count = 6ull * static_cast<std::uint64_t>(g * g);
        for (std::uint64_t n = 0; n < count; ++n) {
            const std::int64_t m = mirrored_idx(n, g);
            ASSERT_GE(m, 0) << n;
            ASSERT_LT(static_cast<std::uint64_t>(m), count);
            ASSERT_EQ(mirrored_idx(static_cast<std::uint64_t>(m), g), static_cast<std::int64_t>(n))
                << g << " " << n;
            const point p = table_offset(n, g), q = table_offset(static_cast<std::size_t>(m), g);
            ASSERT_EQ(q[0], p[1]) << g << " " << n;
            ASSERT_EQ(q[1], p[0]);
            ASSERT_EQ(q[2], p[2]);

            const std::uint64_t z = z_mirrored_idx(n, g);
            ASSERT_LT(z, count);
            ASSERT_EQ(z_mirrored_idx(z, g), n);
            const point r = table_offset(z, g);
            ASSERT_EQ(r[0], p[0]);
            ASSERT_EQ(r[1], p[1]);
            ASSERT_NEAR(r[2], -p[2], 1e-15);  // (2 (G - 1 - r) + 1) / G - 1 rounds on its own
        }
    }
}

using table23 = panel_table<3174, double>;

// A first-hop table of the start axis from panel weights given as a function
// of the panel centre.
std::unique_ptr<table23> table_of(const std::function<double(const point&)>& weight) {
    auto t = std::make_unique<table23>();
    std::vector<double> w(3174);
    double total = 0.0;
    for (std::size_t n = 0; n < 3174; ++n) total += w[n] = weight(table_offset(n, 23));
    double run = 0.0;
    for (std::size_t n = 0; n < 3174; ++n) t->values[n] = (run += w[n]) / total;
    t->values[3173] = 1.0;
    return t;
}

// All mass on panel n.
std::unique_ptr<table23> point_mass(std::size_t n) {
    return table_of([n](const point& p) {
        const point q = table_offset(n, 23);
        return p[0] == q[0] && p[1] == q[1] && p[2] == q[2] ? 1.0 : 0.0;
    });
}

TEST(FirstHopTables, WeightFactorSignAndHopRecord) {
    const weight_table<double> wvt{{1.0, 2.0, 3.0}}, wvt2{{5.0, 6.0, 7.0}};
    // Panel on +x at row 3 (z), column 17 (y): (1, 12/23, -16/23).
    const std::size_t plus_x = 2 * 529 + 3 * 23 + 17;
    const std::size_t plus_y = 3 * 529 + 3 * 23 + 17;   // (12/23, 1, -16/23)
    const std::size_t minus_z = 0 * 529 + 3 * 23 + 17;  // (12/23, -16/23, -1)
    struct {
        const char* name;
        std::size_t panel;
        std::uint64_t start_face;
        table_choice choice;
        bool restarted;
        double weight_before, centre_eps, half_size;
        double weight_after;  // signed
    } cases[] = {
        // Start face +x, landing on +x (the outward side): negative.
        {"x face, single table", plus_x, 0, {}, false, 1.5, 3.0, 0.5, -(3.0 * 1.0 / 1.0) * 1.5},
        {"-x face, landing on +x", plus_x, 3, {}, false, 1.5, 3.0, 0.5, +(3.0 * 1.0 / 1.0) * 1.5},
        // The equal-layer case: slabs {1, 2, 4, 8} give 3 at the centre;
        // weight value 2 per unit edge over an edge of 1: 9 in all.
        {"y face, weight value 2", plus_y, 4, {}, false, 1.5, 3.0, 0.5, 9.0},
        {"z face uses the z value", minus_z, 2, {}, false, 1.0, 1.0, 0.25, 3.0 / 0.5},
        {"blended weight values",
         minus_z,
         5,
         {false, 0.25, false},
         false,
         1.0,
         2.0,
         1.0,
         -2.0 * (0.75 * 3.0 + 0.25 * 7.0) / 2.0},
        {"restarted keeps the magnitude", plus_x, 0, {}, true, -4.0, 3.0, 0.5, -4.0},
        {"restarted, landing away from the normal", plus_x, 3, {}, true, -4.0, 3.0, 0.5, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = point_mass(c.panel);
        fake_walker w;
        w.start_face = c.start_face;
        w.restarted = c.restarted;
        w.weight = c.weight_before;
        w.point = {1.0, 2.0, 3.0};
        Sea::Random expect = w.rng;
        hop_context ctx = w.context();
        transfer_table_first(ctx, *table, *table, wvt, wvt2, c.choice, c.half_size, c.centre_eps, {"t"});
        EXPECT_NEAR(w.weight, c.weight_after, 1e-12);
        EXPECT_EQ(w.hops, 1);
        const point o = table_offset(c.panel, 23);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w.point[i].value, (i + 1.0) + c.half_size * o[i], 1e-12) << i;
        // The record's entry 0 is the landing point, unexchanged for a y face.
        ASSERT_EQ(w.hop.hop_points.size(), 1u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(w.hop.hop_points[0][i], w.point[i].value);
        EXPECT_EQ(w.hop.hop_weights[0], w.weight);
        expect.next();
        EXPECT_EQ(w.rng.next(), expect.next()) << "one engine output per first hop";
    }
}

TEST(FirstHopTables, ImageProbabilities) {
    // Panel weights that differ on every panel.
    const auto table = table_of([](const point& p) { return 2.0 + p[0] + 0.5 * p[1] + 0.25 * p[2]; });
    const auto pdf = [&](std::size_t n) { return panel_pdf(table->data(), n); };
    const std::size_t n = 2 * 529 + 4 * 23 + 9;  // +x
    const std::size_t m = static_cast<std::size_t>(mirrored_idx(n, 23));
    const std::size_t nz = z_mirrored_idx(n, 23), mz = z_mirrored_idx(m, 23);
    struct {
        const char* name;
        std::uint64_t start_face;
        int walk_type;
        std::array<double, 4> expected;
    } cases[] = {
        // Images of P2 and P4 stay on the drawn side of the mid-plane.
        {"x face, P4", 0, walk::P4, {pdf(n), pdf(n), pdf(m), pdf(m)}},
        {"x face, SS", 3, walk::SS, {pdf(n), pdf(n), pdf(m), pdf(m)}},
        {"x face, P8", 0, walk::P8, {pdf(n), pdf(nz), pdf(m), pdf(mz)}},
        {"y face, P16", 1, walk::P16, {pdf(n), pdf(nz), pdf(m), pdf(mz)}},
        {"z face, P2", 5, walk::P2, {pdf(n), pdf(nz), pdf(m), pdf(mz)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_walker w;
        w.start_face = c.start_face;
        w.walk_type = c.walk_type;
        w.mirrored_walk = c.walk_type != walk::SS;
        hop_context ctx = w.context();
        set_image_pdfs(ctx, table->data(), table->data(), {}, 23, n, c.start_face % 3);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(w.hop.image_pdf[k], c.expected[static_cast<std::size_t>(k)]) << k;
    }
}

// The correlated walk types share one drawn hop among its mirror images.
// Whatever the layers of the cube, the shared estimate must have the mean of
// the single walk's: for any function g of the landing panel,
//   sum over n of p(n) sum over images k of w_k g(image k) = sum over n of p(n) w(n) g(n),
// which holds when each image's share is its own panel's probability.
TEST(FirstHopTables, MirrorImagesKeepTheMeanOfAnyFunctionInALayeredCube) {
    // A cube layered along z: each table is unchanged by the mirrors x -> -x
    // and y -> -y (and, for a z start face, by the exchange of x and y), but
    // not by z -> -z. As in any first-hop table, the panels whose centre
    // lies on the mid-plane across the start axis carry nothing.
    const auto z_layers = [](double z) { return 1.3 + 0.9 * z + 0.4 * z * z; };
    const auto x_table = table_of([&](const point& p) {
        return std::fabs(p[0]) * z_layers(p[2]) * (1.2 + p[0] * p[0]) * (1.0 + 0.3 * p[1] * p[1]);
    });
    const auto y_table = table_of([&](const point& p) {
        return std::fabs(p[1]) * z_layers(p[2]) * (1.2 + p[1] * p[1]) * (1.0 + 0.3 * p[0] * p[0]);
    });
    const auto z_table = table_of([&](const point& p) {
        return std::fabs(p[2]) * z_layers(p[2]) * (1.0 + 0.5 * (p[0] * p[0] + p[1] * p[1]));
    });
    const weight_table<double> wvt{{2.0, 2.0, 3.0}};
    const auto g = [](const point& p) {
        return 1.0 + 0.3 * p[0] - 0.7 * p[1] + 0.5 * p[2] + 0.9 * p[0] * p[2] + 0.2 * p[2] * p[2] +
               0.4 * p[0] * p[1] + 0.6 * p[0] * p[0] * p[2] + 0.8 * p[1] * p[2];
    };
    // Partners of other layers for the blend of two tables.
    const auto other_layers = [](double z) { return 2.0 - 0.7 * z + 0.1 * z * z; };
    const auto x_partner = table_of(
        [&](const point& p) { return std::fabs(p[0]) * other_layers(p[2]) * (1.0 + 0.2 * p[1] * p[1]); });
    const auto y_partner = table_of(
        [&](const point& p) { return std::fabs(p[1]) * other_layers(p[2]) * (1.0 + 0.2 * p[0] * p[0]); });
    const auto z_partner = table_of([&](const point& p) {
        return std::fabs(p[2]) * other_layers(p[2]) * (2.0 - 0.3 * (p[0] * p[0] + p[1] * p[1]));
    });
    const auto mean = [&](std::uint64_t face, int walk_type, const table_choice& choice) {
        const table23& t = face % 3 == 2 ? *z_table : face % 3 == 1 ? *y_table : *x_table;
        const table23& t2 = face % 3 == 2 ? *z_partner : face % 3 == 1 ? *y_partner : *x_partner;
        double sum = 0.0;
        fake_walker w;
        w.start_face = face;
        w.walk_type = walk_type;
        w.mirrored_walk = walk_type != walk::SS;
        for (std::size_t n = 0; n < 3174; ++n) {
            // The probability of the draw itself, blended when the index blends.
            const double t_share = choice.single ? 0.0 : choice.blend;
            const double p = (1.0 - t_share) * panel_pdf(t.data(), n) + t_share * panel_pdf(t2.data(), n);
            if (p == 0.0) continue;
            w.hop.reset_group();
            w.point = {0.0, 0.0, 0.0};
            w.weight = 1.0;
            hop_context ctx = w.context();
            first_hop_to_panel(ctx, t, t2, n, wvt, wvt, choice, 1.0, 1.0);
            double group = 0.0;
            for (std::size_t k = 0; k < w.hop.hop_points.size(); ++k)
                group += w.hop.hop_weights[k] * g(w.hop.hop_points[k]);
            sum += p * group;
        }
        return sum;
    };
    for (const table_choice choice : {table_choice{}, table_choice{false, 0.35, false}}) {
        for (std::uint64_t face : {0, 1, 2, 3, 4, 5}) {
            const double single = mean(face, walk::SS, choice);
            EXPECT_GT(std::fabs(single), 0.1) << face;
            for (int type : {walk::P2, walk::P4, walk::P8, walk::P16})
                EXPECT_NEAR(mean(face, type, choice), single, 1e-12 * std::fabs(single))
                    << "face " << face << ", type " << type << (choice.single ? "" : ", blended");
        }
    }
}

}  // namespace
}  // namespace tolvar
