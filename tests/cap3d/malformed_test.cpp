// Malformed CAP3D text: each file fails with the one error line that points at
// its fault, and never reads outside its words.
#include <gtest/gtest.h>

#include <string>

#include "reader_support.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing_support::read_outcome;
using testing_support::read_text;

// One layer, M1 with id 0, so blocks given layer 0 name a defined id; the undefined-id rows that
// use it ask for ids it does not define.
const char* const layers = "<layer> name M1 type interconnect id 0 </layer>\n";

// One table row: what labels the row in failure messages, text is the whole input, and error must
// equal the error channel exactly, so an extra line or a missing full stop fails the row.
struct malformed_case {
    const char* what;
    std::string text;
    std::string error;  // everything the reader writes on the error channel
};

// Wraps body in the root element with line feeds around it: in_root("x") gives <cap3d>, a line
// feed, x, a line feed, </cap3d> and a final line feed. The final line feed matters, because a
// file that stops right after </cap3d> is reported as ending without it.
std::string in_root(const std::string& body) { return std::string("<cap3d>\n") + body + "\n</cap3d>\n"; }

// Puts the layer list first and then a conductor named n around block, so layer 0 resolves and the
// undefined-id errors name conductor "n".
std::string in_conductor(const std::string& block) {
    return in_root(std::string(layers) + "<conductor> name n\n" + block + "\n</conductor>");
}

