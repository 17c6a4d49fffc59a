// The two readers side by side: every example and fixture that both accept
// gives the same layout, and each difference of meaning between them shows
// in one case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "grammar_support.h"

namespace tolvar {
namespace {

using namespace testing_support;

// Collects the ".cap3d" files that sit directly in dir, not those in its subdirectories. The
// extension test is an exact, case-sensitive match, and a missing directory makes
// directory_iterator throw. The paths are sorted so that the files are compared, and any failure
// is printed, in the same order on every run.
std::vector<std::string> cap3d_files(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".cap3d") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Each file is read by both readers twice, once without and once with the Manhattan approximation.
// A file can therefore add at most two to compared.
TEST(ReaderParity, EveryFileBothReadersAcceptReadsTheSame) {
    const std::string examples = std::string(TOLVAR_SOURCE_DIR) + "/examples/";
    std::vector<std::string> files = cap3d_files(examples);
    // The test data files follow the examples in the list; each of the two groups is sorted on its
    // own.
    for (const std::string& f : cap3d_files(TOLVAR_TEST_DATA)) files.push_back(f);
    // A fixture whose path begins with this prefix, or any file in the examples directory, must be
    // accepted by both readers. Any other fixture may be refused by either reader, and is then
    // only reported.
    const std::string common = std::string(TOLVAR_TEST_DATA) + "/grammar_";
    std::size_t compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const bool manhattan : {false, true}) {
            reader_options options;
            options.manhattan_approximation = manhattan;
            // Both readers get the same options, so any difference in their lists comes from the
            // reader alone.
            loaded by_default(files[i], default_reader, options);
            loaded by_grammar(files[i], grammar_reader, options);
            // The shipped examples are written for both readers, as the
            // fixtures of both are.
            if (files[i].starts_with(common) || files[i].starts_with(examples)) {
                EXPECT_TRUE(by_default.ok) << files[i] << by_default.errors;
                EXPECT_TRUE(by_grammar.ok) << files[i] << by_grammar.failure;
            }
            // A comparison needs two layouts, so a file that either reader refuses is printed and
            // skipped rather than failed. The expectations above already fail for the files that
            // both readers must accept.
            if (!by_default.ok || !by_grammar.ok) {
                std::printf("not compared: %s: %s%s\n", files[i].c_str(), by_default.errors.c_str(),
                            by_grammar.failure.c_str());
                continue;
            }
            // The lists must match as whole strings, so the stored shapes and their order must
            // match as well.
            EXPECT_EQ(by_grammar.list, by_default.list) << files[i];
            ++compared;
        }
    }
    // The fixtures written for both readers and the two examples are among
    // those compared.
    EXPECT_GE(compared, 4 * 2u);
}

// One text read by both readers.
struct both {
    // Declared before the two loaded members because members are built in declaration order. The
    // file therefore exists, holding its text, before either reader opens its path.
    temp_file file;
    loaded by_default;
    loaded by_grammar;
    // Without options, both readers get the same value-initialized reader_options.
    explicit both(const std::string& text, const reader_options& options = {})
        : file(text),
          by_default(file.path(), default_reader, options),
          by_grammar(file.path(), grammar_reader, options) {}
};

// The closing root tag is followed by a line end; the body supplies its own line ends.
std::string in_root(const std::string& body) { return "<cap3d>\n" + body + "</cap3d>\n"; }

// A named box with a unit square base at z 1 and a height of 1, used in the conductors and media
// below.
const std::string box_block = "<block> name b basepoint(0,0,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n";

// The default reader gives the unnamed second conductor the name of the one before it, and leaves
// the window unnamed. The grammar reader numbers from zero the elements that lack names: the
// window takes 00000 and the second conductor 00001, because its block is named "b" and takes no
// number.
TEST(ReaderParity, MissingNamesAreGeneratedNotTakenFromThePreviousElement) {
    both r(
        in_root("<window> v1(0,0,0) v2(9,9,9) </window>\n"
                "<conductor> name first " +
                box_block +
                "</conductor>\n"
                "<conductor> " +
                box_block + "</conductor>\n"));
    ASSERT_TRUE(r.by_default.ok && r.by_grammar.ok) << r.by_grammar.failure;
    EXPECT_EQ(r.by_default.layout.raw.net_store.at(1).name, "first");
    EXPECT_EQ(r.by_grammar.layout.raw.net_store.at(1).name, "unnamed00001");
    EXPECT_EQ(r.by_default.layout.raw.window.name, "");
    EXPECT_EQ(r.by_grammar.layout.raw.window.name, "unnamed00000");
}

