#pragma once
// printf-style formatting into a std::string of exactly the formatted length,
// for messages that are both written and carried by an error. Not for the hot
// path: it allocates.
#include <cstdarg>
#include <string>

namespace tolvar::sea {

// The formatted text; empty when the format cannot be applied.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* fmt, va_list args);

}  // namespace tolvar::sea
