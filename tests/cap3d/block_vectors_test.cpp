// The edge vectors of blocks and the height of polygons: the same box however
// its vectors are written, refused when it spans no volume, and a warning when
// the file asks for a shape the reader cannot make.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "reader_support.h"

namespace tolvar {
namespace {

using testing_support::read_outcome;
using testing_support::read_text;

using box6 = std::array<double, 6>;

box6 box_of(const shape_t& s) {
    const cuboid_t& b = s.outer;
    return {b.min.x().value, b.min.y().value, b.min.z().value,
            b.max.x().value, b.max.y().value, b.max.z().value};
}

std::string conductor_with(const std::string& element) {
    return "<cap3d>\n<layer> name M1 type interconnect id 0 </layer>\n<conductor> name n\n" + element +
           "\n</conductor>\n</cap3d>\n";
}

std::string medium_with(const std::string& element) {
    return "<cap3d>\n<medium> name m diel 2\n" + element + "\n</medium>\n</cap3d>\n";
}

// Every spelling of the box from (1, 2, 3) to (11, 3, 3.5).
TEST(Cap3dBlockVectors, AnyOrderAndEitherCornerGiveTheSameBox) {
    // The box runs from basepoint (1, 2, 3) by extents 10, 1 and 0.5 along x, y and z, which gives
    // the far corner (11, 3, 3.5); every spelling below must land on these six numbers.
    const box6 expected{1, 2, 3, 11, 3, 3.5};
    const struct {
        const char* what;
        const char* words;
    } cases[] = {
        {"usual order", "basepoint 1 2 3 v1 10 0 0 v2 0 1 0 hvector 0 0 0.5"},
        {"x and y swapped", "basepoint 1 2 3 v1 0 1 0 v2 10 0 0 hvector 0 0 0.5"},
        {"height first", "basepoint 1 2 3 v1 0 0 0.5 v2 10 0 0 hvector 0 1 0"},
        {"keywords in another order", "hvector 0 0 0.5 v2 0 1 0 basepoint 1 2 3 v1 10 0 0"},
        {"negative x from the far corner", "basepoint 11 2 3 v1 -10 0 0 v2 0 1 0 hvector 0 0 0.5"},
        {"all three negative", "basepoint 11 3 3.5 v1 -10 0 0 v2 0 -1 0 hvector 0 0 -0.5"},
        {"negative and out of order", "basepoint 1 3 3.5 v1 0 0 -0.5 v2 0 -1 0 hvector 10 0 0"},
    };
    // Each spelling is read twice, once inside a conductor and once inside a medium, because the
    // two kinds of block are stored apart and must agree.
    for (const auto& c : cases) {
        for (const bool in_medium : {false, true}) {
            const std::string block = std::string("<block> name b layer 0 ") + c.words + " </block>";
            circuit_layout layout;
            read_outcome r = read_text(in_medium ? medium_with(block) : conductor_with(block), layout);
            ASSERT_TRUE(r.ok) << c.what << ": " << r.errors;
            EXPECT_EQ(r.warnings, "") << c.what;
            // Only one block is written per read, so index 0 of whichever store was filled is that
            // block.
            const shape_t& shape =
                in_medium ? layout.raw.medium_block_store.at(0).shape : layout.raw.block_store.at(0).shape;
            EXPECT_TRUE(shape.cuboid()) << c.what;
            // The comparison is exact rather than near: negative vectors from the far corner must
            // give the same corners bit for bit.
            EXPECT_EQ(box_of(shape), expected) << c.what << (in_medium ? " in a medium" : " in a conductor");
        }
    }
}

// A sloped conductor box written upside down is the same stack of slices.
TEST(Cap3dBlockVectors, NegativeHeightOfASlopedBoxStacksTheSameSlices) {
    // Reads a sloped conductor box cut into two slices and returns their boxes in store order.
    // Because of that order, the comparison below also checks that the slices stack the same way.
    auto slices = [](const char* words) {
        circuit_layout layout;
        testing_support::reader_options options;
        options.ncuts = 2;
        read_outcome r = read_text(
            conductor_with(std::string("<block> name s layer 0 side_tan 0.1 ") + words + " </block>"), layout,
            options);
        EXPECT_TRUE(r.ok) << r.errors;
        std::vector<box6> boxes;
        for (const wire_block& b : layout.raw.block_store) boxes.push_back(box_of(b.shape));
        return boxes;
    };
    const auto upright = slices("basepoint 0 0 0 v1 2 0 0 v2 0 2 0 hvector 0 0 1");
    ASSERT_EQ(upright.size(), 2u);
    // Starting at z 1 with hvector (0, 0, -1) spans z 0 to 1, the same volume as the upright box,
    // so the slices and their order must match.
    EXPECT_EQ(slices("basepoint 0 0 1 v1 2 0 0 v2 0 2 0 hvector 0 0 -1"), upright);
}

// Each case spans no volume: a missing v2 reads as (0, 0, 0), a medium block without hvector has
// height 0, and two vectors along x leave y empty. The error names the block and repeats the
// vectors or the radius and height as read.
TEST(Cap3dBlockVectors, ZeroExtentIsRefusedNamingTheBlock) {
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"no v2", conductor_with("<block> name wire layer 0 v1 10 0 0 hvector 0 0 1 </block>"),
         "ERROR: (Geometry) block \"wire\" has a zero extent: v1(10, 0, 0) v2(0, 0, 0) hvector(0, 0, 1).\n"},
        {"zero height", conductor_with("<block> name flat layer 0 v1 10 0 0 v2 0 1 0 hvector 0 0 0 </block>"),
         "ERROR: (Geometry) block \"flat\" has a zero extent: v1(10, 0, 0) v2(0, 1, 0) hvector(0, 0, 0).\n"},
        {"two vectors along x",
         conductor_with("<block> name twice layer 0 v1 10 0 0 v2 3 0 0 hvector 0 0 1 </block>"),
         "ERROR: (Geometry) block \"twice\" has a zero extent: v1(10, 0, 0) v2(3, 0, 0) hvector(0, 0, 1).\n"},
        {"medium box", medium_with("<block> name slab v1 1 0 0 v2 0 1 0 </block>"),
         "ERROR: (Geometry) block \"slab\" has a zero extent: v1(1, 0, 0) v2(0, 1, 0) hvector(0, 0, 0).\n"},
        {"cylinder without radius", conductor_with("<block> name via layer 0 radius 0 height 1 </block>"),
         "ERROR: (Geometry) block \"via\" has a zero extent: radius 0 height 1.\n"},
        {"cylinder without height", conductor_with("<block> name via layer 0 radius 1 height 0 </block>"),
         "ERROR: (Geometry) block \"via\" has a zero extent: radius 1 height 0.\n"},
        {"polygon without height",
         conductor_with("<poly> name p layer 0 hvector 0 0 0 <coord> 0 0 1 0 1 1 </coord> </poly>"),
         "ERROR: (Geometry) polygon \"p\" has a zero extent: hvector(0, 0, 0).\n"},
    };
    for (const auto& c : cases) {
        circuit_layout layout;
        read_outcome r = read_text(c.text, layout);
        // Only failure and the exact error text are checked; the layout is not inspected after a
        // refused read.
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.errors, c.error) << c.what;
    }
}

