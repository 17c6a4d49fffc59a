// The grammar reader ("--using-parser 0"): its tokens, its errors with their
// line numbers, what its elements store, where it differs in meaning from the
// default reader, and that both readers store the same layout from every
// file both accept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cap3d/lex_yacc.h"
#include "grammar_support.h"

namespace tolvar {
namespace {

using namespace testing_support;

// file is built before read, so the reader opens a file that already holds text. reader selects
// default_reader or grammar_reader.
struct text_read {
    temp_file file;
    loaded read;
    text_read(const std::string& text, int reader, const reader_options& options = {})
        : file(text), read(file.path(), reader, options) {}
};

std::string in_root(const std::string& body) { return "<cap3d>\n" + body + "</cap3d>\n"; }

// A box 4 wide, 1 deep and 1 high at z 1, used wherever an element needs some valid block.
const char* const wire_block =
    "<block> name w basepoint(0, 0, 1) v1(4, 0, 0) v2(0, 1, 0) hvector(0, 0, 1) </block>\n";

// ---------------------------------------------------------------------------
// Scanner

struct scanned {
    int token;
    // A copy of yytext taken when the token was read, since yytext refers to the scanner's buffer,
    // which the next call reuses.
    std::string text;
    bool operator==(const scanned&) const = default;
};

// Runs the scanner alone over text. fmemopen exposes the string's bytes as a read-only stream; the
// const_cast only meets its non-const parameter. yylex_destroy before the first yylex drops any
// buffer left over from an earlier scan or read, so scanning starts on this stream. Calling it
// again afterwards leaves no buffer on this stream for a later test. The unique_ptr closes the
// stream on every exit, including a thrown fatal_error.
std::vector<scanned> scan(const std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        fmemopen(const_cast<char*>(text.data()), text.size(), "rb"), &std::fclose);
    lex_yacc::yyin = in.get();
    lex_yacc::yylex_destroy();
    std::vector<scanned> tokens;
    // The end_of_input token stops the loop and is not stored.
    for (int t = lex_yacc::yylex(); t != lex_yacc::end_of_input; t = lex_yacc::yylex())
        tokens.push_back({t, std::string(lex_yacc::yytext)});
    lex_yacc::yylex_destroy();
    return tokens;
}

TEST(GrammarScanner, TokensByLongestMatchWithKeywordsFirst) {
    using namespace lex_yacc;
    const struct {
        std::string text;
        std::vector<scanned> tokens;
    } cases[] = {
        // Keywords win over names of the same length only.
        {"name names name1 c-ratio v1(",
         {{kw_name, "name"},
          {NAME, "names"},
          {NAME, "name1"},
          {kw_c_ratio, "c-ratio"},
          {kw_v1, "v1"},
          {'(', "("}}},
        // Both openers of a block are one token, every closer another.
        {"<block><poly></block>[/block]</poly>[/poly]",
         {{block_open, "<block>"},
          {block_open, "<poly>"},
          {block_close, "</block>"},
          {block_close, "[/block]"},
          {block_close, "</poly>"},
          {block_close, "[/poly]"}}},
        {"<brask>[/brask][/window]<plate_medium></plate_medium>",
         {{root_open, "<brask>"},
          {root_close, "[/brask]"},
          {window_close, "[/window]"},
          {plate_open, "<plate_medium>"},
          {plate_close, "</plate_medium>"}}},
        // No bracket form for plate media; an unknown tag is its characters.
        {"[/plate_medium]", {{'[', "["}, {'/', "/"}, {NAME, "plate_medium]"}}},
        {"<blockx>", {{'<', "<"}, {NAME, "blockx>"}}},
        // Numbers: signs, fractions, lowercase exponents and hexadecimal.
        {"-3.5e-2 +7 0x1F 12abc 1E5",
         {{NUMBER, "-3.5e-2"},
          {NUMBER, "+7"},
          {NUMBER, "0x1F"},
          {NUMBER, "12"},
          {NAME, "abc"},
          {NUMBER, "1"},
          {NAME, "E5"}}},
        {"0x 2e", {{NUMBER, "0"}, {NAME, "x"}, {NUMBER, "2"}, {NAME, "e"}}},
        // A name swallows everything but white space, quotes, parentheses and
        // commas, a tag written right after it included.
        {"net1</conductor> a$b @m_1.2/x:y",
         {{NAME, "net1</conductor>"}, {NAME, "a$b"}, {NAME, "@m_1.2/x:y"}}},
        // Comments, with the line comment's line end and a body that may
        // hold '*' not followed by '/'.
        {"a // x\nb /* * */ c /**/ d", {{NAME, "a"}, {NAME, "b"}, {NAME, "c"}, {NAME, "d"}}},
        {"a //x", {{NAME, "a"}, {'/', "/"}, {'/', "/"}, {NAME, "x"}}},
        {"=>]{}", {{'=', "="}, {'>', ">"}, {']', "]"}, {'{', "{"}, {'}', "}"}}},
    };
    // Each text is scanned from a fresh scanner state, so one case cannot affect the next.
    for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << c.text;
    // "/***/" is no comment: its '/' is a token and its first '*' is no
    // character of the language.
    try {
        // A scanner error is thrown as sea::fatal_error. Its message names the offending character
        // and the input line.
        scan("/***/");
        ADD_FAILURE() << "no error";
    } catch (const sea::fatal_error& e) {
        EXPECT_STREQ(e.what(), "unknow input * at 1\n");
    }
}

// yynumber holds the value of the last NUMBER token. 0x1F reads as 31 and -0x10 as -16. 1e400
// overflows to HUGE_VAL and 1e-400 underflows to 0, without a scanner error.
TEST(GrammarScanner, NumberValues) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"-3.5e-2", -0.035}, {"+7", 7},           {"0x1F", 31},
                 {"-0x10", -16},      {"1e400", HUGE_VAL}, {"1e-400", 0}};
    for (const auto& c : cases) {
        std::string text = c.text;
        // This stream is closed by hand, after yylex_destroy, so the scanner never keeps a closed
        // stream.
        std::FILE* in = fmemopen(text.data(), text.size(), "rb");
        lex_yacc::yyin = in;
        lex_yacc::yylex_destroy();
        EXPECT_EQ(lex_yacc::yylex(), lex_yacc::NUMBER) << c.text;
        EXPECT_EQ(lex_yacc::yynumber, c.value) << c.text;
        lex_yacc::yylex_destroy();
        std::fclose(in);
    }
}

