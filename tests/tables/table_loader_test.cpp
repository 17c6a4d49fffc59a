// Layered table files and the interpolated two-layer sets, read from files
// the tests write themselves into a scratch folder, with HOME pointed there.
#include "tables/table_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/captured_channels.h"
#include "common/table_files.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "tables/table_database.h"

namespace tolvar {
namespace {

using test_support::captured_channels;
using testing::home_guard;
using testing::layered_name;
using testing::scratch_folder;
using testing::write_layered_file;

// Pads the given layer permittivities with five zeros on each side, so {3.9, 7.0} becomes a
// twelve-entry stack with 3.9 at index 5 and 7.0 at index 6.
std::vector<double> stack_of(const std::vector<double>& layers) {
    std::vector<double> eps(5, 0.0);
    eps.insert(eps.end(), layers.begin(), layers.end());
    eps.insert(eps.end(), 5, 0.0);
    return eps;
}

// Each search restarts one character past the last match, so matches may overlap: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Row r of a panel file tagged `tag`: the first value tag + r + 1, the others
// 1, so that its first cumulative entry tells the row: (tag + r + 1) / (tag + r + N).
std::vector<std::vector<double>> panel_rows(std::size_t rows, std::size_t n, int tag) {
    std::vector<std::vector<double>> v(rows, std::vector<double>(n, 1.0));
    // Only entry 0 varies. With tag 10 the rows start 11, 12, 13 and so on, and the other n - 1
    // entries of each row are 1.
    for (std::size_t r = 0; r < rows; ++r) v[r][0] = tag + static_cast<double>(r) + 1.0;
    return v;
}
// The sum of a row is head + (n - 1). Tag 10, row 0 and n 3174 give 11 / 3184. The value is worked
// in float because expect_panel_row compares it with exact equality.
float first_entry(std::size_t r, std::size_t n, int tag) {
    const float head = static_cast<float>(tag + static_cast<double>(r) + 1.0);
    return head / (head + static_cast<float>(n - 1));
}
// Row r of a weight file: -(tag + r + 0.25), r + 0.5, -(tag + 0.75).
std::vector<std::vector<double>> weight_rows(std::size_t rows, int tag) {
    // The first and third columns are negative in the file. Only the second and third columns are
    // the same for every file: one grows with the row alone and the other with the tag alone.
    std::vector<std::vector<double>> v;
    for (std::size_t r = 0; r < rows; ++r)
        v.push_back({-(tag + static_cast<double>(r) + 0.25), static_cast<double>(r) + 0.5, -(tag + 0.75)});
    return v;
}

template <class Row>
void expect_panel_row(const Row& row, std::size_t r, int tag, const std::string& where) {
    // Checks that the row is a cumulative distribution: its first entry tells the file and row,
    // its last entry is exactly 1 and no entry falls below the one before it.
    constexpr std::size_t n = Row::count;
    ASSERT_EQ(row[0], first_entry(r, n, tag)) << where << " row " << r;
    ASSERT_EQ(row[n - 1], 1.0f) << where << " row " << r;
    for (std::size_t i = 1; i < n; ++i) ASSERT_LE(row[i - 1], row[i]) << where << " row " << r << " at " << i;
}
// The expected values are the magnitudes of the file's entries, so the loader must turn the
// negative first and third columns positive.
template <class Row>
void expect_weight_row(const Row& row, std::size_t r, int tag, const std::string& where) {
    EXPECT_EQ(row[0], static_cast<float>(tag + static_cast<double>(r) + 0.25)) << where;
    EXPECT_EQ(row[1], static_cast<float>(static_cast<double>(r) + 0.5)) << where;
    EXPECT_EQ(row[2], static_cast<float>(tag + 0.75)) << where;
}

// A scratch table folder and a HOME of its own, both removed afterwards.
struct table_folder {
    // Members are built in declaration order, so scratch must come first: home and path are both
    // derived from it.
    scratch_folder scratch;
    home_guard home{scratch / "home"};
    // The path carries a trailing slash, while settings gives the folder without one. The logged
    // "table_path:" line in the tests matches this form with the slash.
    std::string path = scratch / "tables/";

