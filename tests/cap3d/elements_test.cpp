// What each element of a CAP3D text file puts into the raw layout.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "reader_support.h"

namespace tolvar {
namespace {

using testing_support::read_file;
using testing_support::read_outcome;
using testing_support::read_text;
using testing_support::reader_options;

using box6 = std::array<double, 6>;

box6 box_of(const cuboid_t& b) {
    return {b.min.x().value, b.min.y().value, b.min.z().value,
            b.max.x().value, b.max.y().value, b.max.z().value};
}

box6 box_of(const shape_t& s) { return box_of(s.outer); }

std::vector<std::array<double, 2>> vertices_of(const nprism_t& p) {
    std::vector<std::array<double, 2>> v;
    for (std::size_t i = 0; i < p.count; ++i) v.push_back({p.vertices[i].x().value, p.vertices[i].y().value});
    return v;
}

// Wraps element text in the root element.
std::string layout_text(const std::string& body) { return "<cap3d>\n" + body + "\n</cap3d>\n"; }

TEST(Cap3dElements, EveryElementOfTheFixture) {
    circuit_layout layout;
    read_outcome r = read_file(TOLVAR_TEST_DATA "/cap3d_every_element.cap3d", layout);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.errors, "");
    const auto& raw = layout.raw;

    EXPECT_EQ(raw.window.name, "outer");
    EXPECT_EQ(raw.window.boundary, 1);
    EXPECT_EQ(box_of(raw.window.window), (box6{-10, -10, 0, 10, 10, 20}));

    ASSERT_EQ(raw.plate_media.size(), 2u);
    EXPECT_EQ(raw.plate_media[0].name, "sub_ox");
    EXPECT_EQ(raw.plate_media[0].z_top, 1.5);
    EXPECT_EQ(raw.plate_media[0].diel, 3.9);
    EXPECT_EQ(raw.plate_media[1].name, "top_ox");

    // Layers: the first type of a name and the first name of an id win; every
    // wmin given is kept in reading order.
    EXPECT_EQ(raw.layer_types.size(), 2u);
    EXPECT_EQ(raw.layer_types.at("M1"), "interconnect");
    EXPECT_EQ(raw.layer_types.at("V1"), "via");
    EXPECT_EQ(raw.layer_names, (std::map<std::int16_t, std::string>{{0, "M1"}, {2, "V1"}}));
    EXPECT_EQ(raw.wmin, (std::vector<double>{0.1, 0.4}));

    // Media: two plate media, then the two block media; the second medium
    // gives no "diel" and takes the first one's.
    ASSERT_EQ(raw.medium_store.size(), 4u);
    EXPECT_EQ(raw.medium_store[1].name, "top_ox");
    EXPECT_TRUE(raw.medium_store[1].blocks.empty());
    const medium_net& fill3 = raw.medium_store[2];
    const medium_net& fill4 = raw.medium_store[3];
    EXPECT_EQ(fill3.name, "fill_3");
    EXPECT_EQ(fill3.permittivity, 4.2);
    EXPECT_EQ(fill4.permittivity, 4.2);
    ASSERT_EQ(fill3.blocks.size(), 2u);
    ASSERT_EQ(fill4.blocks.size(), 1u);
    for (const medium_block* b : fill3.blocks) EXPECT_EQ(b->medium, &fill3);

    // The box spans its three edge vectors from the basepoint; side_tan is
    // its value and leaves the geometry alone.
    const medium_block& box = *fill3.blocks[0];
    EXPECT_TRUE(box.shape.cuboid());
    EXPECT_EQ(box_of(box.shape), (box6{0, 0, 2, 1, 2, 5}));
    EXPECT_EQ(box.value, 0.3);

    // A dielectric polygon of three vertices (two vertex lists joined) gets
    // its first vertex again as the fourth.
    const medium_block& tri = *fill3.blocks[1];
    ASSERT_TRUE(tri.shape.prism());
    EXPECT_EQ(vertices_of(*tri.shape.prism()),
              (std::vector<std::array<double, 2>>{{1, 1}, {3, 1}, {1, 3}, {1, 1}}));
    EXPECT_EQ(tri.shape.prism()->z0.value, 5.0);
    EXPECT_EQ(tri.shape.prism()->z1.value, 6.0);
    EXPECT_EQ(tri.value, 0.25);

