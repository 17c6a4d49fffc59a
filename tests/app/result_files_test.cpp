// The files a run writes, seen from outside: which names a layout may give
// them, the names every run reports, a run that runs out of memory, out files
// reached through symbolic links, runs ended by signals, and two names of one
// file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/memory_stage.h"
#include "app/problem_manager.h"
#include "common/cap3d_binary_writer.h"
#include "master_or_ground_walker.h"
#include "result_file_fixtures.h"
#include "run_harness.h"
#include "support/logger.h"

namespace tolvar {
namespace {

using namespace testing;
using testing_support::cap3d_binary_writer;

// A binary layout of one wire over a ground plane whose parameter record
// names a file: tag 12 the log file, 13 the out file.
void write_binary(std::string const& path, std::uint8_t tag, std::string const& name) {
    // Builds the layout with chained calls: a window, an oxide medium, two layers, a ground plane
    // and one wire. The parameter record holds a number item and then the file item under the
    // given tag, and the task names the wire.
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

// For each row, a layout that names a file is run in "<top>/work". Plain names are accepted and
// written beside the other file. Any other path is refused before anything is written, and
// "<top>/victim.txt" must keep its text in every row.
TEST(ResultFiles, ALayoutNamesOnlyAPlainFileInTheWorkingDirectory) {
    // Builds the exact refusal line from the keyword and the value after "@" has been replaced, so
    // absolute paths appear in full.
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
        // "sub" exists so that "sub/mine.txt" could have been created; a refused row must leave it
        // empty.
        std::filesystem::create_directories(dir + "/sub");
        write_file(top + "/victim.txt", earlier);
        std::string value = r.value;
        // "@/victim.txt" becomes "<top>/victim.txt", an absolute path outside the working
        // directory.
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
            // The refusal is followed by one more newline on the standard output, and the only new
            // file is the early-error log tolvar.log.
            EXPECT_EQ(o.out, refusal(r.keyword, value) + "\n") << r.what;
            EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "sub", "tolvar.log"})) << r.what;
            EXPECT_TRUE(files_in(dir + "/sub").empty()) << r.what;
            continue;
        }
        ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
        // Beside the other file, which keeps its default name.
        bool const out = r.keyword == "out-file";
        // Naming one file leaves the other on its default: a named out file keeps the log at
        // "case.cap3d.log", and a named log keeps the out file at "case.cap3d.out".
        std::string const out_name = out ? value : "case.cap3d.out";
        std::string const log_name = out ? "case.cap3d.log" : value;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"case.cap3d", "sub", out_name, log_name})) << r.what;
        // The two names come right before the timing line, both on the standard output and in the
        // log.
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
        // Reads the standard output, the default log and l.txt. For each row one of the two logs
        // is not written, and that text comes back empty and is skipped.
        for (std::string const& text :
             {o.out, read_file(dir + "/case.cap3d.log"), read_file(dir + "/l.txt")}) {
            if (text.empty()) continue;  // the log of the other rows
            // The last timing line marks the end; the expected names must fill the characters just
            // before it.
            std::size_t const end = text.rfind("Elapsed time: ");
            ASSERT_NE(end, std::string::npos) << r.what;
            // Stops before end - size could wrap around, since both are size_t.
            ASSERT_GE(end, r.names.size()) << r.what;
            EXPECT_EQ(text.substr(end - r.names.size(), r.names.size()), r.names) << r.what << "\n" << text;
        }
    }
}