    // Switches off on-line tables so that everything comes from files, and points all four table
    // folders at the same scratch folder.
    configure settings(configure::layout_arg::dielectric_mode mode) const {
        configure cfg;
        cfg.table.table_online = configure::table_arg::none;
        cfg.layout.multi_dielectric = mode;
        cfg.table.table_single = cfg.table.table_twolyr = cfg.table.table_mullyr = cfg.table.table_approx =
            scratch / "tables";
        return cfg;
    }

    // The three files of a two-layer and of a half-layer group, tagged tag and tag + 50.
    void write_pair_groups(const std::string& at, const std::vector<double>& key, int tag) const {
        // The two-layer group has 66 first-hop rows and 22 later-hop and weight rows of 3174
        // panels. The later-hop tag is offset by 1000 so that its rows cannot be mistaken for
        // first-hop rows.
        write_layered_file(layered_name(at, "GFT/NumGFT_IS", key, 23), 24, panel_rows(66, 3174, tag));
        write_layered_file(layered_name(at, "GFT/NumGFT", key, 23), 24, panel_rows(22, 3174, tag + 1000));
        write_layered_file(layered_name(at, "WVT/NumWVT_IS", key, 23), 24, weight_rows(22, tag));
        // The half-layer group has 3 first-hop rows, one later-hop row and one weight row of 3456
        // panels, tagged 50 above the two-layer files.
        write_layered_file(layered_name(at, "GFT/hNumGFT_IS", key, 23), 24, panel_rows(3, 3456, tag + 50));
        write_layered_file(layered_name(at, "GFT/hNumGFT", key, 23), 24, panel_rows(1, 3456, tag + 1050));
        write_layered_file(layered_name(at, "WVT/hNumWVT_IS", key, 23), 24, weight_rows(1, tag + 50));
    }
};

// Checks every row that write_pair_groups wrote for a tag against that tag, so a row loaded into
// the wrong slot or the wrong group fails.
void expect_pair_groups(const table_database::two_layer_cube_group& two,
                        const table_database::half_layer_cube_group& half, int tag) {
    for (std::size_t r = 0; r < 66; ++r) expect_panel_row(two.gft_is[r], r, tag, "two-layer first hop");
    for (std::size_t r = 0; r < 22; ++r) expect_panel_row(two.gft[r], r, tag + 1000, "two-layer later hops");
    for (std::size_t r = 0; r < 22; ++r) expect_weight_row(two.wvt[r], r, tag, "two-layer weights");
    for (std::size_t r = 0; r < 3; ++r) expect_panel_row(half.gft_is[r], r, tag + 50, "half-layer first hop");
    expect_panel_row(half.gft[0], 0, tag + 1050, "half-layer later hops");
    expect_weight_row(half.wvt[0], 0, tag + 50, "half-layer weights");
}

// A single interface 3.9 / 7.0 in mode two must give exactly one stored two-layer group,
// referenced once, and one half-layer group. The three- and four-layer sets stay empty.
TEST(LayeredTableFiles, EveryRowLandsInItsPlaceCumulativeOrAbsolute) {
    table_folder dir;
    dir.write_pair_groups(dir.path, {3.9, 7.0}, 10);
    table_database db;
    captured_channels log;
    // The last argument is false here; the one-layer tests pass true.
    db.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9, 7.0}), false);

    ASSERT_EQ(db.two_layer.groups.size(), 1u);
    ASSERT_EQ(db.two_layer.order.size(), 1u);
    ASSERT_EQ(db.half_layer.order.size(), 1u);
    EXPECT_EQ(db.two_layer.order[0], &db.two_layer.groups.at(diel_tuple<2>{{3.9, 7.0}}));
    expect_pair_groups(*db.two_layer.order[0], *db.half_layer.order[0], 10);
    EXPECT_TRUE(db.three_layer.order.empty() && db.four_layer.order.empty());
    // The key is printed with twelve decimals, twice for the one interface, and the table path
    // closes the log.
    EXPECT_EQ(log.debug(),
              "loading table: (3.900000000000, 7.000000000000)\n"
              "loading table: (3.900000000000, 7.000000000000)\n"
              "table_path:" +
                  dir.path + "\n");
    EXPECT_EQ(log.error(), "");
}

