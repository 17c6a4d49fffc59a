// The compressed four-slab set: 13,718 records from six files the tests
// write themselves, the per-record values, and the panel look-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/captured_channels.h"
#include "common/table_files.h"
#include "support/configure.h"
#include "support/errors.h"
#include "tables/table_database.h"
#include "tables/table_loader.h"

namespace tolvar {
namespace {

using test_support::captured_channels;
using testing::home_guard;
using testing::scratch_folder;
using testing::slab_files;
using testing::slab_pattern;
using testing::slab_records;
using testing::write_slab_file;
using testing::write_slab_set;
using cmpr_group = table_database::cmpr_equal_layer_cube_group;

// The twelve values handed to load_permittivities and, in the buffer test, to the table_loader
// constructor; every position except 5 and 6 is zero.
std::vector<double> two_layers() { return {0, 0, 0, 0, 0, 3.9, 7.0, 0, 0, 0, 0, 0}; }

// Settings that turn off on-line tables, select the approx multi-dielectric layout and point the
// approximated-table folder at the given path, so loading reads the slab files written there.
configure slab_settings(const std::string& folder) {
    configure cfg;
    cfg.table.table_online = configure::table_arg::none;
    cfg.layout.multi_dielectric = configure::layout_arg::approx;
    cfg.table.table_approx = folder;
    return cfg;
}

// One loaded set for the whole suite: writing and reading 75 MB once is enough.
class FourSlabSet : public ::testing::Test {
protected:
    // Steps run in a fixed order: the scratch folder exists before the home guard that lives
    // inside it, and the files are written before the load reads them. The debug text is copied
    // out while the captured channels are still alive, because the log object ends with this
    // function.
    static void SetUpTestSuite() {
        scratch = new scratch_folder;
        home = new home_guard(*scratch / "home");
        write_slab_set(*scratch / "tables/");
        db = new table_database;
        captured_channels log;
        db->load_permittivities(slab_settings(*scratch / "tables"), two_layers(), false);
        debug = new std::string(log.debug());
    }
    // Deletes in reverse order of creation, so the database goes before the home guard and the
    // scratch folder it read from.
    static void TearDownTestSuite() {
        delete debug;
        delete db;
        delete home;
        delete scratch;
    }
    // Suite-wide objects, null outside SetUpTestSuite and TearDownTestSuite; every test of the
    // fixture shares the one loaded set.
    static scratch_folder* scratch;
    static home_guard* home;
    static table_database* db;
    static std::string* debug;
};
scratch_folder* FourSlabSet::scratch = nullptr;
home_guard* FourSlabSet::home = nullptr;
table_database* FourSlabSet::db = nullptr;
std::string* FourSlabSet::debug = nullptr;

TEST_F(FourSlabSet, RecordsKeysAndAliases) {
    const auto& set = db->cmpr_equal_layer;
    // 13,718 records are two halves of 19^3 = 6,859 keys. In the first half the first slab is 1.0;
    // in the second half the second slab is. The 361 second-half records with a = r[18] = 1.0
    // repeat first-half keys, leaving 13,718 - 361 = 13,357 distinct groups.
    ASSERT_EQ(set.order.size(), 13718u);
    EXPECT_EQ(set.groups.size(), 13357u);
    for (int j = 0; j < 19; ++j)
        for (int k = 0; k < 19; ++k) {
            // First-half record with a = r[18] = 1.0, so its key is {1.0, 1.0, b, c}. The record
            // 6,859 later has key {r[18], 1.0, b, c}, which is the same key and so the same group
            // pointer.
            const std::size_t n = 361 * 18 + 19 * j + k;
            EXPECT_EQ(set.order[6859 + n], set.order[n]) << j << " " << k;
        }
    EXPECT_EQ(set.order[0], &set.groups.at(diel_tuple<4>{{1.0, 0.1, 0.1, 0.1}}));
    EXPECT_EQ(set.order[6859], &set.groups.at(diel_tuple<4>{{0.1, 1.0, 0.1, 0.1}}));
    EXPECT_NE(set.order[0], set.order[6859]);
    const auto r = table_loader::slab_ratios();
    EXPECT_EQ(r[0], 0.1);
    EXPECT_EQ(r[18], 1.0);
    // Index 6859 + 361*3 + 19*5 + 7 decodes to a = r[3], b = r[5], c = r[7] in the second half,
    // giving key {r[3], 1.0, r[5], r[7]}.
    EXPECT_EQ(set.order[6859 + 361 * 3 + 19 * 5 + 7], &set.groups.at(diel_tuple<4>{{r[3], 1.0, r[5], r[7]}}));
    // The captured debug channel shows which load path ran and the order of its steps.
    EXPECT_EQ(*debug, "in load_approxc\ncmprz\ncmprxy\nfinish\n");
}

TEST_F(FourSlabSet, LowerSharesAndMassesPerRecord) {
    ASSERT_EQ(db->lower_share.size(), 13718u);
    ASSERT_EQ(db->gft_b_mass.size(), 13718u);
    ASSERT_EQ(db->xy_b_mass.size(), 13718u);
    // Records 0 and 6,859 differ only in which of the first two slabs is 1.0, and both give the
    // same share.
    EXPECT_DOUBLE_EQ(db->lower_share[0], 20.0 / 31.0);
    EXPECT_DOUBLE_EQ(db->lower_share[6859], 20.0 / 31.0);
    // Both slabs of the upper pair as permittive as the lower: an even split.
    const std::size_t all_ones = 361 * 18 + 19 * 18 + 18;
    EXPECT_DOUBLE_EQ(db->lower_share[all_ones], 0.5);
    for (std::size_t n = 0; n < slab_records; ++n) {
        // Each record's own raw values, also for the records that share a group.
        float b = 0.0f, xy_b = 0.0f;
        for (std::size_t i = 0; i < 144; ++i) b += slab_pattern(144, n, i);
        for (std::size_t i = 0; i < 288; ++i) xy_b += slab_pattern(288, n, i);
        // Exact equality: the expected mass is the float sum in index order, scaled by 8 (or 4 for
        // xy) in float and only then widened to double.
        ASSERT_EQ(db->gft_b_mass[n], static_cast<double>(8.0f * b)) << n;
        ASSERT_EQ(db->xy_b_mass[n], static_cast<double>(4.0f * xy_b)) << n;
        const auto r = table_loader::slab_ratios();
        // n is read as three base-19 digits. For n = 1185 = 361*3 + 19*5 + 7 they are r[3], r[5]
        // and r[7]. The % 19 on the first digit drops the 6,859 offset of the second half.
        const double a = r[(n / 361) % 19], b2 = r[(n / 19) % 19], c = r[n % 19];
        const diel_tuple<4> key = n < 6859 ? diel_tuple<4>{{1.0, a, b2, c}} : diel_tuple<4>{{a, 1.0, b2, c}};
        ASSERT_EQ(db->lower_share[n], table_loader::lower_share_of(key)) << n;
    }
}

TEST_F(FourSlabSet, EveryGroupHoldsTheRowsOfTheFirstRecordOfItsKey) {
    const auto& set = db->cmpr_equal_layer;
    for (std::size_t n = 0; n < slab_records; ++n) {
        // Aliased records have no group of their own, so their rows must match the first-half
        // record of the same key, 6,859 earlier.
        const bool alias = n >= 6859 + 361 * 18;
        const std::size_t source = alias ? n - 6859 : n;
        const cmpr_group& g = *set.order[n];
        // Each stored row is cumulative and normalised: its first value is the first raw value
        // over the row's raw sum, and its last value is exactly 1.0.
        auto check = [&](const float* row, std::size_t values) {
            const float head = slab_pattern(values, source, 0);
            float sum = 0.0f;
            for (std::size_t i = 0; i < values; ++i) sum += slab_pattern(values, source, i);
            ASSERT_EQ(row[0], head / sum) << "record " << n << ", " << values << " values";
            ASSERT_EQ(row[values - 1], 1.0f) << "record " << n << ", " << values << " values";
        };
        check(g.gft_a.data(), 150);
        check(g.gft_b.data(), 144);
        check(g.is_z.data(), 444);
        check(g.is_xy_a.data(), 288);
        check(g.is_xy_b.data(), 288);
        // wvt_is keeps the magnitude of the first raw value and the second raw value as written.
        ASSERT_EQ(g.wvt_is[0], std::fabs(slab_pattern(2, source, 0))) << n;
        ASSERT_EQ(g.wvt_is[1], slab_pattern(2, source, 1)) << n;
    }
}

TEST(FourSlabFiles, WrongLengthsMissingFilesAndBadRecordsStopTheSet) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct failure_case {
        const char* what;
        std::size_t file;  // the failing file; the ones before it are well formed
        long extra;
        bool as_double;
        bool missing;
        std::size_t bad_record;  // a NaN in this record, or none
        const char* error_channel;
        const char* thrown_start;
    };
    const failure_case cases[] = {
        {"one byte short", 0, -1, false, false, 0, "ERROR: incorrect table file size.\n", "SYSTEM ERROR. \n"},
        {"one byte over", 1, 1, false, false, 0, "ERROR: incorrect table file size.\n", "SYSTEM ERROR. \n"},
        {"double precision", 0, 0, true, false, 0, "ERROR: incorrect table file size.\n", "SYSTEM ERROR. \n"},
        {"missing", 1, 0, false, true, 0,
         "ERROR: cannot open \"NumGFT_B.db\", please register correct GFT/WVTs\n",
         "ERROR: cannot open \"NumGFT_B.db\", please register correct GFT/WVTs\n"},
        {"a NaN in a record", 1, 0, false, false, 5000, nullptr, "ERROR: table file \""},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder scratch;
        home_guard home(scratch / "home");
        const std::string folder = scratch / "tables/";
        // Files before the failing one are written correctly, so the loader gets as far as the
        // failing file.
        for (std::size_t f = 0; f < c.file; ++f)
            write_slab_file(
                folder + slab_files[f].name, slab_files[f].values,
                [&](std::size_t n, std::size_t i) { return slab_pattern(slab_files[f].values, n, i); });
        const std::string failing = folder + slab_files[c.file].name;
        const std::size_t values = slab_files[c.file].values;
        // Twice as many values stands in for a double-precision file: same record count, wrong
        // byte length.
        if (c.as_double)
            write_slab_file(failing, 2 * values, [](std::size_t, std::size_t) { return 1.0f; });
        else if (!c.missing)
            write_slab_file(
                failing, values,
                [&](std::size_t n, std::size_t i) {
                    // Only value 3 of the chosen record is NaN. A bad_record of 0 means no bad
                    // record, so record 0 itself cannot be poisoned this way.
                    return n == c.bad_record && c.bad_record != 0 && i == 3 ? nan
                                                                            : slab_pattern(values, n, i);
                },
                c.extra);

        // A fresh database for each case, so the emptiness check below sees only what this failed
        // load left.
        table_database db;
        captured_channels log;
        try {
            db.load_permittivities(slab_settings(scratch / "tables"), two_layers(), false);
            ADD_FAILURE() << "accepted";
        } catch (const sea::file_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.thrown_start)) << e.what();
            // A null error_channel means the expected error text is built from the failing path
            // and record 5000.
            if (c.error_channel != nullptr)
                EXPECT_EQ(log.error(), c.error_channel);
            else
                EXPECT_EQ(log.error(), "ERROR: table file \"" + failing +
                                           "\", record 5000: a panel value is "
                                           "negative or not finite, or the values sum to zero.\n");
        }
        // Nothing of the set stays behind.
        EXPECT_TRUE(db.cmpr_equal_layer.groups.empty() && db.cmpr_equal_layer.order.empty());
        EXPECT_TRUE(db.gft_b_mass.empty() && db.xy_b_mass.empty() && db.lower_share.empty());
    }
}

