/*
 * Tests how configure handles the command line. parse scans argv into the option table, and the
 * configure_manager converts each stored word into a configure field. Errors come out either as a
 * thrown fatal_error with an exact message, as a printed warning, or as a process exit with code
 * 1. Helpers run parse with a program name prepended and stdout captured, collecting the text of
 * any fatal_error. Other tests cover the decimal check, the 83-option table in registration order,
 * the word tables of mapped options, the defaults, the derived program path and table directories,
 * and how the thread count is settled from the layout.
 */
#include "support/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/configure.h"
#include "support/logger.h"

namespace tolvar {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A readable input for "-f": this test's own source file.
const std::string input = std::string(TOLVAR_SOURCE_DIR) + "/tests/support/options_test.cpp";

struct parsed {
    configure c;
    std::string out;    // what the scanner printed
    std::string error;  // text of a thrown fatal_error, empty when none
};

void parse_into(configure& c, std::vector<std::string> words) {
    // The program name goes first, as argv[0].
    words.insert(words.begin(), "tolvar");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // A null entry follows the last word, as in a real argv; the count passed excludes it.
    argv.push_back(nullptr);
    c.parse(static_cast<int>(words.size()), argv.data());
}

parsed parse(std::vector<std::string> words) {
    parsed p;
    CaptureStdout();
    try {
        parse_into(p.c, std::move(words));
    } catch (sea::fatal_error const& e) {
        p.error = e.what();
    }
    // The capture is read even after a throw, so every started capture is ended.
    p.out = GetCapturedStdout();
    return p;
}

// For a statement that ends the process: a capture it started would leave
// its file behind.
void parse_uncaptured(std::vector<std::string> words) {
    configure c;
    parse_into(c, std::move(words));
}

std::string help_text() {
    std::string s;
    // Each help line is followed by a newline, matching how the scanner prints the help.
    for (const char* line : sea::config_impl::verbose_usage) s += std::string(line) + "\n";
    return s;
}

TEST(HelpText, TwentyOneLinesWithTheirOddities) {
    EXPECT_EQ(std::size(sea::config_impl::verbose_usage), 21u);
    EXPECT_STREQ(sea::config_impl::verbose_usage[0], "The syntax:");
    EXPECT_STREQ(sea::config_impl::verbose_usage[3],
                 "          [-n <num_thread>] [--out-file <output_file>] ");
    EXPECT_EQ(sea::config_impl::verbose_usage[9][0], '\t');
    EXPECT_STREQ(sea::config_impl::verbose_usage[20], "      Display this verbose help.");
}

TEST(DecimalTest, Cases) {
    // Accepted: digits with at most one point, including the empty string and a lone point.
    for (const char* ok : {"", ".", "5.", ".5", "0.005", "12", "1."})
        EXPECT_TRUE(sea::config_impl::is_decimal(ok)) << ok;
    // Refused: a sign, an exponent, a second point, a percent or letter suffix, and a leading
    // space.
    for (const char* bad : {"1.2.3", "1..2", "-1", "+1", "1e-3", "95%", "x", "0.5x", " 1"})
        EXPECT_FALSE(sea::config_impl::is_decimal(bad)) << bad;
}

// Command lines the scanner accepts, with what they leave in the configure and print.
TEST(CommandLine, AcceptedLines) {
    struct row {
        std::vector<std::string> words;
        std::function<void(configure const&)> check;
        std::string printed;
    };
    // The warning printed when -f is given twice, in its own format and ending with a blank line.
    const std::string dup_f = "WARNING: (parameter) parameter duplicate definition:-f .\n\n";
    const row rows[] = {
        {{"-f", input}, [](configure const& c) { EXPECT_EQ(c.input.input_name, input); }, ""},
        {{"-f", input, "-f", input},
         [](configure const& c) { EXPECT_NE(c.input.input_file, nullptr); },
         dup_f},
        {{"-f=/no/such/file", "-f=" + input},
         [](configure const& c) { EXPECT_EQ(c.input.input_name, input); },
         ""},
        {{"-f", input, "-p", "1."}, [](configure const& c) { EXPECT_EQ(c.self_precision, 1.0); }, ""},
        {{"-f", input, "-c", ".5", "-pb", "0.25", "-cb=2"},
         [](configure const& c) {
             EXPECT_EQ(c.coupling_precision, 0.5);
             EXPECT_EQ(c.blk_self_precision, 0.25);
             EXPECT_EQ(c.blk_coupling_precision, 2.0);
         },
         ""},
        {{"-f", input, "-n", "8"}, [](configure const& c) { EXPECT_EQ(c.spacemgr.thread_num, 8); }, ""},
        {{"-f", input, "-n", "1024"}, [](configure const& c) { EXPECT_EQ(c.spacemgr.thread_num, 1024); }, ""},
        {{"-spice", "-f", input}, [](configure const& c) { EXPECT_EQ(c.output.spice, 1); }, ""},
        {{"-spice=0", "-f", input}, [](configure const& c) { EXPECT_EQ(c.output.spice, 1); }, ""},
        {{"-f", input}, [](configure const& c) { EXPECT_EQ(c.output.spice, 2); }, ""},
        {{"-f", input, "--c-ratio", "0.95"}, [](configure const& c) { EXPECT_EQ(c.c_ratio, 0.95); }, ""},
        {{"-f", input, "--using-parser", "0"},
         [](configure const& c) { EXPECT_EQ(c.layout.using_parser, 0); },
         ""},
        {{"-f", input, "--using-parser", "x"},
         [](configure const& c) { EXPECT_EQ(c.layout.using_parser, 0); },
         ""},
        {{"-f", input, "-d", "0.05"}, [](configure const& c) { EXPECT_EQ(c.d, 0.05); }, ""},
        {{"-f", input, "--out-file", "a.out", "--out-file=b.out"},
         [](configure const& c) { EXPECT_EQ(c.output.out_file, "b.out"); },
         ""},
        {{"-f", input, "--out-file", "a.out", "--out-file", "c.out"},
         [](configure const& c) { EXPECT_EQ(c.output.out_file, "c.out"); },
         "WARNING: (Parameter) parameter duplicate definition. --out-file . \n\n"},
        {{"-f", input, "--log-file", "x.log"},
         [](configure const& c) { EXPECT_EQ(c.logging.log_file, "x.log"); },
         ""},
    };
    for (auto const& r : rows) {
        // Each row parses into a fresh configure, so no value carries from one row to the next.
        parsed p = parse(r.words);
        std::string line;
        for (auto const& w : r.words) line += w + " ";
        EXPECT_EQ(p.error, "") << line;
        EXPECT_EQ(p.out, r.printed) << line;
        r.check(p.c);
    }
}

// Command lines the scanner refuses by throwing, with the exact message.
TEST(CommandLine, RefusedValues) {
    struct row {
        std::vector<std::string> words;
        std::string message;
    };
    // The shared message prefix; --c-ratio rows spell it with a capital "Parameter".
    const std::string bad = "ERROR: (parameter) invalid value for parameter: ";
    const row rows[] = {
        {{"-f", input, "-p", "1.2.3"}, bad + "-p: 1.2.3 .\n"},
        {{"-f", input, "-c", "1e-3"}, bad + "-c: 1e-3 .\n"},
        {{"-f", input, "-pb", "-1"}, bad + "-pb: -1 .\n"},
        {{"-f", input, "-n", "0"}, bad + "-n: 0 .\n"},
        {{"-f", input, "-n", "00"}, bad + "-n: 00 .\n"},
        {{"-f", input, "-n", "4x"}, bad + "-n: 4x .\n"},
        {{"-f", input, "-n"}, bad + "-n:  .\n"},
        {{"-f", input, "-n", "1025"}, bad + "-n: 1025 .\n"},
        {{"-f", input, "-n", "4294967297"}, bad + "-n: 4294967297 .\n"},  // would wrap to 1
        {{"-f", "-p"}, bad + "-f: -p.\n"},
        {{"-p", "0.1", "-f"}, bad + "-f:  .\n"},
        {{"-f", " lead"}, bad + "-f:  lead .\n"},
        {{"-f", input, "-d", "0"}, bad + "-d: 0 .\n"},
        // A precision or share of 0 could never be met.
        {{"-f", input, "-p", "0"}, bad + "-p: 0 .\n"},
        {{"-f", input, "-p", "0.000"}, bad + "-p: 0.000 .\n"},
        {{"-f", input, "-p"}, bad + "-p:  .\n"},
        {{"-f", input, "-c", "0"}, bad + "-c: 0 .\n"},
        {{"-f", input, "-pb", "0."}, bad + "-pb: 0. .\n"},
        {{"-f", input, "-cb", ".0"}, bad + "-cb: .0 .\n"},
        {{"-f", input, "--c-ratio", "0"}, "ERROR: (Parameter) invalid value for parameter: --c-ratio: 0 .\n"},
        {{"-f", input, "-d", "x"}, bad + "-d: x .\n"},
        {{"-f", input, "-d", "-2"}, bad + "-d: -2.\n"},
        {{"-f", input, "--out-file="}, bad + "--out-file:  .\n"},
        {{"-f", input, "--log-file", "-x"}, bad + "--log-file: -x .\n"},
        {{"-f", input, "--c-ratio", "95%"},
         "ERROR: (Parameter) invalid value for parameter: --c-ratio: 95% .\n"},
        {{"-f", input, "-h"}, bad + "-h:  .\n"},
    };
    for (auto const& r : rows) {
        parsed p = parse(r.words);
        // The last word of the row labels the failure.
        EXPECT_EQ(p.error, r.message) << r.words[r.words.size() - 1];
        // A refused value prints nothing; only the thrown message carries the text.
        EXPECT_EQ(p.out, "");
    }
}

// The scanner accepts fewer words than the option table registers: --walk-type, --ntask and -m are
// in the table yet still rejected here.
TEST(CommandLine, WordOutsideTheFilterPrintsHelpAndThrows) {
    for (std::string word : {"--verbose", "--walk-type", "--ntask", "-m", "-x"}) {
        parsed p = parse({"-f", input, word, "1"});
        std::string const message = "ERROR: (parameter) Unknow Argument: " + word + " .\n";
        EXPECT_EQ(p.error, message);
        // The scanner prints the message, a blank line and the full help, then throws the same
        // message.
        EXPECT_EQ(p.out, message + "\n" + help_text());
    }
}

class CommandLineDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CommandLineDeath, ErrorsThatEndTheProcess) {
    struct row {
        std::vector<std::string> words;
        const char* pattern;
    };
    // These messages carry a doubled "ERROR:" prefix, one from the report and one from the text
    // itself.
    const row rows[] = {
        {{"-f", input, "stray"}, "ERROR: ERROR: unknown argument 'stray'"},
        {{"-"}, "ERROR: ERROR: unknown argument '-'"},
        {{"-h", "word"}, "ERROR: ERROR: unknown argument '-h'"},
        {{"-spice", "0"}, "ERROR: ERROR: unknown argument '0'"},
        {{"-p", "0.1", "-n", "2"}, "ERROR: ERROR: no valid input. User must specify '-f <cap3d-path>'."},
        {{"-f", "/no/such/file.cap3d"}, "ERROR: ERROR: no valid input. User must specify '-f <cap3d-path>'."},
    };
    for (auto const& r : rows)
        EXPECT_EXIT(parse_uncaptured(r.words), ::testing::ExitedWithCode(1), r.pattern) << r.words[0];
}

