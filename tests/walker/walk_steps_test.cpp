// The steps of a walk: the landing rules, the start point that lies on a
// conductor, the step cap, floating conductors, and the turned cube beside a
// reflecting wall.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geometry/distance.h"
#include "support/errors.h"
#include "walk_fixture.h"
#include "walker/window_boundary.h"

namespace tolvar {
namespace {

using namespace walker_testing;

TEST(CheckBoundary, LandingAbsorptionAndFoldByWindowKind) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const wire_block* wire = run.net("a").blocks.front();  // x from 0 to 4, y 0 to 0.5, z 1 to 1.5
    struct boundary_case {
        const char* name;
        int boundary;
        point3 point;
        const wire_block* nearest;
        bool goes_on;
        const wire_block* destination;
        double x_after;
    };
    const double at_threshold = -9.99999e-5;  // exactly the threshold from the face x = 0
    const boundary_case cases[] = {
        {"inside, no nearest block", neumann_boundary, {1.0, 3.0, 3.0}, nullptr, true, nullptr, 1.0},
        {"inside, at the threshold",
         neumann_boundary,
         {at_threshold, 0.25, 1.25},
         wire,
         true,
         nullptr,
         at_threshold},
        {"inside, just below it", neumann_boundary, {-9.9e-5, 0.25, 1.25}, wire, false, wire, -9.9e-5},
        {"outside, absorbing, on a conductor",
         dirichlet_boundary,
         {-4.5, 0.25, 1.25},
         wire,
         false,
         nullptr,
         -4.5},
        {"outside, reflecting", neumann_boundary, {9.0, 0.25, 1.25}, wire, true, nullptr, 7.0},
        {"outside, no boundary", no_boundary, {9.0, 0.25, 1.25}, wire, true, nullptr, 9.0},
    };
    for (const boundary_case& c : cases) {
        SCOPED_TRACE(c.name);
        circuit_layout::window_def window = m.window();
        window.boundary = c.boundary;
        axis_walker w(m.package, m.package.surface, window);
        w.point = c.point;
        w.domain.nearest = c.nearest;
        w.record.destination = nullptr;
        EXPECT_EQ(w.check_boundry(), c.goes_on);
        EXPECT_EQ(w.record.destination, c.destination);
        EXPECT_DOUBLE_EQ(w.point[0].value, c.x_after);
    }
    if (const wire_block* ground = run.net("GROUND").blocks.front()) {
        // An absorbing window ends a walk outside it even on a conductor.
        circuit_layout::window_def window = m.window();
        window.boundary = dirichlet_boundary;
        window.window.min.coord[2] = 0.6;
        axis_walker w(m.package, m.package.surface, window);
        w.point = point3{1.0, 1.0, 0.5};
        w.domain.nearest = ground;
        EXPECT_FALSE(w.check_boundry());
        EXPECT_EQ(w.record.destination, nullptr);
    }
}

TEST(CheckBoundary, ABoxIsTouchedAsItsSignedDistanceSays) {
    // The contact test of a box settles most points from the plain maximum
    // of the face gaps; it must agree with the tolerant distance everywhere,
    // most of all at the contact distance and where two gaps tie.
    const cuboid_t box{{-1.0, -0.5, 0.0}, {1.0, 0.5, 0.25}};
    std::mt19937_64 draws(13);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double offsets[] = {0.0, 1e-10, -1e-10, 0.5e-10, 2e-10, 3e-10, 0.9e-9, 1.1e-9, 1e-3};
    int touching = 0;
    for (int n = 0; n < 20000; ++n) {
        point3 p{3 * unit(draws), 2 * unit(draws), 2 * unit(draws)};
        if (n % 2 == 0) {
            // Gaps near the contact distance on one, two or three axes.
            const double gap = contact_distance + offsets[n / 2 % 9] * (n % 4 == 0 ? 1 : -1);
            const double tie = offsets[n / 18 % 9];
            p = {1 + gap, n % 3 == 0 ? 0.5 + gap + tie : 0.2 * unit(draws),
                 n % 5 == 0 ? 0.25 + gap - tie : 0.1};
        }
        const bool expected = distance(box, p).value < contact_distance;
        ASSERT_EQ(touches_box(box, p), expected) << n;
        touching += expected ? 1 : 0;
    }
    EXPECT_GT(touching, 1000);
}

TEST(WalkSteps, ALaterStepOnAConductorLandsWithoutAHop) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const wire_block* wire = run.net("b").blocks.front();  // y from 1.5 to 2
    axis_walker w(m.package, m.package.surface, m.window());
    w.set_seed(4);
    w.walk();
    w.record.clear_end();
    w.point = point3{2.0, 2.0 + 5e-5, 1.25};
    EXPECT_FALSE(w.next_step());
    EXPECT_EQ(w.record.destination, wire);
    EXPECT_EQ(w.record.hops, 0);

