#include "walker/transfer_domain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "common/conductor_layout.h"

namespace tolvar {
namespace {

// A conductor index that answers every query with a fixed nearest_info, so
// that the distance and the bound of each case are exact.
struct stub_space {
    nearest_info answer;
    mutable int queries = 0;
    nearest_info nearest(const point3&, sea::double_wrapper, candidate_list_cache&,
                         candidate_list_cache&) const {
        ++queries;
        return answer;
    }
};

// Conductor blocks of the cases, each owning its primitive.
class conductors {
public:
    ~conductors() {}
    const wire_block* box(const cuboid_t& b) { return add(shape_t(b)); }
    const wire_block* cylinder(double x, double y, double r) {
        return add(shape_t(cylinder_t{x, y, 0.0, r, 1.0}));
    }
    const wire_block* prism(std::initializer_list<point2> vertices) {
        nprism_t p;
        p.count = vertices.size();
        std::copy(vertices.begin(), vertices.end(), p.vertices);
        p.z0 = -1.0;
        p.z1 = 1.0;
        return add(shape_t(p));
    }

private:
    const wire_block* add(const shape_t& s) { return &blocks_.emplace_back("c", s, 0); }
    std::deque<wire_block> blocks_;
};

constexpr double unbounded = 1e9;
const angle_t untouched{0.25, 0.75};  // no real turn: shows the angle was left alone

struct domain_case {
    std::string name;
    int shape;  // 0 box, 1 cylinder of radius 1 at the origin, 2 axis-parallel prism, 3 slanted prism
    point3 point;
    double distance;  // the index's cube distance
    double bound;
    double room;
    bool rotate;
    int state;
    double turned_distance;  // state 2 only
    angle_t angle;
};

// The cylinder's outward normal at the point, the slanted prism's edge normal.
const double r2 = std::sqrt(0.5);

TEST(TransferDomain, StateDistanceAndAngleOfEachCase) {
    // The slanted prism is the triangle (0, 0), (2, 0), (0, 2): its slanted
    // edge runs from (2, 0) to (0, 2) with outward normal (r2, r2).
    const std::vector<domain_case> cases = {
        {"cylinder along +x turns with a zero turn",
         1,
         {1.5, 0, 0},
         0.5,
         10,
         unbounded,
         true,
         2,
         0.5,
         {1, 0}},
        {"first step never turns", 1, {1.5, 0, 0}, 0.5, 10, unbounded, false, 1, 0, untouched},
        {"turned cube would reach another conductor",
         1,
         {1.5, 0, 0},
         0.5,
         0.4,
         unbounded,
         true,
         1,
         0,
         {1, 0}},
        {"index distance beyond the side distance", 1, {1.5, 0, 0}, 0.6, 10, unbounded, true, 1, 0, {1, 0}},
        {"axis-parallel prism", 2, {3, 0.5, 0}, 1, 10, unbounded, true, 1, 0, untouched},
        {"box", 0, {3, 0.5, 0}, 1, 10, unbounded, true, 1, 0, untouched},
        {"on a conductor", 1, {1.00005, 0, 0}, 5e-5, 10, unbounded, true, 0, 0, untouched},
        {"at the contact distance the cube is plain",
         0,
         {3, 0.5, 0},
         1e-4,
         10,
         unbounded,
         true,
         1,
         0,
         untouched},
        {"slanted prism side", 3, {2, 2, 0}, 0.5, 10, unbounded, true, 2, std::sqrt(2.0), {r2, r2}},
        {"a wall closer than the turned reach keeps the cube plain",
         3,
         {2, 2, 0},
         0.5,
         10,
         0.0,
         true,
         1,
         0,
         {r2, r2}},
    };
    conductors c;
    const wire_block* shapes[4] = {c.box(testing::box(0, 0, -1, 2, 1, 1)), c.cylinder(0, 0, 1),
                                   c.prism({{0, 0}, {2, 0}, {2, 1}, {0, 1}}),
                                   c.prism({{0, 0}, {2, 0}, {0, 2}})};
    for (const auto& k : cases) {
        stub_space space{{shapes[k.shape], k.distance, k.bound}};
        default_transfer_domain<true, stub_space> domain(&space);
        domain.angle = untouched;
        domain.generate(k.point, unbounded, k.room, k.rotate);
        EXPECT_EQ(domain.state, k.state) << k.name;
        EXPECT_EQ(domain.nearest, shapes[k.shape]) << k.name;
        EXPECT_DOUBLE_EQ(domain.distance, k.state == 2 ? k.turned_distance : k.distance) << k.name;
        EXPECT_NEAR(domain.angle.cosine, k.angle.cosine, 1e-12) << k.name;
        EXPECT_NEAR(domain.angle.sine, k.angle.sine, 1e-12) << k.name;
    }
}

TEST(TransferDomain, ReflectingWallLimitsTheTurn) {
    // Edge from (4, 0) to (0, 2): normal (1, 2)/sqrt 5, so in the plane the
    // turned cube reaches |c| + |s| = 3/sqrt 5 of its half side from its centre.
    conductors c;
    const wire_block* wedge = c.prism({{0, 0}, {4, 0}, {0, 2}});
    const point3 p{3, 2, 0};
    const double t = (2.0 * 3 + 4.0 * 2 - 8.0) / std::sqrt(20.0);  // signed distance to the edge line
    const double reach = 3.0 * t / std::sqrt(5.0);
    for (const auto& [room, state] : {std::pair{reach + 1e-6, 2}, std::pair{reach - 1e-6, 1}}) {
        stub_space space{{wedge, 0.5, 10}};
        default_transfer_domain<true, stub_space> domain(&space);
        domain.generate(p, unbounded, room, true);
        EXPECT_EQ(domain.state, state) << "room " << room;
    }
}

TEST(TransferDomain, AnAbsorbingWallBoundsTheCubeAndAbsorbsWithinTheLandingDistance) {
    // The slanted prism of the first test, seen from (2, 2): the index's
    // distance 0.5, a turned cube of half side sqrt 2 reaching 2 in the plane.
    conductors c;
    const wire_block* wedge = c.prism({{0, 0}, {2, 0}, {0, 2}});
    struct wall_case {
        const char* name;
        double distance, room, wall;
        int state;
        double cube;  // the domain's distance
        bool nearest_kept;
    };
    const wall_case cases[] = {
        {"far wall: the turned cube", 0.5, 10, 10, 2, std::sqrt(2.0), true},
        {"floor or ceiling under the turned half side: plain", 0.5, 10, 1.2, 1, 0.5, true},
        {"side wall under the turned reach: plain", 0.5, 1.9, 10, 1, 0.5, true},
        {"wall nearer than the conductor bounds the plain cube", 0.5, 0.3, 0.3, 1, 0.3, true},
        {"the landing distance itself: a cube", 0.5, 9.99999e-5, 9.99999e-5, 1, 9.99999e-5, true},
        {"within the landing distance: absorbed", 0.5, 5e-5, 5e-5, 0, 0.5, false},
        {"a conductor within it as well wins", 5e-5, 5e-5, 5e-5, 0, 5e-5, true},
    };
    for (const wall_case& k : cases) {
        SCOPED_TRACE(k.name);
        stub_space space{{wedge, k.distance, 10}};
        default_transfer_domain<true, stub_space> domain(&space);
        domain.generate({2, 2, 0}, unbounded, k.room, true, k.wall);
        EXPECT_EQ(domain.state, k.state);
        EXPECT_NEAR(domain.distance, k.cube, 1e-12);
        EXPECT_EQ(domain.nearest, k.nearest_kept ? wedge : nullptr);
    }
    // The axis-aligned domain: the same bound and the same absorption.
    stub_space space{{wedge, 0.5, 10}};
    default_transfer_domain<false, stub_space> plain(&space);
    plain.generate({2, 2, 0}, unbounded, unbounded, true, 0.25);
    EXPECT_EQ(plain.state, 1);
    EXPECT_DOUBLE_EQ(plain.distance, 0.25);
    plain.generate({2, 2, 0}, unbounded, unbounded, true, 0.0);
    EXPECT_EQ(plain.state, 0);
    EXPECT_EQ(plain.nearest, nullptr);
}

TEST(TransferDomain, TiedEdgesLetTheFirstDecide) {
    // A symmetric roof: the edges (2, 0)-(1, 1) and (1, 1)-(0, 0) are both
    // sqrt(0.5) from (1, 2); the first one's normal wins.
    conductors c;
    const wire_block* roof = c.prism({{0, 0}, {2, 0}, {1, 1}});
    stub_space space{{roof, 0.5, 10}};
    default_transfer_domain<true, stub_space> domain(&space);
    domain.generate({1, 2, 0}, unbounded, unbounded, true);
    ASSERT_EQ(domain.state, 2);
    EXPECT_NEAR(domain.distance, r2, 1e-12);
    EXPECT_NEAR(domain.angle.cosine, r2, 1e-12);
    EXPECT_NEAR(domain.angle.sine, r2, 1e-12);
}

TEST(TransferDomain, NoConductorAndTheAxisAlignedDomain) {
    stub_space nothing{{nullptr, unbounded, unbounded}};
    default_transfer_domain<true, stub_space> rotated(&nothing);
    rotated.generate({0, 0, 0}, unbounded, unbounded, true);
    EXPECT_EQ(rotated.state, 1);
    EXPECT_EQ(rotated.nearest, nullptr);
    EXPECT_DOUBLE_EQ(rotated.distance, unbounded);

    conductors c;
    const wire_block* cylinder = c.cylinder(0, 0, 1);
    stub_space near{{cylinder, 0.5, 10}};
    default_transfer_domain<false, stub_space> plain(&near);
    plain.generate({1.5, 0, 0}, unbounded, unbounded, true);
    EXPECT_EQ(plain.state, 1);
    EXPECT_EQ(plain.nearest, cylinder);
    stub_space touching{{cylinder, 0.0, 0.0}};
    plain.space = &touching;
    plain.generate({1.0, 0, 0}, unbounded, unbounded, true);
    EXPECT_EQ(plain.state, 0);
}

TEST(TransferDomain, PointAboveACylinderAxisStaysPlain) {
    // Straight above the axis no side faces the point; the turn would divide
    // by zero.
    conductors c;
    const wire_block* cylinder = c.cylinder(0, 0, 1);
    stub_space space{{cylinder, 0.5, 10}};
    default_transfer_domain<true, stub_space> domain(&space);
    domain.angle = untouched;
    domain.generate({0, 0, 1.5}, unbounded, unbounded, true);
    EXPECT_EQ(domain.state, 1);
    EXPECT_EQ(domain.angle.cosine, untouched.cosine);
}

TEST(TransferDomain, RunsOnTheRunsConductorIndex) {
    testing::conductor_layout t;
    const wire_block* cylinder = t.add_cylinder(0, 0, -1, 1, 1);
    t.add_box(testing::box(10, 10, -1, 12, 12, 1));
    t.finish();
    space_manager index;
    index.initialize(t.config, t.layout);
    default_transfer_domain<true> domain(&index);
    domain.generate({1.5, 0, 0}, unbounded, unbounded, true);
    EXPECT_EQ(domain.state, 2);
    EXPECT_EQ(domain.nearest, cylinder);
    EXPECT_NEAR(domain.distance, 0.5, 1e-9);
    EXPECT_NEAR(domain.angle.cosine, 1.0, 1e-12);
    // The first hop of a walk at the same point.
    domain.generate({1.5, 0, 0}, unbounded, unbounded, false);
    EXPECT_EQ(domain.state, 1);
    EXPECT_NEAR(domain.distance, 0.5, 1e-9);
}

}  // namespace
}  // namespace tolvar
