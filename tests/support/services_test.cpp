/*
 * Checks three support services through their visible output: a timer's elapsed nanoseconds
 * rendered as text through a string_writer, path joining, and memory figures parsed from process
 * stat text with a given page size. Each test builds its input directly, so only the last test
 * depends on the running process, which it reads itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/memusage.h"
#include "support/path.h"
#include "support/timer.h"
#include "support/writer.h"

namespace tolvar::sea {
namespace {

TEST(Timer, TextOfElapsedTime) {
    struct row {
        long long nanoseconds;
        const char* text;
    };
    // 3,725,500,000,000 ns is 3725.5 s, so 1 hour, 2 minutes and 5.50 seconds; 7,000,000 ns is
    // 0.007 s, below one hundredth, so it prints as zero.
    const row rows[] = {
        {3'725'500'000'000LL, "1hr2min5.50sec"},
        {59'999'000'000LL, "59.99sec"},  // hundredths truncate
        {0, "0.00sec"},
        {120'000'000'000LL, "2min0.00sec"},
        {3'600'000'000'000LL, "1hr0.00sec"},  // zero minutes are left out
        {7'000'000LL, "0.00sec"},
        {10'000'000LL, "0.01sec"},
    };
    for (auto const& r : rows) {
        basic_timer<> t;
        t.elapsed = r.nanoseconds;
        std::string s;
        string_writer w(&s);
        t.write_to(w);
        EXPECT_EQ(s, r.text) << r.nanoseconds;
    }
}

TEST(Timer, AccumulatesAcrossSteps) {
    basic_timer<> t;
    t.restart();
    t.end();
    long long const first = t.elapsed;
    t.begin();
    t.end();
    // end() adds the span since begin() to elapsed rather than replacing it, so a second step can
    // only grow the total.
    EXPECT_GE(t.elapsed, first);
    t.restart();
    EXPECT_EQ(t.elapsed, 0);
}

TEST(PathJoin, Cases) {
    struct row {
        const char *directory, *name, *joined;
    };
    // An absolute name replaces the directory, an empty side yields the other, and a slash is
    // added only when the directory lacks one.
    const row rows[] = {
        {"tables", "", "tables/"}, {"tables/", "", "tables/"}, {"", "name", "name"}, {"", "", ""},
        {"a", "/b", "/b"},         {"a", "b", "a/b"},          {"a/", "b", "a/b"},   {"/", "b", "/b"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(path::join(r.directory, r.name), r.joined) << r.directory << " + " << r.name;
}

// A stat line whose program name holds blanks and a ')' must not shift the fields.
std::string stat_line(const char* name, unsigned long long vsize, long long pages) {
    std::string s = "1234 (" + std::string(name) + ") R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ";
    return s + std::to_string(vsize) + " " + std::to_string(pages) + " 18446744073709551615 1 2 3\n";
}

TEST(Memusage, FiguresFromTheStatText) {
    memusage m;
    // Figures come out in KiB: 8,388,608 bytes of vsize give 8192, and 1000 resident pages of 4096
    // bytes give 4000.
    m.update_from(stat_line("tolvar", 8192ULL * 1024, 1000), 4096);
    EXPECT_DOUBLE_EQ(m.vsize, 8192.0);
    EXPECT_DOUBLE_EQ(m.rss, 4000.0);
    m.update_from(stat_line("odd name) with (parens", 2048, 7), 4096);
    EXPECT_DOUBLE_EQ(m.vsize, 2.0);
    EXPECT_DOUBLE_EQ(m.rss, 28.0);
    // Text that cannot be parsed sets both figures to zero.
    m.update_from("garbage", 4096);
    EXPECT_EQ(m.vsize, 0.0);
    EXPECT_EQ(m.rss, 0.0);
}

TEST(Memusage, PeakKeepsTheLargestAndTheUnitFollowsTheResidentSet) {
    memusage m;
    m.update_from(stat_line("p", 0, 200000), 4096);  // 800000 KiB: above 512 MiB
    double const peak = m.peak;
    EXPECT_GE(peak, 800000.0);
    std::string s;
    string_writer w(&s);
    m.write_peak_to(w);
    char expected[64];
    std::snprintf(expected, sizeof expected, "peak memory: %.2f GB", peak / 1048576.0);
    EXPECT_EQ(s, expected);

    m.update_from(stat_line("p", 0, 10), 4096);  // a smaller resident set keeps the peak
    EXPECT_EQ(m.peak, peak);
    EXPECT_DOUBLE_EQ(m.rss, 40.0);
    s.clear();
    m.write_peak_to(w);
    // Peak stays at 800000 KiB, but with the resident set now 40 KiB the unit switches to MB, so
    // the unit is picked from rss rather than from the peak.
    std::snprintf(expected, sizeof expected, "peak memory: %.2f MB", peak / 1024.0);
    EXPECT_EQ(s, expected);
}

TEST(Memusage, ReadsThisProcess) {
    memusage m;
    m.update();
    EXPECT_GT(m.vsize, 0.0);
    EXPECT_GT(m.rss, 0.0);
    // Peak is kept at least as large as any resident set read so far.
    EXPECT_GE(m.peak, m.rss);
}

}  // namespace
}  // namespace tolvar::sea
