// Gaussian surfaces: one start-point draw on a master of 100 blocks (called
// once per walk), building that surface, and entering boxes into the overlap
// index by list and by grid on either side of the switch at 3000 boxes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "support/configure.h"
#include "support/logger.h"

namespace {

using namespace tolvar;

// Builds a cuboid from its two corners exactly as given, with no reordering, so every caller
// passes the low corner first.
cuboid_t box_of(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {point3{x0, y0, z0}, point3{x1, y1, z1}};
}

// A comb master of `teeth` wires joined by a spine, between two neighbour
// nets, over a three-layer stack with a few conformal blocks.
struct comb_layout {
    // Declared before layout so that it is constructed first: layout is handed its address as it
    // is built.
    configure settings;
    circuit_layout layout{&settings};
    wire_grid_t wire_grid;
    medium_grid_t medium_grid;
    // Points into layout.raw.net_store once the constructor has run; the destructor relies on it
    // being set.
    wire_net* master = nullptr;

    explicit comb_layout(int teeth) {
        logger::instance().initialize(4, nullptr);  // quiet: every channel discards
        layout.raw.wire_block_layer_names.assign(1, "M1");
        layout.raw.layer_types["M1"] = "conductor";
        layout.wire_width = 0.1;
        layout.mean_wire_width = 0.1;
        // The spine runs 2 units past the teeth. With 99 teeth, length is 41.6 and the last tooth
        // spans x 40.2 to 40.3.
        const double length = 0.4 * teeth + 2;
        // The window reaches 20 units beyond the comb on every side in x. The extended box reaches
        // only 4.
        layout.raw.window.window = box_of(-20, -20, -10, length + 20, 30, 10);
        layout.raw.window.boundary = 1;
        layout.raw.window.extended_box = box_of(-4, -4, -4, length + 4, 14, 4);

        // Three stacked layers meeting at z = 0 and z = 1. The wires, at z 0.2 to 0.4, lie wholly
        // in the middle one, whose top matches dielectric_top below.
        std::vector<medium_tag> tags{{-1e9, 0.0, 3.9}, {0.0, 1.0, 2.5}, {1.0, 1e9, 3.0}};
        for (const medium_tag& t : tags)
            layout.media.push_back(&layout.raw.medium_store.emplace_back("layer", t.permittivity));
        layout.layers.initialize(tags);
        layout.dielectric_top = layout.stratified_top = 1.0;

        master = &net("master");
        // The spine spans the whole length at y 0 to 0.2. Each tooth rises from y = 0.2 to 8, so
        // it touches the spine and belongs to the same net.
        block(*master, box_of(0, 0, 0.2, length, 0.2, 0.4), "spine");
        for (int i = 0; i < teeth; ++i) {
            const double x = 0.4 * i + 1;
            block(*master, box_of(x, 0.2, 0.2, x + 0.1, 8, 0.4), "tooth" + std::to_string(i));
        }
        wire_net& left = net("left");
        wire_net& right = net("right");
        // The neighbours run the full length, 0.8 below the spine and 1.0 above the tooth tips.
        block(left, box_of(0, -1, 0.2, length, -0.8, 0.4), "l");
        block(right, box_of(0, 9, 0.2, length, 9.2, 0.4), "r");

        std::vector<const medium_block*> conformal;
        // Eight liner blocks of permittivity 4.2, each with its own medium, cross the teeth at y 3
        // to 4. They start at x = length / 8 · i, and their conformal indices run from 1 to 8.
        for (int i = 0; i < 8; ++i) {
            medium_net& m = layout.raw.medium_store.emplace_back("liner", 4.2);
            layout.media.push_back(&m);
            const double x = length / 8 * i;
            medium_block& b =
                layout.raw.medium_block_store.emplace_back(shape_t(box_of(x, 3, 0, x + 1, 4, 1)), 0.0);
            b.medium = &m;
            b.conformal_index = static_cast<std::uint64_t>(i + 1);
            layout.medium_blocks.push_back(&b);
            conformal.push_back(&b);
        }
        layout.has_conformal = true;
        // The grids are built after every wire and liner block exists, since each is handed the
        // finished list. The master's Gaussian blocks are set up last.
        wire_grid.initialize(layout.all_blocks, layout.raw.window.window, 1, 4);
        medium_grid.initialize(conformal, layout.raw.window.window, 1, 8);
        master->construct_gauss_blocks();
    }
    // Undoes the construct_gauss_blocks call made at the end of the constructor.
    ~comb_layout() { master->destruct_gauss_blocks(); }