    // At 2e-4 the step hops, to a point at most that far away.
    w.point = point3{2.0, 2.0 + 2e-4, 1.25};
    w.next_step();
    EXPECT_EQ(w.record.hops, 1);
    EXPECT_LE(std::fabs(w.point[1].value - (2.0 + 2e-4)), 2e-4 + 1e-12);
}

TEST(WalkSteps, AStartPointOnAConductorLandsThereAtOnceWithoutWeight) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    const wire_block* neighbour = run.net("b").blocks.front();
    turning_walker w(m.package, m.package.surface, m.window());
    w.set_seed(6);
    w.walk();
    // A further walk of a group starting from a point 5e-5 off the
    // neighbouring wire: a cube of half side 0 would divide by zero.
    w.results.front().start_point = point3{2.0, 1.5 - 5e-5, 1.25};
    w.record.clear_end();
    EXPECT_FALSE(w.first_step());
    EXPECT_EQ(w.record.destination, neighbour);
    EXPECT_EQ(w.record.weight, 0.0);
    EXPECT_EQ(w.record.hops, 0);
    EXPECT_TRUE(std::isfinite(w.record.weight));
}

TEST(WalkSteps, WalksAtTheStepCapEndWithoutAConductorAndAreReportedOnce) {
    prepared_run run("walker_plates.cap3d");
    master_package m(run, "a");
    turning_walker w(m.package, m.package.surface, m.window());
    turning_walker other(m.package, m.package.surface, m.window());
    w.set_seed(12);
    other.set_seed(13);
    w.step_cap = 2;
    other.step_cap = 2;
    int capped = 0;
    for (int i = 0; i < 50; ++i) {
        for (turning_walker* walker : {&w, &other}) {
            const walk_finish_info& r = walker->walk().front();
            EXPECT_LE(r.hops, 3);  // the first hop and two more at most
            // The window reflects: only the cap ends a walk without a conductor.
            if (r.destination == nullptr) {
                EXPECT_EQ(r.hops, 3);
                ++capped;
            }
        }
    }
    EXPECT_GT(capped, 0);
    EXPECT_EQ(w.capped_walks + other.capped_walks, capped);

    // Both walkers count into the task's tally; one line names the total.
    captured_channels capture;
    EXPECT_TRUE(warn_capped_walks(m.package, m.master));
    EXPECT_FALSE(warn_capped_walks(m.package, m.master));
    const std::string line =
        "WARNING: " + std::to_string(capped) +
        " walks of master a were ended after 10000000 steps without reaching a conductor.\n";
    EXPECT_EQ(capture.text[logger::warn], line);
}

TEST(WalkSteps, LandingOnAFloatingConductorJumpsOffIt) {
    for (const bool reduction : {true, false}) {
        SCOPED_TRACE(reduction ? "network reduction on" : "network reduction off");
        prepared_run run("walker_floating.cap3d", [&](configure& c) { c.network_reduction = reduction; });
        master_package m(run, "a");
        const wire_net& stub_net = run.net("stub");
        const wire_block* stub = stub_net.blocks.front();  // x 0 to 1, y 1 to 2, z 1 to 1.5
        axis_walker w(m.package, m.package.surface, m.window());
        w.record.weight = 0.25;
        for (int landing = 1; landing <= 2; ++landing) {
            w.point = point3{0.5, 1.5, 1.5 + 5e-5};
            w.domain.nearest = stub;
            const std::int64_t hops = w.record.hops;
            EXPECT_TRUE(w.check_boundry());
            // Off the stub, on its surface, inside the window, weight kept.
            const double off = manhattan_distance(w.point, stub->shape).value;
            EXPECT_GE(off, 9.99999e-5);
            EXPECT_LE(off, stub->d + 1e-9);
            EXPECT_TRUE(inside_window(w.point, w.window.window));
            EXPECT_EQ(w.domain.nearest, nullptr);
            EXPECT_GE(w.record.hops, hops + 1);
            EXPECT_EQ(w.record.weight, 0.25);
            EXPECT_EQ(w.record.destination, nullptr);
            EXPECT_EQ(w.record.visits.count(&stub_net) ? w.record.visits.at(&stub_net) : 0,
                      reduction ? landing : 0);
        }
        // Whole walks jump over the stub and end on the wire or the plane.
        w.set_seed(1);
        int visited = 0;
        for (int i = 0; i < 2000; ++i)
            for (const walk_finish_info& r : w.walk()) {
                ASSERT_NE(r.destination, nullptr);
                EXPECT_FALSE(r.destination->floating);
                visited += r.visits.count(&stub_net) ? 1 : 0;
            }
        EXPECT_EQ(visited > 0, reduction);
    }
}

