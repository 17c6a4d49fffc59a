// Grouping a net's blocks into gauss blocks and the shape of each group.

#include "gauss/gauss_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cap3d/reader_support.h"
#include "gauss_fixture.h"
#include "geometry/distance.h"

namespace tolvar {
namespace {

using gauss_testing::box_of;
using gauss_testing::layout_fixture;

// Checks both the cuboid view and the outer bounding box against want on every axis; the
// ASSERT_TRUE leaves this helper at once when the shape is no cuboid.
void expect_box(const shape_t& s, const cuboid_t& want) {
    ASSERT_TRUE(s.cuboid());
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(s.cuboid()->min.coord[a], want.min.coord[a]) << "axis " << a;
        EXPECT_DOUBLE_EQ(s.cuboid()->max.coord[a], want.max.coord[a]) << "axis " << a;
        EXPECT_DOUBLE_EQ(s.outer.min.coord[a], want.min.coord[a]);
        EXPECT_DOUBLE_EQ(s.outer.max.coord[a], want.max.coord[a]);
    }
}

// Blocks of one name join one group even when another name lies between them (a and c, with b
// between), and groups come in the order their first member was added; prisms added as polygon
// pieces stay in groups of their own even though they share the name p.
TEST(GaussBlocks, NamesGroupAndPolygonPiecesStandAlone) {
    layout_fixture f;
    wire_net& n = f.net("n1");
    wire_block& a = f.box(n, box_of(0, 0, 0, 1, 1, 1), "n");
    wire_block& b = f.box(n, box_of(2, 0, 0, 3, 1, 1), "m");
    wire_block& c = f.box(n, box_of(4, 0, 0, 5, 1, 1), "n");
    wire_block& p1 = f.prism(n, {{6, 0}, {7, 0}, {7, 1}}, 0, 1, "p", true);
    wire_block& p2 = f.prism(n, {{6, 0}, {7, 1}, {6, 1}}, 0, 1, "p", true);

    n.construct_gauss_blocks();
    ASSERT_EQ(n.gauss_blocks().size(), 4u);
    EXPECT_EQ(n.gauss_blocks()[0]->blocks, (std::vector<const wire_block*>{&a, &c}));
    EXPECT_EQ(n.gauss_blocks()[1]->blocks, (std::vector<const wire_block*>{&b}));
    EXPECT_EQ(n.gauss_blocks()[2]->blocks, (std::vector<const wire_block*>{&p1}));
    EXPECT_EQ(n.gauss_blocks()[3]->blocks, (std::vector<const wire_block*>{&p2}));
    // A group of one borrows its block's shape; only groups own theirs.
    EXPECT_EQ(n.gauss_blocks()[1]->shape, &b.shape);
    EXPECT_EQ(n.gauss_blocks()[2]->shape, &p1.shape);
    // Only the group of a and c builds a shape of its own; the single-block groups point at their
    // block's shape.
    EXPECT_TRUE(n.gauss_blocks()[0]->owns_shape());
    EXPECT_FALSE(n.gauss_blocks()[1]->owns_shape());

    n.destruct_gauss_blocks();
    EXPECT_TRUE(n.gauss_blocks().empty());
    // The blocks' own shapes survive the freeing.
    EXPECT_TRUE(b.shape.cuboid());
    EXPECT_DOUBLE_EQ(b.shape.cuboid()->max.coord[0], 3.0);
    n.construct_gauss_blocks();  // the list can be built again
    EXPECT_EQ(n.gauss_blocks().size(), 4u);
}

// Every case names all its blocks g in one net, so each must yield exactly one group whose shape
// is the wanted cuboid.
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
             // The box's plan, 0 to 4, holds the triangle's, 1 to 3, so the group stays a cuboid,
             // stretched from the box's bottom at 0 to the prism's top at 3.
             f.box(n, box_of(0, 0, 0, 4, 4, 1), "g");
             f.prism(n, {{1, 1}, {3, 1}, {2, 3}}, 1, 3, "g");
         },
         box_of(0, 0, 0, 4, 4, 3)},
        {"prism first: the box takes over",
         [](layout_fixture& f, wire_net& n) {
             // The same members added in the other order give the same shape.
             f.prism(n, {{1, 1}, {3, 1}, {2, 3}}, 1, 3, "g");
             f.box(n, box_of(0, 0, 0, 4, 4, 1), "g");
         },
         box_of(0, 0, 0, 4, 4, 3)},
        {"box and cylinder without a prism: bounding box of both",
         [](layout_fixture& f, wire_net& n) {
             // The cylinder spans x 2.5 to 3.5, y 0 to 1 and z 1 to 3; joined with the unit box,
             // that gives x 0 to 3.5, y 0 to 1, z 0 to 3.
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
        ASSERT_EQ(n.gauss_blocks().size(), 1u);
        expect_box(*n.gauss_blocks()[0]->shape, c.want);
    }
}

