// Physics of the whole program, with the run's reported error as the
// yardstick: every case folder against its expected capacitances, and
// generated layouts against themselves under changes that must not change
// the answer.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

const std::string cases_dir = std::string(TOLVAR_SOURCE_DIR) + "/tests/regression";

std::vector<std::string> case_folders() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(cases_dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            struct stat s;
            std::string const input = cases_dir + "/" + e->d_name + "/case.cap3d";
            if (e->d_name[0] != '.' && ::stat(input.c_str(), &s) == 0) names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Regression, EveryCaseMatchesItsExpectedCapacitancesWithinThreeSigma) {
    std::vector<std::string> const folders = case_folders();
    ASSERT_FALSE(folders.empty());
    for (std::string const& name : folders) {
        capacitances const caps = run_layout(cases_dir + "/" + name + "/case.cap3d");
        std::istringstream expected(read_text(cases_dir + "/" + name + "/expected.txt"));
        std::string line;
        int checked = 0;
        while (std::getline(expected, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string master, net;
            double value = 0;
            ASSERT_TRUE(fields >> master >> net >> value) << name << ": " << line;
            ASSERT_TRUE(caps.count(master) && caps.at(master).count(net))
                << name << ": no " << master << " " << net;
            estimate const e = caps.at(master).at(net);
            // An error bar too wide would let anything pass.
            EXPECT_GT(e.sigma, 0) << name << ": " << line;
            EXPECT_LT(e.sigma, 0.02 * std::fabs(value)) << name << ": " << line;
            EXPECT_LE(std::fabs(e.value - value), 3 * e.sigma)
                << name << ": " << master << " " << net << " = " << e.value << " +/- " << e.sigma
                << ", expected " << value << " (" << (e.value - value) / e.sigma << " sigma)";
            ++checked;
        }
        EXPECT_GT(checked, 0) << name;
    }
}

// Two wires of different widths and heights over a ground plane, one in each
// layer of a two-layer stack that fills a reflecting window. The plane's net
// may be given another name: a layout may hold nothing beneath GROUND, so a
// mirrored layout needs an ordinary net there.
layout_spec two_wires(const std::string& parameters = "self-precision 0.01",
                      const std::string& plane = "GROUND") {
    layout_spec s;
    s.lo[0] = -6, s.lo[1] = -6, s.lo[2] = 0;
    s.hi[0] = 16, s.hi[1] = 16, s.hi[2] = 8;
    s.layers = {{2.0, 3.9}, {8.0, 2.7}};
    s.boxes = {{plane, {-5, -5, 0}, {15, 15, 0.5}},
               {"a", {0, 3, 1.0}, {10, 4, 1.6}},
               {"b", {0, 5.5, 2.5}, {10, 6.3, 3.0}}};
    s.masters = {"a", "b"};
    s.parameters = parameters;
    return s;
}

// Every capacitance of `base` above 1 % of its master's total agrees with
// the same one of `other`, which is `scale` times it.
void expect_same(const capacitances& base, const capacitances& other, double scale, const char* what) {
    ASSERT_EQ(base.size(), other.size()) << what;
    for (auto const& [master, items] : base) {
        double const total = items.at(master).value;
        for (auto const& [net, e] : items) {
            if (std::fabs(e.value) < 0.01 * total) continue;
            ASSERT_TRUE(other.at(master).count(net)) << what << ": " << master << " " << net;
            estimate const o = other.at(master).at(net);
            EXPECT_TRUE(agree(e, o, 3, scale))
                << what << ": " << master << " " << net << ": " << e.value << " +/- " << e.sigma
                << " against " << o.value << " +/- " << o.sigma;
        }
    }
}

TEST(Regression, FourTimesEveryPermittivityGivesFourTimesEveryCapacitance) {
    layout_spec const s = two_wires();
    expect_same(run_text(cap3d_text(s)), run_text(cap3d_text(s, placement::as_given, 4)), 4, "x4");
}

TEST(Regression, MirroredOrTurnedLayoutsGiveTheSameCapacitances) {
    layout_spec const s = two_wires("self-precision 0.01", "plane");
    capacitances const base = run_text(cap3d_text(s));
    expect_same(base, run_text(cap3d_text(s, placement::mirrored_in_z)), 1, "mirrored in z");
    expect_same(base, run_text(cap3d_text(s, placement::turned_about_z)), 1, "turned about z");
}

// The layout moved as a whole by (dx, dy, dz): window, layer tops and boxes.
layout_spec moved(layout_spec s, double dx, double dy, double dz) {
    const double by[3] = {dx, dy, dz};
    for (int i = 0; i < 3; ++i) s.lo[i] += by[i], s.hi[i] += by[i];
    for (layout_spec::layer& l : s.layers) l.top += dz;
    for (layout_spec::box& b : s.boxes)
        for (int i = 0; i < 3; ++i) b.lo[i] += by[i], b.hi[i] += by[i];
    return s;
}

// Where a layout lies changes none of its capacitances, moved below z = 0
// as well: the window round each master, ten times its height above the
// layout's floor, moves with it. The two-net example; its coupling, some 7 %
// of the master's total, to about 0.7 %, so that a coupling 5 % off stands
// out.
TEST(Regression, MovedLayoutsGiveTheSameCapacitances) {
    layout_spec s;
    s.lo[0] = -6, s.lo[1] = -6, s.lo[2] = 0;
    s.hi[0] = 16, s.hi[1] = 16, s.hi[2] = 8;
    s.layers = {{2.0, 3.9}, {8.0, 2.7}};
    s.boxes = {{"GROUND", {-5, -5, 0}, {15, 15, 0.5}},
               {"net_a", {0, 3, 1.0}, {10, 4, 1.6}},
               {"net_b", {0, 6, 1.0}, {10, 7, 1.6}}};
    s.masters = {"net_a"};
    s.parameters = "self-precision 0.004 coupling-precision 0.0015";
    capacitances const base = run_text(cap3d_text(s));
    expect_same(base, run_text(cap3d_text(moved(s, 123.4, -56.7, -8))), 1, "moved by (123.4, -56.7, -8)");
    expect_same(base, run_text(cap3d_text(moved(s, 0, 0, -1))), 1, "moved down by 1");
}

TEST(Regression, CouplingsOfTwoMastersAgreeBothWays) {
    capacitances const caps = run_text(cap3d_text(two_wires("self-precision 0.01 coupling-precision 0.02")));
    estimate const ab = caps.at("a").at("b"), ba = caps.at("b").at("a");
    EXPECT_LT(ab.value, 0);
    EXPECT_TRUE(agree(ab, ba)) << ab.value << " +/- " << ab.sigma << " against " << ba.value << " +/- "
                               << ba.sigma;
}

TEST(Regression, TheReportedErrorIsHonestOverTwentySeeds) {
    std::vector<estimate> runs;
    for (int seed = 1; seed <= 20; ++seed) {
        layout_spec s = two_wires("self-precision 0.02 seed " + std::to_string(1000 + 7919 * seed));
        s.masters = {"a"};
        runs.push_back(run_text(cap3d_text(s)).at("a").at("a"));
    }
    double mean = 0, sigma = 0;
    for (estimate const& e : runs) mean += e.value / runs.size(), sigma += e.sigma / runs.size();
    double spread = 0;
    int within = 0;
    for (estimate const& e : runs) {
        spread += (e.value - mean) * (e.value - mean) / (runs.size() - 1);
        if (std::fabs(e.value - mean) <= e.sigma) ++within;
    }
    spread = std::sqrt(spread);
    // About two thirds lie within one reported sigma (13.7 of 20, give or
    // take 2.1), and the estimates scatter as much as the errors say.
    EXPECT_GE(within, 9);
    EXPECT_LE(within, 19);
    EXPECT_GT(spread / sigma, 0.6);
    EXPECT_LT(spread / sigma, 1.6);
    RecordProperty("within_one_sigma", within);
}

// Runs the program on `input` in a fresh directory and returns its out file.
std::string program_out_file(const std::string& input, std::vector<std::string> args) {
    std::string const dir = scratch_dir();
    args.insert(args.begin(), {TOLVAR_EXE, "-f", input});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t const pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout) ||
            !std::freopen("/dev/null", "w", stderr))
            _exit(127);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string const base = input.substr(input.rfind('/') + 1);
    return read_text(dir + "/" + base + ".out");
}

TEST(Regression, OneThreadRepeatsItsOutFileExactly) {
    std::string const example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
    // Times and memory figures are the only lines that may differ.
    std::regex const varying(
        "(cost:?|costed) [0-9]+\\.[0-9]{2}sec|peak memory: [0-9.]+ [MG]B|"
        "Elapsed time: [^\n]*|[0-9]+\\.[0-9]{2}sec in total");
    std::string const first = std::regex_replace(program_out_file(example, {"-n", "1"}), varying, "#");
    std::string const second = std::regex_replace(program_out_file(example, {"-n", "1"}), varying, "#");
    EXPECT_NE(first.find("Capacitance on net_b"), std::string::npos) << first;
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace tolvar::regression
