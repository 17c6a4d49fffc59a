#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "walker/equal_layer_index.h"

namespace tolvar {
namespace {

using namespace testing;

TEST(EqualLayerIndex, ConstructionAndWalkStart) {
    index_scene s(make_layers({{0, 1}}), true);
    const equal_layer_index& i = s.index;
    EXPECT_EQ(i.layer_code, 20006u);
    EXPECT_EQ(i.face, 6u);
    EXPECT_EQ(i.axis, 3u);
    EXPECT_EQ(i.max_distance, 1e9);
    EXPECT_EQ(i.kind, transfer_kind::homogeneous);
    EXPECT_TRUE(i.high_ratio_seen);
    EXPECT_FALSE(i.clamped);
    ASSERT_EQ(i.ratio_grid.size(), 19u);
    for (std::size_t k = 0; k < 19; ++k) EXPECT_NEAR(i.ratio_grid[k], 0.1 + 0.05 * k, 1e-14);

    s.index.kind = transfer_kind::octant_cube;
    s.index.octant = true;
    s.index.axis = 0;
    s.index.group = 12;
    s.index.mirrored = true;
    s.index.clamped = true;
    medium_scene scene;
    s.index.blocks = {scene.add_box(box(0, 0, 0, 1, 1, 1), 2)};
    s.index.begin_walk(true);
    EXPECT_EQ(s.index.kind, transfer_kind::homogeneous);
    EXPECT_FALSE(s.index.octant);
    EXPECT_EQ(s.index.axis, 3u);
    EXPECT_EQ(s.index.group, 0u);
    EXPECT_FALSE(s.index.mirrored);
    EXPECT_TRUE(s.index.blocks.empty());
    EXPECT_TRUE(s.index.half_window);
    EXPECT_TRUE(s.index.clamped);  // sticky for the walker's life
}

TEST(EqualLayerIndex, NoBlockGivesTheStratifiedStackAlongZ) {
    // Interfaces 0.25 and 1.25 above the cube's lower face, both on planes
    // of the on-line tables, so the cube keeps its size.
    index_scene s(make_layers({{-0.75, 1}, {0.25, 2}, {9, 4}}));
    for (bool next : {first_hop, later_hop}) {
        s.at({0, 0, 0}, {});
        Sea::Random rng = seeded(1);
        EXPECT_EQ(s.index.suit(1.0, rng, next, false, {}, false).size, 1.0);
        EXPECT_EQ(s.index.kind, transfer_kind::online_layers);
        EXPECT_EQ(s.index.axis, 2u);
        ASSERT_EQ(s.index.online_positions.size(), 3u);
        EXPECT_DOUBLE_EQ(s.index.online_positions[0], 0.0);
        EXPECT_NEAR(s.index.online_positions[1], 0.25, 1e-12);
        EXPECT_NEAR(s.index.online_positions[2], 1.25, 1e-12);
        EXPECT_EQ(s.index.online_eps, (std::vector<double>{1, 2, 4}));
    }
}

TEST(EqualLayerIndex, OnLineCubeShrinksUntilTheNearestInterfaceLiesOnATablePlane) {
    // The on-line tables have 24 planes; an interface between two of them
    // would be placed on one at random, which leaves an error. A smaller
    // cube about the same centre puts it on a plane instead, unless that
    // takes the cube below a sixth of its size or the contrast is below 1.5.
    struct plane_case {
        double interface;  // height of the interface, the centre at 0
        double lower, upper;
        double size;
    };
    const std::vector<plane_case> cases = {
        {0.25, 1, 7.5, 1.0},             // on a plane already
        {0.3, 1, 7.5, 0.9},              // 3.6 slabs: four of the smaller cube
        {-0.55, 7.5, 1, 12 * 0.55 / 7},  // below the centre alike
        {0.05, 3.9, 1, 0.6},             // the plane next to the centre
        {0.01, 3.9, 1, 1.0},             // a sixth of the cube would not do
        {0.0, 1, 7.5, 1.0},              // on the centre plane
        {1.0, 1, 7.5, 1.0},              // on the face
        {0.3, 2, 2, 1.0},                // no contrast: nothing to place
        {0.3, 3.0, 4.1, 1.0},            // low-k on oxide: placed at random
        {0.3, 4.5, 3.0, 0.9},            // a contrast of 1.5 is placed on a plane
    };
    for (const auto& k : cases) {
        index_scene s(make_layers({{k.interface, k.lower}, {9, k.upper}}));
        for (bool next : {first_hop, later_hop}) {
            s.at({0, 0, 0}, {});
            Sea::Random rng = seeded(11);
            const double size = s.index.suit(1.0, rng, next, false, {}, false).size;
            EXPECT_NEAR(size, k.size, 1e-12) << k.interface;
            ASSERT_EQ(s.index.kind, transfer_kind::online_layers);
            if (k.lower == k.upper || std::fabs(k.interface) >= 1.0) continue;
            ASSERT_EQ(s.index.online_positions.size(), 2u);
            const double plane = s.index.online_positions[1] / (size / 12);
            if (k.size < 1.0) {
                EXPECT_NEAR(plane, std::round(plane), 1e-9) << k.interface;
            }
        }
    }
}

TEST(EqualLayerIndex, CubeWithoutBlocksFitsAsOneWhoseBlocksLieOutsideIt) {
    // A cube that meets no block takes a shorter way than one whose blocks
    // the fit drops first; both must give the same fit and draw nothing.
    // Two indexes walk the same cubes up and down a stack, faces on
    // interfaces or within the tolerance of one, turned or not, under every
    // table setting: one with no block, one with a block far outside.
    struct stack_case {
        const char* name;
        dielectric_layers layers;  // with and without a contrast placed on a plane
        std::vector<double> tops;
    };
    const stack_case stacks[] = {
        {"placed contrasts",
         make_layers({{-2, 1}, {-1, 2}, {-0.5, 3}, {0.25, 4}, {1, 5}, {1.5, 6}, {3, 7}, {9, 8}}),
         {-2, -1, -0.5, 0.25, 1, 1.5, 3}},
        {"low contrasts", make_layers({{-1, 3.9}, {0.5, 4.1}, {2, 3.0}, {9, 3.2}}), {-1, 0.5, 2}},
    };
    medium_scene scene;
    const medium_block* far = scene.add_box(box(3e9, 3e9, 3e9, 3e9 + 1, 3e9 + 1, 3e9 + 1), 5);
    const angle_t angle{0.6, 0.8};
    std::mt19937_64 draws(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const stack_case& k : stacks) {
        for (const online mode : {online::online_all, online::online_gft, online::online_wvt}) {
            index_scene bare(k.layers), dropped(k.layers);
            bare.config.table_online = dropped.config.table_online = mode;
            for (int n = 0; n < 600; ++n) {
                double z = -4 + 14 * unit(draws), half = 0.01 + 3 * unit(draws);
                const double top = k.tops[static_cast<std::size_t>(n / 5) % k.tops.size()];
                if (n % 5 == 1) z = top + half;            // lower face on an interface
                if (n % 5 == 2) z = top - half + 0.5e-10;  // upper face just above one
                if (n % 5 == 3) z = top + 1e-11;           // centre on one
                if (n == 599) half = 5e8;                  // no conductor near
                const bool next = n % 7 != 0, turned = n % 3 == 0;
                bare.at({0, 0, z}, {}, !next);
                dropped.at({0, 0, z}, {far}, !next);
                Sea::Random bare_rng = seeded(n), dropped_rng = seeded(n);
                const cube_fit a = bare.index.suit(half, bare_rng, next, turned, angle, false);
                const cube_fit b = dropped.index.suit(half, dropped_rng, next, turned, angle, false);
                SCOPED_TRACE(::testing::Message()
                             << k.name << ", mode " << static_cast<int>(mode) << ", cube " << n);
                ASSERT_TRUE(dropped.index.blocks.empty());
                ASSERT_EQ(a.size, b.size);
                ASSERT_EQ(a.kind(), b.kind());
                ASSERT_EQ(bare.index.kind, dropped.index.kind);
                ASSERT_EQ(bare.index.axis, dropped.index.axis);
                ASSERT_EQ(bare.index.online_positions, dropped.index.online_positions);
                ASSERT_EQ(bare.index.online_eps, dropped.index.online_eps);
                ASSERT_EQ(bare.index.start_medium_ratio, dropped.index.start_medium_ratio);
                ASSERT_EQ(bare_rng(), dropped_rng());
            }
        }
    }
}

// A tiny box round each of the first `hits` test points of the octant test.
std::vector<const medium_block*> boxes_round_test_points(medium_scene& scene, Sea::Random rng,
                                                         const point3& c, double s, const angle_t& angle,
                                                         int hits) {
    std::vector<const medium_block*> blocks;
    for (int i = 0; i < 10; ++i) {
        double x = (2 * rng() - 1) * s, y = (2 * rng() - 1) * s;
        const double z = (2 * rng() - 1) * s;
        const double u = x * angle.cosine - y * angle.sine, v = x * angle.sine + y * angle.cosine;
        if (i >= hits) continue;
        const point3 p{c.coord[0] + u, c.coord[1] + v, c.coord[2] + z};
        const double h = 1e-6;
        blocks.push_back(scene.add_box(box(p.coord[0] - h, p.coord[1] - h, p.coord[2] - h, p.coord[0] + h,
                                           p.coord[1] + h, p.coord[2] + h),
                                       3));
    }
    return blocks;
}

TEST(EqualLayerIndex, TurnedCubeTakesTheOctantHopOnLaterHopsOnly) {
    const angle_t angle{0.6, 0.8};
    const point3 c{0, 0, 0};
    struct turned_case {
        int hits;
        bool next;
        transfer_kind kind;
    };
    for (const auto& k : std::vector<turned_case>{{3, later_hop, transfer_kind::octant_cube},
                                                  {2, later_hop, transfer_kind::online_layers},
                                                  {10, first_hop, transfer_kind::online_layers}}) {
        index_scene s(make_layers({{0, 1}}));
        medium_scene scene;
        Sea::Random rng = seeded(99);
        s.at(c, boxes_round_test_points(scene, rng, c, 1.0, angle, k.hits));
        EXPECT_EQ(s.index.suit(1.0, rng, k.next, true, angle, false).size, 1.0);
        EXPECT_EQ(s.index.kind, k.kind) << k.hits << " hits";
        EXPECT_EQ(s.index.octant, k.kind == transfer_kind::octant_cube);
        if (k.kind == transfer_kind::online_layers) {
            EXPECT_EQ(s.index.axis, 2u);
        }
    }
}

struct axis_case {
    std::string name;
    std::vector<std::pair<cuboid_t, double>> blocks;
    udim axis;
    // A stack shrinks until its face nearest the centre lies on one of the
    // tables' planes, 1/12 of the half side apart: 0.3 away at 4 of them.
    double size;
    // A later hop's cube that shrank to keep one axis's faces ends on the
    // face of the next axis instead; 0 when it is `size`.
    double later_size = 0;
};

TEST(EqualLayerIndex, OnlineAxisFromTheBlockFaces) {
    const std::vector<axis_case> cases = {
        {"faces normal to x only", {{box(0.3, -5, -5, 5, 5, 5), 3}}, 0, 12 * 0.3 / 4},
        {"faces normal to y only", {{box(-5, -5, -5, 5, -0.4, 5), 3}}, 1, 12 * 0.4 / 5},
        {"faces normal to z only", {{box(-5, -5, 0.2, 5, 5, 5), 3}}, 2, 12 * 0.2 / 3},
        // Faces on several axes: the cube as large as the second nearest
        // axis's face keeps the faces of the nearest one.
        {"x faces nearest, z face at 0.7",
         {{box(0.2, -5, -5, 5, 5, 5), 3}, {box(-5, -5, -5, -0.6, 5, 5), 2}, {box(-5, -5, 0.7, 5, 5, 5), 4}},
         0,
         12 * 0.2 / 4,
         0.7},
        {"x, y and z faces at 0.3, 0.5 and 0.7",
         {{box(0.3, -5, -5, 5, 5, 5), 3}, {box(-5, 0.5, -5, 5, 5, 5), 2}, {box(-5, -5, 0.7, 5, 5, 5), 4}},
         0,
         12 * 0.3 / 8,
         0.5},
    };
    for (const auto& k : cases) {
        for (const bool next : {first_hop, later_hop}) {
            index_scene s(make_layers({{0, 1}}));
            medium_scene scene;
            std::vector<const medium_block*> blocks;
            for (const auto& [b, e] : k.blocks) blocks.push_back(scene.add_box(b, e));
            s.at({0, 0, 0}, blocks);
            Sea::Random rng = seeded(3);
            const double size = next && k.later_size > 0 ? k.later_size : k.size;
            EXPECT_NEAR(s.index.suit(1.0, rng, next, false, {}, false).size.value, size, 1e-12) << k.name;
            EXPECT_EQ(s.index.kind, transfer_kind::online_layers) << k.name;
            EXPECT_EQ(s.index.axis, k.axis) << k.name;
        }
    }
}

TEST(EqualLayerIndex, StackAcrossXSamplesEverySubLayer) {
    // The interface lies below the cube: inside it, it would count as a z
    // face and the faces would no longer be on x alone. The face at 0.3
    // goes onto the fourth plane: the half side becomes 0.9.
    index_scene s(make_layers({{-3, 1}, {9, 2}}));
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(0.3, -5, -5, 5, 5, 5), 6)});
    Sea::Random rng = seeded(4);
    EXPECT_NEAR(s.index.suit(1.0, rng, first_hop, false, {}, false).size.value, 0.9, 1e-12);
    ASSERT_EQ(s.index.axis, 0u);
    ASSERT_EQ(s.index.online_positions.size(), 3u);
    EXPECT_NEAR(s.index.online_positions[1], 1.2, 1e-12);
    EXPECT_NEAR(s.index.online_positions[2], 1.8, 1e-12);
    // Beside the block the samples meet the layer at their heights.
    EXPECT_DOUBLE_EQ(s.index.online_eps[0], 2.0);
    EXPECT_DOUBLE_EQ(s.index.online_eps[1], 6.0);
    // The block's clamped top opens a sub-layer of no thickness on the cube's
    // face; no block spans it, so it takes the layer there.
    EXPECT_DOUBLE_EQ(s.index.online_eps[2], 2.0);
}

