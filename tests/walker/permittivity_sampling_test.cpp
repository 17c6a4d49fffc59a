#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "walker/equal_layer_index.h"

namespace tolvar {
namespace {

using namespace testing;

TEST(MediumHolds, ShapesAndTheirBoundaries) {
    medium_scene scene;
    const medium_block* cube = scene.add_box(box(0, 0, 0, 1, 1, 1), 2);
    const medium_block* cylinder = scene.add_cylinder(0, 0, 0, 1, 1, 2);
    // A triangle away from the origin: an unfilled fourth vertex slot would
    // be (0, 0) and cut the triangle in two.
    const medium_block* triangle = scene.add_prism({{10, 10}, {12, 10}, {10, 12}}, 0, 1, 2);
    // A triangle as the reader gives it: four vertices, the first repeated.
    const medium_block* read_triangle = scene.add_prism({{0, 0}, {10, 0}, {10, 10}, {0, 0}}, 1, 2, 7);
    const medium_block* pentagon = scene.add_prism({{0, 0}, {2, 0}, {3, 1}, {1, 3}, {-1, 1}}, 0, 1, 2);
    struct hold_case {
        std::string name;
        const medium_block* block;
        point3 p;
        bool inside;
    };
    const std::vector<hold_case> cases = {
        {"box inside", cube, {0.5, 0.5, 0.5}, true},
        {"box face within the tolerance", cube, {1 + 5e-11, 0.5, 0.5}, true},
        {"box beyond the tolerance", cube, {1 + 2e-10, 0.5, 0.5}, false},
        {"cylinder inside", cylinder, {0.6, 0.6, 0.5}, true},
        {"cylinder corner of its box", cylinder, {0.8, 0.8, 0.5}, false},
        {"cylinder above its top", cylinder, {0, 0, 1.1}, false},
        {"triangle inside", triangle, {10.5, 10.5, 0.5}, true},
        {"triangle outside its slanted edge", triangle, {11.6, 11.6, 0.5}, false},
        {"triangle below its bottom", triangle, {10.5, 10.5, -0.5}, false},
        {"read triangle inside", read_triangle, {7, 3, 1.5}, true},
        {"read triangle beyond its diagonal", read_triangle, {3, 7, 1.5}, false},
        {"pentagon near its fifth vertex", pentagon, {-0.5, 1, 0.5}, true},
        {"pentagon outside its fifth edge", pentagon, {-0.9, 0.5, 0.5}, false},
        {"prism edge is not inside", pentagon, {1, 0, 0.5}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(medium_holds(*c.block, c.p), c.inside) << c.name;
}

TEST(PermittivityAt, FirstBlockThenLayerWithTheInterfaceRule) {
    index_scene s(make_layers({{0, 1}, {1, 3}}));
    medium_scene scene;
    const medium_block* inner = scene.add_box(box(-1, -1, 0.2, 1, 1, 0.4), 7);
    const medium_block* outer = scene.add_box(box(-2, -2, 0.1, 2, 2, 0.6), 5);
    s.index.blocks = {inner, outer};  // list order decides, not nesting
    using rule = equal_layer_index::on_interface;
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, 0.3}), 7);
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, 0.5}), 5);
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, -0.5}), 1);
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, 0.0}), 2);
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, 0.0}, rule::below), 1);
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, 0.0}, rule::above), 3);
    // The top of the stack is 1e9: a point there is still in the top layer.
    EXPECT_DOUBLE_EQ(s.index.layer_permittivity(1e9, rule::mean), 3);
}

