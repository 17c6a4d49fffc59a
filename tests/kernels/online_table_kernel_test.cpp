#include "kernels/online_table_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace tolvar {
namespace {

using test::fake_walker;
using test::is_panel_centre;
using point = basic_point<double, 3>;
using walk = configure::walk_arg;

// One manager for the whole suite: solving the homogeneous tables is the
// costly part of a first use.
online_table_manager& manager() {
    static online_table_manager m;
    return m;
}

struct stack_case {
    std::vector<double> positions;
    std::vector<double> eps;
};

// A stack of layers of a cube of side 2h: positions in units of the side.
stack_case scaled(std::vector<double> fractions, std::vector<double> eps, double h) {
    for (double& f : fractions) f *= 2 * h;
    return {fractions, eps};
}

// Puts a hand-made table into the process-wide cache under the key of the
// stack, so that the kernel draws from it. The stacks' interfaces lie on
// planes, where every placement draw keys them alike.
template <class Table>
void install(const stack_case& s, double h, const Table& table) {
    online_table_manager::table_key key;
    manager().key_of(s.positions, s.eps, 2 * h, 0.5, key);
    ASSERT_GE(key.pairs(), 2u);
    auto& shared = online_table_manager::online_table_database<Table>::instance();
    shared.insert_or_assign(std::string(key.view().data(), key.view().size()), table);
}

template <class Block>
void all_on(Block& b, std::size_t cell) {
    for (Eigen::Index i = 0; i < b.size(); ++i)
        b.data()[i] = static_cast<std::size_t>(i) >= cell ? 1.0f : 0.0f;
}

TEST(OnlineTableKernel, LaterHopFromABottomOrTopBlockLandsOnTheLayerAxisFace) {
    const double h = 0.5;
    // Permittivities no other test uses, so the keys are this test's own.
    const stack_case s = scaled({0.0, 7.0 / 24}, {1.0, 1.37}, h);
    struct {
        float bottom, both;  // face_cdf[0], face_cdf[1]
        std::uint64_t axis;
        point move;  // in units of h, up to the in-plane signs
    } cases[] = {
        {1.0f, 1.0f, 2, {23.0 / 24, 23.0 / 24, -1}}, {0.0f, 1.0f, 2, {23.0 / 24, 23.0 / 24, 1}},
        {1.0f, 1.0f, 0, {-1, 23.0 / 24, 23.0 / 24}}, {0.0f, 1.0f, 0, {1, 23.0 / 24, 23.0 / 24}},
        {1.0f, 1.0f, 1, {23.0 / 24, -1, 23.0 / 24}}, {0.0f, 1.0f, 1, {23.0 / 24, 1, 23.0 / 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bottom << " " << c.axis);
        auto table = std::make_unique<gft_solver::PDFGFT>();
        table->face_cdf[0] = c.bottom;
        table->face_cdf[1] = c.both;
        table->face_cdf[2] = 1.0f;
        all_on(table->block1, 0);
        all_on(table->block2, 0);
        all_on(table->side, 0);
        install(s, h, *table);
        fake_walker w;
        w.point = {1.0, 2.0, 3.0};
        w.weight = 0.5;
        const std::int64_t agf = w.counters.gft_agf;
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {c.axis, s.positions, s.eps}, h, false);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::fabs(w.point[i].value - (i + 1.0)), h * std::fabs(c.move[i]), 1e-15) << i;
        EXPECT_EQ(w.point[c.axis].value - (c.axis + 1.0), h * c.move[c.axis]) << "exactly on the face";
        EXPECT_EQ(w.hops, 1);
        EXPECT_EQ(w.weight, 0.5);
        EXPECT_EQ(w.counters.gft_agf, agf + 1);
        EXPECT_EQ(w.counters.gft_single, 0);
    }
}

