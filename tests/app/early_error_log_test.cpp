// The early-error log: which text is one that a run wrote, the log that every
// early failure leaves, and a complete run that removes only a log that a run
// wrote there, no other file of that name.

#include "app/early_error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "result_file_fixtures.h"
#include "run_harness.h"

namespace tolvar {
namespace {

using namespace testing;

// Each row pairs a text with whether is_early_log_text must take it for a log that an early
// failure wrote. The true rows are built only from diagnostic lines: ERROR:, WARNING:, "cannot
// open file", the grammar reader's "syntax error at", explanation lines, and a closing "GEOMETRY
// ERROR." or "SYNTAX ERROR.". The false rows show that notes mixed in, a blank line, a cut-short
// last line, a run's own log, an out file, empty text or an embedded NUL make a text something
// else.
TEST(RunFiles, TellsAnEarlyErrorLogFromEveryOtherText) {
    struct row {
        const char* what;
        std::string text;
        // early_log is the expected answer; `what` only labels a failing row in the assertion
        // message.
        bool early_log;
    };
    // The "binary" row passes the length 10 so that the std::string keeps the NUL byte and the
    // text after it; built from the bare literal, it would stop at the NUL.
    const row rows[] = {
        {"a refused option", "ERROR: (parameter) invalid value for parameter: -p: 5% .\n", true},
        {"warnings, then a reader's fault and its place",
         "WARNING: (parameter) thread-num 2000 is larger than 1024.\n"
         "ERROR: Failed to parse cap3d file.\nERROR: The fault is in \"x.cap3d\" at line 3.\n",
         true},
        {"a log file that cannot be opened", "cannot open file \"x/y.log\" with flag \"w\"\n", true},
        {"a layout the grammar reader refuses",
         "syntax error at 28 with id\nERROR: The fault is in \"a.cap3d\" at line 28.\n", true},
        {"a refused stratified stack, explained, then the error that ended the run",
         "ERROR: (Geometry) stratified dielectrics must be cuboid.\nmedium name: ild_plate\n"
         "medium shape: (-10.0, -10.0) (20.0, -10.0) (20.0, 20.0) (-10.0, 20.0) 0.0 10.0\nGEOMETRY ERROR.\n",
         true},
        {"warnings, then the text of a syntax error",
         "WARNING: (Syntax) task \"x\" names no conductor net.\n"
         "SYNTAX ERROR. \n",
         true},
        {"notes", "my notes\n", false},
        {"notes ending in an error line of their own", "note\nERROR: seen yesterday\n", false},
        {"an error line, then notes", "ERROR: seen yesterday\nfixed it with -n 2\n", false},
        {"notes between error lines", "ERROR: one\nmy notes\nERROR: two\n", false},
        {"an explanation before any diagnostic", "medium name: mine\nERROR: seen yesterday\n", false},
        {"warnings alone: no run ended", "WARNING: (parameter) thread-num 2000 is larger than 1024.\n",
         false},
        {"a blank line", "ERROR: one\n\nERROR: two\n", false},
        {"a line in capitals that is no error's text", "ERROR: one\nMY ERROR.\n", false},
        {"a run's own log that ended in an error",
         "\ntolvar: Mon Jan  1 00:00:00 2024\n\nERROR: no master conductor.\n", false},
        {"an out file", "Command:  tolvar -f x\n\nElapsed time: 0.10sec, CPU time: 0.10sec\n", false},
        {"a line cut short", "ERROR: (parameter) invalid value", false},
        {"nothing", "", false},
        {"binary", std::string("ERROR: \0x\n", 10), false},
    };
    for (const row& r : rows) EXPECT_EQ(run_files::is_early_log_text(r.text), r.early_log) << r.what;
}

// Every row must exit with status 1 and leave tolvar.log in its working directory, and that file's
// text must pass is_early_log_text. This keeps the recogniser in step with each writer of an early
// failure.
TEST(RunFiles, TheEarlyErrorLogOfEveryKindOfEarlyFailureIsTakenForOne) {
    // Each run ends before its log opens, and leaves "tolvar.log".
    std::string const data = TOLVAR_TEST_DATA;
    std::string const example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
    struct row {
        const char* what;
        std::vector<std::string> args;
    };
    // The two grammar-reader rows name garbage.cap3d and unknown.cap3d by relative path, with
    // "--using-parser 0". The loop writes both files into each scratch directory before the run.
    const row rows[] = {
        {"a refused option", {"-f", example, "-p", "5%"}},
        {"a log that cannot be opened", {"-f", example, "--log-file", "missing/x.log"}},
        {"a block without its end", {"-f", data + "/layout_unclosed_block.cap3d"}},
        {"the grammar reader's fault", {"-f", "garbage.cap3d", "--using-parser", "0"}},
        {"a character the grammar reader does not know", {"-f", "unknown.cap3d", "--using-parser", "0"}},
        {"a task that names no net", {"-f", data + "/layout_no_master.cap3d"}},
        {"warnings, then a task that names no net", {"-f", data + "/cap3d_every_element.cap3d"}},
        {"a conductor beneath the GROUND", {"-f", data + "/layout_beneath_ground.cap3d"}},
        {"a polygon rejected while reading", {"-f", data + "/layout_rejected_polygon.cap3d"}},
        {"a gap between stratified media", {"-f", data + "/layout_stratified_gap.cap3d"}},
        {"a stratified polygon", {"-f", data + "/layout_stratified_polygon.cap3d"}},
        {"a stratified medium short of the window", {"-f", data + "/layout_stratified_short_left.cap3d"}},
        {"a stack short of a generated window", {"-f", data + "/layout_dirichlet_stack.cap3d"}},
    };
    for (const row& r : rows) {
        // A fresh scratch directory per row, so a tolvar.log left by an earlier row is never read.
        std::string const dir = make_scratch();
        write_file(dir + "/garbage.cap3d", "garbage\n");
        write_file(dir + "/unknown.cap3d", "<cap3d> $\n");
        const outcome o = run(r.args, dir);
        ASSERT_EQ(o.status, 1) << r.what;
        // The failure message carries the run's standard output and error, to show why no log
        // appeared.
        ASSERT_TRUE(o.files.count("tolvar.log")) << r.what << "\n" << o.out << o.err;
        std::string const text = read_file(dir + "/tolvar.log");
        EXPECT_TRUE(run_files::is_early_log_text(text)) << r.what << "\n" << text;
    }
}

// Each row leaves a tolvar.log, either from a first run or by writing `text` directly. A complete
// run with the default names must then remove it only when `removed` is true, and otherwise leave
// its bytes unchanged.
TEST(ResultFiles, ACompleteRunRemovesOnlyAnEarlyErrorLogItWroteItself) {
    // What "tolvar.log" holds before a complete run with the default names,
    // then a run refused before its log opens.
    std::string const refused = "ERROR: (parameter) invalid value for parameter: -p: 5% .\n";
    struct row {
        const char* what;
        // An earlier_run whose first element starts with '@' is not an option: the rest of that
        // element becomes a line in the layout file.
        std::vector<std::string> earlier_run;  // options of a run that leaves "tolvar.log"; empty: `text`
        std::string text;
        bool removed;
    };
    // In the "/dev/full" row the earlier run fails with its log named tolvar.log. The file it
    // leaves is that run's own log, not an early-error log, so it must be kept.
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
            // For the '@' row, "@out-file tolvar.log" is written into case.cap3d as "    out-file
            // tolvar.log" instead of being passed on the command line.
            if (r.earlier_run[0][0] == '@')
                write_example(dir, "    " + r.earlier_run[0].substr(1) + "\n");
            else
                args.insert(args.end(), r.earlier_run.begin(), r.earlier_run.end());
            // The earlier run's status is not checked; only the file it leaves matters, and the
            // assertion below requires that it exists.
            run(args, dir);
        } else {
            write_file(dir + "/tolvar.log", r.text);
        }
        ASSERT_TRUE(std::filesystem::exists(dir + "/tolvar.log")) << r.what;
        // These bytes are compared after the complete run whenever the file must be kept.
        std::string const earlier = read_file(dir + "/tolvar.log");
        // Rewrites case.cap3d so that the complete run uses the plain layout, without an out-file
        // line that a '@' row put there.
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
        // Where the complete run removed the file, the refused run's early log now holds exactly
        // `refused`. Elsewhere the kept file is untouched, so the refused run did not write over
        // it.
        EXPECT_EQ(read_file(dir + "/tolvar.log"), r.removed ? refused : earlier) << r.what;
    }
}

}  // namespace
}  // namespace tolvar
