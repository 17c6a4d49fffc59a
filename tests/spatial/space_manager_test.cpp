#include "spatial/space_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "layout_fixture.h"
#include "spatial/basic_space_manager.h"
#include "spatial/index_options.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {
namespace {

using testing::box;
using testing::brute_nearest;
using testing::conductor_layout;
using testing::random_layout;
using kind = kinds::spacemgr_kind;

constexpr double tol = 1e-9;

double largest(const cuboid_t& b) { return size_of(b); }
double smallest(const cuboid_t& b) { return b.minlen(); }

// The reach every cell of a pairing guarantees at points of the window when
// the depth limits are 4 (no scope is ever halved) and cells never halve
// their scope: a query searched no farther than this must find the nearest
// block whenever it lies within it.
double guaranteed_reach(kind k, const circuit_layout& layout, const cuboid_t& space) {
    const double w = layout.wire_width;
    const double simple = w;                   // the window lies w inside the cube
    const double octree = largest(space) / 4;  // half / 2^(4/2 - 1)
    const double octree_grid = largest(space) / 4;
    const double incline = std::max(0.03125 * largest(space), 0.031251 * smallest(space));
    const double volume =
        (space.max.x() - space.min.x()) * (space.max.y() - space.min.y()) * (space.max.z() - space.min.z());
    const double base = std::max(std::cbrt(volume / 1e6), 20 * w) / (1 + layout.volume_ratio);
    switch (k) {
        case kind::simple_simple:
        case kind::simple_none:
            return simple;
        case kind::octree_octree:
        case kind::octree_none:
            return octree;
        case kind::hybrid_hybrid:
        case kind::hybrid_grid:
        case kind::hybrid_grid_nd:
            return std::min(octree_grid, incline);
        case kind::hybrid_none:
            return octree_grid;
        case kind::hybrid_simple:
            return std::min(octree_grid, simple);
        case kind::grid_none_nd:
            return base;
        default:
            return 0;
    }
}

// Every pairing, then the choice from the layout.
const std::vector<kind> all_kinds = [] {
    std::vector<kind> kinds(std::begin(space_manager::every_pairing), std::end(space_manager::every_pairing));
    kinds.push_back(kind::auto_kind);
    return kinds;
}();

struct option_set {
    const char* name;
    std::function<void(index_options&)> apply;
    bool exact;  // depth limits 4: the guaranteed reach holds
};

const option_set option_sets[] = {
    {"defaults", [](index_options&) {}, false},
    {"shallow", [](index_options& c) { c.spacemgr_depth = c.spacemgr_depth_incline = 4; }, true},
    {"shallow, no rotated cube",
     [](index_options& c) {
         c.rotated_cube = false;
         c.spacemgr_depth = c.spacemgr_depth_incline = 4;
     },
     true},
    {"group dominance, short lists",
     [](index_options& c) {
         c.spacemgr_dominate_group = true;
         c.spacemgr_list = c.spacemgr_list_incline = 3;
     },
     false},
    {"optimised group dominance, no rotated cube",
     [](index_options& c) {
         c.rotated_cube = false;
         c.spacemgr_dominate_group_opt = true;
         c.spacemgr_list = c.spacemgr_list_incline = 3;
     },
     false},
    {"variable grid scope, short lists, scope rate 0.7",
     [](index_options& c) {
         c.spacemgr_grid_scope_variable = true;
         c.spacemgr_list = c.spacemgr_list_incline = 2;
         c.spacemgr_scope_rate = 0.7;
     },
     false},
};

// Points of four sorts: anywhere in the window, close to a block (on its
// surface or just off it), inside a block, and outside the managed space.
std::vector<point3> query_points(const circuit_layout& layout, const cuboid_t& space, std::uint64_t seed,
                                 int count) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const cuboid_t& window = layout.raw.window.window;
    auto in = [&](const cuboid_t& b) {
        point3 p;
        for (int a = 0; a < 3; ++a) p.coord[a] = b.min.coord[a] + u(rng) * (b.max.coord[a] - b.min.coord[a]);
        return p;
    };
    std::vector<point3> points;
    for (int i = 0; i < count; ++i) {
        const double sort = u(rng);
        const wire_block* b = layout.all_blocks[rng() % layout.all_blocks.size()];
        if (sort < 0.5) {
            points.push_back(in(window));
        } else if (sort < 0.75) {
            // Near a block's bounding box: within 0.3 of it, sometimes exactly on a face.
            point3 p = in(b->shape.outer.grown(0.3));
            if (u(rng) < 0.2) {
                const int a = rng() % 3;
                p.coord[a] = u(rng) < 0.5 ? b->shape.outer.min.coord[a] : b->shape.outer.max.coord[a];
            }
            points.push_back(p);
        } else if (sort < 0.85) {
            points.push_back(in(b->shape.inner));
        } else {
            // Outside the managed space by up to 3 on one side.
            point3 p = in(space.grown(3.0));
            const int a = rng() % 3;
            p.coord[a] = u(rng) < 0.5 ? space.min.coord[a] - u(rng) * 3 - 1e-6
                                      : space.max.coord[a] + u(rng) * 3 + 1e-6;
            points.push_back(p);
        }
    }
    return points;
}