// A walker that runs out of memory at the walk `after` of master `net`.
extraction_task::walker_builder runs_out_in(std::string net, int after) {
    // Wraps a master_or_ground_walker and passes each walk to it, unless this walker was built for
    // the failing master and its count has run out.
    class walker : public random_walker_interface {
    public:
        walker(const wire_net* master, const wire_net* ground, bool fails, int after)
            : inner_(master, ground, 4, 4), fails_(fails), left_(after) {}
        const std::vector<walk_finish_info>& walk() override {
            // left_ starts at after. With after = 100, calls 1 to 100 take it down to 0 and walk
            // normally; call 101 takes it to -1 and throws std::bad_alloc.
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
    // Copies net and after into the builder. Each walker it builds reads the master and ground
    // from the package, cast to extraction_task, and fails only if its master has the given name.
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
    // In consistency mode the reported step is "extracting" rather than "walking"; the thread
    // count does not change the step name.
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
        // Earlier results sit at the out path before the run; a failed run must leave them
        // untouched.
        write_file(dir + "/run.out", "earlier results\n");
        // Cleared before each row, so the text read after the run comes from this row alone.
        memory_stage::reset();
        {
            problem_manager_impl m(c);
            ASSERT_TRUE(m.initialize()) << r.what;
            // Replaced after initialize and before extract_all, so preparation uses its own
            // walkers and only the walks fail.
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

// In the child process, the logger writes to stderr and is marked ready, as it is once main has
// opened the log. The exit code and the exact error line are checked; the "threadsafe" style
// starts the child afresh.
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
    // 20000 blocks, each 1 by 0.5 by 0.5, laid out 100 to a row at a step of 2. Block 250, for
    // example, sits at basepoint (100,2,1).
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
    // 48 << 20 is 50331648 bytes, the address-space limit given to both runs.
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
    // Any step made of lowercase words and spaces is accepted, since which step runs out depends
    // on the machine; the line must start the output or follow a newline.
    EXPECT_TRUE(std::regex_search(o.out + o.err,
                                  std::regex("(^|\n)ERROR: \\(Memory\\) out of memory while [a-z ]+\\.\n")))
        << o.out << o.err;
    // The word "signal" must not appear, which shows the run ended through the memory error and
    // not through a signal.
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

// For each row, the out file "link.out" is a symbolic link to earlier results. The run writes
// through the link, or is stopped by SIGTERM, and afterwards the link text, the target's mode and
// the directory listing are checked.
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
        // In the link-to-a-link row, the chain link.out -> other.out -> real.out ends at real.out,
        // so that is the file whose content and mode are checked.
        std::string const final_target = r.target == "other.out" ? "real.out" : r.target;
        write_file(dir + "/" + final_target, earlier);
        ::chmod((dir + "/" + final_target).c_str(), 0640);
        if (r.target == "other.out") {
            ASSERT_EQ(::symlink("real.out", (dir + "/other.out").c_str()), 0);
        }
        ASSERT_EQ(::symlink(r.target.c_str(), (dir + "/link.out").c_str()), 0);
        std::vector<std::string> args = {"-f", "case.cap3d", "--out-file", "link.out", "-spice"};
        if (r.interrupted) {
            // A precision this small keeps the run walking long enough to be stopped while it
            // works.
            args.insert(args.end(), {"-p", "0.000000000001"});
            background_run b(args, dir);
            // Waits for the first task's progress line, so the signal arrives during the walks.
            ASSERT_TRUE(b.wait_for("Task (1/2):")) << r.what << "\n" << b.output;
            b.signal(SIGTERM);
            EXPECT_EQ(b.finish(), 1) << r.what;
            EXPECT_EQ(read_file(dir + "/" + final_target), earlier) << r.what;
        } else {
            const outcome o = run(args, dir);
            ASSERT_EQ(o.status, 0) << r.what << "\n" << o.out << o.err;
            // A completed result starts with "Command: ".
            EXPECT_EQ(read_file(dir + "/" + final_target).rfind("Command: ", 0), 0u) << r.what;
        }
        // The links stay links, the target keeps its permissions, and no
        // temporary or lock file is left beside either.
        EXPECT_TRUE(links_to(dir + "/link.out", r.target)) << r.what;
        struct stat s;
        ASSERT_EQ(::stat((dir + "/" + final_target).c_str(), &s), 0) << r.what;
        EXPECT_EQ(s.st_mode & 0777, 0640u) << r.what;
        std::set<std::string> expected = {"case.cap3d", "case.cap3d.log", "keep", "link.out"};
        // The SPICE files take their stem from the name given on the command line, "link", and
        // appear only in runs that finish.
        if (!r.interrupted) expected.insert({"link_c_self.net", "link_c_couple.net"});
        // real.out lies in the working directory unless the target is in "keep".
        if (r.target != "keep/real.out") expected.insert("real.out");
        if (r.target == "other.out") expected.insert("other.out");
        EXPECT_EQ(files_in(dir), expected) << r.what;
        EXPECT_EQ(files_in(dir + "/keep"),
                  r.target == "keep/real.out" ? std::set<std::string>{"real.out"} : std::set<std::string>{})
            << r.what;
    }
}

// For each signal, and for a reader that closes the output, a run stopped during its walks must
// end with status 1. It must leave x.out as it was, with no other files than the input and the
// log.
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
            // When a signal ends the run, its number is named in the error line.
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

// For each row, two options reach the same file by different spellings, a hard link, a symbolic
// link, or a path that does not exist yet. The run must refuse with status 1 before the log opens.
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
        // A hard link gives a.out a second name, "other.out", with no path spelling in common
        // between the two.
        if (std::string(r.link) == "hard") {
            ASSERT_EQ(::link((dir + "/a.out").c_str(), (dir + "/other.out").c_str()), 0);
        } else if (std::string(r.link) == "soft") {
            ASSERT_EQ(::symlink("a.out", (dir + "/other.out").c_str()), 0);
        }
        // Saved so that the last row, which names the input as the out file, can show the input
        // was not overwritten.
        std::string const input = read_file(dir + "/case.cap3d");
        std::set<std::string> const before = files_in(dir);
        std::vector<std::string> args = {"-f", "case.cap3d"};
        for (std::string option : r.options) {
            // "@/a.out" becomes the absolute path of a.out in the working directory.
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
        // The early-error log tolvar.log is the only name added to the directory.
        expected.insert("tolvar.log");
        EXPECT_EQ(files_in(dir), expected) << r.what;
    }
}

}  // namespace
}  // namespace tolvar