// ---------------------------------------------------------------------------
// Errors

TEST(GrammarReader, MalformedInputsEndWithTheirTextAndLine) {
    // The head puts each case's block on the third line of the input, which is the line its error
    // reports.
    const std::string conductor_head = "<cap3d>\n<conductor> name a\n";
    const struct {
        std::string text;
        std::string failure;
    } cases[] = {
        // Bare numbers after v1: the first number is the offending token.
        {conductor_head + "<block> basepoint(0,0,0) v1 0 0 0 </block>\n</conductor>\n</cap3d>\n",
         "syntax error at 3 with 0\n"},
        {"<cap3d>\n<itf>\n</cap3d>\n", "syntax error at 2 with <itf>\n"},
        {"<cap3d>\n\n  $\n</cap3d>\n", "unknow input $ at 3\n"},
        {"<cap3d> .5 </cap3d>\n", "unknow input . at 1\n"},
        {"<cap3d> + </cap3d>\n", "unknow input + at 1\n"},
        {std::string("<cap3d> \x01 </cap3d>\n"), "unknow input \x01 at 1\n"},
        {std::string("<cap3d> \xe9 </cap3d>\n"), "unknow input \xe9 at 1\n"},
        // A block comment whose body ends in '*' is none: its '/' is a token.
        {"<cap3d>\n/* note **/\n</cap3d>\n", "syntax error at 2 with /\n"},
        // The line comment of the last line needs a line end.
        {"<cap3d>\n</cap3d>\n// end", "syntax error at 3 with /\n"},
        {"<cap3d>\n</cap3d>\nx\n", "syntax error at 3 with x\n"},
        // An early end: the token is empty.
        {"<cap3d>\n<window> name w v1(0,0,0)\n", "syntax error at 3 with \n"},
        // Reserved keywords are no names.
        {in_root("<conductor> name layer\n" + std::string(wire_block) + "</conductor>\n"),
         "syntax error at 2 with layer\n"},
        // Fixed order: name before v1; a repeated keyword.
        {in_root("<window> v1(0,0,0) name w v2(1,1,1) </window>\n"), "syntax error at 2 with name\n"},
        {in_root("<layer> name m type a wmin 1 wmin 2 </layer>\n"), "syntax error at 2 with wmin\n"},
        {in_root("<layer> name m id 1 type a thickness 2 </layer>\n"), "syntax error at 2 with thickness\n"},
        {in_root("<layer> name m type a flat b flat c </layer>\n"), "syntax error at 2 with flat\n"},
        // Values that must be names, and values that must be numbers.
        {in_root("<layer> name m type 3 </layer>\n"), "syntax error at 2 with 3\n"},
        {in_root(
             "<conductor> name a <block> basepoint(0,0,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) rho x </block> "
             "</conductor>\n"),
         "syntax error at 2 with x\n"},
        // A task names one net.
        {in_root("<task> <capacitance> a b </capacitance> </task>\n"), "syntax error at 2 with b\n"},
        {in_root("<task> <capacitance> a </capacitance> <capacitance> b </capacitance> </task>\n"),
         "syntax error at 2 with <capacitance>\n"},
        // A medium needs a block, and its blocks come before "diel".
        {in_root("<medium> name m diel 3 " + std::string(wire_block) + "</medium>\n"),
         "syntax error at 2 with diel\n"},
        {in_root("<plate_medium> name p diel 3 z_top 1 [/plate_medium]\n"), "syntax error at 2 with [\n"},
        // A number too large for a double.
        {in_root("<window> v1(0,0,0) v2(1e999,1,1) </window>\n"), "syntax error at 2 with 1e999\n"},
    };
    // failure carries the message that ended the read; errors holds what the reader itself wrote.
    for (const auto& c : cases) {
        text_read r(c.text, grammar_reader);
        EXPECT_EQ(r.read.failure, c.failure) << c.text;
        EXPECT_EQ(r.read.errors, "") << c.text;  // the reader writes nothing itself
    }
}

