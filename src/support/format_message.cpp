#include "support/format_message.h"

#include <algorithm>
#include <cstdio>

namespace tolvar::sea {

std::string vformat_message(const char* fmt, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    std::string text;
    if (n > 0) {
        // Formatted whole, then cut: the formatter stops at the string's size
        // and writes its NUL into the string's own terminator.
        text.resize(static_cast<std::size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
        text.resize(std::min(text.size(), longest_message));
    }
    va_end(again);
    return text;
}

std::string format_message(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat_message(fmt, args);
    va_end(args);
    return text;
}

}  // namespace tolvar::sea
