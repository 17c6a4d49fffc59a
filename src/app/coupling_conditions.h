#pragma once
// The coupling stop conditions of "--set-coupling-error": entries of a master
// (or "*" or "ALL"), a net and two numbers, separated by white space. Run
// preparation only checks that every entry starts with a master; the stop
// rules of the extraction tasks give the numbers their meaning. The reader of
// the entries is the stop manager's.

#include <string_view>

#include "extraction/stop_manager.h"

namespace tolvar {

class circuit_layout;

// Throws sea::basic_error, after an "ERROR: " line on the error channel, when
// an entry starts with a word that is neither "*", "ALL" nor the name of one
// of the layout's masters.
void check_coupling_conditions(std::string_view text, const circuit_layout& layout);

}  // namespace tolvar
