// Every walk type estimates the same capacitances: the single walk, the
// walks repeated from one start point or from the point after the first hop,
// and the groups that start further walks from the mirror images of the
// first hop. Each type runs the whole program on two plates in a two-layer
// stack (a closed form) and on a small bus over a three-layer stack in a
// generated window, and is held to the single walk's answer, and the
// plates to the closed form, within the runs' own error bars.
//
// The walks of one group share their start, so a group costs more than a
// walk but varies less. The error of a run is the error of a mean over
// groups: its square times the group count is the variance per group, and
// times the hop count the variance per unit of work.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "regression_harness.h"
#include "support/configure.h"

namespace tolvar::regression {
namespace {

using walk_kind = configure::walk_arg::walk_kind;

struct walk_type_case {
    const char* name;
    walk_kind type;
    int shots;  // walks of an NP1ST or NP2ND group
};

constexpr walk_type_case walk_types[] = {
    {"SS", configure::walk_arg::SS, 2},         {"IS", configure::walk_arg::IS, 2},
    {"NP1ST 2", configure::walk_arg::NP1ST, 2}, {"NP1ST 4", configure::walk_arg::NP1ST, 4},
    {"NP2ND 2", configure::walk_arg::NP2ND, 2}, {"NP2ND 4", configure::walk_arg::NP2ND, 4},
    {"P2", configure::walk_arg::P2, 2},         {"P4", configure::walk_arg::P4, 2},
    {"P8", configure::walk_arg::P8, 2},         {"P16", configure::walk_arg::P16, 2},
};

// Walks a group starts.
long long group_size(const walk_type_case& w) {
    switch (w.type) {
        case configure::walk_arg::NP1ST:
        case configure::walk_arg::NP2ND:
            return w.shots;
        case configure::walk_arg::P2:
            return 2;
        case configure::walk_arg::P4:
            return 4;
        case configure::walk_arg::P8:
            return 8;
        case configure::walk_arg::P16:
            return 16;
        default:
            return 1;
    }
}

// One master's run: its capacitances and what they cost.
struct master_run {
    std::map<std::string, estimate> caps;
    estimate own;            // the master's own capacitance
    std::int64_t walks = 0;  // groups of walks
    std::int64_t hops = 0;
    double normaliser = 0;  // the start points' share of the relative error
    // Relative variance of one group's estimate of the master's own
    // capacitance, and the same per hop of work; without the start points'
    // normaliser, whose share no walk type changes.
    double variance_per_walk() const { return relative_variance() * static_cast<double>(walks); }
    double variance_per_hop() const { return relative_variance() * static_cast<double>(hops); }
    double relative_variance() const {
        return (own.sigma / own.value) * (own.sigma / own.value) - normaliser * normaliser;
    }
};

// Runs `path` with the walk type of `w`, each master for about `walks`
// walks: a group of walks counts as as many as it starts, so that every type
// does a similar amount of work. By master.
std::map<std::string, master_run> run_walk_type(const std::string& path, const walk_type_case& w,
                                                long long walks) {
    run_hooks hooks;
    hooks.adjust = [&](configure& c) {
        // The walk floor alone ends the walks: an error target would end each
        // run when its estimated error first dips below it, which favours
        // runs whose error is underestimated.
        c.t = std::max(2000LL, walks / group_size(w));
        c.self_precision = 0.5;  // met long before the floor, also over the layout's own target
        c.walk.walk_type = w.type;
        c.walk.multi_shooting = w.shots;
    };
    const run_record record = run_in_process(path, 1, hooks);
    std::map<std::string, master_run> runs;
    for (const tolvar_result& r : record.results) {
        master_run& run = runs[r.master_name];
        run.walks = r.walks;
        run.hops = r.hops;
        run.normaliser = r.normaliser_rel_err;
        for (const tolvar_result::item& i : r.items)
            run.caps[i.name] = {std::fabs(i.value), std::fabs(i.rel_err * i.value)};
        run.own = run.caps.at(r.master_name);
    }
    return runs;
}

struct problem {
    const char* name;
    std::string path;
    long long walks;
};

const problem plates{
    "plates", std::string(TOLVAR_SOURCE_DIR) + "/tests/regression/plates_two_dielectrics/case.cap3d", 30000};
const problem bus{"bus", std::string(TOLVAR_TEST_DATA) + "/bus_three_layers.cap3d", 120000};

// The runs of every walk type on one problem, made once for the tests below.
const std::vector<std::map<std::string, master_run>>& runs_of(const problem& p) {
    static std::map<std::string, std::vector<std::map<std::string, master_run>>> made;
    auto found = made.find(p.name);
    if (found != made.end()) return found->second;
    std::vector<std::map<std::string, master_run>>& runs = made[p.name];
    for (const walk_type_case& w : walk_types) runs.push_back(run_walk_type(p.path, w, p.walks));
    return runs;
}

void expect_same_as_single_walk(const problem& p) {
    const auto& runs = runs_of(p);
    const std::map<std::string, master_run>& single = runs.front();
    ASSERT_FALSE(single.empty());
    for (std::size_t t = 1; t < runs.size(); ++t) {
        SCOPED_TRACE(walk_types[t].name);
        for (const auto& [master, reference] : single) {
            ASSERT_TRUE(runs[t].count(master)) << master;
            const master_run& run = runs[t].at(master);
            for (const auto& [net, expected] : reference.caps) {
                ASSERT_TRUE(run.caps.count(net)) << master << " " << net;
                const estimate e = run.caps.at(net);
                EXPECT_GT(e.sigma, 0) << master << " " << net;
                EXPECT_TRUE(agree(e, expected))
                    << master << " " << net << " = " << e.value << " +/- " << e.sigma << ", single walk "
                    << expected.value << " +/- " << expected.sigma << " ("
                    << (e.value - expected.value) / std::hypot(e.sigma, expected.sigma) << " sigma)";
            }
        }
    }
}

TEST(WalkTypeCapacitances, PlatesInTwoLayersMatchTheSingleWalkAndTheClosedForm) {
    expect_same_as_single_walk(plates);
    // Two 10 x 10 plates 1 apart, 0.4 of permittivity 3.9 under 0.6 of 2.0,
    // in series; every net's capacitance has this magnitude.
    const double closed_form = 8.854187817e-18 * 100.0 / (0.4 / 3.9 + 0.6 / 2.0);
    const auto& runs = runs_of(plates);
    for (std::size_t t = 0; t < runs.size(); ++t) {
        SCOPED_TRACE(walk_types[t].name);
        ASSERT_EQ(runs[t].size(), 2u);
        for (const auto& [master, run] : runs[t]) {
            ASSERT_EQ(run.caps.size(), 2u) << master;
            for (const auto& [net, e] : run.caps)
                EXPECT_LE(std::fabs(e.value - closed_form), 3 * e.sigma)
                    << master << " " << net << " = " << e.value << " +/- " << e.sigma << " ("
                    << (e.value - closed_form) / e.sigma << " sigma)";
        }
    }
}

TEST(WalkTypeCapacitances, BusOverThreeLayersMatchesTheSingleWalk) {
    expect_same_as_single_walk(bus);
    // The master and its three neighbours.
    for (const auto& run : runs_of(bus)) EXPECT_EQ(run.at("w2").caps.size(), 4u);
}

// A group of walks that share their start varies less than one walk, and
// more so the more walks share it: NP2ND's walks share the first hop, the
// mirrored types add images of it, NP1ST repeats whole walks from the start
// point. (NP1ST is compared with the unstratified single walk, IS: its later
// walks draw their own first-hop sign, which the split by the first walk's
// sign cannot see.) Each figure is the squared relative error of the
// master's own capacitance times the group count, less the share of the
// start-point normaliser, which is the same for every type; the bounds leave room for the noise of a variance
// estimated from a few thousand groups. The table of every type's variance per group and per hop is printed.
TEST(WalkTypeCapacitances, CorrelatedGroupsVaryLessPerGroup) {
    auto at = [](const char* name) {
        for (std::size_t t = 0; t < std::size(walk_types); ++t)
            if (std::string(walk_types[t].name) == name) return t;
        throw std::logic_error(name);
    };
    struct lower {
        const char *type, *than;
        double ratio;  // bound of the ratio of their variances per group
    };
    const lower rows[] = {
        {"NP2ND 2", "SS", 0.8}, {"NP2ND 4", "NP2ND 2", 0.9}, {"P2", "SS", 0.75},
        {"P4", "P2", 0.8},      {"P8", "P4", 0.85},          {"P16", "P8", 0.9},
        {"NP1ST 2", "IS", 0.6}, {"NP1ST 4", "NP1ST 2", 0.8},
    };
    for (const problem* p : {&plates, &bus}) {
        const auto& runs = runs_of(*p);
        for (const auto& [master, reference] : runs.front()) {
            SCOPED_TRACE(::testing::Message() << p->name << " " << master);
            for (const lower& row : rows) {
                const double v = runs[at(row.type)].at(master).variance_per_walk();
                const double w = runs[at(row.than)].at(master).variance_per_walk();
                EXPECT_LT(v, row.ratio * w) << row.type << " against " << row.than;
            }
            const double ss_walk = reference.variance_per_walk(), ss_hop = reference.variance_per_hop();
            std::ostringstream table;
            table << p->name << ", master " << master
                  << ": type, groups, hops per group, variance per group (x SS), variance per hop (x SS)\n";
            for (std::size_t t = 0; t < runs.size(); ++t) {
                const master_run& r = runs[t].at(master);
                table << "  " << walk_types[t].name << "  " << r.walks << "  "
                      << static_cast<double>(r.hops) / static_cast<double>(r.walks) << "  "
                      << r.variance_per_walk() << " (" << r.variance_per_walk() / ss_walk << ")  "
                      << r.variance_per_hop() << " (" << r.variance_per_hop() / ss_hop << ")\n";
            }
            std::printf("%s", table.str().c_str());
        }
    }
}

}  // namespace
}  // namespace tolvar::regression
