// Run preparation seen from outside: the files a run leaves in its working
// directory, what goes to which stream, and how it ends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_harness.h"

namespace {

using namespace tolvar::testing;

const std::string data = TOLVAR_TEST_DATA;
const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
const std::string exe = TOLVAR_EXE;

const std::regex timing_line("Elapsed time: [0-9]+\\.[0-9]{2}sec, CPU time: [0-9]+\\.[0-9]{2}sec\n");

const std::string example_summary =
    "**[MESSAGE]\n"
    "**[CONDUCTOR]\n"
    "**\tnumber of block: 3\n"
    "**\tnumber of poly : 0\n"
    "**\tnumber of net  : 3\n"
    "****\n"
    "**[MEDIUM]\n"
    "**\tnumber of conformal medium : 0\n"
    "**\tnumber of plate medium\t : 2\n"
    "****\n"
    "**[TASK]\n"
    "**\tnumber of task : 2\n"
    "****\n\n\n";

// `text` as a pattern that matches exactly it.
std::string quoted(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

bool ends_with_timing(const std::string& text) {
    const std::size_t at = text.rfind("Elapsed time: ");
    return at != std::string::npos && std::regex_match(text.substr(at), timing_line);
}

// What the extraction of the example writes to the info channel after the
// case summary: per master its job line, its costs and its progress lines
// (their count depends on the walks), then the end of the walks and the run
// summary.
std::string extraction_lines() {
    const std::string seconds = "[0-9]+\\.[0-9]{2}sec";
    std::string text = quoted("Online Info. Random walk begins...\n\n");
    int task = 0;
    for (const std::string net : {"net_a", "net_b"}) {
        text += quoted("Task (" + std::to_string(++task) + "/2):\n");
        text += "Task " + net + ": initialization costed " + seconds + "\n";
        text += "[^T]*";  // progress lines
        text += "Task " + net + ": random walk costed " + seconds + "\n\n";
    }
    text += "Online Info\\. Random walk ends, costed " + seconds + "\n\n";
    return text;
}

// The run summary, on the console and log and again in the out file.
const std::string summary =
    "Memuse peak memory: [0-9]+\\.[0-9]{2} MB\n"
    "Tolvar has run [1-9][0-9]* walks \\([0-9]+\\.[0-9]{2} hops/walk\\)\n"
    "All random walks costed [0-9]+\\.[0-9]{2}sec in total\n";

// The out file's block of one master of the example.
std::string out_block(const std::string& master, const std::string& other) {
    const std::string value = "-?[0-9]\\.[0-9]{6}e-[0-9]{2} F\n";
    return "Task " + master + ": initialization cost [0-9]+\\.[0-9]{2}sec\n" + "Task " + master +
           ": random walk cost [0-9]+\\.[0-9]{2}sec\n" +
           "Tolvar has run [1-9][0-9]* walks \\([0-9]+\\.[0-9]{2} hops/walk\\)\n\n" + "Master " + master +
           " :    [0-9]\\.[0-9]{3}e-[0-9]{2}F\n\n" + "Capacitance on " + master + " = " + value +
           "Capacitance on GROUND = " + value + "Capacitance on " + other + " = " + value + "\n\n";
}

TEST(PreparationEndToEnd, EachLineGoesToItsStreamsAndFiles) {
    const outcome o = run({"-f", example});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.files,
              (std::set<std::string>{"two_nets_over_ground.cap3d.out", "two_nets_over_ground.cap3d.log"}));

    const std::string log = read_file(o.dir + "/two_nets_over_ground.cap3d.log");
    const std::string out = read_file(o.dir + "/two_nets_over_ground.cap3d.out");
    const std::string date = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";
    const std::string head = "\ntolvar: " + date + "\n" + quoted(example_summary);
    const std::string command = quoted("Command:  " + exe + " -f " + example + "\n\n");
    const std::string cost = "Preparation cost: [0-9]+\\.[0-9]{2}sec\n\n";
    const std::string end = "Elapsed time: [0-9]+\\.[0-9]{2}sec, CPU time: [0-9]+\\.[0-9]{2}sec\n";
    // Where the results went, before the timing line.
    const std::string names = quoted(
        "Online Info. Out file: two_nets_over_ground.cap3d.out\n"
        "Online Info. Log file: two_nets_over_ground.cap3d.log\n");

    // The log: the date, the case summary, the extraction, the run summary
    // and the names of the files; none of the out file's own lines.
    EXPECT_TRUE(std::regex_match(log, std::regex(head + extraction_lines() + summary + names + end))) << log;
    // The console: the same, with the command and the preparation cost.
    EXPECT_TRUE(std::regex_match(
        o.out, std::regex(head + command + cost + extraction_lines() + summary + names + end)))
        << o.out;
    // The out file: the command, the cost, one block per master, the run
    // summary and the timing line.
    EXPECT_TRUE(std::regex_match(out, std::regex(command + cost + out_block("net_a", "net_b") +
                                                 out_block("net_b", "net_a") + summary + end)))
        << out;
}

struct naming_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> directories;  // made in the scratch directory first
    std::set<std::string> files;
};

