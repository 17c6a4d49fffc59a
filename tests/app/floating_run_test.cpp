// Runs with floating conductors, end to end: when the floating test makes a
// floating net a reduction net, and when it leaves it floating.
#include <gtest/gtest.h>

#include <string>

#include "run_harness.h"

namespace tolvar::testing {
namespace {

const std::string data = TOLVAR_TEST_DATA;

TEST(FloatingRun, TestRunsAfterTouchingBlocksAreRemoved) {
    // a2 of the master touches b1; once the removal has taken a2 out, the
    // masters' combined surface is valid and the stub is chosen.
    const outcome o = run({"-f", data + "/floating_touching.cap3d"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "WARNING: (Geometry) Conductor contact.\n");
    EXPECT_EQ(o.out.find("supermaster"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Online Info. Network reduction ON.\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Online Info. Tasks for network reduction begin...\n\nTask (1/1):\nTask stub:"),
              std::string::npos)
        << o.out;
    const std::string out = read_file(o.dir + "/floating_touching.cap3d.out");
    EXPECT_EQ(out.find("Failed cases"), std::string::npos) << out;
    EXPECT_EQ(out.find("Capacitance on stub"), std::string::npos) << out;
    EXPECT_NE(out.find("Capacitance on net_b"), std::string::npos) << out;
}

TEST(FloatingRun, FloatingNetTheWalksSeldomReachStaysFloating) {
    const outcome o = run({"-f", data + "/floating_far.cap3d"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.find("Network reduction ON"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Tasks for network reduction"), std::string::npos) << o.out;
    const std::string out = read_file(o.dir + "/floating_far.cap3d.out");
    EXPECT_NE(out.find("Master a"), std::string::npos) << out;
    EXPECT_EQ(out.find("Capacitance on far"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvar::testing
