// Walks with the four-slab tables loaded: which hops each table setting
// sends to the compressed tables (kind 5) and which to the tables computed
// on line, counted by the walker's hop counters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/table_files.h"
#include "walk_fixture.h"

namespace tolvar {
namespace {

using testing::home_guard;
using testing::scratch_folder;
using walker_testing::axis_walker;
using walker_testing::master_package;
using walker_testing::prepared_run;
using walker_testing::turning_walker;
using online = configure::table_arg::online_mode;

// Tables of the test pattern: any hop they make lands on its cube's surface,
// which is all the dispatch needs.
struct slab_set {
    scratch_folder scratch;
    home_guard home{scratch / "home"};
    slab_set() { testing::write_slab_set(scratch / "tables/"); }
};

template <class Walker>
hop_counters walk_many(master_package& m, int walks, int& ended_on_conductor) {
    Walker w(m.package, m.package.surface, m.window());
    w.set_seed(17);
    for (int i = 0; i < walks; ++i)
        for (const walk_finish_info& r : w.walk()) {
            EXPECT_TRUE(std::isfinite(r.weight));
            EXPECT_GE(r.hops, 1);
            if (r.destination != nullptr) ++ended_on_conductor;
        }
    return w.counters;
}

TEST(FourSlabHops, EachTableSettingSendsItsHopsWhereItSays) {
    const slab_set set;
    const struct {
        const char* name;
        online setting;
        bool first_from_slabs;  // first hops through a layered cube take the four-slab tables
        bool later_from_slabs;  // so do later hops
    } cases[] = {
        {"none: every hop", online::none, true, true},
        {"online-gft: first hops only", online::online_gft, true, false},
        {"online-wvt: later hops only", online::online_wvt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepared_run run("walker_plates.cap3d", [&](configure& s) {
            s.table.table_online = c.setting;
            s.table.table_approx = set.scratch / "tables";
        });
        ASSERT_EQ(run.tables.cmpr_equal_layer.order.size(), testing::slab_records);
        master_package m(run, "a");
        for (bool turning : {false, true}) {
            SCOPED_TRACE(turning ? "turned cubes" : "axis-aligned cubes");
            int landed = 0;
            const int walks = 300;
            const hop_counters n = turning ? walk_many<turning_walker>(m, walks, landed)
                                           : walk_many<axis_walker>(m, walks, landed);
            EXPECT_GT(landed, walks / 2);
            // A cube that meets no interface is homogeneous: the on-line
            // homogeneous tables serve it in every setting. Layered on-line
            // tables serve only the hops the setting leaves on line.
            EXPECT_EQ(n.wvt_e4l > 0, c.first_from_slabs) << n.wvt_e4l;
            EXPECT_EQ(n.wvt_agf > 0, !c.first_from_slabs) << n.wvt_agf;
            EXPECT_EQ(n.gft_e4l > 0, c.later_from_slabs) << n.gft_e4l;
            EXPECT_EQ(n.gft_agf > 0, !c.later_from_slabs) << n.gft_agf;
            EXPECT_GT(n.wvt_single + n.gft_single, 0);
            EXPECT_EQ(n.wvt_e4l + n.wvt_agf + n.wvt_single, walks);
        }
    }
}

TEST(FourSlabHops, MirroredWalkTypesBranchFromAFourSlabFirstHop) {
    const slab_set set;
    prepared_run run("walker_plates.cap3d", [&](configure& s) {
        s.table.table_online = online::none;
        s.table.table_approx = set.scratch / "tables";
        s.walk.walk_type = configure::walk_arg::P4;
    });
    master_package m(run, "a");
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(3);
    int groups_of_four = 0;
    for (int i = 0; i < 200; ++i) {
        const std::size_t before = static_cast<std::size_t>(w.counters.wvt_e4l);
        const std::vector<walk_finish_info>& r = w.walk();
        if (static_cast<std::size_t>(w.counters.wvt_e4l) == before) continue;
        // A four-slab first hop records the point and its three images,
        // each a branch of the group with a finite weight.
        ASSERT_EQ(r.size(), 4u);
        ++groups_of_four;
        for (const walk_finish_info& b : r) {
            EXPECT_TRUE(std::isfinite(b.weight));
            EXPECT_NE(b.weight, 0.0);
        }
    }
    EXPECT_GT(groups_of_four, 0);
}

}  // namespace
}  // namespace tolvar