// Each row is read on its own and must fail; rows are grouped as stray or misplaced words, missing
// values, numbers out of range, undefined layer ids, elements left open, and files that end early.
TEST(Cap3dMalformed, EachFaultEndsTheReadWithItsSyntaxError) {
    // The last two rows expect an empty error channel: an empty file and a file of comments alone
    // still fail, yet the reader writes nothing for them.
    const malformed_case cases[] = {
        {"word before the root", "junk <cap3d>\n</cap3d>\n", "ERROR: (Syntax) \"junk\".\n"},
        {"only a stray word", "junk\n", "ERROR: (Syntax) \"junk\".\n"},
        {"unknown element", in_root("<wire> </wire> <window> </window>"), "ERROR: (Syntax) \"<wire>\".\n"},
        {"unknown keyword in window", in_root("<window> colour red </window>"),
         "ERROR: (Syntax) \"colour\".\n"},
        {"unknown keyword in block", in_conductor("<block> layer 0 width 2 </block>"),
         "ERROR: (Syntax) \"width\".\n"},
        {"unknown parameter", in_root("<parameter> speed 3 </parameter>"), "ERROR: (Syntax) \"speed\".\n"},
        {"closing element after the root", "<cap3d>\n<medium> name m diel 2 </medium>\n</cap3d>\n</medium>\n",
         "ERROR: (Syntax) \"</cap3d>\".\n"},
        {"block outside medium and conductor", in_root("<block> v1 1 0 0 </block>"),
         "ERROR: (Syntax) \"</block>\".\n"},
        {"diel outside a medium", in_root("<conductor> name c diel 3 </conductor>"),
         "ERROR: (Syntax) \"diel\".\n"},
        {"floating in a medium", in_root("<medium> name m floating </medium>"),
         "ERROR: (Syntax) \"floating\".\n"},
        {"name outside medium and conductor", in_root("name x"), "ERROR: (Syntax) \"name\".\n"},
        {"radius in a medium block", in_root("<medium> name m <block> radius 1 </block> </medium>"),
         "ERROR: (Syntax) \"radius\".\n"},
        {"rho in a medium polygon", in_root("<medium> name m <poly> rho 1 </poly> </medium>"),
         "ERROR: (Syntax) \"rho\".\n"},
        {"layer without type", in_root("<layer> name M1 </layer>"), "ERROR: (Syntax) \"</layer>\".\n"},
        {"spice in capitals", in_root("<parameter> spice ON </parameter>"), "ERROR: (Syntax) \"ON\".\n"},
        {"odd count of coordinates",
         in_conductor("<poly> layer 0 hvector 0 0 1 <coord> 0 0 1 0 1 </coord> </poly>"),
         "ERROR: (Syntax) \"</coord>\".\n"},
        {"two names in one capacitance", in_root("<task> <capacitance> a b </capacitance> </task>"),
         "ERROR: (Syntax) \"b\". <capacitance> holds one net name.\n"},
        {"word in a task", in_root("<task> a </task>"), "ERROR: (Syntax) \"a\".\n"},

        // Missing values: the value reader meets the closing tag where a number belongs.
        {"missing number", in_conductor("<block> layer 0 hvector 0 0 </block>"),
         "ERROR: (Syntax) \"</block>\". A number is expected.\n"},
        {"bad number", in_root("<window> v1 0 x 0 </window>"),
         "ERROR: (Syntax) \"x\". A number is expected.\n"},
        {"two signs", in_root("<window> v1 0 +-1 0 </window>"),
         "ERROR: (Syntax) \"+-1\". A number is expected.\n"},
        {"point without digits", in_root("<window> v1 0 . 0 </window>"),
         "ERROR: (Syntax) \".\". A number is expected.\n"},
        {"bad permittivity", in_root("<plate_medium> name p diel high z_top 1 </plate_medium>"),
         "ERROR: (Syntax) \"high\". A number is expected.\n"},
        {"bad coordinate", in_conductor("<poly> layer 0 <coord> 0 0 1 O 1 1 </coord> </poly>"),
         "ERROR: (Syntax) \"O\". A number is expected.\n"},
        {"element runs out of words", "<cap3d>\n<task> <capacitance> </task>\n",
         "ERROR: (Syntax) cap3d file ends without </cap3d>.\n"},

        // Numbers that do not fit their field.
        {"infinite coordinate", in_root("<window> v2 inf 0 0 </window>"),
         "ERROR: (Syntax) \"inf\". The number is out of range.\n"},
        {"not-a-number permittivity", in_root("<medium> name m diel nan </medium>"),
         "ERROR: (Syntax) \"nan\". The number is out of range.\n"},
        {"overflowing height", in_root("<plate_medium> z_top 1e400 </plate_medium>"),
         "ERROR: (Syntax) \"1e400\". The number is out of range.\n"},
        {"zero precision", in_root("<parameter> self-precision 0 </parameter>"),
         "ERROR: (Syntax) \"0\". The value must be positive.\n"},
        {"negative coupling precision", in_root("<parameter> coupling-precision -0.05 </parameter>"),
         "ERROR: (Syntax) \"-0.05\". The value must be positive.\n"},
        {"zero block precision", in_root("<parameter> blk-self-precision 0.0 </parameter>"),
         "ERROR: (Syntax) \"0.0\". The value must be positive.\n"},
        {"zero share of the self capacitance", in_root("<parameter> c-ratio 0 </parameter>"),
         "ERROR: (Syntax) \"0\". The value must be positive.\n"},
        {"integer field given 1e20", in_root("<parameter> thread-num 1e20 </parameter>"),
         "ERROR: (Syntax) \"1e20\". The integer is out of range.\n"},
        {"integer field given nan", in_root("<parameter> seed nan </parameter>"),
         "ERROR: (Syntax) \"nan\". The integer is out of range.\n"},
        {"integer field given -inf", in_root("<parameter> walk-type -inf </parameter>"),
         "ERROR: (Syntax) \"-inf\". The integer is out of range.\n"},
        {"seed beyond 32 bits", in_root("<parameter> seed 4294967296 </parameter>"),
         "ERROR: (Syntax) \"4294967296\". The integer is out of range.\n"},
        {"layer id beyond 16 bits", in_conductor("<block> layer 40000 </block>"),
         "ERROR: (Syntax) \"40000\". The integer is out of range.\n"},
        {"layer id below -1", in_conductor("<block> layer -2 </block>"),
         "ERROR: (Syntax) \"-2\". The integer is out of range.\n"},
        {"layer element id below -1", in_root("<layer> name M1 type interconnect id -7 </layer>"),
         "ERROR: (Syntax) \"-7\". The integer is out of range.\n"},

        // Layer ids that name no layer once the layer-name list is settled.
        {"layer id beyond the layer ids",
         in_conductor("<block> name w layer 3 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block>"),
         "ERROR: (Syntax) layer 3 of block \"w\" in conductor \"n\" is not a defined layer id.\n"},
        {"the one undefined id among blocks with and without a layer",
         in_root("<layer> name M2 type interconnect id 2 </layer> <conductor> name n "
                 "<block> name g v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                 "<block> name w layer 2 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                 "<block> name x layer 3 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> </conductor>"),
         "ERROR: (Syntax) layer 3 of block \"x\" in conductor \"n\" is not a defined layer id.\n"},
        {"layer id beyond the names the reader listed",
         in_conductor("<block> name a@M2 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                      "<block> name w layer 1 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block>"),
         "ERROR: (Syntax) layer 1 of block \"w\" in conductor \"n\" is not a defined layer id.\n"},

        // An element left open when the next one begins; its blocks would
        // otherwise be dropped or handed to the wrong element.
        {"conductor without its closing tag",
         in_root("<conductor> name a <block> v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block>\n"
                 "<conductor> name b </conductor>"),
         "ERROR: (Syntax) \"<conductor>\". The <conductor> before it has no </conductor>.\n"},
        {"medium without its closing tag", in_root("<medium> name m diel 2 <medium> name n </medium>"),
         "ERROR: (Syntax) \"<medium>\". The <medium> before it has no </medium>.\n"},
        {"conductor opened inside a medium",
         in_root("<medium> name m diel 2 <conductor> </conductor> </medium>"),
         "ERROR: (Syntax) \"<conductor>\". The <medium> before it has no </medium>.\n"},
        {"conductor closed as a medium", in_root("<conductor> name c </medium>"),
         "ERROR: (Syntax) \"</medium>\". The <conductor> before it has no </conductor>.\n"},
        {"task inside a conductor", in_root("<conductor> name c <task> </task> </conductor>"),
         "ERROR: (Syntax) \"<task>\". The <conductor> before it has no </conductor>.\n"},
        {"root closed inside a conductor", "<cap3d>\n<conductor> name c\n</cap3d>\n",
         "ERROR: (Syntax) \"</cap3d>\". The <conductor> before it has no </conductor>.\n"},
        {"window without its closing tag", in_root("<window> v1 0 0 0 <layer> name a type b </layer>"),
         "ERROR: (Syntax) \"<layer>\". The <window> before it has no </window>.\n"},
        {"plate medium without its closing tag", in_root("<plate_medium> name p <medium> </medium>"),
         "ERROR: (Syntax) \"<medium>\". The <plate_medium> before it has no </plate_medium>.\n"},
        {"layer without its closing tag", in_root("<layer> name a type b <task> </task>"),
         "ERROR: (Syntax) \"<task>\". The <layer> before it has no </layer>.\n"},
        {"parameter without its closing tag", in_root("<parameter> seed 3 <task> </task>"),
         "ERROR: (Syntax) \"<task>\". The <parameter> before it has no </parameter>.\n"},
        {"task without its closing tag", in_root("<task> <capacitance> a </capacitance> <layer> </layer>"),
         "ERROR: (Syntax) \"<layer>\". The <task> before it has no </task>.\n"},
        {"capacitance without its closing tag", in_root("<task> <capacitance> a </task>"),
         "ERROR: (Syntax) \"</task>\". The <capacitance> before it has no </capacitance>.\n"},
        {"block without its closing tag",
         in_conductor("<block> layer 0 v1 1 0 0 v2 0 1 0 hvector 0 0 1 <block> </block>"),
         "ERROR: (Syntax) \"<block>\". The <block> before it has no </block>.\n"},
        {"polygon without its closing tag", in_conductor("<poly> layer 0 hvector 0 0 1 </block>"),
         "ERROR: (Syntax) \"</block>\". The <poly> before it has no </poly>.\n"},
        {"vertex list without its closing tag", in_conductor("<poly> layer 0 <coord> 0 0 1 0 1 1 </poly>"),
         "ERROR: (Syntax) \"</poly>\". The <coord> before it has no </coord>.\n"},

        {"cylinder without height", in_conductor("<block> layer 0 radius 1 </block>"),
         "ERROR: (Syntax) \"</block>\". A cylinder needs its \"height\".\n"},

        // Files that end early.
        {"unclosed element", "<cap3d>\n<window> v1 0 0 0\n",
         "ERROR: (Syntax) cap3d file ends without </cap3d>.\n"},
        {"missing root closing tag", "<cap3d>\n<layer> name a type b </layer>\n",
         "ERROR: (Syntax) cap3d file ends without </cap3d>.\n"},
        {"no line feed after the root closing tag", "<cap3d>\n<layer> name a type b </layer>\n</cap3d>",
         "ERROR: (Syntax) cap3d file ends without </cap3d>.\n"},
        {"empty file", "", ""},
        {"comments only", "// nothing\n/* at all */\n", ""},
    };
    // A new circuit_layout per row keeps the stores filled by one row from reaching the next.
    for (const malformed_case& c : cases) {
        circuit_layout layout;
        // read_outcome carries whether the read succeeded and the error-channel text that the
        // checks below compare.
        read_outcome r = read_text(c.text, layout);
        // c.what is streamed into the message so a failing row can be found without counting its
        // index.
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.errors, c.error) << c.what;
    }
}

