// Gaussian boxes and their pieces: vertical distance rules, the L-infinity
// grown prism plan, the pieces of box and prism surfaces, and the fitting of
// vertical distances to dielectric interfaces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

std::vector<std::pair<double, double>> vertices_of(const point2* v, std::size_t n) {
    std::vector<std::pair<double, double>> r;
    for (std::size_t i = 0; i < n; ++i) r.emplace_back(v[i].coord[0], v[i].coord[1]);
    return r;
}

TEST(SurfacePieces, GrownPlans) {
    struct grow_case {
        const char* what;
        std::vector<point2> plan;
        std::vector<std::pair<double, double>> want;
    };
    const grow_case cases[] = {
        {"square: four vertices",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         {{-0.5, -0.5}, {1.5, -0.5}, {1.5, 1.5}, {-0.5, 1.5}}},
        {"right triangle: the hypotenuse ends split",
         {{0, 0}, {2, 0}, {0, 2}},
         {{-0.5, -0.5}, {2.5, -0.5}, {2.5, 0.5}, {0.5, 2.5}, {-0.5, 2.5}}},
        {"a sharp tip gets the square's corner between opposite offsets",
         {{0, 0}, {2, 1}, {0, 0.5}},
         {{-0.5, -0.5}, {0.5, -0.5}, {2.5, 0.5}, {2.5, 1.5}, {1.5, 1.5}, {-0.5, 1.0}}},
    };
    for (const grow_case& c : cases) {
        SCOPED_TRACE(c.what);
        point2 out[nprism_t::max_vertices];
        const std::size_t m = grow_plan(c.plan.data(), c.plan.size(), 0.5, out);
        EXPECT_EQ(vertices_of(out, m), c.want);
    }
}

TEST(SurfacePieces, GrownPlanOutsideThreeToEightVerticesIsAGeometryError) {
    // A polygon whose every edge is slanted doubles its vertices.
    const std::vector<point2> octagon{{2, 0}, {4, 1}, {5, 3}, {4, 5}, {2, 6}, {0, 5}, {-1, 3}, {0, 1}};
    const std::vector<point2> point{{1, 1}};
    for (const auto* plan : {&octagon, &point}) {
        captured_channels log;
        point2 out[nprism_t::max_vertices];
        try {
            grow_plan(plan->data(), plan->size(), 0.5, out);
            ADD_FAILURE() << "no error";
        } catch (const sea::fatal_error& e) {
            EXPECT_STREQ(e.what(), "GEOMETRY ERROR. \n");
        }
        EXPECT_EQ(log.error(), "ERROR: vertex number not supported.\n");
    }
}

struct one_block {
    layout_fixture f;
    wire_net* n = nullptr;
    explicit one_block(const cuboid_t& b) {
        n = &f.net("n");
        f.box(*n, b);
    }
    gaussian_surface surface() {
        f.finish();
        n->construct_gauss_blocks();
        return f.surface();
    }
};

TEST(SurfacePieces, VerticalDistancesOfABoxSurface) {
    struct vertical_case {
        const char* what;
        double up, down;
        bool half_window;
        double want_up, want_down;
    };
    const vertical_case cases[] = {
        {"up 0.1 is not above d / 5", 0.1, 1, false, 1, 1},
        {"unless the master fills half the window", 0.1, 1, true, 0.1, 1},
        {"up 4 is below 5d, down 4 is not below 4d", 4, 4, false, 4, 1},
        {"both inside their ranges", 0.5, 3, false, 0.5, 3},
    };
    for (const vertical_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_block t(box_of(0, 0, 0, 1, 1, 1));
        gaussian_surface s = t.surface();
        s.half_window = c.half_window;
        s.generate_pieces_for_cuboid(t.n->gauss_blocks()[0], 1, c.up, c.down);
        ASSERT_EQ(s.boxes.size(), 1u);
        const cuboid_t& b = s.boxes[0].shape.outer;
        EXPECT_DOUBLE_EQ(b.max.coord[2], 1 + c.want_up);
        EXPECT_DOUBLE_EQ(b.min.coord[2], -c.want_down);
        EXPECT_DOUBLE_EQ(b.min.coord[0], -1);
        EXPECT_DOUBLE_EQ(b.max.coord[1], 2);
    }
}

