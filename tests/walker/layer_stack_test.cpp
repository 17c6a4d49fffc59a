#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "support/errors.h"
#include "walker/equal_layer_index.h"

namespace tolvar {
namespace {

using namespace testing;
using values = std::array<sea::double_wrapper, 4>;

TEST(FourSlabFit, HomogeneousCubeGoesOnline) {
    index_scene s(make_layers({{-5, 1}, {5, 3.9}, {9, 1}}));
    s.at({0, 0, 0}, {});
    Sea::Random rng;
    EXPECT_EQ(s.index.suit_approx(1.0, rng, false, {}), 1.0);
    EXPECT_EQ(s.index.kind, transfer_kind::online_layers);
    EXPECT_EQ(s.index.axis, 2u);
    EXPECT_EQ(s.index.online_positions, std::vector<double>{0.0});
    EXPECT_EQ(s.index.online_eps, std::vector<double>{3.9});
}

TEST(FourSlabFit, TwoLayersMeetingAtTheCentre) {
    // Slabs 1, 1, 4, 4: normalised 0.25, 0.25, 1, 1; the largest first
    // found is slab 2, so the values are reversed and the entry uses
    // a = 1, b = d = 0.25: steps 17, 2, 2 in the upper half of the set.
    for (const auto& [face, half_window] : {std::pair{6, false}, std::pair{2, true}}) {
        index_scene s(make_layers({{0, 1}, {9, 4}}));
        s.at({0, 0, 0}, {}, true, face);
        s.index.half_window = half_window;
        Sea::Random rng;
        EXPECT_EQ(s.index.suit_approx(1.0, rng, false, {}), 1.0);
        EXPECT_EQ(s.index.kind, transfer_kind::compressed_slabs);
        EXPECT_TRUE(s.index.mirrored);
        EXPECT_EQ(s.index.slab_values, (values{4, 4, 1, 1}));
        EXPECT_EQ(s.index.slab_steps, (std::array<std::uint64_t, 4>{17, 17, 2, 2}));
        const std::uint64_t group = 6859 + 17 * 361 + 2 * 19 + 2;
        EXPECT_EQ(s.index.group, group);
        EXPECT_EQ(s.index.corner_entries,
                  (std::array<std::uint64_t, 8>{group, group + 361, group + 19, group + 1, group + 380,
                                                group + 362, group + 20, group + 381}));
        // b and d lie on the top of their intervals and a on the top of the
        // last: the corner with all three raised takes the weight.
        EXPECT_LT(s.index.corner_cdf[6], 1e-9);
        EXPECT_DOUBLE_EQ(s.index.corner_cdf[7], 1.0);
    }
}

TEST(FourSlabFit, SlabCutByAnInterfaceIsInSeriesFromAZFaceOfAHalfWindow) {
    // The interface at 0.25 cuts slab 2: in series 0.5 / (0.25/1 + 0.25/4),
    // in parallel (0.25 + 1) / 0.5. Slab 3 is the largest, so the order is
    // reversed and the cut slab becomes slab 1.
    struct cut_case {
        std::uint64_t face;
        bool half_window;
        double value;
    };
    for (const auto& k :
         std::vector<cut_case>{{2, true, 1.6}, {5, true, 1.6}, {2, false, 2.5}, {0, true, 2.5}}) {
        index_scene s(make_layers({{0.25, 1}, {9, 4}}));
        s.at({0, 0, 0}, {}, true, k.face);
        s.index.half_window = k.half_window;
        Sea::Random rng;
        s.index.suit_approx(1.0, rng, false, {});
        EXPECT_NEAR(s.index.slab_values[1], k.value, 1e-12) << "face " << k.face;
    }
}

struct slab_case {
    std::string name;
    values preset;
    double size;
    double result;
    std::array<std::uint64_t, 4> steps;
    bool clamped;
};

TEST(FourSlabFit, RatiosOnTheGrid) {
    const std::vector<slab_case> cases = {
        {"0.1 is in the first interval, 1.0 in the last", {10, 1, 5, 5}, 1.0, 1.0, {17, 0, 7, 7}, false},
        {"a ratio below 0.1 asks for a smaller cube", {10, 10, 10, 0.5}, 1.0, -1.0, {}, false},
        {"at 2e-4 it is raised to 0.1", {10, 10, 10, 0.5}, 2e-4, 2e-4, {17, 17, 17, 0}, true},
        {"a refused fit asks again even when the rest agree", {1e-8, 1e-4, 1e-4, 1e-4}, 1.0, -1.0, {}, false},
        {"values a rounding above the largest stay in the last interval",
         {0.5, 0.5 + 0.4e-10, 0.3, 0.3},
         1.0,
         1.0,
         {17, 17, 9, 9},
         false},
    };
    medium_scene scene;
    const medium_block* far = scene.add_box(box(50, 50, 50, 51, 51, 51), 2);
    for (const auto& k : cases) {
        index_scene s(make_layers({{0, 1}}));
        // Strip values computed by the fit itself: any block, no strong contrast.
        s.at({0, 0, 0}, {far});
        s.index.strips_ready = true;
        s.index.slab_values = k.preset;
        Sea::Random rng;
        EXPECT_EQ(s.index.suit_approx(k.size, rng, false, {}), k.result) << k.name;
        EXPECT_EQ(s.index.clamped, k.clamped) << k.name;
        if (k.result < 0) continue;
        EXPECT_EQ(s.index.kind, transfer_kind::compressed_slabs) << k.name;
        EXPECT_EQ(s.index.slab_steps, k.steps) << k.name;
        EXPECT_LE(s.index.group + 381, 2u * 19 * 19 * 19 - 1) << k.name;
        EXPECT_DOUBLE_EQ(s.index.corner_cdf[7], 1.0) << k.name;
        for (int c = 1; c < 8; ++c) EXPECT_GE(s.index.corner_cdf[c], s.index.corner_cdf[c - 1]) << k.name;
    }
}

TEST(FourSlabFit, TinyValuesFitAsTheSameValuesScaledUp) {
    // Values all within 1e-10 of each other still have a largest: scaled
    // by a power of two (exact ratios) they fit as the ordinary ones do.
    const std::vector<values> presets = {{1, 10, 5, 5}, {3.9, 2.7, 2.7, 3.9}, {2, 4, 4, 1}, {1, 1, 1, 1}};
    medium_scene scene;
    const medium_block* far = scene.add_box(box(50, 50, 50, 51, 51, 51), 2);
    for (double scale : {std::ldexp(1.0, -40), std::ldexp(1.0, -990)}) {
        for (const values& preset : presets) {
            SCOPED_TRACE(std::to_string(preset[0].value) + " " + std::to_string(preset[1].value) + " x " +
                         std::to_string(scale));
            auto const fit = [&](double by) {
                auto s = std::make_unique<index_scene>(make_layers({{0, 1}}));
                s->at({0, 0, 0}, {far});
                s->index.strips_ready = true;
                for (int k = 0; k < 4; ++k) s->index.slab_values[k] = preset[k].value * by;
                Sea::Random rng;
                EXPECT_EQ(s->index.suit_approx(1.0, rng, false, {}), 1.0);
                return s;
            };
            auto const ordinary = fit(1.0), tiny = fit(scale);
            EXPECT_EQ(tiny->index.kind, ordinary->index.kind);
            EXPECT_EQ(tiny->index.mirrored, ordinary->index.mirrored);
            EXPECT_EQ(tiny->index.slab_steps, ordinary->index.slab_steps);
            EXPECT_EQ(tiny->index.group, ordinary->index.group);
            EXPECT_EQ(tiny->index.corner_cdf, ordinary->index.corner_cdf);
        }
    }
}

TEST(LayerStack, BlockSpanningTheCubeJoinsEveryRecordBelowItsTop) {
    // Interfaces at -0.5 and 0.5; a block of 7 holds the whole cube.
    index_scene s(make_layers({{-0.5, 1}, {0.5, 2}, {9, 3}}));
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(-5, -5, -5, 5, 5, 5), 7)});
    s.index.axis = 2;
    Sea::Random rng;
    s.index.stratified_pack_sample(1.0, rng, false, {});
    EXPECT_EQ(s.index.online_positions, (std::vector<double>{0, 0.5, 1.5, 2}));
    // The record at the cube's top has no thickness and no block; it keeps
    // the layer it starts in.
    EXPECT_EQ(s.index.online_eps, (std::vector<double>{7, 7, 7, 3}));
}

