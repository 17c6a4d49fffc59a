// The extraction phase of a run: jobs in master order, results recorded,
// reports written where the configuration sends them, the run summary and
// the failed cases. In-process runs use a scripted walker for known numbers;
// the end-to-end runs use the program's own walker.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/problem_manager.h"
#include "extraction/extraction_task.h"
#include "master_or_ground_walker.h"
#include "run_harness.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::make_scratch;
using testing::read_file;
using steady_clock = std::chrono::steady_clock;

// Three in four walks end on the master, the fourth on GROUND.
extraction_task::walker_builder scripted() { return testing::master_or_ground(4, 4); }

struct in_process_run {
    std::string dir = make_scratch();
    configure c;
    std::string info;

    explicit in_process_run(const char* file) {
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/" + file;
        c.output.out_file = dir + "/run.out";
        c.logging.enable_log = false;
        c.output.std_output = false;
        c.self_precision = 0.05;
        c.start_sampling = false;  // the scripted weights have fixed signs
    }

    // Prepares and extracts, with the info channel captured.
    void extract(problem_manager_impl& m) {
        ASSERT_TRUE(m.initialize());
        m.walker_builder = scripted();
        logger& log = logger::instance();
        sea::string_writer capture(&info);
        sea::writer* saved = log.both[logger::info];
        log.both[logger::info] = &capture;
        m.extract_all();
        log.both[logger::info] = saved;
        m.close_outputs();
    }
};

TEST(ExtractionRun, JobsInMasterOrderResultsAndSummary) {
    in_process_run r("extraction_three_nets.cap3d");
    r.c.output.nrc = r.dir + "/nets.rc";
    r.c.output.spice = 1;
    problem_manager_impl m(r.c);
    r.extract(m);

    // One job line per master, each followed by its task's own lines.
    std::regex const order(
        "Online Info\\. Random walk begins\\.\\.\\.\n\n"
        "Task \\(1/2\\):\nTask a: initialization costed [^\n]*\n[^T]*Task a: random walk costed [^\n]*\n\n"
        "Task \\(2/2\\):\nTask b: initialization costed [^\n]*\n[^T]*Task b: random walk costed [^\n]*\n\n"
        "Online Info\\. Random walk ends, costed [0-9.]+sec\n\n"
        "Memuse peak memory: [0-9.]+ MB\nTolvar has run 8000 walks \\(4\\.00 hops/walk\\)\n"
        "All random walks costed [0-9.]+sec in total\n");
    EXPECT_TRUE(std::regex_match(r.info, order)) << r.info;

    ASSERT_EQ(m.results.size(), 2u);
    EXPECT_EQ(m.results[0].master_name, "a");
    EXPECT_EQ(m.results[1].master_name, "b");
    // GROUND's coupling is accurate enough for "-p" after two folds.
    EXPECT_EQ(m.total_walks, 8000);
    EXPECT_EQ(m.total_hops, 32000);
    EXPECT_EQ(m.results[0].walks, 4000);
    EXPECT_EQ(m.results[0].hops, 16000);
    EXPECT_GT(m.results[0].walk_time, 0.0);

    // The out file: one block per master and the summary; the rc and SPICE
    // files hold both masters.
    std::string const out = read_file(r.c.output.out_file);
    EXPECT_NE(out.find("Tolvar has run 4000 walks (4.00 hops/walk)\n\nMaster a : "), std::string::npos)
        << out;
    EXPECT_NE(out.find("Capacitance on GROUND = "), std::string::npos);
    EXPECT_NE(out.find("Tolvar has run 8000 walks (4.00 hops/walk)\nAll random walks costed "),
              std::string::npos);
    EXPECT_NE(read_file(r.c.output.nrc)
                  .find("CIRCUIT bus\nCONCERNED_NETS a b\nNET_MAP_BEGIN\n0 GROUND\n1 a\n2 b\n"),
              std::string::npos);
    std::string const self = read_file(r.dir + "/run_c_self.net");
    EXPECT_EQ(self.substr(0, 10), "C1       a");
    EXPECT_NE(self.find("C2       b"), std::string::npos);

    // The names of everything the run wrote, for its end.
    std::string names;
    sea::string_writer w(&names);
    m.name_result_files(w);
    EXPECT_EQ(names, "Online Info. Out file: " + r.dir + "/run.out\nOnline Info. SPICE file: " + r.dir +
                         "/run_c_self.net\nOnline Info. SPICE file: " + r.dir +
                         "/run_c_couple.net\nOnline Info. Net rc file: " + r.dir + "/nets.rc\n");
}

