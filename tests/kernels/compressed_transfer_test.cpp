#include "kernels/compressed_transfer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/online_panels.h"
#include "common/slab_tables_from_solver.h"
#include "kernel_fixture.h"
#include "kernels/cumulative_search.h"
#include "kernels/online_table_kernel.h"
#include "support/errors.h"
#include "tables/online_table_manager.h"
#include "tables/table_loader.h"

namespace tolvar {
namespace {

using test::fake_walker;
using test::weighted_means;
using point = basic_point<double, 3>;
using cmpr_group = table_database::cmpr_equal_layer_cube_group;

// One compressed entry, position 0 of the set, with the look-ups built.
struct one_entry {
    std::unique_ptr<table_database> db = std::make_unique<table_database>();
    cmpr_group* group;
    std::array<std::uint64_t, 8> candidates{};
    std::array<double, 8> cdf{1, 1, 1, 1, 1, 1, 1, 1};

    one_entry() {
        group = &db->cmpr_equal_layer.groups[diel_tuple<4>{{1.0, 0.5, 0.5, 1.0}}];
        db->cmpr_equal_layer.order.push_back(group);
        db->xy_b_mass = {0.5};
        db->gft_b_mass = {0.5};
        db->lower_share = {0.5};
        group->wvt_is = {{1.0f, 1.0f}};
        db->init_look_up_tables();
    }