TEST(EqualLayerIndex, FacesOnTwoAxesShrinkTheCubeWhateverThePermittivity) {
    // The x face at x_face and the y face at y_face: the cube keeps the
    // nearer x face alone, which then goes onto a plane. Within 1/32 of the
    // cube of an edge a first hop's cube stops there, with both faces in it;
    // a later hop's goes on down to 1/128 of it and takes the octant cube
    // there.
    struct edge_case {
        double permittivity;
        double x_face, y_face;
        bool next;
        double size;  // 0: the cube stops shrinking with both faces in it
        transfer_kind kind;
    };
    const std::vector<edge_case> cases = {
        {2.0, 0.3, 0.6, first_hop, 0.6, transfer_kind::online_layers},
        {10.1, 0.3, 0.6, later_hop, 0.6, transfer_kind::online_layers},
        {10.1, 0.1, 0.2, first_hop, 0.2, transfer_kind::online_layers},
        {3.0, 0.01, 0.02, later_hop, 0.02, transfer_kind::online_layers},
        {3.0, 0.01, 0.02, first_hop, 0, transfer_kind::online_layers},
        // Between 1/1024 and 1/128 of the cube: a later hop's floor is the
        // latter.
        {3.0, 0.001, 0.003, later_hop, 0, transfer_kind::octant_cube},
        {3.0, 0.0002, 0.0005, later_hop, 0, transfer_kind::octant_cube},
    };
    for (const auto& k : cases) {
        index_scene s(make_layers({{0, 1}}));
        medium_scene scene;
        s.at({0, 0, 0}, {scene.add_box(box(k.x_face, -5, -5, 5, 5, 5), k.permittivity),
                         scene.add_box(box(-5, k.y_face, -5, 5, 5, 5), 2)});
        Sea::Random rng = seeded(5);
        const std::string name = std::to_string(k.x_face) + (k.next ? " later" : " first");
        const double size = s.index.suit(1.0, rng, k.next, false, {}, false).size.value;
        EXPECT_EQ(s.index.kind, k.kind) << name;
        if (k.size > 0) {
            EXPECT_NEAR(size, k.size, 1e-12) << name;
            EXPECT_EQ(s.index.axis, 0u) << name;
        } else {
            // Both faces stay inside, in a small cube: the approximate hop
            // is taken only near the edge.
            EXPECT_GT(size, k.y_face) << name;
            EXPECT_LT(size, 0.05) << name;
        }
    }
}

