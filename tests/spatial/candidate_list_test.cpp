#include "spatial/candidate_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "geometry/distance.h"
#include "layout_fixture.h"
#include "spatial/index_options.h"

namespace tolvar {
namespace {

using testing::box;
using testing::conductor_layout;

const point3 origin{0.0, 0.0, 0.0};

// A list over the cell of half side 1 round the origin.
candidate_list make_list(spacemgr_t kind, double reach, bool rotated_cube = true) {
    index_options config;
    config.rotated_cube = rotated_cube;
    candidate_list list;
    list.reset(kind, config, origin, 1.0, reach);
    return list;
}

// The candidate as the simple and octree managers make it (lower bound to
// the shape) or as the non-Manhattan grid cells do (to the bounding box).
candidate_list::candidate to_shape(const candidate_list& l, const wire_block* b) {
    return l.make(*b, manhattan_distance(l.centre, b->shape) - l.half);
}
candidate_list::candidate to_box(const candidate_list& l, const wire_block* b) {
    return l.make(*b, distance(b->shape.outer, l.centre) - l.half);
}

nearest_info query(const candidate_list& list, const point3& p, double max) {
    candidate_list_cache cache{};
    cache.list = &list;
    cache.get_scope(p);
    return cache.nearest(p, max);
}

TEST(CandidateList, KindDecidesWhatIsKeptAndWhatIsPruned) {
    conductor_layout t;
    const wire_block* far_box = t.add_box(box(6, -1, -1, 7, 1, 1));      // lower 5
    const wire_block* near_cylinder = t.add_cylinder(0, 2, -1, 1, 0.5);  // lower 0.5, farthest 2.5
    const wire_block* far_cylinder = t.add_cylinder(0, 30, -1, 1, 0.5);  // 29.5 from the centre

    struct kind_case {
        spacemgr_t kind;
        std::vector<const wire_block*> kept;  // after add of all three, in order
        std::vector<const wire_block*> completed;
        double bound;
    };
    const kind_case cases[] = {
        // The cylinder is not stored in a box list, but its reach prunes the far box.
        {spacemgr_manhattan, {}, {}, 2.5},
        // add takes a block beyond the bound; complete drops it.
        {spacemgr_all, {near_cylinder, far_cylinder}, {near_cylinder}, 2.5},
        {spacemgr_nonmanhattan, {near_cylinder, far_cylinder}, {near_cylinder}, 2.5},
        // Unpruned kinds keep everything add gives them; complete still drops
        // the cylinder beyond H + bound.
        {spacemgr_all_unpruned, {far_box, near_cylinder, far_cylinder}, {near_cylinder, far_box}, 20},
        {spacemgr_nonmanhattan_unpruned, {near_cylinder, far_cylinder}, {near_cylinder}, 20},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.kind);
        candidate_list list = make_list(c.kind, 20, false);
        for (const wire_block* b : {far_box, near_cylinder, far_cylinder}) list.add(to_shape(list, b));
        std::vector<const wire_block*> kept;
        auto shapes = [&](const candidate_list& l) {
            std::vector<const wire_block*> r;
            for (const auto& e : l.candidates)
                for (const wire_block* b : {far_box, near_cylinder, far_cylinder})
                    if (e.block == b) r.push_back(b);
            return r;
        };
        EXPECT_EQ(shapes(list), c.kept);
        EXPECT_DOUBLE_EQ(list.bound.value, c.bound);
        list.complete();
        EXPECT_EQ(shapes(list), c.completed);
        EXPECT_EQ(list.candidates.capacity(), list.candidates.size());
    }
}

TEST(CandidateList, TryAddRefusesDuplicatesExceptInsideTheCellOrUnprunedKinds) {
    conductor_layout t;
    const wire_block* outside = t.add_cylinder(3, 0, -1, 1, 0.5);       // lower 1.5
    const wire_block* overlapping = t.add_cylinder(-1, 0, -1, 1, 0.5);  // reaches 0.5 into the cell
    struct duplicate_case {
        spacemgr_t kind;
        bool outside_again, overlapping_again;
    };
    const duplicate_case cases[] = {
        {spacemgr_all, false, true},
        {spacemgr_nonmanhattan, false, true},
        {spacemgr_nonmanhattan_unpruned, true, true},
        {spacemgr_all_unpruned, true, true},
    };
    for (const duplicate_case& c : cases) {
        SCOPED_TRACE(c.kind);
        candidate_list list = make_list(c.kind, 20);
        EXPECT_TRUE(list.try_add(to_shape(list, outside)));
        EXPECT_TRUE(list.try_add(to_shape(list, overlapping)));
        EXPECT_EQ(list.try_add(to_shape(list, outside)), c.outside_again);
        EXPECT_EQ(list.try_add(to_shape(list, overlapping)), c.overlapping_again);
    }
    // Beyond the bound nothing is taken, whatever the kind.
    candidate_list list = make_list(spacemgr_all_unpruned, 1.5);
    EXPECT_FALSE(list.try_add(to_shape(list, outside)));
}

TEST(CandidateList, TwoBoxesAtTheSameLowerBoundSortEitherWay) {
    conductor_layout t;
    const wire_block* right = t.add_box(box(2, -1, -1, 3, 1, 1));
    const wire_block* left = t.add_box(box(-3, -1, -1, -2, 1, 1));
    const wire_block* farther = t.add_box(box(-1, 4, -1, 1, 5, 1));
    candidate_list list = make_list(spacemgr_all_unpruned, 10);
    for (const wire_block* b : {farther, right, left}) list.add(to_shape(list, b));
    list.complete();
    ASSERT_EQ(list.candidates.size(), 3u);
    EXPECT_EQ(list.candidates[2].block, farther);
    EXPECT_DOUBLE_EQ(list.candidates[0].lower.value, 1.0);
    EXPECT_DOUBLE_EQ(list.candidates[1].lower.value, 1.0);
}

TEST(CandidateListCache, ReachAndCellMatch) {
    candidate_list list = make_list(spacemgr_all, 2.0);
    list.complete();
    candidate_list_cache cache{};
    EXPECT_FALSE(cache.match(origin));
    cache.list = &list;
    // At the centre the reach is the scope plus the half side; on a face the scope.
    EXPECT_DOUBLE_EQ(cache.get_scope(origin).value, 3.0);
    EXPECT_DOUBLE_EQ(cache.get_scope({1.0, 0.3, -0.2}).value, 2.0);
    EXPECT_TRUE(cache.match({1.0 + 5e-11, 0, 0}));  // within 1e-10 of the cell
    EXPECT_FALSE(cache.match({1.0 + 1e-9, 0, 0}));
    EXPECT_NEAR(cache.scope.value, 2.0 - 1e-9, 1e-15);  // refreshed by the miss

    candidate_list unused;  // the list of an unused manager
    cache.list = &unused;
    EXPECT_TRUE(cache.match({1e6, 0, 0}));
    const nearest_info r = cache.nearest({1e6, 0, 0}, 5.0);
    EXPECT_EQ(r.block, nullptr);
    EXPECT_EQ(r.distance.value, 1e9);
    EXPECT_EQ(r.bound.value, 1e9);
}

TEST(CandidateListQuery, TouchLimitReachAndWeights) {
    conductor_layout t;
    const wire_block* touching = t.add_box(box(0.50005, -1, -1, 2, 1, 1));  // 5e-5 from (0.5, 0, 0)
    const wire_block* containing = t.add_box(box(0.4, -1, -1, 0.6, 1, 1));
    const wire_block* cylinder = t.add_cylinder(0, 1.5, -1, 1, 0.5);    // 1 from the centre
    const wire_block* second = t.add_box(box(-3, -1, -1, -1.6, 1, 1));  // 1.6 from the centre
    const wire_block* third = t.add_box(box(-1, -1, 3.5, 1, 1, 4));     // 3.5 from the centre

    {
        // The first block in scan order closer than 1e-4 ends the scan at once.
        candidate_list list = make_list(spacemgr_all_unpruned, 10);
        for (const wire_block* b : {containing, touching}) list.add(to_shape(list, b));
        list.complete();
        const nearest_info r = query(list, {0.5, 0, 0}, 1e9);
        EXPECT_EQ(r.block, containing);
        EXPECT_EQ(r.distance.value, 0.0);
        EXPECT_EQ(r.bound.value, 0.0);
    }
    {
        // With max 0 only blocks overlapping the cell are looked at.
        candidate_list list = make_list(spacemgr_all_unpruned, 10);
        for (const wire_block* b : {cylinder, second}) list.add(to_shape(list, b));
        list.complete();
        const nearest_info r = query(list, origin, 0.0);
        EXPECT_EQ(r.block, nullptr);
        EXPECT_EQ(r.distance.value, 0.0);
    }
    struct weight_case {
        std::vector<const wire_block*> blocks;
        double max;
        double bound;
    };
    // A cylinder of weight 2 at distance 1 bounds the answer at 2, at the
    // reach or max when smaller, or at the next block inside 2.
    const weight_case cases[] = {
        {{cylinder}, 1e9, 2.0},
        {{cylinder}, 1.5, 1.5},
        {{cylinder, second}, 1e9, 1.6},
        {{cylinder, third}, 1e9, 2.0},
    };
    for (const weight_case& c : cases) {
        candidate_list list = make_list(spacemgr_all_unpruned, 10);
        for (const wire_block* b : c.blocks) list.add(to_shape(list, b));
        list.complete();
        const nearest_info r = query(list, origin, c.max);
        EXPECT_EQ(r.block, cylinder);
        EXPECT_DOUBLE_EQ(r.distance.value, 1.0);
        EXPECT_DOUBLE_EQ(r.bound.value, c.bound);
    }
    // Without the weight the bound is the distance.
    candidate_list list = make_list(spacemgr_all_unpruned, 10, false);
    list.add(to_shape(list, cylinder));
    list.complete();
    EXPECT_DOUBLE_EQ(query(list, origin, 1e9).bound.value, 1.0);
}

// A weighted cylinder may not claim a block whose bounding box reaches into
// the cell: b's box overlaps the cell corner by 0.3 while b's surface stays
// outside, and b is nearer than a at (1, -1, 0).
TEST(CandidateListDominance, WeightDoesNotStretchANegativeReach) {
    conductor_layout t;
    const wire_block* a = t.add_cylinder(1, 1, -5, 5, 0.2 * 1.4142135623730951);  // inner box [0.8, 1.2]
    const wire_block* b = t.add_cylinder(2, 2, -5, 5, 1.3);
    const point3 p{1, -1, 0};
    ASSERT_LT(manhattan_distance(p, b->shape).value, manhattan_distance(p, a->shape).value);

    candidate_list list = make_list(spacemgr_all, 10);
    ASSERT_EQ(list.weight(list.make(*a, 0)), 2);
    EXPECT_FALSE(list.dominate(to_shape(list, a), to_shape(list, b)));
    EXPECT_TRUE(list.try_add(to_shape(list, a)));
    EXPECT_TRUE(list.try_add(to_shape(list, b)));
    list.complete();
    const nearest_info r = query(list, p, 1e9);
    EXPECT_EQ(r.block, b);
    EXPECT_NEAR(r.distance.value, manhattan_distance(p, b->shape).value, 1e-12);
}

// Lists that keep bounding-box lower bounds (the non-Manhattan grid cells)
// must bound a slanted bar by its shape, not by its box: the bar's box comes
// within 0.5 of the cell but the bar itself stays 4 away, so the cylinder
// 2.5 away must be kept.
TEST(CandidateListDominance, BoundFollowsTheShapeNotItsBox) {
    conductor_layout t;
    const wire_block* bar = t.add_prism({{1.5, -8.5}, {11.5, 1.5}, {11.5, 1.7}, {1.5, -8.3}}, -5, 5);
    const wire_block* cylinder = t.add_cylinder(0, 4, -5, 5, 0.5);
    for (bool rotated : {false, true}) {
        candidate_list list = make_list(spacemgr_nonmanhattan, 10, rotated);
        EXPECT_TRUE(list.try_add(to_box(list, bar)));
        EXPECT_TRUE(list.try_add(to_box(list, cylinder)));
        list.complete();
        const nearest_info r = query(list, {0, 1, 0}, 1e9);
        EXPECT_EQ(r.block, cylinder);
        EXPECT_DOUBLE_EQ(r.distance.value, 2.5);
    }
}

TEST(CandidateListDominance, BoxTestFollowsTheInnerBoxOfTheNearerBlock) {
    conductor_layout t;
    const wire_block* wall = t.add_box(box(1.5, -3, -3, 2, 3, 3));
    const wire_block* behind = t.add_box(box(2.5, -1, -1, 3, 1, 1));
    const wire_block* beside = t.add_box(box(-1, 2, -1, 1, 2.5, 1));
    candidate_list list = make_list(spacemgr_all, 10);
    // A wall between the cell and a box hides it; a box off to the side is not hidden.
    EXPECT_TRUE(list.dominate(to_shape(list, wall), to_shape(list, behind)));
    EXPECT_FALSE(list.dominate(to_shape(list, wall), to_shape(list, beside)));
    EXPECT_FALSE(list.dominate(to_shape(list, behind), to_shape(list, wall)));
    for (const wire_block* b : {behind, wall, beside}) list.try_add(to_shape(list, b));
    list.complete();
    ASSERT_EQ(list.candidates.size(), 2u);
    EXPECT_EQ(list.candidates[0].block, wall);
    EXPECT_EQ(list.candidates[1].block, beside);
}

TEST(CandidateListDominance, GroupProjectionNeedsInnerBoxesBetweenCellAndBlock) {
    const candidate_list list = make_list(spacemgr_all, 10, false);
    const cuboid_t q_side = box(1.5, -1, -1, 2.5, 1, 1);   // +x of the cell, reach 0.5
    const cuboid_t q_above = box(-1, -1, 1.5, 1, 1, 2.5);  // +z of the cell, reach 0.5
    struct projection_case {
        const char* name;
        std::vector<cuboid_t> inner;
        cuboid_t q;
        bool dominated;
    };
    const projection_case cases[] = {
        {"two halves between cell and block",
         {box(1.1, -0.6, -0.6, 1.3, 0, 0.6), box(1.1, 0, -0.6, 1.3, 0.6, 0.6)},
         q_side,
         true},
        {"one half only", {box(1.1, -0.6, -0.6, 1.3, 0, 0.6)}, q_side, false},
        {"halves too far apart to merge",
         {box(1.1, -0.6, -0.6, 1.3, -0.3, 0.6), box(1.1, 0.8, -0.6, 1.3, 1.2, 0.6)},
         q_side,
         false},
        {"too thin in z",
         {box(1.1, -0.6, -0.1, 1.3, 0, 0.1), box(1.1, 0, -0.1, 1.3, 0.6, 0.1)},
         q_side,
         false},
        {"beyond the block",
         {box(3, -0.6, -0.6, 3.5, 0, 0.6), box(3, 0, -0.6, 3.5, 0.6, 0.6)},
         q_side,
         false},
        {"a roof under a block above",
         {box(-0.6, -0.6, 1.1, 0, 0.6, 1.3), box(0, -0.6, 1.1, 0.6, 0.6, 1.3)},
         q_above,
         true},
        {"half a roof", {box(-0.6, -0.6, 1.1, 0, 0.6, 1.3)}, q_above, false},
    };
    for (const projection_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list.dominate_group_optimize_impl(c.inner, c.q, distance(c.q, origin) - 1.0), c.dominated);
    }
}

}  // namespace
}  // namespace tolvar
