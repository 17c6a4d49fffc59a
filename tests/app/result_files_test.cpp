// The files a run writes, seen from outside: which names a layout may give
// them, the names every run reports, a run that runs out of memory, out files
// reached through symbolic links, runs ended by signals, two runs that would
// write one file at once, names too long for the files made beside them, and
// results that no rename may put in place, or that no file can take.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/memory_stage.h"
#include "app/problem_manager.h"
#include "app/run_files.h"
#include "common/cap3d_binary_writer.h"
#include "master_or_ground_walker.h"
#include "replacement_calls.h"
#include "run_harness.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {
namespace {

using namespace testing;
using testing_support::cap3d_binary_writer;

const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";

// The example with `parameters` added to its <parameter> element, as
// "case.cap3d" in `dir`.
void write_example(std::string const& dir, std::string const& parameters = "") {
    std::string text = read_file(example);
    std::string const anchor = "coupling-precision 0.05\n";
    std::size_t const at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + anchor.size(), parameters);
    write_file(dir + "/case.cap3d", text);
}

// A binary layout of one wire over a ground plane whose parameter record
// names a file: tag 12 the log file, 13 the out file.
void write_binary(std::string const& path, std::uint8_t tag, std::string const& name) {
    cap3d_binary_writer w;
    w.window(-4, -4, 0, 14, 14, 7, 2, "box")
        .plate_medium(7.0, 3.9f, "oxide")
        .layer(0, 1, 0, 0.3, 0, "M1")
        .layer(1, 3, 0, 0, 0, "SUBSTRATE")
        .conductor_begin(false, "GROUND")
        .block(-3, -3, 0, 16, 16, 0.4, 1, "plane")
        .conductor_end(false, "GROUND")
        .conductor_begin(false, "wire")
        .block(0, 2, 1, 10, 0.5, 0.5, 0, "w1")
        .conductor_end(false, "wire")
        .parameter(w.items().number(4, 0.05f).file(tag, name))
        .task("wire");
    w.save(path);
}

std::set<std::string> files_in(std::string const& dir) {
    std::set<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(ResultFiles, ALayoutNamesOnlyAPlainFileInTheWorkingDirectory) {
    auto const refusal = [](std::string const& keyword, std::string const& value) {
        return "ERROR: (Parameter) the layout's " + keyword + " \"" + value +
               "\" is not a plain file name. A layout may only name a file in the working directory, beside "
               "the run's default out file; give any other path with --" +
               keyword + ".\n";
    };
    struct row {
        const char* what;
        bool binary;
        std::string keyword;  // "out-file" or "log-file"
        std::string value;    // "@" stands for the scratch directory above the working one
        bool accepted;
    };
    const row rows[] = {
        {"plain out file", false, "out-file", "mine.txt", true},
        {"plain log file", false, "log-file", "mine.log", true},
        {"absolute out file", false, "out-file", "@/victim.txt", false},
        {"absolute log file", false, "log-file", "@/victim.txt", false},
        {"parent directory", false, "out-file", "../victim.txt", false},
        {"parent directory, log", false, "log-file", "../victim.txt", false},
        {"a directory below", false, "out-file", "sub/mine.txt", false},
        {"the working directory", false, "out-file", ".", false},
        {"its parent", false, "log-file", "..", false},
        {"the standard output", false, "out-file", "stdout", false},
        {"binary, plain log file", true, "log-file", "mine.log", true},
        {"binary, absolute out file", true, "out-file", "@/victim.txt", false},
        {"binary, parent directory", true, "log-file", "../victim.txt", false},
    };
    std::string const earlier = "someone's notes\n";
    for (const row& r : rows) {
        std::string const top = make_scratch();
        std::string const dir = top + "/work";
        std::filesystem::create_directories(dir + "/sub");
        write_file(top + "/victim.txt", earlier);
        std::string value = r.value;
        if (value[0] == '@') value = top + value.substr(1);
        if (r.binary)
            write_binary(dir + "/case.cap3d", r.keyword == "log-file" ? 12 : 13, value);
        else
            write_example(dir, "    " + r.keyword + " " + value + "\n");
        const outcome o = run({"-f", "case.cap3d"}, dir);
        EXPECT_EQ(read_file(top + "/victim.txt"), earlier) << r.what;
        if (!r.accepted) {
            // Refused before anything is written: the message on the standard
            // output and in the early-error log.
            EXPECT_EQ(o.status, 1) << r.what;
            EXPECT_EQ(o.out, refusal(r.keyword, value) + "\n") << r.what;
            EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "sub", "tolvar.log"})) << r.what;
            EXPECT_TRUE(files_in(dir + "/sub").empty()) << r.what;
            continue;
        }
        ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
        // Beside the other file, which keeps its default name.
        bool const out = r.keyword == "out-file";
        std::string const out_name = out ? value : "case.cap3d.out";
        std::string const log_name = out ? "case.cap3d.log" : value;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "sub", out_name, log_name})) << r.what;
        std::string const names = "Online Info. Out file: " + out_name +
                                  "\nOnline Info. Log file: " + log_name + "\nElapsed time: ";
        EXPECT_NE(o.out.find(names), std::string::npos) << r.what << "\n" << o.out;
        EXPECT_NE(read_file(dir + "/" + log_name).find(names), std::string::npos) << r.what;
    }
}

TEST(ResultFiles, EveryRunNamesTheFilesItWrote) {
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string names;  // the lines before the timing line
    };
    const row rows[] = {
        {"defaults", {}, "Online Info. Out file: case.cap3d.out\nOnline Info. Log file: case.cap3d.log\n"},
        {"options",
         {"--out-file", "r.txt", "--log-file", "l.txt"},
         "Online Info. Out file: r.txt\nOnline Info. Log file: l.txt\n"},
        {"SPICE files",
         {"--out-file", "r.txt", "-spice"},
         "Online Info. Out file: r.txt\nOnline Info. SPICE file: r_c_self.net\n"
         "Online Info. SPICE file: r_c_couple.net\nOnline Info. Log file: case.cap3d.log\n"},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
        for (std::string const& text :
             {o.out, read_file(dir + "/case.cap3d.log"), read_file(dir + "/l.txt")}) {
            if (text.empty()) continue;  // the log of the other rows
            std::size_t const end = text.rfind("Elapsed time: ");
            ASSERT_NE(end, std::string::npos) << r.what;
            ASSERT_GE(end, r.names.size()) << r.what;
            EXPECT_EQ(text.substr(end - r.names.size(), r.names.size()), r.names) << r.what << "\n" << text;
        }
    }
}

// A walker that runs out of memory at the walk `after` of master `net`.
extraction_task::walker_builder runs_out_in(std::string net, int after) {
    class walker : public random_walker_interface {
    public:
        walker(const wire_net* master, const wire_net* ground, bool fails, int after)
            : inner_(master, ground, 4, 4), fails_(fails), left_(after) {}
        const std::vector<walk_finish_info>& walk() override {
            if (fails_ && --left_ < 0) throw std::bad_alloc();
            return inner_.walk();
        }
        bool diel_warnings() override { return false; }
        std::vector<long long> report() override { return {}; }
        void set_seed(long long) override {}

    private:
        master_or_ground_walker inner_;
        bool fails_;
        int left_;
    };
    return [net, after](random_walker& h, const resource_package& p, const gaussian_surface&,
                        circuit_layout::window_def) {
        auto const& task = static_cast<const extraction_task&>(p);
        h.walker =
            std::make_unique<walker>(task.master, task.layout->ground, task.master->name == net, after);
    };
}

