#pragma once
// Dense matrix operations of the network reduction, on matrices held as
// lists of rows. The matrices are small (one row per master or reduced
// net), so plain Gaussian elimination serves.

#include <vector>

namespace tolvar::tolvar_mat {

using matrix = std::vector<std::vector<double>>;

// inv(A) x B by Gaussian elimination with partial pivoting on the copies
// received: a later row becomes the pivot only when strictly larger in
// magnitude. No pivot is tested for zero: a singular A gives infinities or
// NaNs, which the caller must look for. Empty when A or B has no rows.
matrix matInverseMultiply(matrix A, matrix B);

// C = A x B, C's rows sized to B's first row. Leaves C unchanged when A or
// B has no rows.
void matMultiply(const matrix& A, const matrix& B, matrix& C);

// A = A - B over A's shape. Nothing happens when A or B has no rows.
void matSubstract(matrix& A, const matrix& B);

}  // namespace tolvar::tolvar_mat