TEST(EqualLayerIndex, ACubeShrunkOntoOrPastABlockFaceIsTheStackOfTheFacesLeftInIt) {
    // A shrink that drops a block, or leaves its face or an interface on the
    // cube's boundary, divides nothing there: the cube is the stack of the
    // faces still inside it, never a stack with no permittivity (which would
    // give a first hop no weight), nor an octant hop or an approximate stack
    // with faces on two axes.
    struct shrink_case {
        const char* what;
        std::vector<std::pair<double, double>> layers;  // (top, permittivity), bottom up
        cuboid_t block;
        double permittivity;
        std::vector<bool> hops;
        unsigned seed;
        double size;
        bool block_dropped;
        unsigned axis;
        std::vector<double> eps;  // the stack's first permittivities
    };
    const std::vector<shrink_case> cases = {
        // The block's x face 0.2 from the centre in x, its y face 0.25 away
        // across y, where its rectangle begins, the interface at -0.25: faces
        // on three axes, whose median 0.25 drops the block and leaves the
        // interface on the lower face.
        {"every face dropped",
         {{-0.25, 1}, {9, 3}},
         box(0.2, 0.25, -5, 5, 5, 5),
         12,
         {first_hop},
         6,
         0.25,
         true,
         2,
         {3}},
        // Below z = 0.21 and behind x = -0.2, as round a coated conductor's
        // edge: the shrink to 0.21 keeps the x face alone, in the cube's
        // outer twelfth; a first hop's goes onto a table plane at 0.2, where
        // the block only touches the cube. A later hop's ends on the block's
        // top, with the x face between the planes.
        {"face moved onto the boundary",
         {{9, 2}},
         box(-5, -5, -5, -0.2, 5, 0.21),
         3.9,
         {first_hop},
         8,
         0.2,
         true,
         2,
         {2}},
        {"face kept beside the boundary",
         {{9, 2}},
         box(-5, -5, -5, -0.2, 5, 0.21),
         3.9,
         {later_hop},
         8,
         0.21,
         false,
         0,
         {3.9, 2}},
        // A block face across x at 0.3, an interface at 0.6: the shrink to
        // 0.6 puts the interface on the upper face; both media beside the
        // block are the layer below it.
        {"interface on the boundary",
         {{0.6, 1}, {9, 2}},
         box(0.3, -5, -5, 5, 5, 5),
         5,
         {first_hop, later_hop},
         9,
         0.6,
         false,
         0,
         {1, 5}},
    };
    for (const shrink_case& c : cases) {
        for (const bool next : c.hops) {
            SCOPED_TRACE(std::string(c.what) + (next ? ", later hop" : ", first hop"));
            index_scene s(make_layers(c.layers));
            medium_scene scene;
            s.at({0, 0, 0}, {scene.add_box(c.block, c.permittivity)});
            Sea::Random rng = seeded(c.seed);
            EXPECT_NEAR(s.index.suit(1.0, rng, next, false, {}, false).size.value, c.size, 1e-12);
            EXPECT_EQ(s.index.blocks.empty(), c.block_dropped);
            EXPECT_EQ(s.index.kind, transfer_kind::online_layers);
            EXPECT_EQ(s.index.axis, c.axis);
            ASSERT_GE(s.index.online_eps.size(), c.eps.size());
            for (std::size_t i = 0; i < c.eps.size(); ++i) EXPECT_DOUBLE_EQ(s.index.online_eps[i], c.eps[i]);
        }
    }
}