// The first medium writes diel before its block, so the grammar reader stops at that token on the
// text's second line. The default reader accepts both media, although the second has no diel at
// all.
TEST(ReaderParity, AMediumNeedsItsOwnDielAfterItsBlocks) {
    both r(in_root("<medium> name a diel 3 " + box_block + "</medium>\n<medium> name b " + box_block +
                   "</medium>\n"));
    ASSERT_TRUE(r.by_default.ok);
    EXPECT_EQ(r.by_default.layout.raw.medium_store.at(1).permittivity, 3.0);
    EXPECT_EQ(r.by_grammar.failure, "syntax error at 2 with diel\n");
}

// The default reader adds the basepoint's x of 10 to the written x of 1, giving 11, and stores
// four vertices for the three written. The grammar reader keeps the coordinate as written (1) and
// stores three vertices.
TEST(ReaderParity, MediumPolygonVerticesAreAbsoluteAndThreeMakeATriangle) {
    both r(
        in_root("<medium> name m <poly> basepoint(10,10,0) v1(0,0,0) v2(0,0,0) hvector(0,0,1) "
                "<coord> (0,0) (1,0) (0,1) </coord> </poly> diel 2 </medium>\n"));
    ASSERT_TRUE(r.by_default.ok && r.by_grammar.ok) << r.by_grammar.failure;
    const nprism_t& by_default = *r.by_default.layout.raw.medium_block_store.at(0).shape.prism();
    const nprism_t& by_grammar = *r.by_grammar.layout.raw.medium_block_store.at(0).shape.prism();
    EXPECT_EQ(by_default.count, 4u);
    EXPECT_EQ(by_default.vertices[1].x().value, 11.0);
    EXPECT_EQ(by_grammar.count, 3u);
    EXPECT_EQ(by_grammar.vertices[1].x().value, 1.0);
}

// With side_tan 0, the default reader keeps the box whole, while the grammar reader still cuts it
// into ncuts = 3 slices.
TEST(ReaderParity, ASlopedBoxIsCutEvenWithSideTanZero) {
    reader_options three;
    three.ncuts = 3;
    both r(
        in_root("<conductor> name c <block> basepoint(0,0,0) v1(1,0,0) v2(0,1,0) hvector(0,0,3) side_tan 0 "
                "</block> </conductor>\n"),
        three);
    ASSERT_TRUE(r.by_default.ok && r.by_grammar.ok) << r.by_grammar.failure;
    EXPECT_EQ(r.by_default.layout.raw.block_store.size(), 1u);
    EXPECT_EQ(r.by_grammar.layout.raw.block_store.size(), 3u);
    // ncuts below 1 makes no block at all.
    reader_options none;
    none.ncuts = 0;
    // Only the grammar reader's result is checked for ncuts 0.
    both empty(in_root("<conductor> name c <block> basepoint(0,0,0) v1(1,0,0) v2(0,1,0) hvector(0,0,3) "
                       "side_tan 0.1 </block> </conductor>\n"),
               none);
    ASSERT_TRUE(empty.by_grammar.ok) << empty.by_grammar.failure;
    EXPECT_TRUE(empty.by_grammar.layout.raw.block_store.empty());
}