    compressed_selection selection(std::uint64_t layer_axis = 2, bool has_blocks = false) const {
        return {candidates.data(), cdf.data(), layer_axis, false, has_blocks, 1.0};
    }
};

template <std::size_t N, class T>
void put_mass(T& table, std::size_t cell) {
    for (std::size_t i = 0; i < N; ++i) table.values[i] = i >= cell ? 1.0f : 0.0f;
}

point landing(const fake_walker& w, double h) {
    return {w.point[0].value / h, w.point[1].value / h, w.point[2].value / h};
}

bool among(const point& p, const std::vector<std::vector<double>>& images) {
    for (const auto& q : images)
        if (std::fabs(p[0] - q[0]) < 1e-12 && std::fabs(p[1] - q[1]) < 1e-12 &&
            std::fabs(p[2] - q[2]) < 1e-12)
            return true;
    return false;
}

TEST(CompressedTransfer, CellsOfEachRegionAndTheDrawsTheyTake) {
    enum region { xy_middle, xy_lower, xy_upper, z_face, later_middle, later_lower, later_upper };
    struct {
        const char* name;
        region r;
        std::size_t k;     // drawn cell of the region's table
        std::size_t cell;  // the look-up cell the hop lands in
        int draws;
    } cases[] = {
        {"first hop, middle band, last cell of side y", xy_middle, 143, 359, 4},
        {"first hop, middle band, first cell of side x", xy_middle, 144, 504, 4},
        {"first hop, lower quarter, last cell of side y", xy_lower, 215, 215, 5},
        {"first hop, lower quarter, first cell of side x", xy_lower, 216, 432, 5},
        {"first hop, upper quarter of the bottom", xy_upper, 10, 730, 5},
        {"first hop, upper quarter of side y", xy_upper, 144 + 12 * 2 + 5, 144 + 12 * 21 + 5, 5},
        {"first hop from a z face", z_face, 300, 300, 3},
        {"later hop, middle band", later_middle, 7, 157, 4},
        {"later hop, lower quarter", later_lower, 149, 149, 5},
        {"later hop, upper quarter", later_upper, 20, 386, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        one_entry e;
        cmpr_group& g = *e.group;
        put_mass<288>(g.is_xy_b, c.r == xy_middle ? c.k : 0);
        put_mass<288>(g.is_xy_a, c.r == xy_lower || c.r == xy_upper ? c.k : 0);
        put_mass<444>(g.is_z, c.k);
        put_mass<144>(g.gft_b, c.r == later_middle ? c.k : 0);
        put_mass<150>(g.gft_a, c.k < 150 ? c.k : 0);
        e.db->xy_b_mass[0] = e.db->gft_b_mass[0] = (c.r == xy_middle || c.r == later_middle) ? 1.0 : 0.0;
        e.db->lower_share[0] = (c.r == xy_upper || c.r == later_upper) ? 0.0 : 1.0;
        const bool first = c.r <= z_face;
        for (int trial = 0; trial < 20; ++trial) {
            fake_walker w(trial);
            w.start_face = c.r == z_face ? 5 : 3;
            w.point = {0.0, 0.0, 0.0};
            Sea::Random expect = w.rng;
            hop_context ctx = w.context();
            transfer_cmpr(ctx, *e.db, e.selection(), w.start_face % 3, 0.5, first);
            const auto& images = c.r == z_face || !first ? e.db->cmprz[c.cell] : e.db->cmprxy[c.cell];
            EXPECT_TRUE(among(landing(w, 0.5), images));
            EXPECT_EQ(w.hops, 1);
            EXPECT_EQ(first ? w.counters.wvt_e4l : w.counters.gft_e4l, 1);
            for (int d = 0; d < c.draws; ++d) expect.next();
            EXPECT_EQ(w.rng.next(), expect.next());
        }
    }
}

TEST(CompressedTransfer, TableFaceAndImageProbabilitiesOfTheFirstHop) {
    // Tables whose cells all differ, so each probability names its cell.
    one_entry e;
    auto rising = [](auto& t) {
        for (std::size_t i = 0; i < t.values.size(); ++i)
            t.values[i] = static_cast<float>((i + 1) * (i + 2)) /
                          static_cast<float>(t.values.size() * (t.values.size() + 1));
        t.values.back() = 1.0f;
    };
    rising(e.group->is_z);
    rising(e.group->is_xy_a);
    rising(e.group->is_xy_b);
    const auto p = [](const auto& t, std::size_t k) {
        return static_cast<double>(k == 0 ? t[0] : t[k] - t[k - 1]);
    };
    using walk = configure::walk_arg;
    struct {
        const char* name;
        std::uint64_t start_face, layer_axis;
        bool has_blocks;
        int walk_type;
        bool xy_table;  // sampled in the x/y tables, else in the z table
    } cases[] = {
        {"z face, P2", 5, 2, false, walk::P2, false},
        {"x face, P4", 0, 2, false, walk::P4, true},
        {"y face, P8", 4, 2, false, walk::P8, true},
        {"z face of a cube layered along x", 2, 0, true, walk::P16, true},
        {"x face of a cube layered along x", 3, 0, true, walk::P8, false},
        {"y face of a cube layered along x", 1, 0, true, walk::SS, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int trial = 0; trial < 30; ++trial) {
            e.db->xy_b_mass[0] = trial % 2 ? 1.0 : 0.0;  // the middle band, or the quarters
            fake_walker w(trial);
            w.start_face = c.start_face;
            w.walk_type = c.walk_type;
            w.mirrored_walk = c.walk_type != walk::SS;
            Sea::Random peek = w.rng;
            hop_context ctx = w.context();
            transfer_cmpr(ctx, *e.db, e.selection(c.layer_axis, c.has_blocks), c.start_face % 3, 1.0, true);
            // The landing point, back in the table frame (its z on the layer axis).
            const point o = landing(w, 1.0);
            point table_point = o;
            if (c.layer_axis == 0) table_point = {-o[2], o[1], o[0]};
            const double* pdf = w.hop.image_pdf;
            peek();  // the corner entry
            if (!c.xy_table) {
                const std::size_t k = lower_bound_cdf(e.group->is_z.data(), 444, peek());
                EXPECT_TRUE(among(table_point, e.db->cmprz[k]));
                EXPECT_EQ(pdf[0], p(e.group->is_z, k));
                EXPECT_EQ(pdf[2], pdf[0]);
                EXPECT_EQ(pdf[1], p(e.group->is_z, e.db->cmprz_zmirror[k]));
                EXPECT_EQ(pdf[3], pdf[1]);
                continue;
            }
            // An x/y table face: the offset is drawn with the start normal on x.
            point drawn = table_point;
            if (c.start_face % 3 == 1 || (c.start_face % 3 == 2 && c.layer_axis == 1))
                std::swap(drawn[0], drawn[1]);
            bool found = false;
            for (const auto& cell : e.db->cmprxy) found = found || among(drawn, cell);
            EXPECT_TRUE(found);
            if (c.walk_type != walk::P8 && c.walk_type != walk::P16) {
                for (int i = 0; i < 4; ++i) EXPECT_EQ(pdf[i], 1.0);
            } else {
                EXPECT_NE(pdf[0], 1.0);
            }
        }
    }
}

TEST(CompressedTransfer, RegionBoundariesBelongToTheMiddleBandAndTheLowerQuarter) {
    one_entry e;
    put_mass<288>(e.group->is_xy_b, 0);  // middle band: cmprxy cell 216 (side y, row 6)
    put_mass<288>(e.group->is_xy_a, 0);  // lower quarter: cmprxy cell 0 (bottom)
    for (double shift : {0.0, -1e-12}) {
        for (bool lower_test : {false, true}) {
            fake_walker w(9);
            w.start_face = 0;
            w.point = {0.0, 0.0, 0.0};
            Sea::Random peek = w.rng;
            peek();                    // the corner entry
            const double u1 = peek();  // middle band or not
            peek();                    // the cell
            const double u3 = peek();  // lower or upper quarter
            e.db->xy_b_mass[0] = lower_test ? 0.0 : u1 + shift;
            e.db->lower_share[0] = lower_test ? u3 + shift : 1.0;
            hop_context ctx = w.context();
            transfer_cmpr(ctx, *e.db, e.selection(), 0, 1.0, true);
            const point p = landing(w, 1.0);
            if (!lower_test)
                EXPECT_EQ(among(p, e.db->cmprxy[216]), shift == 0.0) << "u1 equal to the middle share";
            else
                EXPECT_EQ(among(p, e.db->cmprxy[0]), shift == 0.0) << "u3 equal to the lower share";
        }
    }
}

TEST(CompressedTransfer, DiagonalCellYieldsEachOfItsFourPointsAlike) {
    one_entry e;
    put_mass<150>(e.group->gft_a, 0);  // the bottom triangle's corner cell, on the diagonal
    e.db->gft_b_mass[0] = 0.0;
    e.db->lower_share[0] = 1.0;
    const int draws = 80000;
    std::map<std::array<long, 2>, int> counts;
    fake_walker w(4);
    for (int k = 0; k < draws; ++k) {
        w.point = {0.0, 0.0, 0.0};
        hop_context ctx = w.context();
        transfer_cmpr(ctx, *e.db, e.selection(), 3, 1.0, false);
        ++counts[{std::lround(w.point[0].value * 24), std::lround(w.point[1].value * 24)}];
    }
    ASSERT_EQ(counts.size(), 4u);
    const double sigma = std::sqrt(0.25 * 0.75 / draws);
    for (const auto& [where, n] : counts) EXPECT_NEAR(n / double(draws), 0.25, 4 * sigma);
}

TEST(CompressedTransfer, WeightOfTheFirstHop) {
    // Two corners: entry 0 with weight values (x/y 2, z 4) and probability
    // 0.25, entry 1 with (6, 8) and 0.75.
    one_entry e;
    auto& second = e.db->cmpr_equal_layer.groups[diel_tuple<4>{{1.0, 0.1, 0.1, 0.1}}];
    e.db->cmpr_equal_layer.order.push_back(&second);
    e.db->xy_b_mass.push_back(0.5);
    e.db->gft_b_mass.push_back(0.5);
    e.db->lower_share.push_back(0.5);
    for (cmpr_group* g : {e.group, &second}) {
        put_mass<288>(g->is_xy_a, 0);
        put_mass<288>(g->is_xy_b, 0);
        put_mass<444>(g->is_z, 0);
    }
    e.group->wvt_is = {{2.0f, 4.0f}};
    second.wvt_is = {{6.0f, 8.0f}};
    e.candidates = {0, 1, 1, 1, 1, 1, 1, 1};
    e.cdf = {0.25, 1, 1, 1, 1, 1, 1, 1};
    // The slabs' mean at the centre is 3, the start point's medium 2: a face
    // normal to the slabs takes the mean, a face across them the start
    // point's medium.
    struct {
        const char* name;
        std::uint64_t start_face;
        std::uint64_t layer_axis;
        bool restarted;
        double expected;  // magnitude after the hop
    } cases[] = {
        {"x face across z slabs: mean x/y value 5", 0, 2, false, 1.5 * 2.0 * 5.0 / 1.0},
        {"y face across z slabs", 4, 2, false, 1.5 * 2.0 * 5.0 / 1.0},
        {"z face normal to z slabs: mean z value 7", 5, 2, false, 1.5 * 3.0 * 7.0 / 1.0},
        {"x face normal to x slabs", 3, 0, false, 1.5 * 3.0 * 7.0 / 1.0},
        {"z face across x slabs", 2, 0, false, 1.5 * 2.0 * 5.0 / 1.0},
        {"restarted: magnitude kept", 2, 2, true, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_walker w(2);
        w.start_face = c.start_face;
        w.restarted = c.restarted;
        w.start_eps = 2.0;
        w.weight = c.restarted ? -1.5 : 1.5;
        hop_context ctx = w.context();
        compressed_selection sel = e.selection(c.layer_axis, c.layer_axis != 2);
        sel.centre_eps = 3.0;
        transfer_cmpr(ctx, *e.db, sel, c.start_face % 3, 0.5, true);
        EXPECT_NEAR(std::fabs(w.weight), c.expected, 1e-12);
        EXPECT_EQ(w.weight, w.hop.hop_weights[0]);
    }
}

TEST(CompressedTransfer, CornersWithoutWeightValueAreRefusedNotDividedByZero) {
    one_entry e;
    e.group->wvt_is = {{0.0f, 0.0f}};
    put_mass<444>(e.group->is_z, 0);
    put_mass<288>(e.group->is_xy_a, 0);
    put_mass<288>(e.group->is_xy_b, 0);
    for (std::uint64_t face : {0, 2}) {
        fake_walker w;
        w.start_face = face;
        w.weight = 1.25;
        hop_context ctx = w.context();
        try {
            transfer_cmpr(ctx, *e.db, e.selection(), face, 0.5, true);
            ADD_FAILURE() << "drew a hop without weight";
        } catch (const sea::fatal_error& error) {
            EXPECT_NE(std::string(error.what()).find("four-slab corner entries weighted"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(w.weight, 1.25);
        EXPECT_EQ(w.hops, 0);
    }
    // A corner entry beyond the loaded set is refused as well.
    e.candidates[0] = 5;
    fake_walker w;
    hop_context ctx = w.context();
    EXPECT_THROW(transfer_cmpr(ctx, *e.db, e.selection(), 3, 0.5, false), sea::fatal_error);
}

// ------------------------- tables written from the on-line solver

using namespace testing::online_panels;

// Class probabilities over the distinct panels of each look-up cell.
std::vector<double> class_mass(const std::vector<std::vector<std::vector<double>>>& cells,
                               const std::vector<double>& panels) {
    std::vector<double> mass(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c) {
        std::set<int> distinct;
        for (const auto& p : cells[c]) distinct.insert(panel_at({p[0], p[1], p[2]}));
        for (int n : distinct) mass[c] += panels[static_cast<std::size_t>(n)];
    }
    return mass;
}

template <std::size_t N, std::uint32_t TYPE>
void put_values(table_database::table_data<TYPE, N, float>& t, const std::vector<double>& raw) {
    for (std::size_t i = 0; i < N; ++i) t.values[i] = static_cast<float>(raw[i]);
    ASSERT_TRUE(make_cumulative(t.data(), N));
}

// The four-slab entry of the slabs 2, 1, 1, 2 (the same from above and
// below, so that the lower-quarter share of the set, 1/2, is exact), written
// from the on-line solver's tables of that stack: a class holds the sum of
// its distinct panels' probabilities, and the region shares follow the
// set's own convention (8 or 4 times the sum of the stored values).
one_entry four_slab_entry_from(online_table_manager& online, const std::vector<double>& positions,
                               const std::vector<double>& eps, double h) {
    double centre_z = 0.0, centre_x = 0.0;
    const gft_solver::PDFGFT& gft = *online.get_GFT(positions, eps, 2 * h, 0.5);
    const gft_solver::PDFWVTz& wvtz = *online.get_WVTz(positions, eps, 2 * h, 0.5, centre_z);
    const gft_solver::PDFWVTx& wvtx = *online.get_WVTx(positions, eps, 2 * h, 0.5, centre_x);
    one_entry e;
    const std::vector<double> later = class_mass(e.db->cmprz, panels_of_symmetric(gft));
    const std::vector<double> z = class_mass(e.db->cmprz, panels_of_symmetric(wvtz));
    const std::vector<double> xy = class_mass(e.db->cmprxy, panels_of_x_weights(wvtx, false));
    std::vector<double> a(150), b(144), xy_a(288), xy_b(288);
    double b_sum = 0.0, xy_b_sum = 0.0;
    for (std::size_t k = 0; k < 150; ++k) a[k] = later[k] / 8;
    for (std::size_t k = 0; k < 144; ++k) b_sum += b[k] = later[150 + k] / 8;
    for (std::size_t k = 0; k < 288; ++k) {
        xy_a[k] = xy[k <= 215 ? k : k + 216] / 4;
        xy_b_sum += xy_b[k] = xy[k < 144 ? k + 216 : k + 360] / 4;
    }
    put_values(e.group->gft_a, a);
    put_values(e.group->gft_b, b);
    put_values(e.group->is_z, z);
    put_values(e.group->is_xy_a, xy_a);
    put_values(e.group->is_xy_b, xy_b);
    e.group->wvt_is = {{static_cast<float>(2 * wvtx.total), static_cast<float>(2 * wvtz.total)}};
    e.db->gft_b_mass[0] = 8 * b_sum;
    e.db->xy_b_mass[0] = 4 * xy_b_sum;
    e.db->lower_share[0] = table_loader::lower_share_of(diel_tuple<4>{{1.0, 0.5, 0.5, 1.0}});
    return e;
}

// Landing bins: along the layer axis, the two end faces and four bands of
// each of the four other faces.
int bin_of(const point& o, std::uint64_t axis) {
    const std::uint64_t u = (axis + 1) % 3, v = (axis + 2) % 3;
    if (std::fabs(o[axis] + 1.0) < 1e-9) return 0;
    if (std::fabs(o[axis] - 1.0) < 1e-9) return 1;
    const int band = std::min(3, static_cast<int>((o[axis] + 1.0) * 2.0));
    int side = 0;
    if (std::fabs(o[u] - 1.0) < 1e-9) side = 1;
    if (std::fabs(o[v] + 1.0) < 1e-9) side = 2;
    if (std::fabs(o[v] - 1.0) < 1e-9) side = 3;
    return 2 + 4 * side + band;
}

// The chi-square statistic, of 17 degrees of freedom, of the landing bins of
// `draws` first hops from the centre through the compressed entry (walker
// seeded `seed`) and through the on-line kernel (seeded `seed` + 1).
double first_hop_chi2(const one_entry& e, const compressed_selection& sel, online_table_manager& online,
                      const online_layer_stack& stack, std::uint64_t axis, double h, int draws,
                      long long seed) {
    fake_walker a(seed), b(seed + 1);
    return land_both(
               a, b, draws, [&](hop_context& c) { transfer_cmpr(c, *e.db, sel, 3, h, false); },
               [&](hop_context& c) { transfer_online_table(c, online, stack, h, false); },
               [&](const fake_walker& w) { return bin_of(landing(w, h), axis); })
        .chi2();
}

// Over `draws` later hops from a start point on `face` in the permittivity
// `start_eps`, the mean of the weight times `phi` of the landing point
// through the compressed entry (walker seeded `seed`) must be far from 0 and
// agree with that through the on-line kernel (seeded `online_seed`).
void expect_same_weighted_mean(const one_entry& e, const compressed_selection& sel,
                               online_table_manager& online, const online_layer_stack& stack,
                               std::uint64_t face, double start_eps, double (*phi)(const point&), double h,
                               int draws, long long seed, long long online_seed) {
    fake_walker t(seed), o(online_seed);
    t.start_face = o.start_face = face;
    t.start_eps = o.start_eps = start_eps;
    const weighted_means m = weigh_both(
        t, o, draws, [&](hop_context& c) { transfer_cmpr(c, *e.db, sel, face % 3, h, true); },
        [&](hop_context& c) { transfer_online_table(c, online, stack, h, true); },
        [&](const fake_walker& w) { return phi(landing(w, h)); });
    EXPECT_GT(std::fabs(m.first), 10 * m.sigma) << face;
    EXPECT_NEAR(m.first, m.second, 4 * m.sigma) << "start face " << face;
}

TEST(CompressedTransfer, FourSlabTablesFromTheOnlineSolverDrawAsTheOnlineKernel) {
    const double h = 1.0;
    const std::vector<double> positions = {0.0, 0.5, 1.5}, eps = {2.0, 1.0, 2.0};
    online_table_manager online;
    const one_entry e = four_slab_entry_from(online, positions, eps, h);
    EXPECT_DOUBLE_EQ(e.db->lower_share[0], 0.5);
    const int draws = 300000;
    for (std::uint64_t axis : {2, 0, 1}) {
        SCOPED_TRACE(::testing::Message() << "slabs along axis " << axis);
        const online_layer_stack stack{axis, positions, eps};
        const compressed_selection sel = e.selection(axis, axis != 2);
        // 17 degrees of freedom: 60 lies far beyond the 99.99% point.
        EXPECT_LT(first_hop_chi2(e, sel, online, stack, axis, h, draws, 5), 60.0);

        const auto phi = [](const point& p) {
            return p[0] + 0.5 * p[1] + 0.8 * p[2] + 0.3 * p[0] * p[2] + 0.4 * p[2] * p[2];
        };
        // The start points lie in the slabs that meet at the centre.
        for (std::uint64_t face = 0; face < 6; ++face)
            expect_same_weighted_mean(e, sel, online, stack, face, 1.0, phi, h, draws,
                                      60 + static_cast<long long>(face), 70 + static_cast<long long>(face));
    }
}

// The entry of `key` as the tests' table writer makes it from the solver,
// loaded as the loader would.
one_entry entry_from_writer(const std::array<double, 4>& key) {
    namespace d = testing::slab_solver_detail;
    const d::look_ups l;
    gft_solver solver;
    std::vector<float> raw(d::value_offsets[6]);
    d::record_values(solver, l, key, raw.data());
    one_entry e;
    const auto cumulative = [&](auto& table, std::size_t file) {
        std::vector<double> values(raw.begin() + static_cast<long>(d::value_offsets[file]),
                                   raw.begin() + static_cast<long>(d::value_offsets[file + 1]));
        put_values(table, values);
    };
    cumulative(e.group->gft_a, 0);
    cumulative(e.group->gft_b, 1);
    cumulative(e.group->is_z, 2);
    cumulative(e.group->is_xy_a, 3);
    cumulative(e.group->is_xy_b, 4);
    e.group->wvt_is = {{raw[d::value_offsets[5]], raw[d::value_offsets[5] + 1]}};
    float b = 0.0f, xy_b = 0.0f;
    for (std::size_t k = 0; k < 144; ++k) b += raw[d::value_offsets[1] + k];
    for (std::size_t k = 0; k < 288; ++k) xy_b += raw[d::value_offsets[4] + k];
    e.db->gft_b_mass[0] = 8.0f * b;
    e.db->xy_b_mass[0] = 4.0f * xy_b;
    e.db->lower_share[0] = table_loader::lower_share_of(diel_tuple<4>{{key[0], key[1], key[2], key[3]}});
    return e;
}

TEST(CompressedTransfer, AnUnevenStackFromTheTableWriterHopsAndWeighsAsTheOnlineKernel) {
    // No two slabs alike, the centre between 0.5 below and 0.25 above: the
    // upper quarter is not the lower one's mirror, and the two centre slabs
    // differ, so the z weight's normalisation to their mean matters.
    const std::array<double, 4> key = {1.0, 0.5, 0.25, 0.75};
    const one_entry e = entry_from_writer(key);
    const std::vector<double> positions = {0.0, 0.5, 1.0, 1.5}, eps(key.begin(), key.end());
    const online_layer_stack stack{2, positions, eps};
    online_table_manager online;
    const double h = 1.0;
    const int draws = 200000;
    compressed_selection sel = e.selection();
    sel.centre_eps = 0.5 * (key[1] + key[2]);
    EXPECT_LT(first_hop_chi2(e, sel, online, stack, 2, h, draws, 15), 60.0);  // 17 degrees of freedom

    const auto phi = [](const point& p) { return p[0] + 0.5 * p[1] + 0.8 * p[2] + 0.4 * p[2] * p[2]; };
    // A start point just below the centre plane, in the slab of 0.5.
    for (std::uint64_t face : {0, 2, 4, 5})
        expect_same_weighted_mean(e, sel, online, stack, face, key[1], phi, h, draws,
                                  80 + static_cast<long long>(face), 90 + static_cast<long long>(face));
}

}  // namespace
}  // namespace tolvar
