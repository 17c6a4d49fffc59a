#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tables/ggft_solver.h"
#include "tables/gft_solver.h"

namespace {

using tolvar::ggft_solver;
using tolvar::gft_solver;

// A three-interface stack with one-cell layers and a 100:1 contrast.
const std::vector<int> bench_planes{5, 11, 12};
const std::vector<double> bench_eps{1.0, 3.9, 100.0, 7.0};

// One layered solve per family: what a cache miss of the on-line tables costs.
void BM_LayeredSolve(benchmark::State& state) {
    gft_solver solver;
    const auto code = static_cast<gft_solver::solver_code>(state.range(0));
    for (auto _ : state) {
        solver.solve_pack(code, bench_planes, bench_eps);
        benchmark::DoNotOptimize(solver.gft_result.face_cdf[0]);
    }
}
BENCHMARK(BM_LayeredSolve)->Arg(0)->Arg(1)->Arg(2)->ArgName("code")->Unit(benchmark::kMicrosecond);

void BM_HomogeneousSolve(benchmark::State& state) {
    gft_solver solver;
    for (auto _ : state) {
        solver.solve_single();
        benchmark::DoNotOptimize(solver.wvtx_result.total);
    }
}
BENCHMARK(BM_HomogeneousSolve)->Unit(benchmark::kMicrosecond);

// One voxel solve of the same stack on one core (the solver keeps Eigen's
// products on the calling thread).
void BM_VoxelSolve(benchmark::State& state) {
    ggft_solver solver;
    for (int k = 0; k < 24; ++k) {
        const auto layer = std::upper_bound(bench_planes.begin(), bench_planes.end(), k) - bench_planes.begin();
        std::fill(solver.eps.begin() + 576 * k, solver.eps.begin() + 576 * (k + 1), bench_eps[layer]);
    }
    const auto code = static_cast<ggft_solver::solver_code>(state.range(0));
    for (auto _ : state) {
        solver.solve(code);
        benchmark::DoNotOptimize(solver.result[0]);
    }
    state.counters["iterations"] = static_cast<double>(solver.solver.iterations());
}
BENCHMARK(BM_VoxelSolve)->Arg(0)->Arg(1)->ArgName("code")->Unit(benchmark::kMillisecond);

void BM_VoxelSolverConstruction(benchmark::State& state) {
    for (auto _ : state) {
        ggft_solver solver;
        benchmark::DoNotOptimize(solver.result[0]);
    }
}
BENCHMARK(BM_VoxelSolverConstruction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
