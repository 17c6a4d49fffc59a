#include "kernels/table_kinds.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_channels.h"
#include "common/online_panels.h"
#include "common/table_files.h"
#include "kernel_fixture.h"
#include "kernels/online_table_kernel.h"
#include "support/configure.h"
#include "support/errors.h"
#include "tables/online_table_manager.h"

namespace tolvar {
namespace {

using test::fake_walker;
using test::landing_bins;
using test::weighted_means;
using point = basic_point<double, 3>;

// ------------------------------------------------------------ kind 0

std::unique_ptr<table_database> homogeneous() {
    auto db = std::make_unique<table_database>();
    db->fill_homogeneous_tables();
    return db;
}

// The face a unit landing offset lies on: 0..2 the + faces of x, y, z, 3..5 the - faces.
int face_of(const point& o) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(std::fabs(o[i]) - 1.0) < 1e-9) return o[i] > 0 ? i : i + 3;
    return -1;
}

TEST(TableKinds, HomogeneousLaterHopLandsOnEachFaceWithOneSixth) {
    const auto db = homogeneous();
    const int draws = 600000;
    std::array<int, 6> faces{};
    fake_walker w(3);
    for (int k = 0; k < draws; ++k) {
        w.point = {0.0, 0.0, 0.0};
        hop_context ctx = w.context();
        transfer_table_kind(ctx, *db, {0, 0, 0, {}}, 0.5);
        const int f = face_of({w.point[0].value / 0.5, w.point[1].value / 0.5, w.point[2].value / 0.5});
        ASSERT_GE(f, 0);
        ++faces[static_cast<std::size_t>(f)];
    }
    EXPECT_EQ(w.hops, draws);
    const double sigma = std::sqrt((1.0 / 6) * (5.0 / 6) / draws);
    for (int f : faces) EXPECT_NEAR(f / double(draws), 1.0 / 6, 4 * sigma);
}

TEST(TableKinds, HomogeneousFirstHopEstimatesTheFluxOfALinearPotential) {
    // phi = x_a - x_a(centre) has the outward flux -eps n_a across the start
    // face: the mean of weight times phi at the landing point estimates it.
    const auto db = homogeneous();
    const double eps = 2.5, h = 0.5;
    const int draws = 200000;
    for (std::uint64_t face = 0; face < 6; ++face) {
        const std::uint64_t a = face % 3;
        // The same mean over the table itself: the slope of 1 times -eps n_a.
        const auto& t = db->single_gft_is[a];
        double exact = 0.0;
        for (std::size_t n = 0; n < 3174; ++n)
            exact += (n == 0 ? t[0] : t[n] - t[n - 1]) * std::fabs(table_offset(n, 23)[a]);
        exact *= -eps * db->single_wvt[a] / 2.0 * (face <= 2 ? 1.0 : -1.0);

        fake_walker w(40 + static_cast<long long>(face));
        w.start_face = face;
        double sum = 0.0, sum2 = 0.0;
        for (int k = 0; k < draws; ++k) {
            w.point = {0.0, 0.0, 0.0};
            w.weight = 1.0;
            hop_context ctx = w.context();
            transfer_table_kind_first(ctx, *db, {0, 0, 0, {}}, h, eps);
            const double v = w.weight * w.point[a].value;
            sum += v;
            sum2 += v * v;
        }
        const double mean = sum / draws, sigma = std::sqrt((sum2 / draws - mean * mean) / draws);
        EXPECT_NEAR(exact, face <= 2 ? -eps : eps, 1e-9 * eps) << face;
        EXPECT_NEAR(mean, exact, 4 * sigma) << face;
    }
}

// ------------------------------------------------ selection by kind

template <std::size_t N>
void put_mass(table_database::table_data<table_type::gft, N, float>& t, std::size_t panel) {
    for (std::size_t i = 0; i < N; ++i) t.values[i] = i >= panel ? 1.0f : 0.0f;
}

// A panel of its own for every table of the database below.
std::size_t panel_of(int kind, std::size_t group, std::size_t row, bool first) {
    return (kind * 977 + group * 311 + row * 13 + (first ? 7 : 0)) % 3174;
}

