// A cube fit runs at every hop: once the index's buffers and the block list
// have grown, gathering the cube's blocks and fitting the cube allocate
// nothing. This program's operator new counts the allocations made while
// counting is on.

// The replacements below pair malloc with free; GCC sees the library's
// inlined operator new meet this free and cannot tell they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "allocation_counter.h"
#include "index_fixture.h"
#include "spatial/simple_grid_spacemgr.h"
#include "walker/cube_blocks.h"
#include "walker/equal_layer_index.h"

namespace tolvar::testing {
std::atomic<bool> allocation_counting{false};
std::atomic<long> allocation_count{0};
}  // namespace tolvar::testing

// Every unaligned form is replaced, so that whatever form allocates, the
// matching free is this file's.
namespace {
void* counted_malloc(std::size_t n) noexcept {
    if (tolvar::testing::allocation_counting.load(std::memory_order_relaxed))
        tolvar::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted_malloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted_malloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tolvar {
namespace {

using testing::allocation_count;
using testing::allocation_counting;
using testing::box;

TEST(FitAllocation, GatherAndFitAllocateNothingOnceWarm) {
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    testing::medium_scene scene;
    for (int i = 0; i < 300; ++i) {
        const double x = u(random) * 30, y = u(random) * 30, z = u(random) * 8;
        const double w = 0.3 + u(random) * 3, h = 0.2 + u(random) * 1.5;
        if (i % 5 == 0)
            scene.add_cylinder(x, y, z, z + h, w / 2, 1 + 12 * u(random));
        else
            scene.add_box(box(x, y, z, x + w, y + w, z + h), 1 + 12 * u(random), i % 3);
    }
    simple_grid_spacemgr<medium_block, 1800> grid;
    grid.initialize(scene.all(), box(-1, -1, -1, 35, 35, 11), 1, 8);
    const dielectric_layers layers = testing::make_layers({{2, 1.5}, {4, 3.9}, {6, 2.2}, {9, 1}});

    std::vector<std::pair<point3, double>> hops;
    for (int i = 0; i < 2000; ++i)
        hops.push_back({{u(random) * 30, u(random) * 30, u(random) * 8}, 0.05 + u(random) * 2.5});

    for (auto mode : {configure::table_arg::online_all, configure::table_arg::none}) {
        configure config;
        config.table.table_online = mode;
        equal_layer_index index(&config, &layers, true);
        cube_block_query query;
        Sea::Random rng;
        rng.set_seed(1);
        double sum = 0;
        // The first round grows the buffers to the largest cube; the second
        // meets the same cubes again.
        for (int round = 0; round < 2; ++round) {
            allocation_count = 0;
            allocation_counting = round == 1;
            for (std::size_t i = 0; i < hops.size(); ++i) {
                const auto& [p, size] = hops[i];
                const bool next = i % 3 != 0;
                if (!next) index.begin_walk(i % 2 == 0);
                index.centre = p;
                index.face = next ? 6 : i % 6;
                query.collect(grid, cube_t{p, size}, true, index.blocks);
                sum += index.suit(size, rng, next, next && i % 4 == 1, {0.6, 0.8}, i % 5 == 0).value;
                index.octant = false;
            }
            allocation_counting = false;
        }
        EXPECT_EQ(allocation_count.load(), 0) << "mode " << mode;
        EXPECT_GT(sum, 0);
    }
}

}  // namespace
}  // namespace tolvar