TEST(SurfacePieces, SixRectanglesOfABox) {
    one_block t(box_of(0, 0, 0, 1, 2, 3));
    gaussian_surface s = t.surface();
    s.generate_pieces_for_cuboid(t.n->gauss_blocks()[0], 0.5, 0.6, 0.7);
    // The box (-0.5, -0.5, -0.7) to (1.5, 2.5, 3.6): 2 x 3 x 4.3.
    ASSERT_EQ(s.pieces.size(), 6u);
    struct face_case {
        double x, y, z, length1, length2, distance;
    };
    const face_case want[6] = {
        {1.5, -0.5, -0.7, 3, 4.3, 0.5},   // +x: along y then z
        {-0.5, 2.5, -0.7, 4.3, 2, 0.5},   // +y: along z then x
        {-0.5, -0.5, 3.6, 2, 3, 0.6},     // +z: along x then y
        {-0.5, -0.5, -0.7, 3, 4.3, 0.5},  // -x
        {-0.5, -0.5, -0.7, 4.3, 2, 0.5},  // -y
        {-0.5, -0.5, -0.7, 2, 3, 0.7},    // -z
    };
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const auto& p = s.pieces[f];
        EXPECT_EQ(p.face, f);
        EXPECT_TRUE(std::holds_alternative<rectangle_t>(p.plane));
        EXPECT_EQ(std::get<rectangle_t>(p.plane).face, f);
        EXPECT_DOUBLE_EQ(std::get<rectangle_t>(p.plane).x, want[f].x);
        EXPECT_DOUBLE_EQ(std::get<rectangle_t>(p.plane).y, want[f].y);
        EXPECT_DOUBLE_EQ(std::get<rectangle_t>(p.plane).z, want[f].z);
        EXPECT_NEAR(std::get<rectangle_t>(p.plane).length1, want[f].length1, 1e-12);
        EXPECT_NEAR(std::get<rectangle_t>(p.plane).length2, want[f].length2, 1e-12);
        EXPECT_DOUBLE_EQ(p.distance, want[f].distance);
        EXPECT_EQ(p.box, &s.boxes[0]);
    }
    EXPECT_NEAR(s.total_measure, 2 * 6 + 2 * (3 * 4.3) + 2 * (4.3 * 2), 1e-9);
    EXPECT_EQ(s.unsafe_measure, 0.0);
}

