#pragma once
// Symmetrisation of the capacitance matrix and network reduction.
//
// The floating nets that the floating test chose are extracted like
// ordinary conductors; afterwards their rows and columns are eliminated from
// the matrix by a Schur complement, which leaves the masters' capacitances
// as if those nets floated. Before that, the two estimates of every coupling
// between two extracted nets (one from each net's walks) are merged into one
// value that both rows carry, and every total is made the negated sum of its
// row's couplings.

#include <string>
#include <vector>

#include "extraction/tolvar_result.h"

namespace tolvar {

class circuit_layout;

// The merged value of two estimates a and c of one capacitance with
// relative errors ea and ec (fractions): their mean weighted by the inverse
// squared absolute errors, each times a confidence factor that is 1 up to a
// relative error of 50 and falls to 0 at 100. Zero estimates stand aside.
double mergeNetCap(double a, double ea, double c, double ec);

// Merges the two estimates of every coupling between two results, gives
// both results the merged value, and sets every result's total to minus
// the sum of its couplings. A coupling that only one of two results holds
// is given to the other as well, so that both rows list it and both totals
// count it. Couplings to GROUND and to nets without a result stay in their
// own row. Relative errors are kept.
void symmetrize_capacitance_matrix(std::vector<tolvar_result>& results);

// How a reduction ended.
enum class reduction_outcome {
    nothing_to_reduce,  // no reduction net: the results are as they were
    reduced,            // one result per master with the reduced capacitances
    singular,           // left unreduced after a warning: the reduced nets' matrix has no inverse
};

// Eliminates the reduction nets from the results: `masters`, `reduced` and
// `all_nets` are the layout's lists of net names (all_nets with GROUND).
// Afterwards the list holds the masters' results only. The reduction is
// skipped, with a "WARNING: " line on the warn channel, when a reduced net
// has no result of its own (its task failed) or its matrix is singular: the
// masters' values are then left as they were, couplings to the reduced nets
// included.
reduction_outcome network_reduction(std::vector<tolvar_result>& results,
                                    const std::vector<std::string>& masters,
                                    const std::vector<std::string>& reduced,
                                    const std::vector<std::string>& all_nets);

// The same over the layout's masters, reduction nets and nets.
reduction_outcome network_reduction(std::vector<tolvar_result>& results, const circuit_layout& layout);

}  // namespace tolvar
