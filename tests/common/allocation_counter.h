#pragma once
// Counts the heap allocations of a test program, for the tests that prove a
// hot path allocates nothing. The program's one replacement of the global
// operator new (allocation_counter.cpp, built into every program that
// includes this) counts each allocation made, on any thread, while counting
// is on.

namespace tolvar::test_support {

// Zeroes the count and counts from now on.
void start_counting_allocations() noexcept;

// Stops counting; returns the allocations counted since the last start.
long stop_counting_allocations() noexcept;

}  // namespace tolvar::test_support