    // Conductors: the second gives no name and takes the first one's.
    ASSERT_EQ(raw.net_store.size(), 2u);
    const wire_net& a = raw.net_store[0];
    const wire_net& b = raw.net_store[1];
    EXPECT_EQ(a.name, "net_a");
    EXPECT_FALSE(a.floating);
    EXPECT_EQ(b.name, "net_a");
    EXPECT_TRUE(b.floating);

    ASSERT_EQ(a.blocks.size(), 2u);
    EXPECT_EQ(a.blocks[0]->name, "wire");
    EXPECT_EQ(a.blocks[0]->layer, 0);
    EXPECT_FALSE(a.blocks[0]->convex_subblock);
    EXPECT_EQ(box_of(a.blocks[0]->shape), (box6{-5, -1, 2, 5, 1, 3}));
    // The base point is the middle of a cylinder.
    const wire_block& post = *a.blocks[1];
    EXPECT_EQ(post.layer, 2);
    ASSERT_TRUE(post.shape.cylinder());
    EXPECT_EQ(post.shape.cylinder()->radius, 0.5);
    EXPECT_EQ(post.shape.cylinder()->half_height, 1.0);
    EXPECT_EQ(box_of(post.shape), (box6{-0.5, -0.5, 3, 0.5, 0.5, 5}));

    // The L-shaped polygon, relative to its base point, becomes convex
    // pieces of the same name that share its floating flag, each marked as a
    // piece so that it gets a Gaussian box of its own.
    ASSERT_GE(b.blocks.size(), 2u);
    double area = 0.0;
    for (const wire_block* piece : b.blocks) {
        EXPECT_EQ(piece->name, "ell");
        EXPECT_EQ(piece->net, &b);
        EXPECT_TRUE(piece->floating);
        EXPECT_TRUE(piece->convex_subblock);
        ASSERT_TRUE(piece->shape.prism());
        const nprism_t& p = *piece->shape.prism();
        EXPECT_LE(p.count, 4u);
        EXPECT_EQ(p.z0.value, 3.0);
        EXPECT_EQ(p.z1.value, 5.0);
        for (std::size_t i = 0; i < p.count; ++i) {
            const point2& u = p.vertices[i];
            const point2& v = p.vertices[(i + 1) % p.count];
            area += 0.5 * (u.x() * v.y() - v.x() * u.y());
            EXPECT_GE(u.x().value, 10.0);
            EXPECT_LE(u.x().value, 12.0);
            EXPECT_GE(u.y().value, 20.0);
            EXPECT_LE(u.y().value, 22.0);
        }
    }
    EXPECT_NEAR(area, 3.0, 1e-12);  // anticlockwise pieces covering the L exactly once

    EXPECT_EQ(raw.c_ratio, 0.5);
    EXPECT_EQ(raw.b_ratio, 0.25);
    EXPECT_EQ(raw.b_net_ratio, 0.125);
    EXPECT_EQ(raw.self_precision, 0.01);
    EXPECT_EQ(raw.coupling_precision, 0.02);
    EXPECT_EQ(raw.blk_self_precision, 0.03);
    EXPECT_EQ(raw.blk_coupling_precision, 0.04);
    EXPECT_EQ(raw.thread_num, 8);
    EXPECT_EQ(raw.seed, 42);
    EXPECT_EQ(raw.walk_type, 3);
    EXPECT_EQ(raw.log_file, "run.log");
    EXPECT_EQ(raw.out_file, "run.out");
    EXPECT_EQ(raw.spice, 1);
    EXPECT_EQ(raw.outmincap, 1e-18);