TEST_F(CommandLineDeath, MappedValueOutsideItsTableListsTheCandidates) {
    configure c;
    // The table owns its arguments; the manager is given plain pointers to them.
    auto table = c.option_table();
    std::vector<sea::config_impl::base_argument*> list;
    for (auto& a : table) list.push_back(a.get());
    sea::config_impl::pub::configure_manager manager(list);
    EXPECT_EXIT(
        manager.set_default_value(*manager.find("--extract-level"), "cell"), ::testing::ExitedWithCode(1),
        "ERROR: unexpected value 'cell' of '--extract-level'\ncandidates are:\n\t(net block |block net )\n");
}

TEST(OptionTable, EveryOptionIsRegisteredOnceAndConverts) {
    configure c;
    auto table = c.option_table();
    // 83 options are registered.
    ASSERT_EQ(table.size(), 83u);
    std::vector<sea::config_impl::base_argument*> list;
    for (auto& a : table) list.push_back(a.get());
    sea::config_impl::pub::configure_manager manager(list);
    // The name map holds 83 entries too, so no option word is registered twice.
    EXPECT_EQ(manager.by_name.size(), 83u);
    // -h is handled by the scanner and is not in the table.
    EXPECT_EQ(manager.find("-h"), nullptr);

    // One value per option; every conversion must report success.
    struct row {
        const char* word;
        const char* value;
        std::function<bool(configure const&)> holds;
    };
    using C = configure const&;
    const row rows[] = {
        {"-f", input.c_str(), [](C c) { return c.input.input_file != nullptr; }},
        {"-m", input.c_str(), [](C c) { return c.input.m_file == c.input.input_file; }},
        {"--out-file", "o", [](C c) { return c.output.out_file == "o"; }},
        {"--nrc", "n", [](C c) { return c.output.nrc == "n"; }},
        {"--brc", "b", [](C c) { return c.output.brc == "b"; }},
        {"-spice", "1", [](C c) { return c.output.spice == 1; }},
        {"-g", "null", [](C c) { return c.output.g_file != nullptr; }},
        {"--dump-layout", "null", [](C c) { return c.output.dump_layout == c.output.g_file; }},
        {"--dump-rotate-degree", "90", [](C c) { return c.output.dump_rotate_degree == 90; }},
        {"--std-output", "off", [](C c) { return !c.output.std_output; }},
        {"--enable-out-file", "disable", [](C c) { return !c.output.enable_out_file; }},
        {"--enable-out-graph", "on", [](C c) { return c.output.enable_out_graph; }},
        {"--simple-format", "true", [](C c) { return c.output.simple_format; }},
        {"--std-error", "1", [](C c) { return c.output.std_error; }},
        {"--dump-tile-nx", "2", [](C c) { return c.layout.dump_tile_nx == 2; }},
        {"--dump-tile-ny", "3", [](C c) { return c.layout.dump_tile_ny == 3; }},
        {"--dump-tile-nz", "4", [](C c) { return c.layout.dump_tile_nz == 4; }},
        {"--window-extension", "12.5", [](C c) { return c.layout.window_extension == 12.5; }},
        {"-w", "3", [](C c) { return c.layout.w == 3; }},
        {"--auto-window", "enable", [](C c) { return c.layout.auto_window; }},
        {"--manhattan-approximation", "on", [](C c) { return c.layout.manhattan_approximation; }},
        {"--multi-dielectric", "ignore",
         [](C c) { return c.layout.multi_dielectric == configure::layout_arg::off; }},
        {"--nsteps", "7", [](C c) { return c.layout.nsteps == 7; }},
        {"--overwrite-tasks", "a,b", [](C c) { return c.layout.overwrite_tasks == "a,b"; }},
        {"--ncuts", "5", [](C c) { return c.layout.ncuts == 5; }},
        {"--oct-ratio", "0.5", [](C c) { return c.layout.oct_ratio == 0.5; }},
        {"--table-single", "s", [](C c) { return c.table.table_single == "s"; }},
        {"--table-twolyr", "t", [](C c) { return c.table.table_twolyr == "t"; }},
        {"--table-mullyr", "m", [](C c) { return c.table.table_mullyr == "m"; }},
        {"--table-approx", "a", [](C c) { return c.table.table_approx == "a"; }},
        {"--table-online", "online-gft",
         [](C c) { return c.table.table_online == configure::table_arg::online_gft; }},
        {"--pack-dir", "/p", [](C c) { return c.table.pack_dir == "/p"; }},
        {"--spacemgr-type", "hybrid-grid-nd",
         [](C c) { return c.spacemgr.spacemgr_type == configure::spacemgr_arg::hybrid_grid_nd; }},
        {"--spacemgr-list", "11", [](C c) { return c.spacemgr.spacemgr_list == 11; }},
        {"--spacemgr-depth", "12", [](C c) { return c.spacemgr.spacemgr_depth == 12; }},
        {"--spacemgr-list-incline", "13", [](C c) { return c.spacemgr.spacemgr_list_incline == 13; }},
        {"--spacemgr-depth-incline", "14", [](C c) { return c.spacemgr.spacemgr_depth_incline == 14; }},
        {"-n", "4", [](C c) { return c.spacemgr.thread_num == 4; }},
        {"--ntask", "3", [](C c) { return c.spacemgr.ntask == 3; }},
        {"--consistency", "on", [](C c) { return c.spacemgr.consistency; }},
        {"-t", "123456789012", [](C c) { return c.t == 123456789012LL; }},
        {"-d", "0.2", [](C c) { return c.d == 0.2; }},
        {"-p", "0.01", [](C c) { return c.self_precision == 0.01; }},
        {"-c", "0.02", [](C c) { return c.coupling_precision == 0.02; }},
        {"--c-ratio", "0.9", [](C c) { return c.c_ratio == 0.9; }},
        {"--set-coupling-error", "* 0.1", [](C c) { return c.set_coupling_error == "* 0.1"; }},
        {"-pb", "0.03", [](C c) { return c.blk_self_precision == 0.03; }},
        {"-cb", "0.04", [](C c) { return c.blk_coupling_precision == 0.04; }},
        {"--b-ratio", "0.7", [](C c) { return c.b_ratio == 0.7; }},
        {"--b-net-ratio", "0.6", [](C c) { return c.b_net_ratio == 0.6; }},
        {"--coupling-error", "0.3",
         [](C c) { return c.coupling_error == 0.05; }},  // "-e" comes later and wins
        {"-e", "0.05", [](C c) { return c.coupling_error == 0.05; }},
        {"--log-level", "warn", [](C c) { return c.logging.log_level == 2; }},
        {"--log-file", "l", [](C c) { return c.logging.log_file == "l"; }},
        {"--enable-log", "off", [](C c) { return !c.logging.enable_log; }},
        {"--gauss-type", "dist", [](C c) { return c.gauss.gauss_type == configure::gauss_arg::gauss_dist; }},
        {"--gauss-scale", "2.5", [](C c) { return c.gauss.gauss_scale == 2.5; }},
        {"--GaussZdistScale", "0.5", [](C c) { return c.gauss.GaussZdistScale == 0.5; }},
        {"--program-path", "/opt", [](C c) { return c.program_path == "/opt"; }},
        {"--rotated-cube", "false", [](C c) { return !c.rotated_cube; }},
        {"--nonmanhattan-spacemgr", "0", [](C c) { return !c.nonmanhattan_spacemgr; }},
        {"--start-sampling", "disable", [](C c) { return !c.start_sampling; }},
        {"--walk-type", "1", [](C c) { return c.walk.walk_type == configure::walk_arg::P16; }},
        {"--multi-shooting", "4", [](C c) { return c.walk.multi_shooting == 4; }},
        {"--extract-level", "block", [](C c) { return c.extract_level; }},
        {"--breakpoint-resume", "on", [](C c) { return c.breakpoint_resume; }},
        {"--critical-box", "on", [](C c) { return c.critical_box; }},
        {"--spacemgr-dominate-group", "on", [](C c) { return c.spacemgr.spacemgr_dominate_group; }},
        {"--spacemgr-scope-rate", "2", [](C c) { return c.spacemgr.spacemgr_scope_rate == 2; }},
        {"--spacemgr-dominate-group-opt", "on", [](C c) { return c.spacemgr.spacemgr_dominate_group_opt; }},
        {"--spacemgr-split-block", "on", [](C c) { return c.spacemgr.spacemgr_split_block; }},
        {"--spacemgr-grid-scope-variable", "on", [](C c) { return c.spacemgr.spacemgr_grid_scope_variable; }},
        {"--spacemgr-split-thr", "9", [](C c) { return c.spacemgr.spacemgr_split_thr == 9; }},
        {"--floating-d", "0.25", [](C c) { return c.floating.floating_d == 0.25; }},
        {"--enable-floating", "off", [](C c) { return !c.floating.enable_floating; }},
        {"--floating-type", "fd",
         [](C c) { return c.floating.floating_type == configure::floating_arg::forward; }},
        {"--floating-type-prism", "easy",
         [](C c) { return c.floating.floating_type_prism == configure::floating_arg::prism_easy; }},
        {"--network-reduction", "off", [](C c) { return !c.network_reduction; }},
        {"--enable-merge", "off", [](C c) { return !c.enable_merge; }},
        {"--using-parser", "0", [](C c) { return c.layout.using_parser == 0; }},
        {"--ascii-cap3d", "a.txt", [](C c) { return c.output.ascii_cap3d == "a.txt"; }},
        {"--adj-conf", "on", [](C c) { return c.layout.adj_conf; }},
        {"--no-touch", "off", [](C c) { return !c.layout.no_touch; }},
    };
    // Every registered option has exactly one row.
    ASSERT_EQ(std::size(rows), 83u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Rows follow registration order; the first mismatch stops the test so later rows are not
        // checked against the wrong option.
        ASSERT_EQ(table[i]->option_word, rows[i].word) << "registration order at row " << i + 1;
        // Storing a word only records it; process_all below does the conversions in table order.
        table[i]->store(rows[i].value);
    }
    manager.process_all();
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Each option must be marked processed after process_all.
        EXPECT_TRUE(table[i]->processed) << rows[i].word;
        EXPECT_TRUE(rows[i].holds(c)) << rows[i].word << " " << rows[i].value;
    }
}

