// The diagnostic outputs that a run writes on request: the layout dump, which
// ends the run, and the Gaussian-surface graph of every master, after which
// the run goes on.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/problem_manager.h"
#include "common/in_process_run.h"
#include "extraction/extraction_task.h"
#include "master_or_ground_walker.h"
#include "run_harness.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::make_scratch;
using testing::read_file;

// Walks end in turn on the master and on GROUND.
extraction_task::walker_builder alternating() { return testing::master_or_ground(2, 1); }

struct in_process_run {
    std::string dir = make_scratch();
    configure c;

    in_process_run() {
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
        c.output.out_file = dir + "/run.out";
        c.logging.enable_log = false;
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;
    }
    ~in_process_run() {
        for (const char* name : {"/run.out", "/layout.brask", "/graph.txt", "/stdout.txt"})
            std::remove((dir + name).c_str());
        ::rmdir(dir.c_str());
    }
};

// The graph holds the surface of every master, and each master is extracted.
TEST(LayoutOutputsRun, EveryMasterWritesItsGraphAndTheRunGoesOn) {
    in_process_run r;
    r.c.use_input_file = true;
    r.c.output.enable_out_graph = true;
    r.c.output.g_file = std::fopen((r.dir + "/graph.txt").c_str(), "w");
    ASSERT_NE(r.c.output.g_file, nullptr);
    const test_support::run_record run = test_support::run_in_process(
        r.c, {{}, [](problem_manager_impl& m) { m.walker_builder = alternating(); }});
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].master_name, "a");
    EXPECT_EQ(run.results[1].master_name, "b");
    std::fclose(r.c.output.g_file);
    // Master a has two wires, b one: three boxes, each on one line.
    std::string const graph = read_file(r.dir + "/graph.txt");
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = graph.find("cuboid: (", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 3u) << graph;
    EXPECT_EQ(graph.back(), '\n');
}

TEST(LayoutOutputsRun, AGraphThatCannotBeWrittenEndsTheRunWithAnError) {
    in_process_run r;
    r.c.use_input_file = true;
    r.c.output.enable_out_graph = true;
    std::fclose(std::fopen((r.dir + "/graph.txt").c_str(), "w"));
    r.c.output.g_file = std::fopen((r.dir + "/graph.txt").c_str(), "r");
    ASSERT_NE(r.c.output.g_file, nullptr);
    {
        problem_manager_impl m(r.c);
        ASSERT_TRUE(m.initialize());
        m.walker_builder = alternating();
        EXPECT_THROW(m.extract_all(), sea::file_error);
        EXPECT_TRUE(m.results.empty());
    }
    std::fclose(r.c.output.g_file);
}

// A dump ends preparation: the run unwinds with status 1 after the message,
// and no report is written.
TEST(LayoutOutputsRun, ADumpEndsTheRunWithStatusOne) {
    in_process_run r;
    std::string const dump = r.dir + "/layout.brask";
    r.c.output.dump_layout = std::fopen(dump.c_str(), "w");
    ASSERT_NE(r.c.output.dump_layout, nullptr);
    int status = 0;
    ::testing::internal::CaptureStdout();
    try {
        problem_manager_impl m(r.c);
        m.initialize();
    } catch (sea::run_end const& e) {
        status = e.status();
    }
    std::string const out = ::testing::internal::GetCapturedStdout();
    std::fclose(r.c.output.dump_layout);
    EXPECT_EQ(status, 1);
    std::string const text = read_file(dump);
    EXPECT_EQ(text.rfind("<brask>\n<window>\n", 0), 0u) << text;
    EXPECT_NE(text.find("\tname GROUND\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<task>\n\t<capacitance>\n\ta\n\t[/capacitance]\n[/task]\n[/brask]\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(out, "dump layout finished.\n");
    EXPECT_EQ(read_file(r.dir + "/run.out"), "");
}

// A dump that cannot be written ends preparation with an error (status 1 in
// the program), before anything is extracted.
TEST(LayoutOutputsRun, ADumpThatCannotBeWrittenIsAnError) {
    in_process_run r;
    std::string const dump = r.dir + "/layout.brask";
    std::fclose(std::fopen(dump.c_str(), "w"));
    r.c.output.dump_layout = std::fopen(dump.c_str(), "r");
    ASSERT_NE(r.c.output.dump_layout, nullptr);
    problem_manager_impl m(r.c);
    EXPECT_THROW(m.initialize(), sea::file_error);
    std::fclose(r.c.output.dump_layout);
    EXPECT_TRUE(m.results.empty());
}

}  // namespace
}  // namespace tolvar