// A line feed, alone or after a carriage return, ends a line, and the block comment's inner line
// end counts too, so the '$' lies on the fourth line. With carriage returns alone, the whole text
// is one line.
TEST(GrammarReader, LineFeedsCountLinesAndALoneCarriageReturnDoesNot) {
    const struct {
        const char* line_end;
        int line;
    } cases[] = {{"\n", 4}, {"\r\n", 4}, {"\r", 1}};
    for (const auto& c : cases) {
        const std::string e = c.line_end;
        // One line comment and one block comment over two lines before the error.
        const std::string text = "<cap3d>" + e + "// note" + e + "/* a" + e + "b */ $" + e + "</cap3d>" + e;
        text_read r(text, grammar_reader);
        EXPECT_EQ(r.read.failure, "unknow input $ at " + std::to_string(c.line) + "\n") << c.line;
    }
}

TEST(GrammarReader, ATokenOrCommentIsBoundedWhereItBegan) {
    // A comment that never closes, and a word of bytes that never ends: the
    // scanner stops at the bound rather than holding the whole input.
    const std::string bound = std::to_string(std::size_t{1} << 26);
    // The bound is 1 << 26 = 67108864 bytes, and bulk is ten bytes longer. The error reports the
    // line where the token began: the comment opens on the third line, the name on the second.
    const std::string bulk((std::size_t{1} << 26) + 10, 'x');
    const struct {
        const char* what;
        std::string text;
        std::string failure;
    } cases[] = {
        {"a comment never closed", "<cap3d>\n\n/* " + bulk,
         "token or comment of more than " + bound + " bytes at 3\n"},
        {"one long name", "<cap3d>\n<window> name " + bulk,
         "token or comment of more than " + bound + " bytes at 2\n"},
    };
    for (const auto& c : cases) {
        text_read r(c.text, grammar_reader);
        EXPECT_EQ(r.read.failure, c.failure) << c.what;
    }
}

// On POSIX, fopen of a directory succeeds but reading from it fails. The scanner then writes its
// message to stderr and the run ends with a sea::run_end whose status is 2. Because status starts
// at 0, a run that never throws fails the last check.
TEST(GrammarReader, AReadErrorOfTheInputEndsTheRunWithStatusTwo) {
    // Reading a directory's stream fails.
    const std::string dir = ::testing::TempDir();
    configure settings;
    // Selects the grammar reader for load_layout.
    settings.layout.using_parser = 0;
    settings.input.input_file = std::fopen(dir.c_str(), "rb");
    ASSERT_NE(settings.input.input_file, nullptr);
    circuit_layout layout(&settings);
    ::testing::internal::CaptureStderr();
    int status = 0;
    try {
        load_layout(layout);
    } catch (const sea::run_end& e) {
        status = e.status();
    }
    // The input stream is closed here by hand, since the layout does not take it over in this
    // test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "input in flex scanner failed\n");
    std::fclose(settings.input.input_file);
    EXPECT_EQ(status, 2);
}

// ---------------------------------------------------------------------------
// What the elements store

