// Figures for the support pieces that sit on a walk's path or around every task.
#include <benchmark/benchmark.h>

#include <string>

#include "support/random.h"
#include "support/thread_pool.h"
#include "support/writer.h"

namespace {

using namespace tolvar;

// The unit draw taken on every hop.
void random_unit_draw(benchmark::State& state) {
    Sea::Random r;
    r.set_seed(5489);
    double sum = 0;
    for (auto _ : state) {
        sum += r();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(random_unit_draw);

// Seeding, done once per walker.
void random_set_seed(benchmark::State& state) {
    Sea::Random r;
    long long s = 1;
    for (auto _ : state) {
        r.set_seed(s++);
        benchmark::DoNotOptimize(r.next());
    }
}
BENCHMARK(random_set_seed);

// Seeding four engines at once, as consistency mode does for every four
// chunks: the time per iteration is that of four seeds.
void random_seed_group(benchmark::State& state) {
    Sea::mt19937_engine e[Sea::Random::group];
    long long s = 1;
    for (auto _ : state) {
        long long const seeds[Sea::Random::group] = {s, s + 1, s + 2, s + 3};
        s += Sea::Random::group;
        Sea::Random::seed_group(seeds, {&e[0], &e[1], &e[2], &e[3]});
        benchmark::DoNotOptimize(e[0]());
    }
}
BENCHMARK(random_seed_group);

// Overhead of handing out one job index in the per-master pool.
void thread_pool_empty_jobs(benchmark::State& state) {
    sea::thread_pool pool(static_cast<int>(state.range(0)));
    std::function<void(int)> job = [](int i) { benchmark::DoNotOptimize(i); };
    for (auto _ : state) pool.run(1000, job);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(thread_pool_empty_jobs)->Arg(1)->Arg(4);

// One formatted progress line into a string.
void string_writer_format(benchmark::State& state) {
    std::string s;
    sea::string_writer w(&s);
    for (auto _ : state) {
        s.clear();
        w("Online Info. %s %lld walks, error %.4f%%", "net", 123456LL, 0.4321);
    }
    benchmark::DoNotOptimize(s);
}
BENCHMARK(string_writer_format);

}  // namespace

BENCHMARK_MAIN();