TEST(LayeredTableFiles, RowsOfEqualValuesBecomeEvenStepsEndingInOne) {
    // Equal values become steps of 1/3174. Entry k - 1 equals k / 3174 exactly in float, so 0.75
    // throughout yields 1/3174, 2/3174 and so on, up to exactly 1.
    std::vector<float> row(3174, 0.75f);
    ASSERT_TRUE(make_cumulative(row.data(), row.size()));
    for (std::size_t k = 1; k < row.size(); ++k) ASSERT_EQ(row[k - 1], static_cast<float>(k) / 3174.0f) << k;
    EXPECT_EQ(row.back(), 1.0f);

    // The sign of -0.0 has to be cleared too. The signbit check is needed because -0.0 == 0.0, so
    // the vector comparison alone would pass either way.
    std::vector<float> weights = {-0.25f, 0.5f, -0.0f};
    ASSERT_TRUE(make_absolute(weights.data(), 3));
    EXPECT_EQ(weights, (std::vector<float>{0.25f, 0.5f, 0.0f}));
    EXPECT_FALSE(std::signbit(weights[2]));
}

// The stack 3.9, 7.0, 3.9, 7.0 has three interfaces but only two distinct ordered keys, (3.9, 7.0)
// and (7.0, 3.9).
TEST(LayeredTableFiles, RepeatedKeysAreLoadedOnceAndReferencedInOrder) {
    table_folder dir;
    dir.write_pair_groups(dir.path, {3.9, 7.0}, 10);
    dir.write_pair_groups(dir.path, {7.0, 3.9}, 20);
    table_database db;
    captured_channels log;
    db.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9, 7.0, 3.9, 7.0}), false);

    EXPECT_EQ(db.two_layer.groups.size(), 2u);
    EXPECT_EQ(db.half_layer.groups.size(), 2u);
    ASSERT_EQ(db.two_layer.order.size(), 3u);
    ASSERT_EQ(db.half_layer.order.size(), 3u);
    // The third interface reuses the first one's stored group by pointer rather than holding a
    // copy loaded again.
    EXPECT_EQ(db.two_layer.order[0], db.two_layer.order[2]);
    EXPECT_EQ(db.half_layer.order[0], db.half_layer.order[2]);
    expect_pair_groups(*db.two_layer.order[1], *db.half_layer.order[1], 20);
    expect_pair_groups(*db.two_layer.order[2], *db.half_layer.order[2], 10);
    // Four loading lines: two for each distinct key. The repeated key logs nothing more.
    EXPECT_EQ(count_of(log.debug(), "loading table: "), 4u);
}

// Mode four also reads three-layer sets, one per run of three adjacent layers, and a four-layer
// set, all from the table_mullyr folder.
TEST(LayeredTableFiles, ModeFourAddsTheThreeAndFourLayerSetsFromItsOwnFolder) {
    table_folder dir;
    const std::string mullyr = dir.scratch / "multi/";
    const std::vector<double> layers = {1.0, 2.0, 3.0, 4.0};
    // Pairs (1,2), (2,3) and (3,4) get tags 0, 1 and 2 in the two-layer folder.
    for (std::size_t t = 0; t + 1 < layers.size(); ++t)
        dir.write_pair_groups(dir.path, {layers[t], layers[t + 1]}, static_cast<int>(t));
    // Triples (1,2,3) and (2,3,4) get tags 300 and 301. Their later-hop files are offset by 7 so
    // that they differ from the first-hop files.
    for (std::size_t t = 0; t + 2 < layers.size(); ++t) {
        const std::vector<double> key = {layers[t], layers[t + 1], layers[t + 2]};
        const int tag = 300 + static_cast<int>(t);
        write_layered_file(layered_name(mullyr, "GFT/NumGFT_IS", key, 24), 28, panel_rows(165, 3456, tag));
        write_layered_file(layered_name(mullyr, "GFT/NumGFT", key, 24), 28, panel_rows(55, 3456, tag + 7));
        write_layered_file(layered_name(mullyr, "WVT/NumWVT_IS", key, 24), 28, weight_rows(55, tag));
    }
    // Only a later-hop file is written for the four-layer key, and only its gft rows are checked.
    write_layered_file(layered_name(mullyr, "GFT/NumGFT", layers, 24), 36, panel_rows(165, 3456, 400));

    configure cfg = dir.settings(configure::layout_arg::four);
    // Redirects only the multi-layer folder. The two-layer files stay under dir.path.
    cfg.table.table_mullyr = dir.scratch / "multi";
    table_database db;
    captured_channels log;
    db.load_permittivities(cfg, stack_of(layers), false);

    ASSERT_EQ(db.two_layer.order.size(), 3u);
    ASSERT_EQ(db.three_layer.order.size(), 2u);
    ASSERT_EQ(db.four_layer.order.size(), 1u);
    for (std::size_t t = 0; t < 2; ++t) {
        const auto& g = *db.three_layer.order[t];
        const int tag = 300 + static_cast<int>(t);
        for (std::size_t r = 0; r < 165; ++r) expect_panel_row(g.gft_is[r], r, tag, "three-layer first hop");
        for (std::size_t r = 0; r < 55; ++r) expect_panel_row(g.gft[r], r, tag + 7, "three-layer later hops");
        for (std::size_t r = 0; r < 55; ++r) expect_weight_row(g.wvt[r], r, tag, "three-layer weights");
    }
    for (std::size_t r = 0; r < 165; ++r)
        expect_panel_row(db.four_layer.order[0]->gft[r], r, 400, "four-layer");
    EXPECT_NE(log.debug().find("loading table: (1.000000000000, 2.000000000000, 3.000000000000)\n"),
              std::string::npos);
    EXPECT_NE(log.debug().find("loading table: (1.000000000000, 2.000000000000, 3.000000000000, "
                               "4.000000000000)\n"),
              std::string::npos);
    // The path logged last is the multi-layer folder, not the two-layer one.
    EXPECT_TRUE(log.debug().ends_with("table_path:" + mullyr + "\n")) << log.debug();
}

