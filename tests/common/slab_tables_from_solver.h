#pragma once
// A whole four-slab table set written from tolvar's own layered-cube solver,
// so that runs in the off-line table modes walk on tables whose physics is
// the on-line walk's. Record n's key (its four slab permittivities, the
// largest 1) is a cube of four equal slabs, interfaces on planes 6, 12 and
// 18; the solver's per-panel probabilities are summed over the panel classes
// each file keeps.
//
// The files keep one lower quarter (bottom face and side rows 0..5) and draw
// the upper quarter as its z mirror with a share fixed by the key alone.
// Writing the lower and the mirrored upper quarter summed keeps every class's
// mass over both quarters exact; only the split between them is the set's own
// approximation.
//
// About 40,000 solves: the set is written on a few threads and takes seconds.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/online_panels.h"
#include "common/table_files.h"
#include "tables/gft_solver.h"
#include "tables/table_database.h"
#include "tables/table_loader.h"

namespace tolvar::testing {

namespace slab_solver_detail {

// The distinct panels of each look-up cell (a diagonal cell names some twice).
inline std::vector<std::vector<int>> distinct_panels(
    const std::vector<std::vector<std::vector<double>>>& cells) {
    std::vector<std::vector<int>> out(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c) {
        std::set<int> seen;
        for (const auto& p : cells[c]) seen.insert(online_panels::panel_at({p[0], p[1], p[2]}));
        out[c].assign(seen.begin(), seen.end());
    }
    return out;
}

inline std::vector<double> class_mass(const std::vector<std::vector<int>>& cells,
                                      const std::vector<double>& panels) {
    std::vector<double> mass(cells.size(), 0.0);
    for (std::size_t c = 0; c < cells.size(); ++c)
        for (int n : cells[c]) mass[c] += panels[static_cast<std::size_t>(n)];
    return mass;
}

// The look-ups of the set, shared read-only by the writing threads.
struct look_ups {
    std::vector<std::vector<int>> z_cells, xy_cells;
    std::vector<std::uint32_t> z_mirror, xy_a_upper;

    look_ups() {
        table_database db;
        db.init_look_up_tables();
        z_cells = distinct_panels(db.cmprz);
        xy_cells = distinct_panels(db.cmprxy);
        z_mirror = db.cmprz_zmirror;
        xy_a_upper = db.xy_a_zmirror;
    }
};

// Values per record of the six files, in the order of `slab_files`.
inline constexpr std::size_t value_offsets[7] = {0, 150, 294, 738, 1026, 1314, 1316};

// The six rows of one key, raw as the files hold them, into `out` (1,316 values).
inline void record_values(gft_solver& solver, const look_ups& l, const std::array<double, 4>& key,
                          float* out) {
    const std::vector<int> planes = {6, 12, 18};
    const std::vector<double> eps(key.begin(), key.end());
    solver.solve_pack(gft_solver::green, planes, eps);
    const std::vector<double> later =
        class_mass(l.z_cells, online_panels::panels_of_symmetric(solver.gft_result));
    solver.solve_pack(gft_solver::weight_z, planes, eps);
    const std::vector<double> z =
        class_mass(l.z_cells, online_panels::panels_of_symmetric(solver.wvtz_result));
    const float z_total = solver.wvtz_result.total;
    solver.solve_pack(gft_solver::weight_x, planes, eps);
    const std::vector<double> xy =
        class_mass(l.xy_cells, online_panels::panels_of_x_weights(solver.wvtx_result, false));
    const float x_total = solver.wvtx_result.total;

    float* a = out + value_offsets[0];
    float* b = out + value_offsets[1];
    float* is_z = out + value_offsets[2];
    float* xy_a = out + value_offsets[3];
    float* xy_b = out + value_offsets[4];
    float* wvt = out + value_offsets[5];
    // The middle bands' raw values carry their mass: the loader takes 8 (4)
    // times their sum as the band's probability.
    for (std::size_t k = 0; k < 150; ++k) a[k] = static_cast<float>(later[k] + later[l.z_mirror[k]]);
    for (std::size_t k = 0; k < 144; ++k) b[k] = static_cast<float>(later[150 + k] / 8.0);
    for (std::size_t k = 0; k < 444; ++k) is_z[k] = static_cast<float>(z[k]);
    for (std::size_t k = 0; k < 288; ++k) {
        xy_a[k] = static_cast<float>(xy[k <= 215 ? k : k + 216] + xy[l.xy_a_upper[k]]);
        xy_b[k] = static_cast<float>(xy[k < 144 ? k + 216 : k + 360] / 4.0);
    }
    // The on-line weight scales by the half side, the set's by the full side.
    // The hop multiplies either weight by the mean of the two slabs that meet
    // at the centre. Across the layers the field is the same on both sides of
    // that plane, and the mean stands for the medium of the start point. Along
    // them the solver's derivative is the one in slab 1, below the centre
    // plane, and the flux it gives is slab 1's permittivity times it: the
    // weight is rescaled so that the mean gives that flux.
    wvt[0] = 2.0f * x_total;
    wvt[1] = static_cast<float>(2.0 * z_total * key[1] / (0.5 * (key[1] + key[2])));
}

}  // namespace slab_solver_detail

// Writes the six files of the set under `table_path` (which ends in '/').
//
// A walk's slab values are means of the layout's permittivities, so their
// ratios never fall below the smallest permittivity over the largest. With
// that as `lowest_ratio` only the records whose ratios all lie at or above
// the grid value below it are solved (a ratio on a grid value names the
// cell below it, with weight 0 on its lower corners); the others, which no
// hop of such a layout draws from, hold uniform panels and unit weights. The
// solves are the cost of the set: a layout of a ratio 1:2 needs a quarter of them.
inline void write_slab_set_from_solver(const std::string& table_path, double lowest_ratio = 0.1,
                                       unsigned threads = 3) {
    namespace d = slab_solver_detail;
    const d::look_ups l;
    const std::array<double, 19> r = table_loader::slab_ratios();
    constexpr std::size_t per_record = d::value_offsets[6];
    std::vector<float> values(slab_records * per_record, 1.0f);
    std::size_t lowest = 0;
    while (lowest + 2 < r.size() && r[lowest + 2] <= lowest_ratio + 1e-9) ++lowest;

    threads = std::max(1u, threads);
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            gft_solver solver;
            for (std::size_t n = t; n < slab_records; n += threads) {
                const std::size_t p = n / 6859, i = (n / 361) % 19, j = (n / 19) % 19, k = n % 19;
                if (std::min({i, j, k}) < lowest) continue;
                const std::array<double, 4> key = p == 0 ? std::array<double, 4>{1.0, r[i], r[j], r[k]}
                                                         : std::array<double, 4>{r[i], 1.0, r[j], r[k]};
                d::record_values(solver, l, key, values.data() + n * per_record);
            }
        });
    for (std::thread& t : team) t.join();

    for (std::size_t f = 0; f < 6; ++f) {
        const std::size_t from = d::value_offsets[f], count = slab_files[f].values;
        write_slab_file(table_path + slab_files[f].name, count,
                        [&](std::size_t n, std::size_t i) { return values[n * per_record + from + i]; });
    }
}

}  // namespace tolvar::testing