// Two groups of the two- and half-layer sets, one of the three- and
// four-layer sets; every table all on its own panel, weight values 1, 2, 3
// times the group's number plus one.
std::unique_ptr<table_database> selection_database() {
    auto db = std::make_unique<table_database>();
    for (std::size_t g = 0; g < 2; ++g) {
        auto& two = db->two_layer.groups[diel_tuple<2>{{1.0, 2.0 + static_cast<double>(g)}}];
        for (std::size_t r = 0; r < 22; ++r) put_mass(two.gft[r], panel_of(1, g, r, false));
        for (std::size_t r = 0; r < 66; ++r) put_mass(two.gft_is[r], panel_of(1, g, r, true));
        for (std::size_t r = 0; r < 22; ++r)
            for (std::size_t a = 0; a < 3; ++a) two.wvt[r][a] = static_cast<float>((a + 1) * (g + 1));
        db->two_layer.order.push_back(&two);
        auto& half = db->half_layer.groups[diel_tuple<2>{{1.0, 2.0 + static_cast<double>(g)}}];
        put_mass(half.gft[0], panel_of(2, g, 0, false));
        for (std::size_t a = 0; a < 3; ++a) {
            put_mass(half.gft_is[a], panel_of(2, g, a, true));
            half.wvt[0][a] = static_cast<float>((a + 1) * (g + 1));
        }
        db->half_layer.order.push_back(&half);
    }
    auto& three = db->three_layer.groups[diel_tuple<3>{{1.0, 2.0, 3.0}}];
    for (std::size_t r = 0; r < 55; ++r) put_mass(three.gft[r], panel_of(3, 0, r, false));
    for (std::size_t r = 0; r < 165; ++r) put_mass(three.gft_is[r], panel_of(3, 0, r, true));
    for (std::size_t r = 0; r < 55; ++r)
        for (std::size_t a = 0; a < 3; ++a) three.wvt[r][a] = static_cast<float>(a + 1);
    db->three_layer.order.push_back(&three);
    auto& four = db->four_layer.groups[diel_tuple<4>{{1.0, 2.0, 3.0, 4.0}}];
    for (std::size_t r = 0; r < 165; ++r) put_mass(four.gft[r], panel_of(4, 0, r, false));
    db->four_layer.order.push_back(&four);
    return db;
}

TEST(TableKinds, EachKindDrawsFromTheTableItsSelectionNames) {
    const auto db = selection_database();
    const table_choice blend_all{false, 1.0, false};
    struct {
        const char* name;
        table_selection sel;
        bool first;
        std::uint64_t start_face;
        int kind;
        std::size_t group, row;  // of the table expected
        double weight_value;     // of the start axis, first hops
    } cases[] = {
        {"two-layer, group 1", {1, 1, 5, {}}, false, 6, 1, 1, 5, 0},
        {"two-layer blended all the way to group 1", {1, 0, 5, blend_all}, false, 6, 1, 1, 5, 0},
        {"two-layer blended not at all", {1, 0, 21, {false, 0.0, false}}, false, 6, 1, 0, 21, 0},
        {"half-layer blended to group 1", {2, 0, 0, blend_all}, false, 6, 2, 1, 0, 0},
        {"three-layer never blends", {3, 0, 54, blend_all}, false, 6, 3, 0, 54, 0},
        {"four-layer", {4, 0, 164, blend_all}, false, 6, 4, 0, 164, 0},
        {"two-layer first hop, y face", {1, 1, 3, {}}, true, 4, 1, 1, 3 * 3 + 1, 4.0},
        {"two-layer first hop blended", {1, 0, 3, blend_all}, true, 2, 1, 1, 3 * 3 + 2, 6.0},
        {"half-layer first hop, z face", {2, 0, 0, {}}, true, 5, 2, 0, 2, 3.0},
        {"three-layer first hop, x face", {3, 0, 10, blend_all}, true, 0, 3, 0, 3 * 10, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool mirrored : {false, true}) {
            fake_walker w;
            w.start_face = c.start_face;
            w.point = {0.0, 0.0, 0.0};
            table_selection sel = c.sel;
            sel.choice.mirrored = mirrored;
            hop_context ctx = w.context();
            if (c.first)
                transfer_table_kind_first(ctx, *db, sel, 0.5, 1.0);
            else
                transfer_table_kind(ctx, *db, sel, 0.5);
            point expected = table_offset(panel_of(c.kind, c.group, c.row, c.first), c.kind == 1 ? 23 : 24);
            if (mirrored) expected[2] = -expected[2];
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(w.point[i].value, 0.5 * expected[i], 1e-12) << i;
            EXPECT_EQ(w.hops, 1);
            if (c.first) {
                EXPECT_NEAR(std::fabs(w.weight), c.weight_value, 1e-6);
            }
        }
    }
}