TEST(ResultFiles, RunningOutOfMemoryEndsTheRunNamingItsStepAndKeepsEarlierResults) {
    struct row {
        const char* what;
        bool consistency;
        int threads;
        std::string net;  // whose walks run out of memory
        std::string step;
    };
    const row rows[] = {
        {"first master", false, 1, "a", "walking master a"},
        {"second master, after the first one's walks", false, 1, "b", "walking master b"},
        {"a team of four", false, 4, "b", "walking master b"},
        {"consistency mode", true, 2, "b", "extracting master b"},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        configure c;
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
        c.output.out_file = dir + "/run.out";
        c.output.spice = 1;
        c.logging.enable_log = false;
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;
        c.spacemgr.thread_num = r.threads;
        c.spacemgr.consistency = r.consistency;
        write_file(dir + "/run.out", "earlier results\n");
        memory_stage::reset();
        {
            problem_manager_impl m(c);
            ASSERT_TRUE(m.initialize()) << r.what;
            m.walker_builder = runs_out_in(r.net, 100);
            EXPECT_THROW(m.extract_all(), std::bad_alloc) << r.what;
        }
        EXPECT_STREQ(memory_stage::text(), r.step.c_str()) << r.what;
        // The run's temporary files and locks are gone with it; the earlier
        // result is whole.
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"run.out"})) << r.what;
        EXPECT_EQ(read_file(dir + "/run.out"), "earlier results\n") << r.what;
    }
    memory_stage::reset();
}

TEST(ResultFilesDeath, TheReportOfAnOutOfMemoryRunIsAnErrorWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As main reports it once the log is open: on the error channel.
    EXPECT_EXIT(
        {
            logger::instance().initialize(logger::info, stderr);
            logger::instance().ready = true;
            memory_stage::reset();
            memory_stage::set("building the conductor index");
            std::exit(report_out_of_memory());
        },
        ::testing::ExitedWithCode(1),
        "^ERROR: \\(Memory\\) out of memory while building the conductor index\\.\n$");
}

// A text layout of many small blocks on one net: its preparation needs far
// more memory than the example's whole run.
[[maybe_unused]] void write_large_layout(std::string const& path) {
    std::string text =
        "<cap3d>\n<window>\nname w\nv1(-1,-1,0)\nv2(210,210,10)\n</window>\n"
        "<plate_medium>\nname ox\ndiel 3.9\nz_top 10\n</plate_medium>\n"
        "<conductor>\nname GROUND\n<block>\nname g\nbasepoint(-1,-1,0)\nv1(211,0,0)\nv2(0,211,0)\n"
        "hvector(0,0,0.5)\n</block>\n</conductor>\n<conductor>\nname a\n";
    for (int i = 0; i < 20000; ++i)
        text += "<block>\nname b" + std::to_string(i) + "\nbasepoint(" + std::to_string(i % 100 * 2) + "," +
                std::to_string(i / 100) + ",1)\nv1(1,0,0)\nv2(0,0.5,0)\nhvector(0,0,0.5)\n</block>\n";
    text += "</conductor>\n<task>\n<capacitance> a </capacitance>\n</task>\n</cap3d>\n";
    write_file(path, text);
}

TEST(ResultFiles, ARunBeyondItsMemoryLimitEndsWithTheMemoryError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit any small address-space limit";
#else
    constexpr rlim_t limit = 48u << 20;
    // Where the example's whole run does not fit the limit, the machine
    // cannot show the case.
    if (run({"-f", example, "-n", "1"}, {}, false, limit).status != 0)
        GTEST_SKIP() << "the example's run needs more than the limit here";
    std::string const dir = make_scratch();
    write_large_layout(dir + "/large.cap3d");
    write_file(dir + "/large.cap3d.out", "earlier results\n");
    const outcome o = run({"-f", "large.cap3d", "-n", "1", "-p", "0.5"}, dir, false, limit);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(std::regex_search(o.out + o.err,
                                  std::regex("(^|\n)ERROR: \\(Memory\\) out of memory while [a-z ]+\\.\n")))
        << o.out << o.err;
    EXPECT_EQ((o.out + o.err).find("signal"), std::string::npos);
    EXPECT_EQ(read_file(dir + "/large.cap3d.out"), "earlier results\n");
    // No temporary file or lock is left; the log, or the early-error log
    // when the run ended before the log opened, holds the message.
    std::set<std::string> left = o.files;
    left.erase("tolvar.log");
    left.erase("large.cap3d.log");
    EXPECT_EQ(left, (std::set<std::string>{"large.cap3d", "large.cap3d.out"}));
#endif
}

// Whether `path` is a symbolic link to `target`.
bool links_to(std::string const& path, std::string const& target) {
    std::error_code ec;
    return std::filesystem::is_symlink(path, ec) &&
           std::filesystem::read_symlink(path, ec).string() == target;
}

TEST(ResultFiles, AnOutFileThatIsASymbolicLinkIsWrittenThroughItsTarget) {
    // "link.out" reaches the earlier results in "<target>"; the run ends
    // well, or is interrupted while it walks.
    struct row {
        const char* what;
        std::string target;  // relative to the working directory
        bool interrupted;
    };
    const row rows[] = {
        {"beside the link", "real.out", false},
        {"beside the link, interrupted", "real.out", true},
        {"in another directory", "keep/real.out", false},
        {"in another directory, interrupted", "keep/real.out", true},
        {"a link to a link", "other.out", false},
    };
    std::string const earlier = "an earlier result\n";
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        std::filesystem::create_directories(dir + "/keep");
        std::string const final_target = r.target == "other.out" ? "real.out" : r.target;
        write_file(dir + "/" + final_target, earlier);
        ::chmod((dir + "/" + final_target).c_str(), 0640);
        if (r.target == "other.out") {
            ASSERT_EQ(::symlink("real.out", (dir + "/other.out").c_str()), 0);
        }
        ASSERT_EQ(::symlink(r.target.c_str(), (dir + "/link.out").c_str()), 0);
        std::vector<std::string> args = {"-f", "case.cap3d", "--out-file", "link.out", "-spice"};
        if (r.interrupted) {
            args.insert(args.end(), {"-p", "0.000000000001"});
            background_run b(args, dir);
            ASSERT_TRUE(b.wait_for("Task (1/2):")) << r.what << "\n" << b.output;
            b.signal(SIGTERM);
            EXPECT_EQ(b.finish(), 1) << r.what;
            EXPECT_EQ(read_file(dir + "/" + final_target), earlier) << r.what;
        } else {
            const outcome o = run(args, dir);
            ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
            EXPECT_EQ(read_file(dir + "/" + final_target).rfind("Command: ", 0), 0u) << r.what;
        }
        // The links stay links, the target keeps its permissions, and no
        // temporary or lock file is left beside either.
        EXPECT_TRUE(links_to(dir + "/link.out", r.target)) << r.what;
        struct stat s;
        ASSERT_EQ(::stat((dir + "/" + final_target).c_str(), &s), 0) << r.what;
        EXPECT_EQ(s.st_mode & 0777, 0640u) << r.what;
        std::set<std::string> expected = {"case.cap3d", "case.cap3d.log", "keep", "link.out"};
        if (!r.interrupted) expected.insert({"link_c_self.net", "link_c_couple.net"});
        if (r.target != "keep/real.out") expected.insert("real.out");
        if (r.target == "other.out") expected.insert("other.out");
        EXPECT_EQ(files_in(dir), expected) << r.what;
        EXPECT_EQ(files_in(dir + "/keep"),
                  r.target == "keep/real.out" ? std::set<std::string>{"real.out"} : std::set<std::string>{})
            << r.what;
    }
}

TEST(ResultFiles, EverySignalThatEndsARunLeavesTheEarlierResultsAndNoTemporaryFile) {
    struct row {
        const char* what;
        int signal;  // 0: the reader of the output goes away
    };
    const row rows[] = {
        {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
        {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
        {"SIGALRM", SIGALRM}, {"SIGPIPE", SIGPIPE}, {"a closed pipe", 0},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        write_file(dir + "/x.out", "an earlier result\n");
        background_run b({"-f", "case.cap3d", "--out-file", "x.out", "-spice", "-p", "0.000000000001"}, dir);
        ASSERT_TRUE(b.wait_for("Task (1/2):")) << r.what << "\n" << b.output;
        if (r.signal != 0) {
            b.signal(r.signal);
            EXPECT_EQ(b.finish(), 1) << r.what;
            EXPECT_NE(b.output.find("ERROR: Error exit signal: " + std::to_string(r.signal) + ".\n"),
                      std::string::npos)
                << r.what << "\n"
                << b.output;
        } else {
            // The progress lines of the walks soon meet the closed pipe.
            b.close_output();
            EXPECT_EQ(b.finish(), 1) << r.what;
        }
        EXPECT_EQ(read_file(dir + "/x.out"), "an earlier result\n") << r.what;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "case.cap3d.log", "x.out"})) << r.what;
    }
}

