#include "support/result_printer.h"

namespace tolvar {

// Slot 2 goes first: it flushes slots 0 and 1, which are then deleted once each.
result_printer::~result_printer() {
    for (int i : {2, 3, 4, 5, 1, 0, 6, 7}) {
        delete writers[i];
        writers[i] = nullptr;
    }
}

}  // namespace tolvar