TEST(WalkSteps, FloatingJumpWithoutAPointInTheWindowEndsTheWalkAndIsReportedOnce) {
    prepared_run run("walker_floating.cap3d");
    master_package m(run, "a");
    const wire_block* stub = run.net("stub").blocks.front();
    // A window that holds the stub and nothing of its floating surface.
    circuit_layout::window_def tight = m.window();
    tight.window = stub->shape.outer;
    for (int a = 0; a < 3; ++a) {
        tight.window.min.coord[a] -= 1e-4;
        tight.window.max.coord[a] += 1e-4;
    }
    axis_walker w(m.package, m.package.surface, tight);
    w.point = point3{0.5, 1.5, 1.5 + 5e-5};
    w.domain.nearest = stub;
    EXPECT_FALSE(w.check_boundry());
    EXPECT_EQ(w.record.destination, nullptr);
    captured_channels channels;
    EXPECT_TRUE(warn_floating_failures(m.package, m.master));
    EXPECT_FALSE(warn_floating_failures(m.package, m.master));
    EXPECT_NE(
        channels.text[logger::warn].find("WARNING: 1 walks of master a were ended on a floating conductor"),
        std::string::npos)
        << channels.text[logger::warn];
}

TEST(TurnedCube, ANeumannSideWallBoundsTheTurnedCubesFullReach) {
    prepared_run run("walker_post_near_wall.cap3d");
    master_package m(run, "post");
    turning_walker w(m.package, m.package.surface, m.window());
    const double r = std::sqrt(0.5);
    struct turn_case {
        const char* name;
        double x, y;  // the post's axis is at (2, 5), radius 1
        int state;
        double distance;
    };
    // Points 2 from the axis at 45 degrees: the turned cube's half side is 1
    // and its reach in the plane sqrt(2); the axis-aligned distance, where
    // a corner of the square first meets the circle, is sqrt(0.5).
    const turn_case cases[] = {
        {"clear of the walls", 2.0 + 2 * r, 5.0 + 2 * r, 2, 1.0},
        {"0.586 from the low-x wall", 2.0 - 2 * r, 5.0 + 2 * r, 1, r},
    };
    for (const turn_case& c : cases) {
        SCOPED_TRACE(c.name);
        w.point = point3{c.x, c.y, 5.0};
        w.query_nearest(true);
        EXPECT_EQ(w.domain.state, c.state);
        EXPECT_NEAR(w.domain.distance.value, c.distance, 1e-9);
        EXPECT_EQ(w.domain.nearest, run.net("post").blocks.front());
        // Whatever cube is used stays inside the side walls, or is
        // axis-aligned and folded back.
        if (w.domain.state == 2) {
            const double reach =
                (std::fabs(w.domain.angle.cosine) + std::fabs(w.domain.angle.sine)) * w.domain.distance.value;
            EXPECT_LE(reach, -horizontal_manhattan_distance(point2{c.x, c.y}, w.window.window).value);
        }
    }
    // A first step never turns.
    w.point = point3{2.0 + 2 * r, 5.0 + 2 * r, 5.0};
    w.query_nearest(false);
    EXPECT_EQ(w.domain.state, 1);
}