TEST(GrammarReader, TheDialectsWrittenFormsReadAlike) {
    // One window and one conductor. The same body is rewritten below in the bracket dialect, and
    // both forms must give an identical list.
    const std::string body =
        "<window> name w v1(0,0,0) v2(9,9,9) dirichlet </window>\n"
        "<conductor> name a <block> basepoint(0, 0, 1) v1(4, 0, 0) v2(0, 1, 0) hvector(0, 0, 1) </block> "
        "</conductor>\n";
    text_read plain(in_root(body), grammar_reader);
    ASSERT_TRUE(plain.read.ok) << plain.read.failure;
    std::string bracket = "<brask>\n" + body + "[/brask]";  // no final line end needed
    for (const char* closer : {"</window>", "</block>", "</conductor>"}) {
        std::string b(closer);
        // For "</window>", substr(1, size - 2) gives "/window", which becomes "[/window]"; the
        // same holds for the block and conductor closers.
        const std::string written = "[" + b.substr(1, b.size() - 2) + "]";
        bracket.replace(bracket.find(closer), b.size(), written);
    }
    // "<block>" and "<poly> " are both seven characters long, so only the opener changes. The
    // scanner reads either as block_open.
    bracket.replace(bracket.find("<block>"), 7, "<poly> ");
    text_read other(bracket, grammar_reader);
    ASSERT_TRUE(other.read.ok) << other.read.failure;
    EXPECT_EQ(other.read.list, plain.read.list);

    // A root with no elements is accepted and stores no nets.
    text_read empty("<brask>[/brask]", grammar_reader);
    EXPECT_TRUE(empty.read.ok) << empty.read.failure;
    EXPECT_TRUE(empty.read.layout.raw.net_store.empty());
    // Without white space between tokens.
    text_read tight(in_root("<window>v1(0,0,0)v2(1,1,1)</window>"), grammar_reader);
    EXPECT_TRUE(tight.read.ok) << tight.read.failure;
}

TEST(GrammarReader, GeneratedNamesCountFromZeroInReductionOrderInEveryRead) {
    // Each conductor has an unnamed block and no name of its own, so the reader generates four
    // names.
    const std::string text = in_root(
        "<conductor> " + std::string("<block> basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>") +
        " </conductor>\n<conductor> <block> basepoint(5,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block> "
        "</conductor>\n");
    // The block is reduced before its conductor, so the first block takes 00000 and its net 00001,
    // and the second conductor continues with 00002 and 00003. A new read starts the counter from
    // zero again.
    for (int read = 0; read < 2; ++read) {  // the second read starts the count again
        text_read r(text, grammar_reader);
        ASSERT_TRUE(r.read.ok) << r.read.failure;
        const auto& nets = r.read.layout.raw.net_store;
        ASSERT_EQ(nets.size(), 2u);
        EXPECT_EQ(nets[0].blocks[0]->name, "unnamed00000");
        EXPECT_EQ(nets[0].name, "unnamed00001");
        EXPECT_EQ(nets[1].blocks[0]->name, "unnamed00002");
        EXPECT_EQ(nets[1].name, "unnamed00003");
    }
    // Lowercase hexadecimal: the eleventh name.
    std::string layers;
    // Eleven unnamed layers take 00000 through 0000a. The names are distinct, so the type map
    // keeps all eleven.
    for (int k = 0; k < 11; ++k) layers += "<layer> type t </layer>\n";
    text_read r(in_root(layers), grammar_reader);
    ASSERT_TRUE(r.read.ok) << r.read.failure;
    EXPECT_EQ(r.read.layout.raw.layer_types.count("unnamed0000a"), 1u);
    EXPECT_EQ(r.read.layout.raw.layer_types.size(), 11u);
}

// A number followed directly by a name is joined into one name, the number first truncated toward
// zero to an integer. So "1.5abc" gives 1 followed by "abc", "1e3x" gives 1000 followed by "x",
// and "-2.7" gives "-2". A lone number such as "12" is also taken as a name.
TEST(GrammarReader, NameValuesRebuildANumberAndANameOfAnyLength) {
    const std::string long_tail(200, 'x');
    const struct {
        std::string written;
        std::string name;
    } cases[] = {
        {"3abc", "3abc"},
        {"1.5abc", "1abc"},
        {"1e3x", "1000x"},
        {"12", "12"},
        {"1.9", "1"},
        {"-2.7", "-2"},
        // Longer than any fixed buffer: kept whole, never cut into another name.
        {"123456789" + long_tail, "123456789" + long_tail},
    };
    for (const auto& c : cases) {
        text_read r(in_root("<conductor> name " + c.written + " " + wire_block + "</conductor>\n"),
                    grammar_reader);
        ASSERT_TRUE(r.read.ok) << c.written << ": " << r.read.failure;
        EXPECT_EQ(r.read.layout.raw.net_store.at(0).name, c.name);
    }
}

