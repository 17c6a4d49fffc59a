// The layered-mode indexes: the step's interface search and query bound,
// the fitted cube and the tables it names, and the octant weights.

#include "walker/multi_layer_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/allocation_counter.h"
#include "common/captured_channels.h"
#include "index_fixture.h"
#include "support/errors.h"
#include "walker/default_walker.h"

namespace tolvar {
namespace {

using testing::box;
using testing::make_layers;
using testing::medium_scene;

// Slot code of the interface with the given ordinal. Interface 0 is 20006, the code a fresh index
// holds, and interface 1 is 20007.
constexpr std::uint64_t on_interface(std::uint64_t ordinal) { return 20006 + ordinal; }

// A stack whose interfaces lie at the given heights, layer permittivities
// 1, 2, 3, ... from the bottom up.
dielectric_layers stack_at(const std::vector<double>& heights) {
    // Each height closes one layer, which starts at the previous height (the first at -1e9); the
    // last layer runs to 1e9. So n heights give n + 1 layers. For example {0.3} gives (-1e9, 0.3,
    // 1) and (0.3, 1e9, 2).
    std::vector<medium_tag> tags;
    double bottom = -1e9, e = 1;
    for (double h : heights) {
        tags.emplace_back(bottom, h, e);
        bottom = h;
        e += 1;
    }
    tags.emplace_back(bottom, 1e9, e);
    dielectric_layers layers;
    layers.initialize(tags);
    return layers;
}

// An index of one kind over a stack, with the table database it reads.
template <std::size_t N, bool approx>
struct layered_scene {
    // Members are built in declaration order, so config, layers and tables exist before index
    // takes their addresses. The constructor moves the stack into layers before index sees it.
    walk_options config;
    dielectric_layers layers;
    // The database is held by pointer, so the reference index keeps stays at a fixed address;
    // tests change approx2 vectors through tables after construction.
    std::unique_ptr<table_database> tables = std::make_unique<table_database>();
    multi_layer_index<N, approx> index{&config, &layers, *tables};
    // A fixed seed makes any fit that draws random numbers repeat from run to run.
    Sea::Random rng = testing::seeded(7);

    explicit layered_scene(dielectric_layers stack) : layers(std::move(stack)) {}

