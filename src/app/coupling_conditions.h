#pragma once
// The coupling stop conditions of "--set-coupling-error": entries of a master
// (or "*" or "ALL"), a net and two numbers, separated by white space. Run
// preparation only checks that every entry starts with a master; the stop
// rules of the extraction tasks give the numbers their meaning.

#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

class circuit_layout;

struct coupling_condition {
    std::string master;
    std::string net;
    double first = 0;
    double second = 0;
};

// The complete entries of `text` in order. Reading stops at the first entry
// that lacks one of its four fields; the rest of the text is ignored. Words
// may be of any length. A number is the longest prefix of the text that reads
// as a real, as the C library reads one; what follows starts the next field.
std::vector<coupling_condition> scan_coupling_conditions(std::string_view text);

// Throws sea::basic_error, after an "ERROR: " line on the error channel, when
// an entry starts with a word that is neither "*", "ALL" nor the name of one
// of the layout's masters.
void check_coupling_conditions(std::string_view text, const circuit_layout& layout);

}  // namespace tolvar