TEST(ResultFiles, ASecondRunOnAFileAnotherRunWritesEndsAtOnce) {
    auto const busy = [](std::string const& path, std::string const& option) {
        return "ERROR: another run is writing \"" + path + "\" (" + option +
               "); wait for it to end or give this run another path.\n";
    };
    struct row {
        const char* what;
        std::vector<std::string> first, second;  // options after "-f case.cap3d"
        std::string message;                     // of the second run
        bool second_log_open;                    // the second run failed after opening its own log
        std::set<std::string> files;             // once the first run has been ended
        // Run as the unprivileged user (see `hand_over`), in a working
        // directory `prepare` has laid out, and `restore` makes removable.
        void (*prepare)(std::string const& dir) = nullptr;
        void (*restore)(std::string const& dir) = nullptr;
        bool root_only = false;  // `prepare` makes a file of a third user
    };
    // A folder that takes no new file holding a writable out file: the
    // result is written in place, and no lock file can be made beside it.
    auto const fixed_folder = [](std::string const& dir) {
        std::filesystem::create_directories(dir + "/fixed");
        write_file(dir + "/fixed/x.out", "an earlier result\n");
        ::chmod((dir + "/fixed").c_str(), 0555);
        hand_over(dir);
    };
    auto const writable_folder = [](std::string const& dir) { ::chmod((dir + "/fixed").c_str(), 0755); };
    // A folder of mode 1777 holding the empty lock file of a third user's
    // killed run, which the run may neither write nor remove.
    auto const others_stale_lock = [](std::string const& dir) {
        hand_over(dir);
        std::string const shared = dir + "/shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        write_file(shared + "/x.out.tolvar-lock", "");
        ASSERT_EQ(::chown((shared + "/x.out.tolvar-lock").c_str(), 12345, 12345), 0);
        ASSERT_EQ(::chmod((shared + "/x.out.tolvar-lock").c_str(), 0644), 0);
    };
    // Two hard links of one out file, whose lock files differ by name.
    auto const two_names = [](std::string const& dir) {
        write_file(dir + "/a.out", "an earlier result\n");
        ASSERT_EQ(::link((dir + "/a.out").c_str(), (dir + "/b.out").c_str()), 0);
        hand_over(dir);
    };
    const row rows[] = {
        {"one out file",
         {"--out-file", "shared.out", "--log-file", "a.log"},
         {"--out-file", "shared.out", "--log-file", "b.log"},
         busy("shared.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log"}},
        {"one log file",
         {"--out-file", "a.out", "--log-file", "shared.log"},
         {"--out-file", "b.out", "--log-file", "shared.log"},
         busy("shared.log", "--log-file"),
         false,
         {"case.cap3d", "shared.log", "tolvar.log"}},
        {"the same out file by another name",
         {"--out-file", "shared.out", "--log-file", "a.log"},
         {"--out-file", "./shared.out", "--log-file", "b.log"},
         busy("./shared.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log"}},
        // The early-error log of the second run would be the first run's log.
        {"one log file called tolvar.log",
         {"--out-file", "a.out", "--log-file", "tolvar.log"},
         {"--out-file", "b.out", "--log-file", "tolvar.log"},
         busy("tolvar.log", "--log-file"),
         false,
         {"case.cap3d", "tolvar.log"}},
        {"one SPICE file",
         {"--out-file", "s.out", "--log-file", "a.log", "-spice"},
         {"--out-file", "s.txt", "--log-file", "b.log", "-spice"},
         busy("s_c_self.net", "-spice"),
         true,
         {"case.cap3d", "a.log", "b.log"}},
        // A run of its own files ends well, and takes the first run's log
        // for no stale early-error log.
        {"other files, the first log called tolvar.log",
         {"--out-file", "a.out", "--log-file", "tolvar.log"},
         {"--out-file", "b.out", "--log-file", "b.log"},
         "",
         true,
         {"case.cap3d", "tolvar.log", "b.out", "b.log"}},
        {"one out file in a folder that takes no new file",
         {"--out-file", "fixed/x.out", "--log-file", "a.log"},
         {"--out-file", "fixed/x.out", "--log-file", "b.log"},
         busy("fixed/x.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log", "fixed"},
         fixed_folder,
         writable_folder},
        {"one out file beside a third user's stale lock",
         {"--out-file", "shared/x.out", "--log-file", "a.log"},
         {"--out-file", "shared/x.out", "--log-file", "b.log"},
         busy("shared/x.out", "--out-file"),
         false,
         {"case.cap3d", "a.log", "tolvar.log", "shared"},
         others_stale_lock,
         nullptr,
         true},
        {"two hard links of one out file",
         {"--out-file", "a.out", "--log-file", "a.log"},
         {"--out-file", "b.out", "--log-file", "b.log"},
         busy("b.out", "--out-file"),
         false,
         {"case.cap3d", "a.out", "b.out", "a.log", "tolvar.log"},
         two_names},
    };
    for (const row& r : rows) {
        if (r.root_only && ::geteuid() != 0) continue;
        std::string const dir = make_scratch();
        write_example(dir);
        bool const unprivileged = r.prepare != nullptr;
        if (unprivileged) r.prepare(dir);
        std::vector<std::string> args = {"-f", "case.cap3d", "-p", "0.000000000001"};
        args.insert(args.end(), r.first.begin(), r.first.end());
        background_run first(args, dir, unprivileged);
        bool const walking = first.wait_for("Task (1/2):");
        if (!walking && unprivileged && first.finish() == 127)
            GTEST_SKIP() << "the program is out of the unprivileged user's reach";
        ASSERT_TRUE(walking) << r.what << "\n" << first.output;
        std::string const first_log = r.first[3];
        std::string const log_so_far = read_file(dir + "/" + first_log);

        std::vector<std::string> second_args = {"-f", "case.cap3d"};
        second_args.insert(second_args.end(), r.second.begin(), r.second.end());
        const outcome second = run(second_args, dir, false, 0, unprivileged);
        EXPECT_EQ(second.status, r.message.empty() ? 0 : 1) << r.what << "\n" << second.out << second.err;
        if (r.message.empty())
            EXPECT_EQ(second.err, "") << r.what;
        else if (r.second_log_open)
            EXPECT_EQ(second.err, r.message) << r.what;
        else
            EXPECT_EQ(second.out, r.message + "\n") << r.what;
        // The first run's log goes on from where it was, with nothing of the
        // second run in it.
        std::string const log_now = read_file(dir + "/" + first_log);
        EXPECT_EQ(log_now.substr(0, log_so_far.size()), log_so_far) << r.what;
        EXPECT_EQ(log_now.find("another run"), std::string::npos) << r.what;

        first.signal(SIGTERM);
        EXPECT_EQ(first.finish(), 1) << r.what;
        EXPECT_EQ(files_in(dir), r.files) << r.what;
        if (r.restore != nullptr) r.restore(dir);
    }
}

TEST(ResultFiles, ARunThatCanHaveNoLockOnItsFileSaysSo) {
    // A folder of mode 1777 holding a third user's lock file that the run
    // may neither open nor remove, and no out file yet to hold instead.
    if (::geteuid() != 0) GTEST_SKIP() << "the lock file must be a third user's";
    std::string const dir = make_scratch();
    write_example(dir);
    hand_over(dir);
    std::string const shared = dir + "/shared", lock = shared + "/x.out.tolvar-lock";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0), 0);
    const outcome o = run({"-f", "case.cap3d", "--out-file", "shared/x.out"}, dir, false, 0, true);
    if (o.status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(
        o.err.find("WARNING: no lock can be had on \"shared/x.out\" (--out-file): neither its lock file "
                   "\"shared/x.out.tolvar-lock\" nor the file itself can be locked here, so nothing keeps a "
                   "second run from writing it at the same time.\n"),
        std::string::npos)
        << o.err;
    EXPECT_FALSE(capacitance_lines(shared + "/x.out").empty());
    EXPECT_EQ(files_in(shared), (std::set<std::string>{"x.out", "x.out.tolvar-lock"}));
}