TEST(LayerStack, BlockBoundsOpenRecordsThatInheritTheLayerBelow) {
    index_scene s(make_layers({{0, 1}, {9, 2}}));
    medium_scene scene;
    // A slab of 5 between 0.2 and 0.6 across the whole cube, and a block
    // reaching 4e-5 into the cube from below, too thin to open a record.
    s.at({0, 0, 0},
         {scene.add_box(box(-5, -5, 0.2, 5, 5, 0.6), 5), scene.add_box(box(-5, -5, -5, 5, 5, -1 + 4e-5), 9)});
    s.index.axis = 2;
    Sea::Random rng;
    s.index.stratified_pack_sample(1.0, rng, false, {});
    ASSERT_EQ(s.index.online_positions.size(), 4u);
    EXPECT_NEAR(s.index.online_positions[1], 1.0, 1e-12);
    EXPECT_NEAR(s.index.online_positions[2], 1.2, 1e-12);
    EXPECT_NEAR(s.index.online_positions[3], 1.6, 1e-12);
    EXPECT_EQ(s.index.online_eps, (std::vector<double>{1, 2, 5, 2}));
}

TEST(LayerStack, PartlyFilledSubLayerTakesTheHarmonicMeanOfItsSamples) {
    // The block covers x > 0 of the sub-layer: each sample counts 1/4 or 1/1.
    index_scene s(make_layers({{0, 1}}));
    medium_scene scene;
    s.at({0, 0, 0}, {scene.add_box(box(0, -5, -0.5, 5, 5, 0.5), 4)});
    s.index.axis = 2;
    Sea::Random rng;
    rng.set_seed(21);
    Sea::Random replay = rng;
    s.index.stratified_pack_sample(1.0, rng, false, {});
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = (2 * replay() - 1);
        replay();
        sum += x > 0 ? 0.25 : 1.0;
    }
    ASSERT_EQ(s.index.online_eps.size(), 3u);
    EXPECT_DOUBLE_EQ(s.index.online_eps[1], 4.0 / sum);
    EXPECT_EQ(s.index.online_eps[0], 1.0);
    EXPECT_EQ(s.index.online_eps[2], 1.0);
}

