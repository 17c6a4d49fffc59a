// Extraction of the crossing-wires example: walks and hops per second of one
// master's task on one thread and on every core, and the seconds its master
// takes to reach 1 % on its total capacitance; and the walk loop alone,
// around a walker of fixed cost, from 1 to 8 threads, which shows what the
// loop itself (folds every 2000 walks, progress checks, the final merge)
// costs and how it scales. Consistency mode against the normal mode, in
// turns, and each mode alone.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/prepared_run.h"
#include "extraction/extraction_task.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/random.h"
#include "support/result_printer.h"
#include "tables/table_database.h"

namespace {

using namespace tolvar;

// Every logger channel discards, from before the layout is read on.
struct quiet_logger {
    quiet_logger() { logger::instance().initialize(4, nullptr); }
};

// The example prepared as a run prepares it.
struct prepared_example : quiet_logger, test_support::prepared_run {
    prepared_example() : prepared_run(std::string(TOLVAR_SOURCE_DIR) + "/examples/crossing_wires.cap3d") {}

    wire_net& master() {
        for (wire_net* n : layout.masters)
            if (n->name == "h0") return *n;
        throw std::runtime_error("no master h0");
    }
};

prepared_example& example() {
    static prepared_example e;
    return e;
}

struct task_outcome {
    long long walks = 0;
    long long hops = 0;
    double walk_seconds = 0;  // of `execute` alone
    double total = 0;
    double rel_err = 0;
};

// One task of master h0 to the self precision `p` on `threads` threads.
task_outcome run_master(int threads, double p, extraction_task::walker_builder walker = {},
                        bool consistency = false) {
    prepared_example& e = example();
    e.settings.spacemgr.thread_num = threads;
    e.settings.spacemgr.consistency = consistency;
    e.settings.self_precision = p;
    wire_net& master = e.master();
    master.construct_gauss_blocks();
    tolvar_result result;
    result.master_name = master.name;
    task_outcome o;
    {
        extraction_task task(&e.settings, walk_options_of(e.settings), task_options_of(e.settings), &e.layout,
                             &e.index, &e.tables, &e.printer, &e.wire_grid, &e.medium_grid, &master, result);
        if (walker) task.build_walker = walker;
        task.initialize();
        auto const start = std::chrono::steady_clock::now();
        task.execute();
        o.walk_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        task.save_result();
        o.walks = task.caps.net.walks;
        o.hops = task.hops;
    }
    master.destruct_gauss_blocks();
    o.total = result.items.front().value;
    o.rel_err = result.items.front().rel_err;
    return o;
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Throughput: about 1.2 million walks whatever the thread count (each
// thread's target widens with the square root of the count).
void BM_CrossingWiresWalks(benchmark::State& state) {
    int const threads = state.range(0) == 0 ? all_cores() : static_cast<int>(state.range(0));
    long long walks = 0, hops = 0;
    double seconds = 0;
    for (auto _ : state) {
        task_outcome const o = run_master(threads, 0.002);
        walks += o.walks;
        hops += o.hops;
        seconds += o.walk_seconds;
    }
    // Rates over the walks alone: the team's start (every thread builds its
    // walker) and end included, the surface and the result excluded.
    state.counters["threads"] = threads;
    state.counters["walks/s"] = static_cast<double>(walks) / seconds;
    state.counters["hops/s"] = static_cast<double>(hops) / seconds;
}
BENCHMARK(BM_CrossingWiresWalks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

// Seconds to 1 % on the master's total.
void BM_CrossingWiresToOnePercent(benchmark::State& state) {
    int const threads = state.range(0) == 0 ? all_cores() : static_cast<int>(state.range(0));
    task_outcome o;
    for (auto _ : state) o = run_master(threads, 0.01);
    state.counters["threads"] = threads;
    state.counters["walks"] = static_cast<double>(o.walks);
    state.counters["rel_err_%"] = 100 * o.rel_err;
}
BENCHMARK(BM_CrossingWiresToOnePercent)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Consistency mode against the normal mode on 8 threads (and 1), run in turns
// within each iteration (the order swapped every other one), so that both
// see the same load of a shared machine: walks per second of each and their
// ratio.
void BM_CrossingWiresConsistencyAgainstNormal(benchmark::State& state) {
    int const threads = static_cast<int>(state.range(0));
    long long walks[2] = {0, 0};
    double seconds[2] = {0, 0}, cpu[2] = {0, 0};
    auto const cpu_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            int const mode = (turn + k) % 2;  // 0 normal, 1 consistency
            double const cpu_start = cpu_seconds();
            task_outcome const o = run_master(threads, 0.002, {}, mode == 1);
            cpu[mode] += cpu_seconds() - cpu_start;
            walks[mode] += o.walks;
            seconds[mode] += o.walk_seconds;
        }
        ++turn;
    }
    double const normal = static_cast<double>(walks[0]) / seconds[0];
    double const consistent = static_cast<double>(walks[1]) / seconds[1];
    state.counters["normal walks/s"] = normal;
    state.counters["consistency walks/s"] = consistent;
    state.counters["ratio"] = consistent / normal;
    // Per second of processor time: what the walks cost, however much of
    // the machine the run was given.
    state.counters["cpu ratio"] =
        (static_cast<double>(walks[1]) / cpu[1]) / (static_cast<double>(walks[0]) / cpu[0]);
}
BENCHMARK(BM_CrossingWiresConsistencyAgainstNormal)
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(6);

// One mode alone: {threads, 0 normal or 1 consistency}. Small enough to run
// under an instruction counter.
void BM_CrossingWiresMode(benchmark::State& state) {
    int const threads = static_cast<int>(state.range(0));
    bool const consistency = state.range(1) == 1;
    long long walks = 0;
    double seconds = 0;
    for (auto _ : state) {
        task_outcome const o = run_master(threads, 0.005, {}, consistency);
        walks += o.walks;
        seconds += o.walk_seconds;
    }
    state.counters["walks"] = static_cast<double>(walks);
    state.counters["walks/s"] = static_cast<double>(walks) / seconds;
}
BENCHMARK(BM_CrossingWiresMode)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A walker of fixed cost (a few hundred random draws, about the work of a
// short walk) that ends every walk on the master with a weight in [0.5, 1.5).
class fixed_cost_walker : public random_walker_interface {
public:
    explicit fixed_cost_walker(const extraction_task& task)
        : start_(task.master->gauss_blocks().front()), end_(task.master->blocks.front()) {}
    const std::vector<walk_finish_info>& walk() override {
        double sum = 0;
        for (int i = 0; i < 256; ++i) sum += rng();
        records_.clear();
        walk_finish_info r;
        r.gauss = start_;
        r.destination = end_;
        r.weight = sum / 128.0 - 0.5;
        r.trials = 1;
        r.pdf_sum = 1;
        r.hops = 10;
        records_.push_back(r);
        return records_;
    }
    bool diel_warnings() override { return false; }
    std::vector<long long> report() override { return {}; }
    void set_seed(long long s) override { rng.set_seed(s); }

private:
    Sea::Random rng;
    const gauss_block* start_;
    const wire_block* end_;
    std::vector<walk_finish_info> records_;
};

void BM_WalkLoopScaling(benchmark::State& state) {
    int const threads = static_cast<int>(state.range(0));
    auto const walker = [](random_walker& h, const resource_package& p, const gaussian_surface&,
                           circuit_layout::window_def) {
        h.walker = std::make_unique<fixed_cost_walker>(static_cast<const extraction_task&>(p));
    };
    long long walks = 0;
    for (auto _ : state) walks += run_master(threads, 0.0001, walker).walks;
    state.counters["walks/s"] = benchmark::Counter(static_cast<double>(walks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkLoopScaling)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
