/*
 * Tests table_database. It checks the exact values and shape of the built-in octant face table and
 * checks that loading in default modes, or in modes without table files, reads no file and logs
 * nothing. It also checks the 24 octant images of each panel and how diel_tuple compares and
 * hashes, including address stability in group_database. captured_logger points every logger
 * channel at one string for its lifetime and restores the saved pointers when destroyed.
 * expect_empty checks every container, and the homogeneous tables are filled only for the layered
 * modes.
 */
#include "tables/table_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {
namespace {

// Replaces every logger channel by one string for the lifetime of the guard.
class captured_logger {
public:
    // For each of the four levels it saves the both, console and log pointers, then points all
    // three at sink_, so any output from any level lands in text.
    captured_logger() : sink_(&text) {
        logger& l = logger::instance();
        for (int i = 0; i < 4; ++i) {
            saved_[i][0] = l.both[i];
            saved_[i][1] = l.console[i];
            saved_[i][2] = l.log[i];
            l.both[i] = l.console[i] = l.log[i] = &sink_;
        }
    }
    ~captured_logger() {
        logger& l = logger::instance();
        for (int i = 0; i < 4; ++i) {
            l.both[i] = saved_[i][0];
            l.console[i] = saved_[i][1];
            l.log[i] = saved_[i][2];
        }
    }
    std::string text;

private:
    sea::string_writer sink_;
    // Indexed by level, then by 0 = both, 1 = console and 2 = log, the same order the constructor
    // and destructor use.
    sea::writer* saved_[4][3];
};

// The layers' permittivity list as the layout keeps it: five sentinels, the
// layers bottom up, five padding entries; the values behave like doubles.
struct wrapped_permittivity {
    double value;
    // The implicit conversion lets code that reads the list as doubles take these entries
    // unchanged.
    operator double() const { return value; }
};
struct stratified_stack {
    std::vector<wrapped_permittivity> eps;
};
// For example, {3.9, 7.0} becomes 12 entries with the layers at indices 5 and 6.
stratified_stack stack_of(std::vector<double> layers) {
    stratified_stack s;
    s.eps.assign(5, {0.0});
    for (double e : layers) s.eps.push_back({e});
    s.eps.insert(s.eps.end(), 5, {0.0});
    return s;
}

// `homogeneous`: the layered modes compute the homogeneous-cube tables,
// which need no file.
void expect_empty(const table_database& db, bool homogeneous = false) {
    EXPECT_TRUE(db.oct_images.empty());
    EXPECT_TRUE(db.cmprz.empty());
    EXPECT_TRUE(db.cmprxy.empty());
    EXPECT_TRUE(db.cmprz_zmirror.empty() && db.xy_a_zmirror.empty() && db.xy_b_zmirror.empty());
    EXPECT_TRUE(db.xy_a_swap.empty() && db.xy_b_swap.empty());
    EXPECT_TRUE(db.xy_b_mass.empty() && db.gft_b_mass.empty() && db.lower_share.empty());
    EXPECT_TRUE(db.approx2_index.empty() && db.approx2_weight.empty());
    EXPECT_TRUE(db.two_layer.groups.empty() && db.two_layer.order.empty());
    EXPECT_TRUE(db.half_layer.groups.empty() && db.half_layer.order.empty());
    EXPECT_TRUE(db.three_layer.groups.empty() && db.three_layer.order.empty());
    EXPECT_TRUE(db.four_layer.groups.empty() && db.four_layer.order.empty());
    EXPECT_TRUE(db.cmpr_equal_layer.groups.empty() && db.cmpr_equal_layer.order.empty());
    if (homogeneous) {
        // The homogeneous tables are computed, so every weight is positive and each cumulative
        // table ends at exactly 1.0 in its last entry, 3173.
        for (double v : db.single_wvt) EXPECT_GT(v, 0.0);
        EXPECT_EQ(db.single_gft[3173], 1.0);
        for (const auto& t : db.single_gft_is) EXPECT_EQ(t[3173], 1.0);
        return;
    }
    // Outside the layered modes, even the homogeneous arrays stay zero.
    for (double v : db.single_wvt) EXPECT_EQ(v, 0.0);
    for (double v : db.single_gft) EXPECT_EQ(v, 0.0);
    for (const auto& t : db.single_gft_is)
        for (double v : t) EXPECT_EQ(v, 0.0);
}

TEST(OctantTable, ReproducesTheTellingValuesDigitForDigit) {
    const auto& t = table_database::built_in_octant_table();
    const std::vector<std::pair<int, std::string>> telling = {
        {0, "1.09281e-06"}, {1, "4.37123e-06"}, {2, "9.83521e-06"}, {31, "0.00101573"},
        {32, "0.00101901"}, {63, "0.00406402"}, {511, "0.263633"},  {512, "0.263668"},
        {992, "0.946699"},  {1022, "0.997113"}, {1023, "1"},
    };
    for (const auto& [index, text] : telling) {
        char printed[32];
        // Each entry printed with %g must match the recorded text character for character.
        std::snprintf(printed, sizeof printed, "%g", t[index]);
        EXPECT_EQ(printed, text) << "entry " << index;
    }
}

TEST(OctantTable, IsAStrictlyIncreasingDistributionSymmetricInItsTwoIndices) {
    const auto& t = table_database::built_in_octant_table();
    EXPECT_EQ(t[1023], 1.0);
    EXPECT_GT(t[0], 0.0);
    for (int j = 1; j < 1024; ++j) ASSERT_LT(t[j - 1], t[j]) << j;
    // Every stored value has six significant digits.
    for (double v : t) {
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.6g", v);
        // Printing with %.6g and parsing back must reproduce the stored double exactly.
        EXPECT_EQ(std::strtod(printed, nullptr), v);
    }
    // Per-panel probabilities, each the difference of two values rounded to
    // six digits, so exchanging ix and iy agrees to two rounding steps.
    auto pdf = [&](int ix, int iy) {
        // The table is cumulative over 32×32 panels, with index 32·iy + ix, so a panel's
        // probability is its difference from the previous entry.
        const int j = 32 * iy + ix;
        return j == 0 ? t[0] : t[j] - t[j - 1];
    };
    for (int iy = 0; iy < 32; ++iy)
        for (int ix = 0; ix < iy; ++ix) EXPECT_NEAR(pdf(ix, iy), pdf(iy, ix), 2e-6) << ix << "," << iy;
    // The corner panel is the least likely, the one at the face centre the most.
    EXPECT_LT(pdf(0, 0), pdf(1, 0));
    EXPECT_GT(pdf(31, 31), pdf(30, 31));
}

TEST(TableDatabaseLoad, BuiltInDefaultsFillOnlyTheOctantTableAndLogNothing) {
    configure cfg;
    // Directories that do not exist: any attempt to read a table file would fail.
    cfg.table.table_single = cfg.table.table_twolyr = cfg.table.table_mullyr = cfg.table.table_approx =
        "/nonexistent/tolvar/Tolvar_tables";
    // One, two and four layers, so every layer count is loaded from the same unreadable
    // directories.
    for (const auto& layers : {stack_of({1.0}), stack_of({3.9, 7.0}), stack_of({3.9, 7.0, 3.9, 2.0})}) {
        table_database db;
        captured_logger log;
        db.load(cfg, layers, true);
        EXPECT_EQ(log.text, "");
        for (int j = 0; j < 1024; ++j)
            ASSERT_EQ(db.oct_face.table[j], table_database::built_in_octant_table()[j]);
        expect_empty(db);
    }
}

TEST(TableDatabaseLoad, ModesWithoutTableFilesReadNothing) {
    struct mode_case {
        configure::table_arg::online_mode online;
        configure::layout_arg::dielectric_mode dielectric;
        std::vector<double> layers;
        bool conformal;
    };
    const std::vector<mode_case> cases = {
        {configure::table_arg::none, configure::layout_arg::off, {3.9, 7.0}, true},
        {configure::table_arg::none, configure::layout_arg::two, {3.9}, false},
        {configure::table_arg::online_gft, configure::layout_arg::approx, {5.0}, false},
        {configure::table_arg::online_wvt, configure::layout_arg::approx2, {5.0}, false},
    };
    for (const mode_case& c : cases) {
        configure cfg;
        cfg.table.table_online = c.online;
        cfg.layout.multi_dielectric = c.dielectric;
        cfg.table.table_single = cfg.table.table_twolyr = cfg.table.table_mullyr = cfg.table.table_approx =
            "/nonexistent/tolvar/Tolvar_tables";
        table_database db;
        captured_logger log;
        db.load(cfg, stack_of(c.layers), c.conformal);
        EXPECT_EQ(log.text, "");
        EXPECT_EQ(db.oct_face.table[1023], 1.0);
        // Homogeneous tables are expected for every layered mode except off and approx; for
        // example, two and approx2 expect them.
        expect_empty(
            db, c.dielectric != configure::layout_arg::off && c.dielectric != configure::layout_arg::approx);
    }
}

TEST(TableDatabase, OctantImagesCoverEveryPanelCentreOnce) {
    table_database db;
    db.init_oct_images();
    ASSERT_EQ(db.oct_images.size(), 1024u);
    // In units of 1/64: a panel centre is an odd number in (-64, 64), a face is +-64.
    std::set<std::tuple<int, int, int>> seen;
    for (int j = 0; j < 1024; ++j) {
        ASSERT_EQ(db.oct_images[j].size(), 24u);
        for (int k = 0; k < 24; ++k) {
            const auto& p = db.oct_images[j][k];
            ASSERT_EQ(p.size(), 3u);
            int q[3];
            int on_face = 0;
            for (int a = 0; a < 3; ++a) {
                // Each coordinate scaled by 64 must be an integer; for example, j = 0 gives (0 +
                // 0.5)/32 − 1 = −62/64.
                q[a] = static_cast<int>(std::lround(p[a] * 64.0));
                ASSERT_EQ(q[a] / 64.0, p[a]);
                if (std::abs(q[a]) == 64)
                    ++on_face;
                else
                    ASSERT_TRUE(q[a] % 2 != 0 && std::abs(q[a]) < 64) << j << " " << k;
            }
            // Exactly one coordinate lies on a face at ±64; the other two are odd panel-centre
            // offsets.
            ASSERT_EQ(on_face, 1) << j << " " << k;
            seen.insert({q[0], q[1], q[2]});
        }
        // Image 0 is the reference quarter on the face z = -1.
        EXPECT_EQ(db.oct_images[j][0][0], ((j % 32) + 0.5) / 32 - 1);
        EXPECT_EQ(db.oct_images[j][0][1], ((j / 32) + 0.5) / 32 - 1);
        EXPECT_EQ(db.oct_images[j][0][2], -1.0);
    }
    // 1024 panels times 24 images all distinct, so no two images coincide.
    EXPECT_EQ(seen.size(), 24u * 1024u);
}

TEST(TableDatabase, DielectricTuplesCompareWithinTheToleranceAndHashTheirBits) {
    const diel_tuple<2> a{{3.9, 7.0}};
    const diel_tuple<2> near{{3.9 + 5e-11, 7.0}};
    const diel_tuple<2> far{{3.9 + 2e-10, 7.0}};
    // The tolerance lies between 5e-11, which still compares equal, and 2e-10, which does not.
    EXPECT_TRUE(a == near);
    EXPECT_FALSE(a == far);
    const diel_tuple_hash<2> hash;
    // 0.0 and −0.0 compare equal, so their hashes must match too.
    EXPECT_EQ(hash(diel_tuple<2>{{0.0, 1.0}}), hash(diel_tuple<2>{{-0.0, 1.0}}));
    // The hash starts from 5381 and, for each value, multiplies by 33 and adds std::hash<double>
    // of that value.
    const std::uint64_t expected = (5381ull * 33 + std::hash<double>{}(3.9)) * 33 + std::hash<double>{}(7.0);
    EXPECT_EQ(hash(a), expected);

    // A group keeps its address while the map grows.
    table_database::group_database<table_database::half_layer_cube_group, 2> db;
    auto& first = db.groups[a];
    first.wvt[0][2] = 0.25f;
    db.order.push_back(&first);
    // Adding 40 more groups makes the map grow after the first address was taken.
    for (int k = 0; k < 40; ++k) db.groups[diel_tuple<2>{{1.0 + k, 2.0}}];
    // at() must find the very group recorded earlier, still holding the 0.25f written through the
    // old reference.
    db.order.push_back(&db.groups.at(diel_tuple<2>{{3.9, 7.0}}));
    EXPECT_EQ(db.order[0], db.order[1]);
    EXPECT_EQ(db.order[1]->wvt[0][2], 0.25f);
}

}  // namespace
}  // namespace tolvar