    wire_net& net(const std::string& name) {
        wire_net& n = layout.raw.net_store.emplace_back(name, false);
        layout.all_nets.push_back(&n);
        return n;
    }
    void block(wire_net& owner, const cuboid_t& c, const std::string& name) {
        wire_block& b = layout.raw.block_store.emplace_back(name, shape_t(c), 0);
        b.net = &owner;
        owner.blocks.push_back(&b);
        layout.all_blocks.push_back(&b);
    }
    // Each call builds and initialises a fresh surface for the master over this comb's settings,
    // layout and grids. That is why BM_BuildSurface times the whole construction.
    std::unique_ptr<gaussian_surface> surface() {
        auto s = std::make_unique<gaussian_surface>(&settings, &layout, &wire_grid, &medium_grid);
        s->initialize(master);
        return s;
    }
};

void BM_StartPointDraw(benchmark::State& state) {
    comb_layout comb(99);  // the spine and 99 teeth: 100 boxes
    auto s = comb.surface();
    // Checked before timing starts, so a broken build reports an error instead of timing draws on
    // a wrong surface.
    if (!s->valid || s->boxes.size() != 100) {
        state.SkipWithError("the comb surface did not build");
        return;
    }
    Sea::Random rng;
    // A fixed seed makes the sequence of draws, and so trials_per_draw, repeat from run to run.
    rng.set_seed(1);
    long long trials = 0;
    for (auto _ : state) {
        const surface_point_info p = s->get_random_point(rng);
        trials += p.trials;
        benchmark::DoNotOptimize(p);
    }
    state.counters["boxes"] = static_cast<double>(s->boxes.size());
    // Average of the trials field over all timed draws.
    state.counters["trials_per_draw"] = static_cast<double>(trials) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartPointDraw);

void BM_BuildSurface(benchmark::State& state) {
    comb_layout comb(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(comb.surface());
}
BENCHMARK(BM_BuildSurface)->Arg(99)->Unit(benchmark::kMicrosecond);

// Entering n boxes, each overlapping its two neighbours, by list (up to 3000)
// or by grid (above).
void BM_OverlapIndex(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    comb_layout comb(1);
    // The window is widened to hold all n boxes. For n = 1000 it ends at x = 502, and the last box
    // ends at 501.5.
    comb.layout.raw.window.window = box_of(0, 0, 0, 0.5 * static_cast<double>(n) + 2, 10, 10);
    for (auto _ : state) {
        // Building the surface and appending boxes is untimed. The surface is destroyed at the end
        // of each pass, after timing resumes, so its teardown is counted with prepare_sampling.
        state.PauseTiming();
        gaussian_surface s(&comb.settings, &comb.layout, &comb.wire_grid, &comb.medium_grid);
        double top, sides;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = 1 + 0.5 * static_cast<double>(i);
            s.append_cuboid_box(nullptr, box_of(x, 1, 1, x + 1, 2, 2), 0.5, 0.5, 0.5, top, sides);
        }
        state.ResumeTiming();
        s.prepare_sampling(comb.master);
        benchmark::DoNotOptimize(s.index);
    }
}
BENCHMARK(BM_OverlapIndex)->Arg(1000)->Arg(3000)->Arg(3001)->Arg(10000)->Unit(benchmark::kMillisecond);

// One short wire amid a field of `n` wires of other nets at constant density:
// building its surface reads only the blocks near it, so the time stays the
// same whatever the size of the field.
void BM_SurfaceAmidBlocks(benchmark::State& state) {
    const auto n = static_cast<long>(state.range(0));
    configure settings;
    circuit_layout layout{&settings};
    logger::instance().initialize(4, nullptr);
    layout.raw.wire_block_layer_names.assign(1, "M1");
    layout.raw.layer_types["M1"] = "conductor";
    layout.wire_width = 0.2;
    layout.mean_wire_width = 0.2;
    // The field is laid out roughly square. For n = 10000: 57 columns, width 171, depth 10000 / 57
    // + 1 = 176.
    const long columns = std::max(1L, static_cast<long>(std::sqrt(static_cast<double>(n) / 3.0)));
    const double width = 3.0 * static_cast<double>(columns), depth = static_cast<double>(n / columns + 1);
    layout.raw.window.window = box_of(-5, -5, -2, width + 5, depth + 5, 4);
    layout.raw.window.boundary = 2;
    layout.raw.window.extended_box = layout.raw.window.window;
    std::vector<medium_tag> tags{{-1e9, 0.0, 3.9}, {0.0, 2.0, 2.5}, {2.0, 1e9, 1.0}};
    for (const medium_tag& t : tags)
        layout.media.push_back(&layout.raw.medium_store.emplace_back("layer", t.permittivity));
    layout.layers.initialize(tags);
    layout.dielectric_top = layout.stratified_top = 2.0;
    // Same registration as comb_layout::block, except that every block is named "b".
    auto add = [&](wire_net& owner, const cuboid_t& c) {
        wire_block& b = layout.raw.block_store.emplace_back("b", shape_t(c), 0);
        b.net = &owner;
        owner.blocks.push_back(&b);
        layout.all_blocks.push_back(&b);
    };
    for (long i = 0; i < n; ++i) {
        std::string name = std::to_string(i);
        // Each field wire gets its own net, named "n" followed by its index, for example "n42".
        name.insert(name.begin(), 'n');
        wire_net& other = layout.raw.net_store.emplace_back(std::move(name), false);
        layout.all_nets.push_back(&other);
        // Wires are 2 long in x at a pitch of 3, and 0.2 wide in y at a pitch of 1. This leaves
        // gaps of 1 in x and 0.8 in y.
        const double x = 3.0 * static_cast<double>(i % columns), y = static_cast<double>(i / columns);
        add(other, box_of(x, y, 0.5, x + 2, y + 0.2, 0.7));
    }
    wire_net& master = layout.raw.net_store.emplace_back("master", false);
    layout.all_nets.push_back(&master);
    // The master sits in the middle column, halfway between two rows. For n = 10000 it is at x 84,
    // y 88.5, with 0.3 clear of the rows at 88 and 89.
    const double mx = 3.0 * static_cast<double>(columns / 2), my = std::floor(depth / 2) + 0.5;
    add(master, box_of(mx, my, 0.5, mx + 2, my + 0.2, 0.7));
    wire_grid_t wire_grid;
    medium_grid_t medium_grid;
    wire_grid.initialize(layout.all_blocks, layout.raw.window.window, 1, 8);
    // The medium grid is given no blocks, so this field has no conformal media.
    medium_grid.initialize(std::vector<const medium_block*>{}, layout.raw.window.window, 1, 1);
    master.construct_gauss_blocks();
    for (auto _ : state) {
        gaussian_surface s(&settings, &layout, &wire_grid, &medium_grid);
        s.initialize(&master);
        if (!s.valid) state.SkipWithError("the surface did not build");
        benchmark::DoNotOptimize(s.pieces.data());
        // Overwritten each pass; the value from the last pass is reported.
        state.counters["pieces"] = static_cast<double>(s.pieces.size());
    }
    // Matches the construct_gauss_blocks call made before the loop.
    master.destruct_gauss_blocks();
}
BENCHMARK(BM_SurfaceAmidBlocks)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
