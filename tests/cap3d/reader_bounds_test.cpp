// What the text reader holds at once is bounded: text that no closing tag
// ends is refused once it passes the bound, at the line where it began, and
// a file that does not begin as a layout is refused at its first word. The
// largest real elements still read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cap3d/cap3d_parser.h"
#include "layout/circuit_layout.h"
#include "reader_support.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;
using testing_support::temp_file;

struct bounded_read {
    bool ok = false;
    long line = 0;
    std::string errors;
    std::size_t blocks = 0;
};

bounded_read read(const std::string& text) {
    temp_file file(text);
    circuit_layout layout;
    channel_capture errors(logger::error);
    channel_capture warnings(logger::warn);
    Cap3dParser parser(layout.raw, 1, true, false);
    bounded_read r;
    r.ok = parser.parse(file.path(), "");
    r.line = parser.error_line();
    r.errors = errors.text;
    r.blocks = layout.raw.block_store.size();
    return r;
}

const std::string head = "<cap3d>\n<window> name w v1(-20, -20, 0) v2(20, 20, 10) </window>\n";

TEST(Cap3dReaderBounds, TextWithoutAClosingTagIsRefusedWhereItBegan) {
    const std::size_t words = Cap3dParser::max_carried_words;
    const std::size_t bytes = Cap3dParser::max_carried_bytes;
    std::string many_words = head + "<conductor> name a\n  <poly> <coord>\n";
    many_words.reserve(many_words.size() + 2 * words + 16);
    for (std::size_t k = 0; k <= words; ++k) many_words += "1 ";
    // Words of 99 characters: the characters pass their bound long before
    // the words do.
    std::string long_words = head + "\n<task>\n";
    const std::string word = std::string(99, 'n') + "\n";
    for (std::size_t k = 0; k <= bytes / 99; ++k) long_words += word;
    struct bound_case {
        const char* what;
        const std::string* text;
        std::string error;
        long line;
    };
    const bound_case cases[] = {
        {"a vertex list of more words than the bound", &many_words,
         "ERROR: (Syntax) \"<conductor>\". The text from here holds more than " + std::to_string(words) +
             " words without a closing tag.\n",
         3},
        {"net names of more characters than the bound", &long_words,
         "ERROR: (Syntax) \"<task>\". The text from here holds more than " + std::to_string(bytes) +
             " characters without a closing tag.\n",
         4},
    };
    for (const bound_case& c : cases) {
        const bounded_read r = read(*c.text);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.errors, c.error) << c.what;
        EXPECT_EQ(r.line, c.line) << c.what;
    }
}

TEST(Cap3dReaderBounds, AFileThatIsNoLayoutIsRefusedAtItsFirstWord) {
    // Bytes of no layout, many chunks of them and no closing tag among them:
    // the first word is the fault, whatever follows.
    std::string noise(3 * Cap3dParser::CHUNK_SIZE, ' ');
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    noise.replace(0, 8, "\n\nbinary ");
    const bounded_read r = read(noise);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "ERROR: (Syntax) \"binary\".\n");
    EXPECT_EQ(r.line, 3);
}

TEST(Cap3dReaderBounds, APolygonOfAHundredThousandVerticesReads) {
    // A flat ellipse, one vertex a line: 200,000 words in one element, more
    // than two chunks of text.
    const int n = 100000;
    std::string text =
        head + "<conductor> name a\n<poly> name p basepoint(0, 0, 1) hvector(0, 0, 0.5)\n<coord>\n";
    char vertex[64];
    for (int k = 0; k < n; ++k) {
        const double t = 2 * M_PI * k / n;
        std::snprintf(vertex, sizeof vertex, "(%.9f, %.9f)\n", 10 * std::cos(t), 2 * std::sin(t));
        text += vertex;
    }
    text += "</coord>\n</poly>\n</conductor>\n</cap3d>\n";
    ASSERT_GT(text.size(), 2 * Cap3dParser::CHUNK_SIZE);
    const bounded_read r = read(text);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_GT(r.blocks, 1000u);
}

}  // namespace
}  // namespace tolvar
