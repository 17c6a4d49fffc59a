// Inputs that once made a run walk forever, seen from outside: each run ends,
// with an error, with a master given up among the failed cases, or with its
// results; report files take their names only when a run ends well.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "extraction/extraction_task.h"
#include "run_harness.h"

namespace {

using namespace tolvar::testing;

const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";

// The example with `from` replaced by `to` (each must occur), written into a
// fresh scratch directory as "case.cap3d"; returns that directory.
std::string example_variant(std::vector<std::pair<std::string, std::string>> const& edits) {
    std::string text = read_file(example);
    for (auto const& [from, to] : edits) {
        std::size_t const at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    std::string const dir = make_scratch();
    write_file(dir + "/case.cap3d", text);
    return dir;
}

// The first line of the console output (standard output, then standard
// error) that begins with "ERROR" or "WARNING"; empty when there is none.
std::string first_report_line(outcome const& o) {
    for (std::string const* text : {&o.out, &o.err}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) return line;
    }
    return {};
}

std::set<std::string> files_in(std::string const& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The walk total of the run summary; -1 when there is none.
long long summary_walks(std::string const& text) {
    std::smatch m;
    std::regex const summary("Tolvar has run ([0-9]+) walks");
    long long walks = -1;
    for (auto it = text.cbegin(); std::regex_search(it, text.cend(), m, summary); it = m[0].second)
        walks = std::stoll(m[1].str());
    return walks;
}

TEST(RunsEnd, BadInputsEndWithAClearMessage) {
    struct row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> options;
        int status;
        // The first ERROR or WARNING line; empty: none.
        std::string line;
        // The run finished its walks: the summary is written.
        bool finished;
    };
    const row rows[] = {
        {"permittivity 0",
         {{"diel  3.9", "diel  0"}},
         {},
         1,
         "ERROR: (Geometry) medium oxide_low: permittivity 0 is not above 0.",
         false},
        {"negative permittivity",
         {{"diel  2.7", "diel  -2.7"}},
         {},
         1,
         "ERROR: (Geometry) medium oxide_high: permittivity -2.7 is not above 0.",
         false},
        // Capacitances of 1e-308 would print as 0; one of 1e101 would leave
        // the range of doubles in the squares the run forms.
        {"permittivity 1e-308",
         {{"diel  3.9", "diel  1e-308"}, {"diel  2.7", "diel  1e-308"}},
         {},
         1,
         "ERROR: (Geometry) medium oxide_low: permittivity 1e-308 lies outside 1e-100 to 1e+100, where the "
         "capacitances it gives, and the squares the run forms of them, leave the normal range of doubles; "
         "give permittivities relative to vacuum.",
         false},
        {"permittivity 1e101",
         {{"diel  2.7", "diel  1e101"}},
         {},
         1,
         "ERROR: (Geometry) medium oxide_high: permittivity 1e+101 lies outside 1e-100 to 1e+100, where the "
         "capacitances it gives, and the squares the run forms of them, leave the normal range of doubles; "
         "give permittivities relative to vacuum.",
         false},
        // net_b lies outside the reflecting window: refused before any walk.
        {"conductor outside the window",
         {{"basepoint(0, 6, 1.0)", "basepoint(30, 6, 1.0)"}},
         {},
         1,
         "ERROR: (Geometry) block wire_b of net net_b reaches beyond the window \"box\": the block spans "
         "(30, 6, "
         "1) to (40, 7, 1.6), the window (-6, -6, 0) to (16, 16, 8). Walks are reflected at this window, so "
         "the part of a master beyond it would take no charge; widen the window.",
         false},
        // A master of 1e12 um through the window is refused before any walk.
        {"a block of 1e12 through the window",
         {{"basepoint(0, 3, 1.0)\n      v1(10, 0, 0)", "basepoint(0, 3, 1.0)\n      v1(1e12, 0, 0)"}},
         {},
         1,
         "ERROR: (Geometry) the layout reaches 1e+12 um from x = 0. Walk space ends at -1e+09 and 1e+09 um, "
         "which also stand for nowhere, so every x and y must lie between them. Lengths are micrometres; "
         "give x and y from near 0.",
         false},
        {"log on a full device",
         {},
         {"--log-file", "/dev/full"},
         1,
         "ERROR: the log could not be written to \"/dev/full\": No space left on device.",
         true},
    };
    for (const row& r : rows) {
        std::string const dir = example_variant(r.edits);
        std::vector<std::string> args = {"-f", dir + "/case.cap3d"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const outcome o = run(args, dir);
        EXPECT_EQ(o.status, r.status) << r.what << "\n" << o.out << o.err;
        EXPECT_EQ(first_report_line(o), r.line) << r.what;
        EXPECT_EQ(summary_walks(o.out) >= 0, r.finished) << r.what;
    }
}

TEST(RunsEnd, AMasterNoWalkEndsOnEndsTheRun) {
    // A block spanned downwards from its base point; whether it is read as
    // the box above or as an empty one, the run ends.
    std::string const dir = example_variant(
        {{"basepoint(0, 6, 1.0)\n      v1(10, 0, 0)\n      v2(0, 1, 0)\n      hvector(0, 0, 0.6)",
          "basepoint(0, 6, 1.6)\n      v1(10, 0, 0)\n      v2(0, 1, 0)\n      hvector(0, 0, -0.6)"}});
    const outcome o = run({"-f", dir + "/case.cap3d"}, dir);
    EXPECT_GE(summary_walks(o.out), 0) << o.out << o.err;
}

// The values of the "Capacitance on <net> = <value> F" lines of an out file,
// in their order.
std::vector<double> capacitances(std::string const& out_file) {
    std::string const text = read_file(out_file);
    std::regex const line("Capacitance on [^ ]+ = ([^ ]+) F");
    std::vector<double> values;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        values.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    return values;
}

TEST(RunsEnd, PermittivitiesScaledAllAlikeEndWithTheCapacitancesScaled) {
    // Capacitance scales with the permittivities scaled all alike: the run
    // with the permittivities scaled ends with the same walks and every
    // value scaled, however far below the 1e-10 of the geometric tolerance
    // the permittivities lie, down to the lowest one accepted, and up to the
    // highest. A power of two keeps the ratios of different permittivities
    // exact.
    struct row {
        double low, high;  // the two layers' permittivities before scaling
        double scale;
    };
    const row rows[] = {
        {1, 1, 1e-12},
        {1, 1, 1e-100},
        {1, 1, 1e100},
        {3.9, 2.7, std::ldexp(1.0, -40)},
    };
    auto const with = [](double low, double high) {
        char low_text[64], high_text[64];
        std::snprintf(low_text, sizeof low_text, "diel  %.17g", low);
        std::snprintf(high_text, sizeof high_text, "diel  %.17g", high);
        return example_variant({{"diel  3.9", low_text}, {"diel  2.7", high_text}});
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.low) + ", " + std::to_string(r.high) + " x " + std::to_string(r.scale));
        std::string const ordinary = with(r.low, r.high), tiny = with(r.low * r.scale, r.high * r.scale);
        const outcome a = run({"-f", "case.cap3d", "-n", "2"}, ordinary);
        ASSERT_EQ(a.status, 0) << a.out << a.err;
        const outcome b = run({"-f", "case.cap3d", "-n", "2"}, tiny);
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_EQ(summary_walks(b.out), summary_walks(a.out));
        std::vector<double> const expected = capacitances(ordinary + "/case.cap3d.out");
        std::vector<double> const values = capacitances(tiny + "/case.cap3d.out");
        ASSERT_EQ(values.size(), expected.size());
        ASSERT_FALSE(values.empty());
        // Both are printed to seven digits.
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i] / r.scale, expected[i], 1e-6 * std::fabs(expected[i])) << i;
    }
}

