// Walks among floating conductors: once a walker is warm, walks that land on
// floating nets, count their landings and jump off them allocate nothing.
// The layout has each kind of jump: a lone box, a lone prism, and a net of a
// box and a prism, whose jump measures each drawn point against both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/allocation_counter.h"
#include "walk_fixture.h"
#include "walker/walk_finish_info.h"

namespace tolvar {
namespace {

using walker_testing::master_package;
using walker_testing::prepared_run;
using walker_testing::turning_walker;

TEST(FloatingAllocation, WarmWalksThatLandOnFloatingNetsAllocateNothing) {
    for (const configure::walk_arg::walk_kind type : {configure::walk_arg::SS, configure::walk_arg::P4}) {
        SCOPED_TRACE("walk type " + std::to_string(type));
        prepared_run run("floating_box_and_prism.cap3d", [&](configure& s) { s.walk.walk_type = type; });
        master_package m(run, "a");
        const std::array<const wire_net*, 3> floating = {&run.net("lone_box"), &run.net("lone_prism"),
                                                         &run.net("pair")};
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(23);
        // Warm: the on-line tables are solved and the visit lists have grown.
        for (int i = 0; i < 3000; ++i) w.walk();

        std::array<long, 3> landings{};
        std::size_t most_nets = 0;
        test_support::start_counting_allocations();
        for (int i = 0; i < 3000; ++i) {
            for (const walk_finish_info& r : w.walk()) {
                most_nets = std::max(most_nets, r.visits.size());
                for (const auto& [net, count] : r.visits)
                    for (std::size_t k = 0; k < floating.size(); ++k)
                        if (net == floating[k]) landings[k] += count;
            }
        }
        EXPECT_EQ(test_support::stop_counting_allocations(), 0);
        // Every kind of jump ran while counting, and some walk landed on more
        // than one net.
        for (std::size_t k = 0; k < floating.size(); ++k) EXPECT_GT(landings[k], 0) << floating[k]->name;
        EXPECT_GE(most_nets, 2u);
    }
}

TEST(FloatingAllocation, VisitListsKeepTheirStorage) {
    const wire_net a("a", true), b("b", true), c("c", true);
    floating_visits visits;
    ++visits[&a];
    ++visits[&b];
    ++visits[&a];
    EXPECT_EQ(visits.at(&a), 2);
    EXPECT_EQ(visits.at(&b), 1);
    EXPECT_EQ(visits.count(&c), 0u);
    EXPECT_THROW(static_cast<void>(visits.at(&c)), std::out_of_range);
    // In the order the walk first landed.
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits.begin()->first, &a);

    floating_visits copy;
    copy.reserve(2);
    const std::size_t room = visits.capacity();
    test_support::start_counting_allocations();
    visits.clear();
    ++visits[&c];
    ++visits[&b];
    copy = visits;
    const long allocations = test_support::stop_counting_allocations();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(visits.capacity(), room);
    ++visits[&c];
    EXPECT_EQ(copy.at(&c), 1);
    EXPECT_EQ(visits.at(&c), 2);
}

}  // namespace
}  // namespace tolvar