// With a single layer and the flag true there is no interface, so no file is opened and only the
// path is logged.
TEST(LayeredTableFiles, OneLayerWithConformalMediaLoadsNothingButNamesThePath) {
    table_folder dir;
    table_database db;
    captured_channels log;
    db.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9}), true);
    EXPECT_EQ(log.debug(), "table_path:" + dir.path + "\n");
    EXPECT_TRUE(db.two_layer.order.empty() && db.half_layer.order.empty());
}

// The same values are written once in single and once in double precision, and the two loaded
// tables must agree bit for bit.
TEST(LayeredTableFiles, DoublePayloadsAreNarrowedToSinglePrecision) {
    table_folder dir;
    dir.write_pair_groups(dir.path, {3.9, 7.0}, 10);
    // Values no float holds exactly; the same values as floats serve as the reference.
    std::vector<std::vector<double>> rows(22, std::vector<double>(3174));
    for (std::size_t r = 0; r < 22; ++r)
        for (std::size_t i = 0; i < 3174; ++i) rows[r][i] = 0.1 + 1e-9 * static_cast<double>(i * (r + 1));
    const std::string later = layered_name(dir.path, "GFT/NumGFT", {3.9, 7.0}, 23);

    table_database single;
    // Overwrites only the later-hop file of the group that write_pair_groups wrote above.
    write_layered_file(later, 24, rows, false);
    {
        captured_channels log;
        single.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9, 7.0}), false);
        EXPECT_EQ(log.debug().find("table type not matched"), std::string::npos);
    }
    table_database wide;
    // Rewriting the same file after the first load leaves the single database untouched, since its
    // rows are already in memory.
    write_layered_file(later, 24, rows, true);
    captured_channels log;
    wide.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9, 7.0}), false);
    // The double file is first read as single, and the loader notes the mismatch exactly once
    // before reading it again as double.
    EXPECT_EQ(count_of(log.debug(), "table type not matched, reload as double table.\n"), 1u);
    for (std::size_t r = 0; r < 22; ++r)
        ASSERT_EQ(wide.two_layer.order[0]->gft[r].values, single.two_layer.order[0]->gft[r].values) << r;
}

