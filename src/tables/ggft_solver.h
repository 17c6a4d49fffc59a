#pragma once

#include <Eigen/Core>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <iosfwd>
#include <vector>

namespace tolvar {

// Transition data of a cube whose permittivity varies from cell to cell: a
// finite-volume solve on 24 x 24 x 24 cells of the cube [-1, 1]^3 (cells 1/12
// wide), with the hop starting at the corner shared by the eight centre cells.
//
// Cell (i, j, k), x index i fastest, is i + 24 j + 576 k. Interior faces come
// in three blocks of 13,248: z faces between (i, j, k-1) and (i, j, k) at
// i + 24 j + 576 (k-1); y faces at 13,248 + i + 24 k + 576 (j-1); x faces at
// 26,496 + j + 24 k + 576 (i-1). Boundary panels, one per outer cell side, in
// six blocks of 576: z = -1, z = +1 (i + 24 j), y = -1, y = +1 (i + 24 k),
// x = -1, x = +1 (j + 24 k).
//
// The unknown of cell c is eps[c] times its potential, so the value of a
// boundary cell is the flux through its panel: the system row of c reads
// (6 - sum_n w[c,n]) y[c] - sum_n w[c,n] y[n], w[c,n] = eps[c] / (eps[c] + eps[n]),
// n over the neighbours across interior faces.
//
// One solver per walker, used by that walker's thread only.
class ggft_solver {
public:
    enum solver_code : int { green = 0, weight_z = 1, weight_x = 2, weight_y = 3 };

    static constexpr int cells = 13824;
    static constexpr int faces = 39744;
    static constexpr int panels = 3456;

    // Costly: builds every matrix and runs one solve.
    ggft_solver();
    ~ggft_solver();
    ggft_solver(const ggft_solver&) = delete;
    ggft_solver& operator=(const ggft_solver&) = delete;

    // Solves for the current `eps`. Afterwards `result` is the cumulative
    // distribution over the panels (the last entry exactly 1), `sum` its divisor
    // and `solution` the cell values; the weight codes also set `signs` and
    // `eps_mean`. Throws sea::fatal_error when a cell's permittivity is not
    // positive and finite.
    void solve(solver_code code);
    // Per-panel probabilities of `result` as 3,456 native doubles; nothing on a
    // closed stream.
    void dump_matrix(std::ofstream& out) const;

    // Steps of a solve, on the solver's own members.
    void build_matrix();
    void update_matrix();
    void dielectric(int i, int j, int k);
    void laplace(int i, int j, int k);
    void update_ek(solver_code code);

    std::vector<double> eps;  // cell permittivities, written by the caller before each solve
    std::vector<bool> signs;  // after a weight solve: true where the panel's value was >= 0
    double sum = 0.0;         // divisor of the last normalisation
    double eps_mean = 0.0;   // weight solves: mean permittivity of the four centre cells on the negative side
    Eigen::VectorXd result;  // cumulative distribution over the panels

    Eigen::SparseMatrix<double> face_cell;   // 1 at (face, cell) for every interior face of a cell
    Eigen::SparseMatrix<double> panel_cell;  // 1 at (panel, cell) for every boundary panel of a cell
    Eigen::SparseMatrix<double> cell_face;   // the two flux weights of each interior face
    // Row-major, the order in which BiCGSTAB multiplies.
    Eigen::SparseMatrix<double, Eigen::RowMajor> system;
    Eigen::SparseVector<double> rhs_gft, rhs_x, rhs_y, rhs_z;
    Eigen::VectorXd solution;
    Eigen::BiCGSTAB<Eigen::SparseMatrix<double, Eigen::RowMajor>, Eigen::IdentityPreconditioner> solver;
    // Per interior face, the permittivity ratio (lower over upper cell) its
    // `cell_face` entries were last written with; a face is rewritten only when
    // the ratio moved by more than 0.01.
    std::vector<double> ratio_cache;

private:
    void assemble_system();
    Eigen::SparseVector<double>& rhs_of(solver_code code);
};

}  // namespace tolvar