// Block layers and layer ids are 16-bit signed, so 32768, -32769 and 1e10 are refused. The other
// cases are refused because the value cannot become the integer its field needs. The error quotes
// the number as written; in "1e10abc" the scanner splits off "1e10".
TEST(GrammarReader, NumbersBeyondTheirIntegerFieldAreSyntaxErrors) {
    const std::string block_head = "<conductor> name a <block> name b layer ";
    const std::string block_tail =
        " basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block> </conductor>\n";
    const struct {
        std::string body;
        std::string token;
    } cases[] = {
        {block_head + "32768" + block_tail, "32768"},
        {block_head + "-32769" + block_tail, "-32769"},
        {"<layer> name m id 1e10 type t </layer>\n", "1e10"},
        {"<parameter> thread-num 3e9 </parameter>\n", "3e9"},
        {"<parameter> walk-type -3e9 </parameter>\n", "-3e9"},
        {"<parameter> seed 1e300 </parameter>\n", "1e300"},
        {"<conductor> name 1e10abc " + std::string(wire_block) + "</conductor>\n", "1e10"},
        {"<task> <capacitance> 4294967296 </capacitance> </task>\n", "4294967296"},
    };
    for (const auto& c : cases) {
        text_read r(in_root(c.body), grammar_reader);
        EXPECT_EQ(r.read.failure, "syntax error at 2 with " + c.token + "\n") << c.body;
    }
    // The edges of the ranges are kept.
    text_read edges(in_root(block_head + "32767.9" + block_tail +
                            "<layer> name m id -32768 type t </layer>\n"
                            "<parameter> thread-num 2147483647 seed -2147483648.5 </parameter>\n"),
                    grammar_reader);
    ASSERT_TRUE(edges.read.ok) << edges.read.failure;
    const auto& raw = edges.read.layout.raw;
    EXPECT_EQ(raw.block_store.at(0).layer, 32767);
    EXPECT_EQ(raw.layer_names.at(-32768), "m");
    EXPECT_EQ(raw.thread_num, 2147483647);
    // The value is written as -2147483647 - 1 because 2147483648 alone is no int literal.
    EXPECT_EQ(raw.seed, -2147483647 - 1);
}

// A repeat refuses c-ratio, b-net-ratio, the precisions, thread-num, log-file, out-file and spice.
// Values out of range are refused too: c-ratio 1.5, b-ratio -0.1, negative precisions, and a
// thread-num that is not a positive integer. walk-type, seed and outmincap may repeat.
TEST(GrammarReader, RepeatedAndInvalidParameters) {
    const std::string duplicate = "ERROR: (Parameter) Parameter duplicate definition: ";
    const std::string invalid = "ERROR: (Parameter) invaild value for parameter in cap3d: ";
    const struct {
        std::string entries;
        std::string failure;  // empty: accepted
    } cases[] = {
        {"c-ratio 0.5 c-ratio 0.5", duplicate + "c-ratio .\n"},
        {"c-ratio 0 c-ratio 0.5", ""},
        {"c-ratio 1.5", invalid + "c-ratio .\n"},
        {"b-ratio -0.1", invalid + "b-ratio .\n"},
        {"b-net-ratio 0.2 b-net-ratio 0.3", duplicate + "b-net-ratio .\n"},
        {"self-precision 0", ""},
        {"self-precision -1", invalid + "self-precision .\n"},
        {"coupling-precision 0.1 coupling-precision 0.1", duplicate + "coupling-precision .\n"},
        {"blk-self-precision -0.5", invalid + "blk-self-precision .\n"},
        {"blk-coupling-precision 0.1 blk-coupling-precision 0.1", duplicate + "blk-coupling-precision .\n"},
        {"thread-num 0", invalid + "thread-num .\n"},
        {"thread-num 0.5", invalid + "thread-num .\n"},
        {"thread-num 2 thread-num 3", duplicate + "thread-num .\n"},
        {"walk-type 3 walk-type -7 seed 1 seed 2 outmincap 1 outmincap -1", ""},
        {"log-file a.log log-file b.log", duplicate + "log-file .\n"},
        {"out-file a.out out-file b.out", duplicate + "out-file .\n"},
        {"spice on", invalid + "spice .\n"},
        {"spice ON spice OFF", duplicate + "spice .\n"},
        {"spice OFF", ""},
    };
    for (const auto& c : cases) {
        text_read r(in_root("<parameter> " + c.entries + " </parameter>\n"), grammar_reader);
        EXPECT_EQ(r.read.failure, c.failure) << c.entries;
    }
    // A c-ratio of 0 followed by 0.5 is accepted and keeps 0.5. For walk-type, the last value (-7)
    // is stored.
    text_read r(
        in_root("<parameter> c-ratio 0 c-ratio 0.5 spice OFF walk-type 3 walk-type -7 outmincap 2e-18 "
                "log-file x.log </parameter>\n"),
        grammar_reader);
    ASSERT_TRUE(r.read.ok);
    EXPECT_EQ(r.read.layout.raw.c_ratio, 0.5);
    EXPECT_EQ(r.read.layout.raw.spice, 0);
    EXPECT_EQ(r.read.layout.raw.walk_type, -7);
    EXPECT_EQ(r.read.layout.raw.outmincap, 2e-18);
    EXPECT_EQ(r.read.layout.raw.log_file, "x.log");
}

