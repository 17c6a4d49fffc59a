// The solver belongs to one walker thread, which may itself run inside an
// OpenMP team; keep Eigen's sparse products on the calling thread.
#define EIGEN_DONT_PARALLELIZE

#include "tables/ggft_solver.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "support/errors.h"
#include "support/format_message.h"

namespace tolvar {

namespace {

constexpr int n1 = 24;
constexpr int n2 = 24 * 24;
constexpr int faces_per_axis = 23 * n2;  // 13,248

int cell_of(int i, int j, int k) { return i + n1 * j + n2 * k; }

// Interior faces, each named by the cell on its upper side.
int z_face(int i, int j, int k) { return i + n1 * j + n2 * (k - 1); }
int y_face(int i, int j, int k) { return faces_per_axis + i + n1 * k + n2 * (j - 1); }
int x_face(int i, int j, int k) { return 2 * faces_per_axis + j + n1 * k + n2 * (i - 1); }

}  // namespace

ggft_solver::ggft_solver() : eps(cells, 1.0), signs(panels, true), ratio_cache(faces, 0.0) { build_matrix(); }

ggft_solver::~ggft_solver() = default;

Eigen::SparseVector<double>& ggft_solver::rhs_of(solver_code code) {
    switch (code) {
        case weight_z:
            return rhs_z;
        case weight_x:
            return rhs_x;
        case weight_y:
            return rhs_y;
        case green:
            break;
    }
    return rhs_gft;
}

void ggft_solver::laplace(int i, int j, int k) {
    const int c = cell_of(i, j, k);
    auto face = [&](int f) { face_cell.coeffRef(f, c) = 1.0; };
    auto panel = [&](int p) { panel_cell.coeffRef(p, c) = 1.0; };
    // Each side of the cell is an interior face or a boundary panel.
    k > 0 ? face(z_face(i, j, k)) : panel(i + n1 * j);
    k < 23 ? face(z_face(i, j, k + 1)) : panel(576 + i + n1 * j);
    j > 0 ? face(y_face(i, j, k)) : panel(1152 + i + n1 * k);
    j < 23 ? face(y_face(i, j + 1, k)) : panel(1728 + i + n1 * k);
    i > 0 ? face(x_face(i, j, k)) : panel(2304 + j + n1 * k);
    i < 23 ? face(x_face(i + 1, j, k)) : panel(2880 + j + n1 * k);
}

void ggft_solver::dielectric(int i, int j, int k) {
    const int c = cell_of(i, j, k);
    auto write = [&](int lower, int f) {
        const double el = eps[lower];
        const double ec = eps[c];
        const double r = el / ec;
        if (std::abs(ratio_cache[f] - r) > 0.01) {
            cell_face.coeffRef(lower, f) = -el / (el + ec);
            cell_face.coeffRef(c, f) = -ec / (el + ec);
            ratio_cache[f] = r;
        }
    };
    if (k > 0) write(cell_of(i, j, k - 1), z_face(i, j, k));
    if (j > 0) write(cell_of(i, j - 1, k), y_face(i, j, k));
    if (i > 0) write(cell_of(i - 1, j, k), x_face(i, j, k));
}

void ggft_solver::update_matrix() {
    for (int k = 0; k < 24; ++k)
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 24; ++i) dielectric(i, j, k);
}