TEST(EqualLayerIndex, AFaceShrinksTheCubeOnlyWhereItsRectangleReachesIt) {
    // A coat of 3.9 round a unit cube in vacuum; the hop step hands the
    // index the distance of the cube's conductor. Faces count where their
    // rectangles lie within the cube, not where their planes do: beside a
    // thin coat every plane of its faces passes close by, and counting them
    // there left first hops from a start face outside the coat with cubes
    // of a sliver of their size and weights of one over it, and later hops
    // on the lines where two planes cross (far from any edge of the coat)
    // with cubes of 1/1024 of theirs. A cube clear of the coat's rectangles
    // holds no face and takes its whole size up to them; an edge it does
    // reach still shrinks it.
    struct coat_case {
        const char* what;
        double thickness;
        point3 centre;
        double conductor_distance;
        bool next;
        double size;  // of the cube fitted
        udim axis;
        bool blocks_left;
    };
    const std::vector<coat_case> cases = {
        {"first hop beside a thin coat", 1e-3, {-0.75, 0.19, 0.6357}, 0.75, first_hop, 0.749, 2, false},
        {"later hop where two planes cross below the coat",
         0.0,
         {0, 1, -0.18},
         0.25,
         later_hop,
         0.18,
         2,
         false},
        {"later hop in the coat beside its edge", 0.0, {0.01, 0.02, 0.5}, 0.3, later_hop, 0.02, 0, true},
    };
    for (const coat_case& k : cases) {
        index_scene s(make_layers({{9, 1}}));
        medium_scene scene;
        const double a = -k.thickness, b = 1 + k.thickness;
        s.at(k.centre, {scene.add_box(box(a, a, a, b, b, b), 3.9)}, !k.next, k.next ? 6 : 3);
        Sea::Random rng = seeded(12);
        EXPECT_NEAR(s.index.suit(k.conductor_distance, rng, k.next, false, {}, false).size.value, k.size,
                    1e-12)
            << k.what;
        EXPECT_EQ(s.index.kind, transfer_kind::online_layers) << k.what;
        EXPECT_EQ(s.index.axis, k.axis) << k.what;
        EXPECT_EQ(s.index.blocks.empty(), !k.blocks_left) << k.what;
    }
}

