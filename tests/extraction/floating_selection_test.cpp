// The floating test: which floating nets the landings of its walks choose,
// and the walks themselves, run by one walker from the task's surface.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "extraction/floating_test.h"
#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;

// Nets named n0, n1, ... with the given landing counts.
struct candidates {
    // `nets` is a deque because `emplace_back` on a deque keeps earlier elements in place. The net
    // addresses stored as keys in `hits.per_net` therefore stay valid while more nets are added.
    std::deque<wire_net> nets;
    floating_hits hits;

    // Nets are named after their index. Each net's landing count is stored under its address and
    // added into `visits`, while `hops` is taken as given. For example, counts {5} with hops 1000
    // give visits 5 and one net n0 holding 5.
    candidates(std::vector<long long> counts, long long hops) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            std::string name = "n";
            name += std::to_string(i);
            const wire_net& n = nets.emplace_back(name, true);
            hits.per_net[&n] = counts[i];
            hits.visits += counts[i];
        }
        hits.hops = hops;
    }
    // Names are collected in net order (n0, n1, ...) rather than in the set's unordered order, so
    // the result can be compared as a vector. Nets in the set that are not candidates are never
    // listed.
    std::vector<std::string> chosen(std::unordered_set<const wire_net*>& set, int limit) {
        select_floating_nets(hits, set, limit);
        std::vector<std::string> names;
        for (const wire_net& n : nets)
            if (set.count(&n)) names.push_back(n.name);
        return names;
    }
};

// Pads `first` with `each` up to n entries: counts_of(9, 0, {50, 50}) gives 50, 50 and seven
// zeros. A `first` longer than n would be cut by the resize.
std::vector<long long> counts_of(std::size_t n, long long each, std::vector<long long> first) {
    first.resize(n, each);
    return first;
}

TEST(FloatingSelection, ShareRulesByCandidateCount) {
    struct selection_case {
        const char* name;
        std::vector<long long> counts;
        long long hops;
        int limit;
        std::vector<std::string> chosen;
    };
    // Every case here has hops 100, far above one landing per 200 hops, so only the share decides.
    // Nine nets: 50 of 100 is half and both are chosen despite limit 1, while 49 of 100 is not.
    // Ten nets: 9 of 45 is a fifth, and 31, 31 and 30 of 99 all pass, but limit 2 keeps two. Fifty
    // nets: 49 of 490 is a tenth and fails, while 50 of 491 passes.
    const selection_case cases[] = {
        {"no landing", {}, 10, 4, {}},
        {"fewer than one landing per 200 hops", {5}, 1001, 4, {}},
        {"exactly one landing per 200 hops", {5}, 1000, 4, {"n0"}},
        {"nine candidates, two with half each: the limit does not apply",
         counts_of(9, 0, {50, 50}),
         100,
         1,
         {"n0", "n1"}},
        {"nine candidates, just under half", counts_of(9, 1, {49, 44}), 100, 4, {}},
        {"ten candidates, exactly a fifth", counts_of(10, 4, {9}), 100, 4, {"n0"}},
        {"ten candidates, the limit stops the choice", counts_of(10, 1, {31, 31, 30}), 100, 2, {"n0", "n1"}},
        {"fifty candidates, exactly a tenth is not enough", counts_of(50, 9, {49}), 100, 4, {}},
        {"fifty candidates, more than a tenth", counts_of(50, 9, {50}), 100, 4, {"n0"}},
    };
    for (const selection_case& c : cases) {
        // Each case gets its own candidates and an empty set, so no case sees another's nets.
        candidates set_up(c.counts, c.hops);
        std::unordered_set<const wire_net*> selected;
        EXPECT_EQ(set_up.chosen(selected, c.limit), c.chosen) << c.name;
    }
}

