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

// Where a start face goes against a parallel face of a block round the
// conductor, `f` from the conductor; the plain face lies `d` off.
enum class start_face {
    stays,   // where it lies without the block
    out,     // beyond a coat, clear of its edges, within the neighbours' room
    midway,  // halfway to a face just beyond it, clear of the face and its edges
    onto,    // on the face of a medium with no side face near, as on a layer's
};

// One start face `at` from the cube against what it should be: `face` is the
// parallel face of the block round the cube, `plain` the start face's
// distance without the block, `d` the distance asked for.
void expect_start_face(start_face want, double at, double face, double plain, double d) {
    switch (want) {
        case start_face::stays:
            EXPECT_DOUBLE_EQ(at, plain);
            break;
        case start_face::out:
            EXPECT_GT(at, d);
            EXPECT_GE(at - face, 0.25 * at);
            EXPECT_LT(at, 2 * d);
            break;
        case start_face::onto:
            EXPECT_NEAR(at, face, 1e-12);
            break;
        case start_face::midway:
            EXPECT_NEAR(at, 0.5 * face, 1e-12);
            EXPECT_LT(at, d);
            break;
    }
}

// A block beside the unit cube, 0.8 off its +x face: within the first cubes'
// reach of a start face 0.5 off, which goes halfway to it.
const cuboid_t block_beside = box_of(1.8, 0, 0, 2.5, 1, 1);
constexpr double halfway_to_block_beside = 0.4;

TEST(SurfacePieces, StartFacesStayClearOfTheFacesAndEdgesOfABlockRoundTheConductor) {
    // A unit cube and its start box 0.5 off. A first cube beside an edge of
    // a coat reaches no further than the edge, and its weight grows as one
    // over its size, so a start face outside a coat goes out until the cubes
    // beside the coat's edges are no smaller than a quarter of the distance,
    // and no further than the first cubes reach (twice the distance, where a
    // neighbour may lie). A face just beyond the start face would leave the
    // start face passing close by its edges: the start face goes in, halfway
    // to it. Nothing moves for a block that divides nothing (of the medium
    // round it), nor for a coat face far out; another block near holds the
    // side it faces halfway to it and keeps the coat's faces where they lie
    // (a start face moved out might meet it); a coat's top never takes the
    // start face out (its sides would cross the face), while a medium whose
    // plan holds the whole start plan, and more, has no side face near, and
    // its top and bottom take the faces as a layer's would.
    struct coat_case {
        const char* what;
        cuboid_t coat;
        start_face side, top, bottom;
        bool block_beside = false;
        double permittivity = 3.9;
    };
    using enum start_face;
    const coat_case cases[] = {
        {"a coat 0.02 thick", box_of(-0.02, -0.02, -0.02, 1.02, 1.02, 1.02), out, out, out},
        {"a coat 0.3 thick", box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3), out, out, out},
        {"a coat 0.4 thick", box_of(-0.4, -0.4, -0.4, 1.4, 1.4, 1.4), out, out, out},
        {"a coat 0.3 thick, 0.1 over the top", box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.1), out, out, out},
        {"a coat 0.3 thick with a block beside", box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3), stays, stays, stays,
         true},
        {"a coat 0.3 thick running on along y", box_of(-0.3, -5, -0.3, 1.3, 6, 1.3), out, out, out},
        {"a coat 0.3 thick of the vacuum round it", box_of(-0.3, -0.3, -0.3, 1.3, 1.3, 1.3), stays, stays,
         stays, false, 1.0},
        {"a coat 0.8 thick", box_of(-0.8, -0.8, -0.8, 1.8, 1.8, 1.8), stays, midway, midway},
        {"a coat 0.5 thick", box_of(-0.5, -0.5, -0.5, 1.5, 1.5, 1.5), midway, midway, midway},
        {"a coat 0.6 thick", box_of(-0.6, -0.6, -0.6, 1.6, 1.6, 1.6), midway, midway, midway},
        {"a coat 0.4 thick over the top only", box_of(-0.4, -0.4, 0.5, 1.4, 1.4, 1.4), midway, midway, stays},
        {"a slab across the whole plan", box_of(-5, -5, -0.4, 6, 6, 1.4), stays, onto, onto},
    };
    const double d = 0.5;
    one_block plain(box_of(0, 0, 0, 1, 1, 1));
    gaussian_surface bare = plain.surface();
    bare.generate_pieces_for_cuboid(plain.n->gauss_blocks()[0], d, d, d);
    const cuboid_t& p = bare.boxes[0].shape.outer;
    for (const coat_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_block t(box_of(0, 0, 0, 1, 1, 1));
        t.f.dielectric_box(c.permittivity, c.coat);
        if (c.block_beside) t.f.dielectric_box(2.0, block_beside);
        gaussian_surface s = t.surface();
        s.generate_pieces_for_cuboid(t.n->gauss_blocks()[0], d, d, d);
        ASSERT_EQ(s.boxes.size(), 1u);
        const cuboid_t& b = s.boxes[0].shape.outer;
        expect_start_face(c.side, -b.min.coord[0], -c.coat.min.coord[0], -p.min.coord[0], d);
        expect_start_face(c.top, b.max.coord[2] - 1, c.coat.max.coord[2] - 1, p.max.coord[2] - 1, d);
        expect_start_face(c.bottom, -b.min.coord[2], -c.coat.min.coord[2], -p.min.coord[2], d);
        // The plan grows alike on every side but the one facing a block.
        EXPECT_DOUBLE_EQ(b.max.coord[0] - 1, c.block_beside ? halfway_to_block_beside : -b.min.coord[0]);
        EXPECT_DOUBLE_EQ(-b.min.coord[1], -b.min.coord[0]);
        EXPECT_DOUBLE_EQ(b.max.coord[1] - 1, -b.min.coord[0]);
    }
}

