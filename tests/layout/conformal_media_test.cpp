/*
 * Tests how the layout treats conformal dielectric blocks and layered media, each in a fixture
 * built with layout_fixture. It covers folding boxes of a close permittivity into their plate
 * layer, merging abutting boxes of one medium, cutting a box into sloped slices, linking nested
 * blocks, merging layers away from the master conductor into series layers, and setting aside
 * blocks no walk can reach. Each test builds its geometry, runs process_layers (or the block,
 * ground and master steps) and then the step under test. The effects are read back through
 * conformal_index, the layer permittivities, the media list and the captured channels. A
 * conformal_index of 0 marks a block that is no longer conformal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/distance.h"
#include "layout/conformal_relation.h"
#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

std::vector<double> permittivities(const dielectric_layers& layers) {
    // dielectric_layers keeps five sentinel permittivities at each end of eps; dropping them
    // leaves the plate layers from bottom to top.
    return {layers.eps.begin() + 5, layers.eps.end() - 5};
}

// A 10 x 10 window, 10 high, with plate layers of the given tops and
// permittivities; conformal folding switched on.
void plates(layout_fixture& f, std::initializer_list<std::pair<double, double>> layers,
            bool adj_conf = true) {
    f.window(box_of(0, 0, 0, 10, 10, 10), 0);
    int i = 0;
    // Each pair is a top height and a permittivity, and the layers are named layer0, layer1 and so
    // on in the order given.
    for (const auto& [top, eps] : layers) f.plate("layer" + std::to_string(i++), top, eps);
    f.settings.layout.adj_conf = adj_conf;
}

TEST(ConformalFolding, DefaultSettingsChangeNothing) {
    captured_channels channels;
    layout_fixture f;
    // With adj_conf off, a 4.2 box in a 4.0 layer stays conformal with index 1 and no conformal
    // message is printed. A similar box folds once the setting is on.
    plates(f, {{2, 4.0}, {10, 1.0}}, false);
    medium_block& b = f.dielectric_box(f.medium("fill", 4.2), box_of(1, 1, 0.5, 2, 2, 1.5));
    f.layout.process_layers(f.printer);
    EXPECT_EQ(permittivities(f.layout.layers), (std::vector<double>{4.0, 1.0}));
    EXPECT_EQ(b.conformal_index, 1u);
    EXPECT_EQ(channels.debug().find("conformal"), std::string::npos);
}

TEST(ConformalFolding, PrismsOrCylindersSwitchItOff) {
    captured_channels channels;
    layout_fixture f;
    plates(f, {{2, 4.0}, {10, 1.0}});
    medium_net& m = f.medium("fill", 4.2);
    medium_block& b = f.dielectric_box(m, box_of(1, 1, 0.5, 2, 2, 1.5));
    nprism_t p;
    for (auto [x, y] : {std::pair{5.0, 5.0}, {6.0, 5.0}, {5.0, 6.0}}) p.vertices[p.count++] = point2{x, y};
    p.z0 = 0.5;
    p.z1 = 1.5;
    // A triangular prism in the same medium stops folding for the whole layout, so the box also
    // keeps its index and the layer keeps 4.0.
    f.dielectric(m, shape_t(p));
    f.layout.process_layers(f.printer);
    EXPECT_EQ(permittivities(f.layout.layers), (std::vector<double>{4.0, 1.0}));
    EXPECT_EQ(b.conformal_index, 1u);
    EXPECT_NE(
        channels.debug().find("There are some nprism or cylinder conformal dielectric, 'adj conf' closed.\n"),
        std::string::npos);
}

TEST(ConformalFolding, BoxesOfAClosePermittivityFoldIntoTheirLayer) {
    struct {
        const char* name;
        std::vector<std::pair<cuboid_t, double>> boxes;  // box, permittivity
        double layer_permittivity;                       // of the layer from 1 to 3
        std::vector<std::uint64_t> indices;              // conformal indices afterwards
    } cases[] = {
        {"a close box is folded with weight 1.1",
         {{box_of(1, 1, 1.5, 2, 2, 2.5), 4.2}},
         (1 * 4.2 * 1.1 + (200 - 1) * 4.0) / 200,
         {0}},
        {"a box of a distant permittivity is kept", {{box_of(1, 1, 1.5, 2, 2, 2.5), 6.0}}, 4.0, {1}},
        {"reaching 1e-5 below the layer still folds",
         {{box_of(1, 1, 1 - 1e-5, 2, 2, 2 - 1e-5), 4.2}},
         (1 * 4.2 * 1.1 + (200 - 1) * 4.0) / 200,
         {0}},
        {"reaching 3e-5 below the layer does not", {{box_of(1, 1, 1 - 3e-5, 2, 2, 2 - 3e-5), 4.2}}, 4.0, {1}},
        {"a kept box takes its volume out of the mean",
         {{box_of(1, 1, 1.5, 2, 2, 2.5), 4.2}, {box_of(5, 5, 1.5, 7, 7, 2.5), 8.0}},
         (1 * 4.2 * 1.1 + (196 - 1) * 4.0) / 196,
         {0, 2}},
        {"a box inside a larger one is dropped and the larger one counts once",
         {{box_of(2, 2, 1.2, 3, 3, 1.8), 4.2}, {box_of(1, 1, 1.1, 4, 4, 2.9), 4.4}},
         (16.2 * 4.4 * 1.1 + (200 - 16.2) * 4.0) / 200,
         {0, 0}},
    };
    // Tiny permittivities, all within 1e-10 of each other, fold as the
    // ordinary ones they are a scaling of.
    for (double scale : {1.0, std::ldexp(1.0, -40)}) {
        // The layer from 1 to 3 has a volume of 10 x 10 x 2 = 200. A folded unit box adds 1.1
        // times its permittivity, so (4.62 + 199 * 4.0) / 200 = 4.0031. A kept 2 x 2 x 1 box takes
        // its volume of 4 out, leaving 196. In the nested case only the outer 3 x 3 x 1.8 = 16.2
        // box counts. The tolerance below the layer's floor lies between 1e-5 and 3e-5.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " x " + std::to_string(scale));
            captured_channels channels;
            layout_fixture f;
            // The plates have tops at 1, 3 and 10 with permittivities 2, 4 and 1. The boxes sit in
            // the middle layer, whose mean is checked, while the outer two layers must come out
            // exact.
            plates(f, {{1, 2.0 * scale}, {3, 4.0 * scale}, {10, 1.0 * scale}});
            std::vector<medium_block*> blocks;
            int i = 0;
            for (const auto& [box, eps] : c.boxes)
                blocks.push_back(
                    &f.dielectric_box(f.medium("fill_" + std::to_string(i++), eps * scale), box));
            f.layout.process_layers(f.printer);
            const std::vector<double> layers = permittivities(f.layout.layers);
            ASSERT_EQ(layers.size(), 3u);
            EXPECT_DOUBLE_EQ(layers[0], 2.0 * scale);
            EXPECT_NEAR(layers[1], c.layer_permittivity * scale, 1e-12 * scale);
            EXPECT_DOUBLE_EQ(layers[2], 1.0 * scale);
            // A folded or dropped box ends with index 0, and a kept one keeps a nonzero index.
            for (std::size_t k = 0; k < blocks.size(); ++k)
                EXPECT_EQ(blocks[k]->conformal_index, c.indices[k]) << k;
        }
    }
}

TEST(ConformalFolding, AUnitBoxInATenByTenLayerLeavesTheConformalSet) {
    captured_channels channels;
    layout_fixture f;
    plates(f, {{2, 4.0}, {10, 1.0}});
    medium_block& b = f.dielectric_box(f.medium("fill", 4.2), box_of(3, 3, 0.5, 4, 4, 1.5));
    f.layout.process_layers(f.printer);
    // For the 200-unit layer from 0 to 2: (1 * 4.2 * 1.1 + 199 * 4.0) / 200 = 800.62 / 200 =
    // 4.0031.
    EXPECT_NEAR(permittivities(f.layout.layers)[0], 4.0031, 1e-12);
    EXPECT_EQ(b.conformal_index, 0u);
    // A folded block leaves the conformal box and the dielectric grid's list.
    EXPECT_EQ(f.layout.conformal_ratio, 0.0);
}

TEST(ConformalMerging, AbuttingBoxesOfEqualPermittivityBecomeOne) {
    // Tiny permittivities too, all within 1e-10 of each other, down to near
    // the lowest accepted, 1e-100 (2^-332 is 1.1e-100).
    for (double scale : {std::ldexp(1.0, -40), std::ldexp(1.0, -332)}) {
        captured_channels channels;
        layout_fixture f;
        // One layer whose permittivity is scale, with folding off, so the boxes can only merge
        // with each other.
        plates(f, {{10, scale}}, false);
        medium_net& m = f.medium("fill", 4.0 * scale);
        medium_block& left = f.dielectric_box(m, box_of(0, 0, 0, 1, 1, 1));
        // This box starts 5e-5 past left's right face and 1e-4 above its floor in y, and it still
        // counts as abutting left.
        f.dielectric_box(m, box_of(1 + 5e-5, 1e-4, 0, 2, 1, 1));
        medium_block& far = f.dielectric_box(m, box_of(3, 0, 0, 4, 1, 1));
        // other fills the gap between right and far with a different permittivity, so far, which
        // is 1 away from right, does not join left.
        medium_block& other = f.dielectric_box(f.medium("other", 5.0 * scale), box_of(2, 0, 0, 3, 1, 1));
        f.layout.process_layers(f.printer);
        f.layout.merge_conf_medium();
        // left takes right in and keeps index 2. That right drops to 0 is checked in the unscaled
        // run below.
        EXPECT_EQ(left.conformal_index, 2u) << scale;
        EXPECT_EQ(far.conformal_index, 3u) << scale;
        EXPECT_EQ(other.conformal_index, 4u) << scale;
    }
    captured_channels channels;
    layout_fixture f;
    plates(f, {{10, 1.0}}, false);
    medium_net& m = f.medium("fill", 4.0);
    medium_block& left = f.dielectric_box(m, box_of(0, 0, 0, 1, 1, 1));
    medium_block& right = f.dielectric_box(m, box_of(1 + 5e-5, 1e-4, 0, 2, 1, 1));
    medium_block& far = f.dielectric_box(m, box_of(3, 0, 0, 4, 1, 1));
    medium_block& other = f.dielectric_box(f.medium("other", 5.0), box_of(2, 0, 0, 3, 1, 1));
    f.layout.process_layers(f.printer);
    f.layout.merge_conf_medium();
    EXPECT_EQ(left.conformal_index, 2u);
    EXPECT_EQ(right.conformal_index, 0u);
    EXPECT_EQ(far.conformal_index, 3u);
    EXPECT_EQ(other.conformal_index, 4u);
    // The merged box spans both x ranges, 0 to 2, and its y floor comes out at 5e-5, midway
    // between the floors 0 and 1e-4.
    const cuboid_t& merged = *left.shape.cuboid();
    EXPECT_EQ(std::vector<double>({merged.min.x(), merged.min.y(), merged.max.x(), merged.max.y()}),
              std::vector<double>({0, 5e-5, 2, 1}));
    // The outer bounds and the outer box list follow the merged shape as a single box.
    EXPECT_EQ(left.shape.outer.max.x().value, 2.0);
    EXPECT_EQ(left.shape.outer_boxes().size(), 1u);
    EXPECT_EQ(left.shape.outer_boxes()[0].max.x().value, 2.0);
    EXPECT_NE(channels.debug().find("into Merge conformal medium ...\n"), std::string::npos);
}

TEST(ConformalCut, SlicesStackUpTheBoxInsetByTheSideSlope) {
    layout_fixture f;
    // Two cuts slice the 2-high box into two slabs of height 1, with 0.5 given as the box's side
    // slope.
    f.settings.layout.ncuts = 2;
    medium_block& b = f.dielectric_box(f.medium("fill", 4.0), box_of(0, 0, 0, 4, 4, 2), 0.5);
    struct {
        unsigned long k;
        cuboid_t expected;
    } cases[] = {{1, box_of(0.25, 0.25, 0, 3.75, 3.75, 1)}, {2, box_of(-0.25, -0.25, 1, 4.25, 4.25, 2)}};
    // Each expected slab shifts its sides outward by 0.5 times its mid-height less the box's
    // mid-height: (0.5 - 1) * 0.5 = -0.25 for slab 1 and (1.5 - 1) * 0.5 = 0.25 for slab 2.
    for (const auto& c : cases) {
        shape_t slice = f.layout.cut_confbox(c.k, b);
        ASSERT_TRUE(slice.cuboid());
        const cuboid_t& got = *slice.cuboid();
        EXPECT_EQ(std::vector<double>(
                      {got.min.x(), got.min.y(), got.min.z(), got.max.x(), got.max.y(), got.max.z()}),
                  std::vector<double>({c.expected.min.x(), c.expected.min.y(), c.expected.min.z(),
                                       c.expected.max.x(), c.expected.max.y(), c.expected.max.z()}));
    }
}

// Answers the intersection query by a scan over the layout's conformal
// blocks, as the dielectric grid would; `forget` leaves one block out.
struct scanning_grid {
    const circuit_layout* layout;
    // This block is left out of every answer, to show what a grid that misses a block leads to.
    const medium_block* forget = nullptr;
    // Reports blocks whose outer box overlaps the shape's outer box, that is, whose distance is
    // below -1e-10. Stratified blocks are skipped.
    std::vector<medium_block const*> search_intersect_by_shape(const shape_t& shape) const {
        std::vector<medium_block const*> found;
        for (const medium_block& b : layout->raw.medium_block_store)
            if (!b.stratified && &b != forget && distance(b.shape.outer, shape.outer).value < -1e-10)
                found.push_back(&b);
        std::reverse(found.begin(), found.end());  // any order: the relation sorts
        return found;
    }
};

TEST(ConformalRelation, LinksEachBlockToItsEnclosingAndEnclosedNeighbours) {
    captured_channels channels;
    layout_fixture f;
    plates(f, {{10, 1.0}}, false);
    medium_block& big = f.dielectric_box(f.medium("big", 2.0), box_of(0, 0, 0, 10, 10, 5));
    medium_block& mid = f.dielectric_box(f.medium("mid", 3.0), box_of(2, 2, 1, 8, 8, 4));
    medium_block& small = f.dielectric_box(f.medium("small", 4.0), box_of(4, 4, 2, 5, 5, 3));
    f.layout.process_layers(f.printer);
    // Each block is linked to the nearest block around it and the nearest block inside it: big
    // holds mid, and mid holds small.
    f.layout.build_relation_for_conformal_medium(scanning_grid{&f.layout});
    EXPECT_EQ(big.enclosing, nullptr);
    EXPECT_EQ(big.enclosed, &mid);
    EXPECT_EQ(mid.enclosing, &big);
    EXPECT_EQ(mid.enclosed, &small);
    EXPECT_EQ(small.enclosing, &mid);
    EXPECT_EQ(small.enclosed, nullptr);

    // Hiding big from the grid's answers makes the build fail fatally, with this message and an
    // error line on the error channel.
    EXPECT_EQ(fatal_text([&] {
                  f.layout.build_relation_for_conformal_medium(scanning_grid{&f.layout, &big});
              }),
              "preprocessing conformal mediums. \n");
    EXPECT_EQ(channels.error(), "ERROR: geometry error when preprocessing conformal mediums\n");
}

TEST(StratifiedMerging, LayersAwayFromTheFirstMasterBecomeSeriesLayers) {
    captured_channels channels;
    layout_fixture f;
    f.box(f.net("m"), box_of(0, 0, 5, 1, 1, 6));
    f.box(f.net("above"), box_of(0, 0, 10, 1, 1, 11));
    f.box(f.net("below"), box_of(0, 0, 0, 1, 1, 1));
    // m is the only task net. The layers holding below (0 to 1), m (5 to 6) and above (10 to 12)
    // are expected to stay, while the gaps 1 to 5 and 6 to 10 each become one layer.
    f.layout.raw.tasks = {"m"};
    f.layout.process_blocks(f.printer);
    f.layout.process_ground(f.printer);
    f.layout.process_master(f.printer);
    const std::vector<medium_tag> tags{medium_tag(0, 1, 1.0),  medium_tag(1, 3, 2.0), medium_tag(3, 5, 4.0),
                                       medium_tag(5, 6, 3.0),  medium_tag(6, 8, 5.0), medium_tag(8, 10, 5.0),
                                       medium_tag(10, 12, 7.0)};
    ::testing::internal::CaptureStdout();
    const std::vector<medium_tag> merged = f.layout.merge_stratified_media(tags);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "merge section 1--5 6--10\n");
    ASSERT_EQ(merged.size(), 5u);
    // A merged section's permittivity is its thickness over the sum of thickness / permittivity: 4
    // / (2/2 + 2/4) = 8/3 for 1 to 5, and 4 / (2/5 + 2/5) = 5 for 6 to 10.
    const double expected[][3] = {
        {0, 1, 1.0}, {1, 5, 4.0 / (2 / 2.0 + 2 / 4.0)}, {5, 6, 3.0}, {6, 10, 5.0}, {10, 12, 7.0}};
    for (std::size_t i = 0; i < merged.size(); ++i) {
        EXPECT_DOUBLE_EQ(merged[i].bottom.value, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(merged[i].top.value, expected[i][1]) << i;
        EXPECT_DOUBLE_EQ(merged[i].permittivity.value, expected[i][2]) << i;
    }
    EXPECT_NE(channels.info().find("=============\n"), std::string::npos);
    EXPECT_NE(channels.info().find("before 7 after 5\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

using namespace layout_testing;

// Every conductor block as the neighbours of any box.
circuit_layout::block_search all_conductors(const layout_fixture& f) {
    // Ignores the queried box and returns every conductor block. The lambda holds f by reference,
    // so f must outlive the search.
    return [&f](const cuboid_t&) {
        return std::vector<const wire_block*>(f.layout.all_blocks.begin(), f.layout.all_blocks.end());
    };
}

// Conformal blocks no walk can meet stop being conformal blocks and their
// media leave the media list: wholly outside the window, beyond a reflecting
// window's face even where they touch it, and inside the solid of one
// conductor net, one block of it or several that abut. A block inside the
// window on its face, sticking out of a conductor, or spanning blocks of two
// nets stays.
TEST(UnreachableMedia, BlocksNoWalkCanMeetAreSetAside) {
    captured_channels channels;
    layout_fixture f;
    // Window mode 2 is the reflecting window of the comment above; mode 1 in the next test is the
    // absorbing one.
    f.window(box_of(0, 0, 0, 10, 10, 10), 2);
    f.plate("oxide", 10, 3.9);
    // The conductors go into all_blocks so that all_conductors reports them. wire's two blocks
    // abut at x = 4, and so do p and q, but those belong to two different nets.
    f.layout.all_blocks.push_back(&f.box(f.net("GROUND"), box_of(0, 0, 0, 10, 10, 1)));
    wire_net& wire = f.net("wire");
    f.layout.all_blocks.push_back(&f.box(wire, box_of(2, 5, 2, 4, 6, 3)));
    f.layout.all_blocks.push_back(&f.box(wire, box_of(4, 5, 2, 6, 6, 3)));
    f.layout.all_blocks.push_back(&f.box(f.net("p"), box_of(2, 8, 2, 4, 9, 3)));
    f.layout.all_blocks.push_back(&f.box(f.net("q"), box_of(4, 8, 2, 6, 9, 3)));
    struct medium_case {
        const char* what;
        cuboid_t box;
        bool set_aside;
    };
    const medium_case cases[] = {
        {"wholly outside", box_of(12, 0, 2, 14, 2, 3), true},
        {"inside the ground plane", box_of(1, 1, 0.2, 2, 2, 0.8), true},
        {"outside, on the face x = 10", box_of(10, 0, 2, 12, 2, 3), true},
        {"outside, on the face z = 10", box_of(1, 1, 10, 2, 2, 12), true},
        {"across the two abutting blocks of one net", box_of(3, 5.2, 2.2, 5, 5.8, 2.8), true},
        {"filling both blocks of that net", box_of(2, 5, 2, 6, 6, 3), true},
        {"inside, on the face x = 10", box_of(8, 0, 2, 10, 2, 3), false},
        {"sticking out of the ground plane", box_of(1, 1, 0.5, 2, 2, 1.5), false},
        {"sticking out of the two blocks of one net", box_of(3, 5.2, 2.2, 7, 5.8, 2.8), false},
        {"across abutting blocks of two nets", box_of(3, 8.2, 2.2, 5, 8.8, 2.8), false},
    };
    std::vector<medium_block*> blocks;
    for (const medium_case& c : cases) blocks.push_back(&f.dielectric_box(f.medium(c.what, 1000), c.box));
    f.layout.process_layers(f.printer);
    // Six cases are set aside: the four outside or beyond a face, and the two inside wire's solid.
    EXPECT_EQ(f.layout.set_aside_unreachable_media(all_conductors(f)), 6u);
    std::vector<std::string> kept{"oxide"};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(blocks[k]->conformal_index == 0, cases[k].set_aside) << cases[k].what;
        if (!cases[k].set_aside) kept.push_back(cases[k].what);
    }
    EXPECT_TRUE(f.layout.has_conformal);
    std::vector<std::string> names;
    // The media list keeps its order: oxide first, then the kept cases in case order.
    for (const medium_net* m : f.layout.media) names.push_back(m->name);
    EXPECT_EQ(names, kept);
    EXPECT_EQ(f.layout.conformal_blocks().size(), 4u);
    // The conformal box shrinks to the union of the four kept blocks: x from 1 (the ground case)
    // to 10, y from 0 to 8.8, and z from 0.5 to 3.
    expect_box(f.layout.conformal_box, box_of(1, 0, 0.5, 10, 8.8, 3));
}

// An absorbing window bounds every cube by its faces, where walks end: a
// block outside that touches a face still meets the walks on it.
TEST(UnreachableMedia, ABlockOnTheFaceOfAnAbsorbingWindowStays) {
    captured_channels channels;
    layout_fixture f;
    f.window(box_of(0, 0, 0, 10, 10, 10), 1);
    f.plate("oxide", 10, 3.9);
    medium_block& on_face = f.dielectric_box(f.medium("on_face", 5), box_of(10, 0, 2, 12, 2, 3));
    medium_block& outside = f.dielectric_box(f.medium("outside", 5), box_of(11, 0, 2, 12, 2, 3));
    f.layout.process_layers(f.printer);
    // With an empty block search there are no conductors, so only the window decides; the block
    // starting at x = 11 is the one set aside.
    EXPECT_EQ(f.layout.set_aside_unreachable_media({}), 1u);
    EXPECT_NE(on_face.conformal_index, 0u);
    EXPECT_EQ(outside.conformal_index, 0u);
}

// Set aside, the blocks leave the layout as it would be without them.
TEST(UnreachableMedia, ALayoutOfUnreachableBlocksOnlyIsOneWithoutConformalBlocks) {
    captured_channels channels;
    layout_fixture without;
    without.window(box_of(0, 0, 0, 10, 10, 10), 2);
    without.plate("oxide", 10, 3.9);
    without.layout.process_layers(without.printer);

    layout_fixture f;
    f.window(box_of(0, 0, 0, 10, 10, 10), 2);
    f.plate("oxide", 10, 3.9);
    // far lies wholly at x < 0, outside the window, so it is the only conformal block and it is
    // set aside.
    f.dielectric_box(f.medium("far", 1000), box_of(-5, -5, 2, -1, 10, 3));
    f.layout.process_layers(f.printer);
    EXPECT_TRUE(f.layout.has_conformal);
    EXPECT_EQ(f.layout.set_aside_unreachable_media({}), 1u);
    EXPECT_FALSE(f.layout.has_conformal);
    EXPECT_TRUE(f.layout.conformal_blocks().empty());
    // Setting far aside restores the media count, conformal box and ratio of the layout built
    // without it.
    EXPECT_EQ(f.layout.media.size(), without.layout.media.size());
    expect_box(f.layout.conformal_box, without.layout.conformal_box);
    EXPECT_EQ(f.layout.conformal_ratio, without.layout.conformal_ratio);
    // Nothing left to set aside.
    EXPECT_EQ(f.layout.set_aside_unreachable_media({}), 0u);
}

}  // namespace
}  // namespace tolvar
