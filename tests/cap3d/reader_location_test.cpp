// A reader that stops on a fault names the file and the line it stopped at;
// the texts a user sees are the readers' own messages, unchanged by that.
#include <gtest/gtest.h>

#include <string>

#include "cap3d/cap3d_parser.h"
#include "cap3d/layout_loader.h"
#include "layout/circuit_layout.h"
#include "reader_support.h"
#include "support/configure.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;
using testing_support::temp_file;

// The outcome of one load: the thrown input_error's text, file and line, and what the error
// channel received. The line starts at -1, so a load that throws nothing stays apart from the 0
// reported for a file that cannot be opened.
struct located {
    std::string text;  // of the error, empty when none was thrown
    std::string file;
    long line = -1;
    std::string errors;  // the error channel
};

// Runs load_layout with the reader chosen by using_parser, which is 1 by default; the tests pass 0
// for the grammar reader. Only sea::input_error is caught, so any other exception fails the test.
// The info channel is captured and discarded.
located load(const std::string& path, int using_parser = 1) {
    configure settings;
    settings.input.input_name = path;
    settings.layout.using_parser = using_parser;
    circuit_layout layout{&settings};
    located out;
    channel_capture errors(logger::error);
    channel_capture info(logger::info);
    try {
        load_layout(layout);
    } catch (const sea::input_error& e) {
        out.text = e.what();
        out.file = e.file();
        out.line = e.line();
    }
    out.errors = errors.text;
    return out;
}

const std::string head =
    "// a layout with one fault\n<cap3d>\n<window> name box v1(0, 0, 0) v2(9, 9, 9) </window>\n";

TEST(ReaderLocation, TheTextReaderNamesFileAndLine) {
    struct row {
        const char* what;
        std::string text;
        long line;
        const char* error_line;
    };
    const row rows[] = {
        {"an unknown word", head + "<conductor> name a\n\n  bogus 3\n</conductor>\n</cap3d>\n", 6,
         "ERROR: (Syntax) \"bogus\".\n"},
        {"a word that is no number",
         head + "<conductor> name a\n  <block> name b basepoint(0, 0, x1)\n"
                "  v1(1, 0, 0) v2(0, 1, 0) hvector(0, 0, 1) </block>\n</conductor>\n</cap3d>\n",
         5, "ERROR: (Syntax) \"x1\". A number is expected.\n"},
        {"a file cut short", head + "<conductor> name a\n</conductor>\n\n\n", 5,
         "ERROR: (Syntax) cap3d file ends without </cap3d>.\n"},
        {"a fault after comments of many lines",
         head + "/* one\ntwo\nthree */ // four\n<plate_medium> name p diel 2 z_top <wrong> "
                "</plate_medium>\n</cap3d>\n",
         7, nullptr},
    };
    for (const row& r : rows) {
        temp_file file(r.text);
        const located l = load(file.path());
        // Every fault of the text reader throws this same text; the detail is on the error channel
        // only.
        EXPECT_EQ(l.text, "ERROR: Failed to parse cap3d file.\n") << r.what;
        EXPECT_EQ(l.file, file.path()) << r.what;
        EXPECT_EQ(l.line, r.line) << r.what;
        if (r.error_line) {
            EXPECT_EQ(l.errors, r.error_line) << r.what;
        }
    }
}

TEST(ReaderLocation, TheLineDoesNotDependOnWhereChunksEnd) {
    // Words carried from one chunk to the next keep their place in the file.
    const std::string text = head +
                             "<conductor> name a\n  <block> name b basepoint(0, 0, 1)\n  v1(1, 0, 0)\n"
                             "  v2(0, 1, 0) hvector(0, 0, nope) </block>\n</conductor>\n</cap3d>\n";
    temp_file file(text);
    for (std::size_t chunk :
         {std::size_t{13}, std::size_t{16}, std::size_t{23}, std::size_t{40}, Cap3dParser::CHUNK_SIZE}) {
        circuit_layout layout;
        channel_capture errors(logger::error);
        Cap3dParser parser(layout.raw, 1, true, false);
        parser.set_chunk_size(chunk);
        EXPECT_FALSE(parser.parse(file.path(), ""));
        EXPECT_EQ(parser.error_file(), file.path());
        EXPECT_EQ(parser.error_line(), 7) << "chunks of " << chunk << ": " << errors.text;
    }
}

TEST(ReaderLocation, AGeometryErrorKeepsItsTextAndGainsItsPlace) {
    // A polygon of two vertices, refused by the grammar reader as it reads it.
    temp_file file(head +
                   "<medium> name m\n  <block> basepoint(5,5,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1)\n"
                   "  <coord> (0,0) (1,0) </coord> </block> diel 2 </medium>\n</cap3d>\n");
    const located l = load(file.path(), 0);
    EXPECT_EQ(l.text, "GEOMETRY ERROR.\n");
    EXPECT_EQ(l.errors, "ERROR: vertex number not supported.\n");
    EXPECT_EQ(l.file, file.path());
    EXPECT_EQ(l.line, 6);
}

TEST(ReaderLocation, TheGrammarReaderNamesItsLine) {
    temp_file file(head + "<conductor> name a\n\n  bogus 3\n</conductor>\n</cap3d>\n");
    const located l = load(file.path(), 0);
    ASSERT_FALSE(l.text.empty());
    EXPECT_EQ(l.file, file.path());
    EXPECT_EQ(l.line, 6);
    // Its own text already gave the line; it is kept as it was.
    EXPECT_NE(l.text.find(" at 6 "), std::string::npos) << l.text;
}

TEST(ReaderLocation, AFileThatCannotBeOpenedHasNoLine) {
    const located l = load("/no/such/dir/layout.cap3d");
    EXPECT_EQ(l.text, "ERROR: Failed to parse cap3d file.\n");
    EXPECT_EQ(l.file, "/no/such/dir/layout.cap3d");
    EXPECT_EQ(l.line, 0);
}

}  // namespace
}  // namespace tolvar
