// Preparation of a run whose master is one large star-shaped polygon (half
// its vertices reflex, so its convex split gives about two pieces for every
// three vertices), or one large circle, over a ground plate: reading and
// splitting the layout, the grids and the contact check, then the master's
// Gaussian surface. No walks are made.
//
// Walks from a disc-shaped conductor: a cylinder, the polygon inscribed in
// it, and that polygon's convex pieces written as separate polygons, with
// the hops and the time per walk.
//
// Whole walks on generated interconnect (four layers of wire segments along x
// and y in turn over a ground plane) of 20,000 and 100,000 blocks, with the
// conductor index that "auto" picks there and with the one it picks below
// 10,000 blocks, on one thread. The hops are a counter; instructions per hop
// come from an instruction counter run over the extraction alone.
//
// The touching-block check of a run of 10,000, 40,000 and 100,000 masters of
// one block each, timed alone after the rest of the preparation.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/option_records.h"
#include "app/problem_manager.h"
#include "extraction/extraction_task.h"
#include "geometry/convex_decomposition.h"

namespace {

using namespace tolvar;

// A folder for one benchmark's layout and out file, removed when the
// benchmark ends.
struct bench_folder {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("tolvar-app-bench-" + std::to_string(::getpid())))
            .string();
    bench_folder() { std::filesystem::create_directories(dir); }
    ~bench_folder() { std::filesystem::remove_all(dir); }
    bench_folder(const bench_folder&) = delete;
    bench_folder& operator=(const bench_folder&) = delete;
    std::string operator/(const std::string& name) const { return dir + "/" + name; }
};

// The settings of a quiet run on one thread of the layout `name`.cap3d in
// `folder`, its out file beside it.
configure quiet_run(const bench_folder& folder, const std::string& name) {
    configure c;
    c.input.input_name = folder / (name + ".cap3d");
    c.output.out_file = folder / (name + ".out");
    c.logging.enable_log = false;
    c.logging.log_level = 3;
    c.output.std_output = false;
    c.spacemgr.thread_num = 1;
    return c;
}