// The scripted walker, slowed: master a's first walk sleeps, so the walks
// before master b take long. It notes when a's walks last returned and when
// b's first walk began; on one thread b's initialisation lies between.
struct slow_first_master {
    std::chrono::milliseconds nap{300};
    std::mutex mutex;
    steady_clock::time_point last_of_a, first_of_b;
    bool b_walked = false;

    extraction_task::walker_builder builder() {
        return [this](random_walker& h, const resource_package& p, const gaussian_surface&,
                      circuit_layout::window_def) {
            auto const& task = static_cast<const extraction_task&>(p);
            h.walker = std::make_unique<timed_walker>(*this, task.master, task.layout->ground);
        };
    }

    class timed_walker : public random_walker_interface {
    public:
        timed_walker(slow_first_master& o, const wire_net* master, const wire_net* ground)
            : owner_(o), inner_(master, ground, 4, 4), is_a_(master->name == "a") {}
        const std::vector<walk_finish_info>& walk() override {
            if (!is_a_) {
                std::lock_guard<std::mutex> guard(owner_.mutex);
                if (!owner_.b_walked) owner_.first_of_b = steady_clock::now();
                owner_.b_walked = true;
                return inner_.walk();
            }
            if (first_) std::this_thread::sleep_for(owner_.nap);
            first_ = false;
            const std::vector<walk_finish_info>& records = inner_.walk();
            std::lock_guard<std::mutex> guard(owner_.mutex);
            owner_.last_of_a = steady_clock::now();
            return records;
        }
        bool diel_warnings() override { return false; }
        std::vector<long long> report() override { return {}; }
        void set_seed(long long) override {}

    private:
        slow_first_master& owner_;
        testing::master_or_ground_walker inner_;
        bool is_a_;
        bool first_ = true;
    };
};

// The seconds of the first line of `text` that begins with `head` and ends in
// "<seconds>sec"; -1 when there is none.
double seconds_after(std::string const& text, std::string const& head) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("(^|\n)" + head + "([0-9]+\\.[0-9]{2})sec\n"))) return -1;
    return std::stod(m[2].str());
}

TEST(ExtractionRun, EachInitialisationCostLeavesOutTheWalksBeforeIt) {
    in_process_run r("extraction_three_nets.cap3d");
    r.c.spacemgr.thread_num = 1;  // one thread: b is prepared once a's walks have returned
    r.c.logging.enable_log = true;
    r.c.logging.log_file = r.dir + "/run.log";
    slow_first_master walks;
    {
        problem_manager_impl m(r.c);
        ASSERT_TRUE(m.initialize());
        m.walker_builder = walks.builder();
        // The info channel into a string as well as to the console and the log.
        logger& log = logger::instance();
        sea::string_writer capture(&r.info);
        sea::writer* saved = log.both[logger::info];
        sea::multi_writer both{&capture, saved};
        log.both[logger::info] = &both;
        m.extract_all();
        log.both[logger::info] = saved;
        m.close_outputs();

        ASSERT_TRUE(walks.b_walked);
        double const between = std::chrono::duration<double>(walks.first_of_b - walks.last_of_a).count();
        ASSERT_EQ(m.results.size(), 2u);
        EXPECT_GE(m.results[0].walk_time, 0.3);
        // b's initialisation ran within `between`, and the a's walks before
        // it (at least the nap) are no part of it, in the result record, on
        // the console, in the log and in the out file. The figures printed
        // with two decimals may be rounded up by half a hundredth.
        EXPECT_LE(m.results[1].init_time, between);
        std::string const out = read_file(r.c.output.out_file);
        std::string const logged = read_file(r.c.logging.log_file);
        for (auto const& [where, text, head] :
             {std::tuple{"console", r.info, "Task b: initialization costed "},
              std::tuple{"log", logged, "Task b: initialization costed "},
              std::tuple{"out file", out, "Task b: initialization cost "}}) {
            double const shown = seconds_after(text, head);
            EXPECT_GE(shown, 0.0) << where << "\n" << text;
            EXPECT_LE(shown, between + 0.005) << where << "\n" << text;
        }
    }
    // The rest of the program's tests run without a log file.
    logger::instance().ready = false;
    logger::instance().initialize(logger::info, stdout);
}

