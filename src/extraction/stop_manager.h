#pragma once
// Per-net coupling stop criteria of one master, and the reader of the
// coupling stop conditions they come from.

#include <string>
#include <string_view>
#include <vector>

#include "extraction/task_options.h"

namespace tolvar {

class circuit_layout;
struct wire_net;

// One entry of "--set-coupling-error": a master (or "*" or "ALL"), a net (or
// "*" or "ALL"), a relative-error target and the fraction of the master's
// capacitance below which the net is not held to the target.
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

class stop_manager {
public:
    struct Item {
        const wire_net* net = nullptr;
        double rel_err = 0.0;
        double min_ratio = 0.0;
    };

    // Fills `items` for `master`: every non-floating net but the master with
    // the target of "-e" when that is positive, else the nets the coupling
    // conditions select for this master, in the layout's net order. A target
    // that is not positive can never be met (a relative error is never below
    // it): such an entry makes no item and is named in one warning line.
    void initialize(const stop_options& options, const circuit_layout& layout, const wire_net* master);

    std::vector<Item> items;
};

}  // namespace tolvar
