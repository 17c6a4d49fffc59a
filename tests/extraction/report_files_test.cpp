// The capacitance reports, character for character, from results made by
// hand.

#include "extraction/report_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;
using item = tolvar_result::item;

// The fixed times and counts make the timing lines predictable: 25000 hops over 1000 walks print
// as 25.00 hops/walk.
tolvar_result result(const std::string& master, std::vector<item> items, long long walks = 1000,
                     long long hops = 25000) {
    tolvar_result r;
    r.master_name = master;
    r.items = std::move(items);
    r.init_time = 0.125;
    r.walk_time = 2.5;
    r.walks = walks;
    r.hops = hops;
    return r;
}

TEST(OutFile, OneBlockPerMasterWithCapacitancesByMagnitude) {
    // Items print in order of magnitude. In b's block x (3e−16) comes before b (1e−16), while the
    // "Master b" line still shows b's own total. Zero walks print 0.00 hops/walk.
    std::vector<tolvar_result> results{
        result("a", {{"a", 2e-16, 0.01}, {"GROUND", -1.5e-16, 0.02}, {"b", -5e-17, 0.125}}),
        // A coupling larger than the master's total: the master is found by name.
        result("b", {{"b", 1e-16, 0.01}, {"x", -3e-16, 0.5}}, 0, 0),
    };
    std::string text;
    sea::string_writer out(&text);
    write_out_file(results, false, out);
    EXPECT_EQ(text,
              "Task a: initialization cost 0.12sec\n"
              "Task a: random walk cost 2.50sec\n"
              "Tolvar has run 1000 walks (25.00 hops/walk)\n\n"
              "Master a :    2.000e-16F\n\n"
              "Capacitance on a = 2.000000e-16 F\n"
              "Capacitance on GROUND = -1.500000e-16 F\n"
              "Capacitance on b = -5.000000e-17 F\n"
              "\n\n"
              "Task b: initialization cost 0.12sec\n"
              "Task b: random walk cost 2.50sec\n"
              "Tolvar has run 0 walks (0.00 hops/walk)\n\n"
              "Master b :    1.000e-16F\n\n"
              "Capacitance on x = -3.000000e-16 F\n"
              "Capacitance on b = 1.000000e-16 F\n"
              "\n\n");
    // The items stay sorted.
    EXPECT_EQ(results[1].items[0].name, "x");

    text.clear();
    // With errors on, each line adds the relative error as a percentage: 0.01 prints as 1.00% and
    // 1 as 100.00%.
    std::vector<tolvar_result> one{result("a", {{"a", 2e-16, 0.01}, {"b", -5e-17, 1}})};
    write_out_file(one, true, out);
    EXPECT_NE(text.find("Capacitance on a = 2.000000e-16 F  +/-  1.00%\n"
                        "Capacitance on b = -5.000000e-17 F  +/- 100.00%\n"),
              std::string::npos)
        << text;
}

TEST(NetRcFile, NumbersGroundThenMastersThenOtherNets) {
    // GROUND is numbered 0 and the masters follow in result order, as 1 and 2. Other nets then get
    // numbers as first seen, so c is 3 and the digit-only "12" is 4. Row a drops c because 1e−22 <
    // 1e−6 · 2e−16, and row b drops "12" because 0.5e−22 < 1e−22.
    std::vector<tolvar_result> results{
        result("a", {{"a", 2e-16, 0.01}, {"GROUND", -1e-16, 0.02}, {"b", -5e-17, 0.125}, {"c", -1e-22, 0.5}}),
        result("b", {{"b", 1e-16, 0.01}, {"a", -3e-16, 0.03}, {"12", -0.5e-22, 0.5}}),
    };
    std::string text;
    sea::string_writer rc(&text);
    write_net_rc(results, "bus", 1e-6, false, rc);
    EXPECT_EQ(text,
              "CIRCUIT bus\n"
              "CONCERNED_NETS a b\n"
              "NET_MAP_BEGIN\n"
              "0 GROUND\n"
              "1 a\n"
              "2 b\n"
              "3 c\n"
              "4 12\n"
              "NET_MAP_END\n"
              // c is below a millionth of a's total; the master of row b is b,
              // although a outweighs it.
              "C 1 1     2.00000e-16  1.00%\n"
              "C 1 0    -1.00000e-16  2.00%\n"
              "C 1 2    -5.00000e-17 12.50%\n"
              "C 2 2     1.00000e-16  1.00%\n"
              "C 2 1    -3.00000e-16  3.00%\n");

    // No GROUND item, network reduction on (no percentages), a value exactly
    // at the threshold written.
    text.clear();
    // The threshold is 1e−6 · 1e−16 = 1e−22, which b equals exactly, so b is written. With no
    // GROUND item there is no "0 GROUND" entry.
    std::vector<tolvar_result> plain{result("a", {{"a", 1e-16, 0.01}, {"b", -1e-22, 0.5}})};
    write_net_rc(plain, "w", 1e-6, true, rc);
    EXPECT_EQ(text,
              "CIRCUIT w\nCONCERNED_NETS a\nNET_MAP_BEGIN\n1 a\n2 b\nNET_MAP_END\n"
              "C 1 1     1.00000e-16\nC 1 2    -1.00000e-22\n");

    text.clear();
    // Empty results still give the header, with CONCERNED_NETS followed by no names.
    write_net_rc({}, "w", 1e-6, false, rc);
    EXPECT_EQ(text, "CIRCUIT w\nCONCERNED_NETS\nNET_MAP_BEGIN\nNET_MAP_END\n");
}