TEST(SurfacePieces, PrismSurfaceOfATriangle) {
    layout_fixture f;
    f.settings.gauss.GaussZdistScale = 1.5;
    wire_net& n = f.net("n");
    f.prism(n, {{0, 0}, {2, 0}, {0, 2}}, 0, 1);
    f.finish();
    n.construct_gauss_blocks();
    gaussian_surface s = f.surface();
    s.generate_pieces_for_nprism(n.gauss_blocks()[0], 0.5, true, false);
    EXPECT_TRUE(s.zdist_scale_used);

    ASSERT_EQ(s.boxes.size(), 1u);
    const shape_t& shape = s.boxes[0].shape;
    ASSERT_TRUE(shape.prism());
    EXPECT_EQ(shape.prism()->count, 5u);
    EXPECT_DOUBLE_EQ(shape.prism()->z0, -0.5);
    EXPECT_DOUBLE_EQ(shape.prism()->z1, 1.75);  // scaled up by 1.5, not down

    std::vector<std::int64_t> faces;
    for (const auto& p : s.pieces) faces.push_back(p.face);
    EXPECT_EQ(faces, (std::vector<std::int64_t>{5, 2, 5, 2, 5, 2, 4, 0, 6, 1, 3}));
    double top = 0.0;
    for (const auto& p : s.pieces)
        if (p.face == 2) {
            top += area_of(p.plane);
            EXPECT_DOUBLE_EQ(p.distance, 0.75);
            EXPECT_DOUBLE_EQ(std::get<triangle_t>(p.plane).z, 1.75);
        } else if (p.face == 5) {
            EXPECT_DOUBLE_EQ(p.distance, 0.5);
        }
    EXPECT_NEAR(top, 9.0 - 2.0, 1e-12);  // the 3 x 3 square less its cut corner
    const auto& incline = s.pieces[8];
    EXPECT_TRUE(std::holds_alternative<incline_t>(incline.plane));
    EXPECT_EQ(incline.normal.coord[0], 23170);
    EXPECT_EQ(incline.normal.coord[1], 23170);
    EXPECT_DOUBLE_EQ(std::get<incline_t>(incline.plane).x, 2.5);
    EXPECT_DOUBLE_EQ(std::get<incline_t>(incline.plane).dx, -2.0);
    EXPECT_DOUBLE_EQ(std::get<incline_t>(incline.plane).height, 2.25);
    // The -y side runs from the smaller x, z across its height.
    const auto& low = std::get<rectangle_t>(s.pieces[6].plane);
    EXPECT_DOUBLE_EQ(low.x, -0.5);
    EXPECT_DOUBLE_EQ(low.y, -0.5);
    EXPECT_DOUBLE_EQ(low.length1, 2.25);
    EXPECT_DOUBLE_EQ(low.length2, 3.0);
}

TEST(SurfacePieces, FittingVerticalDistancesToInterfaces) {
    layout_fixture f;
    f.layers({{-1e9, 0.3, 2.0}, {0.3, 2.0, 3.0}, {2.0, 1e9, 4.0}});
    medium_block& lid = f.dielectric_box(5.0, box_of(5, 5, 4.35, 6, 6, 9));
    f.finish();
    const gaussian_surface s = f.surface();
    const cuboid_t below_interface = box_of(0, 0, -1, 1, 1, 0);
    const cuboid_t above_interfaces = box_of(0, 0, 3, 1, 1, 4);
    const std::vector<const medium_block*> none, with_lid{&lid};

    struct fit_case {
        const char* what;
        const cuboid_t* box;
        double dist;
        const std::vector<const medium_block*>* blocks;
        bool upward;
        double want;
    };
    const fit_case cases[] = {
        {"0.3 below an interface, 0.4 up: moves onto it", &below_interface, 0.4, &none, true, 0.3},
        {"0.35 up: the interface within reach has more room", &below_interface, 0.35, &none, true, 0.3},
        {"1.0 up: nothing within [0.75, 1] of the face", &below_interface, 1.0, &none, true, 1.0},
        {"1.2 down onto the interface 1.0 below", &above_interfaces, 1.2, &none, false, 1.0},
        {"a dielectric block face counts like an interface", &above_interfaces, 0.4, &with_lid, true, 0.35},
        {"without the block nothing is near", &above_interfaces, 0.4, &none, true, 0.4},
        {"no distance to fit", &below_interface, 0.0, &none, true, 0.0},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(s.fit_dist_for_online_table(*c.box, c.dist, *c.blocks, c.upward), c.want, 1e-12);
    }
}

