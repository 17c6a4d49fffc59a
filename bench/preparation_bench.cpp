// Preparation (reading, preprocessing, conductor index and block grids) of
// one generated layout of four wire layers, 1,000,000 blocks unless
// TOLVAR_BENCH_BLOCKS says otherwise, on 1 and on 8 threads, run in turns
// (TOLVAR_BENCH_ROUNDS rounds, 2 by default) so that both see the same
// machine: wall and CPU seconds of each, the cores kept busy and the ratio of
// the wall times. On a loaded machine the CPU seconds and the busy cores are
// the figures to trust; the ratio only bounds the speed-up from below.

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

struct cost {
    double wall = 0, cpu = 0;
};

cost prepare(const std::string& input, const std::filesystem::path& dir, int threads) {
    configure c = bench::quiet_run(input, (dir / "wires.out").string(), threads, 0.2);
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    cost spent;
    {
        problem_manager_impl m(c);
        if (!m.initialize()) throw std::runtime_error("the run ended in preparation");
        spent.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        spent.cpu = process_cpu_seconds() - cpu0;
        m.close_outputs();
    }
    return spent;
}

void BM_prepare_wire_layers(benchmark::State& state) {
    scratch s("tolvar-preparation-bench-");
    bench::layout_settings layout;
    layout.blocks = static_cast<long long>(setting("TOLVAR_BENCH_BLOCKS", 1e6));
    layout.wire_layers = 4;
    layout.masters = 8;
    const std::string input = (s.dir / "wires.cap3d").string();
    bench::write_layout_file(input, layout);
    const int rounds = static_cast<int>(setting("TOLVAR_BENCH_ROUNDS", 2));

    cost one, team;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r) {
            const cost a = prepare(input, s.dir, 1);
            const cost b = prepare(input, s.dir, 8);
            one.wall += a.wall;
            one.cpu += a.cpu;
            team.wall += b.wall;
            team.cpu += b.cpu;
        }
    const double runs = static_cast<double>(state.iterations()) * rounds;
    state.counters["wall_1_s"] = one.wall / runs;
    state.counters["wall_8_s"] = team.wall / runs;
    state.counters["cpu_1_s"] = one.cpu / runs;
    state.counters["cpu_8_s"] = team.cpu / runs;
    state.counters["busy_cores_8"] = team.wall > 0 ? team.cpu / team.wall : 0;
    state.counters["speed_up"] = team.wall > 0 ? one.wall / team.wall : 0;
}
BENCHMARK(BM_prepare_wire_layers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