// Each case shifts the file length by extra bytes. Twenty-two rows of 3174 four-byte floats make
// 279312 bytes, so removing that many leaves the header alone, and the larger cut leaves an empty
// file.
TEST(LayeredTableFiles, AnyOtherLengthIsRefusedBeforeReading) {
    struct length_case {
        const char* what;
        bool as_double;
        long extra;
    };
    const length_case cases[] = {
        {"one byte short of single", false, -1}, {"one byte over single", false, 1},
        {"one byte short of double", true, -1},  {"one byte over double", true, 1},
        {"the header alone", false, -279312},    {"an empty file", false, -279336},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.what);
        table_folder dir;
        // The valid group is written first, then its later-hop file is replaced with one of the
        // wrong length.
        dir.write_pair_groups(dir.path, {3.9, 7.0}, 10);
        write_layered_file(layered_name(dir.path, "GFT/NumGFT", {3.9, 7.0}, 23), 24, panel_rows(22, 3174, 5),
                           c.as_double, c.extra);
        table_database db;
        captured_channels log;
        // The refusal surfaces as a sea::file_error. The test also checks the fixed text of that
        // error and the logged message.
        try {
            db.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9, 7.0}), false);
            ADD_FAILURE() << "accepted";
        } catch (const sea::file_error& e) {
            EXPECT_STREQ(e.what(), "iSYSTEM ERROR. ");
        }
        EXPECT_EQ(log.error(), "ERROR: incorrect table file size.\n");
        // The group whose file failed does not stay behind half read.
        EXPECT_TRUE(db.two_layer.groups.empty() && db.two_layer.order.empty());
    }
}

// When the configured folder is missing, each file is looked for under HOME/Tolvar_tables. The six
// "use user-specific tables" lines are one for each file that write_pair_groups writes.
TEST(LayeredTableFiles, AMissingFileIsLookedForUnderHomeAndNamedWhenAbsent) {
    table_folder dir;
    // The table folder does not exist; the per-user copy lives under HOME.
    configure cfg = dir.settings(configure::layout_arg::two);
    // This folder is never created.
    cfg.table.table_twolyr = dir.scratch / "nowhere/Tolvar_tables";
    dir.write_pair_groups(dir.scratch / "home/Tolvar_tables/", {3.9, 7.0}, 10);
    {
        table_database db;
        captured_channels log;
        db.load_permittivities(cfg, stack_of({3.9, 7.0}), false);
        EXPECT_EQ(count_of(log.debug(), "use user-specific tables\n"), 6u);
        expect_pair_groups(*db.two_layer.order[0], *db.half_layer.order[0], 10);
    }
    // Neither there nor under HOME, and without HOME at all: the base name is named.
    for (const bool with_home : {true, false}) {
        SCOPED_TRACE(with_home ? "HOME set" : "HOME unset");
        // An empty optional keeps HOME as the table_folder set it. Emplacing std::nullopt builds a
        // second guard, used for the case without HOME at all.
        std::optional<home_guard> no_home;
        if (!with_home) no_home.emplace(std::nullopt);
        table_database db;
        captured_channels log;
        cfg.table.table_twolyr = dir.scratch / "nowhere/Tolvar_tables";
        cfg.layout.multi_dielectric = configure::layout_arg::two;
        // The message names only the base file name, with no folder, in both cases.
        const std::string text = "cannot open \"NumGFT_IS2_5_23.db\", please register correct GFT/WVTs\n";
        try {
            db.load_permittivities(cfg, stack_of({2.0, 5.0}), false);
            ADD_FAILURE() << "loaded";
        } catch (const sea::file_error& e) {
            EXPECT_EQ(e.what(), text);
        }
        EXPECT_EQ(log.error(), text);
        // The key is logged before the first open fails, and nothing follows it.
        EXPECT_EQ(log.debug(), "loading table: (2.000000000000, 5.000000000000)\n");
    }
}

