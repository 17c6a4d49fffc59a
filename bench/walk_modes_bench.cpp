// Whole walks on the crossing wires in each dielectric mode and table
// setting the walker runs, against the default on-line walk. One row of
// `modes` per setting: its configuration and the table files it reads,
// written once into a scratch folder from tolvar's own solvers, so that the
// walks hop as they would on real tables. "hops" is the hop rate,
// "hops_per_walk" the mean walk length; walks per second are the items.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/prepared_run.h"
#include "common/slab_tables_from_solver.h"
#include "common/solver_tables.h"
#include "common/table_files.h"
#include "layout/circuit_layout.h"
#include "layout/floating_conductors.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "tables/table_database.h"
#include "walker/default_walker.h"
#include "walker/random_walker.h"

namespace tolvar {
namespace {

using online = configure::table_arg::online_mode;

// Table files the modes read, written on first use, removed at exit.
struct table_folder {
    testing::scratch_folder scratch;
    testing::home_guard home{scratch / "home"};
    bool slabs_written = false;

    std::string path() const { return scratch / "tables/"; }
};
table_folder& tables_folder() {
    static table_folder folder;
    return folder;
}

void write_slab_tables() {
    table_folder& f = tables_folder();
    if (f.slabs_written) return;
    // The crossing wires' layers are 4.1 and 3.0: no slab ratio falls below
    // their ratio, and the records below it need no solve.
    testing::write_slab_set_from_solver(f.path(), 3.0 / 4.1);
    f.slabs_written = true;
}

// One mode of the walker: its settings and the table files they need.
struct walk_mode {
    const char* name;
    configure::layout_arg::dielectric_mode dielectric;
    online table_online;
    void (*write_tables)();  // null: the mode reads no table file
};

const walk_mode modes[] = {
    {"approx/online-all", configure::layout_arg::approx, online::online_all, nullptr},
    {"approx/none", configure::layout_arg::approx, online::none, write_slab_tables},
    {"approx/online-gft", configure::layout_arg::approx, online::online_gft, write_slab_tables},
    {"approx/online-wvt", configure::layout_arg::approx, online::online_wvt, write_slab_tables},
    // The layered modes: their sets are written for the stack the pipeline
    // prepares.
    {"two", configure::layout_arg::two, online::none, nullptr},
    {"four", configure::layout_arg::four, online::none, nullptr},
    {"approx2", configure::layout_arg::approx2, online::none, nullptr},
    {"approx2_es", configure::layout_arg::approx2_es, online::none, nullptr},
};

bool walks_on_layered_tables(configure::layout_arg::dielectric_mode mode) {
    return mode == configure::layout_arg::two || mode == configure::layout_arg::four ||
           mode == configure::layout_arg::approx2 || mode == configure::layout_arg::approx2_es;
}

// The layered sets of a mode for the stack the pipeline prepared.
void write_layered_tables(configure::layout_arg::dielectric_mode mode, const dielectric_layers& layers) {
    std::vector<double> stack;
    for (std::size_t k = 5; k + 5 < layers.eps.size(); ++k) stack.push_back(layers.eps[k].value);
    testing::solver_tables::write_run_tables(tables_folder().path(), mode, stack);
}

// Every logger channel discards, from before the layout is read on.
struct quiet_logger {
    quiet_logger() { logger::instance().initialize(4, nullptr); }
};

// The crossing wires prepared as a run prepares them for one mode, with the
// bundle of master h0.
struct mode_run : quiet_logger, test_support::prepared_run {
    test_support::master_package bundle;

    explicit mode_run(const walk_mode& mode)
        : prepared_run(
              std::string(TOLVAR_SOURCE_DIR) + "/examples/crossing_wires.cap3d",
              [&mode](configure& settings) {
                  if (mode.write_tables != nullptr) mode.write_tables();
                  settings.layout.multi_dielectric = mode.dielectric;
                  settings.table.table_online = mode.table_online;
                  settings.table.table_approx = settings.table.table_twolyr = settings.table.table_mullyr =
                      tables_folder().path();
              },
              [&mode](prepared_run& run) {
                  if (walks_on_layered_tables(mode.dielectric))
                      write_layered_tables(mode.dielectric, run.layout.layers);
              }),
          bundle(*this, "h0") {}
};

mode_run& run_of(std::size_t m) {
    static std::map<std::size_t, std::unique_ptr<mode_run>> runs;
    std::unique_ptr<mode_run>& r = runs[m];
    if (!r) r = std::make_unique<mode_run>(modes[m]);
    return *r;
}

// One walk per iteration, on one thread, through the walker the run would
// build for the mode.
void BM_WalkMode(benchmark::State& state) {
    const std::size_t m = static_cast<std::size_t>(state.range(0));
    state.SetLabel(modes[m].name);
    mode_run& run = run_of(m);
    random_walker handle;
    handle.initialize(run.bundle.package, run.bundle.package.surface, run.layout.raw.window);
    handle.walker->set_seed(1);
    // The on-line tables the mode meets are solved once, before the clock.
    for (int i = 0; i < 2000; ++i) handle.walker->walk();
    std::int64_t hops = 0;
    for (auto _ : state)
        for (const walk_finish_info& r : handle.walker->walk()) hops += r.hops;
    state.SetItemsProcessed(state.iterations());
    state.counters["hops"] = benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kIsRate);
    state.counters["hops_per_walk"] = static_cast<double>(hops) / static_cast<double>(state.iterations());
}

void every_mode(benchmark::internal::Benchmark* b) {
    for (std::size_t m = 0; m < std::size(modes); ++m) b->Arg(static_cast<std::int64_t>(m));
    b->ArgName("mode");
}
BENCHMARK(BM_WalkMode)->Apply(every_mode);
// Fixed walk counts for instruction counts: under a counting tool the
// difference of the two runs of a mode is the cost of 20,000 walks.
BENCHMARK(BM_WalkMode)->Apply(every_mode)->Iterations(5000);
BENCHMARK(BM_WalkMode)->Apply(every_mode)->Iterations(25000);

}  // namespace
}  // namespace tolvar

BENCHMARK_MAIN();
