// The coupling stop criteria of a master, from "-e" or from the coupling
// conditions.

#include "extraction/stop_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;

// Each item becomes "net:rel_err:min_ratio ", with both numbers cut to the first four characters
// of std::to_string: 0.05 gives "0.05" and 0.2 gives "0.20".
std::string listing(const stop_manager& s) {
    std::string text;
    for (const stop_manager::Item& i : s.items)
        text += i.net->name + ":" + std::to_string(i.rel_err).substr(0, 4) + ":" +
                std::to_string(i.min_ratio).substr(0, 4) + " ";
    return text;
}

TEST(StopManager, ItemsFromTheErrorOptionOrTheConditions) {
    prepared_run run;
    // A floating net never gets an item.
    run.net("c").floating = true;
    const wire_net* a = &run.net("a");
    const wire_net* b = &run.net("b");
    struct row {
        const char* what;
        double e;
        std::string conditions;
        const wire_net* master;
        std::string items;  // in the layout's net order: GROUND, a, b, c
    };
    // With e at 0 or above, every non-floating net other than the master gets e and a ratio of 0;
    // with e of -1, the conditions are read in groups of four fields (master or * or ALL, net,
    // target, ratio), and a group for another master, an unknown net or a short tail adds nothing.
    const row rows[] = {
        {"-e: every other non-floating net", 0.05, "* * 0.1 0.2", a, "GROUND:0.05:0.00 b:0.05:0.00 "},
        {"all nets, the master too", -1, "* * 0.1 0.2", a, "GROUND:0.10:0.20 a:0.10:0.20 b:0.10:0.20 "},
        {"ALL and a named net", -1, "ALL b 0.1 0", b, "b:0.10:0.00 "},
        {"another master's condition", -1, "b GROUND 0.1 0", a, ""},
        {"no duplicate check", -1, "a b 0.1 0 * b 0.2 0", a, "b:0.10:0.00 b:0.20:0.00 "},
        {"three fields make none", -1, "a b 0.1", a, ""},
        {"no such net", -1, "a x 0.1 0", a, ""},
    };
    for (const row& r : rows) {
        run.settings.coupling_error = r.e;
        run.settings.set_coupling_error = r.conditions;
        stop_manager s;
        captured_channels log;
        // The stop options are rebuilt from the settings for each row, so each manager sees only
        // that row's -e and conditions.
        s.initialize(stop_options_of(run.settings), run.layout, r.master);
        EXPECT_EQ(listing(s), r.items) << r.what;
        // One debug line holding "criterion of " is logged for each item kept.
        EXPECT_EQ(count_of(log.text[logger::debug], "criterion of "), s.items.size()) << r.what;
    }
}

TEST(StopManager, ATargetThatCanNeverBeMetIsDroppedWithOneWarning) {
    prepared_run run;
    // The targets 0 and -0.5 are dropped with one warning each, while "a b 0.1 0" stays.
    run.settings.set_coupling_error = "* * 0 0 a b 0.1 0 a GROUND -0.5 0";
    stop_manager s;
    captured_channels log;
    s.initialize(stop_options_of(run.settings), run.layout, &run.net("a"));
    EXPECT_EQ(listing(s), "b:0.10:0.00 ");
    EXPECT_EQ(
        log.warn(),
        "WARNING: (Parameter) the coupling error target 0 of \"* *\" can never be met; the condition is "
        "ignored.\n"
        "WARNING: (Parameter) the coupling error target -0.5 of \"a GROUND\" can never be met; the "
        "condition is ignored.\n");
}

}  // namespace
}  // namespace tolvar
