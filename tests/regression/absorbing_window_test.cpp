// An absorbing window is a grounded boundary: the same conductors inside the
// generated (absorbing) window and inside a grounded hollow box of six
// conductor slabs whose inner faces lie where the window's faces are pose one
// electrostatic problem, so the two runs must agree within their errors. A
// walk that reached past the window would count its cube's outside part at
// potential 0 and lose 10-15% of a compact master's capacitance, far beyond
// the reported error.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

// One sigma of every checked figure is at most this fraction of its value.
constexpr double precision = 0.002;

struct window_run {
    capacitances caps;
    cuboid_t window;  // the window the run generated
};

// Prepares and extracts `cap3d` quietly on one thread, to 0.2% on the
// master's total and on its couplings.
window_run run_window(const std::string& cap3d, const std::string& master) {
    window_run r;
    run_hooks hooks;
    hooks.adjust = [](configure& c) {
        c.self_precision = precision;
        c.coupling_precision = precision;
    };
    hooks.prepared = [&](problem_manager_impl& m) {
        r.window = m.layout.raw.window.window;
        EXPECT_EQ(m.layout.raw.window.boundary, 1) << "the generated window absorbs";
        // The master's walks see the whole window: its narrowing about the
        // master leaves it as it is, so the box must stand at its faces.
        for (const wire_net* net : m.layout.all_nets) {
            if (net->name != master) continue;
            const cuboid_t seen = m.layout.set_window_for_master(net).window;
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(seen.min.coord[a].value, r.window.min.coord[a].value) << "axis " << a;
                EXPECT_EQ(seen.max.coord[a].value, r.window.max.coord[a].value) << "axis " << a;
            }
        }
    };
    r.caps = capacitances_of(run_in_process(case_file(cap3d), 1, hooks).results);
    return r;
}

std::string block(const std::string& name, const double (&lo)[3], const double (&hi)[3]) {
    std::ostringstream t;
    t.precision(15);
    t << "  <block> name " << name << " basepoint(" << lo[0] << ", " << lo[1] << ", " << lo[2] << ") v1("
      << hi[0] - lo[0] << ", 0, 0) v2(0, " << hi[1] - lo[1] << ", 0) hvector(0, 0, " << hi[2] - lo[2]
      << ") </block>\n";
    return t.str();
}

// A grounded net of six slabs of thickness `thick` that close the box `w`
// from outside: the inner faces are the box's faces and the slabs neither
// overlap nor leave a gap.
std::string grounded_box(const cuboid_t& w, double thick) {
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = w.min.coord[i].value, b[i] = w.max.coord[i].value;
    const double t = thick;
    std::string s = "<conductor> name box\n";
    s += block("x_low", {a[0] - t, a[1] - t, a[2] - t}, {a[0], b[1] + t, b[2] + t});
    s += block("x_high", {b[0], a[1] - t, a[2] - t}, {b[0] + t, b[1] + t, b[2] + t});
    s += block("y_low", {a[0], a[1] - t, a[2] - t}, {b[0], a[1], b[2] + t});
    s += block("y_high", {a[0], b[1], a[2] - t}, {b[0], b[1] + t, b[2] + t});
    s += block("z_low", {a[0], a[1], a[2] - t}, {b[0], b[1], a[2]});
    s += block("z_high", {a[0], a[1], b[2]}, {b[0], b[1], b[2] + t});
    return s + "</conductor>\n";
}

struct case_spec {
    const char* name;
    std::string conductors;  // the <conductor> elements
    const char* master;
    const char* coupled;  // a net whose coupling to the master is checked, or null
};

// Test names and failure messages show the case by its name.
void PrintTo(const case_spec& c, std::ostream* out) { *out << c.name; }

std::string layout_text(const case_spec& c, const std::string& box) {
    return "<cap3d>\n" + c.conductors + box + "<task> <capacitance> " + c.master +
           " </capacitance> </task>\n</cap3d>\n";
}

void expect_agree(const std::string& what, estimate in_window, estimate in_box) {
    EXPECT_LE(in_window.sigma, precision * std::fabs(in_window.value)) << what;
    EXPECT_LE(in_box.sigma, precision * std::fabs(in_box.value)) << what;
    EXPECT_TRUE(agree(in_window, in_box))
        << what << ": window " << in_window.value << " +/- " << in_window.sigma << ", box " << in_box.value
        << " +/- " << in_box.sigma << " ("
        << (in_window.value - in_box.value) / std::hypot(in_window.sigma, in_box.sigma) << " sigma)";
}

const case_spec cases[] = {
    {"unit_cube", "<conductor> name cube\n" + block("c", {0, 0, 0}, {1, 1, 1}) + "</conductor>\n", "cube",
     nullptr},
    // The turned cubes of the later hops meet the window's side walls.
    {"vertical_cylinder",
     "<conductor> name post\n"
     "  <block> name p basepoint(0, 0, 0) radius 0.5 height 2 </block>\n"
     "</conductor>\n",
     "post", nullptr},
    // Close, so that the coupling is most of the total and reaches its
    // precision in few walks; high enough above z = 0 that the master's
    // window is not narrowed.
    {"two_crossing_wires",
     "<conductor> name a\n" + block("w", {0, 1.5, 3}, {4, 2.5, 3.5}) + "</conductor>\n" +
         "<conductor> name b\n" + block("w", {1.5, 0, 3.7}, {2.5, 4, 4.2}) + "</conductor>\n",
     "a", "b"},
};

class AbsorbingWindow : public ::testing::TestWithParam<case_spec> {};

TEST_P(AbsorbingWindow, ConductorsInTheWindowAndInAGroundedBoxAtItsFacesAgree) {
    const case_spec& c = GetParam();
    const window_run window = run_window(layout_text(c, ""), c.master);
    const window_run boxed = run_window(layout_text(c, grounded_box(window.window, 0.5)), c.master);
    const std::string m = c.master;
    ASSERT_TRUE(window.caps.count(m) && window.caps.at(m).count(m));
    ASSERT_TRUE(boxed.caps.count(m) && boxed.caps.at(m).count(m));
    expect_agree(m + " total", window.caps.at(m).at(m), boxed.caps.at(m).at(m));
    if (c.coupled != nullptr) {
        ASSERT_TRUE(window.caps.at(m).count(c.coupled) && boxed.caps.at(m).count(c.coupled));
        expect_agree(m + " to " + c.coupled, window.caps.at(m).at(c.coupled), boxed.caps.at(m).at(c.coupled));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AbsorbingWindow, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<case_spec>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvar::regression