TEST(LayerStack, AFirstHopFromAMixedSubLayerWeighsByTheMediumAtTheStart) {
    // Oxide 3.9 about the cube of half side 1 at the origin; a block of 7
    // through the cube's height. A first hop from a face across the
    // sub-layers (a z face of a z stack, an x face of an x stack) whose
    // sub-layer mixes media side by side takes the start point's medium
    // over that sub-layer's sampled mean; every other hop takes 1.
    struct ratio_case {
        const char* what;
        int block;  // 0 a triangle with its slanted face through the centre, 1 a box over x > 0.2,
                    // 2 a box over the whole cube, 3 a box over y > 0.4 in a stack across x
        point3 centre;
        std::uint64_t face;
        double start_medium;  // 0: the ratio is 1
    };
    const ratio_case cases[] = {
        {"slanted face, start inside the prism", 0, {0.3, 0, 0}, 2, 7.0},
        {"slanted face, start outside it", 0, {-0.3, 0, 0}, 5, 3.9},
        {"slanted face, later hop", 0, {0.3, 0, 0}, 6, 0},
        {"slanted face, start on an x face", 0, {0.3, 0, 0}, 0, 0},
        {"box face through the cube", 1, {0, 0, 0}, 2, 3.9},
        {"box over the whole cube", 2, {0, 0, 0}, 2, 0},
        {"box face across an x stack", 3, {0, 0.5, 0}, 3, 7.0},
    };
    for (const ratio_case& c : cases) {
        index_scene s(make_layers({{9, 3.9}}));
        medium_scene scene;
        const medium_block* blocks[] = {
            scene.add_prism({{-5, -5}, {5, -5}, {5, 5}}, -5, 5, 7),
            scene.add_box(box(0.2, -5, -5, 5, 5, 5), 7),
            scene.add_box(box(-5, -5, -5, 5, 5, 5), 7),
            scene.add_box(box(-5, 0.4, -5, 5, 5, 5), 7),
        };
        s.at(c.centre, {blocks[c.block]}, true, c.face);
        s.index.axis = c.block == 3 ? 0 : 2;
        Sea::Random rng;
        rng.set_seed(5);
        s.index.stratified_pack_sample(1.0, rng, false, {});
        const auto& eps = s.index.online_eps;
        std::size_t holder = 0;
        while (holder + 1 < eps.size() && s.index.online_positions[holder + 1] < 1.0) ++holder;
        if (c.start_medium == 0)
            EXPECT_EQ(s.index.start_medium_ratio, 1.0) << c.what;
        else
            EXPECT_DOUBLE_EQ(s.index.start_medium_ratio, c.start_medium / eps[holder]) << c.what;
    }
}