TEST(OptionTable, WordTables) {
    struct row {
        const char* word;
        const char* value;
        std::function<bool(configure const&)> holds;
    };
    using C = configure const&;
    using L = configure::layout_arg;
    const row rows[] = {
        {"--multi-dielectric", "off", [](C c) { return c.layout.multi_dielectric == L::off; }},
        {"--multi-dielectric", "disable", [](C c) { return c.layout.multi_dielectric == L::off; }},
        {"--multi-dielectric", "4", [](C c) { return c.layout.multi_dielectric == L::four; }},
        {"--multi-dielectric", "ap", [](C c) { return c.layout.multi_dielectric == L::approx; }},
        {"--multi-dielectric", "approx2_es", [](C c) { return c.layout.multi_dielectric == L::approx2_es; }},
        {"--spacemgr-type", "auto",
         [](C c) { return c.spacemgr.spacemgr_type == configure::spacemgr_arg::auto_kind; }},
        {"--log-level", "disable", [](C c) { return c.logging.log_level == 4; }},
        {"--log-level", "0", [](C c) { return c.logging.log_level == 0; }},
        {"--walk-type", "0", [](C c) { return c.walk.walk_type == configure::walk_arg::SS; }},
        {"--walk-type", "IS", [](C c) { return c.walk.walk_type == configure::walk_arg::IS; }},
        {"--floating-type", "cd",
         [](C c) { return c.floating.floating_type == configure::floating_arg::central; }},
        {"--extract-level", "net", [](C c) { return !c.extract_level; }},
        {"--enable-floating", "false", [](C c) { return !c.floating.enable_floating; }},
    };
    // Each row uses a fresh configure and manager, so one conversion cannot affect another.
    for (auto const& r : rows) {
        configure c;
        // These presets differ from the values the rows convert to, so a row expecting false, net
        // or SS shows a real change.
        c.extract_level = true;
        c.floating.enable_floating = true;
        c.walk.walk_type = configure::walk_arg::P8;
        auto table = c.option_table();
        std::vector<sea::config_impl::base_argument*> list;
        for (auto& a : table) list.push_back(a.get());
        sea::config_impl::pub::configure_manager manager(list);
        // set_default_value returns true when the word converts.
        EXPECT_TRUE(manager.set_default_value(*manager.find(r.word), r.value)) << r.word;
        EXPECT_TRUE(r.holds(c)) << r.word << " " << r.value;
        // A converted option keeps its value.
        EXPECT_FALSE(manager.set_default_value(*manager.find(r.word), "1"));
    }
}

