// The finite-volume reference of the coated unit cube in its grounded box
// (inner faces at -1 and 2), solved offline: one eighth of the box between
// three reflecting planes, on graded grids whose cell faces lie on the cube's
// faces and the coat's, finest there and growing away from them, each grid
// the one before with every cell halved. Prints, per coat, the capacitance
// on each grid, the order each three successive grids show and their
// extrapolations, whose spread is the reference's own error. The values go
// into tests/regression/coated_cube_test.cpp; this program is no test, as
// its finest grids take many minutes.
//
//   coated_cube_reference [finest level, 4] [threads, 3]

#include "regression/coated_cube_reference.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvar::regression;

struct coat {
    double thickness;  // none when 0
    double permittivity;
};

struct row {
    int level;
    int cells;
    int iterations;
    double capacitance;  // aF, the whole cube
    double seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const int finest = argc > 1 ? std::atoi(argv[1]) : 4;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 3;
    // The thin coats, and a thick one whose uniform-grid value is known.
    const std::vector<coat> coats{{0.05, 3.9}, {0.1, 3.9}, {0.05, 7}, {0.1, 7}, {0.3, 3.9}};
    std::vector<std::vector<row>> rows(coats.size());
    std::mutex print;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < coats.size();) {
            const coat& c = coats[i];
            const fd::box_problem p = coated_cube::eighth(c.thickness, c.permittivity);
            for (int level = 0; level <= finest; ++level) {
                const auto start = std::chrono::steady_clock::now();
                const fd::solution s = fd::solve(p, coated_cube::graded_grid(c.thickness, level));
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                rows[i].push_back(
                    {level, s.cells, s.iterations, 8 * s.charge * coated_cube::eps0_aF, seconds});
                std::lock_guard<std::mutex> lock(print);
                std::printf("t %.2f eps %.1f level %d: %d cells, %d iterations, %.6f aF, %.0f s\n",
                            coats[i].thickness, coats[i].permittivity, level, s.cells, s.iterations,
                            rows[i].back().capacitance, seconds);
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> team;
    for (unsigned k = 0; k < std::max(1u, threads); ++k) team.emplace_back(work);
    for (std::thread& t : team) t.join();

    for (std::size_t i = 0; i < coats.size(); ++i) {
        const fd::grid g = coated_cube::graded_grid(coats[i].thickness, 0);
        std::printf("\ncoat %.2f of %.1f, %zu cells a side on the coarsest grid, faces:", coats[i].thickness,
                    coats[i].permittivity, g.faces[0].size() - 1);
        for (double f : g.faces[0]) std::printf(" %.4f", f);
        std::printf("\n");
        std::vector<double> values;
        for (const row& r : rows[i]) {
            values.push_back(r.capacitance);
            std::printf("  level %d  %9d cells  %12.6f aF\n", r.level, r.cells, r.capacitance);
        }
        const std::vector<fd::extrapolation> e = fd::richardson_sequence(values);
        double lo = 1e300, hi = -1e300;
        for (std::size_t k = 0; k < e.size(); ++k) {
            std::printf("  from levels %zu..%zu  %12.6f aF  order %.3f\n", k, k + 2, e[k].value, e[k].order);
            lo = std::min(lo, e[k].value);
            hi = std::max(hi, e[k].value);
        }
        if (!e.empty())
            std::printf("  spread of the extrapolations %.4f %% of the last\n",
                        100 * (hi - lo) / e.back().value);
    }
}
