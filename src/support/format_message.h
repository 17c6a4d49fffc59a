#pragma once
// printf-style formatting of a message into a std::string, for texts that are
// both written and carried by an error. A message is cut to 1023 characters,
// the bound every message of the program keeps, so that a long net or file
// name gives one text whichever way it is written. Not for the hot path: it
// allocates.
#include <cstdarg>
#include <cstddef>
#include <string>

namespace tolvar::sea {

// The longest message, in characters.
inline constexpr std::size_t longest_message = 1023;

// The formatted text, cut to longest_message characters; empty when the
// format cannot be applied.
std::string format_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_message(const char* fmt, va_list args);

}  // namespace tolvar::sea