TEST(FourSlabFiles, ABufferInUseIsReportedThroughTheErrorManager) {
    std::string reported;
    auto& manager = sea::error_manager::get();
    // The handler only records the message; the test still expects fatal_error to reach the
    // caller.
    manager.set_handler<sea::fatal_error>([&](const sea::base_error& e) {
        reported = e.what();
        return true;
    });
    std::vector<double> layers = two_layers();
    std::vector<std::uint64_t> index;
    std::vector<double> weight;
    table_loader loader(layers, index, weight);
    std::vector<char> buffer(1);
    using file = table_database::table_file<36, 1, table_database::table_data<table_type::gft, 150, float>>;
    // The buffer already holds one byte, and that is the failure reported, not the nonexistent
    // path.
    EXPECT_THROW(loader.preload_approx<file>(slab_records, buffer, "/nonexistent/NumGFT_A.db"),
                 sea::fatal_error);
    // An empty handler is installed again so later tests do not write into this test's local
    // string.
    manager.set_handler<sea::fatal_error>({});
    EXPECT_EQ(reported, "buffer non null");
    // The refused call leaves the caller's buffer at its size.
    EXPECT_EQ(buffer.size(), 1u);
}

// ---- look-ups -------------------------------------------------------------------------

// A coordinate in units of 1/24: odd inside a face, +-24 on it.
int in_24ths(double v) {
    // Rounds to the nearest 24th and then checks the value was exactly that multiple. For example,
    // -1/24 gives -1 and -1.0 gives -24.
    const int q = static_cast<int>(std::lround(v * 24.0));
    EXPECT_EQ(v, q / 24.0) << v;
    return q;
}
using panel = std::tuple<int, int, int>;
panel panel_of(const std::vector<double>& p) { return {in_24ths(p[0]), in_24ths(p[1]), in_24ths(p[2])}; }

