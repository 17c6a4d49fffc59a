// Every walk ends, on a conductor or at an absorbing window, and repeats
// exactly under the same seed whatever the walker ran before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/distance.h"
#include "walk_fixture.h"
#include "walker/window_boundary.h"

namespace tolvar {
namespace {

using namespace walker_testing;

// What a test compares of a record.
struct record_digest {
    std::uint64_t drc;
    double weight;
    const wire_block* destination;
    std::int64_t hops;
    double start[3];
    bool operator==(const record_digest&) const = default;
};

template <class Walker>
std::vector<record_digest> walk_many(Walker& w, int walks) {
    std::vector<record_digest> out;
    for (int i = 0; i < walks; ++i)
        for (const walk_finish_info& r : w.walk())
            out.push_back({r.drc,
                           r.weight,
                           r.destination,
                           r.hops,
                           {r.start_point[0].value, r.start_point[1].value, r.start_point[2].value}});
    return out;
}

// Each walk of an absorbing window ends on a conductor it is closer to than
// 1e-4 less 1e-10, or with no destination at a point that close to the
// window, never beyond it; a reflecting window keeps every walk until it
// lands.
template <class Walker>
void expect_every_walk_ends(Walker& w, int walks, bool absorbing) {
    int landed = 0, absorbed = 0;
    for (int i = 0; i < walks; ++i) {
        const std::vector<walk_finish_info>& r = w.walk();
        ASSERT_EQ(r.size(), 1u);
        ASSERT_NE(r[0].gauss, nullptr);
        EXPECT_GE(r[0].hops, 1);
        EXPECT_NE(r[0].weight, 0.0);
        if (r[0].destination != nullptr) {
            ++landed;
            EXPECT_LT(manhattan_distance(w.point, r[0].destination->shape).value, 9.99999e-5);
        } else {
            ++absorbed;
            EXPECT_TRUE(absorbing);
            const double gap = gaps_to_window(w.point, w.window.window).wall;
            EXPECT_GE(gap, -1e-10);
            EXPECT_LT(gap, 9.99999e-5);
        }
    }
    EXPECT_GT(landed, walks / 2);
    if (absorbing) {
        EXPECT_GT(absorbed, 0);
    }
    EXPECT_EQ(w.walk_count, walks);
    EXPECT_EQ(w.capped_walks, 0);
}

// Runs walks step by step: after every step the point lies inside the
// absorbing window (on a face at most), whatever cube the step used.
template <class Walker>
void expect_no_point_beyond_the_window(Walker& w, int walks) {
    const cuboid_t& window = w.window.window;
    for (int i = 0; i < walks; ++i) {
        w.clear_results();
        bool going = w.first_step();
        ASSERT_GE(gaps_to_window(w.point, window).wall, -1e-10) << "walk " << i << " after its first step";
        for (int step = 1; going; ++step) {
            going = w.next_step();
            ASSERT_GE(gaps_to_window(w.point, window).wall, -1e-10) << "walk " << i << " step " << step;
        }
    }
}

TEST(WalkEnding, EveryWalkEndsOnAConductorOrAtAnAbsorbingWindow) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    {
        SCOPED_TRACE("reflecting window, turned cubes allowed");
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(3);
        expect_every_walk_ends(w, 400, false);
    }
    {
        SCOPED_TRACE("absorbing copy of the window, axis-aligned cubes");
        circuit_layout::window_def absorbing = m.window();
        absorbing.boundary = dirichlet_boundary;
        // A window tight round the wires lets many walks out.
        absorbing.window = {point3{-1.0, -1.0, 0.0}, point3{5.0, 3.0, 2.5}};
        axis_walker w(m.package, m.package.surface, absorbing);
        w.set_seed(4);
        expect_every_walk_ends(w, 400, true);
        expect_no_point_beyond_the_window(w, 200);
    }
}

TEST(WalkEnding, EveryHopKindStaysInsideAnAbsorbingWindow) {
    {
        SCOPED_TRACE("turned cubes round a post 1 off the low-x wall");
        prepared_run run("walker_post_near_wall.cap3d");
        master_package m(run, "post");
        circuit_layout::window_def absorbing = m.window();
        absorbing.boundary = dirichlet_boundary;
        turning_walker w(m.package, m.package.surface, absorbing);
        w.set_seed(5);
        expect_no_point_beyond_the_window(w, 300);
    }
    for (const bool voxel : {false, true}) {
        SCOPED_TRACE(voxel ? "voxel hops among conformal blocks" : "octant hops among conformal blocks");
        prepared_run run("walker_conformal.cap3d", [&](configure& c) { c.table.force_online_fdm = voxel; });
        master_package m(run, "a");
        circuit_layout::window_def absorbing = m.window();
        absorbing.boundary = dirichlet_boundary;
        turning_walker w(m.package, m.package.surface, absorbing);
        w.set_seed(6);
        expect_no_point_beyond_the_window(w, voxel ? 20 : 300);
        if (voxel) {
            EXPECT_GT(w.counters.gft_fdm + w.counters.wvt_fdm, 0);
        } else {
            EXPECT_GT(w.counters.gft_oct, 0);
        }
    }
}

TEST(WalkEnding, ConformalBlocksOctantAndVoxelHopsEndToo) {
    for (const bool voxel : {false, true}) {
        SCOPED_TRACE(voxel ? "finite-difference switch on" : "on-line tables");
        prepared_run run("walker_conformal.cap3d", [&](configure& c) { c.table.force_online_fdm = voxel; });
        master_package m(run, "a");
        turning_walker w(m.package, m.package.surface, m.window());
        w.set_seed(8);
        expect_every_walk_ends(w, voxel ? 30 : 300, false);
        if (voxel) {
            EXPECT_GT(w.counters.gft_fdm + w.counters.wvt_fdm, 0);
        } else {
            EXPECT_GT(w.counters.gft_oct, 0);
        }
    }
}

TEST(WalkEnding, TheSameSeedGivesTheSameRecordsWhateverRanBefore) {
    struct repeat_case {
        const char* file;
        bool voxel;
        int walks;
    };
    // Permittivities a hair apart are where a voxel solver that kept its
    // face coefficients from walk to walk would answer by its history.
    const repeat_case cases[] = {{"walker_conformal.cap3d", false, 200},
                                 {"walker_close_media.cap3d", true, 40}};
    for (const repeat_case& c : cases) {
        const bool voxel = c.voxel;
        SCOPED_TRACE(std::string(c.file) + (voxel ? ", finite-difference switch on" : ", on-line tables"));
        prepared_run run(c.file, [&](configure& settings) { settings.table.force_online_fdm = voxel; });
        master_package m(run, "a");
        const int walks = c.walks;

        turning_walker fresh(m.package, m.package.surface, m.window());
        fresh.set_seed(77);
        const std::vector<record_digest> first = walk_many(fresh, walks);

        turning_walker used(m.package, m.package.surface, m.window());
        used.set_seed(5);
        walk_many(used, walks);  // other walks, other cubes, other solver state
        used.set_seed(77);
        const std::vector<record_digest> again = walk_many(used, walks);
        ASSERT_EQ(first.size(), again.size());
        for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], again[i]) << "walk " << i;
    }
}

}  // namespace
}  // namespace tolvar
