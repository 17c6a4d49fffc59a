// The layered solver's warning of complex modes goes through the logger, so
// it reaches the run's log file and not only a console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/logger.h"
#include "tables/gft_solver.h"

namespace tolvar {
namespace {

class SolverWarningDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SolverWarningDeath, ComplexModesAreWarnedInTheLogFile) {
    // In a child, so that the logger of the other tests stays as it was.
    const std::string path = ::testing::TempDir() + "tolvar_solver_warning_test.log";
    EXPECT_EXIT(
        {
            std::FILE* f = std::fopen(path.c_str(), "w");
            logger::instance().initialize(logger::info, f);
            gft_solver::warn_complex_modes(0.0005f);  // below the bound: nothing
            gft_solver::warn_complex_modes(0.25f);
            std::fflush(f);  // the logger keeps the stream to the end of the process
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^Warning: complex eigen values or vectors \\(2.500000e-01\\)\n$");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Warning: complex eigen values or vectors (2.500000e-01)\n");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace tolvar
