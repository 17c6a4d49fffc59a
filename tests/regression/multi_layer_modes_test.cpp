// The dielectric modes that see the dielectric as horizontal layers only
// ("two", "four", "approx2", "approx2_es") walk on layered table files. With
// files computed by tolvar's own layered-cube solver, every such mode must
// give the capacitances of the default on-line walk, within the runs' own
// error bars: on two plates with a two-layer gap in a reflecting window,
// whose answer is also known in closed form, the same plates upside down,
// and a small bus inside a three-layer stack in a window the run draws
// itself, where walks meet interfaces above and below their start.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/solver_tables.h"
#include "common/table_files.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

const std::string source_dir = TOLVAR_SOURCE_DIR;

using test_support::prepared_stack;

struct layered_case {
    const char* name;
    std::string path;
    double self_precision;
    double exact;  // of every master's total, 0 when unknown
};

// The plates case turned upside down: the more permittive layer now lies
// above the interface, so the interpolated modes draw from their tables of
// the inverse stack turned over. The answer is the same.
std::string upside_down_plates() {
    layout_spec s;
    s.lo[0] = 0, s.lo[1] = 0, s.lo[2] = 0;
    s.hi[0] = 10, s.hi[1] = 10, s.hi[2] = 3;
    s.layers = {{1.4, 3.9}, {3.0, 2.0}};
    s.boxes = {{"bottom", {0, 0, 0}, {10, 10, 1}}, {"top", {0, 0, 2}, {10, 10, 3}}};
    s.masters = {"bottom"};
    const std::string path = scratch_dir() + "/upside_down.cap3d";
    std::ofstream(path) << cap3d_text(s, placement::mirrored_in_z);
    return path;
}

// Every capacitance of `reference` above 2 % of its master's total agrees
// with the same one of `other` within 3 combined standard errors.
void expect_same(const capacitances& reference, const capacitances& other, const std::string& what) {
    ASSERT_EQ(reference.size(), other.size()) << what;
    for (auto const& [master, items] : reference) {
        double const total = items.at(master).value;
        for (auto const& [net, e] : items) {
            if (std::fabs(e.value) < 0.02 * total) continue;
            ASSERT_TRUE(other.at(master).count(net)) << what << ": " << master << " " << net;
            estimate const o = other.at(master).at(net);
            EXPECT_GT(o.sigma, 0) << what;
            EXPECT_TRUE(agree(o, e)) << what << ": " << master << " " << net << " = " << o.value << " +/- "
                                     << o.sigma << ", on-line " << e.value << " +/- " << e.sigma << " ("
                                     << (o.value - e.value) / std::hypot(o.sigma, e.sigma) << " sigma)";
        }
    }
}

TEST(MultiLayerModes, EveryLayeredModeGivesTheCapacitancesOfTheOnlineWalk) {
    using mode = configure::layout_arg::dielectric_mode;
    // C = eps0 A / (d1 / eps1 + d2 / eps2) of the plates.
    const double plates_exact = 8.854187817e-18 * 100.0 / (0.4 / 3.9 + 0.6 / 2.0);
    const layered_case cases[] = {
        {"two plates, two layers", source_dir + "/tests/regression/plates_two_dielectrics/case.cap3d", 0.005,
         plates_exact},
        {"the plates upside down", upside_down_plates(), 0.005, plates_exact},
        {"bus in three layers", std::string(TOLVAR_TEST_DATA) + "/bus_three_layers.cap3d", 0.005, 0.0},
    };
    const mode modes[] = {configure::layout_arg::two, configure::layout_arg::four,
                          configure::layout_arg::approx2, configure::layout_arg::approx2_es};
    for (const layered_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> stack = prepared_stack(c.path);
        ASSERT_GE(stack.size(), 2u);
        const capacitances online =
            run_layout(c.path, 1, [&](configure& s) { s.self_precision = c.self_precision; });
        for (const mode m : modes) {
            testing::scratch_folder tables;
            testing::home_guard home(tables / "home");
            const std::string table_path = tables / "layered/";
            testing::solver_tables::write_run_tables(table_path, m, stack);
            const capacitances layered = run_layout(c.path, 1, [&](configure& s) {
                s.self_precision = c.self_precision;
                s.table.table_online = configure::table_arg::none;
                s.layout.multi_dielectric = m;
                s.table.table_twolyr = s.table.table_mullyr = table_path;
            });
            const std::string what = std::string(c.name) + ", mode " + std::to_string(static_cast<int>(m));
            expect_same(online, layered, what);
            if (c.exact > 0)
                for (auto const& [master, items] : layered) {
                    const estimate total = items.at(master);
                    EXPECT_LE(std::fabs(total.value - c.exact), 3 * total.sigma)
                        << what << ": " << master << " " << total.value << " +/- " << total.sigma
                        << ", exact " << c.exact;
                }
        }
    }
}

}  // namespace
}  // namespace tolvar::regression