TEST(Configure, DefaultsOfARunWithOnlyAnInput) {
    parsed p = parse({"-f", input});
    ASSERT_EQ(p.error, "");
    configure const& c = p.c;
    // A default-constructed configure, used for values that parse must leave as they are.
    configure const d;
    EXPECT_TRUE(c.use_input_file);
    EXPECT_EQ(c.layout.multi_dielectric, configure::layout_arg::approx);
    EXPECT_EQ(c.table.table_online, configure::table_arg::online_all);
    EXPECT_EQ(c.spacemgr.spacemgr_type, configure::spacemgr_arg::auto_kind);
    EXPECT_EQ(c.walk.walk_type, configure::walk_arg::SS);
    EXPECT_EQ(c.spacemgr.ntask, 1);
    EXPECT_EQ(c.spacemgr.thread_num, -1);
    EXPECT_EQ(c.t, 1000);
    EXPECT_EQ(c.d, 0.1);
    // -1 marks these values as not given, to be settled later.
    for (double v :
         {c.self_precision, c.coupling_precision, c.c_ratio, c.coupling_error, c.blk_self_precision,
          c.blk_coupling_precision, c.b_ratio, c.b_net_ratio, c.layout.w, c.floating.floating_d})
        EXPECT_EQ(v, -1.0);
    EXPECT_EQ(c.output.spice, 2);
    EXPECT_EQ(c.output.outmincap, 1e-6);
    EXPECT_TRUE(c.output.std_output && c.output.enable_out_file && !c.output.enable_out_graph);
    EXPECT_EQ(c.layout.window_extension, 600.0);
    EXPECT_EQ(c.layout.oct_ratio, 0.2);
    EXPECT_EQ(c.layout.nsteps, 50);
    EXPECT_EQ(c.layout.using_parser, 1);
    EXPECT_EQ(c.layout.adj_conf_factor, 1.25);
    EXPECT_TRUE(c.layout.no_touch);
    EXPECT_EQ(c.logging.log_level, 1);
    EXPECT_EQ(c.logging.log_stream, stdout);
    EXPECT_TRUE(c.logging.enable_log);
    EXPECT_EQ(c.gauss.gauss_type, configure::gauss_arg::gauss_both);
    EXPECT_EQ(c.gauss.gauss_scale, 1.5);
    EXPECT_EQ(c.walk.multi_shooting, 2);
    EXPECT_EQ(c.floating.floating_type, configure::floating_arg::central);
    EXPECT_EQ(c.floating.floating_type_prism, configure::floating_arg::prism_forward);
    EXPECT_EQ(c.spacemgr.spacemgr_split_thr, 20);
    EXPECT_TRUE(c.rotated_cube && c.nonmanhattan_spacemgr && c.start_sampling && c.network_reduction &&
                c.enable_merge);
    EXPECT_FALSE(c.extract_level || c.breakpoint_resume || c.critical_box || c.auto_walk_type);
    EXPECT_EQ(c.output.out_file, d.output.out_file);
    EXPECT_EQ(c.logging.log_file, "");
    // After parse, the pack directory is an absolute path.
    EXPECT_FALSE(c.table.pack_dir.empty());
    EXPECT_EQ(c.table.pack_dir[0], '/');
    // Before parse, the program path and table directories hold relative placeholders.
    EXPECT_EQ(d.program_path, "./tolvar");
    EXPECT_EQ(d.table.table_single, "./Tolvar_tables");
}