TEST(InterfaceInfo, FacesInsideTheCube) {
    index_scene s(make_layers({{0.5, 1}, {5, 2}}));
    medium_scene scene;
    s.at({0, 0, 0}, {});
    s.index.set_interface_info(1.0);
    EXPECT_EQ(s.index.face_count, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(s.index.face_near, (std::array<double, 3>{1e9, 1e9, 1e9}));
    EXPECT_EQ(s.index.face_area, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(s.index.eps_max, 0.0);
    EXPECT_EQ(s.index.eps_min, 1000.0);

    // A slab across z with its top face inside the cube: only a z face, so
    // the interface at 0.5 is not added.
    s.at({0, 0, 0}, {scene.add_box(box(-3, -3, -3, 3, 3, 0.25), 4)});
    s.index.set_interface_info(1.0);
    EXPECT_EQ(s.index.face_count, (std::array<std::int32_t, 3>{0, 0, 1}));
    EXPECT_DOUBLE_EQ(s.index.face_near[2], 0.25);
    EXPECT_DOUBLE_EQ(s.index.face_area[2], 4.0);
    EXPECT_DOUBLE_EQ(s.index.eps_max, 4);
    EXPECT_DOUBLE_EQ(s.index.eps_min, 4);

    // A face on the cube's boundary is not inside; 2e-10 within it is. With
    // an x face the interface at 0.5 counts as a z face with the whole
    // cross-section, and the two layers widen the range.
    for (const auto& [at, counted] : {std::pair{1.0, 0}, std::pair{1.0 - 2e-10, 1}}) {
        s.at({0, 0, 0}, {scene.add_box(box(at, -3, -3, 3, 3, 3), 6)});
        s.index.set_interface_info(1.0);
        EXPECT_EQ(s.index.face_count[0], counted) << at;
        EXPECT_EQ(s.index.face_count[2], counted) << at;
        if (counted) {
            EXPECT_DOUBLE_EQ(s.index.face_near[2], 0.5);
            EXPECT_DOUBLE_EQ(s.index.face_area[2], 4.0);
            EXPECT_DOUBLE_EQ(s.index.eps_min, 1);
            EXPECT_DOUBLE_EQ(s.index.eps_max, 6);
        }
    }
}

TEST(InterfaceInfo, AFaceLiesAsFarAsItsRectangle) {
    // The unit box's face x = 0 lies 0.3 from the centre (-0.3, 1, 0.5);
    // the plane of its face y = 1 runs through the centre, but the face
    // itself begins 0.3 away, at x = 0; its faces z = 0 and z = 1 lie 0.5
    // away, on the boundary of the cube of half side 0.5, and its face
    // y = 0 beyond it.
    index_scene s(make_layers({{9, 1}}));
    medium_scene scene;
    s.at({-0.3, 1, 0.5}, {scene.add_box(box(0, 0, 0, 1, 1, 1), 3.9)});
    s.index.set_interface_info(0.5);
    EXPECT_EQ(s.index.face_count, (std::array<std::int32_t, 3>{1, 1, 0}));
    EXPECT_DOUBLE_EQ(s.index.face_near[0], 0.3);
    EXPECT_DOUBLE_EQ(s.index.face_near[1], 0.3);
    EXPECT_EQ(s.index.face_near[2], 1e9);
}

// The ten test points a seeded source gives for a cube of half side s.
std::vector<point3> octant_test_points(Sea::Random rng, const point3& c, double s) {
    std::vector<point3> points;
    for (int i = 0; i < 10; ++i) {
        const double x = (2 * rng() - 1) * s, y = (2 * rng() - 1) * s, z = (2 * rng() - 1) * s;
        points.push_back({c.coord[0] + x, c.coord[1] + y, c.coord[2] + z});
    }
    return points;
}

TEST(OctantTest, HitsNeededForEachRatio) {
    Sea::Random rng;
    rng.set_seed(12345);
    const point3 c{0, 0, 0};
    const auto points = octant_test_points(rng, c, 1.0);
    struct ratio_case {
        double oct_ratio;
        int hits;
        bool passes;
    };
    const std::vector<ratio_case> cases = {{0.2, 2, false}, {0.2, 3, true},   {0.0, 0, false},
                                           {0.0, 1, true},  {1.0, 10, false}, {-0.5, 1, true}};
    for (const auto& k : cases) {
        index_scene s(make_layers({{0, 1}}));
        s.config.oct_ratio = k.oct_ratio;
        medium_scene scene;
        std::vector<const medium_block*> blocks;
        // A tiny box round each of the first `hits` points, and one that holds
        // none of them so that the list is never empty.
        for (int i = 0; i < k.hits; ++i) {
            const point3& p = points[i];
            blocks.push_back(scene.add_box(box(p.coord[0] - 1e-6, p.coord[1] - 1e-6, p.coord[2] - 1e-6,
                                               p.coord[0] + 1e-6, p.coord[1] + 1e-6, p.coord[2] + 1e-6),
                                           3));
        }
        blocks.push_back(scene.add_box(box(5, 5, 5, 6, 6, 6), 3));
        s.at(c, blocks);
        Sea::Random copy = rng;
        EXPECT_EQ(s.index.estimate_conf_ratio(1.0, copy, false, {}), k.passes)
            << "ratio " << k.oct_ratio << " hits " << k.hits;
    }
}

TEST(Sampling, HomogeneousCubeGivesItsPermittivityEverywhere) {
    index_scene s(make_layers({{-10, 1}, {10, 3.5}, {20, 1}}));
    s.at({0.3, -0.2, 1.0}, {});
    Sea::Random rng;
    rng.set_seed(7);
    for (udim a = 0; a < 3; ++a)
        for (const auto& v : s.index.LHC_sampling(s.index.centre, 2.0, a, rng)) EXPECT_DOUBLE_EQ(v, 3.5);
    std::vector<double> cdf(8);
    EXPECT_DOUBLE_EQ(s.index.extract_dratios(s.index.centre, 2.0, cdf, rng, true, {0.6, 0.8}), 1.0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(cdf[k], (k + 1) / 8.0, 1e-15);
    std::vector<double> cells;
    s.index.fill_eps(2.0, cells, false, {});
    ASSERT_EQ(cells.size(), 13824u);
    for (double e : cells) ASSERT_EQ(e, 3.5);
}

TEST(Sampling, OctantsFollowTheirPermittivity) {
    // The upper half of the cube is filled by a block of 3 over a layer of 1:
    // each upper octant weighs three times a lower one.
    index_scene s(make_layers({{0, 1}}));
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(-5, -5, 0, 5, 5, 5), 3)});
    Sea::Random rng;
    std::vector<sea::double_wrapper> cdf(8);
    s.index.extract_dratios(s.index.centre, 1.0, cdf, rng, false, {});
    const double lower = 1.0 / 16, upper = 3.0 / 16;
    const double expected[8] = {lower,        2 * lower,        3 * lower,        4 * lower,
                                0.25 + upper, 0.25 + 2 * upper, 0.25 + 3 * upper, 1.0};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(cdf[k], expected[k], 1e-12) << k;
}

