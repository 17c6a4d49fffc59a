/*
 * Dense linear algebra for the network reduction on matrices stored as lists of rows.
 * matInverseMultiply solves A·X = B by forward elimination with row swaps, then back substitution.
 * matMultiply writes a product into a caller-supplied matrix, and matSubstract subtracts in place.
 * The functions share no state and have no required call order.
 */
#include "extraction/tolvar_mat.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace tolvar::tolvar_mat {

matrix matInverseMultiply(matrix A, matrix B) {
    if (A.empty() || B.empty()) return {};
    const std::size_t n = A.size();
    const std::size_t m = B.front().size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t p = i;
        for (std::size_t k = i + 1; k < n; ++k)
            if (std::fabs(A[k][i]) > std::fabs(A[p][i])) p = k;
        if (p != i) {
            // Columns before i are already eliminated in both rows, so only columns from i onward
            // are swapped; B's rows are swapped whole.
            for (std::size_t col = i; col < n; ++col) std::swap(A[i][col], A[p][col]);
            std::swap(B[i], B[p]);
        }
        // The last row has nothing below it to eliminate.
        if (i + 1 == n) break;
        for (std::size_t k = i + 1; k < n; ++k) {
            // A zero pivot here yields infinities or NaNs, which flow into X.
            const double ratio = A[k][i] / A[i][i];
            for (std::size_t col = i; col < n; ++col) A[k][col] -= ratio * A[i][col];
            for (std::size_t l = 0; l < B[k].size(); ++l) B[k][l] -= ratio * B[i][l];
        }
    }
    matrix X(n);
    for (std::vector<double>& row : X) row.assign(m, 0.0);
    // Counts k down from n-1 to 0 without wrapping the unsigned index.
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t l = 0; l < m; ++l) {
            double sum = 0.0;
            // Rows below k are already solved, so their values are substituted back.
            for (std::size_t q = k + 1; q < n; ++q) sum += X[q][l] * A[k][q];
            X[k][l] = (B[k][l] - sum) / A[k][k];
        }
    }
    return X;
}

void matMultiply(const matrix& A, const matrix& B, matrix& C) {
    if (A.empty() || B.empty()) return;
    // A's rows must hold at least B.size() entries.
    const std::size_t columns = B.front().size();
    C.resize(A.size());
    for (std::size_t i = 0; i < A.size(); ++i) {
        C[i].resize(columns);
        for (std::size_t k = 0; k < columns; ++k) {
            double sum = 0.0;
            for (std::size_t q = 0; q < B.size(); ++q) sum += B[q][k] * A[i][q];
            C[i][k] = sum;
        }
    }
}

void matSubstract(matrix& A, const matrix& B) {
    if (A.empty() || B.empty()) return;
    // B must have at least A's rows and A's first-row width.
    const std::size_t columns = A.front().size();
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t c = 0; c < columns; ++c) A[i][c] -= B[i][c];
}

}  // namespace tolvar::tolvar_mat