// v1 and hvector lean off their axes (the 2 in y and the 0.5 in x). The reader drops those parts,
// keeps the extents 10, 1 and 1 along x, y and z, and warns once.
TEST(Cap3dBlockVectors, SkewedVectorIsReadAsTheAxisBoxWithOneWarning) {
    circuit_layout layout;
    read_outcome r = read_text(
        conductor_with(
            "<block> name skew layer 0 basepoint 0 0 0 v1 10 2 0 v2 0 1 0 hvector 0.5 0 1 </block>"),
        layout);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.warnings,
              "WARNING: (Geometry) block \"skew\" is not an axis-aligned box: v1(10, 2, 0) v2(0, 1, 0) "
              "hvector(0.5, 0, 1); it is read as the box of extents 10, 1 and 1 along x, y and z.\n");
    EXPECT_EQ(box_of(layout.raw.block_store.at(0).shape), (box6{0, 0, 0, 10, 1, 1}));
}

TEST(Cap3dBlockVectors, PolygonHeightSignAndTilt) {
    // Reads a unit-square prism based at z 2 and returns its bottom and top z. r is passed out so
    // that each call's warnings can be checked after it.
    auto read_prism = [](const char* hvector, read_outcome& r) {
        circuit_layout layout;
        r = read_text(conductor_with(std::string("<poly> name p layer 0 basepoint 0 0 2 hvector ") + hvector +
                                     " <coord> 0 0 1 0 1 1 0 1 </coord> </poly>"),
                      layout);
        const shape_t& s = layout.raw.block_store.at(0).shape;
        return std::array<double, 2>{s.prism()->z0.value, s.prism()->z1.value};
    };
    read_outcome r;
    EXPECT_EQ(read_prism("0 0 1", r), (std::array<double, 2>{2, 3}));
    EXPECT_EQ(r.warnings, "");
    // Negative: the same prism, from its top down.
    EXPECT_EQ(read_prism("0 0 -1", r), (std::array<double, 2>{1, 2}));
    EXPECT_EQ(r.warnings, "");
    // The tilted hvector still gives a height of 1 from its z part, so the prism spans 2 to 3, as
    // in the upright case, and a warning is added.
    EXPECT_EQ(read_prism("0.5 0 1", r), (std::array<double, 2>{2, 3}));
    EXPECT_EQ(
        r.warnings,
        "WARNING: (Geometry) polygon \"p\" is not a vertical prism: hvector(0.5, 0, 1); it is read as the "
        "prism of height 1.\n");
}

// The basepoint is the cylinder's middle. Height -2 centred at z 5 spans 4 to 6, the same as
// height 2, and radius 1 gives ±1 in x and y.
TEST(Cap3dBlockVectors, NegativeCylinderHeightSpansTheSameCylinder) {
    circuit_layout layout;
    read_outcome r = read_text(
        conductor_with("<block> name via layer 0 basepoint 0 0 5 radius 1 height -2 </block>"), layout);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(box_of(layout.raw.block_store.at(0).shape), (box6{-1, -1, 4, 1, 1, 6}));
}

}  // namespace
}  // namespace tolvar
