// The lexical rules of the text form: separators, comments, numbers, and
// files larger than one read chunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reader_support.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;
using testing_support::read_outcome;
using testing_support::read_text;

std::string in_root(const std::string& body) { return "<cap3d>\n" + body + "\n</cap3d>\n"; }

const std::string layer_m1 = "<layer> name M1 type interconnect id 0 </layer>\n";

// The listing of a raw store, to compare two reads of the same layout.
std::string listing(const circuit_layout& layout) {
    channel_capture info(logger::info);
    circuit_layout::printRaw(layout.raw);
    return info.text;
}

TEST(Cap3dTextForm, ParenthesesCommasTabsAndCarriageReturnsOnlySeparate) {
    const std::string decorated = in_root(
        layer_m1 +
        "<window>\r\n\tv1(-1,-1,0)\r\n\tv2(4, 4, 3)\r\n</window>\r\n"
        "<conductor> name n\r\n <block> name b layer(0) basepoint(0.5,0.5,1) v1(2,0,0) v2(0,2,0) "
        "hvector(0,0,1) </block>\r\n"
        " <poly> layer 0 basepoint(0,0,2) hvector(0,0,1) <coord>(0,0),(1,0),(1,1)</coord> </poly>\r\n"
        "</conductor>\r\n");
    const std::string plain = in_root(
        layer_m1 +
        "<window> v1 -1 -1 0 v2 4 4 3 </window>\n"
        "<conductor> name n <block> name b layer 0 basepoint 0.5 0.5 1 v1 2 0 0 v2 0 2 0 hvector 0 0 1 </block>\n"
        "<poly> layer 0 basepoint 0 0 2 hvector 0 0 1 <coord> 0 0 1 0 1 1 </coord> </poly> </conductor>");
    circuit_layout a, b;
    ASSERT_TRUE(read_text(decorated, a).ok);
    ASSERT_TRUE(read_text(plain, b).ok);
    EXPECT_EQ(listing(a), listing(b));
    EXPECT_EQ(a.raw.block_store.size(), 2u);
    EXPECT_EQ(a.raw.window.window.max.x().value, 4.0);
}

// The window's boundary kind shows which of its words survived the comments.
TEST(Cap3dTextForm, CommentsHideTheirText) {
    struct {
        const char* what;
        const char* window;
        int boundary;
    } cases[] = {
        {"a word run into // is lost with the comment", "dirichlet neumann// x\n", 1},
        {"a separator before // saves the word", "dirichlet neumann // x\n", 2},
        {"// runs to the line feed", "neumann // x\n dirichlet", 1},
        {"/* */ hides its text", "dirichlet /* neumann */", 1},
        {"/* */ spans lines", "dirichlet /* a\n neumann\n */", 1},
        {"the opener's asterisk counts: /*/ is a whole comment", "dirichlet /*/ neumann", 2},
        {"only */ closes", "dirichlet /* a * / neumann */", 1},
        {"comments do not nest", "dirichlet /* /* x */ neumann", 2},
        {"// inside /* */ is comment text", "dirichlet /* // */ neumann", 2},
        {"a closing tag inside a comment is no tag", "dirichlet /* </window> neumann */", 1},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        read_outcome r = read_text(in_root(std::string("<window> ") + c.window + " </window>"), layout);
        ASSERT_TRUE(r.ok) << c.what << "\n" << r.errors;
        EXPECT_EQ(layout.raw.window.boundary, c.boundary) << c.what;
    }
}

TEST(Cap3dTextForm, CommentCloserOutsideACommentIsText) {
    circuit_layout layout;
    read_outcome r = read_text(in_root("<window> */ </window>"), layout);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "ERROR: (Syntax) \"*/\".\n");
}

TEST(Cap3dTextForm, NumbersAreReadAsDecimalFloatingPrefixes) {
    struct {
        const char* word;
        double value;
    } cases[] = {
        {"1e-3", 1e-3},     {"+.5", 0.5},           {"-2.5E+1", -25.0},
        {"3.", 3.0},        {"0x1p3", 8.0},         {"5um", 5.0},
        {"1.5.2", 1.5},     {"1e-400", 0.0},        {"-.5", -0.5},
        {"1E3", 1e3},       {"4.9e-324", 4.9e-324}, {"0.1000000000000000055511151231257827", 0.1},
        {"-0x1.8p1", -3.0},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        read_outcome r = read_text(in_root(std::string("<plate_medium> z_top ") + c.word + " </plate_medium>"), layout);
        ASSERT_TRUE(r.ok) << c.word << "\n" << r.errors;
        EXPECT_EQ(layout.raw.plate_media.at(0).z_top, c.value) << c.word;
    }
}

