#pragma once
// Runs layouts through the whole program inside the test process and reads
// back every master's capacitances with their reported errors; writes
// generated layouts as CAP3D text, plainly or mirrored, turned or with
// scaled permittivities, so that physics that must not change under such a
// change can be checked against the run's own error bars.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/in_process_run.h"
#include "common/scratch_dirs.h"
#include "support/configure.h"

namespace tolvar::regression {

using test_support::read_text;
using test_support::run_hooks;
using test_support::run_in_process;
using test_support::run_record;

// Removed with its contents when the test program ends.
inline std::string scratch_dir() {
    std::string dir = testing::make_scratch_dir("tolvar_regression_");
    if (dir.empty()) throw std::runtime_error("no scratch directory");
    return dir;
}

// One capacitance with its standard error, both in farads.
struct estimate {
    double value = 0;
    double sigma = 0;
};

// Capacitances by master, then by net.
using capacitances = std::map<std::string, std::map<std::string, estimate>>;

inline capacitances capacitances_of(const std::vector<tolvar_result>& results) {
    capacitances caps;
    for (tolvar_result const& r : results)
        for (tolvar_result::item const& i : r.items)
            caps[r.master_name][i.name] = {i.value, std::fabs(i.rel_err * i.value)};
    return caps;
}

// Prepares and extracts the layout at `path` in this process, quietly.
// `adjust` may change any setting of the run before it starts.
inline capacitances run_layout(const std::string& path, int threads = 1,
                               const std::function<void(configure&)>& adjust = {}) {
    return capacitances_of(run_in_process(path, threads, {adjust, {}}).results);
}

// The layout text as a case file in a scratch directory.
inline std::string case_file(const std::string& cap3d) {
    std::string const path = scratch_dir() + "/case.cap3d";
    std::ofstream(path) << cap3d;
    return path;
}

inline capacitances run_text(const std::string& cap3d, int threads = 1) {
    return run_layout(case_file(cap3d), threads);
}

// Whether two estimates of one quantity agree within k combined standard
// errors; `scale` multiplies the first.
inline bool agree(estimate a, estimate b, double k = 3, double scale = 1) {
    double const sigma = std::hypot(scale * a.sigma, b.sigma);
    return std::fabs(scale * a.value - b.value) <= k * sigma;
}

// A layout of axis-aligned boxes in a stratified stack inside a window.
struct layout_spec {
    struct box {
        std::string net;
        double lo[3], hi[3];
    };
    struct layer {
        double top, eps;  // from the top of the layer below (or the window bottom)
    };
    double lo[3], hi[3];  // window
    std::string boundary = "neumann";
    std::vector<layer> layers;  // bottom up; the last reaches the window top
    std::vector<box> boxes;
    std::vector<std::string> masters;
    std::string parameters;  // the body of <parameter>, if any
};

enum class placement { as_given, mirrored_in_z, turned_about_z };

// The layout as CAP3D text, placed as asked, with every permittivity times
// `eps_scale`.
inline std::string cap3d_text(const layout_spec& s, placement p = placement::as_given, double eps_scale = 1) {
    double const z_sum = s.lo[2] + s.hi[2];
    auto place = [&](const double(&lo)[3], const double(&hi)[3], double(&a)[3], double(&b)[3]) {
        for (int i = 0; i < 3; ++i) a[i] = lo[i], b[i] = hi[i];
        if (p == placement::mirrored_in_z) {
            a[2] = z_sum - hi[2];
            b[2] = z_sum - lo[2];
        } else if (p == placement::turned_about_z) {  // (x, y) -> (-y, x)
            a[0] = -hi[1], b[0] = -lo[1];
            a[1] = lo[0], b[1] = hi[0];
        }
    };
    std::ostringstream t;
    t.precision(12);
    double wa[3], wb[3];
    place(s.lo, s.hi, wa, wb);
    t << "<cap3d>\n<window> name w v1(" << wa[0] << ", " << wa[1] << ", " << wa[2] << ") v2(" << wb[0] << ", "
      << wb[1] << ", " << wb[2] << ") " << s.boundary << " </window>\n";
    std::vector<layout_spec::layer> layers = s.layers;
    if (p == placement::mirrored_in_z) {
        // Layer k spans [bottom_k, top_k]; mirrored, the stack runs the other
        // way and each layer's top is the mirror of its bottom.
        layers.clear();
        for (std::size_t k = s.layers.size(); k-- > 0;)
            layers.push_back({z_sum - (k == 0 ? s.lo[2] : s.layers[k - 1].top), s.layers[k].eps});
    }
    for (std::size_t k = 0; k < layers.size(); ++k)
        t << "<plate_medium> name m" << k << " diel " << layers[k].eps * eps_scale << " z_top "
          << layers[k].top << " </plate_medium>\n";
    std::map<std::string, std::vector<const layout_spec::box*>> nets;
    for (const layout_spec::box& b : s.boxes) nets[b.net].push_back(&b);
    for (auto const& [net, boxes] : nets) {
        t << "<conductor> name " << net << "\n";
        int n = 0;
        for (const layout_spec::box* b : boxes) {
            double a[3], c[3];
            place(b->lo, b->hi, a, c);
            t << "  <block> name " << net << "_" << n++ << " basepoint(" << a[0] << ", " << a[1] << ", "
              << a[2] << ") v1(" << c[0] - a[0] << ", 0, 0) v2(0, " << c[1] - a[1] << ", 0) hvector(0, 0, "
              << c[2] - a[2] << ") </block>\n";
        }
        t << "</conductor>\n";
    }
    if (!s.parameters.empty()) t << "<parameter> " << s.parameters << " </parameter>\n";
    t << "<task>";
    for (const std::string& m : s.masters) t << " <capacitance> " << m << " </capacitance>";
    t << " </task>\n</cap3d>\n";
    return t.str();
}

// A master's own capacitance from `runs` runs of the layout that `layout`
// writes for a precision and a seed (seeds `seed`, `seed` + 1, ...), each run
// to `precision` x sqrt(runs) so that their mean has `precision` and no single
// seed decides. The mean must lie within three combined errors of
// `reference` (farads, known to the relative `reference_error`); the figure
// is printed either way.
inline estimate expect_matches_reference(const std::string& what,
                                         const std::function<std::string(double, unsigned)>& layout,
                                         const std::string& master, double precision, unsigned seed, int runs,
                                         double reference, double reference_error = 0) {
    const double each = precision * std::sqrt(double(runs));
    estimate mean{0, 0};
    for (int k = 0; k < runs; ++k) {
        const capacitances caps = run_text(layout(each, seed + k));
        const bool found = caps.count(master) && caps.at(master).count(master);
        EXPECT_TRUE(found) << what;
        if (!found) return {};
        const estimate run = caps.at(master).at(master);
        EXPECT_LE(run.sigma, each * run.value * 1.0001) << what;
        mean.value += run.value / runs;
        mean.sigma += run.sigma * run.sigma / (runs * runs);
    }
    mean.sigma = std::sqrt(mean.sigma);
    const double sigma = std::hypot(mean.sigma, reference_error * reference);
    std::printf("%-28s %.6e +- %.2e F against %.6e F: %+.3f%% +- %.3f%%\n", what.c_str(), mean.value,
                mean.sigma, reference, 100 * (mean.value / reference - 1), 100 * sigma / reference);
    EXPECT_LE(std::fabs(mean.value - reference), 3 * sigma)
        << what << ": " << mean.value << " +/- " << mean.sigma << " against " << reference;
    return mean;
}

// A precision of the suite's run, which resolves the faults the case has
// shown, and the finer one of `make validate`, which shows the agreement
// the README claims.
struct precisions {
    double suite, validation;

    double at(bool validating) const { return validating ? validation : suite; }
};

// The cases of a table that `make validate` runs at a finer precision than
// the suite: a case carries `precisions precision` and `bool validation`,
// which its test reads to choose one. Instantiations whose name begins
// "Validate" are left out of the suite.
template <class Case, std::size_t n>
std::vector<Case> for_validation(const Case (&cases)[n]) {
    std::vector<Case> v;
    for (Case c : cases)
        if (c.precision.validation < c.precision.suite) {
            c.validation = true;
            v.push_back(c);
        }
    return v;
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& i) {
    return std::string(i.param.what);
}

}  // namespace tolvar::regression
