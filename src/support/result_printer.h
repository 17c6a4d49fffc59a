#pragma once

#include "support/writer.h"

namespace tolvar {

// The report writers of a run, by slot. Each slot is null until made and is owned by the
// printer; slot 2 fans out to slots 0 and 1 without owning them.
struct result_printer {
    enum slot : int {
        console = 0,
        out_file = 1,
        console_and_out_file = 2,
        net_rc = 3,
        block_rc = 4,
        gauss_graph = 5,
        spice_self = 6,
        spice_couple = 7
    };

    result_printer() = default;
    ~result_printer();
    result_printer(result_printer const&) = delete;
    result_printer& operator=(result_printer const&) = delete;

    sea::writer* operator[](int i) const { return writers[i]; }

    sea::writer* writers[8] = {};
};

}  // namespace tolvar
