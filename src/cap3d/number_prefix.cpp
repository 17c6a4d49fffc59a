#include "cap3d/number_prefix.h"

#include <charconv>
#include <cstdint>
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

// Powers of ten that a double holds exactly.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The short decimals that layouts are written in ("1250.0000", "-0.5",
// "2e-3"): digits that make an integer m below 2^53 and a power of ten
// 10^e with |e| <= 22. Both are exact doubles, so m * 10^e (or m / 10^-e)
// is one correctly rounded operation: the correctly rounded value of the
// decimal, as strtod gives it. False for every other word.
bool short_decimal(const char* p, double& value) {
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t m = 0;
    int digits = 0, fraction = 0;
    for (; is_digit(*p); ++p, ++digits) m = 10 * m + static_cast<std::uint64_t>(*p - '0');
    if (*p == '.')
        for (++p; is_digit(*p); ++p, ++digits, ++fraction) m = 10 * m + static_cast<std::uint64_t>(*p - '0');
    if (digits > 19) return false;  // m may have wrapped
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        // The exponent counts only when a digit follows its sign.
        const char* q = p + 1;
        const bool down = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        if (is_digit(*q)) {
            int e = 0, count = 0;
            for (; is_digit(*q); ++q, ++count) e = 10 * e + (*q - '0');
            if (count > 4) return false;
            exponent = down ? -e : e;
        }
    }
    exponent -= fraction;
    if (m > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
    double v = static_cast<double>(m);
    v = exponent < 0 ? v / exact_powers[-exponent] : v * exact_powers[exponent];
    value = negative ? -v : v;
    return true;
}

}  // namespace

bool read_number_prefix(const char* word, double& value) {
    const char* start = nullptr;
    if (!plain_decimal(word, start)) return by_strtod(word, value);
    if (short_decimal(start, value)) return true;
    double v = 0.0;
    const auto result = std::from_chars(start, start + std::strlen(start), v);
    // Out of range: strtod's overflow and underflow values are the ones read.
    if (result.ec != std::errc()) return by_strtod(word, value);
    value = v;
    return true;
}

}  // namespace tolvar