TEST(ExtractionRun, BlockRcFileAtBlockLevel) {
    in_process_run r("extraction_three_nets.cap3d");
    r.c.output.brc = r.dir + "/blocks.rc";
    problem_manager_impl m(r.c);
    r.extract(m);
    ASSERT_TRUE(m.config.extract_level);
    // Walks from block 1 of a: to itself and to GROUND's block 7.
    std::string const rc = read_file(r.c.output.brc);
    EXPECT_NE(rc.find("CIRCUIT bus\nBLOCK NUMBER 5\nC 1 1 "), std::string::npos) << rc;
    EXPECT_NE(rc.find("C 1 7 "), std::string::npos) << rc;
}

TEST(ExtractionRun, ARunWithoutResultsStillWritesItsSummaryAndFailedCases) {
    in_process_run r("extraction_all_touched.cap3d");
    r.c.output.nrc = r.dir + "/nets.rc";
    problem_manager_impl m(r.c);
    r.extract(m);
    EXPECT_TRUE(m.results.empty());
    std::string const touched =
        "WARNING: (Geometry) net net_c is touched by net net_d, the touched blocks are c1 and d1.\n";
    ASSERT_EQ(m.failed_cases, std::vector<std::string>{touched});
    std::string const out = read_file(r.c.output.out_file);
    // No walk: 0 hops per walk rather than nan.
    EXPECT_NE(out.find("Tolvar has run 0 walks (0.00 hops/walk)\nAll random walks costed "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" in total\n\nFailed cases:\n" + touched), std::string::npos) << out;
    EXPECT_EQ(read_file(r.c.output.nrc), "CIRCUIT box\nCONCERNED_NETS\nNET_MAP_BEGIN\nNET_MAP_END\n");
}

TEST(ExtractionRun, ExtractKeepsTheErrorThatEndsTheRun) {
    in_process_run r("layout_no_master.cap3d");
    problem_manager_impl m(r.c);
    EXPECT_FALSE(m.extract());
    EXPECT_EQ(m.last_error, "SYNTAX ERROR. \n");

    in_process_run fine("extraction_three_nets.cap3d");
    problem_manager_impl n(fine.c);
    n.walker_builder = scripted();
    EXPECT_TRUE(n.extract()) << n.last_error;
    EXPECT_EQ(n.results.size(), 2u);

    problem_manager_impl o(r.c);
    EXPECT_THROW(o.extract_impl(), sea::fatal_error);
}

TEST(ExtractionRunEndToEnd, BlockPrecisionsAtNetLevelAreIgnoredWithOneWarning) {
    std::string const example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
    testing::outcome const o = testing::run({"-f", example, "-pb", "0.01", "-cb", "0.02"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err,
              "WARNING: (Parameter) the block precisions (-pb, -cb) need block-level extraction, which no "
              "command-line option turns on; their stop rules are ignored.\n");
    EXPECT_EQ(o.out.find("Calculating block self cap"), std::string::npos);
    EXPECT_NE(o.out.find("Tolvar has run "), std::string::npos);
}

}  // namespace
}  // namespace tolvar
