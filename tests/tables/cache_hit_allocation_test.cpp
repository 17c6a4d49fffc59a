// A cache hit runs on every hop of a walk, so it must not allocate. This
// file replaces the global allocation functions of the test program with
// ones that count, on the calling thread, while a probe is active.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "tables/online_table_manager.h"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;

void* counted(std::size_t n, std::size_t alignment) {
    if (counting) ++allocations;
    if (n == 0) n = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                  : std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t n) { return counted(n, 0); }
void* operator new[](std::size_t n) { return counted(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tolvar {
namespace {

TEST(OnlineTableManager, CacheHitsAllocateNothing) {
    // The probe sees an allocation.
    counting = true;
    {
        std::vector<int> probe(16);
        volatile int* keep = probe.data();
        keep[3] = 1;
    }
    counting = false;
    ASSERT_EQ(allocations, 1);
    allocations = 0;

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
            m.get_GFT(z[s], eps[s], 24.0);
            m.get_WVTz(z[s], eps[s], 24.0, centre);
            m.get_WVTx(z[s], eps[s], 24.0, centre);
            m.get_GFT(one_z, one_eps, 24.0);
        }
    };
    // The first requests solve into the manager's own cache and make the
    // homogeneous tables: hits of the own cache.
    request_all();
    counting = true;
    for (int round = 0; round < 20; ++round) request_all();
    counting = false;
    EXPECT_EQ(allocations, 0);

    // Merge everything into the shared caches: hits under the read lock.
    m.gft_calls = m.wvtz_calls = m.wvtx_calls = 199999;
    m.get_GFT(z[0], eps[0], 24.0);
    m.get_WVTz(z[0], eps[0], 24.0, centre);
    m.get_WVTx(z[0], eps[0], 24.0, centre);
    ASSERT_TRUE(m.local_gft.empty() && m.local_wvtz.empty() && m.local_wvtx.empty());
    counting = true;
    for (int round = 0; round < 20; ++round) request_all();
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(m.local_gft.empty());
}

}  // namespace
}  // namespace tolvar
