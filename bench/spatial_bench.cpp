// Nearest-conductor queries per second, for every pairing of the conductor
// index, on a bus of wires over a ground plane of 10,000 and of 1,000,000
// blocks. The points follow walks: each hop jumps to the surface of the cube
// the previous answer allows, and the two caches are kept from hop to hop as
// a walker keeps them. Build times are reported as counters.
//
// The grid-none-nd pairing, which "auto" picks above 10,000 blocks, is also
// built and queried with its cells' lists kept whole ("whole"), against the
// refined lists it builds by default, at 10,000, 100,000 and 1,000,000
// blocks; the build benchmarks report the list entries per block.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/hop_points.h"
#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "spatial/basic_space_manager.h"
#include "spatial/index_options.h"
#include "spatial/space_manager.h"

namespace {

using namespace tolvar;
using kind = kinds::spacemgr_kind;

// Four metal layers of wires 0.1 wide at a pitch of 0.2, cut into segments
// 2 long with gaps of 0.2, running along x on even layers and along y on
// odd ones, over a ground plane that fills the window.
std::unique_ptr<circuit_layout> make_bus(int blocks) {
    auto layout = std::make_unique<circuit_layout>();
    auto& raw = layout->raw;
    raw.net_store.emplace_back("BUS", false);
    raw.net_store.emplace_back("GROUND", false);
    wire_net* bus = &raw.net_store[0];
    wire_net* ground = &raw.net_store[1];
    const int layers = 4;
    const int per_layer = blocks / layers;
    // Square footprint: tracks x 0.2 = segments x 2.2.
    const int segments = std::max(1, static_cast<int>(std::sqrt(per_layer / 11.0)));
    const int tracks = (blocks - 1 - (layers - 1) * per_layer + segments - 1) / segments;
    const double along = segments * 2.2, across = tracks * 0.2;
    auto add = [&](wire_net* net, const cuboid_t& b) {
        raw.block_store.emplace_back("b", shape_t(b), 0);
        wire_block* block = &raw.block_store.back();
        block->net = net;
        net->blocks.push_back(block);
        layout->all_blocks.push_back(block);
    };
    // Every layer gets its share, the last layer the rest, so that with the
    // ground plane there are exactly `blocks` blocks.
    for (int l = 0; l < layers; ++l) {
        const double z0 = 1.0 + l * 1.0, z1 = z0 + 0.3;
        const int count = l + 1 < layers ? per_layer : blocks - 1 - (layers - 1) * per_layer;
        for (int i = 0; i < count; ++i) {
            const int t = i / segments, s = i % segments;
            const double u0 = s * 2.2, u1 = u0 + 2.0, v0 = t * 0.2, v1 = v0 + 0.1;
            add(bus,
                l % 2 == 0 ? cuboid_t{{u0, v0, z0}, {u1, v1, z1}} : cuboid_t{{v0, u0, z0}, {v1, u1, z1}});
        }
    }
    const double extent = std::max(along, across);
    const cuboid_t conductors{{0, 0, 1.0}, {extent, extent, 1.0 + 3.0 + 0.3}};
    const double margin = std::min(60.0, extent);  // 600 wire widths, or the conductor box
    raw.window.boundary = 1;
    raw.window.window = conductors.grown(margin);
    raw.window.critical_box = conductors.grown(margin / 2);
    const cuboid_t& w = raw.window.window;
    add(ground, {{w.min.coord[0], w.min.coord[1], 0.0}, {w.max.coord[0], w.max.coord[1], 0.5}});
    layout->wire_width = 0.1;
    layout->cuboid_count = static_cast<int>(layout->all_blocks.size());
    layout->prism_count = 0;
    const double footprint = static_cast<double>(layout->all_blocks.size() - 1) * 0.1 * 2.0;
    layout->volume_ratio = footprint / (extent * extent * layers);
    return layout;
}

// Hop points of walks through the layout: from each point, jump to a random
// point on the surface of the cube of the nearest distance; start again at a
// random point of the critical box on reaching a conductor or the window.
std::vector<point3> walk_points(const circuit_layout& layout, const space_manager& index, std::size_t count) {
    return test_support::hop_points(index, layout.raw.window.critical_box, layout.raw.window.window, 7,
                                    count);
}

struct prepared {
    int blocks = 0;
    kind type = kind::auto_kind;
    std::unique_ptr<circuit_layout> layout;
    space_manager index;
    std::vector<point3> points;
    double build_seconds = 0;
    kind chosen = kind::auto_kind;
};

// One layout and index at a time: the 1,000,000-block indexes are large.
prepared& prepare(int blocks, kind type) {
    static prepared held;
    static std::vector<point3> points[2];
    if (held.layout && held.blocks == blocks && held.type == type) return held;
    if (!held.layout || held.blocks != blocks) {
        held.index = space_manager();
        held.layout = make_bus(blocks);
    }
    held.blocks = blocks;
    held.type = type;
    index_options config;
    config.spacemgr_type = type;
    held.chosen = space_manager::choose(config, *held.layout);
    held.index = space_manager();
    const auto begin = std::chrono::steady_clock::now();
    held.index.initialize(config, *held.layout);
    held.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The same hops for every pairing of one layout, traced with the first
    // pairing built.
    std::vector<point3>& trace = points[blocks > 100000 ? 1 : 0];
    if (trace.empty()) trace = walk_points(*held.layout, held.index, 1 << 16);
    held.points = trace;
    return held;
}

// Asks `index` for the hop points in turn, keeping the two caches from hop
// to hop as a walker does.
template <class index_type>
void query_points(benchmark::State& state, const index_type& index, const std::vector<point3>& points) {
    candidate_list_cache a{}, b{};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.nearest(points[i], 1e9, a, b));
        i = (i + 1) & (points.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void nearest_queries(benchmark::State& state, int blocks, kind type) {
    prepared& p = prepare(blocks, type);
    query_points(state, p.index, p.points);
    state.counters["build_s"] = p.build_seconds;
    state.counters["pairing"] = static_cast<double>(p.chosen);
}

const std::pair<kind, const char*> pairings[] = {
    {kind::grid_none_nd, "grid-none-nd"},     {kind::auto_kind, "auto"},
    {kind::hybrid_none, "hybrid-none"},       {kind::hybrid_hybrid, "hybrid-hybrid"},
    {kind::hybrid_simple, "hybrid-simple"},   {kind::hybrid_grid, "hybrid-grid"},
    {kind::hybrid_grid_nd, "hybrid-grid-nd"}, {kind::octree_none, "octree-none"},
    {kind::octree_octree, "octree-octree"},   {kind::simple_none, "simple-none"},
    {kind::simple_simple, "simple-simple"},
};

// The grid-none-nd pairing built directly, refined or with whole lists, and
// the pairing "auto" picks below 10,000 blocks (hybrid-none), over the same
// layout and hop points.
using grid_none_nd = basic_space_manager<grid_none_nd_manager, unused_spacemgr>;
using hybrid_none =
    basic_space_manager<basic_grid_spacemgr<octree_node<spacemgr_all>, 20, 16>, unused_spacemgr>;
enum class form { refined, whole, hybrid };

std::unique_ptr<space_manager_interface> build_form(const circuit_layout& layout, form f) {
    index_options config;
    if (f == form::hybrid) {
        auto index = std::make_unique<hybrid_none>();
        index->initialize(config, layout);
        return index;
    }
    auto index = std::make_unique<grid_none_nd>();
    index->manager_a.refine_lists = f == form::refined;
    index->initialize(config, layout);
    return index;
}

struct grid_prepared {
    int blocks = 0;
    form shape = form::refined;
    std::unique_ptr<circuit_layout> layout;
    std::unique_ptr<space_manager_interface> index;
    std::vector<point3> points;
};

// One layout and index at a time, as above; the hop points are traced with
// the grid-none-nd pairing.
grid_prepared& prepare_form(int blocks, form f) {
    static grid_prepared held;
    if (held.index && held.blocks == blocks && held.shape == f) return held;
    held.index.reset();
    if (!held.layout || held.blocks != blocks) {
        held.layout = make_bus(blocks);
        held.points.clear();
    }
    held.blocks = blocks;
    held.shape = f;
    held.index = build_form(*held.layout, f);
    if (held.points.empty()) {
        space_manager reference;
        index_options config;
        config.spacemgr_type = kind::grid_none_nd;
        reference.initialize(config, *held.layout);
        held.points = walk_points(*held.layout, reference, 1 << 16);
    }
    return held;
}

void form_queries(benchmark::State& state, int blocks, form f) {
    grid_prepared& p = prepare_form(blocks, f);
    query_points(state, *p.index, p.points);
}

// One build of grid-none-nd per iteration. Counters: list entries, leaf
// entries and sub-cells per block, and the bytes they take per block.
void grid_build(benchmark::State& state, int blocks, bool refine) {
    const std::unique_ptr<circuit_layout> layout = make_bus(blocks);
    index_options config;
    double entries = 0, leaf_entries = 0, leaf_bytes = 0, sub_cells = 0, cells = 0;
    for (auto _ : state) {
        auto index = std::make_unique<grid_none_nd>();
        index->manager_a.refine_lists = refine;
        index->initialize(config, *layout);
        state.PauseTiming();
        const auto& grid = index->manager_a;
        entries = leaf_entries = leaf_bytes = sub_cells = 0;
        cells = static_cast<double>(grid.cell_count);
        for (std::uint64_t i = 0; i < grid.cell_count; ++i) {
            const candidate_list& list = grid.cells[i].list;
            entries += static_cast<double>(list.candidates.size());
            if (list.refined) {
                const double count = static_cast<double>(list.refined->entry_count());
                leaf_entries += count;
                leaf_bytes += count * (list.refined->wide || list.refined->packed ? 2 : 1) +
                              static_cast<double>(list.refined->steps.size());
                sub_cells += static_cast<double>(list.refined->nodes.size());
            }
        }
        index.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(blocks);
    state.counters["entries_per_block"] = entries / n;
    state.counters["leaf_entries_per_block"] = leaf_entries / n;
    state.counters["sub_cells_per_block"] = sub_cells / n;
    state.counters["cells"] = cells;
    state.counters["list_bytes_per_block"] = (entries * sizeof(candidate_list::candidate) + leaf_bytes +
                                              sub_cells * sizeof(candidate_list::sub_cell)) /
                                             n;
}

int register_all() {
    const std::pair<form, const char*> forms[] = {
        {form::refined, "refined"}, {form::whole, "whole"}, {form::hybrid, "hybrid-none"}};
    for (int blocks : {10000, 100000, 1000000}) {
        for (bool refine : {true, false}) {
            const std::string label =
                std::string("grid_build/") + (refine ? "refined/" : "whole/") + std::to_string(blocks);
            benchmark::RegisterBenchmark(label.c_str(), grid_build, blocks, refine)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
        for (const auto& [f, name] : forms) {
            const std::string label = std::string("form_nearest/") + name + "/" + std::to_string(blocks);
            benchmark::RegisterBenchmark(label.c_str(), form_queries, blocks, f);
        }
    }
    for (int blocks : {10000, 1000000})
        for (const auto& [type, name] : pairings) {
            const std::string label = std::string("nearest/") + name + "/" + std::to_string(blocks);
            auto* b = benchmark::RegisterBenchmark(label.c_str(), nearest_queries, blocks, type);
            // A simple manager scans every block at each query.
            if (blocks > 100000 && (type == kind::simple_none || type == kind::simple_simple))
                b->Iterations(200);
        }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
