// The id map file: records of an identifier and a name, read from the
// configuration's second shared input stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;
using id_map = std::map<std::string, std::string>;

// Each malformed case must produce this exact text, both as the fatal message and on the error
// channel, so the trailing newline is part of the match.
const std::string format_error = "ERROR: idmap file format error.\n";

// The text as the layout's id map stream; tmpfile removes itself on close.
void give_stream(configure& settings, const std::string& text) {
    // The text is written into an unnamed temporary file; the rewind below moves the read position
    // back to the first byte, otherwise the parser would start at the end and see nothing.
    FILE* f = std::tmpfile();
    // Inside a void helper, ASSERT_NE leaves only the helper, not the test, so on failure
    // shared_extra keeps its previous value.
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    // The deleter closes the FILE when the last owner lets go; RecordsAreRead checks that parsing
    // to the end resets shared_extra to nullptr.
    settings.input.shared_extra = configure::shared_file(f, [](FILE* s) { std::fclose(s); });
}

TEST(IdMapFile, RecordsAreRead) {
    // 127 characters is the longest word accepted; MalformedRecordsAreAFormatError shows 128
    // refused for either part.
    const std::string long_word(127, 'w');
    struct {
        const char* what;
        std::string text;
        id_map expected;
    } const cases[] = {
        {"an empty file", "", {}},
        {"one record", "Id : 7 Name : clk\n", {{"7", "clk"}}},
        {"the last record of an id wins", "Id : 7 Name : a\nId : 7 Name : b\n", {{"7", "b"}}},
        {"a record split over two lines", "Id : 7\nName : a\nId : 8 Name : b\n", {{"7", "a"}, {"8", "b"}}},
        {"blanks are optional around the colons", "Id:7 Name:a", {{"7", "a"}}},
        {"any white space stands for a blank", "Id\t:\n7  Name :\r\na\n\n\n", {{"7", "a"}}},
        {"words of 127 characters",
         "Id : " + long_word + " Name : " + long_word + "\n",
         {{long_word, long_word}}},
    };
    // Each case gets a fresh fixture, so no stream or earlier map carries over between cases.
    for (const auto& c : cases) {
        layout_fixture f;
        give_stream(f.settings, c.text);
        EXPECT_EQ(f.layout.parse_idmapfile(), c.expected) << c.what;
        // Read to its end, the stream is released.
        EXPECT_EQ(f.settings.input.shared_extra, nullptr) << c.what;
    }
}

// No stream is given, so shared_extra keeps its default and parsing yields an empty map instead of
// a format error.
TEST(IdMapFile, WithoutAStreamTheMapIsEmpty) {
    layout_fixture f;
    EXPECT_TRUE(f.layout.parse_idmapfile().empty());
}

TEST(IdMapFile, MalformedRecordsAreAFormatError) {
    struct {
        const char* what;
        std::string text;
    } const cases[] = {
        {"the file ends after the identifier part", "Id : 7 Name : a\nId : 8\n"},
        {"the file ends inside the identifier part", "Id : "},
        {"no Name word", "Id : 7 Nome : a\n"},
        {"a colon missing", "Id 7 Name : a\n"},
        {"white space before the first record", "\nId : 7 Name : a\n"},
        {"an identifier of 128 characters", "Id : " + std::string(128, 'i') + " Name : a\n"},
        {"a name of 128 characters", "Id : 7 Name : " + std::string(128, 'n') + "\n"},
        {"a name far longer than any buffer", "Id : 7 Name : " + std::string(5000, 'n') + "\n"},
    };
    for (const auto& c : cases) {
        layout_fixture f;
        give_stream(f.settings, c.text);
        // The channels are captured before the call, so the message written on the way to the
        // fatal exit is recorded too.
        captured_channels log;
        EXPECT_EQ(fatal_text([&] { f.layout.parse_idmapfile(); }), format_error) << c.what;
        EXPECT_EQ(log.error(), format_error) << c.what;
    }
}

}  // namespace
}  // namespace tolvar