// The square prism, 0 to 4 in plan, holds the box's plan of 1 to 2, so the group stays a prism and
// takes the box's top: z from 0 to 5.
TEST(GaussBlocks, CoveringPrismOrCylinderKeepsItsKindOverTheGroupHeight) {
    layout_fixture f;
    wire_net& n = f.net("n");
    f.prism(n, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 0, 1, "g");
    f.box(n, box_of(1, 1, 1, 2, 2, 5), "g");
    wire_net& m = f.net("m");
    // The triangle's corners lie within about 1.42 of the axis, inside radius 2, so the cylinder
    // covers its plan.
    f.cylinder(m, 0, 0, 1, 2, 1, "h");  // z 0..2, plan -2..2
    f.prism(m, {{-1, -1}, {1, -1}, {0, 1}}, 2, 6, "h");

    n.construct_gauss_blocks();
    m.construct_gauss_blocks();
    const shape_t& prism = *n.gauss_blocks().at(0)->shape;
    ASSERT_TRUE(prism.prism());
    // The plan keeps the square's four corners, here its third vertex at x 4, and only the height
    // changes.
    EXPECT_EQ(prism.prism()->count, 4u);
    EXPECT_DOUBLE_EQ(prism.prism()->z0, 0.0);
    EXPECT_DOUBLE_EQ(prism.prism()->z1, 5.0);
    EXPECT_DOUBLE_EQ(prism.prism()->vertices[2].coord[0], 4.0);

    const shape_t& cylinder = *m.gauss_blocks().at(0)->shape;
    ASSERT_TRUE(cylinder.cylinder());
    // Joined heights 0 to 6 give a centre at 3 with a half height of 3, while the radius stays 2.
    EXPECT_DOUBLE_EQ(cylinder.cylinder()->z, 3.0);
    EXPECT_DOUBLE_EQ(cylinder.cylinder()->half_height, 3.0);
    EXPECT_DOUBLE_EQ(cylinder.cylinder()->radius, 2.0);
    EXPECT_DOUBLE_EQ(cylinder.outer.min.coord[2], 0.0);
    EXPECT_DOUBLE_EQ(cylinder.outer.max.coord[2], 6.0);
}

// The points that outline a block: its prism's vertices or its outer box's
// corners, at its bottom and top.
std::vector<point3> outline_of(const shape_t& s) {
    point2 plan[nprism_t::max_vertices];
    std::size_t n = 0;
    // A prism is outlined by its own vertices; any other shape, a cylinder included, by the four
    // plan corners of its outer box, which for a cylinder lie outside the solid itself.
    if (s.prism()) {
        for (; n < s.prism()->count; ++n) plan[n] = s.prism()->vertices[n];
    } else {
        plan[n++] = {s.outer.min.coord[0], s.outer.min.coord[1]};
        plan[n++] = {s.outer.max.coord[0], s.outer.min.coord[1]};
        plan[n++] = {s.outer.max.coord[0], s.outer.max.coord[1]};
        plan[n++] = {s.outer.min.coord[0], s.outer.max.coord[1]};
    }
    std::vector<point3> points;
    // Each plan point is taken twice, at the bottom and at the top, so n corners give 2n points.
    for (std::size_t i = 0; i < n; ++i)
        for (int a : {0, 1}) {
            const double z = a == 0 ? s.outer.min.coord[2] : s.outer.max.coord[2];
            points.push_back(point3{plan[i].coord[0], plan[i].coord[1], z});
        }
    return points;
}

// Every block of every gauss block of the net lies within its group's shape.
void expect_groups_enclose_their_blocks(const wire_net& n) {
    ASSERT_FALSE(n.gauss_blocks().empty());
    for (std::size_t g = 0; g < n.gauss_blocks().size(); ++g) {
        const gauss_block& gb = *n.gauss_blocks()[g];
        // A point passes when its distance to the group's shape is at most 1e-10, which leaves
        // room for rounding.
        for (const wire_block* b : gb.blocks)
            for (const point3& p : outline_of(b->shape))
                EXPECT_LE(manhattan_distance(p, *gb.shape).value, 1e-10)
                    << "gauss block " << g << " (" << gb.blocks.size() << " blocks) leaves out ("
                    << p.coord[0] << ", " << p.coord[1] << ", " << p.coord[2] << ") of block " << b->name;
    }
}

