// End-to-end checks of the built program: each case runs it in a fresh scratch directory
// and compares its standard output, standard error, exit status and the files it leaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_harness.h"

namespace {

using namespace tolvar::testing;

const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";

std::set<std::string> files_in(std::string const& dir) {
    std::set<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

const std::string help =
    "The syntax:\n"
    " $./tolvar -f <file_name>\n"
    "          -p <err_self_cap> | -c <err_coup_cap> | <Other_control>\n"
    "          [-n <num_thread>] [--out-file <output_file>] \n"
    "          [--log-file <log_file>][other_options]\n"
    "          [-spice <0/1>]  -f:  load input file <file_name>.\n"
    "  -p:  set relative error threshold of self capacitance for termination.\n"
    "  -c:  set relative error threshold for larger coupling capacitance.\n"
    "       Program terminates only when all these coupling capacitances (sum\n"
    "\t    of them > 95% of self capacitance) attain the specified accuracy.\n"
    "       Other control for program termination is also available. See below.\n"
    "       Example: \"-p 0.005\" means a 0.5% error criterion on self-cap.\n"
    "  -n:  set the number of threads <num_thread> for parallel computing.\n"
    "  --out-file:  output results to <output_file>. Default output is <file_name>.out.\n"
    "  --log-file:  output log info to <log_file>.   Default output is <file_name>.log.\n"
    "\n"
    "  -spice : User input '-spice' in cmd, output spice; otherwire, no. Default no.\n"
    "\n"
    "\n"
    " $./tolvar -h\n"
    "      Display this verbose help.\n"
    "\n";

// The same lines as the scanner prints them after an unknown option: without the final empty line.
const std::string help_lines = help.substr(0, help.size() - 1);

const std::string version = "VERSION: git(7ef3903), commit(Feb 01 02:10:17 CST 2024).\n\n";

// Exact bytes on both streams, the status, and the names of the files left behind.
struct exact_case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::set<std::string> files;
};

TEST(CommandLineEndToEnd, ExactOutputsStatusesAndFiles) {
    std::string const bad = "ERROR: (parameter) invalid value for parameter: ";
    std::string const no_input = "ERROR: ERROR: no valid input. User must specify '-f <cap3d-path>'.\n\n";
    auto unknow = [](std::string const& w) { return "ERROR: (parameter) Unknow Argument: " + w + " .\n"; };
    const exact_case cases[] = {
        {{}, help, "", 0, {}},
        {{"-h"}, help, "", 0, {}},
        {{"--help"}, help, "", 0, {}},
        {{"-v"}, version, "", 0, {}},
        {{"--version"}, version, "", 0, {}},
        {{"-f"}, help + "Invalid input -f.\n\n", "", 1, {}},
        {{example}, help + "Invalid input " + example + ".\n\n", "", 1, {}},
        {{"100%s%d"}, help + "Invalid input 100%s%d.\n\n", "", 1, {}},
        {{"-p", "0.1", "-n", "2"}, "", no_input, 1, {}},
        // With "-f" given, which file and why.
        {{"-f", "missing.cap3d", "-p", "0.1"},
         "",
         "ERROR: ERROR: no valid input. User must specify '-f <cap3d-path>'.\n"
         "ERROR: The input \"missing.cap3d\" cannot be read: No such file or directory.\n\n",
         1,
         {}},
        {{"-f", example + "/x"},
         "",
         "ERROR: ERROR: no valid input. User must specify '-f <cap3d-path>'.\n"
         "ERROR: The input \"" +
             example + "/x\" cannot be read: Not a directory.\n\n",
         1,
         {}},
        {{"-f", example, "stray"}, "", "ERROR: ERROR: unknown argument 'stray'\n\n", 1, {}},
        {{"-f", example, "-spice", "0"}, "", "ERROR: ERROR: unknown argument '0'\n\n", 1, {}},
        {{"-h", "x"}, "", "ERROR: ERROR: unknown argument '-h'\n\n", 1, {}},
        // Errors thrown before the log file is open: standard output and tolvar.log.
        {{"-f", example, "--verbose", "1"},
         unknow("--verbose") + "\n" + help_lines + unknow("--verbose") + "\n",
         "",
         1,
         {"tolvar.log"}},
        {{"-f", example, "-n", "0"}, bad + "-n: 0 .\n\n", "", 1, {"tolvar.log"}},
        {{"-f", example, "-n", "1025"}, bad + "-n: 1025 .\n\n", "", 1, {"tolvar.log"}},
        {{"-f", example, "-d", "0"}, bad + "-d: 0 .\n\n", "", 1, {"tolvar.log"}},
        {{"-f", example, "-d", "x"}, bad + "-d: x .\n\n", "", 1, {"tolvar.log"}},
        {{"-f", "-p", "0.1"}, bad + "-f: -p.\n\n", "", 1, {"tolvar.log"}},
        {{"-f", example, "-p", "5%"}, bad + "-p: 5% .\n\n", "", 1, {"tolvar.log"}},
        {{"-f", example, "--c-ratio", "95%"},
         "ERROR: (Parameter) invalid value for parameter: --c-ratio: 95% .\n\n",
         "",
         1,
         {"tolvar.log"}},
    };
    for (auto const& c : cases) {
        outcome o = run(c.args);
        std::string const what = describe(c.args);
        EXPECT_EQ(o.out, c.out) << what;
        EXPECT_EQ(o.err, c.err) << what;
        EXPECT_EQ(o.status, c.status) << what;
        EXPECT_EQ(o.files, c.files) << what;
    }
}

TEST(CommandLineEndToEnd, EarlyErrorLogHoldsTheMessage) {
    outcome o = run({"-f", example, "-p", "5%"});
    EXPECT_EQ(read_file(o.dir + "/tolvar.log"), "ERROR: (parameter) invalid value for parameter: -p: 5% .\n");
    o = run({"-f", example, "--walk-type", "SS"});
    EXPECT_EQ(read_file(o.dir + "/tolvar.log"), "ERROR: (parameter) Unknow Argument: --walk-type .\n");
}

TEST(CommandLineEndToEnd, EarlyErrorLogNeverReplacesTheInput) {
    // An option refused after "-f" has opened the input: the input is closed
    // again by the time the error is reported, so only its device and inode
    // tell that "tolvar.log" is the input under this or another name.
    std::string const bad = "ERROR: (parameter) invalid value for parameter: ";
    std::string const unknown = "ERROR: (parameter) Unknow Argument: --verbose .\n";
    struct row {
        const char* what;
        std::string input;  // the name given to "-f"
        const char* link;   // how "tolvar.log" reaches the input: "" (it is the input), "hard", "soft"
        std::vector<std::string> options;
        bool options_first;  // refused before "-f" is read at all
        std::string out;
    };
    const row rows[] = {
        {"-p 1.2.3", "tolvar.log", "", {"-p", "1.2.3"}, false, bad + "-p: 1.2.3 .\n\n"},
        {"-p 0", "tolvar.log", "", {"-p", "0"}, false, bad + "-p: 0 .\n\n"},
        {"-n 0", "tolvar.log", "", {"-n", "0"}, false, bad + "-n: 0 .\n\n"},
        {"-d 0", "tolvar.log", "", {"-d", "0"}, false, bad + "-d: 0 .\n\n"},
        {"--verbose x",
         "tolvar.log",
         "",
         {"--verbose", "x"},
         false,
         unknown + "\n" + help_lines + unknown + "\n"},
        {"another spelling", "./tolvar.log", "", {"-p", "1.2.3"}, false, bad + "-p: 1.2.3 .\n\n"},
        {"a hard link", "case.cap3d", "hard", {"-p", "1.2.3"}, false, bad + "-p: 1.2.3 .\n\n"},
        {"a symbolic link", "case.cap3d", "soft", {"-p", "1.2.3"}, false, bad + "-p: 1.2.3 .\n\n"},
        {"the option first", "tolvar.log", "", {"-p", "1.2.3"}, true, bad + "-p: 1.2.3 .\n\n"},
    };
    std::string const text = read_file(example);
    for (const row& r : rows) {
        std::string const dir = make_scratch();
        std::string const log = dir + "/tolvar.log";
        write_file(dir + "/" + r.input, text);
        if (std::string(r.link) == "hard") {
            ASSERT_EQ(::link((dir + "/" + r.input).c_str(), log.c_str()), 0) << r.what;
        } else if (std::string(r.link) == "soft") {
            ASSERT_EQ(::symlink(r.input.c_str(), log.c_str()), 0) << r.what;
        }
        std::vector<std::string> args = {"-f", r.input};
        args.insert(r.options_first ? args.begin() : args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        // The message on the standard output only; the input's bytes as they were.
        EXPECT_EQ(o.out, r.out) << r.what;
        EXPECT_EQ(read_file(log), text) << r.what;
        EXPECT_EQ(read_file(dir + "/" + r.input), text) << r.what;
    }
}

TEST(CommandLineEndToEnd, EarlyErrorLogThatCannotBeOpened) {
    std::string const dir = make_scratch();
    ASSERT_EQ(::mkdir((dir + "/tolvar.log").c_str(), 0755), 0);  // a directory in the way
    outcome o = run({"-f", example, "-n", "x"}, dir);
    EXPECT_EQ(
        o.out,
        "ERROR: (parameter) invalid value for parameter: -n: x .\n\n cannot open tolvar.log with w. \n\n");
    EXPECT_EQ(o.status, 1);
}

TEST(CommandLineEndToEnd, EarlyErrorLogIsNeverWrittenThroughALink) {
    // "tolvar.log" reaches another file: the message stays on the console,
    // and no file is made or changed through the link, nor a lock beside its
    // target.
    std::string const message = "ERROR: (parameter) invalid value for parameter: -p: 5% .\n\n";
    struct row {
        const char* what;
        std::string target;  // of the link, from the working directory
        std::string held;    // what the target holds; empty: it does not exist
    };
    const row rows[] = {
        {"a dangling link", "../elsewhere.log", ""},
        {"a link to an early-error log", "old.log",
         "ERROR: (parameter) invalid value for parameter: -n: 0 .\n"},
        {"a link to a user's notes", "../notes.txt", "my notes\n"},
    };
    for (const row& r : rows) {
        std::string const top = make_scratch();
        std::string const dir = top + "/work";
        std::filesystem::create_directories(dir);
        std::string const target = dir + "/" + r.target;
        if (!r.held.empty()) write_file(target, r.held);
        ASSERT_EQ(::symlink(r.target.c_str(), (dir + "/tolvar.log").c_str()), 0) << r.what;
        std::set<std::string> const above = files_in(top), beside = files_in(dir);
        const outcome o = run({"-f", example, "-p", "5%"}, dir);
        EXPECT_EQ(o.status, 1) << r.what;
        EXPECT_EQ(o.out, message + " cannot open tolvar.log with w. \n\n") << r.what;
        EXPECT_EQ(std::filesystem::exists(target), !r.held.empty()) << r.what;
        EXPECT_EQ(read_file(target), r.held) << r.what;
        EXPECT_EQ(files_in(top), above) << r.what;
        EXPECT_EQ(files_in(dir), beside) << r.what;
        EXPECT_EQ(std::filesystem::read_symlink(dir + "/tolvar.log").string(), r.target) << r.what;
    }
}

TEST(CommandLineEndToEnd, EarlyErrorLogIsNeverWrittenIntoAPipe) {
    // A pipe called "tolvar.log": the run never waits for its reader, and
    // writes nothing into it once there is one.
    std::string const dir = make_scratch();
    std::string const pipe = dir + "/tolvar.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    background_run b({"-f", example, "-p", "5%"}, dir);
    ASSERT_TRUE(b.wait_for("ERROR: (parameter) invalid value for parameter: -p: 5% .")) << b.output;
    // A run that waits to write into the pipe goes on once a reader comes.
    int const reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(b.finish(), 1) << b.output;
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the message went into the pipe";
    ::close(reader);
    EXPECT_NE(b.output.find(" cannot open tolvar.log with w. \n"), std::string::npos) << b.output;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"tolvar.log"}));
}

