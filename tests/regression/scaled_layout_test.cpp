// One layout written at 1, 0.01 and 0.001 times its size: the unit cube in
// its closed GROUND box (walls 0.1 thick), bare and coated 0.1 thick with a
// permittivity of 3.9. Capacitance grows with every length, so each must
// read its unscaled value times the factor. Walls of 1 nm and 0.1 nm are
// conductors far thinner than the contact distances of the walk allow; such
// a layout is walked at the power of ten that brings its thinnest conductor
// back to the walls of the unscaled one, so its walks repeat the unscaled
// walks but for the last bits of the coordinates. Left to the fixed
// distances, the bare cube read +1.0% at 0.01 and +10% at 0.001, the coated
// one -0.3% and +7.8%, at this precision and seed: far outside a tenth of
// the 0.3% error the runs report.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

struct scaled_run {
    estimate cube;
    std::int64_t walks = 0, hops = 0;
    double out_file_value = 0;  // the cube's capacitance as the out file prints it
};

scaled_run run_scaled(const std::string& fixture) {
    const run_record r = run_in_process(std::string(TOLVAR_TEST_DATA) + "/" + fixture, 1,
                                        {[](configure& c) { c.self_precision = 0.003; }, {}});
    scaled_run s;
    s.cube = capacitances_of(r.results).at("cube").at("cube");
    s.walks = r.walks;
    s.hops = r.hops;
    const std::size_t at = r.out.find("Capacitance on cube = ");
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at != std::string::npos) s.out_file_value = std::stod(r.out.substr(at + 22));
    return s;
}

TEST(ScaledLayout, ReadsItsUnscaledCapacitanceTimesTheScale) {
    const struct {
        const char* what;
        const char* fixture;
        double scale;
        bool same_walks;  // the walks repeat the unscaled ones hop for hop
    } cases[] = {
        {"bare cube at 0.01", "bare_cube_scaled_0_01.cap3d", 0.01, true},
        {"bare cube at 0.001", "bare_cube_scaled_0_001.cap3d", 0.001, true},
        {"coated cube at 0.01", "coated_cube_scaled_0_01.cap3d", 0.01, false},
        {"coated cube at 0.001", "coated_cube_scaled_0_001.cap3d", 0.001, false},
    };
    const scaled_run bare = run_scaled("bare_cube_scaled_1.cap3d");
    const scaled_run coated = run_scaled("coated_cube_scaled_1.cap3d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const scaled_run& unscaled = c.fixture[0] == 'b' ? bare : coated;
        const scaled_run run = run_scaled(c.fixture);
        const double read = run.cube.value / c.scale;
        std::printf("%-22s %.6e F / scale against %.6e F: %+.4f%% (+- %.3f%%), %lld walks of %.2f hops\n",
                    c.what, read, unscaled.cube.value, 100 * (read / unscaled.cube.value - 1),
                    100 * run.cube.sigma / run.cube.value, static_cast<long long>(run.walks),
                    double(run.hops) / double(run.walks));
        EXPECT_LE(std::fabs(read - unscaled.cube.value), 0.1 * unscaled.cube.sigma)
            << read << " against " << unscaled.cube.value << " +- " << unscaled.cube.sigma;
        // The relative error is the unscaled one: the weights scale with
        // the capacitances.
        EXPECT_NEAR(run.cube.sigma / run.cube.value, unscaled.cube.sigma / unscaled.cube.value, 1e-3);
        // What the out file prints is the result, scaled back.
        EXPECT_NEAR(run.out_file_value / run.cube.value, 1, 1e-6);
        if (c.same_walks) {
            EXPECT_EQ(run.walks, unscaled.walks);
            EXPECT_EQ(run.hops, unscaled.hops);
            EXPECT_NEAR(read / unscaled.cube.value, 1, 1e-9);
        }
    }
}

}  // namespace
}  // namespace tolvar::regression
