#pragma once
// Layered table files computed by tolvar's own layered-cube solver, in the
// layouts the loader reads, so that walks over file tables can be checked
// against the on-line walk. The solver's cube has 24 cells a side with
// interfaces on its 25 planes; the sets written here are:
//
//   half-layer (24 x 24 panels): the interface on the centre plane;
//   two-layer (23 x 23 panels): 22 interface positions (2i + 1) / 23 of the
//     half side above or below the centre, which lie between the solver's
//     planes: the panel weights of the two neighbouring planes are blended
//     linearly in the interface height, then spread over the coarser panels
//     by area;
//   three- and four-layer (24 x 24 panels): interfaces on the even planes
//     2, 4, ..., 22, every arrangement in lexicographic order.
//
// First-hop tables hold the magnitudes of the panels' weights, and the
// weight value per unit edge of the cube is their sum; the walker signs a
// landing by the side of the cube it lies on. Along the layers (z) the
// weight is the derivative in the layer just below the centre plane, which
// is the layer that holds the centre unless an interface passes through it;
// across them (x, y) it is tangential and needs no such choice.
//
// The solver's tables are cached per stack within the process, so sets that
// share a stack cost one solve.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/online_panels.h"
#include "common/table_files.h"
#include "support/configure.h"
#include "tables/gft_solver.h"
#include "tables/table_loader.h"

namespace tolvar::testing::solver_tables {

// One cube's tables as signed per-panel weights on the 24 x 24 grid: `later`
// sums to 1; first[a] are the weights of a start along axis a, with the sign
// of the derivative, scaled so that their magnitudes sum to the weight value
// per unit edge.
struct panel_set {
    std::vector<double> later;
    std::array<std::vector<double>, 3> first;
};

// The cube with interfaces on `planes` (ascending, 1..23) and the layer
// permittivities `eps` (one more, bottom up). `later_only` skips the weights.
inline const panel_set& solve(const std::vector<int>& planes, const std::vector<double>& eps,
                              bool later_only = false) {
    static std::map<std::pair<std::vector<int>, std::vector<double>>, panel_set> cache;
    static std::set<std::pair<std::vector<int>, std::vector<double>>> with_weights;
    const auto key = std::make_pair(planes, eps);
    auto found = cache.find(key);
    if (found != cache.end() && (later_only || with_weights.count(key))) return found->second;

    using namespace online_panels;
    static gft_solver solver;
    panel_set& set = cache[key];
    solver.solve_pack(gft_solver::green, planes, eps);
    set.later = panels_of_symmetric(solver.gft_result);
    if (later_only) return set;
    with_weights.insert(key);

    solver.solve_pack(gft_solver::weight_z, planes, eps);
    const gft_solver::PDFWVTz& z = solver.wvtz_result;
    set.first[2] = panels_of_symmetric(z);
    for (int n = 0; n < 3456; ++n) {
        const panel_cell c = cell_of(n);
        bool positive = c.face == 5;
        if (c.face != 0 && c.face != 5) positive = z.side_sign[fold(c.x >= 0 ? c.x : c.y) + 12 * c.z] != 0;
        set.first[2][n] *= (positive ? 2.0 : -2.0) * z.total;
    }
    solver.solve_pack(gft_solver::weight_x, planes, eps);
    const gft_solver::PDFWVTx& x = solver.wvtx_result;
    for (int a = 0; a < 2; ++a) {
        set.first[a] = panels_of_x_weights(x, a == 1);
        for (int n = 0; n < 3456; ++n) set.first[a][n] *= (centre_of(n)[a] > 0 ? 2.0 : -2.0) * x.total;
    }
    return set;
}

// Panels of a 24-grid row spread over 23 x 23 panels a face by area, each
// fine panel's weight spread evenly over it.
inline std::vector<double> coarse(const std::vector<double>& fine) {
    // share[R][k]: the part of fine cell k that lies in coarse cell R.
    static const std::vector<std::array<double, 24>> share = [] {
        std::vector<std::array<double, 24>> s(23);
        for (int r = 0; r < 23; ++r)
            for (int k = 0; k < 24; ++k) {
                const double lo = std::max(r / 23.0, k / 24.0), hi = std::min((r + 1) / 23.0, (k + 1) / 24.0);
                s[r][k] = hi > lo ? (hi - lo) * 24.0 : 0.0;
            }
        return s;
    }();
    std::vector<double> out(3174, 0.0);
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < 23; ++r)
            for (int c = 0; c < 23; ++c) {
                double v = 0.0;
                for (int k = 0; k < 24; ++k) {
                    if (share[r][k] == 0.0) continue;
                    for (int l = 0; l < 24; ++l)
                        if (share[c][l] != 0.0) v += share[r][k] * share[c][l] * fine[576 * f + 24 * k + l];
                }
                out[529 * f + 23 * r + c] = v;
            }
    return out;
}