// Each case corrupts one entry, or zeroes a whole row, in one otherwise valid file. The error must
// name the full path and the row index, and the logged error must equal the exception text.
TEST(LayeredTableFiles, RowsThatAreNoDistributionAreFileErrorsNamingTheFile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct bad_case {
        const char* what;
        const char* stem;
        std::size_t row, at;
        double value;
        bool zero_row;
        bool as_double;
    };
    const bad_case cases[] = {
        {"a NaN panel value", "GFT/NumGFT_IS", 40, 7, nan, false, false},
        {"an infinite panel value", "GFT/NumGFT", 3, 0, inf, false, false},
        {"a negative panel value", "GFT/NumGFT", 21, 3173, -1e-3, false, false},
        {"a row of zeros", "GFT/NumGFT_IS", 65, 0, 0.0, true, false},
        {"a double too large for a float", "GFT/NumGFT", 0, 5, 1e300, false, true},
        {"a NaN weight", "WVT/NumWVT_IS", 9, 2, nan, false, false},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        table_folder dir;
        dir.write_pair_groups(dir.path, {3.9, 7.0}, 10);
        const bool weights = std::string(c.stem).starts_with("WVT");
        // Only the first-hop file has 66 rows; the later-hop and weight files have 22.
        const std::size_t rows = c.stem == std::string("GFT/NumGFT_IS") ? 66 : 22;
        auto values = weights ? weight_rows(rows, 10) : panel_rows(rows, 3174, 10);
        // A row of zeros has no total to divide by, so it cannot be made cumulative.
        if (c.zero_row)
            std::fill(values[c.row].begin(), values[c.row].end(), 0.0);
        else
            values[c.row][c.at] = c.value;
        const std::string path = layered_name(dir.path, c.stem, {3.9, 7.0}, 23);
        // Only the 1e300 case is written as double, since a float file cannot hold that value at
        // all.
        write_layered_file(path, 24, values, c.as_double);

        table_database db;
        captured_channels log;
        try {
            db.load_permittivities(dir.settings(configure::layout_arg::two), stack_of({3.9, 7.0}), false);
            ADD_FAILURE() << "accepted";
        } catch (const sea::file_error& e) {
            const std::string text = e.what();
            EXPECT_TRUE(
                text.starts_with("ERROR: table file \"" + path + "\", row " + std::to_string(c.row) + ": "))
                << text;
            EXPECT_EQ(log.error(), text);
        }
        // The failing group is not kept in the database.
        EXPECT_TRUE(db.two_layer.groups.empty());
    }
}

// ---- interpolated two-layer tables ---------------------------------------------------

TEST(Approx2Tables, RatioGridsOfBothModes) {
    // The geometric grid runs from 0.02 at index 0 to 1.0 at index 50, multiplying by the same
    // step each time. The step to the fiftieth power is 50, which makes index 25 equal to 0.02 *
    // sqrt(50).
    const auto geometric = table_loader::approx2_ratios(false);
    const auto even = table_loader::approx2_ratios(true);
    EXPECT_EQ(geometric[0], 0.02);
    EXPECT_EQ(geometric[1], 0.02 * 1.0813826568002933);
    EXPECT_NEAR(geometric[25], 0.02 * std::sqrt(50.0), 1e-12);
    EXPECT_NEAR(geometric[49], 0.925, 1e-3);
    // Index 49 is one step below 1, about 0.925.
    EXPECT_EQ(geometric[50], 1.0);
    EXPECT_EQ(even[49], 1.0000000000000004);
    EXPECT_EQ(even[50], 1.0);
    for (std::size_t k = 1; k < 50; ++k) EXPECT_LT(geometric[k - 1], geometric[k]);
}

// bracket is the lower grid index around the layer ratio; index and weight are the values expected
// for each interface in one pass.
struct approx2_case {
    const char* what;
    configure::layout_arg::dielectric_mode mode;
    std::vector<double> layers;
    std::size_t bracket;
    std::vector<std::uint64_t> index;  // one pass
    std::vector<double> weight;        // one pass
};