// The pieces a reader cuts one written block into (a polygon's convex
// pieces, a sloped box's slices) each continue the piece before them;
// blocks written apart never do, unnamed or under one name.
TEST(ReaderParity, PiecesContinueTheBlockTheyWereCutFrom) {
    reader_options three;
    three.ncuts = 3;
    // An L-shaped outline of six vertices, which a reader cuts into two convex pieces.
    const std::string ell =
        "<poly> basepoint(0,0,0) v1(0,0,0) v2(0,0,0) hvector(0,0,1)\n"
        "  <coord> (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) </coord> </poly>\n";
    const std::string sloped =
        "<block> basepoint(5,5,0) v1(1,0,0) v2(0,1,0) hvector(0,0,3) side_tan 0.1 </block>\n";
    const std::string leg = "<block> name leg basepoint(9,9,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n";
    // Both L shapes, then the sloped box in three slices, then the same named leg written twice.
    both r(in_root("<conductor> name c\n" + ell + ell + sloped + leg + leg + "</conductor>\n"), three);
    ASSERT_TRUE(r.by_default.ok && r.by_grammar.ok) << r.by_default.errors << r.by_grammar.failure;
    for (const loaded* l : {&r.by_default, &r.by_grammar}) {
        std::string continues;
        // One character per stored block, in store order. Tracing through: the first L gives 0
        // then 1, the second L gives 0 then 1, the slices give 0, 1, 1, and each leg gives 0 even
        // though both legs share the name "leg".
        for (const wire_block& b : l->layout.raw.block_store)
            continues += b.continues_written_block ? '1' : '0';
        // Two L-shaped polygons of two pieces each, three slices, two legs.
        EXPECT_EQ(continues, "010101100") << (l == &r.by_default ? "default reader" : "grammar reader");
    }
}

// The default reader drops a wmin of -1, while the grammar reader appends it like any other value.
TEST(ReaderParity, AWminOfMinusOneIsKept) {
    both r(in_root("<layer> name m type t wmin -1 </layer>\n"));
    ASSERT_TRUE(r.by_default.ok && r.by_grammar.ok) << r.by_grammar.failure;
    EXPECT_TRUE(r.by_default.layout.raw.wmin.empty());
    EXPECT_EQ(r.by_grammar.layout.raw.wmin, std::vector<double>{-1.0});
}

// The default reader stores one task per capacitance entry; the grammar reader refuses the second
// capacitance opener.
TEST(ReaderParity, ATaskNamesOneNet) {
    both r(in_root("<task> <capacitance> a </capacitance> <capacitance> b </capacitance> </task>\n"));
    ASSERT_TRUE(r.by_default.ok);
    EXPECT_EQ(r.by_default.layout.raw.tasks.size(), 2u);
    EXPECT_EQ(r.by_grammar.failure, "syntax error at 2 with <capacitance>\n");
}

// The two readers take opposite spellings: the default reader accepts the lowercase "on" and
// refuses "ON", while the grammar reader refuses "on" and stores "ON" as 1.
TEST(ReaderParity, SpiceTakesCapitalWords) {
    both lower(in_root("<parameter> spice on </parameter>\n"));
    EXPECT_TRUE(lower.by_default.ok);
    EXPECT_EQ(lower.by_grammar.failure, "ERROR: (Parameter) invaild value for parameter in cap3d: spice .\n");
    both upper(in_root("<parameter> spice ON </parameter>\n"));
    EXPECT_FALSE(upper.by_default.ok);
    ASSERT_TRUE(upper.by_grammar.ok);
    EXPECT_EQ(upper.by_grammar.layout.raw.spice, 1);
}

// The default reader lets the second value (0.2) replace the first, while the grammar reader
// refuses the repeat.
TEST(ReaderParity, RepeatedParametersAreRefused) {
    both r(in_root("<parameter> self-precision 0.1 self-precision 0.2 </parameter>\n"));
    ASSERT_TRUE(r.by_default.ok);
    EXPECT_EQ(r.by_default.layout.raw.self_precision, 0.2);
    EXPECT_EQ(r.by_grammar.failure, "ERROR: (Parameter) Parameter duplicate definition: self-precision .\n");
}

// When a layer number is written, the default reader cuts the name at the '@' to "m1". The grammar
// reader keeps the whole name and takes the layer from the number, 0.
TEST(ReaderParity, ABlockWithALayerNumberKeepsItsWholeName) {
    both r(
        in_root("<layer> name metal1 id 0 type interconnect </layer>\n"
                "<conductor> name c <block> name m1@metal1 layer 0 basepoint(0,0,1) v1(1,0,0) v2(0,1,0) "
                "hvector(0,0,1) </block> </conductor>\n"));
    ASSERT_TRUE(r.by_default.ok && r.by_grammar.ok) << r.by_grammar.failure;
    EXPECT_EQ(r.by_default.layout.raw.block_store.at(0).name, "m1");
    EXPECT_EQ(r.by_grammar.layout.raw.block_store.at(0).name, "m1@metal1");
    EXPECT_EQ(r.by_grammar.layout.raw.block_store.at(0).layer, 0);
}

}  // namespace
}  // namespace tolvar