TEST(LayerStack, KeysOfVeryLargeCubes) {
    EXPECT_EQ(equal_layer_index::stack_key(0.4e-4), 0);
    EXPECT_EQ(equal_layer_index::stack_key(0.5e-4), 1);
    EXPECT_EQ(equal_layer_index::stack_key(2e9), 20000000000000);

    // A cube of half side 1e6, as when no conductor bounds it: its upper
    // records lie beyond 2^31 quanta from the lower face and must still come
    // after the lower ones.
    const double s = 1e6;
    index_scene t(make_layers({{-s + 0.3, 1}, {-s + 1.1, 2}, {9, 4}}));
    medium_scene scene;
    t.at({0, 0, 0}, {scene.add_box(box(-5, -5, 0, 5, 5, s - 0.5), 6)});
    t.index.axis = 2;
    Sea::Random rng;
    t.index.stratified_pack_sample(s, rng, false, {});
    const auto& p = t.index.online_positions;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_NEAR(p[1], 0.3, 1e-9);
    EXPECT_NEAR(p[2], 1.1, 1e-9);
    EXPECT_NEAR(p[3], s, 1e-9);
    EXPECT_NEAR(p[4], 2 * s - 0.5, 1e-9);
    EXPECT_EQ(t.index.online_eps[0], 1);
    EXPECT_EQ(t.index.online_eps[1], 2);
    EXPECT_EQ(t.index.online_eps[2], 4);
    EXPECT_EQ(t.index.online_eps[4], 4);
}

TEST(LayerStack, KeysRoundAsLlroundDoes) {
    // Half away from zero, about the halves and the limits of the exact
    // integers; beyond 2^62 quanta llround itself answers.
    const double quotients[] = {
        0.0,       0.49999999999999994, 0.5,    1.5,           2.5,    -0.5,           -1.5, -2.5000001,
        1e6 + 0.5, 4503599627370495.5,  0x1p53, 0x1p62 - 1024, 0x1p62, -0x1p62 + 1024, 3e20};
    for (const double q : quotients) {
        const double position = q * 1e-4;
        EXPECT_EQ(equal_layer_index::stack_key(position), std::llround(position / 1e-4)) << q;
    }
    std::mt19937_64 draws(3);
    std::uniform_real_distribution<double> span(-3.0, 3.0);
    for (int n = 0; n < 10000; ++n) {
        // Positions a few quanta from a half, and anywhere.
        const double position = n % 2 == 0 ? (std::round(span(draws) * 1e4) + 0.5) * 1e-4 : span(draws);
        ASSERT_EQ(equal_layer_index::stack_key(position), std::llround(position / 1e-4)) << position;
    }
}