TEST(TableKinds, SelectionsThatNameNoLoadedTableAreRefusedBeforeAnyDraw) {
    const auto db = selection_database();
    struct {
        const char* name;
        table_selection sel;
        bool first;
        const char* text;
    } cases[] = {
        {"group beyond the set", {1, 2, 0, {}}, false, "not loaded"},
        {"blend partner beyond the set", {2, 1, 0, {false, 0.5, false}}, false, "blends with a table group"},
        {"row beyond the two-layer table", {1, 0, 22, {}}, true, "names no row"},
        {"row beyond the three-layer table", {3, 0, 55, {}}, false, "names no row"},
        {"four-layer group beyond the set", {4, 1, 0, {}}, false, "not loaded"},
        {"three interfaces on a first hop", {4, 0, 0, {}}, true, "no first-hop tables"},
        {"compressed kind", {5, 0, 0, {}}, false, "has no table files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_walker w;
        w.start_face = 2;
        Sea::Random untouched = w.rng;
        hop_context ctx = w.context();
        try {
            if (c.first)
                transfer_table_kind_first(ctx, *db, c.sel, 0.5, 1.0);
            else
                transfer_table_kind(ctx, *db, c.sel, 0.5);
            ADD_FAILURE() << "no error";
        } catch (const sea::fatal_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        EXPECT_EQ(w.hops, 0);
        EXPECT_EQ(w.rng.next(), untouched.next());
    }
}

// ------------------------- tables written from the on-line solver

using namespace testing::online_panels;

// Landing bins: the bottom, the top, and four height bands of each side face.
int bin_of(const point& o) {
    const int f = face_of(o);
    if (f == 5) return 0;
    if (f == 2) return 1;
    const int band = std::min(3, static_cast<int>((o[2] + 1.0) * 2.0));
    return 2 + 4 * (f % 3 == 0 ? (f == 0 ? 0 : 1) : (f == 1 ? 2 : 3)) + band;
}

TEST(TableKinds, HalfLayerTableFilesFromTheOnlineSolverDrawAsTheOnlineKernel) {
    // An interface through the centre, 3.9 below and 7 above: the cube of
    // the half-layer tables. Their files are written from the on-line
    // solver's own tables and read by the table database as a run reads them.
    const std::vector<double> positions = {0.0, 1.0}, eps = {3.9, 7.0};
    const double h = 1.0;
    online_table_manager online;
    double centre_z = 0.0, centre_x = 0.0;
    const gft_solver::PDFGFT& gft = *online.get_GFT(positions, eps, 2 * h, 0.5);
    const gft_solver::PDFWVTz& wvtz = *online.get_WVTz(positions, eps, 2 * h, 0.5, centre_z);
    const gft_solver::PDFWVTx& wvtx = *online.get_WVTx(positions, eps, 2 * h, 0.5, centre_x);

    testing::scratch_folder scratch;
    testing::home_guard home(scratch / "home");
    const std::string path = scratch / "tables/";
    const std::vector<double> key = {3.9, 7.0};
    testing::online_panels::write_half_layer_set(path, key, gft, wvtz, wvtx);
    auto db = std::make_unique<table_database>();
    {
        test_support::captured_channels log;
        db->load_permittivities(testing::two_layer_settings(scratch / "tables"),
                                {0, 0, 0, 0, 0, 3.9, 7.0, 0, 0, 0, 0, 0}, false);
    }
    ASSERT_EQ(db->half_layer.order.size(), 1u);
    const online_layer_stack stack{2, positions, eps};

    // Later hops: the same landing distribution (two-sample chi-square over
    // 18 bins, 17 degrees of freedom; 60 lies far beyond its 99.99% point).
    const int draws = 300000;
    const auto landing = [](const fake_walker& w) -> point {
        return {w.point[0].value, w.point[1].value, w.point[2].value};
    };
    fake_walker a(5), b(6);
    const landing_bins bins = land_both(
        a, b, draws,
        [&](hop_context& c) {
            transfer_table_kind(c, *db, {2, 0, 0, {}}, h);
        },
        [&](hop_context& c) { transfer_online_table(c, online, stack, h, false); },
        [&](const fake_walker& w) { return bin_of(landing(w)); });
    EXPECT_LT(bins.chi2(), 60.0);
    // The upper half, more permittive, draws more of the hops: the check has teeth.
    EXPECT_GT(bins.first[1], 1.2 * bins.first[0]);

    // First hops: the same estimate of the flux of a potential that is not
    // symmetric in the layers, from every start face.
    const auto phi = [](const point& p) { return p[0] + 0.5 * p[1] + 0.8 * p[2] + 0.3 * p[0] * p[2]; };
    for (std::uint64_t face = 0; face < 6; ++face) {
        fake_walker t(60 + static_cast<long long>(face)), o(70 + static_cast<long long>(face));
        t.start_face = o.start_face = face;
        o.start_eps = 3.9;  // the permittivity at the centre plane, the layer below it
        const weighted_means m = weigh_both(
            t, o, draws,
            [&](hop_context& c) {
                transfer_table_kind_first(c, *db, {2, 0, 0, {}}, h, 3.9);
            },
            [&](hop_context& c) { transfer_online_table(c, online, stack, h, true); },
            [&](const fake_walker& w) { return phi(landing(w)); });
        EXPECT_GT(std::fabs(m.first), 10 * m.sigma) << face;
        EXPECT_NEAR(m.first, m.second, 4 * m.sigma) << "start face " << face;
    }
}

}  // namespace
}  // namespace tolvar
