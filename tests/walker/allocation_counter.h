#pragma once
// The allocation count of this test program: its operator new (defined once,
// in fit_allocation_test.cpp) counts while `allocation_counting` is set.
// Other allocation tests of the program use these two instead of replacing
// operator new again.

#include <atomic>

namespace tolvar::testing {
extern std::atomic<bool> allocation_counting;
extern std::atomic<long> allocation_count;
}  // namespace tolvar::testing
