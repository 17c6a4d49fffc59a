/*
 * Checks reflected_at_window. It takes blocks and a window and returns, in input order, the block
 * to use for each. That is the block itself when it needs no change, or a copy held in a
 * caller-supplied deque when it lies on a window face and is extended to meet its mirror image
 * across that face. Cuboids grow to reach their image, prisms join their images only where the
 * union stays one convex prism, and the cylinders tested come back unchanged. Each copy must keep
 * the medium, conformal index and priority of the block it was made from.
 */
#include "layout/reflected_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using layout_testing::box_of;

// Compares both corners on each of the three axes exactly, with no tolerance, so a mirrored
// coordinate must come out as the precise number a case expects.
bool same_box(const cuboid_t& a, const cuboid_t& b) {
    for (int k = 0; k < 3; ++k)
        if (a.min.coord[k].value != b.min.coord[k].value || a.max.coord[k].value != b.max.coord[k].value)
            return false;
    return true;
}

// One block seen alone at the window, tagged so that a copy can be checked
// to keep its medium, conformal index and priority.
struct tagged_block {
    // The tags set in the constructor below are distinct nonzero values, so a copy that did not
    // carry them over fails expect_tags_on.
    medium_block block;
    // Receives any copies; a deque keeps earlier elements in place when more are pushed, so
    // pointers the function returns into it stay valid.
    std::deque<medium_block> store;

    tagged_block(const shape_t& shape, medium_net& medium) : block(shape, 0.0) {
        block.medium = &medium;
        block.conformal_index = 7;
        block.priority = 3;
    }

    // The one block the window sees in its place.
    const medium_block* seen_at(const cuboid_t& window) {
        // The block is passed alone, so the result should hold exactly one pointer; any other size
        // comes back as nullptr and fails the callers' ASSERT_NE.
        const std::vector<const medium_block*> seen = reflected_at_window({&block}, window, store);
        return seen.size() == 1 ? seen[0] : nullptr;
    }

    void expect_tags_on(const medium_block& seen, const char* what) const {
        // The medium must be the very same object, compared by pointer, not an equal one.
        EXPECT_EQ(seen.medium, block.medium) << what;
        EXPECT_EQ(seen.conformal_index, block.conformal_index) << what;
        EXPECT_EQ(seen.priority, block.priority) << what;
    }
};

// Window 0..10 x 0..20 x 0..3.
TEST(ReflectedMedia, BoxesOnAFaceReachAcrossItToTheirMirrorImage) {
    // Mirroring a box on a face doubles its reach across it: 0..4 on the low x face becomes -4..4,
    // a box ending 5e-11 short of x = 10 still counts as on it so 6..10 mirrors to 6..14, and a
    // box already past a face is left alone.
    const cuboid_t window = box_of(0, 0, 0, 10, 20, 3);
    struct {
        const char* what;
        cuboid_t box;
        cuboid_t seen;
    } cases[] = {
        {"inside, off every face", box_of(1, 1, 1, 9, 19, 2), box_of(1, 1, 1, 9, 19, 2)},
        {"on the low x face", box_of(0, 1, 1, 4, 19, 2), box_of(-4, 1, 1, 4, 19, 2)},
        {"on the high y face", box_of(1, 15, 1, 9, 20, 2), box_of(1, 15, 1, 9, 25, 2)},
        {"within 1e-10 of the high x face", box_of(6, 1, 1, 10 - 5e-11, 19, 2), box_of(6, 1, 1, 14, 19, 2)},
        {"across the window in x and y", box_of(0, 0, 1, 10, 20, 2), box_of(-10, -20, 1, 20, 40, 2)},
        {"on the floor", box_of(1, 1, 0, 9, 19, 0.5), box_of(1, 1, -0.5, 9, 19, 0.5)},
        {"already beyond a face", box_of(-1, 1, 1, 9, 19, 2), box_of(-1, 1, 1, 9, 19, 2)},
    };
    medium_net oxide("oxide", 3.9);
    for (const auto& c : cases) {
        tagged_block b(shape_t(c.box), oxide);
        const medium_block* seen = b.seen_at(window);
        ASSERT_NE(seen, nullptr) << c.what;
        EXPECT_TRUE(same_box(seen->shape.outer, c.seen)) << c.what;
        // A case whose expected box equals its input must return the same pointer with nothing
        // stored; any other must yield exactly one stored copy.
        const bool unchanged = same_box(c.box, c.seen);
        EXPECT_EQ(seen == &b.block, unchanged) << c.what << ": a block left as it is is not copied";
        EXPECT_EQ(b.store.size(), unchanged ? 0u : 1u) << c.what;
        // The extended copy must remain a cuboid rather than become another shape kind.
        EXPECT_TRUE(seen->shape.cuboid() != nullptr) << c.what;
        b.expect_tags_on(*seen, c.what);
    }
}

// Builds a prism from an outline taken in the order given, reaching in z from z0 to z1.
nprism_t prism_of(std::initializer_list<std::pair<double, double>> outline, double z0, double z1) {
    nprism_t p;
    for (auto [x, y] : outline) p.vertices[p.count++] = point2{x, y};
    p.z0 = z0;
    p.z1 = z1;
    return p;
}

