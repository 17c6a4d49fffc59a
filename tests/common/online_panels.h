#pragma once
// The per-panel probabilities of the on-line tables of a layered cube (24 x 24
// panels a face), in the panel order of the boundary-panel table files, so
// that tests can write table files, or fill a table database, from tolvar's
// own solver and compare the kernels that draw from them.
//
// Panel n: face f = n / 576 (-z, -y, +x, +y, -x, +z), row r and column c; on
// the z faces the row runs along y and the column along x, on the others the
// row runs along z and the column along the face's horizontal axis. Indices
// count from the negative end.

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/table_files.h"
#include "tables/gft_solver.h"

namespace tolvar::testing::online_panels {

struct panel_cell {
    int face;
    int x, y, z;  // -1 for the normal axis
};
inline panel_cell cell_of(int n) {
    const int f = n / 576, r = (n / 24) % 24, c = n % 24;
    switch (f) {
        case 0:
        case 5:
            return {f, c, r, -1};
        case 1:
        case 3:
            return {f, c, -1, r};
        default:
            return {f, -1, c, r};
    }
}

inline int fold(int k) { return k < 12 ? k : 23 - k; }  // the quarter or half a symmetric block stores
template <class Block>
inline double cell_pdf(const Block& b, int i) {
    const float p = i == 0 ? b.data()[0] : b.data()[i] - b.data()[i - 1];
    return static_cast<double>(p);
}

// Per-panel probabilities of the whole cube from the blocks of an on-line
// table: a quarter of each horizontal face and half of a vertical one.
template <class Table>
inline std::vector<double> panels_of_symmetric(const Table& t) {
    std::vector<double> p(3456);
    const double bottom = t.face_cdf[0] / 4.0, top = (t.face_cdf[1] - t.face_cdf[0]) / 4.0,
                 side = (1.0 - t.face_cdf[1]) / 8.0;
    for (int n = 0; n < 3456; ++n) {
        const panel_cell c = cell_of(n);
        if (c.face == 0 || c.face == 5)
            p[n] = (c.face == 0 ? bottom : top) *
                   cell_pdf(c.face == 0 ? t.block1 : t.block2, fold(c.x) + 12 * fold(c.y));
        else
            p[n] = side * cell_pdf(t.side, fold(c.x >= 0 ? c.x : c.y) + 12 * c.z);
    }
    return p;
}

// The x weight table for a start face normal to x (`along_y` false) or, with
// x and y exchanged, normal to y.
inline std::vector<double> panels_of_x_weights(const gft_solver::PDFWVTx& t, bool along_y) {
    std::vector<double> p(3456);
    const float* f = t.face_cdf;
    const double share[4] = {f[0] / 4.0, (f[1] - f[0]) / 4.0, (f[2] - f[1]) / 4.0, (f[3] - f[2]) / 4.0};
    for (int n = 0; n < 3456; ++n) {
        panel_cell c = cell_of(n);
        if (along_y) {
            std::swap(c.x, c.y);
            if (c.face != 0 && c.face != 5) c.face = (c.face == 1 || c.face == 3) ? 2 : 1;
        }
        if (c.face == 0 || c.face == 5) {
            const int i = fold(c.x) + 12 * fold(c.y);
            p[n] = c.face == 0 ? share[0] * cell_pdf(t.block1, i) : share[1] * cell_pdf(t.block2, i);
        } else if (c.face == 1 || c.face == 3) {  // faces y = const: sideA, across x
            p[n] = share[2] * cell_pdf(t.sideA, fold(c.x) + 12 * c.z);
        } else {  // faces x = const: sideB, across y
            p[n] = share[3] * cell_pdf(t.sideB, fold(c.y) + 12 * c.z);
        }
    }
    return p;
}

// The panel centre on the cube [-1, 1]^3.
inline std::array<double, 3> centre_of(int n) {
    const panel_cell c = cell_of(n);
    auto at = [](int k) { return (2.0 * k + 1.0) / 24.0 - 1.0; };
    const double normal = (c.face == 0 || c.face == 1 || c.face == 4) ? -1.0 : 1.0;
    return {c.x >= 0 ? at(c.x) : normal, c.y >= 0 ? at(c.y) : normal, c.z >= 0 ? at(c.z) : normal};
}

inline std::vector<double> cumulative(const std::vector<double>& p) {
    std::vector<double> c(p.size());
    double run = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) c[i] = run += p[i];
    return c;
}

// The panel whose centre is p (inverse of centre_of).
inline int panel_at(const std::array<double, 3>& p) {
    auto index = [](double v) { return static_cast<int>(std::lround(((v + 1.0) * 24.0 - 1.0) / 2.0)); };
    int normal = 0;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(std::fabs(p[i]) - 1.0) < 1e-9) normal = i;
    const bool plus = p[normal] > 0;
    // Faces by normal axis and side, in the order above.
    static constexpr int faces[3][2] = {{4, 2}, {1, 3}, {0, 5}};
    const int f = faces[normal][plus ? 1 : 0];
    if (normal == 2) return 576 * f + 24 * index(p[1]) + index(p[0]);
    return 576 * f + 24 * index(p[2]) + index(normal == 0 ? p[1] : p[0]);
}

// The half-layer set of `key` under `table_path`, written from the on-line
// tables of its cube: the first-hop panels, the later-hop panels and the
// first-hop weights per unit edge, twice the on-line totals per half side.
// The two-layer set of the same key, which the loader reads with it, is all
// ones.
inline void write_half_layer_set(const std::string& table_path, const std::vector<double>& key,
                                 const gft_solver::PDFGFT& gft, const gft_solver::PDFWVTz& wvtz,
                                 const gft_solver::PDFWVTx& wvtx) {
    write_layered_file(
        layered_name(table_path, "GFT/hNumGFT_IS", key, 23), 24,
        {panels_of_x_weights(wvtx, false), panels_of_x_weights(wvtx, true), panels_of_symmetric(wvtz)});
    write_layered_file(layered_name(table_path, "GFT/hNumGFT", key, 23), 24, {panels_of_symmetric(gft)});
    write_layered_file(layered_name(table_path, "WVT/hNumWVT_IS", key, 23), 24,
                       {{2.0 * wvtx.total, 2.0 * wvtx.total, 2.0 * wvtz.total}});
    write_layered_file(layered_name(table_path, "GFT/NumGFT_IS", key, 23), 24,
                       std::vector<std::vector<double>>(66, std::vector<double>(3174, 1.0)));
    write_layered_file(layered_name(table_path, "GFT/NumGFT", key, 23), 24,
                       std::vector<std::vector<double>>(22, std::vector<double>(3174, 1.0)));
    write_layered_file(layered_name(table_path, "WVT/NumWVT_IS", key, 23), 24,
                       std::vector<std::vector<double>>(22, std::vector<double>(3, 1.0)));
}

}  // namespace tolvar::testing::online_panels