TEST(Approx2Tables, EachInterfaceGetsItsBracketPositionAndSignedWeight) {
    const auto r = table_loader::approx2_ratios(false);
    const auto e = table_loader::approx2_ratios(true);
    // 3.9 / 7.8 = 0.5 lies between r[41] and r[42]. w41 is its fraction of the way from r[41] to
    // r[42], and the sign of the weight follows which layer is the more permittive.
    const double w41 = (0.5 - r[41]) / (r[42] - r[41]);
    const std::vector<approx2_case> cases = {
        {"upper layer more permittive: negative weight",
         configure::layout_arg::approx2,
         {3.9, 7.8},
         41,
         {0},
         {-w41}},
        {"lower layer more permittive: positive weight",
         configure::layout_arg::approx2,
         {7.8, 3.9},
         41,
         {0},
         {w41}},
        {"a ratio on a grid value", configure::layout_arg::approx2, {1.0, r[30]}, 29, {0}, {1.0}},
        {"two interfaces sharing a bracket",
         configure::layout_arg::approx2,
         {3.9, 7.8, 3.9},
         41,
         {0, 0},
         {-w41, w41}},
        {"equal steps",
         configure::layout_arg::approx2_es,
         {1.0, 0.51},
         24,
         {0},
         {(0.51 - e[24]) / (e[25] - e[24])}},
    };
    for (const approx2_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& grid = c.mode == configure::layout_arg::approx2 ? r : e;
        table_folder dir;
        // Tables for both ends of the bracket are written, keyed by 1.0 and the grid value, with
        // tags 10 and 20.
        dir.write_pair_groups(dir.path, {1.0, grid[c.bracket]}, 10);
        dir.write_pair_groups(dir.path, {1.0, grid[c.bracket + 1]}, 20);
        table_database db;
        captured_channels log;
        db.load_permittivities(dir.settings(c.mode), stack_of(c.layers), false);

        // The database holds the per-interface list twice, matching the two "in load_approx2"
        // lines. Weights are compared modulo the length of one pass.
        std::vector<std::uint64_t> index = c.index;
        index.insert(index.end(), c.index.begin(), c.index.end());
        EXPECT_EQ(db.approx2_index, index);
        // For "a ratio on a grid value", r[30] is the upper end of bracket 29, so the expected
        // weight is 1.
        ASSERT_EQ(db.approx2_weight.size(), 2 * c.weight.size());
        for (std::size_t k = 0; k < db.approx2_weight.size(); ++k)
            EXPECT_DOUBLE_EQ(db.approx2_weight[k], c.weight[k % c.weight.size()]) << k;
        ASSERT_EQ(db.two_layer.order.size(), 2u);
        ASSERT_EQ(db.half_layer.order.size(), 2u);
        // order[0] is the lower end of the bracket and order[1] the upper.
        EXPECT_EQ(db.two_layer.order[0], &db.two_layer.groups.at(diel_tuple<2>{{1.0, grid[c.bracket]}}));
        expect_pair_groups(*db.two_layer.order[0], *db.half_layer.order[0], 10);
        expect_pair_groups(*db.two_layer.order[1], *db.half_layer.order[1], 20);
        // Two entries of load_approx2 and four loading lines: two keys with two groups each.
        EXPECT_EQ(count_of(log.debug(), "in load_approx2\n"), 2u);
        EXPECT_EQ(count_of(log.debug(), "loading table: "), 4u);
    }
}

// With a single layer load_approx2 is still entered twice, but it reads no file and appends
// neither indices nor weights.
TEST(Approx2Tables, OneLayerReadsNoFileAndAppendsNothing) {
    table_folder dir;
    table_database db;
    captured_channels log;
    db.load_permittivities(dir.settings(configure::layout_arg::approx2), stack_of({3.9}), true);
    // Only the two entry lines are logged, with no table path.
    EXPECT_EQ(log.debug(), "in load_approx2\nin load_approx2\n");
    EXPECT_TRUE(db.approx2_index.empty() && db.approx2_weight.empty());
    EXPECT_TRUE(db.two_layer.groups.empty() && db.half_layer.groups.empty());
}

TEST(Approx2Tables, AContrastBeyondTheGridIsRefused) {
    // The stacks are contrasts above and at 50, zero and negative permittivities, and NaN. Each
    // must be refused before any table is loaded.
    const std::vector<std::vector<double>> stacks = {{1.0, 60.0},
                                                     {60.0, 1.0},
                                                     {1.0, 50.0},
                                                     {1.0, 0.0},
                                                     {0.0, 1.0},
                                                     {1.0, -2.0},
                                                     {1.0, std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& layers : stacks) {
        SCOPED_TRACE(::testing::PrintToString(layers));
        table_folder dir;
        table_database db;
        captured_channels log;
        try {
            db.load_permittivities(dir.settings(configure::layout_arg::approx2), stack_of(layers), false);
            ADD_FAILURE() << "accepted";
        } catch (const sea::fatal_error& e) {
            // This refusal is a sea::fatal_error, not a file_error as in the file tests.
            EXPECT_STREQ(e.what(), "SYSTEM ERROR. \n");
        }
        // No loading line may appear, so the ratio is checked before any file is opened.
        EXPECT_EQ(log.error(), "ERROR: diel ratio not supported.\n");
        EXPECT_EQ(count_of(log.debug(), "loading table: "), 0u);
    }
}

}  // namespace
}  // namespace tolvar