TEST(AbsorbingWindow, ItsFacesBoundEveryCubeAsAConductorWould) {
    prepared_run run("walker_post_near_wall.cap3d");
    master_package m(run, "post");
    circuit_layout::window_def absorbing = m.window();  // [0, 10] on every axis
    absorbing.boundary = dirichlet_boundary;
    const wire_block* post = run.net("post").blocks.front();
    const wire_block* plane = run.net("GROUND").blocks.front();
    const double r = std::sqrt(0.5);
    struct window_case {
        const char* name;
        point3 point;
        bool turn;
        int state;
        double distance;
        std::optional<const wire_block*> nearest;  // unchecked where the index may see no block
    };
    // Points 2 from the post's axis at 45 degrees: a turned cube of half side
    // 1 reaches sqrt(2) in the plane and 1 up and down; the axis-aligned
    // distance to the post is sqrt(0.5).
    const window_case cases[] = {
        {"turned, clear of every face", {2.0 + 2 * r, 5.0 + 2 * r, 5.0}, true, 2, 1.0, post},
        {"turned reach past the low-x wall: plain, bounded by the wall",
         {2.0 - 2 * r, 5.0 + 2 * r, 5.0},
         true,
         1,
         2.0 - 2 * r,
         post},
        {"turned cube would pass the ceiling: plain, bounded by it",
         {2.0 + 2 * r, 5.0 + 2 * r, 9.5},
         true,
         1,
         0.5,
         {}},
        {"first hop near the wall: plain, bounded by the wall",
         {2.0 - 2 * r, 5.0 + 2 * r, 5.0},
         false,
         1,
         2.0 - 2 * r,
         post},
        {"open room: the nearest face", {8.5, 5.0, 5.0}, true, 1, 1.5, {}},
        {"closer to the window than the landing distance: absorbed",
         {5e-5, 5.0, 5.0},
         true,
         0,
         -1.0,
         nullptr},
        {"on the window exactly: absorbed", {5.0, 10.0, 5.0}, true, 0, -1.0, nullptr},
        {"the landing distance itself: a cube", {9.99999e-5, 5.0, 5.0}, true, 1, 9.99999e-5, {}},
        {"on a conductor by the window: the conductor wins", {5e-5, 5.0, 0.5 + 5e-5}, true, 0, -1.0, plane},
    };
    for (const bool turning : {true, false}) {
        for (const window_case& c : cases) {
            if (!turning && c.state == 2) continue;
            SCOPED_TRACE(std::string(c.name) + (turning ? ", turning walker" : ", axis walker"));
            turning_walker t(m.package, m.package.surface, absorbing);
            axis_walker a(m.package, m.package.surface, absorbing);
            auto check = [&](auto& w) {
                w.point = c.point;
                w.query_nearest(c.turn);
                EXPECT_EQ(w.domain.state, c.state);
                if (c.state != 0) {
                    EXPECT_NEAR(w.domain.distance.value, c.distance, 1e-9);
                }
                if (c.nearest) {
                    EXPECT_EQ(w.domain.nearest, *c.nearest);
                }
            };
            if (turning)
                check(t);
            else
                check(a);
        }
    }
}

TEST(AbsorbingWindow, AStepAtTheWindowEndsTheWalkThereWithNoDestination) {
    prepared_run run("walker_post_near_wall.cap3d");
    master_package m(run, "post");
    circuit_layout::window_def absorbing = m.window();
    absorbing.boundary = dirichlet_boundary;
    turning_walker w(m.package, m.package.surface, absorbing);
    w.set_seed(2);
    ASSERT_TRUE(w.walk().size() == 1);  // a record with its start data
    w.record.destination = run.net("post").blocks.front();
    const std::int64_t hops = w.record.hops;
    w.point = point3{10.0 - 5e-5, 5.0, 5.0};
    EXPECT_FALSE(w.next_step());
    EXPECT_EQ(w.record.destination, nullptr);
    EXPECT_EQ(w.record.hops, hops);  // no hop made
    EXPECT_DOUBLE_EQ(w.point[0].value, 10.0 - 5e-5);

    // The same point in the reflecting window is an ordinary step.
    turning_walker reflecting(m.package, m.package.surface, m.window());
    reflecting.set_seed(2);
    reflecting.walk();
    reflecting.point = point3{10.0 - 5e-5, 5.0, 5.0};
    reflecting.query_nearest(true);
    EXPECT_EQ(reflecting.domain.state, 1);
    EXPECT_GT(reflecting.domain.distance.value, 1.0);
}

TEST(TurnedCube, RoomToTheSideWallsOnlyInAReflectingWindowWithTurning) {
    prepared_run run("walker_post_near_wall.cap3d");
    master_package m(run, "post");
    turning_walker turning(m.package, m.package.surface, m.window());
    turning.point = point3{0.3, 6.0, 9.8};
    EXPECT_DOUBLE_EQ(turning.window_room(), 0.3);  // the top face is no side wall
    circuit_layout::window_def absorbing = m.window();
    absorbing.boundary = dirichlet_boundary;
    turning_walker absorbed(m.package, m.package.surface, absorbing);
    absorbed.point = turning.point;
    EXPECT_EQ(absorbed.window_room(), 1e9);
    axis_walker plain(m.package, m.package.surface, m.window());
    plain.point = turning.point;
    EXPECT_EQ(plain.window_room(), 1e9);
}

}  // namespace
}  // namespace tolvar