// What is wrong with one answer, given the brute-force distance d; empty
// when nothing is. `exact` is the distance up to which the answer must equal
// d (0: only the safety rules).
std::string check_answer(const nearest_info& r, const point3& p, double d, double max, double exact) {
    const double dist = r.distance.value, bound = r.bound.value;
    // Never beyond a block or beyond the limit asked for.
    if (dist > std::min(d, max) + tol) return "distance beyond the nearest block or the limit";
    if (bound < dist - tol) return "bound below the distance";
    if (r.block != nullptr) {
        const double to_shape = std::max(0.0, manhattan_distance(p, r.block->shape).value);
        if (std::fabs(dist - (to_shape < 1e-4 - 1e-10 ? 0.0 : to_shape)) > tol)
            return "distance is not the shape's";
        if (std::fabs(dist - d) > tol) return "the shape is not the nearest";
        if (dist == 0 && bound != 0) return "a touching answer with a bound";
    } else if (dist != bound) {
        return "no shape, but the bound differs from the distance";
    }
    // Within the guaranteed reach the nearest block is found; beyond it the
    // answer reaches at least that far.
    const double sure = std::min(max, exact);
    if (exact > 0 && d < sure - tol && std::fabs(dist - d) > tol)
        return "the nearest block within reach missed";
    if (exact > 0 && d >= sure - tol && dist < sure - tol) return "short of the guaranteed reach";
    return {};
}

void expect_answer(const nearest_info& r, const point3& p, double d, double max, double exact,
                   const std::string& what, const char* caches) {
    const std::string fault = check_answer(r, p, d, max, exact);
    if (fault.empty()) return;
    ADD_FAILURE() << fault << ": " << what << ", " << caches << " at (" << p.x() << ", " << p.y() << ", "
                  << p.z() << "), max " << max << ": distance " << r.distance.value << ", bound "
                  << r.bound.value << ", block " << r.block << "; brute force " << d << ", exact up to "
                  << exact;
}

struct query_case {
    const circuit_layout& layout;
    const index_options& config;
    const space_manager& index;
    bool exact_reach;
};