TEST(PreparationEndToEnd, OutLogAndSpiceNames) {
    const std::string params = data + "/prep_parameters.cap3d";
    const std::string base = "two_nets_over_ground.cap3d";
    const naming_case cases[] = {
        {"defaults beside no input", {"-f", example}, {}, {base + ".out", base + ".log"}},
        {"options", {"-f", example, "--out-file", "r.txt", "--log-file", "l.txt"}, {}, {"r.txt", "l.txt"}},
        {"-spice with default names",
         {"-f", example, "-spice"},
         {},
         {base + ".out", base + ".log", base + "_c_self.net", base + "_c_couple.net"}},
        // The layout names its out and log files and asks for SPICE files.
        {"layout parameters",
         {"-f", params},
         {},
         {"param.out", "param.log", "param_c_self.net", "param_c_couple.net"}},
        {"options before layout parameters",
         {"-f", params, "--out-file", "o.txt", "--log-file", "l.txt"},
         {},
         {"o.txt", "l.txt", "o_c_self.net", "o_c_couple.net"}},
        {"out option only",
         {"-f", params, "--out-file", "o.txt"},
         {},
         {"o.txt", "param.log", "o_c_self.net", "o_c_couple.net"}},
        // The last '.' of the out path lies in a directory name: the SPICE
        // files go beside the out file, under its whole name.
        {"dot in a directory", {"-f", params, "--out-file", "d.x/result"}, {"d.x"}, {"d.x", "param.log"}},
    };
    for (const naming_case& c : cases) {
        const std::string dir = make_scratch();
        for (const std::string& d : c.directories) ::mkdir((dir + "/" + d).c_str(), 0755);
        const outcome o = run(c.args, dir);
        EXPECT_EQ(o.status, 0) << c.what << "\n" << o.out << o.err;
        EXPECT_EQ(o.files, c.files) << c.what;
        EXPECT_TRUE(ends_with_timing(o.out)) << c.what;
    }
    // The out file of a run lands inside the directory it names, and the
    // SPICE files beside it.
    const std::string dir = make_scratch();
    ::mkdir((dir + "/d.x").c_str(), 0755);
    EXPECT_EQ(run({"-f", params, "--out-file", "d.x/result"}, dir).status, 0);
    EXPECT_TRUE(ends_with_timing(read_file(dir + "/d.x/result")));
    for (const char* name : {"/d.x/result_c_self.net", "/d.x/result_c_couple.net"}) {
        struct stat s;
        EXPECT_EQ(::stat((dir + name).c_str(), &s), 0) << name;
    }

    // A name with a blank: the command line quotes it, the defaults keep it.
    const std::string blank_dir = make_scratch();
    write_file(blank_dir + "/my case.cap3d", read_file(example));
    const outcome o = run({"-f", "my case.cap3d"}, blank_dir);
    EXPECT_EQ(o.files, (std::set<std::string>{"my case.cap3d", "my case.cap3d.out", "my case.cap3d.log"}));
    EXPECT_EQ(read_file(blank_dir + "/my case.cap3d.out")
                  .rfind("Command:  " + exe + " -f \"my case.cap3d\"\n\n", 0),
              0u);
}

struct failing_case {
    const char* what;
    std::vector<std::string> args;
    std::string out;  // exact standard output, or empty when only stderr is checked
    std::string err;  // exact standard error; with `results_follow`, its beginning
    std::set<std::string> files;
    // The results the run could not write follow the message, on the
    // standard error and in the log.
    bool results_follow = false;
};