TEST(ResultFiles, ACompleteRunRemovesOnlyAnEarlyErrorLogItWroteItself) {
    // What "tolvar.log" holds before a complete run with the default names,
    // then a run refused before its log opens.
    std::string const refused = "ERROR: (parameter) invalid value for parameter: -p: 5% .\n";
    struct row {
        const char* what;
        std::vector<std::string> earlier_run;  // options of a run that leaves "tolvar.log"; empty: `text`
        std::string text;
        bool removed;
    };
    const row rows[] = {
        {"the early-error log of a refused option", {"-p", "5%"}, "", true},
        {"the early-error log of a layout that cannot be read",
         {},
         "ERROR: Failed to parse cap3d file.\n"
         "ERROR: The fault is in \"case.cap3d\" at line 3.\n",
         true},
        {"the early-error log of a stratified stack that misses the window, explained",
         {},
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\n"
         "The stratified dielectrics reach from z = -5.000000000000 to z = 10.000000000000; the window from "
         "z = -5.000000000000 to z = 16.000000000000.\n"
         "GEOMETRY ERROR.\n",
         true},
        {"a user's notes", {}, "remember: the ERROR: lines come from the reader\n", false},
        {"a user's notes ending in an error line", {}, "note\nERROR: seen yesterday\n", false},
        {"results written there by --out-file", {"--out-file", "tolvar.log"}, "", false},
        {"results written there by the layout's out-file", {"@out-file tolvar.log"}, "", false},
        {"the log of an earlier run that failed",
         {"--log-file", "tolvar.log", "--out-file", "/dev/full"},
         "",
         false},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        if (!r.earlier_run.empty()) {
            std::vector<std::string> args = {"-f", "case.cap3d"};
            if (r.earlier_run[0][0] == '@')
                write_example(dir, "    " + r.earlier_run[0].substr(1) + "\n");
            else
                args.insert(args.end(), r.earlier_run.begin(), r.earlier_run.end());
            run(args, dir);
        } else {
            write_file(dir + "/tolvar.log", r.text);
        }
        ASSERT_TRUE(std::filesystem::exists(dir + "/tolvar.log")) << r.what;
        std::string const earlier = read_file(dir + "/tolvar.log");
        write_example(dir);
        const outcome o = run({"-f", "case.cap3d"}, dir);
        ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
        EXPECT_EQ(o.files.count("tolvar.log") == 0, r.removed) << r.what;
        if (!r.removed) {
            EXPECT_EQ(read_file(dir + "/tolvar.log"), earlier) << r.what;
        }
        // Nor does a run refused early write its own log over such a file.
        const outcome refused_run = run({"-f", "case.cap3d", "-p", "5%"}, dir);
        EXPECT_EQ(refused_run.out, refused + "\n") << r.what;
        EXPECT_EQ(read_file(dir + "/tolvar.log"), r.removed ? refused : earlier) << r.what;
    }
}

TEST(ResultFiles, TwoNamesOfOneFileAreRefusedBeforeAnyFileIsWritten) {
    auto const same = [](std::string const& a, std::string const& b) {
        return "ERROR: The same file path setted for " + a + " & " + b + ". \n\n";
    };
    struct row {
        const char* what;
        const char* link;  // how "other.out" reaches "a.out": "hard", "soft" or "" (not at all)
        std::vector<std::string> options;  // "@" stands for the working directory
        std::string out;
    };
    const row rows[] = {
        {"./a.out and a.out",
         "",
         {"--out-file", "./a.out", "--log-file", "a.out"},
         same("--out-file", "--log-file")},
        {"a.out and its absolute path",
         "",
         {"--out-file", "a.out", "--log-file", "@/a.out"},
         same("--out-file", "--log-file")},
        {"a hard link",
         "hard",
         {"--out-file", "a.out", "--log-file", "other.out"},
         same("--out-file", "--log-file")},
        {"a symbolic link",
         "soft",
         {"--out-file", "other.out", "--log-file", "a.out"},
         same("--out-file", "--log-file")},
        {"a file not made yet",
         "",
         {"--out-file", "new.out", "--log-file", "sub/../new.out"},
         same("--out-file", "--log-file")},
        {"the log and a SPICE file",
         "",
         {"--out-file", "x.out", "--log-file", "./x_c_self.net", "-spice"},
         same("--log-file", "-spice")},
        {"the input and the out file", "", {"--out-file", "./case.cap3d"}, same("-f", "--out-file")},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        std::filesystem::create_directories(dir + "/sub");
        write_file(dir + "/a.out", "an earlier result\n");
        if (std::string(r.link) == "hard") {
            ASSERT_EQ(::link((dir + "/a.out").c_str(), (dir + "/other.out").c_str()), 0);
        } else if (std::string(r.link) == "soft") {
            ASSERT_EQ(::symlink("a.out", (dir + "/other.out").c_str()), 0);
        }
        std::string const input = read_file(dir + "/case.cap3d");
        std::set<std::string> const before = files_in(dir);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        for (std::string option : r.options) {
            if (option[0] == '@') option = dir + option.substr(1);
            args.push_back(option);
        }
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(o.out, r.out) << r.what << "\n" << o.err;
        // Refused before the log opened: nothing but the early-error log is new.
        EXPECT_EQ(read_file(dir + "/a.out"), "an earlier result\n") << r.what;
        EXPECT_EQ(read_file(dir + "/case.cap3d"), input) << r.what;
        std::set<std::string> expected = before;
        expected.insert("tolvar.log");
        EXPECT_EQ(files_in(dir), expected) << r.what;
    }
}