// A coat of uneven sides, 0.5 thick on one x side and 0.25 on the other,
// round the unit cube whose start box lies 0.5 off: a side that went in to
// half its coat face, where the coat ends inside the box on other sides,
// would be crossed by the coat's other faces, with its edges on it. Every
// face goes out beyond the coat, clear of its edges, each side by its own
// coat face. A side facing another block within its first cubes' reach (a
// neighbour's coat) goes halfway to that block, or, where its coat's face
// lies on the start face, halfway to that face.
TEST(SurfacePieces, StartFacesGoOutBeyondACoatOfUnevenSides) {
    struct uneven_case {
        const char* what;
        cuboid_t coat;
        bool block_beside;
        start_face high_x;  // `stays`: halfway to the block beside
    };
    using enum start_face;
    const cuboid_t thick_low = box_of(-0.5, -0.1, -0.2, 1.25, 1.1, 1.05);
    const uneven_case cases[] = {
        {"alone", thick_low, false, out},
        {"with a block beside", thick_low, true, stays},
        {"its thick side facing a block beside", box_of(-0.25, -0.1, -0.2, 1.5, 1.1, 1.05), true, midway},
    };
    const double d = 0.5;
    for (const uneven_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_block t(box_of(0, 0, 0, 1, 1, 1));
        t.f.dielectric_box(3.9, c.coat);
        if (c.block_beside) t.f.dielectric_box(3.9, block_beside);
        gaussian_surface s = t.surface();
        s.generate_pieces_for_cuboid(t.n->gauss_blocks()[0], d, d, d);
        ASSERT_EQ(s.boxes.size(), 1u);
        const cuboid_t& b = s.boxes[0].shape.outer;
        struct face {
            const char* name;
            start_face want;
            double at, coat;
        };
        const face faces[] = {
            {"low x", out, -b.min.coord[0], -c.coat.min.coord[0]},
            {"high x", c.high_x, b.max.coord[0] - 1, c.coat.max.coord[0] - 1},
            {"low y", out, -b.min.coord[1], -c.coat.min.coord[1]},
            {"high y", out, b.max.coord[1] - 1, c.coat.max.coord[1] - 1},
            {"top", out, b.max.coord[2] - 1, c.coat.max.coord[2] - 1},
            {"bottom", out, -b.min.coord[2], -c.coat.min.coord[2]},
        };
        for (const face& f : faces) {
            SCOPED_TRACE(f.name);
            expect_start_face(f.want, f.at, f.coat, halfway_to_block_beside, d);
        }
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