void check_pairing(const query_case& q, const std::vector<point3>& points, const std::string& what) {
    const space_manager& index = q.index;
    const kind built = space_manager::choose(q.config, q.layout);
    const cuboid_t& space = index.space();
    const bool shortcut_to_critical = built == kind::grid_none_nd;
    const cuboid_t& window = q.layout.raw.window.window;
    const cuboid_t& critical = q.layout.raw.window.critical_box;
    const bool critical_in_use = q.config.critical_box && q.layout.raw.window.boundary == 1;
    const cuboid_t outside_box = shortcut_to_critical ? critical : space;
    const double reach = guaranteed_reach(built, q.layout, space);
    candidate_list_cache walk_a{}, walk_b{};
    for (const point3& p : points) {
        const double d = brute_nearest(q.layout, p);
        const bool in_window = contains(window, p);
        const bool outside = !contains(space, p);
        // Outside the managed space a fresh query is exact up to the box that
        // bounds every block not scanned there; a kept cache may still serve
        // the point from a cell that reaches out there, with that cell's reach.
        // With the critical box in use, a query outside it, with or without
        // kept caches, is exact up to the point's depth in the window: a walk
        // there must never be stopped short of the window by a cell's reach.
        const bool beyond_critical = critical_in_use && !contains(critical, p);
        double exact = in_window && q.exact_reach ? reach : 0.0;
        if (beyond_critical) exact = std::max(0.0, -distance(window, p).value);
        const double fresh_exact = outside && !beyond_critical ? distance(outside_box, p).value : exact;
        for (double max : {1e9, 0.05, reach}) {
            // One cache pair kept from point to point, as a walk keeps it,
            // and a fresh pair per query.
            expect_answer(index.nearest(p, max, walk_a, walk_b), p, d, max, exact, what, "kept caches");
            candidate_list_cache a{}, b{};
            expect_answer(index.nearest(p, max, a, b), p, d, max, fresh_exact, what, "fresh caches");
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Walks that step out of the managed space next to a cylinder or prism lying
// out there: for each such block a point inside the space, near the face the
// block lies beyond, then a point beyond that face between the space and the
// block or beside it, so that the caches kept from the first serve the second
// whenever a cell reaches out there.
std::vector<point3> steps_out(const std::vector<const wire_block*>& outlying, const cuboid_t& space,
                              std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<point3> points;
    for (const wire_block* b : outlying) {
        const cuboid_t& box = b->shape.outer;
        // The axis and side on which the block lies farthest beyond the space.
        int axis = 0;
        bool above = false;
        double beyond = -1e300;
        for (int a = 0; a < 3; ++a) {
            if (box.min.coord[a] - space.max.coord[a] > beyond)
                beyond = box.min.coord[a] - space.max.coord[a], axis = a, above = true;
            if (space.min.coord[a] - box.max.coord[a] > beyond)
                beyond = space.min.coord[a] - box.max.coord[a], axis = a, above = false;
        }
        for (int step = 0; step < 3; ++step) {
            point3 p;
            for (int a = 0; a < 3; ++a)
                p.coord[a] = box.min.coord[a] - 0.2 + u(rng) * (box.max.coord[a] - box.min.coord[a] + 0.4);
            const double face = above ? space.max.coord[axis].value : space.min.coord[axis].value;
            const double side = above ? 1.0 : -1.0;
            point3 in = p;
            in.coord[axis] = face - side * u(rng) * 0.3;
            p.coord[axis] = face + side * (1e-6 + u(rng) * std::max(beyond, 0.0));
            points.push_back(in);
            points.push_back(p);
        }
    }
    return points;
}

// Every pairing under every option set, with the critical box in use or
// not, answers as a scan of every block: at points anywhere in the space the
// queries cover (the critical box in use, else the managed space), and on
// walks that step out of it next to the blocks `beside`.
void check_every_pairing(const conductor_layout& t, std::uint64_t seed, bool critical_box,
                         const std::vector<const wire_block*>& beside, int anywhere) {
    for (const option_set& options : option_sets) {
        index_options config;
        options.apply(config);
        config.critical_box = critical_box;
        for (kind k : all_kinds) {
            config.spacemgr_type = k;
            space_manager index;
            {
                testing::quiet_debug quiet;
                index.initialize(config, t.layout);
            }
            ASSERT_FALSE(index.empty());
            const cuboid_t space = critical_box ? t.layout.raw.window.critical_box : index.space();
            std::vector<point3> points = steps_out(beside, space, seed * 100 + k);
            const auto points_anywhere = query_points(t.layout, space, seed * 100 + k, anywhere);
            points.insert(points.end(), points_anywhere.begin(), points_anywhere.end());
            check_pairing({t.layout, config, index, options.exact}, points,
                          std::string(options.name) + (critical_box ? ", critical box" : "") + ", type " +
                              std::to_string(k) + ", seed " + std::to_string(seed));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(SpaceManagerQuery, EveryPairingAnswersTheBruteForceDistance) {
    for (std::uint64_t seed : {1, 2, 3}) {
        auto t = random_layout(seed, 160);
        check_every_pairing(*t, seed, false, {}, 300);
        if (HasFailure()) return;
    }
}

// A grid's border cells overhang the managed space, so a kept cache can
// serve a point just outside it. In the hybrid pairings that cell is manager
// A's, which lists boxes only; the prism or cylinder lying outside, 0.1 from
// the point, belongs to manager B, which must still scan its own outlying
// blocks: the answer must not pass them, whichever cache matched.
TEST(SpaceManagerQuery, KeptCachesOutsideTheManagedSpaceSeeCylindersAndPrisms) {
    for (bool cylinder : {false, true}) {
        conductor_layout t;
        t.add_box(box(8, 8, 4, 9, 9, 5));
        if (cylinder) {
            t.add_cylinder(5, -0.35, 1, 2, 0.15);
        } else {
            t.add_prism({{4, -0.3}, {6, -0.3}, {6, -0.2}, {4, -0.2}}, 1, 2);
        }
        t.finish(0.05, box(0, 0, 0, 10, 10, 7), box(0, 0, 0, 10, 10, 7));
        const point3 inside{5, 0.5, 1.5}, outside{5, -0.1, 1.5};
        ASSERT_NEAR(brute_nearest(t.layout, outside), 0.1, 1e-12);
        for (kind k : all_kinds) {
            SCOPED_TRACE(std::to_string(k) + (cylinder ? ", cylinder" : ", prism"));
            index_options config;
            config.spacemgr_type = k;
            space_manager index;
            {
                testing::quiet_debug quiet;
                index.initialize(config, t.layout);
            }
            candidate_list_cache a{}, b{};
            index.nearest(inside, 1e9, a, b);
            const nearest_info kept = index.nearest(outside, 1e9, a, b);
            EXPECT_LE(kept.distance.value, 0.1 + tol);
            candidate_list_cache fresh_a{}, fresh_b{};
            const nearest_info fresh = index.nearest(outside, 1e9, fresh_a, fresh_b);
            EXPECT_LE(fresh.distance.value, 0.1 + tol);
        }
    }
}

// Cylinders and prisms outside the managed space, reached by walks that keep
// their caches as they step out, in every pairing under every option set.
TEST(SpaceManagerQuery, EveryPairingAnswersTheBruteForceDistanceNextToBlocksOutsideTheSpace) {
    for (std::uint64_t seed : {4, 5}) {
        auto t = random_layout(seed, 160);
        const std::vector<const wire_block*> outlying = testing::add_outlying(*t, seed, 40);
        check_every_pairing(*t, seed, false, outlying, 100);
        if (HasFailure()) return;
    }
}

// With the critical box in use, points outside it are answered without the
// managers' cells. Blocks lie there too: a ground plane reaching far beyond
// the window and boxes, cylinders and prisms in the band between the
// critical box and the window. Walks step from inside the critical box out
// into the band next to them, keeping their caches, in every pairing under
// every option set.
TEST(SpaceManagerQuery, EveryPairingWithTheCriticalBoxAnswersTheBruteForceDistance) {
    for (std::uint64_t seed : {6, 7}) {
        auto t = random_layout(seed, 160);
        const std::vector<const wire_block*> in_band = testing::add_in_band(*t, seed, 40);
        check_every_pairing(*t, seed, true, in_band, 200);
        if (HasFailure()) return;
    }
}

TEST(SpaceManagerChoice, AutoFollowsTheBlockCountsAndTheLayoutShape) {
    struct choice_case {
        const char* name;
        int prisms, cuboids, cylinders;
        double volume_ratio;
        bool tsv;
        cuboid_t critical;
        kind expected;
    };
    const cuboid_t compact = box(0, 0, 0, 10, 10, 5), flat = box(0, 0, 0, 100, 100, 0.1);
    const choice_case cases[] = {
        {"at most 49 boxes and prisms, whatever the cylinders", 20, 29, 5000, 0, false, compact,
         kind::simple_none},
        {"prisms exactly 80 times (boxes + 10)", 800, 0, 0, 0, false, compact, kind::hybrid_grid},
        {"one prism more", 801, 0, 0, 0, false, compact, kind::grid_none_nd},
        {"10000 blocks", 0, 10000, 0, 0, false, compact, kind::hybrid_none},
        {"10001 blocks", 0, 10000, 1, 0, false, compact, kind::grid_none_nd},
        {"volume ratio 0.5", 0, 60, 0, 0.5, false, compact, kind::hybrid_none},
        {"volume ratio above 0.5", 0, 60, 0, 0.5 + 2e-10, false, compact, kind::grid_none_nd},
        {"through-silicon vias", 0, 60, 0, 0, true, compact, kind::grid_none_nd},
        {"more prisms than boxes + 10", 51, 40, 0, 0, false, compact, kind::hybrid_grid},
        {"200 blocks", 0, 50, 150, 0, false, flat, kind::hybrid_none},
        {"199 blocks, flat critical box", 0, 50, 149, 0, false, flat, kind::simple_none},
        {"60 blocks, compact critical box", 0, 60, 0, 0, false, compact, kind::hybrid_none},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.name);
        conductor_layout t;
        const wire_block* b = t.add_box(box(0, 0, 0, 1, 1, 1));
        t.layout.all_blocks.assign(c.prisms + c.cuboids + c.cylinders, const_cast<wire_block*>(b));
        t.layout.prism_count = c.prisms;
        t.layout.cuboid_count = c.cuboids;
        t.layout.volume_ratio = c.volume_ratio;
        t.layout.has_tsv = c.tsv;
        t.layout.raw.window.critical_box = c.critical;
        index_options config;
        testing::quiet_debug log;
        EXPECT_EQ(space_manager::choose(config, t.layout), c.expected);
        EXPECT_EQ(log.text, "prism size: " + std::to_string(c.prisms) +
                                ", cuboid size: " + std::to_string(c.cuboids) + "\n");
        // A named pairing is taken as it is, silently.
        config.spacemgr_type = kind::octree_none;
        EXPECT_EQ(space_manager::choose(config, t.layout), kind::octree_none);
    }
}

TEST(SpaceManagerBuild, ManagedSpaceAndLogLinesByPairing) {
    conductor_layout t;
    t.add_box(box(0, 0, 0, 10, 10, 1));
    t.finish(0.1, 4.0);  // window P +- 4, critical box P +- 2
    const cuboid_t& window = t.layout.raw.window.window;
    const cuboid_t& critical = t.layout.raw.window.critical_box;
    struct build_case {
        kind k;
        bool critical_flag;
        int boundary;
        const char* lines;
        cuboid_t space;
    };
    const build_case cases[] = {
        {kind::simple_none, false, 1, "using simple-none space manager\nDon't use critical box.\n",
         window.grown(0.1)},
        {kind::octree_octree, true, 2, "using octree-octree space manager\nDon't use critical box.\n",
         window.grown(0.1)},
        {kind::hybrid_grid, true, 1, "using hybrid-grid space manager\nuse critical box.\n",
         critical.grown(0.1)},
        {kind::grid_none_nd, false, 1, "using grid-none-nd space manager\nuse boundary box.\n",
         critical.grown(2.0)},
        {kind::grid_none_nd, true, 1, "using grid-none-nd space manager\nuse critical box.\n",
         critical.grown(0.1)},
    };
    for (const build_case& c : cases) {
        SCOPED_TRACE(c.lines);
        index_options config;
        config.spacemgr_type = c.k;
        config.critical_box = c.critical_flag;
        t.layout.raw.window.boundary = c.boundary;
        space_manager index;
        testing::quiet_debug log;
        index.initialize(config, t.layout);
        // The grid lines follow; the pairing and box lines lead.
        EXPECT_EQ(log.text.substr(0, std::string(c.lines).size()), c.lines);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(index.space().min.coord[a].value, c.space.min.coord[a].value, 1e-12);
            EXPECT_NEAR(index.space().max.coord[a].value, c.space.max.coord[a].value, 1e-12);
        }
    }
    // A type beyond the table builds nothing.
    index_options config;
    config.spacemgr_type = static_cast<kind>(11);
    space_manager index;
    index.initialize(config, t.layout);
    EXPECT_TRUE(index.empty());
}

// Outside the critical box the window bounds the answer, whichever cell the
// kept caches hold, and a GROUND plane reaching out there still counts.
TEST(SpaceManagerQuery, OutsideTheCriticalBoxTheWindowBoundsTheAnswer) {
    conductor_layout t;
    t.add_box(box(0, 0, 0, 10, 10, 1));
    const wire_block* ground = t.add_box(box(-100, -100, -1, 110, 110, -0.5));
    t.finish(0.1, 4.0, ground);  // window -4 .. 14, critical box -2 .. 12
    struct outside_case {
        point3 p;
        double max, expected;
        bool on_ground;
    };
    const outside_case cases[] = {
        // 1 inside the window's x face; 1 above its floor; the limit.
        {{13, 5, 2}, 1e9, 1.0, false},
        {{5, 5, -3}, 1e9, 1.0, false},
        {{13, 5, 2}, 0.25, 0.25, false},
        // 0.05 beyond the critical box, where the simple manager's cube
        // leaves a reach of 0.05: the window's face is 1.95 away.
        {{12.05, 5, 2.5}, 1e9, 1.95, false},
        // The plane is nearer than the window.
        {{12.05, 5, 0.5}, 1e9, 1.0, true},
        {{13, 5, -0.4}, 1e9, 0.1, true},
    };
    for (kind k : all_kinds) {
        SCOPED_TRACE(k);
        index_options config;
        config.critical_box = true;
        config.spacemgr_type = k;
        space_manager index;
        {
            testing::quiet_debug quiet;
            index.initialize(config, t.layout);
        }
        for (const outside_case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "(" << c.p.x() << ", " << c.p.y() << ", " << c.p.z() << ")");
            const double d = brute_nearest(t.layout, c.p);
            if (c.on_ground) {
                ASSERT_NEAR(d, c.expected, 1e-12);
            } else {
                ASSERT_GE(d, c.expected);
            }
            candidate_list_cache a{}, b{};
            index.nearest({5, 5, 2}, 1e9, a, b);
            const candidate_list* list_a = a.list;
            const candidate_list* list_b = b.list;
            const nearest_info r = index.nearest(c.p, c.max, a, b);
            EXPECT_EQ(r.block, c.on_ground ? ground : nullptr);
            EXPECT_NEAR(r.distance.value, c.expected, 1e-12);
            EXPECT_NEAR(r.bound.value, c.expected, 1e-12);
            EXPECT_EQ(a.list, list_a);
            EXPECT_EQ(b.list, list_b);
        }
    }
}

// Outside the space the managers cover, a block that reaches out there (a
// ground plane wider than the critical region) is still the nearest; the
// distance to the covered region alone would put the cube through it.
TEST(SpaceManagerQuery, OutsideTheManagedSpaceAWideGroundPlaneStillCounts) {
    for (bool with_ground : {false, true}) {
        conductor_layout t;
        for (int i = 0; i < 10; ++i) t.add_box(box(0, i, 0, 10, i + 0.5, 1));
        const wire_block* ground = with_ground ? t.add_box(box(-100, -100, -1, 110, 110, -0.5)) : nullptr;
        t.finish(0.1, 40.0, ground);  // window -40 .. 50, critical box -20 .. 30 in x
        struct outside_case {
            kind k;
            point3 p;
            double max;
            double no_ground, with_ground;  // expected distances
        };
        const outside_case cases[] = {
            // grid-none-nd covers the critical box grown by 2: (-30, 5, -0.3) is outside.
            {kind::grid_none_nd, {-30, 5, -0.3}, 1e9, 10.0, 0.2},
            {kind::grid_none_nd, {-30, 5, -0.3}, 3.0, 3.0, 0.2},
            {kind::grid_none_nd, {-30, 5, -0.6}, 1e9, 10.0, 0.0},
            // The others cover the window grown by 0.1.
            {kind::hybrid_none, {-45, 5, -0.3}, 1e9, 4.9, 0.2},
            {kind::octree_octree, {5, -45, -0.45}, 1e9, 4.9, 0.05},
        };
        for (const outside_case& c : cases) {
            SCOPED_TRACE(std::to_string(c.k) + (with_ground ? " with ground" : " without ground"));
            index_options config;
            config.spacemgr_type = c.k;
            space_manager index;
            index.initialize(config, t.layout);
            ASSERT_FALSE(contains(index.space(), c.p));
            candidate_list_cache a{}, b{};
            const nearest_info r = index.nearest(c.p, c.max, a, b);
            const double expected = with_ground ? c.with_ground : c.no_ground;
            EXPECT_NEAR(r.distance.value, expected, 1e-12);
            EXPECT_EQ(r.block, with_ground ? ground : nullptr);
            if (with_ground) {
                EXPECT_NEAR(brute_nearest(t.layout, c.p), expected, 1e-12);
            } else {
                EXPECT_LE(expected, brute_nearest(t.layout, c.p));
            }
        }
    }
}

TEST(SpaceManagerQuery, ManagerBMustBeatManagerAByMoreThanTheTolerance) {
    struct tie_case {
        double cylinder_gap;  // how much nearer the cylinder is than the box
        bool cylinder_wins;
    };
    const tie_case cases[] = {{0, false}, {5e-11, false}, {1e-9, true}};
    for (const tie_case& c : cases) {
        conductor_layout t;
        const wire_block* box_block = t.add_box(box(1, -1, -1, 2, 1, 1));
        const wire_block* cylinder = t.add_cylinder(0, 1.5 - c.cylinder_gap, -1, 1, 0.5);
        t.finish(0.1, 2.0);
        for (kind k : {kind::simple_simple, kind::octree_octree, kind::hybrid_simple}) {
            index_options config;
            config.spacemgr_type = k;
            // Shallow trees keep the reach at the origin above 1.
            config.spacemgr_depth = config.spacemgr_depth_incline = 2;
            space_manager index;
            index.initialize(config, t.layout);
            candidate_list_cache a{}, b{};
            const nearest_info r = index.nearest({0, 0, 0}, 1e9, a, b);
            EXPECT_EQ(r.block, c.cylinder_wins ? cylinder : box_block) << k;
            EXPECT_NEAR(r.distance.value, c.cylinder_wins ? 1.0 - c.cylinder_gap : 1.0, 1e-15);
        }
    }
}

}  // namespace
}  // namespace tolvar