// Makes `depth` nested directories of the name `part` below `top`, or
// removes them; paths longer than a path may be are reached step by step.
void nest_directories(std::string const& top, std::string const& part, int depth, bool make) {
    std::vector<int> fds = {::open(top.c_str(), O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth && fds.back() >= 0; ++i) {
        if (make) ::mkdirat(fds.back(), part.c_str(), 0755);
        fds.push_back(::openat(fds.back(), part.c_str(), O_DIRECTORY | O_CLOEXEC));
    }
    for (std::size_t i = fds.size(); i-- > 0;) {
        if (!make && i + 1 < fds.size()) ::unlinkat(fds[i], part.c_str(), AT_REMOVEDIR);
        if (fds[i] >= 0) ::close(fds[i]);
    }
}

TEST(ResultFiles, ANameTooLongForTheFilesARunMakesBesideItIsRefusedBeforeAnyWalk) {
    // Beside a file it writes the run makes its lock "<name>.tolvar-lock",
    // and beside a result file a temporary "<name>.tolvar-<pid>-<n>.tmp" of at
    // most 22 characters more; a file name may have 255.
    auto const too_long = [](std::string const& path, std::string const& option, bool staged) {
        std::size_t const room = staged ? 233 : 243;
        return "ERROR: the name of \"" + path + "\" (" + option +
               ") is too long: beside it the run makes its lock \"<name>.tolvar-lock\"" +
               (staged ? " and its temporary file \"<name>.tolvar-<pid>.tmp\"" : "") +
               ", whose names would exceed the 255 characters a file name may have there. Give a file name "
               "of at most " +
               std::to_string(room) + " characters.\n";
    };
    // Sixteen directories of 250 characters: a path of 4,080 characters has
    // room for the lock, not for the temporary file.
    std::string const part(250, 'd');
    std::string deep;
    for (int i = 0; i < 16; ++i) deep += part + "/";
    deep += std::string(60, 'p') + ".out";
    std::string const out_233 = std::string(229, 'r') + ".out", out_234 = std::string(230, 'r') + ".out";
    std::string const log_243 = std::string(239, 'l') + ".log", log_244 = std::string(240, 'l') + ".log";
    std::string const spice_out = std::string(224, 's') + ".out";
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string message;  // empty: the run ends well
        bool log_open;        // the run is refused after its log opened
    };
    const row rows[] = {
        {"the longest out file name", {"--out-file", out_233}, "", false},
        {"an out file name one longer",
         {"--out-file", out_234},
         too_long(out_234, "--out-file", true),
         false},
        {"the longest log file name", {"--log-file", log_243}, "", false},
        {"a log file name one longer",
         {"--log-file", log_244},
         too_long(log_244, "--log-file", false),
         false},
        {"a SPICE file name",
         {"--out-file", spice_out, "-spice"},
         too_long(std::string(224, 's') + "_c_self.net", "-spice", true),
         true},
        {"an out file path",
         {"--out-file", deep},
         "ERROR: the path given with --out-file is too long: beside its file the run makes its lock "
         "\"<name>.tolvar-lock\" and its temporary file \"<name>.tolvar-<pid>.tmp\", whose paths would "
         "exceed "
         "the 4095 characters a path may have. Give a path of at most 4073 characters.\n",
         false},
    };
    std::string const earlier = "an earlier result\n";
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        nest_directories(dir, part, 16, true);
        std::string const out = r.options[0] == "--out-file" ? r.options[1] : "case.cap3d.out";
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        if (out != deep) write_file(dir + "/" + out, earlier);
        const outcome o = run(args, dir);
        std::set<std::string> files = o.files;
        nest_directories(dir, part, 16, false);
        if (r.message.empty()) {
            EXPECT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
            EXPECT_FALSE(capacitance_lines(dir + "/" + out).empty()) << r.what;
            continue;
        }
        // Refused before any walk, with the earlier result whole and no lock
        // or temporary file left.
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(r.log_open ? o.err : o.out, r.log_open ? r.message : r.message + "\n") << r.what << "\n"
                                                                                         << o.err;
        EXPECT_EQ((o.out + o.err).find("Task ("), std::string::npos) << r.what;
        std::set<std::string> expected = {"case.cap3d", part, r.log_open ? "case.cap3d.log" : "tolvar.log"};
        if (out != deep) {
            expected.insert(out);
            EXPECT_EQ(read_file(dir + "/" + out), earlier) << r.what;
        }
        EXPECT_EQ(files, expected) << r.what;
    }
}

TEST(ResultFiles, AnOutFileInADirectoryThatTakesNoNewFileIsWrittenOnlyWhenComplete) {
    // A directory the program may not write, holding an out file it may.
    std::string const earlier = "an earlier result\n";
    for (bool const interrupted : {true, false}) {
        std::string const dir = make_scratch();
        write_example(dir);
        std::filesystem::create_directories(dir + "/fixed");
        write_file(dir + "/fixed/x.out", earlier);
        ::chmod((dir + "/fixed").c_str(), 0555);
        hand_over(dir);
        std::vector<std::string> args = {"-f", "case.cap3d", "--out-file", "fixed/x.out"};
        int status = 0;
        std::string said;
        if (interrupted) {
            args.insert(args.end(), {"-p", "0.000000000001"});
            background_run b(args, dir, true);
            if (b.wait_for("Task (1/2):")) b.signal(SIGTERM);
            status = b.finish();
            said = b.output;
        } else {
            const outcome o = run(args, dir, false, 0, true);
            status = o.status;
            said = o.out + o.err;
        }
        ::chmod((dir + "/fixed").c_str(), 0755);
        if (status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
        EXPECT_EQ(status, interrupted ? 1 : 0) << said;
        if (interrupted) {
            EXPECT_EQ(read_file(dir + "/fixed/x.out"), earlier);
        } else {
            EXPECT_FALSE(capacitance_lines(dir + "/fixed/x.out").empty());
        }
        EXPECT_EQ(files_in(dir + "/fixed"), (std::set<std::string>{"x.out"})) << interrupted;
    }
}

TEST(ResultFiles, ALockFileThatIsNoPlainFileIsRefusedAndNeverFollowed) {
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string lock;    // the planted lock, in the working directory
        std::string target;  // where it points, relative to the working directory
        std::string message;
    };
    const row rows[] = {
        {"the out file's lock, to a file not made yet",
         {"--out-file", "x.out"},
         "x.out.tolvar-lock",
         "../elsewhere",
         "ERROR: the lock file \"x.out.tolvar-lock\" of \"x.out\" (--out-file) is no plain file (a symbolic "
         "link, "
         "a device or a pipe), which no run makes; remove it and run again.\n"},
        {"the log's lock, to an existing file",
         {"--log-file", "x.log"},
         "x.log.tolvar-lock",
         "notes.txt",
         "ERROR: the lock file \"x.log.tolvar-lock\" of \"x.log\" (--log-file) is no plain file (a symbolic "
         "link, "
         "a device or a pipe), which no run makes; remove it and run again.\n"},
    };
    for (const row& r : rows) {
        std::string const top = make_scratch();
        std::string const dir = top + "/work";
        std::filesystem::create_directories(dir);
        write_example(dir);
        write_file(dir + "/notes.txt", "notes\n");
        ASSERT_EQ(::symlink(r.target.c_str(), (dir + "/" + r.lock).c_str()), 0);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(o.out, r.message + "\n") << r.what << "\n" << o.err;
        EXPECT_FALSE(std::filesystem::exists(top + "/elsewhere")) << r.what;
        EXPECT_EQ(read_file(dir + "/notes.txt"), "notes\n") << r.what;
        EXPECT_TRUE(links_to(dir + "/" + r.lock, r.target)) << r.what;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "notes.txt", r.lock, "tolvar.log"}))
            << r.what;
    }
}

TEST(ResultFiles, ALockFileThatHoldsDataIsRefusedAndKept) {
    // A file named like the lock of a file the run would write, holding
    // someone's data: the run takes no such file for its lock, and neither
    // writes nor removes it.
    auto const refusal = [](std::string const& lock, std::string const& path, std::string const& option) {
        return "ERROR: the lock file \"" + lock + "\" of \"" + path + "\" (" + option +
               ") holds data, which no run's lock does; it is left as it is: move it away and run again.\n";
    };
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string lock;
        std::string message;
        bool log_open;  // refused once the run's log is open: on the error channel
    };
    const row rows[] = {
        {"the out file's",
         {"--out-file", "b.out"},
         "b.out.tolvar-lock",
         refusal("b.out.tolvar-lock", "b.out", "--out-file"),
         false},
        {"the log's",
         {"--out-file", "b.out", "--log-file", "b.log"},
         "b.log.tolvar-lock",
         refusal("b.log.tolvar-lock", "b.log", "--log-file"),
         false},
        {"a SPICE file's",
         {"--out-file", "b.out", "-spice"},
         "b_c_self.net.tolvar-lock",
         refusal("b_c_self.net.tolvar-lock", "b_c_self.net", "-spice"),
         true},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        write_file(dir + "/b.out", "an earlier result\n");
        write_file(dir + "/" + r.lock, "user data\n");
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        if (r.log_open) {
            EXPECT_EQ(o.err, r.message) << r.what;
        } else {
            EXPECT_EQ(o.out, r.message + "\n") << r.what << "\n" << o.err;
        }
        EXPECT_EQ(read_file(dir + "/" + r.lock), "user data\n") << r.what;
        EXPECT_EQ(read_file(dir + "/b.out"), "an earlier result\n") << r.what;
        std::set<std::string> expected = {"case.cap3d", "b.out", r.lock};
        expected.insert(r.log_open ? "case.cap3d.log" : "tolvar.log");
        EXPECT_EQ(files_in(dir), expected) << r.what;
    }
}