TEST(BlockRcFile, MergedBlockItemsNumberedByTheirNames) {
    prepared_run run;  // blocks named 7, 1, 2, 3, 4
    tolvar_result r = result("a", {{"a", 2e-16, 0.01}});
    // The two 1–3 items merge to −5e−17. Their absolute errors, 2e−18 and 6e−18, combine as
    // √40·1e−18 ≈ 6.32e−18, which is 12.65% of 5e−17. The 2–7 item is at the threshold 1e−6 ·
    // 2e−16.
    r.block_items = {{"1", "3", -2e-17, 0.1},
                     {"1", "1", 1e-16, 0.01},
                     {"1", "3", -3e-17, 0.2},
                     {"wire", "1", 1e-17, 0.5},
                     {"2", "7", -2e-22, 0.5}};
    std::vector<tolvar_result> results{r};
    std::string text;
    sea::string_writer rc(&text);
    write_block_rc(results, run.layout, 1e-6, false, rc);
    EXPECT_EQ(text,
              "CIRCUIT bus\n"
              "BLOCK NUMBER 5\n"
              "C 1 3   -5.000e-17 12.65%\n"
              "C 1 1    1.000e-16  1.00%\n"
              "C 0 1    1.000e-17 50.00%\n"    // a name without a number is block 0
              "C 2 7   -2.000e-22 50.00%\n");  // at the threshold: written
    // All five original block items stay in `unmerged_block_items`, even though only four lines
    // are written.
    EXPECT_EQ(results[0].unmerged_block_items.size(), 5u);
}

TEST(SpiceFiles, SelfCardsAndCouplingsWrittenOnce) {
    // Self cards are sorted by name, so m1 becomes C1 and `results` itself is reordered. Couplings
    // are written as magnitudes. The "1" and "" items both go to node 0 and add up to 3e−17. lone,
    // at 1e−22, is below 1e−6 · 2e−16 and is dropped. m3 has no coupling card.
    std::vector<tolvar_result> results{
        result("m2", {{"m2", 3e-16, 0.01},
                      {"m1", -1e-16, 0.01},
                      {"zz", -2e-16, 0.1},
                      {"1", -1e-17, 0.1},
                      {"", -2e-17, 0.1}}),
        result("m1", {{"x", -4e-16, 0.01}, {"m1", 2e-16, 0.01}, {"m2", -1e-16, 0.01}, {"lone", -1e-22, 0.1}}),
        result("m3", {{"m3", 1e-16, 0.01}}),
    };
    std::string self, couple;
    sea::string_writer s(&self), c(&couple);
    write_spice(results, 1e-6, s, c);
    EXPECT_EQ(self,
              "C1       m1             GND            2.00000e-16    \n"
              "C2       m2             GND            3.00000e-16    \n"
              "C3       m3             GND            1.00000e-16    \n");
    // m1-m2 once, from m1; digit-only and empty names go to node 0 together;
    // lone is below a millionth of m1.
    EXPECT_EQ(couple,
              "C1       m1             x              4.00000e-16    \n"
              "C2       m1             m2             1.00000e-16    \n"
              "C3       m2             zz             2.00000e-16    \n"
              "C4       m2             0              3.00000e-17    \n");
    EXPECT_EQ(results[0].master_name, "m1");
}

TEST(SpiceFiles, LongNamesAreCutToTheCardBuffer) {
    // The 2000-character name is cut on the self card, and with no couplings the coupling file
    // stays empty.
    std::vector<tolvar_result> results{
        result(std::string(2000, 'n'), {{std::string(2000, 'n'), 1e-16, 0.01}})};
    std::string self, couple;
    sea::string_writer s(&self), c(&couple);
    write_spice(results, 1e-6, s, c);
    EXPECT_EQ(self.size(), 1024u);  // 1023 characters and the line end
    EXPECT_EQ(couple, "");
}

}  // namespace
}  // namespace tolvar