TEST(FourSlabLookUps, PanelCentresOfTheCompressedEntries) {
    table_database db;
    db.init_look_up_tables();
    ASSERT_EQ(db.cmprz.size(), 444u);
    ASSERT_EQ(db.cmprxy.size(), 864u);
    ASSERT_EQ(db.oct_images.size(), 1024u);
    const std::map<int, panel> base = {{0, {-1, -1, -24}},    {1, {-1, -3, -24}},    {2, {-3, -3, -24}},
                                       {77, {-23, -23, -24}}, {78, {-23, -24, -23}}, {443, {-23, -23, 24}}};
    // Entries 0 to 77 lie on the bottom face (z = -24); entry 78 is on the y = -24 face and entry
    // 443 on the top face.
    for (const auto& [entry, expected] : base) EXPECT_EQ(panel_of(db.cmprz[entry][0]), expected) << entry;

    // Every one of the 3,456 panels (odd in-plane units, one face coordinate)
    // is an image: once among the cmprxy images, and among the cmprz images
    // once or, on a triangle's diagonal, twice.
    std::map<panel, int> z_hits, xy_hits;
    // 444 entries of 8 images give 3,552 hits. With 3,456 distinct panels (6 faces of 24 by 24),
    // that leaves the 96 repeats counted below.
    for (const auto& entry : db.cmprz) {
        ASSERT_EQ(entry.size(), 8u);
        for (const auto& p : entry) ++z_hits[panel_of(p)];
    }
    // 864 entries of 4 images give exactly 3,456 hits, so each panel appears once.
    for (const auto& entry : db.cmprxy) {
        ASSERT_EQ(entry.size(), 4u);
        for (const auto& p : entry) ++xy_hits[panel_of(p)];
    }
    EXPECT_EQ(z_hits.size(), 3456u);
    EXPECT_EQ(xy_hits.size(), 3456u);
    int repeats = 0;
    for (const auto& [p, n] : z_hits) {
        const auto [x, y, z] = p;
        // A panel lies on exactly one face, so exactly one coordinate is at plus or minus 24.
        const int on_face = (std::abs(x) == 24) + (std::abs(y) == 24) + (std::abs(z) == 24);
        EXPECT_EQ(on_face, 1);
        repeats += n - 1;
    }
    EXPECT_EQ(repeats, 96);
    for (const auto& [p, n] : xy_hits) EXPECT_EQ(n, 1);
}