TEST(ResultFiles, AFileNamedLikeALockOrATemporaryFileIsRefusedBeforeAnyFileIsWritten) {
    // The run that holds a lock removes it when it ends, and a later run
    // removes the temporary files of runs that have ended: a file of this
    // run under such a name would go with them.
    auto const refusal = [](std::string const& path, std::string const& option) {
        return "ERROR: \"" + path + "\" (" + option +
               ") is named like the lock file of a run (\"<file>.tolvar-lock\"), which that run removes when "
               "it ends; give this run another path.\n\n";
    };
    auto const temporary = [](std::string const& path, std::string const& option) {
        return "ERROR: \"" + path + "\" (" + option +
               ") is named like the temporary file of a run (\"<file>.tolvar-<pid>.tmp\"), which a later run "
               "removes once that run has ended; give this run another path.\n\n";
    };
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string out;
    };
    const row rows[] = {
        {"the log, called as the out file's lock",
         {"--out-file", "a.out", "--log-file", "a.out.tolvar-lock"},
         refusal("a.out.tolvar-lock", "--log-file")},
        {"the log, called as a lock of someone's",
         {"--log-file", "b.out.tolvar-lock"},
         refusal("b.out.tolvar-lock", "--log-file")},
        {"the out file", {"--out-file", "./x.tolvar-lock"}, refusal("./x.tolvar-lock", "--out-file")},
        {"a link to a lock", {"--out-file", "link.out"}, refusal("link.out", "--out-file")},
        {"the log, called as a dead run's temporary file of the out file",
         {"--out-file", "r.out", "--log-file", "r.out.tolvar-999999.tmp"},
         temporary("r.out.tolvar-999999.tmp", "--log-file")},
        {"the out file, called as a temporary file of another",
         {"--out-file", "q.out.tolvar-12-3.tmp"},
         temporary("q.out.tolvar-12-3.tmp", "--out-file")},
    };
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        write_example(dir);
        write_file(dir + "/b.out.tolvar-lock", "user data\n");
        ASSERT_EQ(::symlink("b.out.tolvar-lock", (dir + "/link.out").c_str()), 0);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(o.out, r.out) << r.what << "\n" << o.err;
        EXPECT_EQ(read_file(dir + "/b.out.tolvar-lock"), "user data\n") << r.what;
        EXPECT_EQ(files_in(dir),
                  (std::set<std::string>{"case.cap3d", "b.out.tolvar-lock", "link.out", "tolvar.log"}))
            << r.what;
    }
}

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

TEST(ResultFiles, AFileThatCannotBeOpenedIsNamedAsGivenWithTheSystemsReason) {
    // A read-only out file: the run may not replace it, whatever its
    // directory allows, and says so of the file the user named.
    std::string const dir = make_scratch();
    write_example(dir);
    write_file(dir + "/x.out", "an earlier result\n");
    ::chmod((dir + "/x.out").c_str(), 0444);
    hand_over(dir);
    const outcome o = run({"-f", "case.cap3d", "--out-file", "x.out"}, dir, false, 0, true);
    if (o.status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "cannot open file \"x.out\" with flag \"w\"\nERROR: The system's reason: Permission denied.\n");
    EXPECT_EQ(read_file(dir + "/x.out"), "an earlier result\n");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "case.cap3d.log", "x.out"}));
}

TEST(ResultFiles, AnOutFileThatNoRenameMayReplaceTakesTheResultsInPlace) {
    // A folder of mode 1777, as /tmp, holding another user's out file that
    // the run may write: the system refuses to rename over it.
    if (!runs_as_other_user()) GTEST_SKIP() << "the out file must be another user's than the run's";
    std::string const dir = make_scratch();
    write_example(dir);
    hand_over(dir);
    std::string const shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(shared + "/x.out", "an earlier result\n");
    ASSERT_EQ(::chmod((shared + "/x.out").c_str(), 0666), 0);
    struct stat before, after;
    ASSERT_EQ(::stat((shared + "/x.out").c_str(), &before), 0);
    const outcome o = run({"-f", "case.cap3d", "--out-file", "shared/x.out"}, dir, false, 0, true);
    if (o.status == 127) GTEST_SKIP() << "the program is out of the unprivileged user's reach";
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_FALSE(capacitance_lines(shared + "/x.out").empty());
    ASSERT_EQ(::stat((shared + "/x.out").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(files_in(shared), (std::set<std::string>{"x.out"}));
}

TEST(ResultFiles, AResultFileKeepsItsOwnerGroupModeAndEveryName) {
    // The out file and a SPICE file, each another user's, or with a second
    // name, or both.
    constexpr uid_t other = 12345;
    struct row {
        const char* what;
        bool others;  // given to `other` (by a run as root)
        bool linked;  // with a second name, "<file>.link"
    };
    const row rows[] = {
        {"another user's files, replaced by root", true, false},
        {"files of two names", false, true},
        {"another user's files of two names", true, true},
    };
    for (const row& r : rows) {
        if (r.others && ::geteuid() != 0) continue;  // only root may give a file away
        std::string const dir = make_scratch();
        write_example(dir);
        struct stat before[2];
        std::string const files[2] = {"x.out", "x_c_self.net"};
        for (int i = 0; i < 2; ++i) {
            std::string const path = dir + "/" + files[i];
            write_file(path, "an earlier result\n");
            if (r.linked) {
                ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
            }
            if (r.others) {
                ASSERT_EQ(::chown(path.c_str(), other, other + i), 0);
            }
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
            ASSERT_EQ(::stat(path.c_str(), &before[i]), 0);
        }
        const outcome o = run({"-f", "case.cap3d", "--out-file", "x.out", "-spice"}, dir);
        ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
        for (int i = 0; i < 2; ++i) {
            std::string const path = dir + "/" + files[i];
            std::string const results = read_file(path);
            EXPECT_NE(results.find(i == 0 ? "Capacitance on " : "GND"), std::string::npos) << r.what;
            struct stat after;
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_uid, before[i].st_uid) << r.what << " " << files[i];
            EXPECT_EQ(after.st_gid, before[i].st_gid) << r.what << " " << files[i];
            EXPECT_EQ(after.st_mode & 07777, 0640u) << r.what << " " << files[i];
            if (r.linked) {
                EXPECT_EQ(after.st_ino, before[i].st_ino) << r.what << " " << files[i];
                EXPECT_EQ(read_file(path + ".link"), results) << r.what << " " << files[i];
            }
        }
    }
}

using test_support::fills_the_disk;
using test_support::make_renames_fail;
using test_support::replaced_calls;
using test_support::reserves_nothing;

// The lines of `text` that begin with "Capacitance on ".
std::string capacitances_in(std::string const& text) {
    std::string lines;
    for (std::size_t at = text.find("Capacitance on "); at != std::string::npos;
         at = text.find("Capacitance on ", at + 1))
        if (at == 0 || text[at - 1] == '\n') lines += text.substr(at, text.find('\n', at) - at + 1);
    return lines;
}

TEST(ResultFiles, ResultsThatNoFileCanTakeReachTheConsoleAndTheLog) {
    // Out and SPICE files at single-file mount points, which no rename may
    // replace: written in place; on a full disk as well: the earlier files
    // stay as they were, and the error that ends the run carries the results.
    std::string const earlier = "an earlier result\n";
    std::string written;  // the capacitance lines of the run that could write them
    for (bool const full : {false, true}) {
        std::string const dir = make_scratch();
        configure c;
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
        c.output.out_file = dir + "/run.out";
        c.output.spice = 1;
        c.logging.log_file = dir + "/run.log";
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;
        std::string const results[3] = {"/run.out", "/run_c_self.net", "/run_c_couple.net"};
        ino_t inodes[3];
        for (int i = 0; i < 3; ++i) {
            write_file(dir + results[i], earlier);
            struct stat s;
            ASSERT_EQ(::stat((dir + results[i]).c_str(), &s), 0);
            inodes[i] = s.st_ino;
        }
        std::string said, console;
        {
            problem_manager_impl m(c);
            ASSERT_TRUE(m.initialize()) << full;
            m.walker_builder = testing::master_or_ground(4, 4);
            m.extract_all();
            replaced_calls restore;
            make_renames_fail();
            if (full) run_files::replacement.reserve = fills_the_disk;
            try {
                m.close_outputs();
            } catch (sea::file_error const& e) {
                said = e.what();
                ::testing::internal::CaptureStderr();
                EXPECT_EQ(report_error(e), 1);
                console = ::testing::internal::GetCapturedStderr();
            }
        }
        for (int i = 0; i < 3; ++i) {
            struct stat s;
            ASSERT_EQ(::stat((dir + results[i]).c_str(), &s), 0);
            EXPECT_EQ(s.st_ino, inodes[i]) << full << results[i];
            if (full) {
                EXPECT_EQ(read_file(dir + results[i]), earlier) << results[i];
            }
        }
        EXPECT_EQ(files_in(dir),
                  (std::set<std::string>{"run.out", "run_c_self.net", "run_c_couple.net", "run.log"}))
            << full;
        if (!full) {
            EXPECT_EQ(said, "");
            written = capacitance_lines(dir + "/run.out");
            EXPECT_NE(read_file(dir + "/run_c_self.net"), earlier);
            continue;
        }
        std::string const reason = "\": No space left on device.\n";
        EXPECT_EQ(
            said.rfind("ERROR: results could not be written to \"" + dir + "/run.out" + reason +
                           "ERROR: "
                           "results could not be written to \"" +
                           dir + "/run_c_self.net" + reason + "ERROR: results could not be written to \"" +
                           dir + "/run_c_couple.net" + reason + "The results of this run follow.\n\nTask ",
                       0),
            0u)
            << said;
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(capacitances_in(said), written);
        EXPECT_EQ(capacitances_in(console), written);
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), written);
    }
    // The rest of the program's tests run without a log file.
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