// Under a sanitizer every walk costs many times more; a smaller team keeps
// that build's suite short and still far exceeds the machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long long large_team = 64;
#else
constexpr long long large_team = 1024;
#endif

TEST(RunsEnd, ATeamFarLargerThanTheMachineWalksLittleMoreThanItsTargetsNeed) {
    // The machine's threads walk the team's walkers in turn. The team
    // walks at least one round of every walker and stops at the first
    // round past what its target needs: it walks what one walker needs and
    // at most one round of its walkers more.
    std::string const dir = example_variant({{"<capacitance> net_b </capacitance>", ""}});
    const outcome one = run({"-f", dir + "/case.cap3d", "-n", "1", "-p", "0.05"}, dir);
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    const outcome o = run({"-f", dir + "/case.cap3d", "-n", std::to_string(large_team), "-p", "0.05"}, dir);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    long long const walks = summary_walks(o.out);
    long long const fold = tolvar::extraction_task::fold_interval(static_cast<int>(large_team));
    EXPECT_GE(walks, large_team * fold);
    EXPECT_LE(walks, summary_walks(one.out) + large_team * fold);
}

// Starts the program in `dir` with both streams into one pipe, reads its
// output until a line begins with `wanted`, then ends it with SIGTERM and
// reads what it writes until it has ended.
struct interrupted {
    std::string line;  // the line found; empty when the output ended first
    std::string output;
    int status = -1;
};

