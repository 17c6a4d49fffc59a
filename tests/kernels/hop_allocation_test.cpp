// Every hop of every walk runs a kernel, so once the tables a hop needs are
// cached a kernel must not allocate.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/allocation_counter.h"
#include "kernel_fixture.h"
#include "kernels/compressed_transfer.h"
#include "kernels/octant_transfer.h"
#include "kernels/online_table_kernel.h"
#include "kernels/table_kinds.h"
#include "kernels/table_transfer.h"

namespace tolvar {
namespace {

using test::fake_walker;
using test_support::start_counting_allocations;
using test_support::stop_counting_allocations;

// Runs every kernel once so that each table it needs is solved and cached. It then repeats the
// same hops and requires the allocation counter to stay at zero.
TEST(HopAllocation, KernelsAllocateNothingOnceTheTablesAreCached) {
    start_counting_allocations();
    {
        // The probe checks that counting is really active: a 16-int vector must show up as exactly
        // one allocation. Without this, a zero at the end would prove nothing.
        std::vector<int> probe(16);
        volatile int* keep = probe.data();
        keep[3] = 1;
    }
    ASSERT_EQ(stop_counting_allocations(), 1) << "the probe sees an allocation";

    online_table_manager online;
    const std::vector<double> homogeneous_z{0.0}, homogeneous_eps{3.9};
    const std::vector<double> layered_z{0.0, 0.3, 1.1}, layered_eps{3.9, 7.0, 2.5};
    // The octant and GFT tables are built on the heap here, before counting starts, so their own
    // allocations are never counted.
    auto octant_table = std::make_unique<octant_face_table>();
    const auto& values = table_database::built_in_octant_table();
    std::copy(values.begin(), values.end(), octant_table->values.begin());
    auto gft = std::make_unique<table_database::table_data<table_type::gft, 3456, float>>();
    // Values run from 1/3456 up to exactly 1 and rise with i.
    for (std::size_t i = 0; i < 3456; ++i) gft->values[i] = static_cast<float>(i + 1) / 3456.0f;
    const double octant_cdf[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 1.0};

    // Homogeneous tables for kind 0, and one four-slab entry for kind 5.
    auto db = std::make_unique<table_database>();
    db->fill_homogeneous_tables();
    // operator[] creates this group entry on first use. Every table in it is then filled before
    // init_look_up_tables reads the database.
    auto& slabs = db->cmpr_equal_layer.groups[diel_tuple<4>{{1.0, 0.5, 0.5, 1.0}}];
    auto rising = [](auto& t) {
        for (std::size_t i = 0; i < t.values.size(); ++i)
            t.values[i] = static_cast<float>(i + 1) / static_cast<float>(t.values.size());
    };
    rising(slabs.gft_a);
    rising(slabs.gft_b);
    rising(slabs.is_z);
    rising(slabs.is_xy_a);
    rising(slabs.is_xy_b);
    slabs.wvt_is.values = {1.0f, 2.0f};
    db->cmpr_equal_layer.order.push_back(&slabs);
    db->xy_b_mass = {0.5};
    db->gft_b_mass = {0.5};
    db->lower_share = {0.5};
    db->init_look_up_tables();
    const std::uint64_t corners[8] = {};
    const double corner_cdf[8] = {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0};

    // A mirrored P16 walk on a turned cube, so the kernels take their image and rotation paths
    // too.
    fake_walker w(12);
    w.walk_type = configure::walk_arg::P16;
    w.mirrored_walk = true;
    w.turn(0.3);
    auto hop_all = [&] {
        for (std::uint64_t face = 0; face < 6; ++face) {
            w.start_face = face;
            for (std::uint64_t axis = 0; axis < 3; ++axis) {
                for (const auto* stack : {&homogeneous_eps, &layered_eps}) {
                    const auto& z = stack == &homogeneous_eps ? homogeneous_z : layered_z;
                    // Only the online hops reset the point. The later kernels hop from wherever
                    // the walker already is.
                    w.point = {0.0, 0.0, 0.0};
                    hop_context ctx = w.context();
                    // Each axis and stack pair is hopped with the flag both true and false, so
                    // both table variants get cached.
                    transfer_online_table(ctx, online, {axis, z, *stack}, 1.0, true);
                    transfer_online_table(ctx, online, {axis, z, *stack}, 1.0, false);
                }
            }
            hop_context ctx = w.context();
            transfer_octant(ctx, octant_cdf, *octant_table, 0.5);
            transfer_table(ctx, *gft, *gft, {false, 0.4, true}, 0.5, {"t"});
            transfer_table_kind(ctx, *db, {0, 0, 0, {}}, 0.5);
            transfer_table_kind_first(ctx, *db, {0, 0, 0, {}}, 0.5, 2.0);
            // Layer axes 0 and 2 give both values of the selection's flag layer_axis != 2. Face 3
            // and face % 3 cover the remaining axis choices.
            for (std::uint64_t layer_axis : {0, 2}) {
                const compressed_selection sel{corners, corner_cdf, layer_axis, true, layer_axis != 2, 1.5};
                transfer_cmpr(ctx, *db, sel, face % 3, 0.5, true);
                transfer_cmpr(ctx, *db, sel, 3, 0.5, false);
            }
        }
    };
    // This warm-up pass is the one allowed to allocate, so it must stay outside the counted
    // region.
    hop_all();  // solves and caches every table these hops use
    start_counting_allocations();
    // Fifty repeats make any allocation that recurs on later calls, not only on the first, show up
    // as a nonzero count.
    for (int k = 0; k < 50; ++k) hop_all();
    EXPECT_EQ(stop_counting_allocations(), 0);
}

}  // namespace
}  // namespace tolvar
