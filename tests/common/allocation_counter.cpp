// The replacement of every form of the global operator new and delete. All
// of them go through malloc (or aligned_alloc) and free, so whichever form
// allocates, the matching free is this file's, and each call counts once.

#include "common/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tolvar::test_support {
namespace {
// Relaxed is enough: a test reads the count on the thread that stopped it,
// after the code it measures has finished.
std::atomic<bool> counting{false};
std::atomic<long> count{0};
}  // namespace

void start_counting_allocations() noexcept {
    count.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_relaxed);
}

long stop_counting_allocations() noexcept {
    counting.store(false, std::memory_order_relaxed);
    return count.load(std::memory_order_relaxed);
}

}  // namespace tolvar::test_support

namespace {

// Null when the heap refuses. aligned_alloc wants a size that is a multiple
// of the alignment; the rounding must not wrap round.
void* counted_allocate(std::size_t n, std::size_t alignment) noexcept {
    if (tolvar::test_support::counting.load(std::memory_order_relaxed))
        tolvar::test_support::count.fetch_add(1, std::memory_order_relaxed);
    if (n == 0) n = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(n);
    if (n > SIZE_MAX - (alignment - 1)) return nullptr;
    return std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
}

void* counted_allocate_or_throw(std::size_t n, std::size_t alignment) {
    if (void* p = counted_allocate(n, alignment)) return p;
    throw std::bad_alloc();
}

std::size_t alignment_of(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t n) { return counted_allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return counted_allocate_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_allocate_or_throw(n, alignment_of(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_allocate_or_throw(n, alignment_of(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocate(n, alignment_of(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocate(n, alignment_of(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