// The vertices of a prism as a set, in any order.
bool same_outline(const nprism_t& p, std::vector<std::pair<double, double>> want) {
    // Matches as a multiset: each prism vertex must find an unused wanted point within 1e-12 in x
    // and y, which is then erased, so a repeated point must occur equally often on both sides.
    if (p.count != want.size()) return false;
    for (std::size_t k = 0; k < p.count; ++k) {
        const auto at = std::find_if(want.begin(), want.end(), [&](const auto& w) {
            return std::fabs(w.first - p.vertices[k].coord[0].value) < 1e-12 &&
                   std::fabs(w.second - p.vertices[k].coord[1].value) < 1e-12;
        });
        if (at == want.end()) return false;
        want.erase(at);
    }
    return true;
}

// Window 0..10 x 0..10 x 0..3. A prism is seen joined with its images
// where the union is one convex prism.
TEST(ReflectedMedia, PrismsOnAFaceJoinTheirMirrorImage) {
    // A triangle with its leg (2,0)-(8,0) on y = 0 joins its image (2,0),(8,0),(8,-6); (8,0) then
    // lies on an edge, leaving the triangle (2,0),(8,-6),(8,6). With an obtuse angle, or only a
    // vertex on the face, the union is not one convex prism and the block stays as it is.
    const cuboid_t window = box_of(0, 0, 0, 10, 10, 3);
    using outline = std::vector<std::pair<double, double>>;
    struct {
        const char* what;
        nprism_t prism;
        outline seen;  // empty: the block itself
        double z0, z1;
    } cases[] = {
        {"off every face", prism_of({{2, 2}, {8, 2}, {8, 8}}, 1, 2), {}, 1, 2},
        {"a leg on the low y face",
         prism_of({{2, 0}, {8, 0}, {8, 6}}, 1, 2),
         {{2, 0}, {8, -6}, {8, 6}},
         1,
         2},
        // The legs on x = 10 and y = 0 join four copies; the vertices on
        // x = 0 and y = 10 only touch those faces.
        {"half the window, cut along its diagonal",
         prism_of({{0, 0}, {10, 0}, {10, 10}, {0, 0}}, 1, 2),
         {{0, 0}, {10, -10}, {20, 0}, {10, 10}},
         1,
         2},
        {"an obtuse angle on the face", prism_of({{6, 2}, {10, 4}, {10, 6}, {6, 8}}, 1, 2), {}, 1, 2},
        {"a vertex on the face", prism_of({{6, 5}, {8, 2}, {10, 5}, {8, 8}}, 1, 2), {}, 1, 2},
        {"on the floor", prism_of({{2, 2}, {8, 2}, {8, 8}}, 0, 1), {{2, 2}, {8, 2}, {8, 8}}, -1, 1},
        {"the whole window as a polygon",
         prism_of({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1, 2),
         {{-10, -10}, {20, -10}, {20, 20}, {-10, 20}},
         1,
         2},
    };
    medium_net nitride("nitride", 7.0);
    for (const auto& c : cases) {
        tagged_block b(shape_t(c.prism), nitride);
        const medium_block* seen = b.seen_at(window);
        ASSERT_NE(seen, nullptr) << c.what;
        if (c.seen.empty()) {
            EXPECT_EQ(seen, &b.block) << c.what;
            EXPECT_TRUE(b.store.empty()) << c.what;
            continue;
        }
        // A joined block must still be a prism; its z range is compared exactly, so on the floor
        // 0..1 becomes -1..1 while the other cases keep 1..2.
        const nprism_t* p = seen->shape.prism();
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_TRUE(same_outline(*p, c.seen)) << c.what;
        EXPECT_EQ(p->z0.value, c.z0) << c.what;
        EXPECT_EQ(p->z1.value, c.z1) << c.what;
        b.expect_tags_on(*seen, c.what);
    }
}

// Both cylinders come back as themselves, the one named on_floor included, while the box and the
// prism touch faces and are copied.
TEST(ReflectedMedia, CylindersStayAsTheyAreAndTheOrderHolds) {
    const cuboid_t window = box_of(0, 0, 0, 10, 10, 3);
    medium_block on_face(shape_t(box_of(0, 0, 1, 10, 10, 2)), 0.0);
    medium_block cylinder(shape_t(cylinder_t{1, 5, 1.5, 1, 0.5}), 0.0);
    medium_block on_floor(shape_t(cylinder_t{5, 5, 0.5, 5, 0.5}), 0.0);
    medium_block prism(shape_t(prism_of({{0, 0}, {10, 0}, {10, 10}}, 1, 2)), 0.0);
    std::deque<medium_block> store;
    const std::vector<const medium_block*> seen =
        reflected_at_window({&cylinder, &on_face, &prism, &on_floor}, window, store);
    // The result keeps the input order, and the store holds the copies in the order their blocks
    // were met: the box's at the front, the prism's at the back.
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(seen[0], &cylinder);
    EXPECT_EQ(seen[1], &store.front());
    EXPECT_EQ(seen[2], &store.back());
    EXPECT_EQ(seen[3], &on_floor);
}

}  // namespace
}  // namespace tolvar
