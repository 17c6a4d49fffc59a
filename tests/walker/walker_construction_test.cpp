// Building a walker: the instantiation each setting chooses, the refused
// dielectric modes, the initial state, the seeds, and the report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "walk_fixture.h"

namespace tolvar {
namespace {

using namespace walker_testing;

// A default-built handle starts empty, and with the fixture's settings `initialize` fills it with
// a turning walker. A second `initialize` is expected to replace the held walker, so the address
// taken before it must differ afterwards.
TEST(WalkerConstruction, TheCubeDomainSettingChoosesTheInstantiation) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    random_walker handle;
    EXPECT_TRUE(handle.empty());
    handle.initialize(m.package, m.package.surface, m.window());
    EXPECT_NE(dynamic_cast<turning_walker*>(handle.walker.get()), nullptr);

    // With the rotated cube switched off, the same call builds the axis-aligned instantiation
    // instead.
    m.package.walk.rotated_cube = false;
    const random_walker_interface* before = handle.walker.get();
    handle.initialize(m.package, m.package.surface, m.window());
    EXPECT_NE(handle.walker.get(), before);
    EXPECT_NE(dynamic_cast<axis_walker*>(handle.walker.get()), nullptr);

    // Moving the handle hands over the walker and leaves the source empty; the moved-to handle
    // still walks, one record per call with these settings.
    random_walker moved = std::move(handle);
    EXPECT_TRUE(handle.empty());
    EXPECT_FALSE(moved.empty());
    EXPECT_EQ(moved->walk().size(), 1u);
}

// Every layered set a walker of `mode` may draw from, as empty groups: one
// two- and half-layer group per interface of the prepared stack, one
// three-layer group per pair and one four-layer group per triple, and for
// the interpolated modes both brackets of each interface.
void stand_in_tables(prepared_run& run) {
    table_database& t = run.tables;
    // The loop below runs one time more than this count: if `eps` held 13 entries, `interfaces`
    // would be 2 and each set would gain three groups.
    const std::size_t interfaces = run.layout.layers.eps.size() - 11;
    for (std::size_t i = 0; i < interfaces + 1; ++i) {
        // Each pass uses a new `e`, so every key is new. Indexing `groups` with it adds an empty
        // group, and `order` records that group's address.
        const double e = 2.0 + static_cast<double>(i);
        t.two_layer.order.push_back(&t.two_layer.groups[diel_tuple<2>{{1.0, e}}]);
        t.half_layer.order.push_back(&t.half_layer.groups[diel_tuple<2>{{1.0, e}}]);
        t.three_layer.order.push_back(&t.three_layer.groups[diel_tuple<3>{{1.0, e, 1.0}}]);
        t.four_layer.order.push_back(&t.four_layer.groups[diel_tuple<4>{{1.0, e, 1.0, e}}]);
        // The interpolated modes read one index and one weight per entry; one of each is appended
        // per pass, so these lists keep the length of the group lists.
        t.approx2_index.push_back(0);
        t.approx2_weight.push_back(0.5);
    }
}

// The dielectric mode picks the first template argument of `default_walker`: 1 for `two`, 3 for
// `four`, and `true` as its second parameter for the approx2 modes. The rotated-cube switch picks
// the transfer domain's flag.
TEST(WalkerConstruction, EachLayeredModeAndCubeDomainBuildsItsOwnInstantiation) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    stand_in_tables(run);
    using mode = configure::layout_arg::dielectric_mode;
    struct {
        mode dielectric;
        bool rotated;
        std::function<bool(random_walker_interface*)> is_expected;
    } cases[] = {
        {configure::layout_arg::two, true,
         [](random_walker_interface* w) {
             return dynamic_cast<default_walker<multi_layer_index<1, false>, default_transfer_domain<true>>*>(
                 w);
         }},
        {configure::layout_arg::two, false,
         [](random_walker_interface* w) {
             return dynamic_cast<
                 default_walker<multi_layer_index<1, false>, default_transfer_domain<false>>*>(w);
         }},
        {configure::layout_arg::four, true,
         [](random_walker_interface* w) {
             return dynamic_cast<default_walker<multi_layer_index<3, false>, default_transfer_domain<true>>*>(
                 w);
         }},
        {configure::layout_arg::four, false,
         [](random_walker_interface* w) {
             return dynamic_cast<
                 default_walker<multi_layer_index<3, false>, default_transfer_domain<false>>*>(w);
         }},
        {configure::layout_arg::approx2, true,
         [](random_walker_interface* w) {
             return dynamic_cast<default_walker<multi_layer_index<1, true>, default_transfer_domain<true>>*>(
                 w);
         }},
        {configure::layout_arg::approx2_es, false,
         [](random_walker_interface* w) {
             return dynamic_cast<default_walker<multi_layer_index<1, true>, default_transfer_domain<false>>*>(
                 w);
         }},
    };
    // Each case gets a fresh handle, so a wrong instantiation cannot be hidden by a walker left
    // from an earlier case.
    for (const auto& c : cases) {
        m.package.walk.dielectric = c.dielectric;
        m.package.walk.rotated_cube = c.rotated;
        random_walker handle;
        handle.initialize(m.package, m.package.surface, m.window());
        // `dynamic_cast` yields null on a mismatch, which the `std::function<bool>` turns into
        // false.
        EXPECT_TRUE(c.is_expected(handle.walker.get()))
            << "mode " << c.dielectric << " rotated " << c.rotated;
    }
}