// The start box round the unit cube, asked 0.5 off on every side, with the
// nearest conductor beyond 1 off, against the dielectric blocks near it.
// Each side's room, from the cube to 1, is cut by the faces parallel to it
// of the blocks that divide media there, and its start face goes to the
// middle of a widest part, where its first cubes have the most room; the
// sides are chosen together, so that no block's faces across cross a face
// (its edges would run inside it), at least cost: each face's permittivity
// times its area over the square of its cubes' room. Nothing moves for a
// block that divides nothing (of the medium round it), and a block that
// spans a face and the first cubes' reach beyond it is a layer, onto whose
// face the top and bottom are fitted as onto a layer's.
TEST(SurfacePieces, StartFacesGoToTheMiddleOfTheRoomTheBlocksLeave) {
    struct block {
        cuboid_t box;
        double permittivity = 3.9;
    };
    struct room_case {
        const char* what;
        std::vector<block> blocks;
        double want[6];  // -x, +x, -y, +y, top, bottom
    };
    const room_case cases[] = {
        {"no block", {}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
        {"a coat 0.3 thick: out beyond it",
         {{box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3)}},
         {0.65, 0.65, 0.65, 0.65, 0.65, 0.65}},
        {"a coat 0.02 thick",
         {{box_of(-0.02, -0.02, -0.02, 1.02, 1.02, 1.02)}},
         {0.51, 0.51, 0.51, 0.51, 0.51, 0.51}},
        {"a coat 0.8 thick: halfway to its faces",
         {{box_of(-0.8, -0.8, -0.8, 1.8, 1.8, 1.8)}},
         {0.4, 0.4, 0.4, 0.4, 0.4, 0.4}},
        {"a coat 0.3 thick, 0.1 over the top",
         {{box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.1)}},
         {0.65, 0.65, 0.65, 0.65, 0.55, 0.65}},
        {"a coat of uneven sides: each side out beyond its own face",
         {{box_of(-0.5, -0.1, -0.2, 1.25, 1.1, 1.05)}},
         {0.75, 0.625, 0.55, 0.55, 0.525, 0.6}},
        {"a coat 0.3 thick, a block beside 0.8 off +x: that side between the two",
         {{box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3)}, {box_of(1.8, 0, 0, 2.5, 1, 1), 2.0}},
         {0.65, 0.55, 0.65, 0.65, 0.65, 0.65}},
        {"a coat 0.3 thick and a neighbour's coat 0.7 below, 0.5 wider: the bottom between the two, the "
         "sides beyond the neighbour's",
         {{box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3)}, {box_of(-0.5, -0.5, -3, 1.5, 1.5, -0.7)}},
         {0.75, 0.75, 0.75, 0.75, 0.65, 0.5}},
        {"a coat 0.3 thick running on along y: in, so that the y faces are not crossed",
         {{box_of(-0.3, -5, -0.3, 1.3, 6, 1.3)}},
         {0.15, 0.15, 0.5, 0.5, 0.15, 0.15}},
        {"a coat of the vacuum round it",
         {{box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3), 1.0}},
         {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
        {"a slab across the whole plan: a layer",
         {{box_of(-5, -5, -0.4, 6, 6, 1.4)}},
         {0.5, 0.5, 0.5, 0.5, 0.4, 0.4}},
    };
    const double d = 0.5;
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_block t(box_of(0, 0, 0, 1, 1, 1));
        for (const block& b : c.blocks) t.f.dielectric_box(b.permittivity, b.box);
        gaussian_surface s = t.surface();
        s.generate_pieces_for_cuboid(t.n->gauss_blocks()[0], d, d, d);
        ASSERT_EQ(s.boxes.size(), 1u);
        const cuboid_t& b = s.boxes[0].shape.outer;
        const double got[6] = {-b.min.coord[0],    b.max.coord[0] - 1, -b.min.coord[1],
                               b.max.coord[1] - 1, b.max.coord[2] - 1, -b.min.coord[2]};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << "side " << i;
    }
}

TEST(SurfacePieces, FittedDistanceUnderTheContactGapFallsBackWithAWarning) {
    one_block t(box_of(0, 0, 0, 1, 1, 1));
    gaussian_surface s = t.surface();
    s.half_window = true;  // keeps the tiny up distance
    captured_channels log;
    s.generate_pieces_for_cuboid(t.n->gauss_blocks()[0], 1, 0.00005, 1);
    EXPECT_DOUBLE_EQ(s.boxes[0].shape.outer.max.coord[2], 1.00005);
    EXPECT_EQ(log.info(), "WARNING: (Math) fitted dist is shorter than SS_MIE.\n");
}

}  // namespace
}  // namespace tolvar
