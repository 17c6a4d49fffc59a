// Per-hop costs of the walker's cube sizing: the nearest-conductor query of
// the transfer domain, the gathering of a cube's dielectric blocks, and the
// whole cube fit of the equal layer index, on a layout with conformal blocks
// over a stratified stack.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/prepared_run.h"
#include "layout/circuit_layout.h"
#include "layout/dielectric_layers.h"
#include "layout/floating_conductors.h"
#include "layout/medium.h"
#include "spatial/index_options.h"
#include "spatial/simple_grid_spacemgr.h"
#include "spatial/space_manager.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "tables/table_database.h"
#include "walker/cube_blocks.h"
#include "walker/default_walker.h"
#include "walker/equal_layer_index.h"
#include "walker/random_walker.h"
#include "walker/transfer_domain.h"
#include "walker/walk_options.h"

namespace tolvar {
namespace {

cuboid_t box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {{x0, y0, z0}, {x1, y1, z1}};
}

// 400 conductor blocks (boxes, cylinders, prisms), 1,500 conformal blocks
// and four stratified layers in a 100 x 100 x 10 region.
struct bench_layout {
    index_options config;
    circuit_layout layout;
    std::deque<medium_net> media;
    std::deque<medium_block> blocks;
    std::deque<cuboid_t> block_boxes;
    std::deque<cylinder_t> block_cylinders;
    dielectric_layers layers;
    space_manager conductors;
    simple_grid_spacemgr<medium_block, 1800> grid;
    std::vector<point3> points;
    std::vector<double> sizes;