    EXPECT_EQ(raw.tasks, (std::unordered_set<std::string>{"net_a", "net_b"}));
    EXPECT_TRUE(raw.wire_block_layer_names.empty());
}

TEST(Cap3dElements, WindowBoundaryKind) {
    struct {
        const char* body;
        int boundary;
    } cases[] = {
        {"", 0},
        {"<window> v1 0 0 0 v2 1 1 1 </window>", 2},
        {"<window> dirichlet </window>", 1},
        {"<window> neumann </window>", 2},
        {"<window> neumann dirichlet </window>", 1},
        {"<window> dirichlet neumann </window>", 2},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        read_outcome r = read_text(layout_text(c.body), layout);
        ASSERT_TRUE(r.ok) << c.body << "\n" << r.errors;
        EXPECT_EQ(layout.raw.window.boundary, c.boundary) << c.body;
    }
}

TEST(Cap3dElements, ParametersNotGivenKeepTheirDefaults) {
    circuit_layout layout;
    ASSERT_TRUE(read_text(layout_text("<parameter> spice off </parameter>"), layout).ok);
    EXPECT_EQ(layout.raw.spice, 0);
    EXPECT_EQ(layout.raw.seed, 5489);
    EXPECT_EQ(layout.raw.thread_num, -1);
    EXPECT_EQ(layout.raw.self_precision, -1.0);
    EXPECT_TRUE(layout.raw.log_file.empty());
}

TEST(Cap3dElements, EmptyLayoutReads) {
    circuit_layout layout;
    read_outcome r = read_text("<cap3d>\n</cap3d>\n", layout);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(layout.raw.net_store.empty());
    EXPECT_TRUE(layout.raw.medium_store.empty());
}

// A conductor box with side_tan 0.1, dx = dy = 2, dz = 1 at the origin, cut
// into ncuts stacked slices whose width holds at mid-height.
TEST(Cap3dElements, SlopedConductorBoxBecomesStackedSlices) {
    const std::string text = layout_text(
        "<conductor> name n <block> name s layer 0 basepoint 0 0 0 v1 2 0 0 v2 0 2 0 hvector 0 0 1 side_tan "
        "0.1 "
        "</block> </conductor> <layer> name M1 type interconnect id 0 </layer>");
    struct {
        int ncuts;
        std::vector<box6> slices;
    } cases[] = {
        {0, {}},
        {1, {{0, 0, 0, 2, 2, 1}}},
        {2, {{0.025, 0.025, 0, 1.975, 1.975, 0.5}, {-0.025, -0.025, 0.5, 2.025, 2.025, 1}}},
        {3,
         {{0.1 / 3, 0.1 / 3, 0, 2 - 0.1 / 3, 2 - 0.1 / 3, 1.0 / 3},
          {0, 0, 1.0 / 3, 2, 2, 2.0 / 3},
          {-0.1 / 3, -0.1 / 3, 2.0 / 3, 2 + 0.1 / 3, 2 + 0.1 / 3, 1}}},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        reader_options options;
        options.ncuts = c.ncuts;
        read_outcome r = read_text(text, layout, options);
        ASSERT_TRUE(r.ok) << r.errors;
        const auto& blocks = layout.raw.net_store.at(0).blocks;
        ASSERT_EQ(blocks.size(), c.slices.size()) << "ncuts " << c.ncuts;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            box6 got = box_of(blocks[k]->shape);
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], c.slices[k][i], 1e-12) << "ncuts " << c.ncuts;
            EXPECT_EQ(blocks[k]->name, "s");
        }
    }
}

TEST(Cap3dElements, CylinderAndItsBoxApproximation) {
    const std::string text = layout_text(
        "<layer> name M1 type interconnect id 0 </layer> "
        "<conductor> name n <block> layer 0 basepoint 0 0 5 radius 1 height 2 </block> </conductor>");
    circuit_layout plain;
    ASSERT_TRUE(read_text(text, plain).ok);
    const shape_t& cylinder = plain.raw.block_store.at(0).shape;
    EXPECT_TRUE(cylinder.cylinder());
    EXPECT_EQ(box_of(cylinder), (box6{-1, -1, 4, 1, 1, 6}));

    circuit_layout boxed;
    reader_options options;
    options.manhattan_approximation = true;
    ASSERT_TRUE(read_text(text, boxed, options).ok);
    const shape_t& box = boxed.raw.block_store.at(0).shape;
    const double s = 0.886226925452759;
    EXPECT_TRUE(box.cuboid());
    EXPECT_EQ(box_of(box), (box6{-s, -s, 4, s, s, 6}));
}

