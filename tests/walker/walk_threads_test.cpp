// Walkers of one task on several threads share the layout, the surface, the
// tables and the on-line caches: what a walker draws must not depend on what
// the others do meanwhile.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "walk_fixture.h"

namespace tolvar {
namespace {

using walker_testing::master_package;
using walker_testing::prepared_run;
using walker_testing::turning_walker;

struct digest {
    std::uint64_t drc;
    double weight;
    const wire_block* destination;
    std::int64_t hops;
    bool operator==(const digest&) const = default;
};

std::vector<digest> walks_of(turning_walker& w, long long seed, int walks) {
    w.set_seed(seed);
    std::vector<digest> out;
    for (int i = 0; i < walks; ++i)
        for (const walk_finish_info& r : w.walk()) out.push_back({r.drc, r.weight, r.destination, r.hops});
    return out;
}

TEST(WalkThreads, ConcurrentWalkersDrawWhatEachWouldDrawAlone) {
    prepared_run run("walker_conformal.cap3d");
    master_package m(run, "a");
    constexpr int threads = 4, walks = 300;
    std::vector<std::vector<digest>> together(threads);
    {
        std::vector<std::thread> team;
        for (int t = 0; t < threads; ++t)
            team.emplace_back([&, t] {
                turning_walker w(m.package, m.package.surface, m.window());
                together[t] = walks_of(w, 100 + t, walks);
            });
        for (std::thread& t : team) t.join();
    }
    for (int t = 0; t < threads; ++t) {
        turning_walker alone(m.package, m.package.surface, m.window());
        EXPECT_EQ(walks_of(alone, 100 + t, walks), together[t]) << "thread " << t;
    }
}

}  // namespace
}  // namespace tolvar
