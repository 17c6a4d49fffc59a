#pragma once

#include <atomic>

namespace tolvar::sea {

// A one-byte test-and-set lock for short critical sections (a table look-up,
// a counter hand-out). Waiters spin on a plain load so the cache line is not
// bounced between cores while the lock is held.
class spin_lock {
public:
    void lock() noexcept {
        while (flag_.exchange(true, std::memory_order_acquire)) {
            while (flag_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    bool try_lock() noexcept { return !flag_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

// Holds a spin lock for the lifetime of the guard.
class spin_guard {
public:
    explicit spin_guard(spin_lock& l) noexcept : lock_(l) { lock_.lock(); }
    ~spin_guard() { lock_.unlock(); }
    spin_guard(spin_guard const&) = delete;
    spin_guard& operator=(spin_guard const&) = delete;

private:
    spin_lock& lock_;
};

}  // namespace tolvar::sea
