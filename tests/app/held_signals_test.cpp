// The signals that end a run wait while its result files take their names,
// whichever thread meets them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include "app/entry.h"
#include "app/problem_manager.h"
#include "app/staged_results.h"
#include "master_or_ground_walker.h"
#include "replacement_calls.h"
#include "result_file_fixtures.h"
#include "run_harness.h"

namespace tolvar {
namespace {

using namespace testing;

// The signal that ends the run, sent once the first result file has taken
// its name: by the committing thread itself, or, where `other_thread`, by a
// thread that does not hold signals, to which the system then gives it.
std::atomic<bool> signal_from_other_thread{false};
std::atomic<int> renames_done{0};
std::atomic<bool> signal_sent{false};

int renames_then_signals(const char* from, const char* to, unsigned flags) {
    int const renamed = test_support::system_rename_with_flags(from, to, flags);
    if (renames_done.fetch_add(1) == 0) {
        if (!signal_from_other_thread) {
            ::kill(::getpid(), SIGTERM);
        } else {
            while (!signal_sent) std::this_thread::yield();
        }
    }
    return renamed;
}

TEST(ResultFiles, ASignalWhileTheResultFilesTakeTheirNamesWaitsUntilAllHave) {
    // SIGTERM between the renames of the out file and the SPICE files: the
    // set is all new, the run then ends with status 1 and the signal's line.
    for (bool const other_thread : {false, true}) {
        std::string const dir = make_scratch(), io = make_scratch();
        std::string const names[3] = {"run.out", "run_c_self.net", "run_c_couple.net"};
        for (std::string const& name : names) write_file(dir + "/" + name, "an earlier result\n");
        pid_t const child = ::fork();
        if (child == 0) {
            int const console = ::open((io + "/console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (console < 0 || ::dup2(console, STDOUT_FILENO) < 0 || ::dup2(console, STDERR_FILENO) < 0)
                _exit(3);
            install_signal_handlers();
            configure c = small_run(dir + "/run.out");
            c.output.spice = 1;
            c.spacemgr.thread_num = 1;
            problem_manager_impl m(c);
            if (!m.initialize()) _exit(3);
            m.walker_builder = testing::master_or_ground(4, 4);
            m.extract_all();
            signal_from_other_thread = other_thread;
            std::thread sender;
            if (other_thread)
                sender = std::thread([] {
                    while (renames_done.load() == 0) std::this_thread::yield();
                    // Delivered to this thread, the only one that does not
                    // hold it, before the call returns.
                    ::kill(::getpid(), SIGTERM);
                    signal_sent = true;
                });
            run_files::replacement.rename_with_flags = renames_then_signals;
            m.close_outputs();
            if (sender.joinable()) sender.join();
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << other_thread;
        EXPECT_EQ(WEXITSTATUS(status), 1) << other_thread;
        EXPECT_NE(read_file(io + "/console").find("ERROR: Error exit signal: 15.\n"), std::string::npos)
            << other_thread << "\n"
            << read_file(io + "/console");
        EXPECT_FALSE(capacitance_lines(dir + "/run.out").empty()) << other_thread;
        for (std::string const& name : names)
            EXPECT_NE(read_file(dir + "/" + name), "an earlier result\n") << other_thread << " " << name;
        EXPECT_EQ(files_in(dir),
                  (std::set<std::string>{"run.out", "run_c_self.net", "run_c_couple.net", "run.log"}))
            << other_thread;
    }
}

}  // namespace
}  // namespace tolvar