TEST(Cap3dTextForm, IntegersAreReadAsBaseTenPrefixes) {
    struct {
        const char* word;
        int value;
    } cases[] = {{"12", 12}, {"+3", 3}, {"-5", -5}, {"12.7", 12}, {"2147483647", 2147483647}};
    for (const auto& c : cases) {
        circuit_layout layout;
        read_outcome r = read_text(in_root(std::string("<parameter> thread-num ") + c.word + " </parameter>"), layout);
        ASSERT_TRUE(r.ok) << c.word << "\n" << r.errors;
        EXPECT_EQ(layout.raw.thread_num, c.value) << c.word;
    }
}

TEST(Cap3dTextForm, TextAfterTheRootWithoutClosingTagsIsIgnored) {
    circuit_layout layout;
    read_outcome r = read_text("<cap3d>\n</cap3d>\ntrailing words <block>\n", layout);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.errors, "");
}

// --- Files larger than one chunk ---------------------------------------------

constexpr std::size_t chunk = Cap3dParser::CHUNK_SIZE;

std::string block_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "b%d", i);
    return name;
}

std::string block_text(int i) {
    // Distinct coordinates per block, so that a word cut by a chunk boundary
    // shows up as a wrong number.
    return "<block> name " + block_name(i) + " layer 0 basepoint " + std::to_string(i) + ".25 " +
           std::to_string(2 * i) + ".5 0.125 v1 1.75 0 0 v2 0 0.5 0 hvector 0 0 1 </block>\n";
}

TEST(Cap3dTextForm, ManyChunksReadLikeOne) {
    std::string text = "<cap3d>\n" + layer_m1 + "<conductor> name big\n";
    int count = 0;
    while (text.size() < 3 * chunk) text += block_text(count++);
    text += "</conductor>\n</cap3d>\n";
    circuit_layout layout;
    read_outcome r = read_text(text, layout);
    ASSERT_TRUE(r.ok) << r.errors;
    ASSERT_EQ(layout.raw.net_store.size(), 1u);
    ASSERT_EQ(layout.raw.block_store.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const wire_block& b = layout.raw.block_store[i];
        ASSERT_EQ(b.name, block_name(i));
        ASSERT_EQ(b.shape.outer.min.x().value, i + 0.25) << i;
        ASSERT_EQ(b.shape.outer.min.y().value, 2 * i + 0.5) << i;
        ASSERT_EQ(b.shape.outer.max.x().value, i + 0.25 + 1.75) << i;
        ASSERT_EQ(b.net, &layout.raw.net_store[0]);
    }
}

// Pads `text` with spaces up to `length` bytes.
void pad_to(std::string& text, std::size_t length) {
    ASSERT_LE(text.size(), length);
    text.append(length - text.size(), ' ');
}

TEST(Cap3dTextForm, VertexListLongerThanAChunkIsCarried) {
    // A square whose numbers are written with enough leading zeros that its
    // vertex list holds no closing tag for more than a chunk.
    const std::string zeros(chunk / 5, '0');
    std::string text = "<cap3d>\n" + layer_m1 + "<conductor> name n <poly> layer 0 hvector 0 0 1 <coord>";
    for (const char* v : {"0", "0", "2", "0", "2", "2", "0", "2"}) text += " " + zeros + v;
    text += " </coord> </poly> </conductor>\n</cap3d>\n";
    ASSERT_GT(text.size(), chunk + chunk / 2);
    circuit_layout layout;
    read_outcome r = read_text(text, layout);
    ASSERT_TRUE(r.ok) << r.errors;
    ASSERT_EQ(layout.raw.block_store.size(), 1u);
    EXPECT_EQ(layout.raw.block_store[0].shape.outer.max.x().value, 2.0);
    EXPECT_EQ(layout.raw.block_store[0].shape.outer.max.y().value, 2.0);
}

