// Consistency mode through whole in-process runs with the program's own
// walker: the same input on teams of 1, 3 and 4 threads makes the same walks
// in whole passes and prints the same capacitances.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/problem_manager.h"
#include "common/captured_channels.h"
#include "common/scratch_dir.h"
#include "regression_harness.h"
#include "support/configure.h"

namespace tolvar::regression {
namespace {

struct consistent_run {
    std::string out;  // the out file without its timing lines
    long long walks = 0, hops = 0;
    std::vector<tolvar_result> results;
};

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

consistent_run run(const std::string& input, int threads, const test_support::scratch_dir& dir) {
    configure c;
    c.input.input_name = input;
    c.output.out_file = dir / ("run" + std::to_string(threads) + ".out");
    c.logging.enable_log = false;
    c.logging.log_level = 3;
    c.output.std_output = false;
    c.spacemgr.thread_num = threads;
    c.spacemgr.consistency = true;
    c.output.std_error = true;  // the printed errors must agree too
    test_support::captured_channels quiet;
    problem_manager_impl m(c);
    if (!m.initialize()) throw std::runtime_error("the run ended in preparation");
    m.extract_all();
    m.close_outputs();
    return {without_timing(read_text(c.output.out_file)), m.total_walks, m.total_hops, m.results};
}

TEST(ConsistencyMode, OneThreeAndFourThreadsMakeTheSameWalksAndPrintTheSameCapacitances) {
    test_support::scratch_dir dir;
    std::string const input = std::string(TOLVAR_SOURCE_DIR) + "/examples/crossing_wires.cap3d";
    consistent_run const one = run(input, 1, dir);
    ASSERT_FALSE(one.results.empty());
    for (tolvar_result const& r : one.results) {
        EXPECT_EQ(r.walks % 10000, 0) << r.master_name;
        EXPECT_GT(r.walks, 0) << r.master_name;
    }
    EXPECT_NE(one.out.find("Master h0"), std::string::npos) << one.out;
    for (int threads : {3, 4}) {
        consistent_run const other = run(input, threads, dir);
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
