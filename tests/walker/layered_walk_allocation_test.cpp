// Walks of the layered dielectric modes, over table files computed by the
// layered-cube solver, allocate nothing once the walker's buffers are warm:
// every hop through the layered tables, and the octant hops of later steps
// through a conformal box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/allocation_counter.h"
#include "common/solver_tables.h"
#include "common/table_files.h"
#include "walk_fixture.h"

namespace tolvar {
namespace {

using walker_testing::master_package;
using walker_testing::prepared_run;

// Only allocations made during these walks count: counting starts after the caller's warm-up and
// stops before the count is returned.
template <class Walker>
long allocations_of_walks(Walker& w, int walks) {
    test_support::start_counting_allocations();
    for (int i = 0; i < walks; ++i) w.walk();
    return test_support::stop_counting_allocations();
}

template <class Index>
void expect_warm_walks_allocate_nothing(const char* file, configure::layout_arg::dielectric_mode mode) {
    SCOPED_TRACE(std::string(file) + ", mode " + std::to_string(mode));
    testing::scratch_folder tables;
    testing::home_guard home(tables / "home");
    // A plain run of the file is opened only to read its permittivity list. The five entries at
    // each end are skipped, and the rest become the stack the layered tables are solved for. The
    // block ends that run before the layered run is built.
    std::vector<double> stack;
    {
        prepared_run plain(file);
        const auto& eps = plain.layout.layers.eps;
        for (std::size_t k = 5; k + 5 < eps.size(); ++k) stack.push_back(eps[k].value);
    }
    testing::solver_tables::write_run_tables(tables / "layered/", mode, stack);
    // The layered run turns the online table off and points both the two-layer and the multi-layer
    // table folders at the tables just written.
    prepared_run run(file, [&](configure& c) {
        c.layout.multi_dielectric = mode;
        c.table.table_online = configure::table_arg::none;
        c.table.table_twolyr = c.table.table_mullyr = tables / "layered";
    });
    master_package m(run, "a");
    default_walker<Index, default_transfer_domain<true>> w(m.package, m.package.surface, m.window());
    // 2000 uncounted walks size the walker's buffers. Reseeding with 17 makes the counted walks
    // start from the same random state as the warm-up did.
    w.set_seed(17);
    for (int i = 0; i < 2000; ++i) w.walk();
    w.set_seed(17);
    EXPECT_EQ(allocations_of_walks(w, 2000), 0);
}

// Each layered index is paired with its mode: one slot for two, three slots for four, and the
// interpolated one-slot index for approx2. The conformal file is run with the one-slot index.
TEST(LayeredWalkAllocation, WarmWalksAllocateNothing) {
    expect_warm_walks_allocate_nothing<multi_layer_index<1, false>>("walker_plates.cap3d",
                                                                    configure::layout_arg::two);
    expect_warm_walks_allocate_nothing<multi_layer_index<3, false>>("walker_plates.cap3d",
                                                                    configure::layout_arg::four);
    expect_warm_walks_allocate_nothing<multi_layer_index<1, true>>("walker_plates.cap3d",
                                                                   configure::layout_arg::approx2);
    expect_warm_walks_allocate_nothing<multi_layer_index<1, false>>("walker_conformal.cap3d",
                                                                    configure::layout_arg::two);
}

}  // namespace
}  // namespace tolvar