// None of these tables are loaded here, so `two`, `four` and the approx2 modes are refused
// together with `off`.
TEST(WalkerConstruction, DielectricModesWithoutAWalkerOrTheirTablesAreRefusedAndTheHandleKept) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    random_walker handle;
    handle.initialize(m.package, m.package.surface, m.window());
    const random_walker_interface* kept = handle.walker.get();
    using mode = configure::layout_arg::dielectric_mode;
    const mode refused[] = {configure::layout_arg::off, configure::layout_arg::two,
                            configure::layout_arg::four, configure::layout_arg::approx2,
                            configure::layout_arg::approx2_es};
    for (const mode d : refused) {
        m.package.walk.dielectric = d;
        captured_channels capture;
        try {
            // The refusal must come before the old walker is replaced; the check after the catch
            // relies on `kept` still being held.
            handle.initialize(m.package, m.package.surface, m.window());
            ADD_FAILURE() << "mode " << d << " built a walker";
        } catch (const sea::fatal_error& e) {
            EXPECT_NE(std::string(e.what()).find("ERROR: (Parameter) "), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("use approx"), std::string::npos);
            // The error channel must hold exactly the exception's text, not just part of it.
            EXPECT_EQ(capture.text[logger::error], e.what());
        }
        EXPECT_EQ(handle.walker.get(), kept) << "mode " << d;
    }

    // The approx mode with the four-slab table files loaded builds its walker.
    m.package.walk.dielectric = configure::layout_arg::approx;
    // One group in the four-slab set is enough for the approx mode to build.
    auto& slabs = run.tables.cmpr_equal_layer;
    slabs.order.push_back(&slabs.groups[diel_tuple<4>{{1.0, 0.1, 0.1, 0.1}}]);
    handle.initialize(m.package, m.package.surface, m.window());
    EXPECT_NE(handle.walker.get(), kept);
    // `order` holds addresses into `groups`, so both are cleared together and no pointer to a
    // removed group is left behind.
    slabs.order.clear();
    slabs.groups.clear();

    // Mode four with every set but the four-layer one: refused before any
    // walk; mode two needs none of the missing sets.
    stand_in_tables(run);
    // The four-layer groups stay, but an empty `order` alone is enough for mode `four` to be
    // refused.
    run.tables.four_layer.order.clear();
    // `kept` is taken again because the approx build above replaced the walker.
    kept = handle.walker.get();
    m.package.walk.dielectric = configure::layout_arg::four;
    {
        captured_channels capture;
        EXPECT_THROW(handle.initialize(m.package, m.package.surface, m.window()), sea::fatal_error);
        EXPECT_NE(capture.text[logger::error].find("has not loaded"), std::string::npos);
    }
    EXPECT_EQ(handle.walker.get(), kept);
    m.package.walk.dielectric = configure::layout_arg::two;
    handle.initialize(m.package, m.package.surface, m.window());
    EXPECT_NE(handle.walker.get(), kept);
}

TEST(WalkerConstruction, AFreshWalkerStartsFromTheDocumentedState) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    circuit_layout::window_def window = m.window();
    turning_walker w(m.package, m.package.surface, window);
    // The window is changed only after the walker is built; the walker's own fields must still
    // show the fixture's values (8.0 and "box").
    window.window.max.coord[0] = 100.0;  // the walker holds its own copy
    window.name = "changed";
    EXPECT_EQ(w.window.window.max.coord[0].value, 8.0);
    EXPECT_EQ(w.window.name, "box");

    EXPECT_EQ(w.start_face, 6u);
    for (double p : w.hop.image_pdf) EXPECT_EQ(p, 1.0);
    EXPECT_TRUE(w.hop.image_weight_negated);
    EXPECT_EQ(w.octant_cdf, std::vector<double>(8, 0.0));
    EXPECT_EQ(w.cmpr_face_panels, 144);
    EXPECT_EQ(w.walk_count, 0);
    EXPECT_FALSE(w.diel_warnings());
    // The finite-difference solver is an empty optional until that switch is on.
    EXPECT_FALSE(w.fdm_solver.has_value());  // the finite-difference switch is off
    // `report` writes to the info channel, as the last test shows, so the capture keeps that text
    // out of the test output.
    captured_channels capture;
    EXPECT_EQ(w.report(), std::vector<long long>(10, 0));
    EXPECT_TRUE(w.results.empty());
}