TEST(PreparationEndToEnd, OutputsThatCannotBeUsedEndTheRun) {
    const std::string params = data + "/prep_parameters.cap3d";
    const std::string same_out_log = "ERROR: The same file path setted for --out-file & --log-file. \n";
    const failing_case cases[] = {
        // Byte-equal paths are found before the log opens: standard output and
        // the early-error log.
        {"same out and log",
         {"-f", example, "--out-file", "a", "--log-file", "a"},
         same_out_log + "\n",
         "",
         {"tolvar.log"}},
        {"input as out file",
         {"-f", example, "--out-file", example},
         "ERROR: The same file path setted for -f & --out-file. \n\n",
         "",
         {"tolvar.log"}},
        {"log option equal to the layout's out file",
         {"-f", params, "--log-file", "param.out"},
         same_out_log + "\n",
         "",
         {"tolvar.log"}},
        // Two names of one file are found before the log opens too.
        {"two names of one file",
         {"-f", example, "--out-file", "x.txt", "--log-file", "./x.txt"},
         same_out_log + "\n",
         "",
         {"tolvar.log"}},
        // The system's reason follows the message.
        {"out file in a missing directory",
         {"-f", example, "--out-file", "missing/x.out"},
         "",
         "cannot open file \"missing/x.out\" with flag \"w\"\n"
         "ERROR: The system's reason: No such file or directory.\n",
         {"two_nets_over_ground.cap3d.log"}},
        {"out file on the standard input",
         {"-f", example, "--out-file", "stdin"},
         "",
         "cannot open file \"stdin\" with flag \"w\"\n",
         {"two_nets_over_ground.cap3d.log"}},
        {"log file in a missing directory",
         {"-f", example, "--log-file", "missing/x.log"},
         "cannot open file \"missing/x.log\" with flag \"w\"\n"
         "ERROR: The system's reason: No such file or directory.\n\n",
         "",
         {"tolvar.log"}},
        {"results on a full device",
         {"-f", example, "--out-file", "/dev/full"},
         "",
         "ERROR: results could not be written to \"/dev/full\": No space left on device.\n"
         "The results of this run follow.\n\nTask net_a: initialization cost ",
         {"two_nets_over_ground.cap3d.log"},
         true},
    };
    for (const failing_case& c : cases) {
        const outcome o = run(c.args);
        EXPECT_EQ(o.status, 1) << c.what;
        if (!c.out.empty()) {
            EXPECT_EQ(o.out, c.out) << c.what;
        }
        if (c.results_follow) {
            EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << c.what << "\n" << o.err;
            for (const char* line : {"\nCapacitance on net_a = ", "\nCapacitance on net_b = "})
                EXPECT_NE(o.err.find(line), std::string::npos) << c.what << "\n" << o.err;
        } else {
            EXPECT_EQ(o.err, c.err) << c.what;
        }
        EXPECT_EQ(o.files, c.files) << c.what;
        if (c.files.count("tolvar.log"))
            EXPECT_EQ(read_file(o.dir + "/tolvar.log"), c.out.substr(0, c.out.size() - 1)) << c.what;
        else if (c.files.count("two_nets_over_ground.cap3d.log")) {
            // After the log opened, the message ends the log too.
            const std::string log = read_file(o.dir + "/two_nets_over_ground.cap3d.log");
            ASSERT_GE(log.size(), o.err.size()) << c.what;
            EXPECT_EQ(log.substr(log.size() - o.err.size()), o.err) << c.what;
        }
    }
}

TEST(PreparationEndToEnd, ResultsOnAClosedStandardOutputFailTheRun) {
    // The input is the lowest free descriptor, so the closed standard output
    // ends up naming it, read-only: every write to it fails.
    const std::string dir = make_scratch();
    const std::string input = dir + "/case.cap3d";
    const std::string text = read_file(example);
    write_file(input, text);
    const outcome o = run({"-f", input, "--out-file", "stdout"}, dir, true);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: results could not be written to \"stdout\": "), std::string::npos) << o.err;
    EXPECT_EQ(read_file(input), text);
}

