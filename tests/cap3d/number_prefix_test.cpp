// The number reader of the text form reads every word to the value strtod
// gives it, bit for bit, and refuses the words strtod cannot convert.
#include "cap3d/number_prefix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace tolvar {
namespace {

std::uint64_t bits(double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The reference: strtod's value and whether it converted anything.
void expect_as_strtod(const std::string& word) {
    char* stop = nullptr;
    const double expected = std::strtod(word.c_str(), &stop);
    const bool converts = stop != word.c_str();
    double got = -12345.0;
    ASSERT_EQ(read_number_prefix(word.c_str(), got), converts) << '"' << word << '"';
    if (converts)
        EXPECT_EQ(bits(got), bits(expected)) << '"' << word << "\" read " << got << ", strtod " << expected;
    else
        EXPECT_EQ(got, -12345.0) << '"' << word << "\" changed the value without converting";
}

TEST(NumberPrefix, EdgeFormsReadAsStrtodReadsThem) {
    const char* const words[] = {
        // signs and points
        "0",
        "-0",
        "+0",
        "+5",
        "-5",
        "+.5",
        "-.5",
        ".5",
        "5.",
        "-5.",
        "+5.",
        "00012",
        "0.000",
        // exponents
        "1e3",
        "1E3",
        "1e+3",
        "1e-3",
        "1e",
        "1e+",
        "1e-",
        "1E+x",
        "2.5e-1",
        ".5e1",
        "5.e1",
        "1e0400",
        "1e-0003",
        // ranges: overflow, underflow, denormals, the largest and smallest normal
        "1e308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1e309",
        "-1e400",
        "1e-400",
        "2.2250738585072014e-308",
        "2.2250738585072011e-308",
        "4.9e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "1e-320",
        // rounding of long digit strings and halfway cases
        "0.1000000000000000055511151231257827",
        "9007199254740993",
        "9007199254740992",
        "-0.0",
        "0.0000e-30",
        "1e22",
        "1e23",
        "1e-22",
        "123456789e-22",
        "8.999999999999999e22",
        "9999999999999999999",
        "99999999999999999999",
        "0.00000000000000000001",
        "9007199254740992.5",
        "1.00000000000000011102230246251565404236316680908203125",
        "123456789012345678901234567890",
        // prefixes with trailing text
        "5um",
        "1.5.2",
        "12abc",
        "3,4",
        "-7-",
        "1e5e6",
        "0.5x",
        // hexadecimal, infinity, not-a-number
        "0x1p3",
        "0X10",
        "-0x1.8p1",
        "+0x2",
        "0x",
        "0xg",
        "inf",
        "-inf",
        "+inf",
        "INF",
        "infinity",
        "nan",
        "-nan",
        "NaN(123)",
        // no number at all
        "",
        "+",
        "-",
        ".",
        "-.",
        "+-5",
        "-+5",
        "++5",
        "--5",
        "e5",
        ".e5",
        "x",
        "O",
        "</block>",
        // blanks that are no separators of the text form lead the word
        "\v5",
        "\f-2.5",
    };
    for (const char* w : words) expect_as_strtod(w);
}

TEST(NumberPrefix, GeneratedDecimalsReadAsStrtodReadsThem) {
    // Digit strings of every length up to 25, points anywhere, exponents
    // across the whole range: the fast conversions must round as strtod does.
    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<int> digit(0, 9), length(1, 25), exponent(-330, 310), coin(0, 3);
    std::uniform_int_distribution<int> short_length(1, 17), short_exponent(-30, 30);
    for (int n = 0; n < 40000; ++n) {
        // Half of them short, with small exponents: the words layouts are
        // written in, near the limits of exact arithmetic.
        const bool short_word = n % 2 == 0;
        std::string w;
        if (coin(random) == 0) w += '-';
        const int count = short_word ? short_length(random) : length(random);
        const int point = std::uniform_int_distribution<int>(0, count)(random);
        for (int i = 0; i < count; ++i) {
            if (i == point) w += '.';
            w += static_cast<char>('0' + digit(random));
        }
        if (coin(random) != 0) {
            w += 'e';
            w += std::to_string(short_word ? short_exponent(random) : exponent(random));
        }
        expect_as_strtod(w);
    }
}

}  // namespace
}  // namespace tolvar
