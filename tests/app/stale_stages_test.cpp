// The temporary files of runs that no longer live: a later run removes them,
// and never a file it reads or writes that is named like one.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "result_file_fixtures.h"
#include "run_harness.h"

namespace tolvar {
namespace {

using namespace testing;

// A process id that no process has now: one that has ended.
std::string dead_process_id() {
    pid_t const dead = ::fork();
    if (dead == 0) _exit(0);
    ::waitpid(dead, nullptr, 0);
    return std::to_string(dead);
}

TEST(ResultFiles, ARunNeverRemovesTheLayoutItReadsWhenItIsNamedLikeADeadRunsTemporaryFile) {
    // The input is named as a temporary file of the out file left by a run
    // that has ended; a second name of the log is so too.
    std::string const dir = make_scratch();
    write_example(dir);
    std::string const gone = dead_process_id();
    std::string const input = "q.out.tolvar-" + gone + ".tmp", log_link = "q.out.tolvar-" + gone + "-2.tmp";
    ASSERT_EQ(::rename((dir + "/case.cap3d").c_str(), (dir + "/" + input).c_str()), 0);
    write_file(dir + "/q.log", "");
    ASSERT_EQ(::link((dir + "/q.log").c_str(), (dir + "/" + log_link).c_str()), 0);
    std::string const layout = read_file(dir + "/" + input);
    const outcome o = run({"-f", input, "--out-file", "q.out", "--log-file", "q.log"}, dir);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(read_file(dir + "/" + input), layout);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{input, log_link, "q.out", "q.log"}));
}

TEST(ResultFiles, ALaterRunRemovesTheTemporaryFilesOfRunsThatNoLongerLive) {
    std::string const dir = make_scratch();
    write_example(dir);
    write_file(dir + "/x.out", "an earlier result\n");
    // A run ended by SIGKILL cleans nothing up.
    {
        background_run b({"-f", "case.cap3d", "--out-file", "x.out", "-spice", "-p", "0.000000000001"}, dir);
        ASSERT_TRUE(b.wait_for("Task (1/2):")) << b.output;
        b.signal(SIGKILL);
        b.finish();
    }
    std::set<std::string> left;
    for (std::string const& name : files_in(dir))
        if (name.find(".tmp") != std::string::npos) left.insert(name);
    ASSERT_EQ(left.size(), 3u);  // the out file's and the two SPICE files'
    std::string const gone = dead_process_id(), alive = std::to_string(::getpid());
    for (std::string const& name : {"x.out.tolvar-" + gone + "-3.tmp", "x.out.tolvar-" + alive + ".tmp",
                                    "x.out.tolvar-" + gone + ".tmp.bak", "y.out.tolvar-" + gone + ".tmp",
                                    "x.out.tolvar-" + gone + "x.tmp", "ax.out.tolvar-" + gone + ".tmp"})
        write_file(dir + "/" + name, "someone's\n");
    std::filesystem::create_directories(dir + "/x.out.tolvar-" + gone + "-4.tmp");

    const outcome o = run({"-f", "case.cap3d", "--out-file", "x.out", "-spice"}, dir);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // A live process's temporary file stays, as does every other name.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{
                                 "case.cap3d", "case.cap3d.log", "x.out", "x_c_self.net", "x_c_couple.net",
                                 "x.out.tolvar-" + alive + ".tmp", "x.out.tolvar-" + gone + ".tmp.bak",
                                 "y.out.tolvar-" + gone + ".tmp", "x.out.tolvar-" + gone + "x.tmp",
                                 "ax.out.tolvar-" + gone + ".tmp", "x.out.tolvar-" + gone + "-4.tmp"}));
}

}  // namespace
}  // namespace tolvar