TEST(EqualLayerIndex, ALaterHopBesideAnEdgeEndsOnTheFaceOfTheSecondAxis) {
    // A coat of 3.9 round a unit cube in vacuum, its edge along y at
    // x = z = 1.3; the point lies 0.05 from the plane of the x face and 0.13
    // below the top. A later hop's cube keeps the x face and ends on the top,
    // so that walks land on it; a first hop's shrinks further to put the x
    // face on a table plane (0.05 is a fifth of 0.12, where the top lies
    // beyond the cube).
    struct edge_case {
        const char* what;
        double x;  // of the point; z is 1.17
        double conductor_distance;
        bool next;
        double size;
    };
    const std::vector<edge_case> cases = {
        {"in the coat, later hop", 1.25, 0.25, later_hop, 0.13},
        {"in the coat, first hop", 1.25, 0.25, first_hop, 0.12},
        {"outside the coat, later hop", 1.35, 0.35, later_hop, 0.13},
        {"outside the coat, first hop", 1.35, 0.35, first_hop, 0.12},
    };
    for (const edge_case& k : cases) {
        SCOPED_TRACE(k.what);
        index_scene s(make_layers({{9, 1}}));
        medium_scene scene;
        s.at({k.x, 0.5, 1.17}, {scene.add_box(box(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3), 3.9)}, !k.next,
             k.next ? 6 : 3);
        Sea::Random rng = seeded(13);
        EXPECT_NEAR(s.index.suit(k.conductor_distance, rng, k.next, false, {}, false).size.value, k.size,
                    1e-12);
        EXPECT_EQ(s.index.kind, transfer_kind::online_layers);
        EXPECT_EQ(s.index.axis, 0u);
        // Across x from the cube's lower face: the coat, then vacuum.
        ASSERT_EQ(s.index.online_eps.size(), 2u);
        EXPECT_NEAR(s.index.online_positions[1], k.size + 1.3 - k.x, 1e-12);
        EXPECT_DOUBLE_EQ(s.index.online_eps[0], 3.9);
        EXPECT_DOUBLE_EQ(s.index.online_eps[1], 1.0);
    }
}

