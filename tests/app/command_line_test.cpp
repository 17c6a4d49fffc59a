// End-to-end checks of the built program: each case runs it in a fresh scratch directory
// and compares its standard output, standard error, exit status and the files it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_harness.h"

namespace {

using namespace tolvar::testing;

const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";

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
