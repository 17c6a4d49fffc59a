/*
 * Formats printf-style into a std::string of any length: one pass measures the text, and a second
 * pass over a copied argument list writes it.
 */
#include "support/format_text.h"

#include <cstdio>

namespace tolvar::sea {

std::string vformat_text(const char* fmt, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    std::string text;
    // A formatting failure (negative count) or an empty result gives an empty string.
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        // The string's own terminator takes the formatter's NUL.
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

std::string format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat_text(fmt, args);
    va_end(args);
    return text;
}

}  // namespace tolvar::sea