    // A later step at (0, 0, z) and the fit of a cube of half side s.
    cube_fit fit_at(double z, double s, bool next = true) {
        // Each call starts a new walk, so nothing from an earlier fit carries over. prepare_step
        // is told first = !next, so the default next = true prepares a later step, which stores
        // face 6 rather than the 2 passed.
        index.begin_walk();
        index.prepare_step({0, 0, z}, !next, 2);
        return index.suit(s, rng, next, false, angle_t{}, false);
    }
};

// std::get throws if the payload holds another alternative, so a fit of the wrong form fails
// loudly instead of reading garbage.
const layered_fit& layered_of(const cube_fit& fit) { return std::get<layered_fit>(fit.payload); }

// The walker's steps prepare these indexes through prepare_step, and the
// equal layer index through update.
static_assert(prepares_steps<multi_layer_index<1, false>>);
// The three-slot and interpolated forms must satisfy the trait as well. equal_layer_index must
// not, so the walker does not call prepare_step on it.
static_assert(prepares_steps<multi_layer_index<3, false>>);
static_assert(prepares_steps<multi_layer_index<1, true>>);
static_assert(!prepares_steps<equal_layer_index>);

// The walker's steps compile over each of these indexes and both domains.
template <class Index>
constexpr auto steps_of = std::make_tuple(&default_walker<Index, default_transfer_domain<true>>::first_step,
                                          &default_walker<Index, default_transfer_domain<true>>::next_step,
                                          &default_walker<Index, default_transfer_domain<false>>::first_step,
                                          &default_walker<Index, default_transfer_domain<false>>::next_step);
// Taking the member pointers forces first_step and next_step to be instantiated for every index
// and domain. A compile error in either would fail the build even though no test calls them.
[[maybe_unused]] const auto two_steps = steps_of<multi_layer_index<1, false>>;
[[maybe_unused]] const auto four_steps = steps_of<multi_layer_index<3, false>>;
[[maybe_unused]] const auto approx_steps = steps_of<multi_layer_index<1, true>>;

// ------------------------------------------------------------ step preparation

TEST(MultiLayerStep, NearestInterfacesAndTheQueryBound) {
    // slots holds the expected interface ordinals, which the loop turns into codes. bound is the
    // expected max_distance.
    struct step_case {
        std::string name;
        std::vector<double> heights;
        double z;
        bool first;
        std::vector<std::uint64_t> slots;  // ordinals, ascending
        double bound;
    };
    // Interfaces 3.0 and 0.2 below the point, 0.5, 0.9 and 1.4 above it.
    const std::vector<double> five = {7.0, 9.8, 10.5, 10.9, 11.4};
    // Worked example for five at z = 10: distances are 3.0, 0.2, 0.5, 0.9 and 1.4. The three
    // nearest are ordinals 1, 2 and 3. A later step is bounded by the fourth nearest (1.4), a
    // first step by the second nearest (0.5). Where no further interface exists, the distance to
    // the stack's top at 1e9 is the bound.
    const std::vector<step_case> cases = {
        {"one: nearest above, bounded by the one below", {0, 1}, 0.7, false, {1}, 0.7},
        {"one: first step bounded alike", {0, 1}, 0.7, true, {1}, 0.7},
        {"one: on an interface it is the nearest", {0, 1, 2.5}, 1.0, false, {1}, 1.0},
        {"one: within the tolerance of an interface", {0, 1, 2.5}, 1.0 + 5e-11, false, {1}, 1.0},
        {"one: halfway takes the lower, bounded by the upper", {0, 1}, 0.5, false, {0}, 0.5},
        // The 1e9 top of the only layer stands in for an interface.
        {"one: no interface at all", {}, 0.5, false, {0}, 1e9 - 0.5},
        {"four: the three nearest, later step bounded by the fourth", five, 10.0, false, {1, 2, 3}, 1.4},
        {"four: first step bounded by the second-nearest", five, 10.0, true, {1, 2, 3}, 0.5},
        {"four: halfway takes the lower first", {0, 1, 5}, 0.5, false, {0, 1, 2}, 1e9 - 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dielectric_layers layers = stack_at(c.heights);
        std::vector<std::uint64_t> slots;
        double bound = 0;
        std::uint64_t face = 0;
        // One expected slot selects the one-slot index, and three select the three-slot index.
        // Only the one-slot index is checked for centre_z.
        if (c.slots.size() == 1) {
            layered_scene<1, false> s(layers);
            s.index.prepare_step({0.3, -0.2, c.z}, c.first, 4);
            slots.assign(s.index.slots.begin(), s.index.slots.end());
            bound = s.index.max_distance;
            face = s.index.face;
            EXPECT_EQ(s.index.centre_z, c.z);
        } else {
            layered_scene<3, false> s(layers);
            s.index.prepare_step({0.3, -0.2, c.z}, c.first, 4);
            slots.assign(s.index.slots.begin(), s.index.slots.end());
            bound = s.index.max_distance;
            face = s.index.face;
        }
        std::vector<std::uint64_t> expected;
        for (std::uint64_t o : c.slots) expected.push_back(on_interface(o));
        EXPECT_EQ(slots, expected);
        EXPECT_NEAR(bound, c.bound, 1e-9);
        // The face passed to prepare_step (4) is kept only on a first step; a later step stores 6.
        EXPECT_EQ(face, c.first ? 4u : 6u);
    }
}

// Over random stacks and points: the slots are the N nearest interfaces, and
// the bound is the distance to the next one, so a cube within the bound
// holds at most N interfaces (one on a first step of the three-interface
// index).
template <std::size_t N>
void check_random_steps(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int round = 0; round < 200; ++round) {
        std::vector<double> heights;
        double h = -4;
        // Eight strictly rising interfaces from about -4, each gap at least 0.05 and below 1.05,
        // so no two coincide.
        for (int k = 0; k < 8; ++k) heights.push_back(h += 0.05 + u(random));
        layered_scene<N, false> s(stack_at(heights));
        s.index.begin_walk();
        for (int step = 0; step < 20; ++step) {
            const bool first = step == 0;
            // z covers the stack plus 0.5 on each side, so points below the lowest and above the
            // highest interface are drawn too.
            const double z = heights.front() - 0.5 + u(random) * (heights.back() - heights.front() + 1);
            s.index.prepare_step({0, 0, z}, first, 2);
            // By distance, the lower of two equal ones first.
            std::vector<std::size_t> order(heights.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            // stable_sort keeps the ascending order of equally distant interfaces, so the lower of
            // a tie comes first, as the index chooses.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return std::abs(heights[a] - z) < std::abs(heights[b] - z);
            });
            std::vector<std::uint64_t> nearest;
            // The N nearest are sorted back into ascending ordinals, the order in which the index
            // stores its slots.
            for (std::size_t k = 0; k < N; ++k) nearest.push_back(on_interface(order[k]));
            std::sort(nearest.begin(), nearest.end());
            ASSERT_EQ(std::vector<std::uint64_t>(s.index.slots.begin(), s.index.slots.end()), nearest) << z;
            // A first step of the three-slot index is bounded by the second nearest, order[1], so
            // its cube meets at most one interface. Every other step is bounded by the (N + 1)th
            // nearest. order[limit] exists because there are 8 heights and N is at most 3.
            const std::size_t limit = first && N == 3 ? 1 : N;
            const double bound = std::abs(heights[order[limit]] - z);
            ASSERT_NEAR(s.index.max_distance, bound, 1e-12) << z;
            std::size_t inside = 0;
            // The 1e-10 margin keeps an interface lying exactly at the bound from counting as
            // inside.
            for (double height : heights) inside += std::abs(height - z) < bound - 1e-10 ? 1 : 0;
            EXPECT_LE(inside, limit);
        }
    }
}

// Separate seeds give each slot count its own random stacks.
TEST(MultiLayerStep, SlotsAreTheNearestInterfacesAndTheBoundTheNext) {
    check_random_steps<1>(3);
    check_random_steps<3>(5);
}

// Layer codes here read 10005 plus the layer's number, so 4.5 lies in layer 5 (10010), 3.8 in
// layer 4 (10009), and 0.5 in layer 1 (10006). At 0.5 the interfaces at 0 and 1 tie at distance
// 0.5, and the lower, ordinal 0, takes the slot. A point exactly on 1.0 gets interface 1's code,
// 20007.
TEST(MultiLayerStep, LaterStepsSearchFromTheLastCodeAndRecoverFromAFarJump) {
    layered_scene<1, false> s(stack_at({0, 1, 2, 3, 4, 5}));
    s.index.begin_walk();
    s.index.prepare_step({0, 0, 4.5}, true, 2);
    EXPECT_EQ(s.index.layer_code, 10000u + 5 + 5);  // layer 5 of the real ones, between 4 and 5
    // One interface down, as a hop can go.
    s.index.prepare_step({0, 0, 3.8}, false);
    EXPECT_EQ(s.index.layer_code, 10000u + 5 + 4);
    EXPECT_EQ(s.index.slots[0], on_interface(4));
    // Far below the search's start, as after a floating jump or the restart
    // of a branch: the whole stack is searched.
    s.index.prepare_step({0, 0, 0.5}, false);
    EXPECT_EQ(s.index.layer_code, 10000u + 5 + 1);
    EXPECT_EQ(s.index.slots[0], on_interface(0));
    EXPECT_DOUBLE_EQ(s.index.max_distance, 0.5);
    // And onto an interface from far above.
    s.index.prepare_step({0, 0, 5.5}, false);
    s.index.prepare_step({0, 0, 1.0}, false);
    EXPECT_EQ(s.index.layer_code, on_interface(1));
}

// With no layers built, the search throws. Each throw writes one line to the error channel, so the
// two calls leave two identical lines.
TEST(MultiLayerStep, StackNotBuiltIsTheSearchsGeometryError) {
    test_support::captured_channels channels;
    layered_scene<3, false> s(dielectric_layers{});
    s.index.begin_walk();
    EXPECT_THROW(s.index.prepare_step({0, 0, 0.5}, true, 2), sea::fatal_error);
    // A later step's hint lies beyond the empty list too.
    s.index.layer_code = 20012;
    EXPECT_THROW(s.index.prepare_step({0, 0, 0.5}, false), sea::fatal_error);
    EXPECT_EQ(channels.error(), "DIELECTRIC ERROR: dielectric error.\nDIELECTRIC ERROR: dielectric error.\n");
}

// Every selector is set away from its start state first, so the reset of each one is seen. blocks
// is emptied but keeps its reserved capacity of at least 8, letting later steps refill it without
// allocating; layer_code reads 20006 afterwards.
TEST(MultiLayerStep, WalkResetClearsTheSelectorsAndKeepsTheBlockStorage) {
    layered_scene<1, true> s(stack_at({0}));
    medium_scene scene;
    s.index.blocks = scene.all();
    s.index.blocks.reserve(8);
    s.index.kind = transfer_kind::one_interface;
    s.index.group = 3;
    s.index.entry = 9;
    s.index.single = false;
    s.index.blend = 0.4;
    s.index.mirrored = true;
    s.index.octant = true;
    s.index.layer_code = 20006;
    s.index.max_distance = 2;
    s.index.begin_walk(true);
    EXPECT_EQ(s.index.kind, transfer_kind::homogeneous);
    EXPECT_EQ(s.index.group, 0u);
    EXPECT_EQ(s.index.entry, 0u);
    EXPECT_TRUE(s.index.single);
    EXPECT_EQ(s.index.blend, 0.0);
    EXPECT_FALSE(s.index.mirrored || s.index.octant);
    EXPECT_EQ(s.index.layer_code, 20006u);
    EXPECT_EQ(s.index.max_distance, 1e9);
    EXPECT_EQ(s.index.face, 6u);
    EXPECT_TRUE(s.index.blocks.empty());
    EXPECT_GE(s.index.blocks.capacity(), 8u);
}

// ------------------------------------------------------------ the fit, one interface

TEST(MultiLayerSuit, OneInterface) {
    struct fit_case {
        std::string name;
        std::vector<double> heights;
        double z;
        transfer_kind kind;
        std::uint64_t group;
        std::uint64_t entry;  // kind 1 only
        double size;          // of a cube of half side 1
    };
    // The one-interface fit puts the interface (2i + 1)/23 of the new half side from the centre:
    // entry 11 + i above and 10 - i below. For 0.3 above, entry 14 means i = 3, so the size is 0.3
    // * 23 / 7 = 3.45 / 3.5. For 0.01, entry 11 gives 0.01 * 23 = 0.23. At 0.97, 0.97 * 23 = 22.31
    // would need 2i + 1 = 23, past the last panel, so the cube shrinks to the gap instead. In
    // these cases a homogeneous cube names group 0 when the nearest interface lies below, and that
    // interface's ordinal when it lies above or on the face.
    const std::vector<fit_case> cases = {
        {"0.3 above", {0.3}, 0, transfer_kind::one_interface, 0, 14, 3.45 / 3.5},
        {"0.3 below", {-5, -0.3}, 0, transfer_kind::one_interface, 1, 7, 3.45 / 3.5},
        {"next to the centre", {0.01}, 0, transfer_kind::one_interface, 0, 11, 0.115 / 0.5},
        {"0.97 below touches the face", {-0.97}, 0, transfer_kind::homogeneous, 0, 0, 0.97},
        {"on the centre", {-5, 0}, 0, transfer_kind::centre_on_interface, 1, 0, 1},
        {"outside below takes group 0", {-7, -1.5, 5}, 0, transfer_kind::homogeneous, 0, 0, 1},
        {"outside above names it", {-7, 1.5}, 0, transfer_kind::homogeneous, 1, 0, 1},
        {"on the cube's face", {-7, 1.0}, 0, transfer_kind::homogeneous, 1, 0, 1},
        // 11.5 d - 1/2 lies 3e-8 above 2, which the rounding to 2^-23 takes
        // down to 2: the resized cube would be 1 + 1.2e-8.
        {"a rounding above a panel boundary",
         {(2.5 + 3e-8) / 11.5},
         0,
         transfer_kind::one_interface,
         0,
         13,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_scene<1, false> s(stack_at(c.heights));
        const cube_fit fit = s.fit_at(c.z, 1.0);
        ASSERT_EQ(fit.kind(), c.kind);
        const layered_fit& f = layered_of(fit);
        EXPECT_EQ(s.index.kind, c.kind);
        EXPECT_EQ(f.group, c.group);
        if (c.kind == transfer_kind::one_interface) {
            EXPECT_EQ(f.entry, c.entry);
        }
        EXPECT_TRUE(f.single);
        EXPECT_FALSE(f.mirrored);
        // The fitted half side never exceeds the one asked for, and none of these later-step fits
        // without blocks picks an octant hop.
        EXPECT_NEAR(fit.size.value, c.size, 1e-12);
        EXPECT_LE(fit.size.value, 1.0);
        EXPECT_FALSE(s.index.octant);
    }
}

TEST(MultiLayerSuit, ResizedCubePutsTheInterfaceOnAPanelBoundary) {
    // Over every distance the interface ends (2i + 1)/23 of the new half side
    // from the centre, inside the cube, and the entry counts those panels.
    layered_scene<1, false> s(stack_at({0.0}));
    for (int k = 1; k < 200; ++k) {
        const double gap = k / 200.0;
        for (double sign : {-1.0, 1.0}) {
            // The point sits gap below the interface at 0 when sign is +1 and gap above it when
            // sign is -1.
            const cube_fit fit = s.fit_at(-sign * gap, 1.0);
            const double size = fit.size.value;
            EXPECT_LE(size, 1.0 + 1e-12);
            // When the nearest panel boundary would need a cube larger than the one asked for, the
            // fit falls back to a homogeneous cube of half side gap, as in the 0.97 case.
            if (fit.kind() == transfer_kind::homogeneous) {
                EXPECT_NEAR(size, gap, 1e-12);
                continue;
            }
            const std::uint64_t e = layered_of(fit).entry;
            // The entry maps back to the panel: above, i = entry - 11; below, i = 10 - entry.
            const double i = sign > 0 ? static_cast<double>(e) - 11 : 10 - static_cast<double>(e);
            EXPECT_NEAR(gap / size, (2 * i + 1) / 23, 1e-12) << gap;
        }
    }
}

// A box fills the whole unit cube about the origin. With blocks present, a later hop gives an
// octant hop at the full size and sets octant, while a first hop with the same blocks never does.
TEST(MultiLayerSuit, LaterHopThroughBlocksIsAnOctantHop) {
    medium_scene scene;
    scene.add_box(box(-1, -1, -1, 1, 1, 1), 4);
    layered_scene<1, false> two(stack_at({0.3}));
    layered_scene<3, false> four(stack_at({-0.5, 0.3, 0.6}));
    layered_scene<1, true> approx(stack_at({0.3}));
    // The interpolated index needs a bracket for its one interface. One index and one weight cover
    // ordinal 0.
    approx.tables->approx2_index = {0};
    approx.tables->approx2_weight = {-0.5};
    auto check = [&](auto& s) {
        s.index.begin_walk();
        s.index.prepare_step({0, 0, 0}, false);
        s.index.blocks = scene.all();
        const cube_fit later = s.index.suit(1.0, s.rng, true, false, angle_t{}, false);
        EXPECT_EQ(later.kind(), transfer_kind::octant_cube);
        EXPECT_EQ(later.size.value, 1.0);
        EXPECT_TRUE(s.index.octant);
        // The flag is cleared by hand so the first-hop check sees only what that fit sets.
        s.index.octant = false;
        const cube_fit first = s.index.suit(1.0, s.rng, false, false, angle_t{}, false);
        EXPECT_NE(first.kind(), transfer_kind::octant_cube);
        EXPECT_FALSE(s.index.octant);
    };
    check(two);
    check(four);
    check(approx);
}

TEST(MultiLayerSuit, InterpolatedTablesBlendTheirBrackets) {
    struct bracket_case {
        std::string name;
        double weight;
        std::uint64_t group;
        bool single;
        double blend;
        bool mirrored;
        std::uint64_t entry;  // of the interface 0.3 above: 14 plain
    };
    // Interface 1 (0.3 above) has bracket index 4, so groups 4 and 5 bracket it. In these cases
    // the blend is the weight's size: 0.5 mixes both, 0.95 keeps 5 alone, 0.05 and 0.1 keep 4
    // alone. A negative weight mirrors the fit, and the entry moves from 14 (11 + 3, above) to 7
    // (10 - 3), the same panel taken from below.
    const std::vector<bracket_case> cases = {
        {"negative half: mirrored blend", -0.5, 4, false, 0.5, true, 7},
        {"0.95: the upper bracket alone", 0.95, 5, true, 0.95, false, 14},
        {"0.05: the lower bracket alone", 0.05, 4, true, 0.05, false, 14},
        {"-0.95: the upper alone, mirrored", -0.95, 5, true, 0.95, true, 7},
        {"0.1 is still the lower alone", 0.1, 4, true, 0.1, false, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_scene<1, true> s(stack_at({-3, 0.3}));
        s.tables->approx2_index = {0, 4};
        s.tables->approx2_weight = {0.0, c.weight};
        const cube_fit fit = s.fit_at(0, 1.0);
        ASSERT_EQ(fit.kind(), transfer_kind::one_interface);
        const layered_fit& f = layered_of(fit);
        EXPECT_EQ(f.group, c.group);
        EXPECT_EQ(f.single, c.single);
        EXPECT_DOUBLE_EQ(f.blend, c.blend);
        EXPECT_EQ(f.mirrored, c.mirrored);
        EXPECT_EQ(f.entry, c.entry);
        // The centre on the interface keeps the brackets.
        const cube_fit on = s.fit_at(0.3, 1.0);
        ASSERT_EQ(on.kind(), transfer_kind::centre_on_interface);
        EXPECT_EQ(layered_of(on).group, c.group);
        EXPECT_EQ(layered_of(on).mirrored, c.mirrored);
    }
}

TEST(MultiLayerSuit, InterfaceWithoutInterpolatedTablesIsRefused) {
    // Tables loaded for fewer interfaces than the layout has: the fit names
    // the interface instead of reading past the loaded weights.
    layered_scene<1, true> s(stack_at({-3, 0.3}));
    // One index and one weight cover only ordinal 0, while the interface the cube meets is ordinal
    // 1.
    s.tables->approx2_index = {0};
    s.tables->approx2_weight = {0.5};
    EXPECT_THROW(s.fit_at(0, 1.0), sea::fatal_error);
    // A cube that meets no interface needs no bracket.
    EXPECT_EQ(s.fit_at(0, 0.2).kind(), transfer_kind::homogeneous);
}

// ------------------------------------------------------------ the fit, three interfaces

TEST(MultiLayerSuit, ThreeInterfacesOnTheCubesLines) {
    // A cube of half side 6 about z = 0: line L lies at height L - 6.
    struct lines_case {
        std::string name;
        std::vector<double> heights;  // all interfaces, the three nearest the centre decide
        transfer_kind kind;
        std::uint64_t group;
        std::uint64_t entry;
    };
    auto at = [](double line) { return line - 6.0; };
    const std::vector<lines_case> cases = {
        {"lines 2 and 9", {-30, at(1.5), at(9), 20}, transfer_kind::two_interfaces, 1, 16},
        {"two on line 3: the upper moves up",
         {at(2.9), at(3.1), 20},
         transfer_kind::two_interfaces,
         0,
         three_layer_entry(3, 4)},
        {"two on line 8: the lower moves down",
         {-20, at(7.9), at(8.1)},
         transfer_kind::two_interfaces,
         1,
         three_layer_entry(7, 8)},
        {"two near the bottom face",
         {at(0.2), at(0.4), 20},
         transfer_kind::two_interfaces,
         0,
         three_layer_entry(1, 2)},
        {"three on line 4", {at(3.9), at(4.0), at(4.1)}, transfer_kind::three_interfaces, 0, 81},
        {"j = p, l near: j moves down",
         {at(3.9), at(4.1), at(7)},
         transfer_kind::three_interfaces,
         0,
         four_layer_entry(3, 4, 7)},
        {"j = p, l far: p moves up",
         {at(3.9), at(4.1), at(9)},
         transfer_kind::three_interfaces,
         0,
         four_layer_entry(4, 5, 9)},
        {"p = l low: l moves up",
         {at(5), at(6.9), at(7.1)},
         transfer_kind::three_interfaces,
         0,
         four_layer_entry(5, 7, 8)},
        {"p = l high: p moves down",
         {at(1), at(6.9), at(7.1)},
         transfer_kind::three_interfaces,
         0,
         four_layer_entry(1, 6, 7)},
        {"three at the faces",
         {at(0.1), at(0.2), at(11.9)},
         transfer_kind::three_interfaces,
         0,
         four_layer_entry(1, 2, 11)},
        {"one inside as the one-interface fit", {-20, -12, 1.8, 20}, transfer_kind::one_interface, 2, 14},
        {"none inside names the lowest above", {-20, -12, 8, 20}, transfer_kind::homogeneous, 2, 0},
        {"all below", {-30, -20, -10}, transfer_kind::homogeneous, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_scene<3, false> s(stack_at(c.heights));
        // Only the one-interface fit resizes. Here 1.8 / 6 = 0.3 gives entry 14 and 6 * 3.45 /
        // 3.5, as in the 0.3 case. The two-interface, three-interface and homogeneous fits keep
        // the half side of 6.
        const cube_fit fit = s.fit_at(0, 6.0);
        ASSERT_EQ(fit.kind(), c.kind);
        const layered_fit& f = layered_of(fit);
        // group is the ordinal of the lowest interface the fit uses. For example, at(1.5) sits
        // above the interface at -30, so it is ordinal 1.
        EXPECT_EQ(f.group, c.group);
        if (c.kind != transfer_kind::homogeneous) {
            EXPECT_EQ(f.entry, c.entry);
        }
        if (c.kind == transfer_kind::one_interface)
            EXPECT_NEAR(fit.size.value, 6 * 3.45 / 3.5, 1e-12);
        else
            EXPECT_EQ(fit.size.value, 6.0);
    }
}

TEST(MultiLayerEntries, TableEntriesNumberEveryLineChoiceOnce) {
    std::set<std::uint64_t> three;
    std::uint64_t previous = 0;
    bool started = false;
    for (std::uint64_t a = 1; a <= 11; ++a)
        for (std::uint64_t c = a + 1; c <= 11; ++c) {
            const std::uint64_t e = three_layer_entry(a, c);
            EXPECT_LT(e, 55u);
            if (started) {
                EXPECT_EQ(e, previous + 1);  // lexicographic order
            }
            previous = e;
            started = true;
            three.insert(e);
        }
    EXPECT_EQ(three.size(), 55u);

    std::set<std::uint64_t> four;
    // previous carries over from the pair loop, but started is reset, so the first triple is not
    // compared against it.
    started = false;
    for (std::uint64_t j = 1; j <= 11; ++j)
        for (std::uint64_t p = j + 1; p <= 11; ++p)
            for (std::uint64_t l = p + 1; l <= 11; ++l) {
                const std::uint64_t e = four_layer_entry(j, p, l);
                EXPECT_LT(e, 165u);
                if (started) {
                    EXPECT_EQ(e, previous + 1);
                }
                previous = e;
                started = true;
                four.insert(e);
            }
    EXPECT_EQ(four.size(), 165u);
    EXPECT_EQ(four_layer_entry(3, 4, 5), 81u);
    EXPECT_EQ(three_layer_entry(2, 9), 16u);
}

TEST(MultiLayerSuit, TiesOverEveryLineStayOrderedAndInRange) {
    // Any three interfaces inside the cube, ties included, name a valid
    // four-layer entry; any two a valid three-layer entry.
    layered_scene<3, false> s(stack_at({}));
    // 23 positions per interface at 0.5 apart, including both faces. The offsets 1e-3 and 2e-3
    // keep even a = b = c strictly rising.
    const double step = 0.5;  // two steps per line of a cube of half side 6
    for (int a = 1; a <= 23; ++a)
        for (int b = a; b <= 23; ++b)
            for (int c = b; c <= 23; ++c) {
                // The index holds the address of s.layers, so assigning a new stack in place is
                // what the next fit reads.
                s.layers = stack_at({a * step - 6, b * step - 6 + 1e-3, c * step - 6 + 2e-3});
                const cube_fit fit = s.fit_at(0, 6.0);
                ASSERT_EQ(fit.kind(), transfer_kind::three_interfaces) << a << ' ' << b << ' ' << c;
                EXPECT_LT(layered_of(fit).entry, 165u);
            }
    for (int a = 1; a <= 23; ++a)
        for (int b = a; b <= 23; ++b) {
            // The third interface at 40 lies far outside the cube, leaving exactly two inside.
            s.layers = stack_at({a * step - 6, b * step - 6 + 1e-3, 40});
            const cube_fit fit = s.fit_at(0, 6.0);
            ASSERT_EQ(fit.kind(), transfer_kind::two_interfaces) << a << ' ' << b;
            EXPECT_LT(layered_of(fit).entry, 55u);
        }
}

// ------------------------------------------------------------ permittivity

TEST(MultiLayerBlkRatio, NestedAndOverlappingBlocks) {
    medium_scene scene;
    const medium_block* inner = scene.add_box(box(0, 0, 0, 1, 1, 1), 5);
    const medium_block* outer = scene.add_box(box(0, 0, 0, 2, 2, 2), 3);
    const medium_block* half = scene.add_box(box(-1, -1, -1, 1, 1, 0), 4);
    const medium_block* shifted = scene.add_box(box(1, 0, 0, 3, 2, 2), 7);
    const cuboid_t whole = box(0, 0, 0, 2, 2, 2);  // volume 8
    struct ratio_case {
        std::string name;
        std::vector<const medium_block*> blocks;
        cuboid_t box;
        double background;
        double integral;
    };
    // In these cases blk_ratio returns the permittivity integrated over the box: blocks in list
    // order, with an earlier block keeping any part it shares with a later one, and the background
    // over the rest. For half: 4 * 4 + 1 * 4 = 20 = 2.5 * 8. For the overlapping halves: outer 3 *
    // 8, then shifted keeps only x from 2 to 3, volume 4, giving 7 * 4. For the separate blocks: 5
    // * 1 + 7 * 4 + 1 * 3 over the whole box.
    const std::vector<ratio_case> cases = {
        {"no block", {}, whole, 2, 16},
        {"half in a block of 4, background 1", {half}, box(-1, -1, -1, 1, 1, 1), 1, 2.5 * 8},
        {"inner listed before outer", {inner, outer}, whole, 1, 5 * 1 + 3 * 7},
        {"inner listed before outer, box larger", {inner, outer}, box(0, 0, 0, 4, 2, 2), 1, 5 + 3 * 7 + 8},
        // The earlier block keeps the shared part; counting the outer
        // block's whole volume as inside the inner one would give
        // 3 * 8 + 5 * (1 - 8) + 1 * 7.
        {"outer listed before inner", {outer, inner}, whole, 1, 3 * 8},
        {"overlapping halves", {outer, shifted}, box(0, 0, 0, 3, 2, 2), 1, 3 * 8 + 7 * 4},
        {"separate blocks", {inner, shifted}, whole, 1, 5 * 1 + 7 * 4 + 1 * 3},
    };
    for (const auto& c : cases) {
        layered_scene<1, false> s(stack_at({}));
        s.index.blocks = c.blocks;
        EXPECT_NEAR(s.index.blk_ratio(c.box, c.background), c.integral, 1e-9) << c.name;
    }
}

TEST(MultiLayerOctants, CumulativeWeightsEndAtOne) {
    medium_scene scene;
    // Fills octant 5, (+, +, +), of the unit cube about the origin.
    const medium_block* corner = scene.add_box(box(0, 0, 0, 1, 1, 1), 9);
    struct octant_case {
        std::string name;
        std::vector<double> heights;  // layer permittivities 1, 2, 3, ...
        std::vector<const medium_block*> blocks;
        std::vector<double> weights;  // per octant, before normalising
    };
    // Each weight is the octant's mean permittivity. Octants 0 to 3 lie below the centre and 4 to
    // 7 above it. With interfaces at 0.25 and 0.75, an upper octant holds 0.25 * 1 + 0.5 * 2 +
    // 0.25 * 3 = 2. With one at 0.5, it holds half 1 and half 2, giving 1.5.
    const std::vector<octant_case> cases = {
        {"one layer", {}, {}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"interface through the centre", {0}, {}, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"interface halfway up", {0.5}, {}, {1, 1, 1, 1, 1.5, 1.5, 1.5, 1.5}},
        {"two interfaces in the upper half", {0.25, 0.75}, {}, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"a block in one octant", {}, {corner}, {1, 1, 1, 1, 1, 9, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_scene<3, false> s(stack_at(c.heights));
        s.index.blocks = c.blocks;
        // Filling with -1 makes any slot the call leaves unwritten fail the comparison.
        std::vector<double> out(8, -1.0);
        const double last = s.index.extract_dratios({0, 0, 0}, 1.0, out, s.rng, false, angle_t{});
        EXPECT_DOUBLE_EQ(last, 1.0);
        double total = 0;
        for (double w : c.weights) total += w;
        double sum = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            sum += c.weights[k];
            // out holds running sums divided by the total, so out[k] is the share of octants 0 to
            // k, and out[7] is 1.
            EXPECT_NEAR(out[k], sum / total, 1e-12) << k;
        }
    }
}

TEST(MultiLayerOctants, ATurnedCubeWeighsItsOwnTurnedOctants) {
    // The octant hop moves in the turned cube's frame, so the weights must be
    // those of the turned octants. A block holds every point with x >= 0;
    // turned by 45 degrees, the octants (-,-) and (+,+) of the cube's frame
    // lie half in it, (+,-) wholly and (-,+) not at all.
    medium_scene scene;
    const medium_block* half_space = scene.add_box(box(0, -2, -2, 2, 2, 2), 9);
    struct turn_case {
        std::string name;
        angle_t angle;
        std::vector<const medium_block*> blocks;
        std::vector<double> weights;  // per octant, before normalising
    };
    // r = √½, so the pair {r, r} is the eighth turn, as {1, 0} is no turn and {0, 1} a quarter
    // turn. An octant half in the block weighs (9 + 1) / 2 = 5.
    const double r = std::sqrt(0.5);
    const std::vector<turn_case> cases = {
        {"no turn", {1.0, 0.0}, {half_space}, {1, 9, 9, 1, 1, 9, 9, 1}},
        {"a quarter turn", {0.0, 1.0}, {half_space}, {9, 9, 1, 1, 1, 1, 9, 9}},
        {"an eighth turn", {r, r}, {half_space}, {5, 9, 5, 1, 1, 5, 9, 5}},
        {"an eighth turn without blocks", {r, r}, {}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_scene<1, false> s(stack_at({}));
        s.index.blocks = c.blocks;
        std::vector<double> out(8, -1.0);
        EXPECT_DOUBLE_EQ(s.index.extract_dratios({0, 0, 0}, 1.0, out, s.rng, true, c.angle), 1.0);
        double total = 0;
        for (double w : c.weights) total += w;
        double sum = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            sum += c.weights[k];
            EXPECT_NEAR(out[k], sum / total, 1e-12) << k;
        }
    }
    // Unturned, the turned path gives what the box path gives, with layers.
    layered_scene<3, false> plain(stack_at({0.25, 0.5}));
    layered_scene<3, false> turned(stack_at({0.25, 0.5}));
    // This block overlaps half_space and crosses both interfaces, so blocks, layers and overlap
    // all enter the comparison.
    const medium_block* corner = scene.add_box(box(-0.5, -0.5, 0, 1, 1, 1), 4);
    plain.index.blocks = turned.index.blocks = {half_space, corner};
    std::vector<double> a(8), b(8);
    plain.index.extract_dratios({0, 0, 0}, 1.0, a, plain.rng, false, angle_t{});
    turned.index.extract_dratios({0, 0, 0}, 1.0, b, turned.rng, true, angle_t{});
    for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << k;
}

TEST(MultiLayerOctants, BlocksAreTakenInAddressOrder) {
    // Of two overlapping blocks the one at the lower address keeps the
    // shared part, whatever order the step listed them in.
    medium_scene scene;
    const medium_block* inner = scene.add_box(box(0, 0, 0, 0.5, 0.5, 0.5), 9);
    const medium_block* outer = scene.add_box(box(0, 0, 0, 1, 1, 1), 3);
    const bool inner_first = inner < outer;
    layered_scene<1, false> s(stack_at({}));
    // The blocks are listed in falling address order, so only a sort inside extract_dratios can
    // give the lower address the shared part.
    s.index.blocks = inner_first ? std::vector<const medium_block*>{outer, inner}
                                 : std::vector<const medium_block*>{inner, outer};
    std::vector<double> out(8);
    s.index.extract_dratios({0, 0, 0}, 1.0, out, s.rng, false, angle_t{});
    EXPECT_TRUE(std::is_sorted(s.index.blocks.begin(), s.index.blocks.end(), std::less<>()));
    // Octant 5, (+, +, +), holds both; the other seven 1 each.
    const double fifth = inner_first ? 9.0 / 8 + 3.0 * 7 / 8 : 3.0;
    EXPECT_NEAR(out[4], 5 / (7 + fifth), 1e-12);
    EXPECT_NEAR(out[5], (5 + fifth) / (7 + fifth), 1e-12);
}

TEST(MultiLayerAllocation, StepsFitsAndOctantsAllocateNothingOnceWarm) {
    medium_scene scene;
    scene.add_box(box(0, 0, 0, 2, 2, 2), 4);
    scene.add_box(box(1, 1, 1, 3, 3, 3), 6);
    layered_scene<3, false> s(stack_at({-2, -0.5, 0.25, 0.3, 1.5, 4}));
    // The block storage is reserved before counting starts, so assigning at most these two blocks
    // later fits without growing.
    s.index.blocks.reserve(8);
    const std::vector<const medium_block*> all = scene.all();
    std::vector<double> out(8);
    double sum = 0;
    test_support::start_counting_allocations();
    for (int i = 0; i < 400; ++i) {
        const bool first = i % 4 == 0;
        if (first) s.index.begin_walk();
        // z sweeps from -3 to about 3.90 (i = 399), across all six interfaces, with a new walk
        // every fourth step.
        const double z = -3 + 0.0173 * i;
        s.index.prepare_step({0.5, 0.5, z}, first, 2);
        if (i % 3 == 0) s.index.blocks.assign(all.begin(), all.end());  // within the reserved storage
        // Capping at max_distance keeps the cube within the step's query bound, and capping at 0.9
        // keeps it small enough that blocks and interfaces vary between steps.
        const double size = std::min(0.9, s.index.max_distance);
        const cube_fit fit = s.index.suit(size, s.rng, !first, false, angle_t{}, false);
        if (fit.kind() == transfer_kind::octant_cube)
            sum += s.index.extract_dratios({0.5, 0.5, z}, fit.size, out, s.rng, false, angle_t{});
        s.index.blocks.clear();
        sum += fit.size.value;
    }
    EXPECT_EQ(test_support::stop_counting_allocations(), 0);
    // Summing the sizes and octant results uses every result, and a positive sum shows that fits
    // of nonzero size were made.
    EXPECT_GT(sum, 0.0);
}

}  // namespace
}  // namespace tolvar
