#include "kernels/cumulative_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/errors.h"

namespace tolvar {
namespace {

// Cells 0..5 with probabilities 0, 0.25, 0, 0.25, 0.5, 0 (the last one empty).
const std::vector<float> cdf{0.0f, 0.25f, 0.25f, 0.5f, 1.0f, 1.0f};

TEST(CumulativeSearch, FirstEntryNotBelowTheDraw) {
    struct {
        double u;
        std::size_t cell;
    } cases[] = {
        {0.0, 0},                     // u = 0 takes cell 0 even though it carries nothing
        {1e-12, 1},                   // above 0: the empty cell 0 is skipped
        {0.25, 1},                    // a tie goes to the lower cell, never to the empty cell 2
        {0.25 + 1e-12, 3},            // just above: the next cell with probability
        {0.75, 4},         {1.0, 4},  // the empty last cell is never chosen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower_bound_cdf(cdf.data(), cdf.size(), c.u), c.cell) << c.u;
        EXPECT_EQ(draw_cdf(cdf.data(), cdf.size(), c.u, {"t"}), c.cell) << c.u;
    }
    EXPECT_EQ(lower_bound_cdf(cdf.data(), cdf.size(), 1.0 + 1e-9), cdf.size());
}

// A guide only says where to begin: built from the table, left empty, or
// taken from another table, the guided search gives the plain search's cell
// for every word, bucket edges and the ends included.
TEST(CumulativeSearch, GuidedSearchAgreesWithThePlainSearchWhateverTheGuide) {
    using guide = std::array<std::uint8_t, 4>;
    struct {
        const char* what;
        guide start;
    } cases[] = {
        {"built from the table", {0, 1, 3, 4}},  // first entries reaching 0, 1/4, 1/2, 3/4
        {"never built", {0, 0, 0, 0}},
        {"from another table", {3, 4, 0, 1}},  // starts past the answer, and one past the end
        {"out of range", {9, 200, 7, 6}},
    };
    // A 32-bit word stands for the draw w 2^-32 and finds its bucket in its
    // top bits: words at and beside every bucket edge, and the ends.
    std::vector<std::uint32_t> words{0u, 1u, 0xffffffffu};
    for (std::uint32_t k = 0; k < 64; ++k)
        for (const std::uint32_t w : {k << 26, (k << 26) - 1u, (k << 26) + 1u}) words.push_back(w);
    for (const auto& c : cases)
        for (const std::uint32_t w : words) {
            const double u = static_cast<double>(w) * 0x1p-32;
            EXPECT_EQ(lower_bound_guided_word(cdf.data(), cdf.size(), c.start, w),
                      lower_bound_cdf(cdf.data(), cdf.size(), u))
                << c.what << ", w = " << w;
            EXPECT_EQ(draw_cdf_guided_word(cdf.data(), cdf.size(), c.start, w, {"t"}),
                      draw_cdf(cdf.data(), cdf.size(), u, {"t"}))
                << c.what << ", w = " << w;
        }
    // A table ending short of 1 and one never filled, as draw_cdf settles them.
    const std::vector<float> short_table{0.5f, 0.999999f, 0.999999f};
    EXPECT_EQ(draw_cdf_guided_word(short_table.data(), 3, guide{0, 0, 0, 1}, 0xffffffffu, {"t"}), 1u);
    const std::vector<float> zeros(3, 0.0f);
    EXPECT_THROW(draw_cdf_guided_word(zeros.data(), 3, guide{3, 3, 3, 3}, 0x80000000u, {"t"}),
                 sea::fatal_error);
}

TEST(CumulativeSearch, DrawAboveTheLastValueTakesTheLastCellWithProbability) {
    // A single-precision table may end a little short of 1.
    const std::vector<float> short_table{0.5f, 0.999999f, 0.999999f};
    const double u = 1.0 - 1.0 / 4294967296.0;
    ASSERT_EQ(lower_bound_cdf(short_table.data(), 3, u), 3u);
    EXPECT_EQ(draw_cdf(short_table.data(), 3, u, {"t"}), 1u);
    EXPECT_EQ(draw_blend(short_table.data(), short_table.data(), 3, 0.3, u, {"t"}), 1u);
}

TEST(CumulativeSearch, ZeroFilledTableIsRefusedByName) {
    const std::vector<double> zeros(3174, 0.0);
    try {
        draw_cdf(zeros.data(), zeros.size(), 0.5, {"homogeneous cube GFT"});
        FAIL() << "a zero-filled table was sampled";
    } catch (const sea::fatal_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("ERROR: ", 0), 0u) << text;
        EXPECT_NE(text.find("homogeneous cube GFT"), std::string::npos) << text;
    }
    try {
        draw_blend(zeros.data(), zeros.data(), zeros.size(), 0.5, 0.5, {"two-layer GFT", 3, 7});
        FAIL() << "a zero-filled blend was sampled";
    } catch (const sea::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("two-layer GFT (group 3, row 7)"), std::string::npos)
            << e.what();
    }
}

TEST(CumulativeSearch, BlendWeighsThePartnerByTheRatio) {
    const std::vector<float> a{0.5f, 0.5f, 1.0f};  // cell 1 empty
    const std::vector<float> b{0.0f, 1.0f, 1.0f};  // all on cell 1
    struct {
        double t, u;
        std::size_t cell;
    } cases[] = {
        {0.0, 0.5, 0},  {0.0, 0.6, 2},  // t = 0 reproduces a
        {1.0, 0.1, 1},  {1.0, 0.9, 1},  // t = 1 reproduces b
        {0.5, 0.25, 0}, {0.5, 0.5, 1}, {0.5, 0.76, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(draw_blend(a.data(), b.data(), 3, c.t, c.u, {"t"}), c.cell) << c.t << " " << c.u;
}

}  // namespace
}  // namespace tolvar