TEST(Cap3dElements, PolygonOrientationAndBoxApproximation) {
    auto read_polygon = [](const char* coords, bool approximate) {
        circuit_layout layout;
        reader_options options;
        options.manhattan_approximation = approximate;
        std::string text = layout_text(std::string("<layer> name M1 type interconnect id 0 </layer> "
                                                   "<conductor> name n <poly> layer 0 basepoint 1 1 0 "
                                                   "hvector 0 0 1 <coord> ") +
                                       coords + " </coord> </poly> </conductor>");
        read_outcome r = read_text(text, layout, options);
        EXPECT_TRUE(r.ok) << r.errors;
        std::vector<box6> boxes;
        std::vector<std::vector<std::array<double, 2>>> prisms;
        for (const wire_block& b : layout.raw.block_store) {
            EXPECT_TRUE(b.convex_subblock);  // as a prism or as its bounding box
            boxes.push_back(box_of(b.shape));
            if (b.shape.prism()) prisms.push_back(vertices_of(*b.shape.prism()));
        }
        return std::make_pair(boxes, prisms);
    };
    // A square given clockwise reads as the same anticlockwise piece as the
    // reversed list.
    auto clockwise = read_polygon("0 0 0 2 2 2 2 0", false);
    auto anticlockwise = read_polygon("2 0 2 2 0 2 0 0", false);
    ASSERT_EQ(clockwise.second.size(), 1u);
    ASSERT_EQ(anticlockwise.second.size(), 1u);
    EXPECT_EQ(clockwise.first, anticlockwise.first);
    EXPECT_EQ(clockwise.first[0], (box6{1, 1, 0, 3, 3, 1}));
    double area = 0.0;
    const auto& v = clockwise.second[0];
    for (std::size_t i = 0; i < v.size(); ++i)
        area += 0.5 * (v[i][0] * v[(i + 1) % v.size()][1] - v[(i + 1) % v.size()][0] * v[i][1]);
    EXPECT_NEAR(area, 4.0, 1e-12);

    auto boxed = read_polygon("0 0 0 2 2 2 2 0", true);
    EXPECT_TRUE(boxed.second.empty());
    EXPECT_EQ(boxed.first, clockwise.first);
}