TEST(PreparationEndToEnd, StaleEarlyErrorLogGoesButNeverTheRunsOwnFiles) {
    const std::string text = read_file(example);
    struct row {
        const char* what;
        std::vector<std::string> args;
        bool input_named_tolvar_log;
        bool stays;           // "tolvar.log" is still there after the run
        bool holds_this_log;  // and holds this run's log
    };
    const row rows[] = {
        {"stale file removed", {"-f", example}, false, false, false},
        {"log named tolvar.log", {"-f", example, "--log-file", "tolvar.log"}, false, true, true},
        {"log named ./tolvar.log", {"-f", example, "--log-file", "./tolvar.log"}, false, true, true},
        {"input named tolvar.log", {"-f", "tolvar.log"}, true, true, false},
    };
    for (const row& r : rows) {
        const std::string dir = make_scratch();
        write_file(dir + "/tolvar.log", r.input_named_tolvar_log
                                            ? text
                                            : "ERROR: (parameter) invalid value for parameter: -n: 0 .\n");
        const outcome o = run(r.args, dir);
        EXPECT_EQ(o.status, 0) << r.what << o.out << o.err;
        EXPECT_EQ(o.files.count("tolvar.log") == 1, r.stays) << r.what;
        if (r.holds_this_log) {
            EXPECT_EQ(read_file(dir + "/tolvar.log").rfind("\ntolvar: ", 0), 0u) << r.what;
        }
        if (r.input_named_tolvar_log) {
            EXPECT_EQ(read_file(dir + "/tolvar.log"), text) << r.what;
            EXPECT_EQ(o.files, (std::set<std::string>{"tolvar.log", "tolvar.log.out", "tolvar.log.log"}))
                << r.what;
        }
    }
    // A directory of that name is no stale log.
    const std::string dir = make_scratch();
    ::mkdir((dir + "/tolvar.log").c_str(), 0755);
    EXPECT_EQ(run({"-f", example}, dir).files.count("tolvar.log"), 1u);
}

TEST(PreparationEndToEnd, EarlyErrorsReachStandardOutputAndTheEarlyLog) {
    // A task naming no net fails in the layout pipeline, before the log opens.
    const std::string dir = make_scratch();
    std::string text = read_file(example);
    text.replace(text.find("<capacitance> net_b"), 19, "<capacitance> net_x");
    text.replace(text.find("<capacitance> net_a"), 19, "<capacitance> net_y");
    write_file(dir + "/bad.cap3d", text);
    const std::string detail =
        "WARNING: (Syntax) task \"net_x\" names no conductor net; it is not extracted.\n"
        "WARNING: (Syntax) task \"net_y\" names no conductor net; it is not extracted.\n"
        "Error: (Syntax) The task in <capacitance> may be not defined or not vaild. Task cannot contain "
        "GROUND and "
        "floating conductor. \n";
    outcome o = run({"-f", "bad.cap3d"}, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "SYNTAX ERROR. \n\n");
    EXPECT_EQ(o.err, detail);
    EXPECT_EQ(o.files, (std::set<std::string>{"bad.cap3d", "tolvar.log"}));
    EXPECT_EQ(read_file(dir + "/tolvar.log"), detail + "SYNTAX ERROR. \n");

    // The same failure with an input called tolvar.log leaves the input whole.
    const std::string dir2 = make_scratch();
    write_file(dir2 + "/tolvar.log", text);
    o = run({"-f", "tolvar.log"}, dir2);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "SYNTAX ERROR. \n\n");
    EXPECT_EQ(o.files, (std::set<std::string>{"tolvar.log"}));
    EXPECT_EQ(read_file(dir2 + "/tolvar.log"), text);
}

