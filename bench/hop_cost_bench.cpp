// The cost of a hop on a generated bus: whole walks of one master, in-process
// on one thread, with the conductor index that "auto" picks (above 10,000
// blocks the refined lists of grid-none-nd) and with the one it picks for
// small layouts (hybrid-none). Prints walks, hops and the time per hop of the
// extraction alone. Instructions per hop come from an instruction counter
// run over the walks alone, e.g.
//
//   valgrind --tool=callgrind --toggle-collect='*default_walker*::walk()'
//            --toggle-collect='tolvar::gft_solver::solve_pack*'
//            hop_cost_bench --benchmark_filter='BM_hop_cost/100000/0'
//
// on one command line, which leaves out the preparation and the on-line tables' solves, divided
// by the hops printed. Arguments: the block count and the index (0 auto, 1
// hybrid-none). The bus is three wire layers over a ground plane with one
// master, as `generate_layout --blocks N --layers 3 --masters 1` writes it.
// TOLVAR_BENCH_PRECISION changes the precision (default 0.01).

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "app/problem_manager.h"
#include "extraction/tolvar_result.h"
#include "layout_generator.h"
#include "run_bench_support.h"
#include "support/configure.h"

namespace {

using namespace tolvar;

void BM_hop_cost(benchmark::State& state) {
    bench::scratch s("tolvar-hop-bench-");
    bench::layout_settings layout;
    layout.blocks = state.range(0);
    layout.wire_layers = 3;
    layout.masters = 1;
    const std::string input = (s.dir / "bus.cap3d").string();
    bench::write_layout_file(input, layout);

    double seconds = 0, walks = 0, hops = 0;
    for (auto _ : state) {
        configure c = bench::quiet_run(input, (s.dir / "bus.out").string(), 1,
                                       bench::setting("TOLVAR_BENCH_PRECISION", 0.01));
        if (state.range(1) == 1) c.spacemgr.spacemgr_type = configure::spacemgr_arg::hybrid_none;
        problem_manager_impl m(c);
        if (!m.initialize()) throw std::runtime_error("the run ended in preparation");
        const auto start = std::chrono::steady_clock::now();
        m.extract_all();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const tolvar_result& r : m.results) {
            walks += static_cast<double>(r.walks);
            hops += static_cast<double>(r.hops);
        }
        m.close_outputs();
    }
    state.counters["walks"] = walks;
    state.counters["hops"] = hops;
    state.counters["hops_per_walk"] = walks > 0 ? hops / walks : 0;
    state.counters["ns_per_hop"] = hops > 0 ? 1e9 * seconds / hops : 0;
}
BENCHMARK(BM_hop_cost)
    ->ArgsProduct({{30000, 100000, 1000000}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