TEST(EqualLayerIndex, FiniteDifferenceSwitchTakesMixedCubes) {
    index_scene s(make_layers({{0, 1}}));
    s.config.force_online_fdm = true;
    medium_scene scene;
    s.at({0, 0, 0},
         {scene.add_box(box(0.3, -5, -5, 5, 5, 5), 3), scene.add_box(box(-5, 0.6, -5, 5, 5, 5), 2)});
    Sea::Random rng = seeded(7);
    EXPECT_EQ(s.index.suit(1.0, rng, later_hop, false, {}, false).size, 1.0);
    EXPECT_EQ(s.index.kind, transfer_kind::voxel_cube);
    EXPECT_EQ(s.index.axis, 3u);
}

struct contrast_case {
    std::string name;
    double below, above;  // permittivities on either side of the interface
    double at;            // interface height above the centre, in half sides
    bool snap;
    double size;
};

TEST(EqualLayerIndex, OfflineFirstHopFitsToAStrongInterface) {
    const std::vector<contrast_case> cases = {
        {"contrast 3 at 0.8 s: onto the face", 1, 3, 0.8, false, 0.8},
        {"contrast 3 at 0.4 s: halfway", 1, 3, 0.4, false, 0.8},
        {"contrast 3 at 0.3 s: kept", 1, 3, 0.3, false, 1.0},
        {"contrast 2 is too weak", 1, 2, 0.8, false, 1.0},
        {"contrast 2 counts for mirrored walks", 1, 2, 0.8, true, 0.8},
        {"mirrored walks halve from a quarter", 1, 3, 0.3, true, 0.6},
        {"the weaker side above", 3, 1, 0.8, false, 0.8},
    };
    for (const auto& k : cases) {
        index_scene s(make_layers({{k.at, k.below}, {9, k.above}}));
        s.config.table_online = online::none;
        s.at({0, 0, 0}, {}, true);
        Sea::Random rng = seeded(9);
        EXPECT_NEAR(s.index.suit(1.0, rng, first_hop, false, {}, k.snap).size, k.size, 1e-12) << k.name;
    }
}