// A change made by someone who may write the folder just before the first
// call that would put results in place, whichever it is: after the commit's
// checks, before its rename.
std::function<void()> change_at_rename;

void change_once() {
    if (auto const change = std::exchange(change_at_rename, nullptr)) change();
}
int changes_then_renames(const char* from, const char* to) {
    change_once();
    return std::rename(from, to);
}
int changes_then_renames_with_flags(const char* from, const char* to, unsigned flags) {
    change_once();
    return test_support::system_rename_with_flags(from, to, flags);
}

// Makes `change` at the rename of the next commit; the calls are put back
// by a `replaced_calls`.
void make_at_rename(std::function<void()> change) {
    change_at_rename = std::move(change);
    run_files::replacement.rename = changes_then_renames;
    run_files::replacement.rename_with_flags = changes_then_renames_with_flags;
}

// Whether the file system of `dir` swaps two names and refuses to rename
// over a taken one when asked, which is what keeps a name changed at the
// rename from being replaced.
bool renames_with_flags(std::string const& dir) {
    std::string const a = dir + "/probe-a", b = dir + "/probe-b";
    write_file(a, "a");
    write_file(b, "b");
    bool const swapped = test_support::system_rename_with_flags(a.c_str(), b.c_str(), RENAME_EXCHANGE) == 0;
    bool const kept = test_support::system_rename_with_flags(a.c_str(), b.c_str(), RENAME_NOREPLACE) != 0 &&
                      errno == EEXIST;
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    return swapped && kept;
}

// The temporary name of a result file and the file put in its place by
// someone who may write the folder, for a rename that meets the change.
std::string replaced_temp, replacement_file;

void replace_temp() {
    ASSERT_EQ(::unlink(replaced_temp.c_str()), 0);
    ASSERT_EQ(::link(replacement_file.c_str(), replaced_temp.c_str()), 0);
}

TEST(ResultFiles, AResultWhoseTemporaryNameWasReplacedChangesNoFileAndReachesTheConsoleAndTheLog) {
    // Between the write and the commit, the temporary file's name is made a
    // hard link to a third user's file: before the commit, at the rename,
    // or before a commit that must write in place.
    struct row {
        const char* what;
        bool at_rename;
        bool in_place;
    };
    const row rows[] = {
        {"replaced before the commit", false, false},
        {"replaced at the rename", true, false},
        {"replaced before a copy in place", false, true},
    };
    bool const root = ::geteuid() == 0;
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        configure c;
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
        c.output.out_file = dir + "/run.out";
        c.logging.log_file = dir + "/run.log";
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;
        std::string const out = dir + "/run.out", theirs = dir + "/theirs";
        write_file(out, "an earlier result\n");
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        write_file(theirs, "their data\n");
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
        }
        struct stat out_before, theirs_before;
        ASSERT_EQ(::stat(out.c_str(), &out_before), 0);
        ASSERT_EQ(::stat(theirs.c_str(), &theirs_before), 0);
        std::string said, console, report;
        {
            problem_manager_impl m(c);
            ASSERT_TRUE(m.initialize()) << r.what;
            m.walker_builder = testing::master_or_ground(4, 4);
            m.extract_all();
            report = m.out_report;
            replaced_temp.clear();
            for (std::string const& name : files_in(dir))
                if (name.starts_with("run.out.tolvar-") && name.ends_with(".tmp"))
                    replaced_temp = dir + "/" + name;
            ASSERT_FALSE(replaced_temp.empty()) << r.what;
            replacement_file = theirs;
            replaced_calls restore;
            if (r.at_rename)
                make_at_rename(replace_temp);
            else
                replace_temp();
            if (r.in_place) make_renames_fail();
            try {
                m.close_outputs();
            } catch (sea::file_error const& e) {
                said = e.what();
                ::testing::internal::CaptureStderr();
                EXPECT_EQ(report_error(e), 1);
                console = ::testing::internal::GetCapturedStderr();
            }
        }
        // The third user's file is as it was, under its own name.
        struct stat theirs_after;
        ASSERT_EQ(::stat(theirs.c_str(), &theirs_after), 0);
        EXPECT_EQ(read_file(theirs), "their data\n") << r.what;
        EXPECT_EQ(theirs_after.st_uid, theirs_before.st_uid) << r.what;
        EXPECT_EQ(theirs_after.st_gid, theirs_before.st_gid) << r.what;
        EXPECT_EQ(theirs_after.st_mode & 07777, 0600u) << r.what;
        if (!r.at_rename) {
            // The out file too, and the name put in the temporary's place.
            EXPECT_EQ(read_file(out), "an earlier result\n") << r.what;
            struct stat out_after;
            ASSERT_EQ(::stat(out.c_str(), &out_after), 0);
            EXPECT_EQ(out_after.st_ino, out_before.st_ino) << r.what;
            EXPECT_TRUE(std::filesystem::exists(replaced_temp)) << r.what;
        }
        EXPECT_EQ(said.rfind("ERROR: results could not be written to \"" + out +
                                 "\": their temporary file \"" + replaced_temp +
                                 "\" was replaced by another file meanwhile, which the run leaves as it is.\n"
                                 "The results of this run follow.\n\nTask ",
                             0),
                  0u)
            << r.what << "\n"
            << said;
        ASSERT_FALSE(capacitances_in(report).empty());
        EXPECT_EQ(capacitances_in(said), capacitances_in(report)) << r.what;
        EXPECT_EQ(capacitances_in(console), capacitances_in(report)) << r.what;
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), capacitances_in(report)) << r.what;
    }
    // The rest of the program's tests run without a log file.
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

// A run of the three-net layout into "<dir>/run.out", logged in
// "<dir>/run.log", that walks at once.
configure small_run(std::string const& out) {
    configure c;
    c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
    c.output.out_file = out;
    c.logging.log_file = out.substr(0, out.rfind('/')) + "/run.log";
    c.output.std_output = false;
    c.self_precision = 0.05;
    c.start_sampling = false;
    return c;
}

