#include "layout/reflected_media.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using layout_testing::box_of;

bool same_box(const cuboid_t& a, const cuboid_t& b) {
    for (int k = 0; k < 3; ++k)
        if (a.min.coord[k].value != b.min.coord[k].value || a.max.coord[k].value != b.max.coord[k].value)
            return false;
    return true;
}

// Window 0..10 x 0..20 x 0..3.
TEST(ReflectedMedia, BoxesOnAFaceReachAcrossItToTheirMirrorImage) {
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
        medium_block b(shape_t(c.box), 0.0);
        b.medium = &oxide;
        b.conformal_index = 7;
        b.priority = 3;
        std::deque<medium_block> store;
        const std::vector<const medium_block*> seen = reflected_at_window({&b}, window, store);
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_TRUE(same_box(seen[0]->shape.outer, c.seen)) << c.what;
        const bool unchanged = same_box(c.box, c.seen);
        EXPECT_EQ(seen[0] == &b, unchanged) << c.what << ": a block left as it is is not copied";
        EXPECT_EQ(store.size(), unchanged ? 0u : 1u) << c.what;
        EXPECT_TRUE(seen[0]->shape.cuboid() != nullptr) << c.what;
        EXPECT_EQ(seen[0]->medium, &oxide) << c.what;
        EXPECT_EQ(seen[0]->conformal_index, 7u) << c.what;
        EXPECT_EQ(seen[0]->priority, 3) << c.what;
    }
}

TEST(ReflectedMedia, CylindersAndPrismsStayAsTheyAreAndTheOrderHolds) {
    const cuboid_t window = box_of(0, 0, 0, 10, 10, 3);
    medium_block on_face(shape_t(box_of(0, 0, 1, 10, 10, 2)), 0.0);
    medium_block cylinder(shape_t(cylinder_t{1, 5, 1.5, 1, 0.5}), 0.0);
    nprism_t p;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}}) p.vertices[p.count++] = point2{x, y};
    p.z0 = 1;
    p.z1 = 2;
    medium_block prism(shape_t(p), 0.0);
    std::deque<medium_block> store;
    const std::vector<const medium_block*> seen =
        reflected_at_window({&cylinder, &on_face, &prism}, window, store);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], &cylinder);
    EXPECT_EQ(seen[1], &store.front());
    EXPECT_EQ(seen[2], &prism);
}

}  // namespace
}  // namespace tolvar