// Prepares the run; false, with the benchmark skipped, when the preparation
// ends the run or fails.
bool prepare(benchmark::State& state, problem_manager_impl& m) {
    try {
        if (m.initialize()) return true;
        state.SkipWithError("the run ended in preparation");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    return false;
}

// Walks and hops of all masters of an extraction.
struct walk_counts {
    std::int64_t walks = 0, hops = 0;
    explicit walk_counts(const std::vector<tolvar_result>& results) {
        for (const tolvar_result& r : results) {
            hops += r.hops;
            walks += r.walks;
        }
    }
};

// A star of n vertices on radii 5 and 4 (times `scale`) round (5, 5) x scale;
// the scale keeps its thinnest pieces well above the walk's resolution. With
// `inner` 5 instead of 4, a circle.
std::string star_layout(int n, double scale, double inner = 4.0) {
    std::string coords;
    char text[64];
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = (i % 2 == 0 ? 5.0 : inner) * scale;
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

// Argument 0: the vertex count; argument 1: 1 for a circle instead of a star.
void BM_prepare_star(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench_folder folder;
    // A circle's split ends in pieces of three or four neighbouring vertices,
    // as thin as the arc between them bulges: at 100,000 vertices the radius
    // must be above some 130,000 for them to stay thicker than the 0.001 the
    // walks resolve; it is 250,000.
    const bool circle = state.range(1) == 1;
    std::ofstream(folder / "star.cap3d") << star_layout(n, circle ? n / 2.0 : n / 5.0, circle ? 5.0 : 4.0);
    for (auto _ : state) {
        problem_manager_impl m(quiet_run(folder, "star"));
        if (!prepare(state, m)) break;
        wire_net* master = m.layout.masters.front();
        master->construct_gauss_blocks();
        {
            tolvar_result result;
            result.master_name = master->name;
            extraction_task task(&m.config, walk_options_of(m.config), task_options_of(m.config), &m.layout,
                                 &m.index, &m.tables, &m.printer, &m.wire_grid, &m.medium_grid, master,
                                 result);
            task.initialize();
            state.counters["pieces"] = static_cast<double>(master->blocks.size());
            state.counters["boxes"] = static_cast<double>(task.surface.boxes.size());
        }
        master->destruct_gauss_blocks();
        m.close_outputs();
    }
}

// About `blocks` blocks: four layers of wires 0.1 wide at a pitch of 0.2,
// cut into segments 2 long with gaps of 0.2, along x on even layers and
// along y on odd ones, 1 apart in z, over a ground plane; the segments of one
// track form one net. The master is a track in the middle of the lowest layer.
std::string bus_layout(int blocks) {
    const int layers = 4, per_layer = blocks / layers;
    const int segments = std::max(1, static_cast<int>(std::sqrt(per_layer / 11.0)));
    const int tracks = std::max(1, per_layer / segments);
    const double extent = std::max(segments * 2.2, tracks * 0.2);
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line,
                  "<cap3d>\n<window> name w v1(%g, %g, 0) v2(%g, %g, %g) neumann </window>\n"
                  "<plate_medium> name oxide diel 3.9 z_top %g </plate_medium>\n"
                  "<conductor> name GROUND\n<block> name g basepoint(%g, %g, 0) v1(%g, 0, 0) v2(0, %g, 0) "
                  "hvector(0, 0, 0.5) </block>\n</conductor>\n",
                  -5.0, -5.0, extent + 5, extent + 5, 10.0, 10.0, -5.0, -5.0, extent + 10, extent + 10);
    text += line;
    for (int l = 0; l < layers; ++l) {
        const double z = 1.0 + l;
        for (int t = 0; t < tracks; ++t) {
            std::snprintf(line, sizeof line, "<conductor> name n%d_%d\n", l, t);
            text += line;
            for (int s = 0; s < segments; ++s) {
                const double u = s * 2.2, v = t * 0.2;
                if (l % 2 == 0)
                    std::snprintf(line, sizeof line,
                                  "<block> name b basepoint(%g, %g, %g) v1(2, 0, 0) v2(0, 0.1, 0) "
                                  "hvector(0, 0, 0.3) </block>\n",
                                  u, v, z);
                else
                    std::snprintf(line, sizeof line,
                                  "<block> name b basepoint(%g, %g, %g) v1(0.1, 0, 0) v2(0, 2, 0) "
                                  "hvector(0, 0, 0.3) </block>\n",
                                  v, u, z);
                text += line;
            }
            text += "</conductor>\n";
        }
    }
    std::snprintf(line, sizeof line, "<task> <capacitance> n0_%d </capacitance> </task>\n</cap3d>\n",
                  tracks / 2);
    return text + line;
}

// Argument 0: the block count; argument 1: 0 for the index "auto" picks, 1
// for hybrid-none, the one it picks below 10,000 blocks.
void BM_walk_bus(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const bench_folder folder;
    std::ofstream(folder / "bus.cap3d") << bus_layout(blocks);
    for (auto _ : state) {
        state.PauseTiming();
        configure c = quiet_run(folder, "bus");
        c.self_precision = 0.02;
        if (state.range(1) == 1) c.spacemgr.spacemgr_type = configure::spacemgr_arg::hybrid_none;
        problem_manager_impl m(c);
        if (!prepare(state, m)) break;
        state.ResumeTiming();
        m.extract_all();
        state.PauseTiming();
        const walk_counts counts(m.results);
        state.counters["hops"] = static_cast<double>(counts.hops);
        state.counters["walks"] = static_cast<double>(counts.walks);
        m.close_outputs();
        state.ResumeTiming();
    }
}

// A conductor 0.6 high over a ground plate in one oxide: a cylinder of radius
// 5 round (5, 5) (n = 0), the polygon of n vertices inscribed in it (one
// polygon, `pieces` false), or that polygon's convex pieces written as
// separate polygons of their own names (`pieces` true).
std::string disc_layout(int n, bool pieces, double precision) {
    std::string body;
    char text[128];
    if (n == 0) {
        body = "  <block> name a basepoint(5, 5, 1.3) radius 5 height 0.6 </block>\n";
    } else {
        nprism_large_t polygon;
        for (int i = 0; i < n; ++i) {
            const double t = 2 * M_PI * (i + 0.5) / n;
            polygon.vertices.push_back({5 + 5 * std::cos(t), 5 + 5 * std::sin(t)});
        }
        polygon.count = polygon.vertices.size();
        std::vector<nprism_large_t> parts;
        if (pieces)
            convex_decomposition(polygon, parts);
        else
            parts.push_back(polygon);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            std::snprintf(text, sizeof text,
                          "  <poly> name a%zu basepoint(0, 0, 1) hvector(0, 0, 0.6) <coord> ",
                          pieces ? k : 0);
            body += text;
            for (const point2& v : parts[k].vertices) {
                std::snprintf(text, sizeof text, "%.12f %.12f ", v.coord[0].value, v.coord[1].value);
                body += text;
            }
            body += "</coord> </poly>\n";
        }
    }
    std::snprintf(text, sizeof text,
                  "</conductor>\n<parameter> self-precision %g coupling-precision %g </parameter>\n",
                  precision, precision);
    return "<cap3d>\n<window> name w v1(-6, -6, 0) v2(16, 16, 8) neumann </window>\n"
           "<plate_medium> name oxide diel 3.9 z_top 8 </plate_medium>\n"
           "<conductor> name g\n"
           "  <block> name plate basepoint(-5, -5, 0) v1(20, 0, 0) v2(0, 20, 0) hvector(0, 0, 0.5) </block>\n"
           "</conductor>\n<conductor> name a\n" +
           body + text + "<task> <capacitance> a </capacitance> </task>\n</cap3d>\n";
}

