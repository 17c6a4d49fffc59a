#include "support/memusage.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvar::sea {

namespace {

double& peak_memory() {
    static double peak = 0;
    return peak;
}

}  // namespace

void memusage::update_from(std::string_view text, long page_size) {
    vsize = 0;
    rss = 0;
    // The program name (field 2) sits in parentheses and may hold blanks and ')', so the
    // fields are counted from the last ')'.
    size_t close = text.rfind(')');
    if (close != std::string_view::npos) {
        std::string rest(text.substr(close + 1));
        // Field 3 is the first word after ')'; the virtual size is field 23, the resident pages field 24.
        const char* p = rest.c_str();
        char* end = nullptr;
        int field = 3;
        std::uint64_t bytes = 0;
        long long pages = 0;
        bool have_bytes = false, have_pages = false;
        while (*p && field <= 24) {
            while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
            if (!*p) break;
            if (field == 23) {
                bytes = std::strtoull(p, &end, 10);
                have_bytes = end != p;
            } else if (field == 24) {
                pages = std::strtoll(p, &end, 10);
                have_pages = end != p;
            }
            while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
            ++field;
        }
        if (have_bytes && have_pages) {
            vsize = static_cast<double>(bytes) * 0.0009765625;
            rss = static_cast<double>((page_size / 1024) * pages);
        }
    }
    if (rss > peak_memory()) peak_memory() = rss;
    peak = peak_memory();
}

void memusage::update() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    update_from(text, ::sysconf(_SC_PAGESIZE));
}

void memusage::write_peak_to(writer& w) const {
    if (rss >= 524288.0)
        w("peak memory: %.2f GB", peak * (1.0 / 1048576.0));
    else
        w("peak memory: %.2f MB", peak * (1.0 / 1024.0));
}

}  // namespace tolvar::sea