TEST(EqualLayerIndex, OfflineFirstHopFitsToAConformalContrast) {
    // A block inside a larger one, 0.8 from the centre: it shrinks the cube
    // when the two permittivities differ by 1.2, not by 1.05.
    for (const auto& [factor, size] : {std::pair{1.2, 0.8}, std::pair{1.05, 1.0}}) {
        index_scene s(make_layers({{0, 1}}));
        s.config.table_online = online::none;
        medium_scene scene;
        const medium_block* host = scene.add_box(box(-5, -5, -5, 5, 5, 5), 2);
        const medium_block* inner = scene.add_box(box(0.8, -2, -2, 2, 2, 2), 2 * factor);
        s.at({0, 0, 0}, {host, inner}, true);
        ASSERT_EQ(s.index.blocks.front(), inner);
        Sea::Random rng = seeded(10);
        EXPECT_NEAR(s.index.suit(1.0, rng, first_hop, false, {}, false).size, size, 1e-12) << factor;
    }
}

TEST(EqualLayerIndex, FourSlabFitHalvesTheCubeUntilTheRatioIsRaised) {
    // Permittivities 20 and 1 meet at the centre: a slab ratio of 0.05 at
    // every size, until the half side is at most 2e-4.
    index_scene s(make_layers({{0, 20}, {9, 1}}));
    s.config.table_online = online::none;
    s.at({0, 0, 0}, {});
    Sea::Random rng = seeded(11);
    EXPECT_DOUBLE_EQ(s.index.suit(1.0, rng, later_hop, false, {}, false).size, std::ldexp(1.0, -13));
    EXPECT_TRUE(s.index.clamped);
    EXPECT_EQ(s.index.kind, transfer_kind::compressed_slabs);
    EXPECT_FALSE(s.index.mirrored);
}