TEST(WalkerConstruction, OnlyTheMirroredWalkTypesRecordImages) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    using kind = configure::walk_arg::walk_kind;
    const std::pair<kind, bool> cases[] = {
        {configure::walk_arg::SS, false},    {configure::walk_arg::NP1ST, false},
        {configure::walk_arg::NP2ND, false}, {configure::walk_arg::P2, true},
        {configure::walk_arg::P4, true},     {configure::walk_arg::P8, true},
        {configure::walk_arg::P16, true},    {configure::walk_arg::IS, false}};
    // Of the eight kinds listed, only P2, P4, P8 and P16 set `mirrored_walk`.
    for (const auto& [type, mirrored] : cases) {
        m.package.walk.walk_type = type;
        axis_walker w(m.package, m.package.surface, m.window());
        EXPECT_EQ(w.mirrored_walk, mirrored) << "walk type " << type;
    }
}

// Each construction seeds its generator from the shared `Sea::Random::seed` and then triples that
// shared value. Starting at 5489, the first walker draws from 5489 and leaves 16467; the second
// draws from 16467 and leaves 49401, which is 5489 × 9.
TEST(WalkerConstruction, WalkersBuiltInTurnDrawFromTheSeedAndItsTriples) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    Sea::Random::seed = 5489;
    axis_walker first(m.package, m.package.surface, m.window());
    axis_walker second(m.package, m.package.surface, m.window());
    EXPECT_EQ(Sea::Random::seed, 5489u * 9u);
    Sea::Random from_seed, from_triple;
    from_seed.set_seed(5489);
    from_triple.set_seed(16467);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first.rng.next(), from_seed.next());
        EXPECT_EQ(second.rng.next(), from_triple.next());
    }
    // Reseeding both with one seed gives one sequence.
    first.set_seed(123);
    second.set_seed(123);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(first.rng.next(), second.rng.next());
}

// After 100 walks, the returned counts put the ten `gft_` counters before the ten `wvt_` counters,
// while the printed text gives the wvt line first.
TEST(WalkerConstruction, ReportPrintsFirstHopsFirstAndReturnsLaterHopsFirst) {
    prepared_run run("walker_conformal.cap3d");
    master_package m(run, "a");
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(2);
    for (int i = 0; i < 100; ++i) w.walk();
    captured_channels capture;
    const std::vector<long long> counts = w.report();
    const hop_counters& c = w.counters;
    // The five gft counters come first, then the five wvt counters, each group in the order
    // single, fdm, oct, e4l, agf.
    EXPECT_EQ(counts, (std::vector<long long>{c.gft_single, c.gft_fdm, c.gft_oct, c.gft_e4l, c.gft_agf,
                                              c.wvt_single, c.wvt_fdm, c.wvt_oct, c.wvt_e4l, c.wvt_agf}));
    // Octant hops occur only among the later hops in this layout, never as an on-line first hop.
    EXPECT_GT(c.gft_oct, 0);
    EXPECT_EQ(c.wvt_oct, 0);
    EXPECT_EQ(c.wvt_single + c.wvt_agf, 100);  // one on-line first hop per walk
    // The expected text writes a literal 0 for the fdm and e4l counts of both lines, so the test
    // also requires those counters to stay zero.
    char expected[256];
    std::snprintf(
        expected, sizeof expected,
        "wvt single %lld fdm 0 oct 0 e4l 0 agf %lld\ngft single %lld fdm 0 oct %lld e4l 0 agf %lld\n"
        "wvt rmse 0.000000000000\n",
        static_cast<long long>(c.wvt_single), static_cast<long long>(c.wvt_agf),
        static_cast<long long>(c.gft_single), static_cast<long long>(c.gft_oct),
        static_cast<long long>(c.gft_agf));
    const std::string& info = capture.text[logger::info];
    // `find` is used rather than equality, because other info text may come before or after the
    // report.
    EXPECT_NE(info.find(expected), std::string::npos) << info;
    EXPECT_EQ(w.report(), counts);  // reading does not reset
}

}  // namespace
}  // namespace tolvar
