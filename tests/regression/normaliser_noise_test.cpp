// The error a run reports covers all of its noise, the start points'
// normaliser included. On two plates that span a reflecting window most
// start-point trials fall outside the window, so the normaliser (pdf sum
// over trials) is noisy, while a group of sixteen mirrored walks has little
// noise of its own weights. Many runs of the same case from different seeds
// then scatter as their reported errors say; an error that left the
// normaliser out would be some 1.8 times too small here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/captured_channels.h"
#include "common/scratch_dir.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

struct scatter {
    double spread = 0;    // sample standard deviation of the runs, relative
    double reported = 0;  // root mean square of their reported errors, relative
    double rms_z = 0;     // root mean square of (value - exact) / reported error
};

// `runs` runs of master `master` of the layout at `path`, each from its own
// seed and of `groups` groups of walks of type `type`.
scatter scatter_of(const std::string& path, const std::string& master, configure::walk_arg::walk_kind type,
                   int runs, long long groups, double exact) {
    test_support::scratch_dir dir;
    std::string const text = read_text(path);
    std::vector<double> values;
    double reported2 = 0, z2 = 0;
    for (int r = 0; r < runs; ++r) {
        std::string t =
            std::regex_replace(text, std::regex("<parameter>[^<]*</parameter>"),
                               "<parameter> seed " + std::to_string(101 + 7919 * r) + " </parameter>");
        t = std::regex_replace(t, std::regex("<task>.*</task>"),
                               "<task> <capacitance> " + master + " </capacitance> </task>");
        std::string const file = dir / ("run" + std::to_string(r) + ".cap3d");
        std::ofstream(file) << t;
        test_support::captured_channels quiet;
        capacitances const caps = run_layout(file, 1, [&](configure& c) {
            // The walk floor alone ends the walks: an error target would
            // stop each run when its estimated error first dips below it.
            c.t = groups;
            c.self_precision = 0.5;
            c.walk.walk_type = type;
            c.start_sampling = false;
        });
        estimate const e = caps.at(master).at(master);
        values.push_back(e.value / exact);
        reported2 += (e.sigma / exact) * (e.sigma / exact);
        z2 += ((e.value - exact) / e.sigma) * ((e.value - exact) / e.sigma);
    }
    double mean = 0;
    for (double v : values) mean += v / runs;
    double spread2 = 0;
    for (double v : values) spread2 += (v - mean) * (v - mean) / (runs - 1);
    return {std::sqrt(spread2), std::sqrt(reported2 / runs), std::sqrt(z2 / runs)};
}

// 24 runs estimate a spread to some 15 %: the bound leaves about two of
// those above an error that covers the noise, and is far below 1.8.
TEST(NormaliserNoise, RunsScatterWithinTheirReportedErrors) {
    std::string const path =
        std::string(TOLVAR_SOURCE_DIR) + "/tests/regression/plates_two_dielectrics/case.cap3d";
    // 0.4 um of permittivity 3.9 under 0.6 um of 2.0 between plates of 100 um^2.
    double const exact = 8.854187817e-18 * 100.0 / (0.4 / 3.9 + 0.6 / 2.0);
    for (const char* master : {"top", "bottom"}) {
        SCOPED_TRACE(master);
        scatter const s = scatter_of(path, master, configure::walk_arg::P16, 24, 2000, exact);
        EXPECT_LT(s.spread, 1.35 * s.reported) << s.spread << " against " << s.reported;
        // The top plate's start points lie in one medium: no bias to hide
        // the check against the closed form.
        if (std::string(master) == "top") {
            EXPECT_LT(s.rms_z, 1.35);
        }
        std::printf("%s: spread %.5f, reported %.5f (ratio %.3f), rms z %.3f\n", master, s.spread, s.reported,
                    s.spread / s.reported, s.rms_z);
    }
}

}  // namespace
}  // namespace tolvar::regression