// Walks from the conductor of `disc_layout` on one thread, to a precision of
// 0.5%; the time is that of the extraction alone. Argument 0: the vertex
// count (0 for the cylinder); argument 1: 1 for the pieces as separate
// polygons; argument 2: the conductor index kind (-1 for "auto"; the
// cylinder also under grid-none-nd, 9, which "auto" picks for the polygons).
void BM_walk_disc(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench_folder folder;
    std::ofstream(folder / "disc.cap3d") << disc_layout(n, state.range(1) == 1, 0.005);
    for (auto _ : state) {
        state.PauseTiming();
        configure c = quiet_run(folder, "disc");
        if (state.range(2) >= 0)
            c.spacemgr.spacemgr_type = static_cast<configure::spacemgr_arg::spacemgr_kind>(state.range(2));
        problem_manager_impl m(c);
        if (!prepare(state, m)) break;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        m.extract_all();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const walk_counts counts(m.results);
        const double walks = static_cast<double>(counts.walks);
        state.counters["walks"] = walks;
        state.counters["hops_per_walk"] = walks > 0 ? static_cast<double>(counts.hops) / walks : 0.0;
        state.counters["us_per_walk"] = walks > 0 ? 1e6 * seconds / walks : 0.0;
        state.counters["blocks"] = static_cast<double>(m.layout.all_blocks.size());
        m.close_outputs();
        state.ResumeTiming();
    }
}

// `masters` one-block nets, all of them masters: wire segments 10 long and
// 0.5 wide at a pitch of 1, 1 apart along their rows, over a ground plane.
std::string many_masters_layout(int masters) {
    const int per_row = std::max(1, static_cast<int>(std::sqrt(masters / 11.0)));
    const int rows = (masters + per_row - 1) / per_row;
    const double x_extent = per_row * 11.0, y_extent = rows * 1.0;
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line,
                  "<cap3d>\n<window> name w v1(-5, -5, 0) v2(%g, %g, 10) neumann </window>\n"
                  "<plate_medium> name oxide diel 3.9 z_top 10 </plate_medium>\n"
                  "<conductor> name GROUND\n<block> name g basepoint(-4, -4, 0) v1(%g, 0, 0) v2(0, %g, 0) "
                  "hvector(0, 0, 0.5) </block>\n</conductor>\n",
                  x_extent + 5, y_extent + 5, x_extent + 8, y_extent + 8);
    text += line;
    for (int k = 0; k < masters; ++k) {
        std::snprintf(
            line, sizeof line,
            "<conductor> name n%d\n<block> name b%d basepoint(%g, %g, 1) v1(10, 0, 0) v2(0, 0.5, 0) "
            "hvector(0, 0, 0.5) </block>\n</conductor>\n",
            k, k, (k % per_row) * 11.0, (k / per_row) * 1.0);
        text += line;
    }
    return text + "<task> <capacitance> TOLVAR_ALL </capacitance> </task>\n</cap3d>\n";
}

// The touching-block check of a prepared run whose every net is a master of
// one block. Argument 0: the master count.
void BM_touching_blocks(benchmark::State& state) {
    const int masters = static_cast<int>(state.range(0));
    const bench_folder folder;
    std::ofstream(folder / "masters.cap3d") << many_masters_layout(masters);
    for (auto _ : state) {
        configure c = quiet_run(folder, "masters");
        c.layout.no_touch = false;  // the check is timed alone below
        problem_manager_impl m(c);
        if (!prepare(state, m)) break;
        const auto start = std::chrono::steady_clock::now();
        m.remove_touch_blocks();
        state.counters["check_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["masters"] = static_cast<double>(m.layout.masters.size());
        m.close_outputs();
    }
}

}  // namespace

BENCHMARK(BM_touching_blocks)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_walk_disc)
    ->Args({0, 0, -1})
    ->Args({100, 0, -1})
    ->Args({100, 1, -1})
    ->Args({1000, 0, -1})
    ->Args({1000, 1, -1})
    ->Args({0, 0, 9})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_walk_bus)
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_prepare_star)
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({10000, 0})
    ->Args({30000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