// An interface between two planes, wherever the draw places it, leaves the
// table it keys a share off on its horizontal faces; the hop moves that
// share between the bottom and top faces as the manager says, and only
// there.
TEST(OnlineTableKernel, LaterHopMovesTheShareOfAnInterfaceBetweenPlanes) {
    const double h = 0.5;
    // Permittivities no other test uses, so the tables are this test's own.
    const stack_case s = scaled({0.0, 17.4 / 24}, {1.0, 6.1}, h);
    int moved = 0;
    for (int k = 0; k < 400; ++k) {
        SCOPED_TRACE(testing::Message() << "draw " << k);
        fake_walker w(700 + k);
        w.point = {0.0, 0.0, 0.0};
        Sea::Random expect = w.rng;
        const double placement = expect(), face = expect();
        double shift = 0.0;
        const gft_solver::PDFGFT& g = *manager().get_GFT(s.positions, s.eps, 2 * h, placement, shift);
        EXPECT_NE(shift, 0.0);
        const double top_end = g.face_cdf[1];
        const double bottom_end = std::clamp(g.face_cdf[0] + shift, 0.0, top_end);
        moved += (face < bottom_end) != (face < g.face_cdf[0]);
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {2, s.positions, s.eps}, h, false);
        const double z = w.point[2].value;
        EXPECT_EQ(z == -h, face < bottom_end);
        EXPECT_EQ(z == h, face >= bottom_end && face < top_end);
    }
    // Some draws land on the other face than the uncorrected table sends them to.
    EXPECT_GT(moved, 0);
}

// The signed weight a first hop gives: negative exactly when the hop lands on
// the side its start face's outward normal points to.
bool lands_outward(const fake_walker& w, const point& centre) {
    const std::uint64_t a = w.start_face % 3;
    return (w.point[a].value - centre[a] > 0) == (w.start_face <= 2);
}

TEST(OnlineTableKernel, FirstHopTableFaceAndWeightInAHomogeneousCube) {
    // The start point's permittivity differs from the cube's, as where a
    // conformal block's edge lies inside a cube that the fit made
    // homogeneous: the z table measures the normal flux in the cube's medium,
    // the x table the tangential one in the start point's.
    const double h = 0.25, eps = 3.9, start_eps = 2.5;
    const std::vector<double> positions{0.0}, permittivities{eps};
    const double tz = manager().get_single_wvtz()->total, tx = manager().get_single_wvtx()->total;
    for (std::uint64_t face = 0; face < 6; ++face) {
        for (std::uint64_t axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << "start face " << face << ", layers along " << axis);
            const std::uint64_t a = face % 3;
            const bool along_layers = a == 2 ? axis == 2 : a == axis;
            for (int k = 0; k < 50; ++k) {
                fake_walker w(1000 + k);
                w.start_face = face;
                w.start_eps = start_eps;
                w.weight = 2.0;
                const point centre{1.0, -1.0, 0.5};
                w.point = {centre[0], centre[1], centre[2]};
                const auto z_calls = manager().wvtz_calls, x_calls = manager().wvtx_calls;
                hop_context ctx = w.context();
                transfer_online_table(ctx, manager(), {axis, positions, permittivities}, h, true);
                EXPECT_EQ(manager().wvtz_calls - z_calls, along_layers ? 1u : 0u);
                EXPECT_EQ(manager().wvtx_calls - x_calls, along_layers ? 0u : 1u);
                EXPECT_EQ(w.counters.wvt_single, 1);
                EXPECT_EQ(w.counters.wvt_agf, 0);
                EXPECT_EQ(w.hops, 1);
                const double magnitude = (along_layers ? tz * eps : tx * start_eps) / h * 2.0;
                EXPECT_NEAR(std::fabs(w.weight), magnitude, 1e-12 * magnitude);
                EXPECT_EQ(w.weight < 0, lands_outward(w, centre));
                ASSERT_EQ(w.hop.hop_points.size(), 1u);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(w.hop.hop_points[0][i], w.point[i].value);
                EXPECT_EQ(w.hop.hop_weights[0], w.weight);
            }
        }
    }
}

TEST(OnlineTableKernel, RestartedFirstHopKeepsTheMagnitudeAndTakesTheSign) {
    const std::vector<double> positions{0.0}, permittivities{2.0};
    for (int k = 0; k < 40; ++k) {
        fake_walker w(k);
        w.start_face = static_cast<std::uint64_t>(k % 6);
        w.restarted = true;
        w.weight = k % 2 ? -3.5 : 3.5;
        const point centre{0.0, 0.0, 0.0};
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {2, positions, permittivities}, 0.5, true);
        EXPECT_EQ(std::fabs(w.weight), 3.5);
        EXPECT_EQ(w.weight < 0, lands_outward(w, centre)) << k;
    }
}

