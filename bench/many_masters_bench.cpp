// Many masters on one generated layout (eight layers of 25 wires of
// alternating direction over a ground plane, 1,001 blocks, every wire a
// master), extracted in-process at "-p 0.01" on 1 and on 8 threads: wall
// seconds, the process's CPU seconds, the cores kept busy (CPU over wall),
// and walks. On an idle machine of 8 cores the ratio of the two wall times
// is the speed-up of the threads; on a loaded one only the CPU figures mean
// anything. TOLVAR_BENCH_PRECISION and TOLVAR_BENCH_MASTERS change the
// precision and the master count.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/problem_manager.h"
#include "layout_generator.h"
#include "run_bench_support.h"
#include "support/configure.h"

namespace {

using namespace tolvar;

using bench::process_cpu_seconds;
using bench::scratch;
using bench::setting;

void BM_many_masters(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    scratch s("tolvar-masters-bench-");
    bench::layout_settings layout;
    layout.blocks = 1000;
    layout.wire_layers = 8;
    layout.wires_per_layer = 25;
    layout.segments_per_wire = 5;
    layout.masters = static_cast<int>(setting("TOLVAR_BENCH_MASTERS", 200));
    const std::string input = (s.dir / "bus.cap3d").string();
    bench::write_layout_file(input, layout);

    long long walks = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        configure c = bench::quiet_run(input, (s.dir / "bus.out").string(), threads,
                                       setting("TOLVAR_BENCH_PRECISION", 0.01));
        problem_manager_impl m(c);
        if (!m.initialize()) throw std::runtime_error("the run ended in preparation");
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        m.extract_all();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpu += process_cpu_seconds() - cpu0;
        m.close_outputs();
        walks += m.total_walks;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wall / runs;
    state.counters["cpu_s"] = cpu / runs;
    state.counters["busy_cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["walks"] = static_cast<double>(walks) / runs;
}
BENCHMARK(BM_many_masters)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