interrupted run_until(std::vector<std::string> args, std::string const& dir, std::string const& wanted) {
    interrupted r;
    background_run run(std::move(args), dir);
    if (run.wait_for(wanted)) {
        // The line found is the last one read.
        std::size_t const before = run.output.rfind('\n', run.output.size() - 2);
        r.line = run.output.substr(before == std::string::npos ? 0 : before + 1);
        // Read on to the end: a closed pipe would end the program by
        // another signal first.
        run.signal(SIGTERM);
    }
    r.status = run.finish();
    r.output = run.output;
    return r;
}

TEST(RunsEnd, ATargetOutOfReachIsWarnedAndAnInterruptedRerunKeepsTheEarlierResult) {
    std::string const dir = example_variant({});
    write_file(dir + "/x.out", "an earlier result\n");
    write_file(dir + "/x_c_self.net", "earlier self cards\n");
    const interrupted r =
        run_until({"-f", dir + "/case.cap3d", "-p", "0.000000000001", "-spice", "--out-file", "x.out"}, dir,
                  "WARNING: master net_a needs about ");
    ASSERT_NE(r.line, "") << r.output;
    EXPECT_NE(r.line.find(" walks to reach the relative error 1e-12; at this run's pace of about "),
              std::string::npos)
        << r.line;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/x.out"), "an earlier result\n");
    EXPECT_EQ(read_file(dir + "/x_c_self.net"), "earlier self cards\n");
    // No temporary file is left beside them.
    EXPECT_EQ(files_in(dir),
              (std::set<std::string>{"case.cap3d", "case.cap3d.log", "x.out", "x_c_self.net"}));
}

TEST(RunsEnd, ARunThatEndsWellReplacesTheEarlierResult) {
    std::string const dir = example_variant({});
    write_file(dir + "/case.cap3d.out", "an earlier result\n");
    const outcome o = run({"-f", dir + "/case.cap3d", "-spice"}, dir);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(read_file(dir + "/case.cap3d.out").rfind("Command: ", 0), 0u);
    EXPECT_NE(read_file(dir + "/case.cap3d_c_self.net"), "");
    EXPECT_EQ(o.files, (std::set<std::string>{"case.cap3d", "case.cap3d.log", "case.cap3d.out",
                                              "case.cap3d_c_self.net", "case.cap3d_c_couple.net"}));
}

}  // namespace