TEST(Cap3dMalformed, MissingFileIsReported) {
    // The path cannot be opened, so the read fails before any parsing and the error quotes the
    // path as it was given.
    circuit_layout layout;
    read_outcome r = testing_support::read_file("/nonexistent/layout.cap3d", layout);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "ERROR: Failed to open \"/nonexistent/layout.cap3d\".\n");
}

// A stray closing tag builds its record from what is pending, as often as it
// appears; the blocks of one element are handed over once.
TEST(Cap3dMalformed, RepeatedClosingTagDoesNotHandBlocksOverTwice) {
    // Each stray closing tag builds one more record: one conductor and one medium, each closed
    // twice, give two records in each store.
    circuit_layout layout;
    read_outcome r =
        read_text(in_root(std::string(layers) +
                          "<conductor> name n <block> layer 0 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                          "</conductor> </conductor> "
                          "<medium> name m diel 2 <block> v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                          "</medium> </medium>"),
                  layout);
    // ASSERT rather than EXPECT: a failed read may not have built the records that the checks
    // below index.
    ASSERT_TRUE(r.ok) << r.errors;
    // The first </conductor> builds n with its block; the second builds a record from nothing
    // pending.
    EXPECT_EQ(layout.raw.net_store.size(), 2u);
    // A single block in the store shows the block was not copied for the second record.
    EXPECT_EQ(layout.raw.block_store.size(), 1u);
    // The record made by the stray tag holds no blocks; a second hand-over of the pending blocks
    // would leave this list non-empty.
    EXPECT_TRUE(layout.raw.net_store[1].blocks.empty());
    // The same rule for media: two medium records from the repeated </medium>, but only one medium
    // block stored.
    EXPECT_EQ(layout.raw.medium_store.size(), 2u);
    EXPECT_EQ(layout.raw.medium_block_store.size(), 1u);
}

// Cutting a valid file short at every byte never reads outside it and never
// accepts a layout without its closing root tag.
TEST(Cap3dMalformed, EveryTruncationOfAValidFileFailsCleanly) {
    // The text mixes constructs so that cuts land inside each of them: vectors in parentheses, a
    // block comment and a line comment, a polygon medium, a named block with basepoint and
    // side_tan, a layered polygon, parameters and a task.
    const std::string text =
        in_root(std::string(layers) +
                "<window> v1(0,0,0) v2(9,9,9) </window>\n"
                "<medium> name m diel 2 /* c */ <poly> hvector 0 0 1 <coord> 0 0 1 0 1 1 "
                "</coord> </poly> </medium>\n"
                "<conductor> name n // note\n <block> name b@M1 basepoint 1 1 1 v1 1 0 0 "
                "v2 0 1 0 hvector 0 0 1 side_tan 0.1 </block>\n"
                "<poly> layer 0 hvector 0 0 1 <coord> 0 0 2 0 2 1 1 1 1 2 0 2 </coord> </poly> "
                "</conductor>\n<parameter> seed 7 spice on </parameter>\n"
                "<task> <capacitance> n </capacitance> </task>");
    // length runs from 0 to size minus 2, so the shortest cut is the empty text and the longest
    // drops the last two characters, ">" and the final line feed; each of them must fail.
    for (std::size_t length = 0; length + 1 < text.size(); ++length) {
        circuit_layout layout;
        read_outcome r = read_text(text.substr(0, length), layout);
        // The length in the message lets a failing cut be rebuilt with substr(0, length).
        EXPECT_FALSE(r.ok) << "length " << length;
    }
    // The full text must read, so the failures above come from cutting it, not from a fault in the
    // text itself.
    circuit_layout whole;
    EXPECT_TRUE(read_text(text, whole).ok);
}

}  // namespace
}  // namespace tolvar
