// Whole runs on a team of walkers at seeds that once gave every walker of
// the team one of at most two streams (the multiples of 2^29, 0 and 2^31
// among them), and the same two to the teams of s and 3s: the parallel
// plates, whose capacitance has a closed form, take a value of their own at
// every seed and scatter about it as the runs' reported errors say
// independent walks do.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "common/captured_channels.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

const std::string plates =
    std::string(TOLVAR_SOURCE_DIR) + "/tests/regression/plates_one_dielectric/case.cap3d";

TEST(TeamSeeds, PlatesScatterOverSeedsAsIndependentWalksDo) {
    const double exact = 8.854187817e-18 * 3.9 * 100 / 1;
    const std::string text = read_text(plates);
    // The case's own parameters, whatever precision it asks for, give way
    // to a seed and a precision of this test's.
    const std::size_t at = text.find("<parameter>");
    ASSERT_NE(at, std::string::npos);
    const std::string closing = "</parameter>";
    const std::size_t end = text.find(closing, at);
    ASSERT_NE(end, std::string::npos);
    const std::size_t length = end + closing.size() - at;
    double squares = 0;
    int runs = 0;
    std::set<double> values;
    for (std::uint32_t k = 0; k < 8; ++k) {
        // The seed as the layout's signed word: 2^31 reads as -2^31.
        const auto seed = static_cast<std::int32_t>(k << 29);
        std::string variant = text;
        variant.replace(at, length,
                        "<parameter> self-precision 0.02 seed " + std::to_string(seed) + " </parameter>");
        test_support::captured_channels quiet;
        const capacitances caps = run_text(variant, 16);
        ASSERT_TRUE(caps.count("top") && caps.at("top").count("top")) << seed;
        const estimate e = caps.at("top").at("top");
        ASSERT_GT(e.sigma, 0) << seed;
        const double z = (e.value - exact) / e.sigma;
        squares += z * z;
        ++runs;
        values.insert(e.value);
    }
    EXPECT_EQ(values.size(), 8u);
    // Independent walks: the mean of eight squares is about 1 (above 4 once
    // in ten thousand); sixteen walkers on one or two streams put it near 10.
    EXPECT_LT(squares / runs, 4.0);
}

}  // namespace
}  // namespace tolvar::regression