TEST(GaussBlocks, AGroupThatNoMemberCoversGetsAShapeRoundAllOfIt) {
    // Blocks of one name that no reader marked as polygon pieces: the halves
    // of a split polygon, or shapes that merely share a name.
    struct group_case {
        const char* what;
        void (*build)(layout_fixture&, wire_net&);
    };
    const group_case cases[] = {
        {"the two trapezoids of an L",
         [](layout_fixture& f, wire_net& n) {
             // The two trapezoids share the diagonal from (3, 3) to (5, 5), and neither covers the
             // other.
             f.prism(n, {{3, 3}, {7, 3}, {7, 5}, {5, 5}}, 2, 4, "l");
             f.prism(n, {{3, 3}, {5, 5}, {5, 7}, {3, 7}}, 2, 4, "l");
         }},
        {"two triangles that fill a square",
         [](layout_fixture& f, wire_net& n) {
             f.prism(n, {{0, 0}, {2, 0}, {0, 2}}, 0, 1, "t");
             f.prism(n, {{2, 0}, {2, 2}, {0, 2}}, 0, 1, "t");
         }},
        {"two rectangles apart, the second taller",
         [](layout_fixture& f, wire_net& n) {
             // Apart in plan and of unequal heights, z 0 to 1 and 0 to 3, so the group must reach
             // over the gap and up to 3.
             f.prism(n, {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 0, 1, "r");
             f.prism(n, {{4, 0}, {6, 0}, {6, 1}, {4, 1}}, 0, 3, "r");
         }},
        {"a box and a prism beside it",
         [](layout_fixture& f, wire_net& n) {
             // The triangle sits against the box's side at x 2 and rises to 2, above the box's top
             // at 1.
             f.box(n, box_of(0, 0, 0, 2, 2, 1), "b");
             f.prism(n, {{2, 0}, {4, 0}, {2, 2}}, 0, 2, "b");
         }},
        {"a prism whose bounding box covers a cylinder it does not hold",
         [](layout_fixture& f, wire_net& n) {
             // The cylinder's centre (2.5, 2.5) lies about 0.71 beyond the hypotenuse x + y = 4,
             // more than its radius of 0.5, so it sits outside the triangle yet inside the
             // triangle's bounding box of 0 to 4.
             f.prism(n, {{0, 0}, {4, 0}, {0, 4}}, 0, 1, "c");
             f.cylinder(n, 2.5, 2.5, 0.5, 0.5, 0.5, "c");
         }},
    };
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.what);
        layout_fixture f;
        wire_net& n = f.net("n");
        c.build(f, n);
        n.construct_gauss_blocks();
        ASSERT_EQ(n.gauss_blocks().size(), 1u);
        expect_groups_enclose_their_blocks(n);
    }
}

TEST(GaussBlocks, PolygonsReadFromAFileGetGroupsThatEncloseEveryPiece) {
    // Each case is wrapped in a neumann window from -10 to 20 and a single conductor named n, so
    // each read should give exactly one net.
    const std::string head =
        "<cap3d>\n<window> name w v1(-10, -10, 0) v2(20, 20, 10) neumann </window>\n"
        "<conductor> name n\n";
    const std::string tail = "</conductor>\n</cap3d>\n";
    struct read_case {
        const char* what;
        std::string body;
        bool boxes;  // read with the box approximation
    };
    const read_case cases[] = {
        {"an L-shaped polygon",
         "<poly> name l basepoint(0, 0, 2) hvector(0, 0, 2) <coord> 3 3 7 3 7 5 5 5 5 7 3 7 </coord> "
         "</poly>\n",
         false},
        {"an L-shaped polygon as boxes",
         "<poly> name l basepoint(0, 0, 2) hvector(0, 0, 2) <coord> 3 3 7 3 7 5 5 5 5 7 3 7 </coord> "
         "</poly>\n",
         true},
        {"two rectangle polygons of one name",
         "<poly> name r basepoint(0, 0, 0) hvector(0, 0, 1) <coord> 0 0 2 0 2 1 0 1 </coord> </poly>\n"
         "<poly> name r basepoint(0, 0, 0) hvector(0, 0, 1) <coord> 4 0 6 0 6 1 4 1 </coord> </poly>\n",
         false},
        {"a convex octagon",
         "<poly> name o basepoint(0, 0, 0) hvector(0, 0, 1) "
         "<coord> 1 0 9 0 10 0.3 10 0.7 9 1 1 1 0 0.7 0 0.3 </coord> </poly>\n",
         false},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        configure settings;
        circuit_layout layout(&settings);
        testing_support::reader_options options;
        // Only the second L case is read with the box approximation; the other cases keep their
        // polygons as prisms.
        options.manhattan_approximation = c.boxes;
        ASSERT_TRUE(testing_support::read_text(head + c.body + tail, layout, options).ok);
        ASSERT_EQ(layout.raw.net_store.size(), 1u);
        wire_net& n = layout.raw.net_store.front();
        // Each body must reach the net as two or more blocks, so the grouping has several pieces
        // to enclose.
        EXPECT_GE(n.blocks.size(), 2u);
        n.construct_gauss_blocks();
        expect_groups_enclose_their_blocks(n);
        // This layout is no layout_fixture, whose destructor frees each net's gauss blocks, so the
        // test frees them itself before the layout goes out of scope at the end of the iteration.
        n.destruct_gauss_blocks();
    }
}

}  // namespace
}  // namespace tolvar
