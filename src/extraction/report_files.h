#pragma once
// The capacitance reports of a run, written from the results of all
// masters: the out-file blocks, the net and block rc files and the two SPICE
// netlists. The run driver opens the files and hands the writers in; these
// functions only format. Each sorts or merges the results in place, as the
// next one expects: the out file sorts every result's items by magnitude,
// the block rc file merges block items of equal names, the SPICE files sort
// the results by master name.

#include <string>
#include <vector>

#include "extraction/tolvar_result.h"
#include "support/writer.h"

namespace tolvar {

class circuit_layout;

// Per result: the two cost lines, the walk count, the "Master" line and the
// capacitances by decreasing magnitude, with "+/-" percentages when
// `std_error` is on.
void write_out_file(std::vector<tolvar_result>& results, bool std_error, sea::writer& out);

// The block rc file: the circuit name, the count of distinct block names and
// one line per merged block item above `print_ratio` times the master's
// total. Block numbers are the leading decimal number of each block name.
// Errors are left out after network reduction.
void write_block_rc(std::vector<tolvar_result>& results, const circuit_layout& layout, double print_ratio,
                    bool network_reduction, sea::writer& rc);

// The net rc file: the circuit name, the masters, the net numbering and one
// line per item above `print_ratio` times its master's total, the master's
// own total included as the diagonal entry.
void write_net_rc(const std::vector<tolvar_result>& results, const std::string& circuit, double print_ratio,
                  bool network_reduction, sea::writer& rc);

// The self and coupling netlists, results in master-name order; a coupling
// between two masters is written once, from the master whose name sorts
// first. Nets named only by digits go to node "0" together.
void write_spice(std::vector<tolvar_result>& results, double print_ratio, sea::writer& self,
                 sea::writer& couple);

}  // namespace tolvar