    bench_layout() {
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        layout.raw.net_store.emplace_back("N1", false);
        wire_net* net = &layout.raw.net_store.back();
        for (int i = 0; i < 400; ++i) {
            const double x = u(random) * 100, y = u(random) * 100, z = u(random) * 9;
            const double r = 0.2 + u(random), h = 0.2 + u(random) * 0.6;
            shape_t shape;
            if (i % 3 == 0) {
                shape = shape_t(box(x, y, z, x + 2 * r, y + r, z + h));
            } else if (i % 3 == 1) {
                shape = shape_t(cylinder_t{x, y, z + h / 2, r, h / 2});
            } else {
                nprism_t p;
                p.count = 4;
                p.vertices[0] = {x, y};
                p.vertices[1] = {x + 2 * r, y + 0.3 * r};
                p.vertices[2] = {x + 2.2 * r, y + 1.5 * r};
                p.vertices[3] = {x - 0.2 * r, y + r};
                p.z0 = z;
                p.z1 = z + h;
                shape = shape_t(p);
            }
            layout.raw.block_store.emplace_back("b", shape, 0);
            wire_block* b = &layout.raw.block_store.back();
            b->net = net;
            net->blocks.push_back(b);
            layout.all_blocks.push_back(b);
            if (shape.cuboid()) ++layout.cuboid_count;
            if (shape.prism()) ++layout.prism_count;
        }
        layout.wire_width = 0.4;
        layout.raw.window.boundary = 1;
        layout.raw.window.window = box(-5, -5, -5, 105, 105, 15);
        layout.raw.window.critical_box = box(-2, -2, -2, 102, 102, 12);
        conductors.initialize(config, layout);

        std::vector<const medium_block*> list;
        for (int i = 0; i < 1500; ++i) {
            const double x = u(random) * 100, y = u(random) * 100, z = u(random) * 9;
            const double w = 0.3 + u(random) * 3, h = 0.2 + u(random) * 1.5;
            medium_net& m = media.emplace_back("m", 1 + 11 * u(random));
            shape_t shape;
            if (i % 6 == 0)
                shape = shape_t(block_cylinders.emplace_back(cylinder_t{x, y, z + h / 2, w / 2, h / 2}));
            else
                shape = shape_t(block_boxes.emplace_back(box(x, y, z, x + w, y + w * u(random), z + h)));
            medium_block& b = blocks.emplace_back(shape, 0.0);
            b.medium = &m;
            b.conformal_index = blocks.size();
            b.priority = i % 3;
            list.push_back(&b);
        }
        grid.initialize(list, box(-5, -5, -5, 105, 105, 15), 1, 8);
        layers.initialize({medium_tag(-1e9, 2, 3.9), medium_tag(2, 4, 2.5), medium_tag(4, 7, 4.2),
                           medium_tag(7, 1e9, 1.0)});

        // Hop points outside the conductors, with their nearest distances.
        default_transfer_domain<false> domain(&conductors);
        while (points.size() < 4096) {
            const point3 p{u(random) * 100, u(random) * 100, u(random) * 10};
            domain.generate(p, 1e9, 1e9, false);
            if (domain.state == 0) continue;
            points.push_back(p);
            sizes.push_back(domain.distance.value);
        }
    }
};

const bench_layout& shared_layout() {
    static const bench_layout l;
    return l;
}

template <bool rotated>
void BM_NearestConductor(benchmark::State& state) {
    const bench_layout& l = shared_layout();
    default_transfer_domain<rotated> domain(&l.conductors);
    std::size_t i = 0;
    int turned = 0;
    for (auto _ : state) {
        domain.generate(l.points[i++ & 4095], 1e9, 1e9, true);
        turned += domain.state == 2;
        benchmark::DoNotOptimize(domain.distance);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["turned"] = static_cast<double>(turned) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NearestConductor<false>);
BENCHMARK(BM_NearestConductor<true>);

void BM_CubeBlocks(benchmark::State& state) {
    const bench_layout& l = shared_layout();
    cube_block_query query;
    std::vector<const medium_block*> found;
    std::size_t i = 0, met = 0;
    for (auto _ : state) {
        const std::size_t k = i++ & 4095;
        query.collect(l.grid, cube_t{l.points[k], l.sizes[k]}, true, found);
        met += found.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["blocks"] = static_cast<double>(met) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CubeBlocks);

// The grid's own query and a sort, for comparison.
void BM_CubeBlocksByGridQuery(benchmark::State& state) {
    const bench_layout& l = shared_layout();
    std::vector<const medium_block*> found;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ & 4095;
        l.grid.search_intersect_by_cube(cube_t{l.points[k], l.sizes[k]}, found);
        sort_cube_blocks(found, true);
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CubeBlocksByGridQuery);

// Gathering and fitting, two later hops for each first hop; argument 0 the
// default on-line tables, 1 the pre-computed ones.
void BM_CubeFit(benchmark::State& state) {
    const bench_layout& l = shared_layout();
    walk_options config;
    config.table_online = state.range(0) == 0 ? kinds::online_all : kinds::none;
    equal_layer_index index(&config, &l.layers, true);
    cube_block_query query;
    Sea::Random rng;
    rng.set_seed(3);
    std::size_t i = 0;
    int kinds[9] = {};
    for (auto _ : state) {
        const std::size_t k = i++ & 4095;
        const bool next = k % 3 != 0;
        if (!next) index.begin_walk(false);
        index.centre = l.points[k];
        index.face = next ? 6 : k % 6;
        query.collect(l.grid, cube_t{l.points[k], l.sizes[k]}, true, index.blocks);
        benchmark::DoNotOptimize(index.suit(l.sizes[k], rng, next, false, {}, false).size);
        ++kinds[static_cast<int>(index.kind)];
        index.octant = false;
    }
    state.SetItemsProcessed(state.iterations());
    for (int k : {5, 6, 7})
        state.counters["kind" + std::to_string(k)] =
            static_cast<double>(kinds[k]) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CubeFit)->Arg(0)->Arg(1);

// ------------------------------------------------------------ whole walks

// Every logger channel discards, from before the layout is read on.
struct quiet_logger {
    quiet_logger() { logger::instance().initialize(4, nullptr); }
};

// A layout of the source tree prepared as a run prepares it: read,
// preprocessed, with its tables, conductor index, block grids and floating
// surfaces; then the bundle of one master.
struct example_run : quiet_logger, test_support::prepared_run {
    test_support::master_package bundle;

    // `file` is relative to the source tree.
    example_run(const char* file, const char* master_name)
        : prepared_run(std::string(TOLVAR_SOURCE_DIR) + "/" + file), bundle(*this, master_name) {}
};

example_run& crossing_wires() {
    static example_run run("examples/crossing_wires.cap3d", "h0");
    return run;
}

// The same wires in the generated, absorbing window, which lies close
// enough to the wires that many walks end there.
example_run& crossing_wires_absorbing() {
    static example_run run("tests/data/crossing_wires_absorbing.cap3d", "h0");
    return run;
}

// A unit cube alone in the generated, absorbing window one side off each
// face: every walk ends at the window.
example_run& lone_cube() {
    static example_run run("tests/data/lone_cube.cap3d", "cube");
    return run;
}

// A wire among floating conductors: a lone box, a lone prism and a net of a
// box and a prism, which most walks land on and jump off.
example_run& floating_wire() {
    static example_run run("tests/data/floating_box_and_prism.cap3d", "a");
    return run;
}

// One walk per iteration from the master's Gaussian surface to a conductor,
// on one thread; "hops" is the hop rate.
template <bool rotated>
void BM_WalkCrossingWires(benchmark::State& state) {
    example_run& run = crossing_wires();
    default_walker<equal_layer_index, default_transfer_domain<rotated>> walker(
        run.bundle.package, run.bundle.package.surface, run.layout.raw.window);
    walker.set_seed(1);
    for (int i = 0; i < 2000; ++i) walker.walk();  // the on-line tables of the layout are solved once
    std::int64_t hops = 0;
    for (auto _ : state) hops += walker.walk().front().hops;
    state.SetItemsProcessed(state.iterations());
    state.counters["hops"] = benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kIsRate);
    state.counters["hops_per_walk"] = static_cast<double>(hops) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WalkCrossingWires<true>);
BENCHMARK(BM_WalkCrossingWires<false>);
// Fixed walk counts for instruction counts: under a counting tool the
// difference of the two runs is the cost of 20,000 walks without the set-up.
BENCHMARK(BM_WalkCrossingWires<true>)->Iterations(5000);
BENCHMARK(BM_WalkCrossingWires<true>)->Iterations(25000);

// Whole walks whose ends lie at an absorbing window: "hops_per_walk" shows
// how many hops the approach to the window takes, "absorbed" the share of
// walks that end there, "hops_absorbed" and "hops_landed" the hops of the
// walks that end there and of those that end on a conductor.
void BM_WalkToAbsorbingWindow(benchmark::State& state, example_run& (*layout)()) {
    example_run& run = layout();
    const circuit_layout::window_def window = run.layout.set_window_for_master(&run.bundle.master);
    default_walker<equal_layer_index, default_transfer_domain<true>> walker(
        run.bundle.package, run.bundle.package.surface, window);
    walker.set_seed(1);
    for (int i = 0; i < 2000; ++i) walker.walk();
    std::int64_t hops = 0, absorbed = 0, absorbed_hops = 0;
    for (auto _ : state) {
        const walk_finish_info& r = walker.walk().front();
        hops += r.hops;
        if (r.destination == nullptr) {
            ++absorbed;
            absorbed_hops += r.hops;
        }
    }
    state.SetItemsProcessed(state.iterations());
    const double walks = static_cast<double>(state.iterations());
    const double landed = walks - static_cast<double>(absorbed);
    state.counters["hops"] = benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kIsRate);
    state.counters["hops_per_walk"] = static_cast<double>(hops) / walks;
    state.counters["absorbed"] = static_cast<double>(absorbed) / walks;
    // Hops of the walks the window ends and of those a conductor ends.
    state.counters["hops_absorbed"] = absorbed > 0 ? static_cast<double>(absorbed_hops) / absorbed : 0.0;
    state.counters["hops_landed"] = landed > 0 ? static_cast<double>(hops - absorbed_hops) / landed : 0.0;
}
BENCHMARK_CAPTURE(BM_WalkToAbsorbingWindow, crossing_wires, crossing_wires_absorbing);
BENCHMARK_CAPTURE(BM_WalkToAbsorbingWindow, lone_cube, lone_cube);

// One hop's nearest-conductor query as the walker makes it, on the crossing
// wires, with the window taken as no boundary, reflecting or absorbing: the
// difference is what the window's distances cost a hop. The absorbing
// window's faces are moved far off, so that they bound no cube and the
// queries are the same.
void BM_HopQuery(benchmark::State& state) {
    example_run& run = crossing_wires();
    circuit_layout::window_def window = run.layout.raw.window;
    window.boundary = static_cast<int>(state.range(0));
    if (window.boundary == 1) window.window = window.window.grown(1e6);
    default_walker<equal_layer_index, default_transfer_domain<true>> walker(
        run.bundle.package, run.bundle.package.surface, window);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const cuboid_t& box = run.layout.raw.window.window;
    std::vector<point3> points;
    while (points.size() < 4096) {
        point3 p;
        for (int a = 0; a < 3; ++a)
            p.coord[a] =
                box.min.coord[a].value + u(random) * (box.max.coord[a].value - box.min.coord[a].value);
        walker.point = p;
        walker.query_nearest(true);
        if (walker.domain.state != 0) points.push_back(p);
    }
    // An iteration queries every point once, so that each costs the same.
    for (auto _ : state) {
        for (const point3& p : points) {
            walker.point = p;
            walker.query_nearest(true);
            benchmark::DoNotOptimize(walker.domain.distance);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_HopQuery)->Arg(0)->Arg(2)->Arg(1);

// Whole walks that land on floating conductors, counting each landing and
// jumping off; "hops" is the hop rate, floating jumps included.
void BM_WalkFloating(benchmark::State& state) {
    example_run& run = floating_wire();
    default_walker<equal_layer_index, default_transfer_domain<true>> walker(
        run.bundle.package, run.bundle.package.surface, run.layout.raw.window);
    walker.set_seed(1);
    for (int i = 0; i < 2000; ++i) walker.walk();
    std::int64_t hops = 0, landings = 0;
    for (auto _ : state) {
        const walk_finish_info& r = walker.walk().front();
        hops += r.hops;
        for (const auto& [net, count] : r.visits) landings += count;
    }
    state.SetItemsProcessed(state.iterations());
    const double walks = static_cast<double>(state.iterations());
    state.counters["hops"] = benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kIsRate);
    state.counters["hops_per_walk"] = static_cast<double>(hops) / walks;
    state.counters["landings_per_walk"] = static_cast<double>(landings) / walks;
}
BENCHMARK(BM_WalkFloating);

// Building a walker, as each walking thread of a task does once.
void BM_BuildWalker(benchmark::State& state) {
    example_run& run = crossing_wires();
    for (auto _ : state) {
        random_walker handle;
        handle.initialize(run.bundle.package, run.bundle.package.surface, run.layout.raw.window);
        benchmark::DoNotOptimize(handle.walker.get());
    }
}
BENCHMARK(BM_BuildWalker);

}  // namespace
}  // namespace tolvar

BENCHMARK_MAIN();