TEST(OnlineTableKernel, FirstHopImageSharesFromTableZ) {
    const double h = 0.5;
    const stack_case s = scaled({0.0, 9.0 / 24}, {1.0, 1.53}, h);
    struct {
        const char* name;
        float bottom, both;
        std::uint8_t sign_here, sign_mirror;
        double w;  // the panel's signed weight value
        std::array<double, 4> pdf;
        bool negated;
    } cases[] = {
        // Bottom block: a = P_bottom(0) = 0.4375, b = P_top(0) = 0 (the top's mass is on cell 5).
        {"bottom", 0.4375f, 0.5f, 1, 0, -2.0, {0.4375, 0.0, 0.4375, 0.0}, true},
        {"top", 0.0f, 1.0f, 1, 0, 2.0, {1.0, 0.0, 1.0, 0.0}, true},
        // Side cell 0 and its mirror 276 have the same sign: the image keeps it.
        {"side, equal signs", 0.0f, 0.0f, 1, 1, 2.0, {1.0, 0.0, 1.0, 0.0}, false},
        {"side, opposite signs", 0.0f, 0.0f, 0, 1, -2.0, {1.0, 0.0, 1.0, 0.0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = std::make_unique<gft_solver::PDFWVTz>();
        table->face_cdf[0] = c.bottom;
        table->face_cdf[1] = c.both;
        table->face_cdf[2] = 1.0f;
        table->total = 2.0f;
        for (auto& b : table->side_sign) b = 1;
        table->side_sign[0] = c.sign_here;
        table->side_sign[276] = c.sign_mirror;
        all_on(table->block1, 0);
        all_on(table->block2, c.bottom > 0 ? 5 : 0);
        all_on(table->side, 0);
        install(s, h, *table);
        double centre_eps = 0;
        ASSERT_EQ(manager().get_WVTz(s.positions, s.eps, 2 * h, 0.5, centre_eps)->total, 2.0f);

        fake_walker w;
        w.start_face = 5;  // -z: the sign stays as the table gives it
        w.weight = 1.5;
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {2, s.positions, s.eps}, h, true);
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(w.hop.image_pdf[k], c.pdf[k]) << k;
        EXPECT_EQ(w.hop.image_weight_negated, c.negated);
        EXPECT_DOUBLE_EQ(w.weight, c.w * centre_eps / h * 1.5);
        EXPECT_EQ(w.counters.wvt_agf, 1);
    }
}

TEST(OnlineTableKernel, FirstHopImageSharesFromTableXOnlyForP8AndP16) {
    const double h = 0.5;
    const stack_case s = scaled({0.0, 5.0 / 24}, {1.0, 1.71}, h);
    auto table = std::make_unique<gft_solver::PDFWVTx>();
    const float f[4] = {0.0f, 0.0f, 0.75f, 1.0f};  // side A 3/4, side B 1/4
    std::copy(f, f + 4, table->face_cdf);
    table->total = 4.0f;
    all_on(table->block1, 0);
    all_on(table->block2, 0);
    all_on(table->sideA, 13);  // cell 13: i = 1, k = 1; its mirror is 265
    for (Eigen::Index i = 0; i < table->sideB.size(); ++i)
        table->sideB.data()[i] = i < 13 ? 0.0f : i < 265 ? 0.5f : 1.0f;
    install(s, h, *table);

    for (int walk_type : {walk::SS, walk::P4, walk::P8, walk::P16}) {
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE(testing::Message() << walk_type << " " << k);
            fake_walker w(k);
            w.walk_type = walk_type;
            w.mirrored_walk = walk_type != walk::SS;
            w.start_face = 3;  // -x, layers along z: table x with face axis 0
            Sea::Random expect = w.rng;
            expect();  // the draw that places the interfaces
            const bool side_a = expect() < 0.75;
            hop_context ctx = w.context();
            transfer_online_table(ctx, manager(), {2, s.positions, s.eps}, h, true);
            const bool shared = walk_type == walk::P8 || walk_type == walk::P16;
            // Side B holds cells 13 (below the mid-plane) and 265 (its mirror) alike.
            const bool low = w.point[2].value < 0;
            const std::array<double, 4> a_pdf{0.75, 0.0, 0.125, 0.125},
                b_pdf{0.125, 0.125, low ? 0.75 : 0.0, low ? 0.0 : 0.75};
            for (int i = 0; i < 4; ++i)
                EXPECT_DOUBLE_EQ(w.hop.image_pdf[i], shared ? (side_a ? a_pdf[i] : b_pdf[i]) : 1.0) << i;
            // Side A lies on the faces normal to y, side B on those normal to x.
            const double y = w.point[1].value, x = w.point[0].value;
            EXPECT_EQ(std::fabs(side_a ? y : x), h);
            EXPECT_TRUE(w.hop.image_weight_negated);
        }
    }
}