TEST(GrammarReader, LayerBodiesInTheirThirteenOrders) {
    // Every order of the optional id, wmin, flat and thickness entries that the grammar accepts
    // after type.
    const char* bodies[] = {
        "type t",
        "id 1 type t",
        "id 1 type t wmin 0.5",
        "id 1 type t wmin 0.5 flat MIN thickness 2",
        "type t thickness 2",
        "type t flat OFF",
        "type t thickness 2 flat OFF",
        "type t flat OFF thickness 2",
        "type t wmin -1",
        "type t wmin 0.5 thickness 2",
        "type t wmin 0.5 flat MAX",
        "type t wmin 0.5 thickness 2 flat MAX",
        "type t wmin 0.5 flat MAX thickness 2",
    };
    for (const char* body : bodies) {
        // Each body is written twice under the name m. layer_types is keyed by name, so the pair
        // leaves one type.
        text_read r(in_root(std::string("<layer> name m ") + body + " </layer>\n<layer> name m " + body +
                            " </layer>\n"),
                    grammar_reader);
        ASSERT_TRUE(r.read.ok) << body << ": " << r.read.failure;
        const auto& raw = r.read.layout.raw;
        EXPECT_EQ(raw.layer_types.at("m"), "t");
        const bool has_id = std::string(body).starts_with("id");
        // Only an element with an id fills layer_names. The two copies share id 1, so they give
        // one entry.
        EXPECT_EQ(raw.layer_names.size(), has_id ? 1u : 0u) << body;
        // Every "wmin" is appended, -1 included, once per element.
        EXPECT_EQ(raw.wmin.size(), std::string(body).find("wmin") != std::string::npos ? 2u : 0u) << body;
    }
}

// Calls yyparse directly in order to hand it a prepared list of layer names. yyraw, yylayer,
// yyconfig and yyin must all be set before the call. Afterwards, yylex_destroy and resetting yyin
// leave no state for later reads.
TEST(GrammarReader, ConductorBlocksTakeTheirLayerFromTheNameOrTheNumber) {
    const std::string blocks =
        "<conductor> name a\n"
        "<block> name m1@metal1 basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n"
        "<block> name m1@metal1 layer 3 basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n"
        "<block> name m2@newlayer basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n"
        "<block> name plain basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n"
        "</conductor>\n";
    // The list already holds metal1 twice: the last entry counts.
    configure settings;
    settings.layout.using_parser = 0;
    temp_file file(in_root(blocks));
    circuit_layout layout(&settings);
    // "metal1" stands at indexes 1 and 3. A name@metal1 lookup gives 3, the later index.
    std::deque<std::string> names{"metal0", "metal1", "via", "metal1"};
    lex_yacc::yyraw = &layout.raw;
    lex_yacc::yylayer = &names;
    lex_yacc::yyconfig = &settings;
    lex_yacc::yyin = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(lex_yacc::yyin, nullptr);
    EXPECT_EQ(lex_yacc::yyparse(), 0);
    lex_yacc::yylex_destroy();
    std::fclose(lex_yacc::yyin);
    lex_yacc::yyin = nullptr;
    const auto& b = layout.raw.block_store;
    ASSERT_EQ(b.size(), 4u);
    // The first block has its name cut at the '@' and takes layer 3 from the list. The second
    // keeps its whole name because it writes the layer number itself.
    EXPECT_EQ(std::make_pair(b[0].name, static_cast<int>(b[0].layer)), std::make_pair(std::string("m1"), 3));
    EXPECT_EQ(std::make_pair(b[1].name, static_cast<int>(b[1].layer)),
              std::make_pair(std::string("m1@metal1"), 3));
    // A new name is appended and the block takes its place.
    EXPECT_EQ(std::make_pair(b[2].name, static_cast<int>(b[2].layer)), std::make_pair(std::string("m2"), 4));
    // A block that names no layer has none, and the list stays as it was.
    EXPECT_EQ(std::make_pair(b[3].name, static_cast<int>(b[3].layer)),
              std::make_pair(std::string("plain"), -1));
    EXPECT_EQ(names, (std::deque<std::string>{"metal0", "metal1", "via", "metal1", "newlayer"}));
}

