#include "cap3d/number_prefix.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tolvar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool by_strtod(const char* word, double& value) {
    char* stop = nullptr;
    const double v = std::strtod(word, &stop);
    if (stop == word) return false;
    value = v;
    return true;
}

// An optional sign, then a digit, or a point and a digit; not "0x".
bool plain_decimal(const char* word, const char*& start) {
    start = word;
    const char* p = word;
    if (*p == '+') {
        start = ++p;  // from_chars takes no '+'
    } else if (*p == '-') {
        ++p;
    }
    if (!(is_digit(p[0]) || (p[0] == '.' && is_digit(p[1])))) return false;
    return !(p[0] == '0' && (p[1] == 'x' || p[1] == 'X'));
}

}  // namespace

bool read_number_prefix(const char* word, double& value) {
    const char* start = nullptr;
    if (!plain_decimal(word, start)) return by_strtod(word, value);
    double v = 0.0;
    const auto result = std::from_chars(start, start + std::strlen(start), v);
    // Out of range: strtod's overflow and underflow values are the ones read.
    if (result.ec != std::errc()) return by_strtod(word, value);
    value = v;
    return true;
}

}  // namespace tolvar