TEST(CommandLineEndToEnd, CompleteRunEndsWithTheTimingLine) {
    std::regex const timing("Elapsed time: [0-9]+\\.[0-9]{2}sec, CPU time: [0-9]+\\.[0-9]{2}sec\n");
    struct row {
        std::vector<std::string> args;
        std::string before;  // printed ahead of the run's own output
    };
    const row rows[] = {
        {{"-f", example}, ""},
        {{"-f=" + example, "-p", "0.01", "-c=0.1", "-n", "4", "-spice"}, ""},
        {{"-f", example, "-f", example}, "WARNING: (parameter) parameter duplicate definition:-f .\n\n"},
        {{"-f", example, "--out-file", "x.out", "--out-file", "y.out"},
         "WARNING: (Parameter) parameter duplicate definition. --out-file . \n\n"},
    };
    for (auto const& r : rows) {
        outcome o = run(r.args);
        std::string const what = describe(r.args);
        EXPECT_EQ(o.status, 0) << what << "\n" << o.out << o.err;
        ASSERT_EQ(o.out.compare(0, r.before.size(), r.before), 0) << what << "\n" << o.out;
        size_t const last = o.out.rfind("Elapsed time: ");
        ASSERT_NE(last, std::string::npos) << what << "\n" << o.out;
        EXPECT_TRUE(std::regex_match(o.out.substr(last), timing)) << what << "\n" << o.out;
        EXPECT_EQ(o.files.count("tolvar.log"), 0u) << what;
    }
}

}  // namespace
