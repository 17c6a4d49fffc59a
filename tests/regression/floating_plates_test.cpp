// A thin floating plate between two plates that span a reflecting window:
// the field is uniform in both gaps, so the plates couple as a capacitor of
// gap d - t, C = eps0 * eps_r * A / (d - t). Once with the floating jumps
// themselves (network reduction off), for each form of floating net, and
// once with the defaults, where the floating test makes the plate a
// reduction net and the reduction must give the same coupling.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

// Plates of 10 x 10 um: bottom z 0..1, top z 3..4, a floating plate of
// thickness 0.4 at z 1.5..1.9, in one oxide; the top plate is the master.
constexpr double eps0 = 8.854187817e-18;
constexpr double exact = eps0 * 3.9 * 100 / (2.0 - 0.4);
constexpr double precision = 0.01;

std::string plates_with(const std::string& floating_net, const std::string& masters) {
    return "<cap3d>\n"
           "<window> name plates v1(0, 0, 0) v2(10, 10, 4) neumann </window>\n"
           "<plate_medium> name oxide diel 3.9 z_top 4 </plate_medium>\n"
           "<conductor> name bottom\n"
           "  <block> name b basepoint(0, 0, 0) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
           "</conductor>\n"
           "<conductor> name top\n"
           "  <block> name t basepoint(0, 0, 3) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 1) </block>\n"
           "</conductor>\n"
           "<conductor> name float floating\n" +
           floating_net +
           "</conductor>\n"
           "<parameter> self-precision 0.01 </parameter>\n"
           "<task>" +
           masters +
           " </task>\n"
           "</cap3d>\n";
}

const std::string one_box =
    "  <block> name f basepoint(0, 0, 1.5) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 0.4) </block>\n";
const std::string one_prism =
    "  <poly> name f basepoint(0, 0, 1.5) hvector(0, 0, 0.4) <coord> 0 0 10 0 10 10 0 10 </coord> </poly>\n";
const std::string two_boxes =
    "  <block> name f1 basepoint(0, 0, 1.5) v1(5, 0, 0) v2(0, 10, 0) hvector(0, 0, 0.4) </block>\n"
    "  <block> name f2 basepoint(5, 0, 1.5) v1(5, 0, 0) v2(0, 10, 0) hvector(0, 0, 0.4) </block>\n";

// The standard output of the program goes to /dev/null while `f` runs.
class quiet_stdout {
public:
    quiet_stdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~quiet_stdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    int saved_;
};

struct floating_run {
    capacitances caps;
    std::string log;
    bool reduction = false;           // network reduction still on after preparation
    std::vector<int> floating_kinds;  // shape kind of each block of the floating net
};

floating_run run_plates(const std::string& floating_net, const std::function<void(configure&)>& adjust,
                        const std::string& masters = " <capacitance> top </capacitance>") {
    const std::string log = scratch_dir() + "/run.log";
    floating_run r;
    run_hooks hooks;
    hooks.adjust = [&](configure& c) {
        c.logging.enable_log = true;
        c.logging.log_file = log;
        c.logging.log_level = 1;
        adjust(c);
    };
    hooks.prepared = [&r](problem_manager_impl& m) {
        r.reduction = m.config.network_reduction;
        for (const wire_net& net : m.layout.raw.net_store)
            if (net.name == "float")
                for (const wire_block* b : net.blocks)
                    r.floating_kinds.push_back(static_cast<int>(b->shape.primitive.index()));
    };
    {
        quiet_stdout quiet;
        r.caps =
            capacitances_of(run_in_process(case_file(plates_with(floating_net, masters)), 1, hooks).results);
    }
    r.log = read_text(log);
    return r;
}

TEST(FloatingPlates, JumpsOfEveryNetFormGiveTheSeriesCapacitance) {
    struct form {
        const char* name;
        const std::string* net;
    };
    for (const form f :
         {form{"one box", &one_box}, form{"one prism", &one_prism}, form{"two boxes", &two_boxes}}) {
        SCOPED_TRACE(f.name);
        const floating_run r = run_plates(*f.net, [](configure& c) { c.network_reduction = false; });
        EXPECT_FALSE(r.reduction);
        EXPECT_EQ(r.log.find("Network reduction ON"), std::string::npos);
        ASSERT_TRUE(r.caps.count("top") && r.caps.at("top").count("bottom"));
        const estimate e = r.caps.at("top").at("bottom");
        EXPECT_GT(e.sigma, 0);
        EXPECT_LT(e.sigma, 0.02 * exact);
        EXPECT_LE(std::fabs(-e.value - exact), 3 * e.sigma)
            << -e.value << " +/- " << e.sigma << ", expected " << exact << " ("
            << (-e.value - exact) / e.sigma << " sigma)";
        // Walks never end on the floating plate.
        EXPECT_EQ(r.caps.at("top").count("float"), 0u);
    }
}

TEST(FloatingPlates, DefaultsReduceTheFloatingPlateToTheSameCoupling) {
    const floating_run r = run_plates(one_box, [](configure&) {});
    EXPECT_TRUE(r.reduction);
    EXPECT_NE(r.log.find("Online Info. Network reduction ON.\n"), std::string::npos);
    EXPECT_NE(r.log.find("Online Info. Tasks for network reduction begin...\n"), std::string::npos);
    ASSERT_TRUE(r.caps.count("top"));
    const auto& top = r.caps.at("top");
    EXPECT_EQ(top.count("float"), 0u);  // eliminated
    ASSERT_TRUE(top.count("bottom"));
    // The reduced values carry no error of their own; three estimates of
    // about 1 % each enter the coupling.
    const double tolerance = 3 * std::sqrt(3.0) * precision * exact;
    EXPECT_NEAR(-top.at("bottom").value, exact, tolerance);
    // Balanced after symmetrisation and reduction.
    double couplings = 0;
    for (const auto& [net, e] : top)
        if (net != "top") couplings += e.value;
    EXPECT_NEAR(top.at("top").value, -couplings, 1e-9 * exact);
}

TEST(FloatingPlates, ReducedCouplingsOfTwoMastersAgreeAndBalanceTheTotals) {
    const floating_run r = run_plates(
        one_box, [](configure&) {}, " <capacitance> top </capacitance> <capacitance> bottom </capacitance>");
    EXPECT_TRUE(r.reduction);
    ASSERT_TRUE(r.caps.count("top") && r.caps.count("bottom"));
    EXPECT_EQ(r.caps.size(), 2u);  // the reduced plate's own result is gone
    const double top_bottom = r.caps.at("top").at("bottom").value;
    // Equal but for rounding: the elimination forms C_tf (C_fb / C_ff) in
    // one row and C_bf (C_ft / C_ff) in the other.
    EXPECT_NEAR(top_bottom, r.caps.at("bottom").at("top").value, 1e-12 * exact);
    EXPECT_NEAR(-top_bottom, exact, 3 * std::sqrt(3.0) * precision * exact);
    for (const auto& [master, items] : r.caps) {
        double couplings = 0;
        for (const auto& [net, e] : items)
            if (net != master) couplings += e.value;
        EXPECT_NEAR(items.at(master).value, -couplings, 1e-9 * exact) << master;
    }
}

}  // namespace
}  // namespace tolvar::regression
