// Grouping a net's blocks into gauss blocks and the shape of each group.

#include "gauss/gauss_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "gauss_fixture.h"

namespace tolvar {
namespace {

using gauss_testing::box_of;
using gauss_testing::layout_fixture;

void expect_box(const shape_t& s, const cuboid_t& want) {
    ASSERT_EQ(s.kind, shape_t::cuboid_kind);
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(s.cuboid()->min.coord[a], want.min.coord[a]) << "axis " << a;
        EXPECT_DOUBLE_EQ(s.cuboid()->max.coord[a], want.max.coord[a]) << "axis " << a;
        EXPECT_DOUBLE_EQ(s.outer.min.coord[a], want.min.coord[a]);
        EXPECT_DOUBLE_EQ(s.outer.max.coord[a], want.max.coord[a]);
    }
}

TEST(GaussBlocks, NamesGroupAndPolygonPiecesStandAlone) {
    layout_fixture f;
    wire_net& n = f.net("n1");
    wire_block& a = f.box(n, box_of(0, 0, 0, 1, 1, 1), "n");
    wire_block& b = f.box(n, box_of(2, 0, 0, 3, 1, 1), "m");
    wire_block& c = f.box(n, box_of(4, 0, 0, 5, 1, 1), "n");
    wire_block& p1 = f.prism(n, {{6, 0}, {7, 0}, {7, 1}}, 0, 1, "p", true);
    wire_block& p2 = f.prism(n, {{6, 0}, {7, 1}, {6, 1}}, 0, 1, "p", true);

    n.construct_gauss_blocks();
    ASSERT_EQ(n.gauss_blocks.size(), 4u);
    EXPECT_EQ(n.gauss_blocks[0]->blocks, (std::vector<const wire_block*>{&a, &c}));
    EXPECT_EQ(n.gauss_blocks[1]->blocks, (std::vector<const wire_block*>{&b}));
    EXPECT_EQ(n.gauss_blocks[2]->blocks, (std::vector<const wire_block*>{&p1}));
    EXPECT_EQ(n.gauss_blocks[3]->blocks, (std::vector<const wire_block*>{&p2}));
    // A group of one borrows its block's shape; only groups own theirs.
    EXPECT_EQ(n.gauss_blocks[1]->shape, &b.shape);
    EXPECT_EQ(n.gauss_blocks[2]->shape, &p1.shape);
    EXPECT_TRUE(n.gauss_blocks[0]->owns_shape());
    EXPECT_FALSE(n.gauss_blocks[1]->owns_shape());

    n.destruct_gauss_blocks();
    EXPECT_TRUE(n.gauss_blocks.empty());
    // The blocks' own shapes survive the freeing.
    EXPECT_EQ(b.shape.kind, shape_t::cuboid_kind);
    EXPECT_DOUBLE_EQ(b.shape.cuboid()->max.coord[0], 3.0);
    n.construct_gauss_blocks();  // the list can be built again
    EXPECT_EQ(n.gauss_blocks.size(), 4u);
}

TEST(GaussBlocks, GroupShapes) {
    struct shape_case {
        const char* what;
        void (*build)(layout_fixture&, wire_net&);
        cuboid_t want;
    };
    const shape_case cases[] = {
        {"two boxes: their bounding box",
         [](layout_fixture& f, wire_net& n) {
             f.box(n, box_of(0, 0, 0, 1, 1, 1), "g");
             f.box(n, box_of(2, 0, 0.5, 3, 1, 2), "g");
         },
         box_of(0, 0, 0, 3, 1, 2)},
        {"box covering a prism in plan stays the covering member",
         [](layout_fixture& f, wire_net& n) {
             f.box(n, box_of(0, 0, 0, 4, 4, 1), "g");
             f.prism(n, {{1, 1}, {3, 1}, {2, 3}}, 1, 3, "g");
         },
         box_of(0, 0, 0, 4, 4, 3)},
        {"prism first: the box takes over",
         [](layout_fixture& f, wire_net& n) {
             f.prism(n, {{1, 1}, {3, 1}, {2, 3}}, 1, 3, "g");
             f.box(n, box_of(0, 0, 0, 4, 4, 1), "g");
         },
         box_of(0, 0, 0, 4, 4, 3)},
        {"box and cylinder without a prism: bounding box of both",
         [](layout_fixture& f, wire_net& n) {
             f.box(n, box_of(0, 0, 0, 1, 1, 1), "g");
             f.cylinder(n, 3, 0.5, 2, 0.5, 1, "g");
         },
         box_of(0, 0, 0, 3.5, 1, 3)},
    };
    for (const shape_case& c : cases) {
        SCOPED_TRACE(c.what);
        layout_fixture f;
        wire_net& n = f.net("n");
        c.build(f, n);
        n.construct_gauss_blocks();
        ASSERT_EQ(n.gauss_blocks.size(), 1u);
        expect_box(*n.gauss_blocks[0]->shape, c.want);
    }
}

TEST(GaussBlocks, CoveringPrismOrCylinderKeepsItsKindOverTheGroupHeight) {
    layout_fixture f;
    wire_net& n = f.net("n");
    f.prism(n, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 0, 1, "g");
    f.box(n, box_of(1, 1, 1, 2, 2, 5), "g");
    wire_net& m = f.net("m");
    f.cylinder(m, 0, 0, 1, 2, 1, "h");  // z 0..2, plan -2..2
    f.prism(m, {{-1, -1}, {1, -1}, {0, 1}}, 2, 6, "h");

    n.construct_gauss_blocks();
    m.construct_gauss_blocks();
    const shape_t& prism = *n.gauss_blocks.at(0)->shape;
    ASSERT_EQ(prism.kind, shape_t::prism_kind);
    EXPECT_EQ(prism.prism()->count, 4u);
    EXPECT_DOUBLE_EQ(prism.prism()->z0, 0.0);
    EXPECT_DOUBLE_EQ(prism.prism()->z1, 5.0);
    EXPECT_DOUBLE_EQ(prism.prism()->vertices[2].coord[0], 4.0);

    const shape_t& cylinder = *m.gauss_blocks.at(0)->shape;
    ASSERT_EQ(cylinder.kind, shape_t::cylinder_kind);
    EXPECT_DOUBLE_EQ(cylinder.cylinder()->z, 3.0);
    EXPECT_DOUBLE_EQ(cylinder.cylinder()->half_height, 3.0);
    EXPECT_DOUBLE_EQ(cylinder.cylinder()->radius, 2.0);
    EXPECT_DOUBLE_EQ(cylinder.outer.min.coord[2], 0.0);
    EXPECT_DOUBLE_EQ(cylinder.outer.max.coord[2], 6.0);
}

}  // namespace
}  // namespace tolvar
