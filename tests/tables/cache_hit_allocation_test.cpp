// A cache hit runs on every hop of a walk, so it must not allocate.
#include <gtest/gtest.h>

#include <vector>

#include "common/allocation_counter.h"
#include "tables/online_table_manager.h"

namespace tolvar {
namespace {

using test_support::start_counting_allocations;
using test_support::stop_counting_allocations;

TEST(OnlineTableManager, CacheHitsAllocateNothing) {
    // The probe sees an allocation.
    start_counting_allocations();
    {
        std::vector<int> probe(16);
        volatile int* keep = probe.data();
        keep[3] = 1;
    }
    ASSERT_EQ(stop_counting_allocations(), 1);

    online_table_manager m;
    // Stacks of their own: interfaces on planes 7 and 16, levels (k, 100, 9).
    std::vector<std::vector<double>> z, eps;
    for (int k = 30; k < 36; ++k) {
        z.push_back({0.0, 7.2, 16.1});
        eps.push_back({k * 0.03, 3.0, 0.27});
    }
    const std::vector<double> one_z{0.0}, one_eps{1.0};
    double centre = 0.0;
    auto request_all = [&] {
        for (std::size_t s = 0; s < z.size(); ++s) {
            m.get_GFT(z[s], eps[s], 24.0, 0.5);
            m.get_WVTz(z[s], eps[s], 24.0, 0.5, centre);
            m.get_WVTx(z[s], eps[s], 24.0, 0.5, centre);
            m.get_GFT(one_z, one_eps, 24.0, 0.5);
        }
    };
    // The first requests solve into the shared caches and make the
    // homogeneous tables; then every request is a hit under the read lock.
    request_all();
    start_counting_allocations();
    for (int round = 0; round < 20; ++round) request_all();
    EXPECT_EQ(stop_counting_allocations(), 0);
}

}  // namespace
}  // namespace tolvar
