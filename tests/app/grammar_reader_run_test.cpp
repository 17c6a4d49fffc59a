// The program with the grammar reader ("--using-parser 0"): a complete run,
// a file the reader refuses (status 1 with the reader's message) and an input
// stream that cannot be read (status 2).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "run_harness.h"

namespace {

using namespace tolvar::testing;

const char* const two_wires =
    "<cap3d>\n"
    "<window> name w v1(-4, -4, 0) v2(8, 8, 4) neumann </window>\n"
    "<plate_medium> name ox diel 3.9 z_top 4 </plate_medium>\n"
    "<conductor> name GROUND\n"
    "  <block> name plane basepoint(-3, -3, 0) v1(10, 0, 0) v2(0, 10, 0) hvector(0, 0, 0.5) </block>\n"
    "</conductor>\n"
    "<conductor> name a\n"
    "  <block> basepoint(0, 0, 1) v1(4, 0, 0) v2(0, 0.5, 0) hvector(0, 0, 0.5) </block>\n"
    "</conductor>\n"
    "<conductor>\n"  // unnamed00002: the two blocks take the names before it
    "  <block> basepoint(0, 2, 1) v1(4, 0, 0) v2(0, 0.5, 0) hvector(0, 0, 0.5) </block>\n"
    "</conductor>\n"
    "<task> <capacitance> a </capacitance> </task>\n"
    "</cap3d>\n";

TEST(GrammarReaderRun, ACompleteRunAndItsFailures) {
    const std::string dir = make_scratch();
    write_file(dir + "/case.cap3d", two_wires);
    write_file(dir + "/bad.cap3d", "<cap3d>\n<itf>\n</cap3d>\n");
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);

    const outcome done = run({"-f", "case.cap3d", "-p", "0.1", "--using-parser", "0"}, dir);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    const std::string out = read_file(dir + "/case.cap3d.out");
    EXPECT_NE(out.find("unnamed00002"), std::string::npos) << out;

    const outcome refused = run({"-f", "bad.cap3d", "--using-parser", "0"}, dir);
    EXPECT_EQ(refused.status, 1);
    // The reader's own text, then where the fault is.
    EXPECT_EQ(refused.out,
              "syntax error at 2 with <itf>\nERROR: The fault is in \"bad.cap3d\" at line 2.\n\n");

    const outcome unreadable = run({"-f", "folder", "--using-parser", "0"}, dir);
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.err, "input in flex scanner failed\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