TEST(Cap3dTextForm, CommentsAcrossAChunkBoundaryHideTheirTextOnce) {
    // No closing tag before the boundary unless a case puts one there.
    const std::string head = "<cap3d>\n<conductor> name n\n";
    const std::string tail = block_text(2) + "</conductor>\n" + layer_m1 + "</cap3d>\n";
    struct {
        const char* what;
        std::string text;
    } cases[3];

    // A comment that opens after the last closing tag of a chunk and closes
    // in the next one, with a closing tag inside it.
    cases[0].what = "block comment after the last closing tag";
    cases[0].text = head + block_text(1);
    pad_to(cases[0].text, chunk - 200);
    cases[0].text += "/* hidden " + block_text(9);
    pad_to(cases[0].text, chunk + 200);
    cases[0].text += "*/ " + tail;

    // No closing tag in the first chunk: the comment state and its last
    // character go over to the next chunk, so a closer cut in two still closes.
    cases[1].what = "comment closer cut by the chunk boundary";
    cases[1].text = head + "/* hidden " + block_text(9);
    pad_to(cases[1].text, chunk - 1);
    cases[1].text += "*/ " + block_text(1) + tail;

    // A line comment opener cut in two by the chunk boundary.
    cases[2].what = "line comment opener cut by the chunk boundary";
    cases[2].text = head;
    pad_to(cases[2].text, chunk - 1);
    cases[2].text += "// hidden " + block_text(9) + block_text(1) + tail;

    for (const auto& c : cases) {
        ASSERT_GT(c.text.size(), chunk) << c.what;
        circuit_layout layout;
        read_outcome r = read_text(c.text, layout);
        ASSERT_TRUE(r.ok) << c.what << "\n" << r.errors;
        ASSERT_EQ(layout.raw.block_store.size(), 2u) << c.what;
        EXPECT_EQ(layout.raw.block_store[0].name, "b1") << c.what;
        EXPECT_EQ(layout.raw.block_store[1].name, "b2") << c.what;
    }
}

// Whatever the chunk size, a file reads into the same layout: chunk
// boundaries fall inside words, comments, elements and vertex lists.
TEST(Cap3dTextForm, ReadDoesNotDependOnTheChunkSize) {
    auto read_with = [](std::size_t chunk_size, std::string& listed) {
        circuit_layout layout;
        testing_support::reader_options options;
        options.chunk_size = chunk_size;
        read_outcome r = testing_support::read_file(TOLVAR_TEST_DATA "/cap3d_every_element.cap3d", layout, options);
        listed = listing(layout);
        for (const auto& [key, value] : {std::pair<const char*, double>{"seed", layout.raw.seed},
                                         {"spice", layout.raw.spice},
                                         {"tasks", static_cast<double>(layout.raw.tasks.size())},
                                         {"layers", static_cast<double>(layout.raw.layer_names.size())},
                                         {"boundary", layout.raw.window.boundary}})
            listed += std::string(key) + "=" + std::to_string(value) + "\n";
        return r;
    };
    std::string expected;
    ASSERT_TRUE(read_with(Cap3dParser::CHUNK_SIZE, expected).ok);
    // The longest word of the file has 22 bytes; a chunk must hold it whole.
    for (std::size_t size = 23; size <= 400; ++size) {
        std::string listed;
        read_outcome r = read_with(size, listed);
        ASSERT_TRUE(r.ok) << "chunk size " << size << "\n" << r.errors;
        ASSERT_EQ(listed, expected) << "chunk size " << size;
    }
}

// A closing tag in a value position is a value. Where a chunk ends right
// after such a tag, its element is read again with the next chunk.
TEST(Cap3dTextForm, ClosingTagAsValueReadsTheSameInAnyChunkSize) {
    const std::string text = in_root("<window> name </window> v1 0 0 0 v2 1 1 1 </window>");
    for (std::size_t size = 12; size <= text.size() + 1; ++size) {
        circuit_layout layout;
        testing_support::reader_options options;
        options.chunk_size = size;
        read_outcome r = read_text(text, layout, options);
        ASSERT_TRUE(r.ok) << "chunk size " << size << "\n" << r.errors;
        EXPECT_EQ(layout.raw.window.name, "</window>") << "chunk size " << size;
        EXPECT_EQ(layout.raw.window.window.max.z().value, 1.0) << "chunk size " << size;
    }
}

// Words after the root's closing tag are a fault once a closing tag follows
// them, whether or not a chunk boundary falls between.
TEST(Cap3dTextForm, WordsAfterTheRootFailInAnyChunkSize) {
    for (const std::string text : {"<cap3d>\n</cap3d>\n</cap3d>\n", "<cap3d>\n</cap3d>\nextra </medium>\n",
                                   "<cap3d>\n</cap3d>\n<cap3d>\n</cap3d>\n"}) {
        for (std::size_t size = 10; size <= text.size() + 1; ++size) {
            circuit_layout layout;
            testing_support::reader_options options;
            options.chunk_size = size;
            read_outcome r = read_text(text, layout, options);
            EXPECT_FALSE(r.ok) << text << "chunk size " << size;
            EXPECT_EQ(r.errors, "ERROR: (Syntax) \"</cap3d>\".\n") << text << "chunk size " << size;
        }
    }
}

TEST(Cap3dTextForm, WordLongerThanAChunkIsRefused) {
    std::string text = "<cap3d>\n<window> name " + std::string(chunk + 10, 'w') + " </window>\n</cap3d>\n";
    circuit_layout layout;
    read_outcome r = read_text(text, layout);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "ERROR: (Syntax) \"" + std::string(40, 'w') +
                            "\". The word is longer than a whole chunk of the file.\n");
}

}  // namespace
}  // namespace tolvar