// What the error that ends a run whose results could not take their names
// said, the console's report of it and the run's capacitance lines; `change`
// happens between the walks and the commit (and may replace the calls that
// put results in place), with renames made to fail as at a mount point where
// `in_place`.
struct commit_outcome {
    std::string said, console, report;
};
template <class change_t>
commit_outcome commit_after(configure const& c, change_t const& change, bool in_place = false) {
    commit_outcome o;
    problem_manager_impl m(c);
    if (!m.initialize()) return o;
    m.walker_builder = testing::master_or_ground(4, 4);
    m.extract_all();
    o.report = m.out_report;
    replaced_calls restore;
    change();
    if (in_place) make_renames_fail();
    try {
        m.close_outputs();
    } catch (sea::file_error const& e) {
        o.said = e.what();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(report_error(e), 1);
        o.console = ::testing::internal::GetCapturedStderr();
    }
    return o;
}

TEST(ResultFiles, AnOutNameThatNoLongerHoldsTheFileTheRunFoundChangesNoFileAndReachesTheConsoleAndTheLog) {
    // While the walks run, or between the commit's checks and its rename,
    // someone who may write the folder moves the out file away and puts a
    // link to a third user's private file in its place (a symbolic link, or
    // a hard one), or nothing: the run would write that file, give the
    // results its owner and mode, replace the link, or write the moved file.
    enum class put { symbolic_link, hard_link, nothing };
    struct row {
        const char* what;
        bool earlier;  // an out file at the start (else the name was free)
        int links;     // of the third user's file
        bool in_place;
        bool at_rename;  // else before the commit
        put instead;
        const char* said;
    };
    const char* const link_instead =
        "the name was made a symbolic link meanwhile, in place of the file the run opened there at its "
        "start; the run leaves the link and what it reaches as they are.\n";
    const char* const link_where_free =
        "a symbolic link was made under that name meanwhile, which was free when the run began; the run "
        "leaves the link and what it reaches as they are.\n";
    const char* const moved =
        "the file the run opened there at its start was moved or removed meanwhile; the run leaves the name "
        "free.\n";
    put const link = put::symbolic_link, hard = put::hard_link;
    const row rows[] = {
        {"a link to a file of one link", true, 1, false, false, link, link_instead},
        {"a link to a file of two links", true, 2, false, false, link, link_instead},
        {"a link to a file of one link, where no rename may replace", true, 1, true, false, link,
         link_instead},
        {"a link where the name was free", false, 1, false, false, link, link_where_free},
        {"moved away", true, 1, false, false, put::nothing, moved},
        {"a link, at the rename", true, 1, false, true, link, link_instead},
        {"a hard link, at the rename", true, 1, false, true, hard,
         "the name was given to another file meanwhile, in place of the file the run opened there at its "
         "start; the run leaves that file as it is.\n"},
        {"a link where the name was free, at the rename", false, 1, false, true, link, link_where_free},
        {"a hard link where the name was free, at the rename", false, 1, false, true, hard,
         "a file was made under that name meanwhile, which was free when the run began; the run leaves it "
         "as it is.\n"},
        {"moved away at the rename", true, 1, false, true, put::nothing, moved},
    };
    bool const root = ::geteuid() == 0;
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        // Where the file system cannot swap names, nothing closes the gap
        // between the checks and the rename.
        if (r.at_rename && !renames_with_flags(dir)) continue;
        std::string const out = dir + "/run.out", theirs = dir + "/third/private";
        ASSERT_EQ(::mkdir((dir + "/third").c_str(), 0700), 0);
        write_file(theirs, "their data\n");
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        if (r.links == 2) {
            ASSERT_EQ(::link(theirs.c_str(), (theirs + ".2").c_str()), 0);
        }
        if (root) {
            ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
        }
        if (r.earlier) write_file(out, "an earlier result\n");
        struct stat before;
        ASSERT_EQ(::stat(theirs.c_str(), &before), 0);
        auto const replace_out = [&] {
            if (r.earlier) {
                ASSERT_EQ(::rename(out.c_str(), (dir + "/moved.out").c_str()), 0);
            }
            if (r.instead == put::hard_link) {
                ASSERT_EQ(::link(theirs.c_str(), out.c_str()), 0);
            } else if (r.instead == put::symbolic_link) {
                ASSERT_EQ(::symlink(theirs.c_str(), out.c_str()), 0);
            }
        };
        commit_outcome const o = commit_after(
            small_run(out),
            [&] {
                if (r.at_rename)
                    make_at_rename(replace_out);
                else
                    replace_out();
            },
            r.in_place);
        // The third user's file, the link and the moved file are as they were,
        // and the run left nothing of its own.
        struct stat after, named;
        ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
        EXPECT_EQ(read_file(theirs), "their data\n") << r.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << r.what;
        EXPECT_EQ(after.st_gid, before.st_gid) << r.what;
        EXPECT_EQ(after.st_mode & 07777, 0600u) << r.what;
        EXPECT_EQ(after.st_nlink, static_cast<nlink_t>(r.links + (r.instead == put::hard_link ? 1 : 0)))
            << r.what;
        if (r.instead == put::hard_link) {
            ASSERT_EQ(::lstat(out.c_str(), &named), 0) << r.what;
            EXPECT_EQ(named.st_ino, after.st_ino) << r.what;
        } else if (r.instead == put::symbolic_link) {
            EXPECT_TRUE(links_to(out, theirs)) << r.what;
        }
        std::set<std::string> expected = {"run.out", "run.log", "third"};
        if (r.instead == put::nothing) expected.erase("run.out");
        if (r.earlier) {
            expected.insert("moved.out");
            EXPECT_EQ(read_file(dir + "/moved.out"), "an earlier result\n") << r.what;
        }
        EXPECT_EQ(files_in(dir), expected) << r.what;
        EXPECT_EQ(o.said.rfind("ERROR: results could not be written to \"" + out + "\": " + r.said +
                                   "The results of this run follow.\n\nTask ",
                               0),
                  0u)
            << r.what << "\n"
            << o.said;
        ASSERT_FALSE(capacitances_in(o.report).empty()) << r.what;
        EXPECT_EQ(capacitances_in(o.said), capacitances_in(o.report)) << r.what;
        EXPECT_EQ(capacitances_in(o.console), capacitances_in(o.report)) << r.what;
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), capacitances_in(o.report)) << r.what;
    }
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

TEST(ResultFiles, AnOutFileWhoseFolderWasRenamedIsLeftThereAndTheErrorSaysSo) {
    // The folder of the out file is renamed while the walks run, and another
    // made under its name or not: the path no longer reaches the file the
    // run opened, and nothing is written through it.
    for (bool const remade : {false, true}) {
        std::string const dir = make_scratch();
        ASSERT_EQ(::mkdir((dir + "/results").c_str(), 0755), 0);
        std::string const out = dir + "/results/run.out";
        write_file(out, "an earlier result\n");
        configure c = small_run(out);
        c.logging.log_file = dir + "/run.log";
        commit_outcome const o = commit_after(c, [&] {
            ASSERT_EQ(::rename((dir + "/results").c_str(), (dir + "/moved").c_str()), 0);
            if (remade) {
                ASSERT_EQ(::mkdir((dir + "/results").c_str(), 0755), 0);
            }
        });
        EXPECT_EQ(read_file(dir + "/moved/run.out"), "an earlier result\n") << remade;
        for (std::string const& name : files_in(dir + "/moved")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
        if (remade) {
            EXPECT_EQ(files_in(dir + "/results"), std::set<std::string>{});
        }
        EXPECT_EQ(
            o.said.rfind("ERROR: results could not be written to \"" + out + "\": its folder \"" + dir +
                             "/results\" is no longer the folder the run began in: it was renamed, moved or "
                             "removed meanwhile; the run writes nothing there, and takes its temporary file "
                             "out of the folder it began in.\nThe results of this run follow.\n\nTask ",
                         0),
            0u)
            << remade << "\n"
            << o.said;
        ASSERT_FALSE(capacitances_in(o.report).empty());
        EXPECT_EQ(capacitances_in(o.console), capacitances_in(o.report)) << remade;
        EXPECT_EQ(capacitances_in(read_file(dir + "/run.log")), capacitances_in(o.report)) << remade;
    }
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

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