TEST(EqualLayerIndex, OfflineLaterHopWithBlocks) {
    // A block filling most of the cube passes the octant test; with a ratio
    // of 1 the four-slab fit samples the slabs instead.
    for (const auto& [ratio, kinds] :
         {std::pair{0.2, std::vector{transfer_kind::octant_cube}},
          std::pair{1.0, std::vector{transfer_kind::compressed_slabs, transfer_kind::online_layers}}}) {
        index_scene s(make_layers({{0, 1}}));
        s.config.table_online = online::none;
        s.config.oct_ratio = ratio;
        medium_scene scene;
        s.at({0, 0, 0}, {scene.add_box(box(-0.9, -5, -5, 5, 5, 5), 3)});
        Sea::Random rng = seeded(12);
        EXPECT_EQ(s.index.suit(1.0, rng, later_hop, false, {}, false).size, 1.0);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), s.index.kind), kinds.end()) << ratio;
    }
}

TEST(EqualLayerIndex, OfflineFirstHopStripsChooseTheSlabAxis) {
    // A block of 4 fills the half x > 0: the strips along x differ most, so
    // the slabs lie across x with values 1, 1, 4, 4, reversed to 4, 4, 1, 1.
    index_scene s(make_layers({{0, 1}}));
    s.config.table_online = online::none;
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(0, -5, -5, 5, 5, 5), 4)}, true);
    Sea::Random rng = seeded(13);
    EXPECT_EQ(s.index.suit(1.0, rng, first_hop, false, {}, false).size, 1.0);
    EXPECT_TRUE(s.index.x_cut);
    EXPECT_FALSE(s.index.y_cut);
    EXPECT_FALSE(s.index.cross);
    EXPECT_TRUE(s.index.strips_ready);
    EXPECT_EQ(s.index.axis, 0u);
    EXPECT_EQ(s.index.kind, transfer_kind::compressed_slabs);
    EXPECT_TRUE(s.index.mirrored);
    EXPECT_EQ(s.index.slab_values, (std::array<sea::double_wrapper, 4>{4, 4, 1, 1}));
}

TEST(EqualLayerIndex, StrongContrastAcrossTwoAxesAveragesTheSlabsExactly) {
    // The block holds the quadrant x > 0, y > 0; after a strong contrast on
    // the Gaussian surface the slabs are integrated over the boxes: along x
    // or y (the strips decide) 1, 1, 2.5, 2.5, reversed.
    index_scene s(make_layers({{0, 1}}), true);
    s.config.table_online = online::none;
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(0, 0, -5, 5, 5, 5), 4)}, true);
    Sea::Random rng = seeded(14);
    EXPECT_EQ(s.index.suit(1.0, rng, first_hop, false, {}, false).size, 1.0);
    EXPECT_TRUE(s.index.cross);
    EXPECT_TRUE(s.index.axis == 0 || s.index.axis == 1) << s.index.axis;
    EXPECT_EQ(s.index.kind, transfer_kind::compressed_slabs);
    EXPECT_TRUE(s.index.mirrored);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.index.slab_values[k], k < 2 ? 2.5 : 1.0, 1e-12) << k;
}

}  // namespace
}  // namespace tolvar