TEST(FourSlabLookUps, IndexMapsAreMirrorsAndExchangesOfTheirPanels) {
    table_database db;
    db.init_look_up_tables();
    // is_xy_a index k is cmprxy entry k (k < 216) or k + 216; is_xy_b index k
    // is entry k + 216 (k < 144) or k + 360.
    auto xy_a = [&](std::size_t k) { return db.cmprxy[k < 216 ? k : k + 216]; };
    // Both lambdas return the whole list of images of the cmprxy entry behind a block index.
    auto xy_b = [&](std::size_t k) { return db.cmprxy[k < 144 ? k + 216 : k + 360]; };
    auto mirrored = [](std::vector<double> p) {
        p[2] = -p[2];
        return panel_of(p);
    };
    auto exchanged = [](std::vector<double> p) {
        std::swap(p[0], p[1]);
        return panel_of(p);
    };
    // True when any image of the entry equals the panel, because an exchange may land on a
    // different image of the target entry.
    auto among = [](const panel& p, const std::vector<std::vector<double>>& images) {
        for (const auto& q : images)
            if (panel_of(q) == p) return true;
        return false;
    };
    const std::vector<std::pair<const char*, const std::vector<std::uint32_t>*>> involutions = {
        {"cmprz_zmirror", &db.cmprz_zmirror},
        {"xy_b_zmirror", &db.xy_b_zmirror},
        {"xy_a_swap", &db.xy_a_swap},
        {"xy_b_swap", &db.xy_b_swap}};
    // Each map is its own inverse: applying it twice returns k.
    for (const auto& [name, map] : involutions)
        for (std::size_t k = 0; k < map->size(); ++k) ASSERT_EQ((*map)[(*map)[k]], k) << name << " " << k;

    // Mirroring the first image of entry d in z must give the first image of entry
    // cmprz_zmirror[d].
    for (std::size_t d = 0; d < 444; ++d)
        ASSERT_EQ(panel_of(db.cmprz[db.cmprz_zmirror[d]][0]), mirrored(db.cmprz[d][0])) << d;
    ASSERT_EQ(db.xy_a_zmirror.size(), 288u);
    for (std::size_t k = 0; k < 288; ++k) {
        // xy_a_zmirror holds cmprxy entry numbers directly, while xy_b_zmirror holds is_xy_b
        // indices that go through xy_b.
        ASSERT_EQ(panel_of(db.cmprxy[db.xy_a_zmirror[k]][0]), mirrored(xy_a(k)[0])) << k;
        ASSERT_EQ(panel_of(xy_b(db.xy_b_zmirror[k])[0]), mirrored(xy_b(k)[0])) << k;
        ASSERT_TRUE(among(exchanged(xy_a(k)[0]), xy_a(db.xy_a_swap[k]))) << k;
        ASSERT_TRUE(among(exchanged(xy_b(k)[0]), xy_b(db.xy_b_swap[k]))) << k;
    }

    // A second build gives the same tables.
    const auto first = db.cmprxy;
    const auto first_z = db.cmprz;
    // Rebuilding on the same database must replace the tables, not append to them, and must give
    // identical values.
    db.init_look_up_tables();
    EXPECT_EQ(db.cmprxy, first);
    EXPECT_EQ(db.cmprz, first_z);
}

}  // namespace
}  // namespace tolvar