TEST(LayerStack, LayersAloneGiveOneRecordPerKey) {
    // A cube that meets no block: one record per interface inside it, bottom
    // first; an interface on the lower face, or within half a key quantum of
    // the record below, takes that record's place.
    struct stack_case {
        const char* name;
        dielectric_layers layers;
        double centre_z, half;
        std::vector<double> positions, eps;
    };
    const stack_case cases[] = {
        {"two interfaces inside", make_layers({{-5, 1}, {5, 3.9}, {9, 1}}), 0, 6, {0, 1, 11}, {1, 3.9, 1}},
        {"interface on the lower face", make_layers({{-1, 2}, {3, 5}, {9, 1}}), 0, 1, {0}, {5}},
        {"interfaces closer than a quantum",
         make_layers({{0.5, 2}, {0.50002, 3}, {9, 4}}),
         0,
         1,
         {0, 1.50002},
         {2, 4}},
    };
    for (const stack_case& c : cases) {
        index_scene s(c.layers);
        s.at({0, 0, c.centre_z}, {});
        s.index.axis = 2;
        Sea::Random rng;
        s.index.stratified_pack_sample(c.half, rng, false, {});
        const auto& p = s.index.online_positions;
        ASSERT_EQ(p.size(), c.positions.size()) << c.name;
        for (std::size_t k = 0; k < p.size(); ++k)
            EXPECT_NEAR(p[k], c.positions[k], 1e-12) << c.name << " " << k;
        EXPECT_EQ(s.index.online_eps, c.eps) << c.name;
    }
}

TEST(LayerStack, AStackDoesNotDependOnTheCubesBefore) {
    // One index fits cubes up and down a stack of many layers, some with a
    // face on an interface or within the tolerance of one; each stack must be
    // the one a fresh index builds.
    const auto stack = [] {
        return make_layers({{-2, 1}, {-1, 2}, {-0.5, 3}, {0.25, 4}, {1, 5}, {1.5, 6}, {3, 7}, {9, 8}});
    };
    const double tops[] = {-2, -1, -0.5, 0.25, 1, 1.5, 3, 9};
    std::mt19937_64 draws(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    index_scene walked(stack());
    for (int n = 0; n < 400; ++n) {
        double z = -4 + 14 * unit(draws), half = 0.01 + 3 * unit(draws);
        if (n % 4 == 1) z = tops[n / 4 % 8] + half;            // lower face on an interface
        if (n % 4 == 2) z = tops[n / 4 % 8] - half + 0.5e-10;  // upper face just above one
        index_scene fresh(stack());
        Sea::Random rng;
        for (index_scene* s : {&walked, &fresh}) {
            s->at({0, 0, z}, {});
            s->index.axis = 2;
            s->index.stratified_pack_sample(half, rng, false, {});
        }
        ASSERT_EQ(walked.index.online_positions, fresh.index.online_positions) << n;
        ASSERT_EQ(walked.index.online_eps, fresh.index.online_eps) << n;
    }
}

TEST(LayerStack, CubeReachingTheTopOfTheStackHasNoZeroPermittivity) {
    // The stack's top at 1e9 is no interface: a cube through it stays in
    // the top layer.
    index_scene s(make_layers({{0, 1}, {9, 2}}));
    s.at({0, 0, 5e8}, {});
    s.index.axis = 2;
    Sea::Random rng;
    s.index.stratified_pack_sample(5e8, rng, false, {});
    EXPECT_EQ(s.index.online_positions, std::vector<double>{0});
    EXPECT_EQ(s.index.online_eps, std::vector<double>{2});
}

TEST(LayerStack, RefusesACubeWithoutAxis) {
    index_scene s(make_layers({{0, 1}}));
    s.at({0, 0, 0}, {});
    s.index.axis = 3;
    Sea::Random rng;
    try {
        s.index.stratified_pack_sample(1.0, rng, false, {});
        FAIL() << "no error";
    } catch (const sea::fatal_error& e) {
        EXPECT_STREQ(e.what(), "GEOMETRY ERROR. \n");
    }
}

}  // namespace
}  // namespace tolvar
