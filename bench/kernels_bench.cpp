// Draws per second of the hop kernels a run with the built-in defaults uses:
// the on-line table hop of layered cubes (kind 7) and the octant hop (kind 6),
// beside the pre-computed table hop. The octant figure excludes the layer
// index's octant weights, which the index computes before the draw.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kernels/octant_transfer.h"
#include "kernels/online_table_kernel.h"
#include "kernels/table_transfer.h"
#include "support/configure.h"

namespace {

using namespace tolvar;

// The walker state a hop works on.
struct bench_walker {
    point3 point{0.0, 0.0, 0.0};
    double weight = 1.0;
    std::int64_t hops = 0;
    Sea::Random rng;
    hop_record hop;
    hop_counters counters;

    hop_context context(std::uint64_t start_face, int walk_type, int domain_state) {
        return {point,        weight,
                hops,         start_face,
                false,        rng,
                hop,          counters,
                walk_type,    walk_type >= configure::walk_arg::P2 && walk_type <= configure::walk_arg::P16,
                domain_state, 0.8,
                0.6};
    }
};

const std::vector<double> homogeneous_z{0.0}, homogeneous_eps{3.9};
const std::vector<double> layered_z{0.0, 0.4, 1.3}, layered_eps{3.9, 7.0, 2.5};

// Later on-line hops; arg 0 homogeneous, 1 a three-layer cube; arg 2 turned.
void BM_OnlineLaterHop(benchmark::State& state) {
    online_table_manager online;
    const bool layered = state.range(0) == 1;
    bench_walker w;
    hop_context ctx = w.context(6, configure::walk_arg::SS, state.range(1) ? 2 : 1);
    const online_layer_stack stack{2, layered ? layered_z : homogeneous_z,
                                   layered ? layered_eps : homogeneous_eps};
    transfer_online_table(ctx, online, stack, 1.0, false);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        transfer_online_table(ctx, online, stack, 1.0, false);
        benchmark::DoNotOptimize(w.point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnlineLaterHop)->Args({0, 0})->Args({1, 0})->Args({1, 1})->ArgNames({"layered", "turned"});

// First on-line hops; arg 0: start face (5 takes table z, 3 table x); arg 1: walk type.
void BM_OnlineFirstHop(benchmark::State& state) {
    online_table_manager online;
    bench_walker w;
    hop_context ctx =
        w.context(static_cast<std::uint64_t>(state.range(0)), static_cast<int>(state.range(1)), 1);
    const online_layer_stack stack{2, layered_z, layered_eps};
    transfer_online_table(ctx, online, stack, 1.0, true);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        w.weight = 1.0;
        transfer_online_table(ctx, online, stack, 1.0, true);
        benchmark::DoNotOptimize(w.weight);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnlineFirstHop)
    ->Args({5, configure::walk_arg::SS})
    ->Args({3, configure::walk_arg::SS})
    ->Args({3, configure::walk_arg::P16})
    ->ArgNames({"face", "walk"});

// The octant hop's three draws and move from given octant weights; arg: turned.
void BM_OctantDraw(benchmark::State& state) {
    auto table = std::make_unique<octant_face_table>();
    const auto& values = table_database::built_in_octant_table();
    std::copy(values.begin(), values.end(), table->values.begin());
    const double octant_cdf[8] = {0.1, 0.25, 0.3, 0.45, 0.5, 0.7, 0.85, 1.0};
    bench_walker w;
    hop_context ctx = w.context(6, configure::walk_arg::SS, state.range(0) ? 2 : 1);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        transfer_octant(ctx, octant_cdf, *table, 0.5);
        benchmark::DoNotOptimize(w.point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OctantDraw)->Arg(0)->Arg(1)->ArgName("turned");

// A later hop through a 3,456-panel file table; arg: blended.
void BM_TableHop(benchmark::State& state) {
    auto gft = std::make_unique<table_database::table_data<table_type::gft, 3456, float>>();
    for (std::size_t i = 0; i < 3456; ++i) gft->values[i] = static_cast<float>(i + 1) / 3456.0f;
    const table_choice choice{state.range(0) == 0, 0.4, false};
    bench_walker w;
    hop_context ctx = w.context(6, configure::walk_arg::SS, 1);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        transfer_table(ctx, *gft, *gft, choice, 0.5, {"bench"});
        benchmark::DoNotOptimize(w.point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableHop)->Arg(0)->Arg(1)->ArgName("blended");

}  // namespace

BENCHMARK_MAIN();
