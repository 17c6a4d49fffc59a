#pragma once

#include <cstddef>

namespace tolvar::sea {

// Writes all n bytes to a descriptor with write(2), retrying after a signal and
// giving up silently on any other failure. Safe in a signal handler and on the way
// out of a failing process: no stdio, no allocation.
void write_fully(int fd, const char* text, size_t n);

}  // namespace tolvar::sea
