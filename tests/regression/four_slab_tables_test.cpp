// Walks on the four-slab tables against the on-line walk. With the set
// written from tolvar's own layered-cube solver, a run whose hops take those
// tables (every hop, only the first or only the later ones) must give the
// capacitances of the default run, which computes every table on line. The
// compressed tables stand for a cube by four slab values on a ratio grid and
// draw the upper quarter of the cube as the mirrored lower one; a bias of
// those approximations beyond the runs' own error bars shows here.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/slab_tables_from_solver.h"
#include "common/table_files.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

using online = configure::table_arg::online_mode;

// The set under a scratch folder, solved for the slab ratios of a layout
// whose permittivities lie within `lowest_ratio` of each other.
struct solved_slab_set {
    testing::scratch_folder scratch;
    testing::home_guard home{scratch / "home"};
    explicit solved_slab_set(double lowest_ratio) {
        testing::write_slab_set_from_solver(scratch / "tables/", lowest_ratio);
    }
    std::string path() const { return scratch / "tables"; }
};

capacitances run(const std::string& path, const std::string& tables, online setting, double precision) {
    return run_layout(path, 1, [&](configure& c) {
        c.table.table_online = setting;
        c.table.table_approx = tables;
        c.self_precision = precision;
    });
}

// Every capacitance of the off-line settings against the default run; the
// run in the setting none is returned.
capacitances expect_as_online(const std::string& path, double precision, double lowest_ratio) {
    const solved_slab_set set(lowest_ratio);
    const capacitances reference = run(path, set.path(), online::online_all, precision);
    EXPECT_FALSE(reference.empty());
    const struct {
        const char* name;
        online setting;
    } settings[] = {
        {"none", online::none},
        {"online-gft", online::online_gft},
        {"online-wvt", online::online_wvt},
    };
    capacitances none;
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        const capacitances got = run(path, set.path(), s.setting, precision);
        if (s.setting == online::none) none = got;
        EXPECT_EQ(got.size(), reference.size());
        for (const auto& [master, nets] : reference)
            for (const auto& [net, expected] : nets) {
                if (got.count(master) == 0 || got.at(master).count(net) == 0) {
                    ADD_FAILURE() << "no " << master << " " << net;
                    continue;
                }
                const estimate e = got.at(master).at(net);
                EXPECT_GT(e.sigma, 0.0);
                EXPECT_TRUE(agree(e, expected))
                    << master << " " << net << ": " << e.value << " +- " << e.sigma << " against "
                    << expected.value << " +- " << expected.sigma;
            }
    }
    return none;
}

TEST(FourSlabWalks, PlatesOverTwoLayersInAReflectingWindow) {
    expect_as_online(std::string(TOLVAR_SOURCE_DIR) + "/tests/regression/plates_two_dielectrics/case.cap3d",
                     0.01, 2.0 / 3.9);
}

TEST(FourSlabWalks, ABusOverThreeLayersInAGeneratedWindow) {
    expect_as_online(std::string(TOLVAR_TEST_DATA) + "/bus_three_layers.cap3d", 0.01, 2.5 / 7.0);
}

// The plates of plates_two_dielectrics with the gap split the other way: a
// conformal block of 3.9 fills the half x < 5 over a layer of 2.0, so that
// first hops near the block's face see slabs across x. The two halves hold
// uniform fields side by side: C = eps0 (50 * 3.9 + 50 * 2.0) / 1.
TEST(FourSlabWalks, PlatesWithAConformalBlockInHalfTheGap) {
    const std::string dir = scratch_dir();
    const std::string path = dir + "/case.cap3d";
    std::ofstream(path) << "<cap3d>\n<window> name w v1(0, 0, 0) v2(10, 10, 3) neumann </window>\n"
                           "<plate_medium> name low_k diel 2.0 z_top 3 </plate_medium>\n"
                           "<medium> name oxide diel 3.9\n"
                           "  <block> name half basepoint(0, 0, 1) v1(5, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) "
                           "</block>\n</medium>\n"
                           "<conductor> name bottom\n"
                           "  <block> name b basepoint(0, 0, 0) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) "
                           "</block>\n</conductor>\n"
                           "<conductor> name top\n"
                           "  <block> name t basepoint(0, 0, 2) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) "
                           "</block>\n</conductor>\n"
                           "<task> <capacitance> top </capacitance> </task>\n</cap3d>\n";
    const capacitances none = expect_as_online(path, 0.01, 2.0 / 3.9);
    const estimate exact{8.854187817e-18 * (50 * 3.9 + 50 * 2.0), 0.0};
    ASSERT_EQ(none.count("top"), 1u);
    EXPECT_TRUE(agree(none.at("top").at("top"), exact));
}

}  // namespace
}  // namespace tolvar::regression