inline std::vector<double> magnitudes(std::vector<double> v) {
    for (double& x : v) x = std::fabs(x);
    return v;
}
inline double sum(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

// Rows of one table set, ready to be written.
struct table_rows {
    std::vector<std::vector<double>> first;    // 3 per entry: x, y, z
    std::vector<std::vector<double>> later;    // 1 per entry
    std::vector<std::vector<double>> weights;  // 1 per entry: x, y, z
    void add(const panel_set& p, bool with_first) {
        later.push_back(p.later);
        if (!with_first) return;
        std::vector<double> w(3);
        for (int a = 0; a < 3; ++a) {
            first.push_back(magnitudes(p.first[a]));
            w[a] = sum(first.back());
        }
        weights.push_back(w);
    }
};

// Two-layer entry e (0..21) of layers (low, high): the interface 2i + 1
// coarse panels of 2 / 23 above the centre for e = 11 + i, below it for
// e = 10 - i.
inline panel_set two_layer_entry(int e, double low, double high) {
    const int i = e >= 11 ? e - 11 : 10 - e;
    const double q_plane = 12.0 + (e >= 11 ? 12.0 : -12.0) * (2 * i + 1) / 23.0;  // interface plane
    const int p0 = static_cast<int>(std::floor(q_plane));
    const double t = q_plane - p0;
    // The layer that holds the centre, whose permittivity the walker gives
    // the z weight; the solver's derivative lies in the layer below plane 12.
    const double centre = e >= 11 ? low : high;
    panel_set out;
    out.later.assign(3456, 0.0);
    for (auto& f : out.first) f.assign(3456, 0.0);
    for (int k = 0; k < 2; ++k) {
        const int p = p0 + k;
        const double part = k == 0 ? 1.0 - t : t;
        const panel_set& s = solve({p}, {low, high});
        const double below_centre = p >= 12 ? low : high;
        for (int n = 0; n < 3456; ++n) {
            out.later[n] += part * s.later[n];
            out.first[0][n] += part * s.first[0][n];
            out.first[1][n] += part * s.first[1][n];
            out.first[2][n] += part * s.first[2][n] * below_centre / centre;
        }
    }
    out.later = coarse(out.later);
    for (auto& f : out.first) f = coarse(f);
    // The blend of two planes is exact only to first order in the interface's
    // offset from them, which leaves the z weights up to 1 % off. The
    // potential u = (z - q) / eps(z) of the interface at height q, which
    // carries the flux 1 across it, sets their scale: the walker signs a
    // landing by its side (the middle row counting as below) and multiplies
    // by the permittivity of the centre's layer.
    const double q = (q_plane - 12.0) / 12.0;
    double flux = 0.0;
    for (int n = 0; n < 3174; ++n) {
        const int r = (n / 23) % 23, f = n / 529;
        const double z = f == 0 ? -1.0 : f == 5 ? 1.0 : (2.0 * r + 1.0) / 23.0 - 1.0;
        const double u = (z - q) / (z < q ? low : high);
        flux += centre * std::fabs(out.first[2][n]) * (z > 0.0 ? 1.0 : -1.0) / 2.0 * u;
    }
    for (double& v : out.first[2]) v /= flux;
    return out;
}

inline void write_set(const std::string& table_path, const std::string& stem_prefix,
                      const std::vector<double>& key, int number, std::size_t header,
                      const table_rows& rows) {
    const std::string h = stem_prefix;
    if (!rows.first.empty())
        write_layered_file(layered_name(table_path, ("GFT/" + h + "NumGFT_IS").c_str(), key, number), header,
                           rows.first);
    write_layered_file(layered_name(table_path, ("GFT/" + h + "NumGFT").c_str(), key, number), header,
                       rows.later);
    if (!rows.weights.empty())
        write_layered_file(layered_name(table_path, ("WVT/" + h + "NumWVT_IS").c_str(), key, number), header,
                           rows.weights);
}

// The two- and half-layer sets of the layers (low, high).
inline void write_two_layer_sets(const std::string& table_path, double low, double high) {
    table_rows two;
    for (int e = 0; e < 22; ++e) two.add(two_layer_entry(e, low, high), true);
    write_set(table_path, "", {low, high}, 23, 24, two);
    table_rows half;
    half.add(solve({12}, {low, high}), true);
    write_set(table_path, "h", {low, high}, 23, 24, half);
}

// The three-layer set: interfaces on lines a < c of 1..11 (planes 2a, 2c).
inline void write_three_layer_set(const std::string& table_path, const std::vector<double>& eps) {
    table_rows rows;
    for (int a = 1; a <= 10; ++a)
        for (int c = a + 1; c <= 11; ++c) rows.add(solve({2 * a, 2 * c}, eps), true);
    write_set(table_path, "", eps, 24, 28, rows);
}

// The four-layer set: later hops only, lines j < p < l of 1..11.
inline void write_four_layer_set(const std::string& table_path, const std::vector<double>& eps) {
    table_rows rows;
    for (int j = 1; j <= 9; ++j)
        for (int p = j + 1; p <= 10; ++p)
            for (int l = p + 1; l <= 11; ++l) rows.add(solve({2 * j, 2 * p, 2 * l}, eps, true), false);
    write_layered_file(layered_name(table_path, "GFT/NumGFT", eps, 24), 36, rows.later);
}

// Every layered file a run of dielectric mode `mode` reads for the stack
// `layers` (permittivities bottom up), under `table_path` (ending in '/'),
// which serves the two-layer and the multi-layer directories alike.
inline void write_run_tables(const std::string& table_path, configure::layout_arg::dielectric_mode mode,
                             const std::vector<double>& layers) {
    std::set<std::vector<double>> written;
    auto once = [&](const std::vector<double>& key) { return written.insert(key).second; };
    if (mode == configure::layout_arg::approx2 || mode == configure::layout_arg::approx2_es) {
        const table_loader::ratio_grid r =
            table_loader::approx2_ratios(mode == configure::layout_arg::approx2_es);
        for (std::size_t t = 0; t + 1 < layers.size(); ++t) {
            const double e = layers[t + 1] / layers[t], f = e <= 1 ? e : 1 / e;
            const std::size_t b =
                static_cast<std::size_t>(std::lower_bound(r.begin(), r.end(), f) - r.begin()) - 1;
            for (std::size_t k = b; k <= b + 1; ++k)
                if (once({1.0, r[k]})) write_two_layer_sets(table_path, 1.0, r[k]);
        }
        return;
    }
    for (std::size_t t = 0; t + 1 < layers.size(); ++t)
        if (once({layers[t], layers[t + 1]})) write_two_layer_sets(table_path, layers[t], layers[t + 1]);
    if (mode != configure::layout_arg::four) return;
    for (std::size_t t = 0; t + 2 < layers.size(); ++t)
        if (once({layers[t], layers[t + 1], layers[t + 2]}))
            write_three_layer_set(table_path, {layers[t], layers[t + 1], layers[t + 2]});
    for (std::size_t t = 0; t + 3 < layers.size(); ++t)
        if (once({layers[t], layers[t + 1], layers[t + 2], layers[t + 3]}))
            write_four_layer_set(table_path, {layers[t], layers[t + 1], layers[t + 2], layers[t + 3]});
}

}  // namespace tolvar::testing::solver_tables