TEST(Sampling, VoxelCellOnAnInterfaceTakesTheLowerLayer) {
    // With half side 24 the cells of layer k = 11 have their centres 1 below
    // the cube's centre, here exactly on the interface at 0.
    index_scene s(make_layers({{0, 2}, {100, 5}}));
    s.at({0, 0, 1}, {});
    std::vector<double> cells;
    s.index.fill_eps(24.0, cells, false, {});
    EXPECT_EQ(cells[576 * 11], 2);
    EXPECT_EQ(cells[576 * 12], 5);
    EXPECT_EQ(cells[576 * 10], 2);
    // The samplers take the mean there.
    EXPECT_DOUBLE_EQ(s.index.permittivity_at({0, 0, 0}), 3.5);
}

TEST(Sampling, VoxelsOfATurnedCube) {
    // A thin wall at x in [0.5, 1.5]: the unturned cube sees it in its
    // cells of local x > 0.5; turned by 90 degrees, in those of local y < -0.5.
    index_scene s(make_layers({{0, 1}}));
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(0.5, -5, -5, 1.5, 5, 5), 4)});
    std::vector<double> plain, turned;
    s.index.fill_eps(1.0, plain, false, {});
    s.index.fill_eps(1.0, turned, true, {0.0, 1.0});
    const int k = 5;  // any layer
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 24; ++i) {
            const double x = (2.0 * i + 1) / 24 - 1, y = (2.0 * j + 1) / 24 - 1;
            EXPECT_EQ(plain[576 * k + 24 * j + i], x > 0.5 ? 4 : 1);
            EXPECT_EQ(turned[576 * k + 24 * j + i], -y > 0.5 ? 4 : 1);
        }
}

TEST(BoxIntegral, BlockSharesOverABackground) {
    index_scene s(make_layers({{0, 1}}));
    medium_scene scene;
    const cuboid_t cell = box(0, 0, 0, 2, 2, 2);
    const double volume = 8.0;

    // Half the box in a block of 4, the rest background 1.
    s.index.blocks = {scene.add_box(box(-1, -1, -1, 1, 3, 3), 4)};
    EXPECT_DOUBLE_EQ(s.index.blk_ratio(cell, 1.0), 2.5 * volume);

    // A second block overlapping the first inside the box gives way to it.
    s.index.blocks.push_back(scene.add_box(box(0.5, -1, -1, 1.5, 3, 3), 10));
    EXPECT_DOUBLE_EQ(s.index.blk_ratio(cell, 1.0), 4 * 4.0 + 10 * 2.0 + 1 * 2.0);

    // No block: the background alone; a block apart from the box adds nothing.
    s.index.blocks = {scene.add_box(box(5, 5, 5, 6, 6, 6), 9)};
    EXPECT_DOUBLE_EQ(s.index.blk_ratio(cell, 2.0), 2.0 * volume);
    s.index.blocks.clear();
    EXPECT_DOUBLE_EQ(s.index.blk_ratio(cell, 3.0), 3.0 * volume);
}

}  // namespace
}  // namespace tolvar
