// The breakpoint-resume document through whole in-process runs with the
// program's own walker: a second run of the same input continues from the
// first one's sums, with its error shrinking as the walks grow; a changed,
// damaged or unwritable document changes nothing of the results.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/json_document.h"
#include "common/scratch_dir.h"
#include "regression_harness.h"

namespace tolvar::regression {
namespace {

using test_support::scratch_dir;
using test_support::working_directory;

const std::string fixture = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
constexpr const char* bkt = "extraction_three_nets.cap3d.bkt";

struct run_outcome {
    std::map<std::string, tolvar_result> results;
    long long walks = 0;
    std::string log, out;
};

// A run with resume on in the working directory; the out and log files go
// there too.
run_outcome run(const std::string& input, double self_precision, int threads, bool consistency = false) {
    run_hooks hooks;
    hooks.adjust = [&](configure& c) {
        c.output.out_file = "run.out";
        c.logging.enable_log = true;
        c.logging.log_file = "run.log";
        c.logging.log_level = 2;  // warnings and errors
        c.spacemgr.consistency = consistency;
        c.self_precision = self_precision;
        c.breakpoint_resume = true;
    };
    const run_record record = run_in_process(input, threads, hooks);
    run_outcome o;
    for (tolvar_result const& r : record.results) o.results[r.master_name] = r;
    o.walks = record.walks;
    o.log = read_text("run.log");
    o.out = record.out;
    return o;
}

Json::Value document() { return test_support::parse_json(read_text(bkt)); }

// Walks stored for a master: the counts of its entry for itself.
long long stored_walks(const Json::Value& root, const std::string& master) {
    for (Json::Value const& e : root["net_results"][master])
        if (e["dest_net"].asString() == master) {
            long long n = 0;
            for (Json::Value const& k : e["task.npath_array"]) n += k.asInt64();
            return n;
        }
    return -1;
}

std::size_t count_of_warnings(const std::string& log) {
    std::size_t n = 0;
    for (std::size_t at = log.find("WARNING"); at != std::string::npos; at = log.find("WARNING", at + 1)) ++n;
    return n;
}

const tolvar_result::item& self_item(const tolvar_result& r) { return r.items.front(); }

TEST(BreakpointResumeRun, ASecondRunContinuesFromTheFirstsSums) {
    scratch_dir dir;
    working_directory here(dir.path);
    double const p = 0.006;
    run_outcome const first = run(fixture, p, 2);
    EXPECT_EQ(first.log.find("WARNING"), std::string::npos) << first.log;
    Json::Value root = document();
    EXPECT_EQ(root["nwalks"].asInt64(), first.walks);
    for (auto const& [name, r] : first.results) EXPECT_EQ(stored_walks(root, name), r.walks) << name;

    // Half the error needs four times the walks; 1/sqrt(2) of it, twice.
    run_outcome const second = run(fixture, p / std::sqrt(2.0), 2);
    EXPECT_EQ(second.log.find("WARNING"), std::string::npos) << second.log;
    root = document();
    ASSERT_EQ(second.results.size(), first.results.size());
    for (auto const& [name, r2] : second.results) {
        tolvar_result const& r1 = first.results.at(name);
        SCOPED_TRACE(name);
        EXPECT_GE(r1.walks, 20000);
        // The second run starts from the first one's walks and about doubles them.
        EXPECT_GE(r2.walks, 3 * r1.walks / 2);
        EXPECT_LE(r2.walks, 3 * r1.walks);
        EXPECT_EQ(stored_walks(root, name), r2.walks);
        auto const& s1 = self_item(r1);
        auto const& s2 = self_item(r2);
        EXPECT_LE(s2.rel_err, p / std::sqrt(2.0));
        // The error falls as one over the square root of all walks.
        double const expected =
            s1.rel_err * std::sqrt(static_cast<double>(r1.walks) / static_cast<double>(r2.walks));
        EXPECT_NEAR(s2.rel_err, expected, 0.2 * expected);
        EXPECT_TRUE(agree({s1.value, s1.rel_err * s1.value}, {s2.value, s2.rel_err * s2.value}))
            << s1.value << " " << s2.value;
    }
    EXPECT_EQ(root["nwalks"].asInt64(), second.walks);
}

TEST(BreakpointResumeRun, AChangedDamagedOrUnwritableDocumentLeavesTheResultsAsAFreshRunsAre) {
    // One thread, so that runs repeat exactly.
    double const p = 0.02;
    // A fresh run, its document set aside.
    scratch_dir fresh_dir;
    run_outcome fresh;
    {
        working_directory here(fresh_dir.path);
        fresh = run(fixture, p, 1);
    }
    auto const same_as_fresh = [&fresh](const run_outcome& o) {
        if (o.results.size() != fresh.results.size()) return false;
        for (auto const& [name, r] : fresh.results)
            if (o.results.at(name).walks != r.walks ||
                self_item(o.results.at(name)).value != self_item(r).value)
                return false;
        return true;
    };

    scratch_dir dir;
    working_directory here(dir.path);
    // The same layout with one more comment line: another digest, the same
    // document name.
    std::filesystem::copy_file(fresh_dir / bkt, bkt);
    std::ofstream(std::string("extraction_three_nets.cap3d")) << "// changed\n" << read_text(fixture);
    run_outcome const changed = run("extraction_three_nets.cap3d", p, 1);
    EXPECT_TRUE(same_as_fresh(changed));
    EXPECT_EQ(changed.log.find("WARNING"), std::string::npos);  // another input's document is no damage

    std::ofstream(bkt, std::ios::trunc) << "{\"casefile_md5\": [";
    run_outcome const damaged = run(fixture, p, 1);
    EXPECT_TRUE(same_as_fresh(damaged));
    EXPECT_EQ(count_of_warnings(damaged.log), 1u) << damaged.log;
    EXPECT_NE(damaged.log.find(std::string("WARNING: breakpoint-resume file ") + bkt + " is damaged"),
              std::string::npos)
        << damaged.log;
    EXPECT_EQ(document()["nwalks"].asInt64(), fresh.walks);  // and replaced by a sound one

    std::filesystem::remove(bkt);
    std::filesystem::create_directory(bkt);
    run_outcome const unwritable = run(fixture, p, 1);
    EXPECT_TRUE(same_as_fresh(unwritable));
    EXPECT_NE(unwritable.out.find(std::string("\nError when writing date to ") + bkt +
                                  "(breakpoint-resume file),check if you have write pemission!.\n\n"),
              std::string::npos)
        << unwritable.out;
}

TEST(BreakpointResumeRun, ConsistencyModeLeavesTheDocumentAside) {
    scratch_dir dir;
    working_directory here(dir.path);
    run_outcome const first = run(fixture, 0.02, 3, true);
    run_outcome const second = run(fixture, 0.02, 3, true);
    ASSERT_FALSE(first.results.empty());
    for (auto const& [name, r] : first.results) {
        EXPECT_EQ(second.results.at(name).walks, r.walks) << name;
        EXPECT_EQ(self_item(second.results.at(name)).value, self_item(r).value) << name;
        EXPECT_EQ(stored_walks(document(), name), r.walks) << name;
    }
}

}  // namespace
}  // namespace tolvar::regression
