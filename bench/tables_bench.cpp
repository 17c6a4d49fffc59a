#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/table_files.h"
#include "support/configure.h"
#include "support/logger.h"
#include "tables/gft_solver.h"
#include "tables/ggft_solver.h"
#include "tables/online_table_manager.h"
#include "tables/table_database.h"

namespace {

using tolvar::gft_solver;
using tolvar::ggft_solver;
using tolvar::online_table_manager;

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
        const auto layer =
            std::upper_bound(bench_planes.begin(), bench_planes.end(), k) - bench_planes.begin();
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

// 256 layer stacks (two interfaces, 16 planes x 16 contrasts) whose tables
// all sit in the shared cache: the per-hop path of the on-line layered kind.
struct hit_stacks {
    std::vector<std::vector<double>> z, eps;
    hit_stacks() {
        for (int p = 0; p < 16; ++p)
            for (int e = 0; e < 16; ++e) {
                z.push_back({0.0, 0.37 * (p + 2), 0.37 * (p + 5)});
                eps.push_back({3.9, 1.0 + 0.4 * e, 7.0});
            }
        online_table_manager warm;
        for (std::size_t s = 0; s < z.size(); ++s) warm.get_GFT(z[s], eps[s], 8.88, 0.5);
        // A call whose count is a multiple of 200,000 merges what is left.
        warm.gft_calls = 199999;
        warm.get_GFT(z[0], eps[0], 8.88, 0.5);
    }
};

const hit_stacks& stacks() {
    static const hit_stacks s;
    return s;
}

// Hits per second, each thread with its own manager as each walker has.
void BM_SharedCacheHit(benchmark::State& state) {
    const hit_stacks& s = stacks();
    online_table_manager m;
    std::size_t k = static_cast<std::size_t>(state.thread_index()) * 37;
    for (auto _ : state) {
        k = (k + 1) % s.z.size();
        benchmark::DoNotOptimize(m.get_GFT(s.z[k], s.eps[k], 8.88, 0.5));
    }
    state.SetItemsProcessed(state.iterations());
    if (m.solve_time != 0.0) state.SkipWithError("a hit solved");
}
BENCHMARK(BM_SharedCacheHit)->Threads(1)->Threads(8)->UseRealTime();

// Largest resident set of the process so far, in MiB (VmHWM).
double peak_resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            double kib = 0.0;
            status >> kib;
            return kib / 1024.0;
        }
    return 0.0;
}

// Loading the whole four-slab set (six files, 75 MB, 13,718 records) into a
// fresh table database, as a run of the approx mode with table files does.
void BM_LoadFourSlabSet(benchmark::State& state) {
    tolvar::testing::scratch_folder scratch;
    tolvar::testing::home_guard home(scratch / "home");
    tolvar::testing::write_slab_set(scratch / "tables/");
    tolvar::configure cfg;
    cfg.table.table_online = tolvar::configure::table_arg::none;
    cfg.layout.multi_dielectric = tolvar::configure::layout_arg::approx;
    cfg.table.table_approx = scratch / "tables";
    const std::vector<double> layers = {0, 0, 0, 0, 0, 3.9, 7.0, 0, 0, 0, 0, 0};
    tolvar::logger::instance().initialize(-1, nullptr);  // no debug lines
    const double before = peak_resident_mib();
    std::size_t groups = 0;
    for (auto _ : state) {
        tolvar::table_database db;
        db.load_permittivities(cfg, layers, false);
        groups = db.cmpr_equal_layer.groups.size();
        benchmark::DoNotOptimize(db.cmpr_equal_layer.order.data());
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["peak_MiB_before"] = before;
    state.counters["peak_MiB"] = peak_resident_mib();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75174640);
}
BENCHMARK(BM_LoadFourSlabSet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