// An interface 0.3 slab below the centre is placed on the centre plane for
// seven draws in ten, and the tables then see the centre in the layer below
// while the start point lies in the layer above. Across the layers the flux
// is taken in the start point's medium; along them in the layer the z table
// measures the derivative in, with the table's correction for the interface
// lying off its planes.
TEST(OnlineTableKernel, FirstHopFluxPermittivityWhenAnInterfaceIsPlacedOnTheCentre) {
    const double h = 0.5;
    // Permittivities no other test uses, so the tables are this test's own.
    const stack_case s = scaled({0.0, 11.7 / 24}, {1.0, 2.9}, h);
    int on_centre = 0;
    for (std::uint64_t face : {3u, 5u}) {
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE(testing::Message() << "start face " << face << ", draw " << k);
            fake_walker w(500 + k);
            Sea::Random expect = w.rng;
            const double u = expect();
            double x_centre = 0, z_centre = 0, z_scale = 0;
            const double tx = manager().get_WVTx(s.positions, s.eps, 2 * h, u, x_centre)->total;
            const double tz = manager().get_WVTz(s.positions, s.eps, 2 * h, u, z_centre, z_scale)->total;
            EXPECT_EQ(z_centre, u >= 0.3 ? 1.0 : 2.9);
            // Either plane is 0.3 or 0.7 of a slab from the interface.
            EXPECT_NE(z_scale, 1.0);
            on_centre += u >= 0.3;
            w.start_face = face;
            w.start_eps = 2.9;
            w.weight = 1.5;
            hop_context ctx = w.context();
            transfer_online_table(ctx, manager(), {2, s.positions, s.eps}, h, true);
            EXPECT_EQ(w.counters.wvt_agf, 1);
            const double magnitude = (face == 3 ? tx * 2.9 : tz * z_centre * z_scale) / h * 1.5;
            EXPECT_NEAR(std::fabs(w.weight), magnitude, 1e-12 * magnitude);
        }
    }
    EXPECT_GT(on_centre, 0);
    EXPECT_LT(on_centre, 40);
}

// Random stacks of up to three layers in random cubes, along every axis,
// turned or not.
TEST(OnlineTableKernel, HopsLandOnPanelCentresOfTheCubeSurface) {
    Sea::Random maker;
    maker.set_seed(99);
    const double levels[2] = {1.0, 3.9};
    fake_walker w(3);
    for (int k = 0; k < 4000; ++k) {
        const double h = 1e-3 + maker();
        std::vector<double> positions{0.0}, eps{levels[static_cast<int>(2 * maker())]};
        const int layers = static_cast<int>(3 * maker());
        for (int l = 0; l < layers; ++l) {
            // Interfaces on eighths of the side keep the number of distinct
            // stacks, and so of table solves, small.
            const double eighths = std::floor(positions.back() / (h / 4)) + 1 + std::floor(3 * maker());
            positions.push_back(std::min(eighths, 7.0) * (h / 4));
            eps.push_back(levels[static_cast<int>(2 * maker())]);
        }
        const auto axis = static_cast<std::uint64_t>(3 * maker());
        const bool first = maker() < 0.3;
        w.domain_state = 1;
        if (maker() < 0.5) w.turn(2 * std::numbers::pi * maker());
        w.start_face = static_cast<std::uint64_t>(6 * maker());
        w.walk_type = walk::P16;
        w.mirrored_walk = maker() < 0.5;
        const point centre{10 * maker(), 10 * maker(), 10 * maker()};
        w.point = {centre[0], centre[1], centre[2]};
        w.weight = 1.0;
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {axis, positions, eps}, h, first);
        // A first hop's cube is never turned.
        if (first) w.domain_state = 1;
        const point o = w.local_offset(centre, h);
        ASSERT_NEAR(std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])}), 1.0, 1e-9);
        int on_face = 0;
        for (int i = 0; i < 3; ++i) {
            if (std::fabs(std::fabs(o[i]) - 1.0) < 1e-9 && on_face++ == 0) continue;
            ASSERT_TRUE(is_panel_centre(o[i], 24)) << o[i];
        }
        if (first) {
            ASSERT_NE(w.weight, 1.0);
            ASSERT_EQ(w.hop.hop_points.size(), w.mirrored_walk ? 16u : 1u);
            for (const auto& p : w.hop.hop_points) {
                double linf = 0;
                for (int i = 0; i < 3; ++i) linf = std::max(linf, std::fabs(p[i] - centre[i]));
                ASSERT_NEAR(linf, h, 1e-9) << "every image lies on the cube";
            }
        } else {
            ASSERT_EQ(w.weight, 1.0);
        }
    }
}

