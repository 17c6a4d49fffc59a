// Runs whose settings ask for table files: the preparation reads them and
// the extraction walks on them. Every walker the settings can choose runs a
// whole extraction from the run driver; a layered mode that read no table
// file stops before its first walk.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/problem_manager.h"
#include "common/in_process_run.h"
#include "common/solver_tables.h"
#include "common/table_files.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using test_support::prepared_stack;
using test_support::run_in_process;
using test_support::run_record;
using testing::home_guard;
using testing::scratch_folder;

// Holds one run's settings over a scratch folder; each test builds one, changes the fields it
// needs and runs it, so no settings carry over between cases.
struct table_run {
    scratch_folder scratch;
    // Declared after `scratch`, so the folder exists before the home folder is placed inside it;
    // reordering the members would hand `home` an unbuilt path.
    home_guard home{scratch / "home"};
    configure c;

    explicit table_run(configure::layout_arg::dielectric_mode mode) {
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/walker_plates.cap3d";
        c.output.out_file = scratch / "run.out";
        c.logging.enable_log = false;
        c.output.std_output = false;
        c.table.table_online = configure::table_arg::none;
        c.layout.multi_dielectric = mode;
        // Both table paths name the same folder, which is where the tests write their table files
        // before running.
        c.table.table_approx = c.table.table_twolyr = scratch / "tables";
    }

    // Prepares (reading the tables) and extracts; returns the error that ends the run.
    std::string run(const std::function<void(const table_database&)>& loaded) {
        // Set inside the hook, so a run that throws before the preparation finishes fails the
        // expectation below instead of passing on its error alone.
        bool prepared = false;
        std::string error;
        try {
            run_in_process(c, {{}, [&](problem_manager_impl& m) {
                                   prepared = true;
                                   loaded(m.tables);
                               }});
        } catch (const sea::base_error& e) {
            error = e.what();
        }
        EXPECT_TRUE(prepared) << error;
        return error;
    }
};

// Every run here uses the approx mode; the loop varies only the on-line setting, and each pass
// gets a fresh scratch folder and a fresh copy of the slab set.
TEST(TableFileRun, EachOfflineSettingRunsAWholeExtractionOnTheFourSlabSet) {
    using online = configure::table_arg::online_mode;
    for (const online setting : {online::none, online::online_gft, online::online_wvt}) {
        SCOPED_TRACE(static_cast<int>(setting));
        table_run r(configure::layout_arg::approx);
        r.c.table.table_online = setting;
        testing::write_slab_set(r.scratch / "tables/");
        const run_record run =
            run_in_process(r.c, {{}, [](problem_manager_impl& m) {
                                     // These sizes are what the written slab set yields, so they
                                     // show the tables were read in full, whatever the on-line
                                     // setting.
                                     EXPECT_EQ(m.tables.cmpr_equal_layer.order.size(), 13718u);
                                     EXPECT_EQ(m.tables.cmprz.size(), 444u);
                                 }});
        ASSERT_EQ(run.results.size(), 1u);
        const tolvar_result& a = run.results.front();
        EXPECT_GT(a.walks, 0);
        // More hops than walks means at least one walk went past its first hop.
        EXPECT_GT(a.hops, a.walks);
        ASSERT_FALSE(a.items.empty());
        for (const tolvar_result::item& i : a.items) {
            EXPECT_TRUE(std::isfinite(i.value)) << i.name;
            EXPECT_TRUE(std::isfinite(i.rel_err)) << i.name;
        }
    }
}

TEST(TableFileRun, EveryWalkerOfTheSettingsRunsAWholeExtraction) {
    using mode = configure::layout_arg::dielectric_mode;
    // The fixture defaults to the plates file, so a case names a file only when it needs another
    // layout.
    struct {
        mode dielectric;
        bool rotated;
        const char* fixture = "walker_plates.cap3d";
    } cases[] = {
        {configure::layout_arg::approx, true},
        {configure::layout_arg::approx, false},
        {configure::layout_arg::two, true},
        {configure::layout_arg::two, false},
        {configure::layout_arg::four, true},
        {configure::layout_arg::four, false},
        {configure::layout_arg::approx2, true},
        {configure::layout_arg::approx2_es, false},
        // Later hops through the conformal box take the octant cube.
        {configure::layout_arg::two, true, "walker_conformal.cap3d"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << k.fixture << ", mode " << k.dielectric << ", turned cubes " << k.rotated);
        table_run r(k.dielectric);
        r.c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/" + k.fixture;
        r.c.rotated_cube = k.rotated;
        r.c.self_precision = 0.05;
        // The multi-layer tables are looked for in the two-layer folder, where `write_run_tables`
        // puts them.
        r.c.table.table_mullyr = r.c.table.table_twolyr;
        // The approx mode reads no files here; every other mode gets tables written for the stack
        // of its own fixture.
        if (k.dielectric == configure::layout_arg::approx)
            r.c.table.table_online = configure::table_arg::online_all;
        else
            testing::solver_tables::write_run_tables(r.scratch / "tables/", k.dielectric,
                                                     prepared_stack(r.c.input.input_name));
        run_record run;
        // If the run throws, `run` keeps its default value and the size assertion below fails this
        // case.
        EXPECT_NO_THROW(run = run_in_process(r.c, {{}, [&k](problem_manager_impl& m) {
                                                       // Layered tables are checked only in modes that read
                                                       // them from files.
                                                       if (k.dielectric != configure::layout_arg::approx) {
                                                           EXPECT_FALSE(m.tables.two_layer.order.empty());
                                                           EXPECT_FALSE(m.tables.half_layer.order.empty());
                                                       }
                                                   }}));
        ASSERT_EQ(run.results.size(), 1u);
        double total = 0.0, couplings = 0.0;
        for (const tolvar_result::item& i : run.results[0].items) {
            EXPECT_TRUE(std::isfinite(i.value)) << i.name;
            EXPECT_GT(i.rel_err, 0.0) << i.name;
            EXPECT_LT(i.rel_err, 0.1) << i.name;
            // The item named "a" is the master's total; every other item is a coupling, and their
            // sum is taken.
            if (i.name == "a")
                total = i.value;
            else
                couplings += i.value;
        }
        // The master's total is positive, and its couplings, all negative,
        // cannot exceed it.
        EXPECT_GT(total, 0.0);
        EXPECT_LT(couplings, 0.0);
        // The 1.1 allows for the walks' error of up to 10%: a total of 1.0 passes with couplings
        // summing to -1.05 but fails at -1.2.
        EXPECT_LT(-couplings, total * 1.1);
    }
}

TEST(TableFileRun, ALayeredModeThatReadNoTablesIsRefusedBeforeAnyWalk) {
    // With the on-line tables for every cube no table file is read.
    table_run r(configure::layout_arg::two);
    // With on-line tables for every cube, preparation still completes (`run` checks the hook was
    // reached), but the two-layer mode finds no file tables.
    r.c.table.table_online = configure::table_arg::online_all;
    const std::string error =
        r.run([](const table_database& tables) { EXPECT_TRUE(tables.two_layer.order.empty()); });
    // The refusal comes as the error that ends the run, so its text is matched rather than any
    // result.
    EXPECT_NE(error.find("layered table files, which this run has not loaded"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolvar
