// The two CAP3D readers give the same capacitances for a master made of
// polygon pieces or of sloped-wall slabs. The grammar reader marks both kinds
// of pieces as convex sub-blocks, which the default reader does not; the
// answer must not depend on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

// An L-shaped wire (two convex pieces) or a wire with sloped side walls
// (three stacked slabs) beside a plain wire, over a ground plane.
std::string layout_text(const std::string& master_block, double precision) {
    return "<cap3d>\n"
           "<window> name w v1(-6, -6, 0) v2(9, 9, 6) neumann </window>\n"
           "<plate_medium> name ox diel 3.9 z_top 6 </plate_medium>\n"
           "<conductor> name GROUND\n"
           "  <block> name plane basepoint(-5, -5, 0) v1(13, 0, 0) v2(0, 13, 0) hvector(0, 0, 0.5) </block>\n"
           "</conductor>\n"
           "<conductor> name master\n" +
           master_block +
           "</conductor>\n"
           "<conductor> name other\n"
           "  <block> name o basepoint(2, 2, 1) v1(3, 0, 0) v2(0, 1, 0) hvector(0, 0, 0.5) </block>\n"
           "</conductor>\n"
           "<parameter> self-precision " +
           std::to_string(precision) +
           " </parameter>\n"
           "<task> <capacitance> master </capacitance> </task>\n"
           "</cap3d>\n";
}

const char* const ell =
    "  <poly> name p basepoint(0, 0, 1) v1(0, 0, 0) v2(0, 0, 0) hvector(0, 0, 0.5)\n"
    "    <coord> (0, 0) (3, 0) (3, 1) (1, 1) (1, 3) (0, 3) </coord> </poly>\n";
const char* const sloped =
    "  <block> name s basepoint(-1, 3, 1) v1(3, 0, 0) v2(0, 1, 0) hvector(0, 0, 0.6) side_tan 0.3 </block>\n";

capacitances run_with_reader(const std::string& dir, int reader) {
    return run_layout(dir + "/case.cap3d", 1, [reader](configure& c) {
        c.layout.using_parser = reader;
        c.layout.ncuts = 3;
    });
}

void expect_same_capacitances(const std::string& master_block, double precision) {
    const std::string dir = scratch_dir();
    std::ofstream(dir + "/case.cap3d") << layout_text(master_block, precision);
    const capacitances by_default = run_with_reader(dir, 1);
    const capacitances by_grammar = run_with_reader(dir, 0);
    std::filesystem::remove_all(dir);
    for (const char* net : {"master", "other", "GROUND"}) {
        ASSERT_TRUE(by_default.count("master") && by_default.at("master").count(net)) << net;
        ASSERT_TRUE(by_grammar.count("master") && by_grammar.at("master").count(net)) << net;
        const estimate a = by_default.at("master").at(net);
        const estimate b = by_grammar.at("master").at(net);
        EXPECT_GT(a.sigma, 0) << net;
        EXPECT_TRUE(agree(a, b, 4)) << net << ": " << a.value << " +/- " << a.sigma << " and " << b.value
                                    << " +/- " << b.sigma;
    }
}

TEST(GrammarReaderCapacitance, SlopedWallSlabsGiveTheSameCapacitancesThroughBothReaders) {
    expect_same_capacitances(sloped, 0.01);
}

// Both readers mark the convex pieces of a polygon, so each piece gets a
// Gaussian box of its own and the two runs pose the same problem.
TEST(GrammarReaderCapacitance, PolygonPiecesGiveTheSameCapacitancesThroughBothReaders) {
    expect_same_capacitances(ell, 0.04);
}

}  // namespace
}  // namespace tolvar::regression
