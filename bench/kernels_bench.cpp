// Draws per second of the hop kernels a run with the built-in defaults uses:
// the on-line table hop of layered cubes (kind 7) and the octant hop (kind 6),
// beside the hops through the pre-computed tables: kinds 0 to 4 as the
// layered dielectric modes select them from the table database, and the
// compressed four-slab hop (kind 5). The octant figure excludes the layer
// index's octant weights, which the index computes before the draw.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kernels/compressed_transfer.h"
#include "kernels/octant_transfer.h"
#include "kernels/online_table_kernel.h"
#include "kernels/table_kinds.h"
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

// A table database with one group of every layered kind (two of the kinds
// that blend) and one four-slab entry, every table of smooth made-up
// probabilities: the draws cost the same whatever the values.
template <class Table>
void fill_rising(Table& t) {
    const std::size_t n = Table::count;
    double run = 0.0, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += 1.0 + static_cast<double>(i % 7);
    for (std::size_t i = 0; i < n; ++i) {
        run += 1.0 + static_cast<double>(i % 7);
        t.values[i] = static_cast<typename Table::value_type>(run / total);
    }
    t.values[n - 1] = 1;
}

const table_database& bench_database() {
    static const std::unique_ptr<table_database> db = [] {
        auto d = std::make_unique<table_database>();
        d->fill_homogeneous_tables();
        for (double key : {2.0, 3.0}) {
            auto& two = d->two_layer.groups[diel_tuple<2>{{1.0, key}}];
            for (auto& t : two.gft.rows) fill_rising(t);
            for (auto& t : two.gft_is.rows) fill_rising(t);
            for (auto& t : two.wvt.rows) t.values = {1.0f, 1.0f, 2.0f};
            d->two_layer.order.push_back(&two);
            auto& half = d->half_layer.groups[diel_tuple<2>{{1.0, key}}];
            for (auto& t : half.gft.rows) fill_rising(t);
            for (auto& t : half.gft_is.rows) fill_rising(t);
            half.wvt[0].values = {1.0f, 1.0f, 2.0f};
            d->half_layer.order.push_back(&half);
        }
        auto& three = d->three_layer.groups[diel_tuple<3>{{1.0, 2.0, 3.0}}];
        for (auto& t : three.gft.rows) fill_rising(t);
        for (auto& t : three.gft_is.rows) fill_rising(t);
        for (auto& t : three.wvt.rows) t.values = {1.0f, 1.0f, 2.0f};
        d->three_layer.order.push_back(&three);
        auto& four = d->four_layer.groups[diel_tuple<4>{{1.0, 2.0, 3.0, 4.0}}];
        for (auto& t : four.gft.rows) fill_rising(t);
        d->four_layer.order.push_back(&four);
        auto& slabs = d->cmpr_equal_layer.groups[diel_tuple<4>{{1.0, 0.5, 0.5, 1.0}}];
        fill_rising(slabs.gft_a);
        fill_rising(slabs.gft_b);
        fill_rising(slabs.is_z);
        fill_rising(slabs.is_xy_a);
        fill_rising(slabs.is_xy_b);
        slabs.wvt_is.values = {1.0f, 2.0f};
        d->cmpr_equal_layer.order.push_back(&slabs);
        d->xy_b_mass = {0.5};
        d->gft_b_mass = {0.5};
        d->lower_share = {0.5};
        d->init_look_up_tables();
        return d;
    }();
    return *db;
}

// Later hops through the database; arg 0: transfer kind 0..4; arg 1: blended
// (kinds 1 and 2).
void BM_TableKindLaterHop(benchmark::State& state) {
    const table_database& db = bench_database();
    const table_selection sel{static_cast<int>(state.range(0)), 0, 3, {state.range(1) == 0, 0.4, false}};
    bench_walker w;
    hop_context ctx = w.context(6, configure::walk_arg::SS, 1);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        transfer_table_kind(ctx, db, sel, 0.5);
        benchmark::DoNotOptimize(w.point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableKindLaterHop)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->ArgNames({"kind", "blended"});

// First hops through the database; arg 0: transfer kind 0..3; arg 1: start
// face (5 z, 3 x); arg 2: walk type.
void BM_TableKindFirstHop(benchmark::State& state) {
    const table_database& db = bench_database();
    const table_selection sel{static_cast<int>(state.range(0)), 0, 3, {}};
    bench_walker w;
    hop_context ctx =
        w.context(static_cast<std::uint64_t>(state.range(1)), static_cast<int>(state.range(2)), 1);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        w.weight = 1.0;
        transfer_table_kind_first(ctx, db, sel, 0.5, 3.9);
        benchmark::DoNotOptimize(w.weight);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableKindFirstHop)
    ->Args({0, 5, configure::walk_arg::SS})
    ->Args({0, 3, configure::walk_arg::SS})
    ->Args({1, 3, configure::walk_arg::SS})
    ->Args({2, 5, configure::walk_arg::SS})
    ->Args({3, 3, configure::walk_arg::SS})
    ->Args({1, 3, configure::walk_arg::P16})
    ->ArgNames({"kind", "face", "walk"});

// The compressed four-slab hop (kind 5); arg 0: first hop; arg 1: start face
// (5 z, 3 x), unused by later hops.
void BM_CompressedHop(benchmark::State& state) {
    const table_database& db = bench_database();
    const std::uint64_t candidates[8] = {};
    const double cdf[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1.0};
    const compressed_selection sel{candidates, cdf, 2, false, false, 3.9};
    const bool first = state.range(0) == 1;
    const auto face = static_cast<std::uint64_t>(state.range(1));
    bench_walker w;
    hop_context ctx = w.context(face, configure::walk_arg::SS, 1);
    for (auto _ : state) {
        w.point = {0.0, 0.0, 0.0};
        w.weight = 1.0;
        transfer_cmpr(ctx, db, sel, first ? face % 3 : 3, 0.5, first);
        benchmark::DoNotOptimize(w.point);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompressedHop)->Args({0, 5})->Args({1, 5})->Args({1, 3})->ArgNames({"first", "face"});

}  // namespace

BENCHMARK_MAIN();
