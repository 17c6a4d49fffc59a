#include "app/coupling_conditions.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "layout/circuit_layout.h"
#include "support/errors.h"

namespace tolvar {
namespace {

TEST(CouplingConditions, ScanReadsCompleteEntriesOfAnyLength) {
    const std::string long_name(5000, 'm');
    struct row {
        std::string text;
        std::vector<std::string> words;  // master and net of each entry
        std::vector<double> numbers;     // two per entry
    };
    const row rows[] = {
        {"", {}, {}},
        {"m1 n1 0.01 0.5", {"m1", "n1"}, {0.01, 0.5}},
        {"  m1\tn1\n1e-2   5e-1  * n2 2 3 ", {"m1", "n1", "*", "n2"}, {0.01, 0.5, 2, 3}},
        // Words far longer than any fixed buffer.
        {long_name + " " + long_name + "x 1 2", {long_name, long_name + "x"}, {1, 2}},
        // Trailing text that does not make four fields is ignored.
        {"m1 n1 1 2 m2 n2 3", {"m1", "n1"}, {1, 2}},
        {"m1 n1 1 2 m2 n2 x 4", {"m1", "n1"}, {1, 2}},
        {"m1 n1 1", {}, {}},
        // A number ends where its text stops reading as one; the rest starts
        // the next field.
        {"m1 n1 1 2x n2 3 4", {"m1", "n1", "x", "n2"}, {1, 2, 3, 4}},
    };
    for (const row& r : rows) {
        const std::vector<coupling_condition> entries = scan_coupling_conditions(r.text);
        ASSERT_EQ(entries.size() * 2, r.words.size()) << r.text.substr(0, 40);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].master, r.words[2 * i]);
            EXPECT_EQ(entries[i].net, r.words[2 * i + 1]);
            EXPECT_DOUBLE_EQ(entries[i].first, r.numbers[2 * i]);
            EXPECT_DOUBLE_EQ(entries[i].second, r.numbers[2 * i + 1]);
        }
    }
}

TEST(CouplingConditions, EveryEntryMustStartWithAMaster) {
    circuit_layout layout;
    std::deque<wire_net> nets;
    const std::string long_master(3000, 'q');
    for (const std::string& name : {std::string("net_a"), long_master, std::string("other")})
        nets.emplace_back(name, false);
    layout.masters = {&nets[0], &nets[1]};
    layout.all_nets = {&nets[0], &nets[1], &nets[2]};

    for (const std::string& text :
         {std::string(""), std::string("net_a other 0.01 0.1"), std::string("* other 1 2 ALL net_a 1 2"),
          long_master + " net_a 1 2", std::string("net_a other 1 2 stray words 3")})
        EXPECT_NO_THROW(check_coupling_conditions(text, layout)) << text.substr(0, 40);

    // A net that is no master, a prefix of a master's name, a wrong case.
    for (const std::string& text :
         {std::string("other net_a 1 2"), std::string("net_a other 1 2 net_ other 1 2"),
          std::string("all net_a 1 2"), long_master + "q net_a 1 2"}) {
        try {
            check_coupling_conditions(text, layout);
            ADD_FAILURE() << "accepted " << text.substr(0, 40);
        } catch (const sea::basic_error& e) {
            EXPECT_STREQ(e.what(), "Coupling stop condition must start with a master name or *");
        }
    }
}

}  // namespace
}  // namespace tolvar
