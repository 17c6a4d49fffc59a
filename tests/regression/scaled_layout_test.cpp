// One layout written at 1, 0.01 and 0.001 times its size must read its
// capacitance times the factor, as capacitance grows with every length. The
// layouts: the unit cube in its closed GROUND box (walls 0.1 thick), bare
// and coated 0.1 thick with a permittivity of 3.9; and net a, three legs
// 0.1 x 0.1 x 50 under one name meeting at a corner, in a closed GROUND box.
// Written at 0.01 and below, their walls and legs are far thinner than the
// contact distances of the walk allow; such a layout is walked at the power
// of ten that brings its thinnest conductor back to the unscaled size, so
// its walks repeat the unscaled walks but for the last bits of the
// coordinates. The legs are three blocks, each thin, though the box round
// all three is fat. Walked where the contact distance is a tenth of a
// conductor or more, a layout reads biased by far more than a tenth of the
// 0.3% error the runs report.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

struct scaled_run {
    estimate master;  // the master's own capacitance
    std::int64_t walks = 0, hops = 0;
    double out_file_value = 0;  // the master's capacitance as the out file prints it
};

scaled_run run_scaled(const std::string& fixture, const std::string& master) {
    const run_record r = run_in_process(std::string(TOLVAR_TEST_DATA) + "/" + fixture, 1,
                                        {[](configure& c) { c.self_precision = 0.003; }, {}});
    scaled_run s;
    s.master = capacitances_of(r.results).at(master).at(master);
    s.walks = r.walks;
    s.hops = r.hops;
    const std::string line = "Capacitance on " + master + " = ";
    const std::size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at != std::string::npos) s.out_file_value = std::stod(r.out.substr(at + line.size()));
    return s;
}

TEST(ScaledLayout, ReadsItsUnscaledCapacitanceTimesTheScale) {
    const struct {
        const char* what;
        const char* layout;  // the fixtures' names begin with it
        const char* master;
        const char* fixture;
        double scale;
        bool same_walks;  // the walks repeat the unscaled ones hop for hop
    } cases[] = {
        {"bare cube at 0.01", "bare_cube", "cube", "bare_cube_scaled_0_01.cap3d", 0.01, true},
        {"bare cube at 0.001", "bare_cube", "cube", "bare_cube_scaled_0_001.cap3d", 0.001, true},
        {"coated cube at 0.01", "coated_cube", "cube", "coated_cube_scaled_0_01.cap3d", 0.01, false},
        {"coated cube at 0.001", "coated_cube", "cube", "coated_cube_scaled_0_001.cap3d", 0.001, false},
        {"tripod at 0.01", "tripod", "a", "tripod_scaled_0_01.cap3d", 0.01, true},
    };
    std::map<std::string, scaled_run> unscaled_runs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [at, made] = unscaled_runs.try_emplace(c.layout);
        if (made) at->second = run_scaled(std::string(c.layout) + "_scaled_1.cap3d", c.master);
        const scaled_run& unscaled = at->second;
        const scaled_run run = run_scaled(c.fixture, c.master);
        const double read = run.master.value / c.scale;
        std::printf("%-22s %.6e F / scale against %.6e F: %+.4f%% (+- %.3f%%), %lld walks of %.2f hops\n",
                    c.what, read, unscaled.master.value, 100 * (read / unscaled.master.value - 1),
                    100 * run.master.sigma / run.master.value, static_cast<long long>(run.walks),
                    double(run.hops) / double(run.walks));
        EXPECT_LE(std::fabs(read - unscaled.master.value), 0.1 * unscaled.master.sigma)
            << read << " against " << unscaled.master.value << " +- " << unscaled.master.sigma;
        // The relative error is the unscaled one: the weights scale with
        // the capacitances.
        EXPECT_NEAR(run.master.sigma / run.master.value, unscaled.master.sigma / unscaled.master.value, 1e-3);
        // What the out file prints is the result, scaled back.
        EXPECT_NEAR(run.out_file_value / run.master.value, 1, 1e-6);
        if (c.same_walks) {
            EXPECT_EQ(run.walks, unscaled.walks);
            EXPECT_EQ(run.hops, unscaled.hops);
            EXPECT_NEAR(read / unscaled.master.value, 1, 1e-9);
        }
    }
}

}  // namespace
}  // namespace tolvar::regression