// Face frequencies of later hops: bottom, top and the four sides together.
std::array<double, 3> face_frequencies(const std::vector<double>& positions, const std::vector<double>& eps,
                                       int draws, std::int64_t& layered_hops) {
    fake_walker w(2024);
    std::array<int, 3> counts{};
    for (int k = 0; k < draws; ++k) {
        w.point = {0.0, 0.0, 0.0};
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {2, positions, eps}, 1.0, false);
        const double z = w.point[2].value;
        ++counts[z == -1.0 ? 0 : z == 1.0 ? 1 : 2];
    }
    layered_hops = w.counters.gft_agf;
    EXPECT_EQ(w.counters.gft_agf + w.counters.gft_single, draws);
    return {counts[0] / double(draws), counts[1] / double(draws), counts[2] / double(draws)};
}

TEST(OnlineTableKernel, FaceFrequencies) {
    const int draws = 1000000;
    struct {
        const char* name;
        std::vector<double> positions, eps;
        bool layered;
        std::array<double, 3> p;
    } cases[] = {
        {"homogeneous", {0.0}, {2.5}, false, {1.0 / 6, 1.0 / 6, 4.0 / 6}},
        // An interface through the centre: the potential stays that of the
        // homogeneous cube, and each face's flux takes its own permittivity.
        {"centre plane, 1 below and 4 above", {0.0, 1.0}, {1.0, 4.0}, true, {1.0 / 15, 4.0 / 15, 2.0 / 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t layered_hops = 0;
        const auto f = face_frequencies(c.positions, c.eps, draws, layered_hops);
        EXPECT_EQ(layered_hops, c.layered ? draws : 0);
        for (int i = 0; i < 3; ++i) {
            const double sigma = std::sqrt(c.p[i] * (1 - c.p[i]) / draws);
            EXPECT_NEAR(f[i], c.p[i], 3 * sigma) << i;
        }
    }
    // Each side face alone.
    fake_walker w(7);
    std::array<int, 4> sides{};
    int side_draws = 0;
    for (int k = 0; k < draws; ++k) {
        w.point = {0.0, 0.0, 0.0};
        hop_context ctx = w.context();
        transfer_online_table(ctx, manager(), {2, {0.0}, {1.0}}, 1.0, false);
        const double x = w.point[0].value, y = w.point[1].value;
        if (std::fabs(x) == 1.0) ++sides[x > 0 ? 0 : 1], ++side_draws;
        if (std::fabs(y) == 1.0) ++sides[y > 0 ? 2 : 3], ++side_draws;
    }
    const double sigma = std::sqrt((1.0 / 6) * (5.0 / 6) / draws);
    for (int s : sides) EXPECT_NEAR(s / double(draws), 1.0 / 6, 3 * sigma);
}

TEST(OnlineTableKernel, FirstHopWeightsHaveMeanZero) {
    const int draws = 1000000;
    struct {
        const char* name;
        std::vector<double> positions, eps;
        std::uint64_t start_face;
    } cases[] = {
        {"homogeneous, table z", {0.0}, {1.0}, 5},
        {"homogeneous, table x", {0.0}, {1.0}, 0},
        {"centre plane, table z", {0.0, 1.0}, {1.0, 4.0}, 2},
        {"centre plane, table x", {0.0, 1.0}, {1.0, 4.0}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_walker w(31);
        w.start_face = c.start_face;
        double sum = 0, sum2 = 0;
        for (int k = 0; k < draws; ++k) {
            w.point = {0.0, 0.0, 0.0};
            w.weight = 1.0;
            hop_context ctx = w.context();
            transfer_online_table(ctx, manager(), {2, c.positions, c.eps}, 1.0, true);
            sum += w.weight;
            sum2 += w.weight * w.weight;
        }
        const double mean = sum / draws, sigma = std::sqrt((sum2 / draws - mean * mean) / draws);
        EXPECT_GT(sigma, 0.0);
        EXPECT_NEAR(mean, 0.0, 3 * sigma);
    }
}

}  // namespace
}  // namespace tolvar
