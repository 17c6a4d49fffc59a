#pragma once

#include <chrono>
#include <cstdint>

#include "support/writer.h"

namespace tolvar::sea {

// Accumulated wall time of one or more steps, written as "1hr2min5.50sec".
template <class Clock = std::chrono::steady_clock>
struct basic_timer {
    typename Clock::time_point start = Clock::now();
    std::int64_t elapsed = 0;  // nanoseconds

    void restart() {
        elapsed = 0;
        start = Clock::now();
    }
    void begin() { start = Clock::now(); }
    void end() {
        elapsed += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }

    // Hours and minutes only when non-zero; seconds always, with truncated hundredths.
    void write_to(writer& w) const {
        constexpr std::int64_t hour = 3'600'000'000'000, minute = 60'000'000'000, second = 1'000'000'000;
        std::int64_t const h = elapsed / hour, r = elapsed - h * hour;
        std::int64_t const m = r / minute, r2 = r - m * minute;
        std::int64_t const s = r2 / second, r3 = r2 - s * second;
        std::int64_t const c = (r3 / 1'000'000) / 10;
        if (h != 0) w("%lldhr", static_cast<long long>(h));
        if (m != 0) w("%lldmin", static_cast<long long>(m));
        w("%lld.%02lldsec", static_cast<long long>(s), static_cast<long long>(c));
    }
};

}  // namespace tolvar::sea
