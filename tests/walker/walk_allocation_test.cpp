// The walk is the hot path: once a walker's buffers, its on-line tables and
// the shared caches are warm, whole walks allocate nothing, for the single
// walk and for a mirrored group alike.
#include <gtest/gtest.h>

#include "common/allocation_counter.h"
#include "walk_fixture.h"

namespace tolvar {
namespace {

using walker_testing::master_package;
using walker_testing::prepared_run;
using walker_testing::turning_walker;

long allocations_of_walks(turning_walker& w, int walks) {
    test_support::start_counting_allocations();
    for (int i = 0; i < walks; ++i) w.walk();
    return test_support::stop_counting_allocations();
}

TEST(WalkAllocation, WarmWalksAllocateNothing) {
    struct allocation_case {
        const char* file;
        configure::walk_arg::walk_kind type;
    };
    const allocation_case cases[] = {{"walker_plates.cap3d", configure::walk_arg::SS},
                                     {"walker_plates.cap3d", configure::walk_arg::P4},
                                     {"walker_conformal.cap3d", configure::walk_arg::SS}};
    for (const allocation_case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " walk type " + std::to_string(c.type));
        prepared_run run(c.file, [&](configure& settings) { settings.walk.walk_type = c.type; });
        master_package m(run, "a");
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(17);
        // Warm: every on-line table these walks meet is solved and cached.
        for (int i = 0; i < 3000; ++i) w.walk();
        w.set_seed(17);
        EXPECT_EQ(allocations_of_walks(w, 3000), 0);
    }
}

}  // namespace
}  // namespace tolvar