TEST(FloatingSelection, LimitCountsTheNetsAlreadyChosen) {
    // These are the counts from the ten-candidate limit case, where three nets qualify. Here two
    // outside nets already fill the limit of 2.
    candidates c(counts_of(10, 1, {31, 31, 30}), 100);
    const wire_net before1("p", true), before2("q", true);
    std::unordered_set<const wire_net*> selected{&before1, &before2};
    EXPECT_EQ(c.chosen(selected, 2), std::vector<std::string>{"n0"});  // the stop test follows the insertion
    EXPECT_EQ(selected.size(), 3u);
}

TEST(FloatingTestRun, CountsTheLandingsOfItsWalksInTheMastersWindow) {
    prepared_run run;
    master_task task(run, "a");
    task->initialize();
    const wire_net& c = run.net("c");
    const wire_net& b = run.net("b");
    walker_log log;
    long long walks = 0;
    // Each scripted walk adds 10 hops and 2 landings on c, and every fourth walk adds 1 on b. Over
    // 400 walks that gives 4000 hops, 800 landings on c and 100 on b, 900 in all.
    task->build_walker = scripted(
        [&](Sea::Random&, std::vector<walk_finish_info>& out) {
            ++walks;
            walk_finish_info r = record(task.start(), nullptr, 1.0, 10);
            r.visits[&c] = 2;
            if (walks % 4 == 0) r.visits[&b] = 1;
            out.push_back(r);
        },
        log);

    std::unordered_set<const wire_net*> selected;
    const floating_hits hits = execute_floating_test(*task, 400, selected, 4);
    EXPECT_EQ(walks, 400);
    EXPECT_EQ(hits.per_net.at(&c), 800);
    EXPECT_EQ(hits.per_net.at(&b), 100);
    EXPECT_EQ(hits.visits, 900);
    EXPECT_EQ(hits.hops, 4000);
    EXPECT_EQ(selected, (std::unordered_set<const wire_net*>{&c}));
    // One walker, in the master's own window, not grown.
    ASSERT_EQ(log.windows.size(), 1u);
    // The logged walker window must match the master's own window on all three axes, which shows
    // the window was not grown.
    const circuit_layout::window_def own = run.layout.set_window_for_master(&task.master);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(log.windows[0].window.min.coord[a].value, own.window.min.coord[a].value);
        EXPECT_EQ(log.windows[0].window.max.coord[a].value, own.window.max.coord[a].value);
    }

    // A test of zero walks must never call the walker and must choose nothing.
    walks = 0;
    selected.clear();
    EXPECT_EQ(execute_floating_test(*task, 0, selected, 4).visits, 0);
    EXPECT_EQ(walks, 0);
    EXPECT_TRUE(selected.empty());
}

TEST(FloatingTestRun, ASurfaceThatGivesUpItsStartPointsEndsTheTest) {
    // From the third walk on, no start point can be drawn: the walks so far
    // decide, and no further walk is tried.
    prepared_run run;
    master_task task(run, "a");
    task->initialize();
    const wire_net& c = run.net("c");
    walker_log log;
    long long walks = 0;
    task->build_walker = scripted(
        [&](Sea::Random&, std::vector<walk_finish_info>& out) {
            // Only walks 1 and 2 produce a record. The third returns a default `walk_finish_info`
            // whose `gauss` is unset, so it adds no visits. That leaves 2 × 2 = 4 visits, and no
            // fourth walk is tried even though 5000 were requested.
            walk_finish_info r = ++walks < 3 ? record(task.start(), nullptr, 1.0, 10) : walk_finish_info{};
            if (r.gauss) r.visits[&c] = 2;
            out.push_back(r);
        },
        log);
    std::unordered_set<const wire_net*> selected;
    const floating_hits hits = execute_floating_test(*task, 5000, selected, 4);
    EXPECT_EQ(walks, 3);
    EXPECT_EQ(hits.visits, 4);
    EXPECT_EQ(selected, (std::unordered_set<const wire_net*>{&c}));
}

}  // namespace
}  // namespace tolvar