// Unlike the test above, this one leaves using_parser at its default, since it calls yyparse
// directly.
TEST(GrammarReader, ALayerNameListedBeyondTheLargestIdIsRefused) {
    // Ids are 16-bit: an index of 32768 would wrap into another layer's id.
    configure settings;
    temp_file file(
        in_root("<conductor> name a <block> name b@far basepoint(0,0,1) v1(1,0,0) v2(0,1,0) "
                "hvector(0,0,1) </block> </conductor>\n"));
    circuit_layout layout(&settings);
    // Indexes 0 to 32767 hold "near", and "far" lands at 32768, one past the largest 16-bit id.
    std::deque<std::string> names(32768, "near");
    names.push_back("far");
    lex_yacc::yyraw = &layout.raw;
    lex_yacc::yylayer = &names;
    lex_yacc::yyconfig = &settings;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.path().c_str(), "rb"), &std::fclose);
    lex_yacc::yyin = in.get();
    try {
        lex_yacc::yyparse();
        ADD_FAILURE() << "no error";
    } catch (const sea::fatal_error& e) {
        // The layer is resolved when the block closes, so the error quotes the block's closer.
        EXPECT_STREQ(e.what(), "syntax error at 2 with </block>\n");
    }
    lex_yacc::yylex_destroy();
    lex_yacc::yyin = nullptr;
    EXPECT_TRUE(layout.raw.block_store.empty());
}

TEST(GrammarReader, ShapesOfBlocks) {
    reader_options two_cuts;
    two_cuts.ncuts = 2;
    // With ncuts 2, the medium has a sloped box and a five-vertex polygon; the conductor has a
    // sloped box and a cylinder.
    text_read r(in_root("<medium> name m\n"
                        "<block> basepoint(1,2,3) v1(2,7,7) v2(7,3,7) hvector(7,7,4) side_tan 0.3 </block>\n"
                        "<block> layer 2 basepoint(9,9,0) v1(1,0,0) v2(0,1,0) hvector(0,0,2)\n"
                        "  <coord> (0,0) (1,0) (1,1) (0,1) (0.5,2) </coord> </block>\n"
                        "diel 3.9 </medium>\n"
                        "<conductor> name c\n"
                        "<block> basepoint(0,0,0) v1(1,0,0) v2(0,2,0) hvector(0,0,1) side_tan 0.1 </block>\n"
                        "<block> basepoint(5,5,5) radius 0.5 height 2 rho 1 </block>\n"
                        "rho 2 </conductor>\n"),
                grammar_reader, two_cuts);
    ASSERT_TRUE(r.read.ok) << r.read.failure;
    // The medium box takes v1's x (2), v2's y (3) and hvector's z (4), added to the basepoint
    // (1,2,3), which gives (3,5,7). It keeps side_tan 0.3 as its value and is not cut. The prism
    // keeps its vertices as written and spans z 0 to 2.
    const std::string expected_media =
        "medium m eps 3.9\n"
        "  box (1, 2, 3) (3, 5, 7) value 0.3\n"
        "  prism (0, 0) (1, 0) (1, 1) (0, 1) z 0 2 value 0\n";
    EXPECT_NE(r.read.list.find(expected_media), std::string::npos) << r.read.list;
    // The sloped box is cut at z 0.5. Each slice is offset by side_tan times its middle height
    // less the box's middle height: the lower slice gets (0.25 - 0.5) × 0.1 = -0.025 on every
    // side, and the upper slice +0.025. Both slices share the name 00000, and the cylinder takes
    // 00001. The cylinder stores h 1 for a written height of 2.
    const std::string expected_net =
        "net c floating 0\n"
        "  block unnamed00000 layer -1 floating 0 continues 0 owner c "
        "box (0.025, 0.025, 0) (0.975, 1.975, 0.5)\n"
        "  block unnamed00000 layer -1 floating 0 continues 1 owner c "
        "box (-0.025, -0.025, 0.5) (1.025, 2.025, 1)\n"
        "  block unnamed00001 layer -1 floating 0 continues 0 owner c cylinder 5 5 5 r 0.5 h 1\n";
    EXPECT_NE(r.read.list.find(expected_net), std::string::npos) << r.read.list;

    // A medium polygon of three vertices is a triangle; fewer are refused.
    text_read triangle(in_root("<medium> <block> basepoint(5,5,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) "
                               "<coord> (0,0) (1,0) (0,1) </coord> </block> diel 2 </medium>\n"),
                       grammar_reader);
    ASSERT_TRUE(triangle.read.ok) << triangle.read.failure;
    EXPECT_EQ(triangle.read.layout.raw.medium_block_store.at(0).shape.prism()->count, 3u);
    text_read two(in_root("<medium> <block> basepoint(5,5,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) "
                          "<coord> (0,0) (1,0) </coord> </block> diel 2 </medium>\n"),
                  grammar_reader);
    // A polygon with too few vertices ends the read with a short failure; the detail goes to
    // errors.
    EXPECT_EQ(two.read.failure, "GEOMETRY ERROR.\n");
    EXPECT_EQ(two.read.errors, "ERROR: vertex number not supported.\n");

    // With the Manhattan approximation a cylinder is the square of its area.
    reader_options manhattan;
    manhattan.manhattan_approximation = true;
    text_read square(in_root("<conductor> name c <block> basepoint(0,0,0) radius 1 height 2 </block> "
                             "</conductor>\n"),
                     grammar_reader, manhattan);
    ASSERT_TRUE(square.read.ok) << square.read.failure;
    const cuboid_t& box = *square.read.layout.raw.block_store.at(0).shape.cuboid();
    // The square has the circle's area, π × 1², so its side is √π ≈ 1.7725 and its half-width is
    // 0.8862 about the basepoint. It spans z from -1 to 1, centred on the basepoint.
    EXPECT_DOUBLE_EQ(box.max.x().value, 0.886226925452759);
    EXPECT_DOUBLE_EQ(box.min.z().value, -1.0);
}

