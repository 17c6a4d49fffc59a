#pragma once

#include <string_view>

#include "support/writer.h"

namespace tolvar::sea {

// Memory figures of the process in KiB.
struct memusage {
    double vsize = 0;  // virtual memory size
    double rss = 0;    // resident set size
    double peak = 0;   // largest resident set seen by any update in this process

    // Reads "/proc/self/stat"; the figures stay 0 when it cannot be read.
    void update();
    // The same from the text of a stat file and a page size in bytes.
    void update_from(std::string_view stat_text, long page_size);

    // "peak memory: %.2f GB" while the current resident set is at least 512 MiB,
    // "peak memory: %.2f MB" below: the unit follows rss, not the peak.
    void write_peak_to(writer& w) const;
};

}  // namespace tolvar::sea
