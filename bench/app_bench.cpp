// Preparation of a run whose master is one large star-shaped polygon (half
// its vertices reflex, so its convex split gives about two pieces for every
// three vertices) over a ground plate: reading and splitting the layout,
// the grids and the contact check, then the master's Gaussian surface. No
// walks are made.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/problem_manager.h"
#include "extraction/extraction_task.h"

namespace {

using namespace tolvar;

// A star of n vertices on radii 5 and 4 (times `scale`) round (5, 5) x scale;
// the scale keeps its thinnest pieces well above the walk's resolution.
std::string star_layout(int n, double scale) {
    std::string coords;
    char text[64];
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = (i % 2 == 0 ? 5.0 : 4.0) * scale;
        std::snprintf(text, sizeof text, "%.9f %.9f ", 5 * scale + r * std::cos(a),
                      5 * scale + r * std::sin(a));
        coords += text;
    }
    const double s = scale;
    char head[512];
    std::snprintf(head, sizeof head,
                  "<cap3d>\n<window> name w v1(%g, %g, -1) v2(%g, %g, 4) neumann </window>\n"
                  "<plate_medium> name oxide diel 3.9 z_top 4 </plate_medium>\n"
                  "<conductor> name plate\n  <block> name p0 basepoint(0, 0, 0) v1(%g, 0, 0) v2(0, %g, 0) "
                  "hvector(0, 0, 0.5) </block>\n</conductor>\n<conductor> name a\n"
                  "  <poly> name a basepoint(0, 0, 1) hvector(0, 0, 0.6) <coord> ",
                  -s, -s, 11 * s, 11 * s, 10 * s, 10 * s);
    return std::string(head) + coords +
           "</coord> </poly>\n</conductor>\n<task> <capacitance> a </capacitance> </task>\n</cap3d>\n";
}

void BM_prepare_star(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("tolvar-app-bench-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/star.cap3d") << star_layout(n, n / 5.0);
    for (auto _ : state) {
        configure c;
        c.input.input_name = dir + "/star.cap3d";
        c.output.out_file = dir + "/star.out";
        c.logging.enable_log = false;
        c.logging.log_level = 3;
        c.output.std_output = false;
        c.spacemgr.thread_num = 1;
        problem_manager_impl m(c);
        if (!m.initialize()) {
            state.SkipWithError("the run ended in preparation");
            break;
        }
        wire_net* master = m.layout.masters.front();
        master->construct_gauss_blocks();
        {
            tolvar_result result;
            result.master_name = master->name;
            extraction_task task(&m.config, &m.layout, &m.index, &m.tables, &m.printer, &m.wire_grid,
                                 &m.medium_grid, master, result);
            task.initialize();
            state.counters["pieces"] = static_cast<double>(master->blocks.size());
            state.counters["boxes"] = static_cast<double>(task.surface.boxes.size());
        }
        master->destruct_gauss_blocks();
        m.close_outputs();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_prepare_star)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