TEST(Configure, DerivedProgramPathTablesAndCommand) {
    // The first word is argv[0], and the path in it is never used for the program path.
    std::vector<std::string> words = {"/any/bin/tolvar", "-f", input, "--out-file", "my out.txt"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    configure c;
    CaptureStdout();
    c.parse(static_cast<int>(words.size()), argv.data());
    // The captured output is discarded; only the fields are checked.
    GetCapturedStdout();
    // The program path comes from the running program, not from argv[0].
    std::string const self = TOLVAR_EXE;  // a sibling of this test program in the build tree
    // program_directory drops the last two path parts, so "<dir>/tests/x" yields the test
    // program's own directory; "/b/tolvar" gives "/b/tests/x", then "/b".
    std::string const expected = program_directory(self.substr(0, self.rfind('/')) + "/tests/x");
    EXPECT_EQ(c.program_path, expected);
    for (auto const* dir :
         {&c.table.table_single, &c.table.table_twolyr, &c.table.table_mullyr, &c.table.table_approx})
        EXPECT_EQ(*dir, expected + "/Tolvar_tables");
    // The command starts with a space, joins the words with spaces, and quotes any word that
    // contains a space.
    EXPECT_EQ(c.command, " /any/bin/tolvar -f " + input + " --out-file \"my out.txt\"");
}

TEST(Configure, ProgramDirectory) {
    // The last two parts are removed: the file name and the directory above it.
    EXPECT_EQ(program_directory("/opt/x/bin/prog"), "/opt/x");
    EXPECT_EQ(program_directory("/usr/local/bin/prog"), "/usr/local");
    // A name directly under the root leaves an empty string.
    EXPECT_EQ(program_directory("/prog"), "");
    // A name with no slash comes back unchanged.
    EXPECT_EQ(program_directory("prog"), "prog");
    EXPECT_EQ(program_directory(""), "");
}

TEST(Configure, ThreadNumberFromTheLayout) {
    struct row {
        int given, layout, expected;
    };
    // Given -1, the layout's count is used but raised to at least 1; a given 0 or 4 is kept as it
    // is; 1024 passes unchanged.
    const row rows[] = {{-1, 6, 6}, {-1, 0, 1}, {-1, -3, 1}, {0, 8, 0}, {4, 8, 4}, {-1, 1024, 1024}};
    for (auto const& r : rows) {
        configure c;
        c.spacemgr.thread_num = r.given;
        c.settle_thread_num(r.layout);
        EXPECT_EQ(c.spacemgr.thread_num, r.expected) << r.given << " " << r.layout;
    }
}

TEST(Configure, LayoutThreadNumberAboveTheLimitIsCutWithAWarning) {
    // The warning is written through the logger, so it is set to info on stdout first.
    logger::instance().initialize(logger::info, stdout);
    configure c;
    ::testing::internal::CaptureStderr();
    c.settle_thread_num(5000);
    std::string const err = ::testing::internal::GetCapturedStderr();
    // A layout count of 5000 is cut to the 1024 limit.
    EXPECT_EQ(c.spacemgr.thread_num, 1024);
    EXPECT_EQ(err, "WARNING: (parameter) thread-num 5000 is larger than 1024, 1024 threads are used.\n");
    // Clears the buffer so text collected in this test does not reach other tests.
    logger::instance().buffer.clear();
}

}  // namespace
}  // namespace tolvar