TEST(Cap3dElements, DielectricPolygonUsesExactlyFourVertices) {
    struct {
        const char* coords;
        std::vector<std::array<double, 2>> vertices;
    } cases[] = {
        {"0 0 1 0 1 1 0 1 5 5", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},  // the fifth is not used
        {"0 0 1 0 1 1", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},          // the first repeats as the fourth
        // Clockwise outlines are turned round: the walks measure a prism's
        // slanted sides on the outer side of an anticlockwise outline.
        {"0 0 0 1 1 1 1 0", {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
        {"0 0 1 1 1 0", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        std::string text = layout_text(std::string("<medium> name m diel 2 <poly> hvector 0 0 1 <coord> ") +
                                       c.coords + " </coord> </poly> </medium>");
        read_outcome r = read_text(text, layout);
        ASSERT_TRUE(r.ok) << r.errors;
        ASSERT_EQ(layout.raw.medium_block_store.size(), 1u);
        EXPECT_EQ(vertices_of(*layout.raw.medium_block_store[0].shape.prism()), c.vertices) << c.coords;
    }
}

TEST(Cap3dElements, PolygonOutsideMediumOrConductorAddsNothing) {
    circuit_layout layout;
    read_outcome r =
        read_text(layout_text("<poly> hvector 0 0 1 <coord> 0 0 1 0 1 1 </coord> </poly>"), layout);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(layout.raw.block_store.empty());
    EXPECT_TRUE(layout.raw.medium_block_store.empty());
}

TEST(Cap3dElements, InvalidConductorPolygonIsDroppedWithAWarning) {
    circuit_layout layout;
    read_outcome r = read_text(
        layout_text(
            "<conductor> name n <poly> hvector 0 0 1 <coord> 0 0 1 0 2 0 </coord> </poly> </conductor>"),
        layout);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_NE(r.warnings.find("WARNING: (Geometry)"), std::string::npos) << r.warnings;
    ASSERT_EQ(layout.raw.net_store.size(), 1u);
    EXPECT_TRUE(layout.raw.net_store[0].blocks.empty());
}

TEST(Cap3dElements, FloatingOnlyWhileFloatingConductorsAreEnabled) {
    const std::string text = layout_text(
        "<layer> name M1 type interconnect id 0 </layer> "
        "<conductor> name f floating <block> layer 0 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> </conductor> "
        "<conductor> name g <block> layer 0 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> </conductor>");
    for (bool enabled : {true, false}) {
        circuit_layout layout;
        reader_options options;
        options.enable_floating = enabled;
        ASSERT_TRUE(read_text(text, layout, options).ok);
        EXPECT_EQ(layout.raw.net_store[0].floating, enabled);
        EXPECT_EQ(layout.raw.block_store[0].floating, enabled);
        // The flag starts false in every conductor.
        EXPECT_FALSE(layout.raw.net_store[1].floating);
    }
}

// Block names carry a layer name after '@'; without a layer id the block's id
// is the last list entry of that name, and a new name is appended and takes
// its own place: every block of one layer name carries one id.
TEST(Cap3dElements, LayerNameAfterAtSignGivesTheLayerId) {
    circuit_layout layout;
    read_outcome r =
        read_text(layout_text("<conductor> name n"
                              " <block> name a@M1 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                              " <block> name b@M1 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                              " <block> name c@M2 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                              " <block> name d@M2 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                              " <block> name e@M1@x layer 1 v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                              " <block> name plain v1 1 0 0 v2 0 1 0 hvector 0 0 1 </block> "
                              "</conductor>"),
                  layout);
    ASSERT_TRUE(r.ok) << r.errors;
    const auto& blocks = layout.raw.block_store;
    ASSERT_EQ(blocks.size(), 6u);
    std::vector<std::string> names;
    std::vector<int> layers;
    for (const wire_block& b : blocks) {
        names.push_back(b.name);
        layers.push_back(b.layer);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "plain"}));
    // M1 is new: appended, id 0; found again at index 0. M2 is new: appended
    // at index 1, its id from the first block on (a later layer name must not
    // take the first one's layer, which may be SUBSTRATE or a tsv). An
    // explicit id wins over the name. A name without '@' names no layer:
    // the block has none (-1), as a binary block of layer -1.
    EXPECT_EQ(layers, (std::vector<int>{0, 0, 1, 1, 1, -1}));
    EXPECT_EQ(layout.raw.wire_block_layer_names, (std::deque<std::string>{"M1", "M2"}));
}

TEST(Cap3dElements, ExamplesRead) {
    struct {
        const char* file;
        std::size_t nets;
        std::size_t blocks;
        std::size_t tasks;
        int boundary;
    } cases[] = {
        {"two_nets_over_ground.cap3d", 3, 3, 2, 2},
        {"crossing_wires.cap3d", 7, 7, 6, 2},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        read_outcome r = read_file(std::string(TOLVAR_SOURCE_DIR "/examples/") + c.file, layout);
        ASSERT_TRUE(r.ok) << c.file << "\n" << r.errors;
        EXPECT_EQ(layout.raw.net_store.size(), c.nets) << c.file;
        EXPECT_EQ(layout.raw.block_store.size(), c.blocks) << c.file;
        EXPECT_EQ(layout.raw.tasks.size(), c.tasks) << c.file;
        EXPECT_EQ(layout.raw.window.boundary, c.boundary) << c.file;
        EXPECT_EQ(layout.raw.plate_media.size(), 2u) << c.file;
    }
}

}  // namespace
}  // namespace tolvar