TEST(GrammarReader, PolygonAndSlabPiecesAreConvexSubBlocks) {
    // The pieces of one polygon or one sloped box are marked as sub-blocks,
    // so the Gaussian grouping keeps them apart; a plain box is not.
    text_read r(in_root("<conductor> name c\n"
                        "<block> basepoint(0,0,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n"
                        "<block> basepoint(0,0,2) v1(1,0,0) v2(0,1,0) hvector(0,0,1) side_tan 0.1 </block>\n"
                        "<poly> basepoint(3,0,0) v1(0,0,0) v2(0,0,0) hvector(0,0,1)\n"
                        "  <coord> (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) </coord> </poly>\n"
                        "</conductor>\n"),
                grammar_reader);
    ASSERT_TRUE(r.read.ok) << r.read.failure;
    const auto& b = r.read.layout.raw.block_store;
    // With the default ncuts, the sloped box stays as one slab, yet it is still marked.
    ASSERT_EQ(b.size(), 4u);  // box, one slab, two polygon pieces
    EXPECT_FALSE(b[0].convex_subblock);
    EXPECT_TRUE(b[1].convex_subblock);
    EXPECT_TRUE(b[2].convex_subblock);
    EXPECT_TRUE(b[3].convex_subblock);
}

TEST(GrammarReader, AWindowKeepsItsFirstName) {
    text_read r(in_root("<window> name w1 v1(0,0,0) v2(1,1,1) dirichlet </window>\n"
                        "<window> v1(-1,-1,-1) v2(2,2,2) </window>\n"),
                grammar_reader);
    ASSERT_TRUE(r.read.ok) << r.read.failure;
    // The second window replaces the geometry, giving min -1 and max 2. The name "w1" and the
    // boundary 2 set by the first window's dirichlet stay, since the second window writes neither.
    const auto& w = r.read.layout.raw.window;
    EXPECT_EQ(w.name, "w1");
    EXPECT_EQ(w.boundary, 2);
    EXPECT_EQ(w.window.min.x().value, -1.0);
    EXPECT_EQ(w.window.max.z().value, 2.0);
    // A lone unnamed window takes the first generated name.
    text_read unnamed(in_root("<window> v1(0,0,0) v2(1,1,1) </window>\n"), grammar_reader);
    EXPECT_EQ(unnamed.read.layout.raw.window.name, "unnamed00000");
}

}  // namespace
}  // namespace tolvar