TEST(PreparationEndToEnd, FloatingConductorReachedOftenIsReducedByDefault) {
    const outcome o = run({"-f", data + "/prep_floating.cap3d"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("Online Info. Network reduction ON.\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Online Info. Tasks for network reduction begin...\n\nTask (1/1):\nTask dummy:"),
              std::string::npos)
        << o.out;
    // The reduced master's couplings no longer name the floating net.
    const std::string out = read_file(o.dir + "/prep_floating.cap3d.out");
    EXPECT_NE(out.find("Master wire"), std::string::npos) << out;
    EXPECT_EQ(out.find("dummy"), std::string::npos) << out;
}

TEST(PreparationEndToEnd, AContrastBeyondTheTablesEndsThePreparationNamingTheMedia) {
    const outcome o = run({"-f", data + "/contrast_beyond_tables.cap3d"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(
        o.err.find("ERROR: (Dielectric) media air (permittivity 1) and ceramic (permittivity 1000): their "
                   "contrast 1:1000 exceeds 1:200"),
        std::string::npos)
        << o.out << o.err;
    EXPECT_EQ(o.out.find("Random walk begins"), std::string::npos) << o.out;
}

TEST(PreparationEndToEnd, LoneFloatingCylinderEndsThePreparationNamingItsNet) {
    const outcome o = run({"-f", data + "/floating_cylinder.cap3d"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(
        o.err,
        "ERROR: (Geometry) floating net post is a single cylinder: cylindrical floating conductors are not "
        "supported.\n");
}

TEST(PreparationEndToEnd, TouchingConductorsAreReportedAndRemoved) {
    const outcome o = run({"-f", data + "/prep_touching.cap3d"});
    // c1, the only block of net_c, stays and still touches d1: net_c cannot
    // be extracted and ends among the failed cases, after the summary; the
    // other results are written and the run fails.
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    const std::string touched =
        "WARNING: (Geometry) net net_c is touched by net net_d, the touched blocks are c1 and d1.\n";
    EXPECT_EQ(o.err, "WARNING: (Geometry) Conductor contact.\n" + touched +
                         "ERROR: No result for 1 of the nets to extract; see the failed cases.\n");
    const std::string out = read_file(o.dir + "/prep_touching.cap3d.out");
    EXPECT_NE(out.find(" in total\n\nFailed cases:\n" + touched + "Elapsed time: "), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Task net_c"), std::string::npos);
    EXPECT_NE(out.find("Master net_a"), std::string::npos) << out;
    EXPECT_NE(out.find("Master net_b"), std::string::npos) << out;
    EXPECT_EQ(o.out.find("Touch blocks"), std::string::npos);
    const std::string log = read_file(o.dir + "/prep_touching.cap3d.log");
    const std::string listing =
        "WARNING: (Geometry) Conductor contact.\n"
        "Touch blocks listed as below: \n"
        "\tblock: a1(net: net_a)<->block: b1(net: net_b)\n"
        "\tblock: c1(net: net_c)<->block: d1(net: net_d)\n"
        "\tblock: b1(net: net_b)<->block: a1(net: net_a)\n"
        "WARNING: (Geometry) removed blocks, listed as below: \n"
        "block: c1 from net: net_c\n"
        "block: b1 from net: net_b\n";
    EXPECT_NE(log.find("****\n\n\n" + listing + "Online Info. Random walk begins...\n"), std::string::npos)
        << log;

    // Moved to a gap of 3e-4, b1 no longer touches a1 but lies closer than
    // the walks resolve; c1 still touches d1.
    const std::string dir = make_scratch();
    std::string text = read_file(data + "/prep_touching.cap3d");
    text.replace(text.find("basepoint(10.0001"), 17, "basepoint(10.0003");
    write_file(dir + "/gap.cap3d", text);
    const outcome wide = run({"-f", "gap.cap3d"}, dir);
    EXPECT_EQ(wide.status, 1);
    const std::string wide_log = read_file(dir + "/gap.cap3d.log");
    EXPECT_NE(wide_log.find("Touch blocks listed as below: \n"
                            "\tblock: c1(net: net_c)<->block: d1(net: net_d)\n"
                            "WARNING: (Geometry) removed blocks, listed as below: \n"
                            "block: c1 from net: net_c\n"
                            "WARNING: (Geometry) block a1 of net net_a and block b1 of net net_b are 0.0003 "
                            "um apart. Walks reach a conductor at 1e-4 um, which makes the coupling across a "
                            "gap below 0.0012 um too large (by about 1% there, 30% at 2e-4 um).\n"
                            "Close blocks listed as below: \n"
                            "\tblock: a1(net: net_a)<->block: b1(net: net_b) gap: 0.0003\n"
                            "Online Info. Random walk begins...\n"),
              std::string::npos)
        << wide_log;
}

}  // namespace