void ggft_solver::update_ek(solver_code code) {
    double S = 0.0;
    double S_minus = 0.0;
    const int axis = (code == weight_x) ? 0 : (code == weight_y) ? 1 : 2;
    for (int k = 11; k <= 12; ++k)
        for (int j = 11; j <= 12; ++j)
            for (int i = 11; i <= 12; ++i) {
                const double e = eps[cell_of(i, j, k)];
                S += e;
                const int index[3] = {i, j, k};
                if (index[axis] == 11) S_minus += e;
            }
    Eigen::SparseVector<double>& rhs = rhs_of(code);
    for (int k = 11; k <= 12; ++k)
        for (int j = 11; j <= 12; ++j)
            for (int i = 11; i <= 12; ++i) {
                const int c = cell_of(i, j, k);
                const double e = eps[c];
                if (code == green) {
                    // The hop starts at the corner of the eight centre cells;
                    // its unit source is shared by permittivity.
                    rhs.coeffRef(c) = e / S;
                } else {
                    // Derivative of the source position along the axis, per half
                    // side: 24 = 2 / (1/12), the cell width.
                    const int index[3] = {i, j, k};
                    rhs.coeffRef(c) =
                        (index[axis] == 12) ? 24.0 * e / S : 24.0 * e * (1.0 / S - 1.0 / S_minus);
                }
            }
}

void ggft_solver::assemble_system() {
    system = cell_face * face_cell;
    for (int c = 0; c < cells; ++c) system.coeffRef(c, c) += 6.0;
    solver.compute(system);
}

void ggft_solver::build_matrix() {
    rhs_gft.resize(cells);
    rhs_x.resize(cells);
    rhs_y.resize(cells);
    rhs_z.resize(cells);
    face_cell.resize(faces, cells);
    panel_cell.resize(panels, cells);
    cell_face.resize(cells, faces);
    face_cell.reserve(Eigen::VectorXi::Constant(cells, 6));
    panel_cell.reserve(Eigen::VectorXi::Constant(cells, 3));
    cell_face.reserve(Eigen::VectorXi::Constant(faces, 2));
    update_ek(green);

    // `ratio_cache` is 0 here, so every face gets both of its entries; later
    // updates change values only, never the pattern.
    for (int k = 0; k < 24; ++k)
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 24; ++i) {
                laplace(i, j, k);
                dielectric(i, j, k);
            }
    face_cell.makeCompressed();
    panel_cell.makeCompressed();
    cell_face.makeCompressed();

    solver.setTolerance(1e-4);
    assemble_system();
    solution = solver.solve(Eigen::VectorXd(rhs_gft));
    result = panel_cell * solution;
}

void ggft_solver::solve(solver_code code) {
    for (int c = 0; c < cells; ++c)
        if (!(eps[c] > 0.0) || !std::isfinite(eps[c])) {
            const std::string text = sea::format_message(
                "ERROR: (Math) voxel-cube table: permittivity %g of cell %d is not positive and finite.",
                eps[c], c);
            throw sea::fatal_error(text);
        }

    update_matrix();
    update_ek(code);
    assemble_system();
    // A solve that stops at the iteration limit keeps its last iterate.
    solution = solver.solve(Eigen::VectorXd(rhs_of(code)));
    result = panel_cell * solution;

    if (code != green) {
        for (int p = 0; p < panels; ++p) {
            signs[p] = result[p] >= 0.0;
            result[p] = std::abs(result[p]);
        }
        const int axis = (code == weight_x) ? 0 : (code == weight_y) ? 1 : 2;
        double lower = 0.0;
        for (int k = 11; k <= 12; ++k)
            for (int j = 11; j <= 12; ++j)
                for (int i = 11; i <= 12; ++i) {
                    const int index[3] = {i, j, k};
                    if (index[axis] == 11) lower += eps[cell_of(i, j, k)];
                }
        eps_mean = 0.25 * lower;
    }

    // Summed in panel order, as the running sum below, so that no entry
    // exceeds 1 and the last one is exactly 1.
    sum = 0.0;
    for (int p = 0; p < panels; ++p) sum += result[p];
    double run = 0.0;
    for (int p = 0; p < panels; ++p) {
        run += result[p];
        result[p] = run / sum;
    }
    // Never a rounding step below 1, which would let a draw fall past the end.
    result[panels - 1] = 1.0;
}

void ggft_solver::dump_matrix(std::ofstream& out) const {
    if (!out.is_open()) return;
    for (int p = 0; p < panels; ++p) {
        const double v = (p == 0) ? result[0] : result[p] - result[p - 1];
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
}

}  // namespace tolvar
