// Consistency mode through whole in-process runs with the program's own
// walker: the same input on teams of 1, 3 and 4 threads makes the same walks
// in whole passes and prints the same capacitances.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "regression_harness.h"

namespace tolvar::regression {
namespace {

// The out file's lines that do not depend on timing or memory.
std::string without_timing(const std::string& text) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find(" cost") == std::string::npos && line.find("Memuse") == std::string::npos &&
            line.find("time") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// The run with its out file's timing lines left out.
run_record run(const std::string& input, int threads) {
    run_hooks hooks;
    hooks.adjust = [](configure& c) {
        c.spacemgr.consistency = true;
        c.output.std_error = true;  // the printed errors must agree too
    };
    run_record r = run_in_process(input, threads, hooks);
    r.out = without_timing(r.out);
    return r;
}

TEST(ConsistencyMode, OneThreeAndFourThreadsMakeTheSameWalksAndPrintTheSameCapacitances) {
    std::string const input = std::string(TOLVAR_SOURCE_DIR) + "/examples/crossing_wires.cap3d";
    run_record const one = run(input, 1);
    ASSERT_FALSE(one.results.empty());
    for (tolvar_result const& r : one.results) {
        EXPECT_EQ(r.walks % 10000, 0) << r.master_name;
        EXPECT_GT(r.walks, 0) << r.master_name;
    }
    EXPECT_NE(one.out.find("Master x0"), std::string::npos) << one.out;
    for (int threads : {3, 4}) {
        run_record const other = run(input, threads);
        EXPECT_EQ(other.walks, one.walks) << threads;
        EXPECT_EQ(other.hops, one.hops) << threads;
        ASSERT_EQ(other.results.size(), one.results.size());
        for (std::size_t i = 0; i < one.results.size(); ++i) {
            EXPECT_EQ(other.results[i].walks, one.results[i].walks) << threads;
            EXPECT_EQ(other.results[i].hops, one.results[i].hops) << threads;
        }
        EXPECT_EQ(other.out, one.out) << threads;
    }
}

}  // namespace
}  // namespace tolvar::regression
