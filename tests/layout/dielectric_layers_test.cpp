/*
 * Tests dielectric_layers, which turns medium_tag layers into interface heights (tops) and layer
 * permittivities (eps) padded with sentinels, and locate, which maps a height to a code. The code
 * is 20000 + i when z is within 1e-10 of tops[i], and otherwise 10000 + j for the layer eps[j]
 * holding z. tops begins with six -1e9 entries and ends with six 1e9 entries, while eps has five
 * zero sentinels at each end, so the first real layer is eps[5] and tops has one more entry than
 * eps. Equal neighbours merge, and a hint code lets locate start at a known interface.
 */
#include "layout/dielectric_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "layout_fixture.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using layout_testing::captured_channels;

// Unwraps the value wrappers so that whole vectors compare with EXPECT_EQ.
std::vector<double> plain(const std::vector<sea::double_wrapper>& v) { return {v.begin(), v.end()}; }

TEST(DielectricLayers, EmptyStackIsOneVacuumLayerBetweenTheSentinels) {
    dielectric_layers layers;
    layers.initialize({});
    EXPECT_EQ(plain(layers.tops),
              (std::vector<double>{-1e9, -1e9, -1e9, -1e9, -1e9, -1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9}));
    EXPECT_EQ(plain(layers.eps), (std::vector<double>{0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0}));
    // Without real interfaces, every height below the top sentinel, even one below -1e9, is in
    // vacuum layer 5; the bottom sentinels are never reported as interfaces.
    for (double z : {-2e9, -1e9, 0.0, 123.5, 1e9 - 1.0, 1e9 + 1.0})
        EXPECT_EQ(layers.locate(z, 20006), 10005u) << z;
    // At 1e9, or within 1e-10 of it, the result is the top sentinel interface tops[6].
    EXPECT_EQ(layers.locate(1e9, 20006), 20006u);
    EXPECT_EQ(layers.locate(1e9 + 5e-11), 20006u);
}

TEST(DielectricLayers, EqualNeighboursMergeAndTheOuterLayersReachToInfinity) {
    dielectric_layers layers;
    // 3.9 and 3.9 + 5e-11 differ by less than 1e-10 and merge. The bottom at 0 and the top at 7
    // are dropped, so the outer layers reach the sentinels.
    layers.initialize(
        {medium_tag(0, 1, 3.9), medium_tag(1, 2, 3.9 + 5e-11), medium_tag(2, 5, 2.5), medium_tag(5, 7, 3.9)});
    EXPECT_EQ(plain(layers.tops),
              (std::vector<double>{-1e9, -1e9, -1e9, -1e9, -1e9, -1e9, 2, 5, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9}));
    ASSERT_EQ(layers.eps.size(), 13u);
    // The result is 3.9 from -1e9 to 2, then 2.5 up to 5, then 3.9 up to 1e9.
    EXPECT_DOUBLE_EQ(layers.eps[5], 3.9);
    EXPECT_DOUBLE_EQ(layers.eps[6], 2.5);
    EXPECT_DOUBLE_EQ(layers.eps[7], 3.9);
    // The common top of the merged layers is no interface any more.
    EXPECT_EQ(layers.locate(1.0), 10005u);
    EXPECT_EQ(layers.locate(-50.0), 10005u);
    EXPECT_EQ(layers.locate(2.0), 20006u);
    // A height within 1e-10 below 5 still hits the interface tops[7].
    EXPECT_EQ(layers.locate(5.0 - 5e-11), 20007u);
    EXPECT_EQ(layers.locate(100.0), 10007u);
}

TEST(DielectricLayers, TinyPermittivitiesKeepTheirLayersAsOrdinaryOnesDo) {
    // Every permittivity within 1e-10 of the others and of the sentinel 0:
    // the stack is still the ordinary one, scaled.
    for (double scale : {1e-12, 1e-300}) {
        dielectric_layers layers;
        layers.initialize({medium_tag(0, 1, 3.9 * scale), medium_tag(1, 2, (3.9 + 5e-11) * scale),
                           medium_tag(2, 5, 2.5 * scale), medium_tag(5, 7, 3.9 * scale)});
        EXPECT_EQ(plain(layers.tops), (std::vector<double>{-1e9, -1e9, -1e9, -1e9, -1e9, -1e9, 2, 5, 1e9, 1e9,
                                                           1e9, 1e9, 1e9, 1e9}))
            << scale;
        ASSERT_EQ(layers.eps.size(), 13u) << scale;
        // Exact equality: the merged layer keeps the lower input's 3.9 * scale rather than a mean
        // with 3.9 + 5e-11.
        EXPECT_EQ(layers.eps[5].value, 3.9 * scale);
        EXPECT_EQ(layers.eps[6].value, 2.5 * scale);
        EXPECT_EQ(layers.eps[7].value, 3.9 * scale);
        EXPECT_EQ(layers.locate(3.0), 10006u) << scale;

        dielectric_layers one;
        // A single layer whose permittivity is scale must not merge with the zero sentinels around
        // it.
        one.initialize({medium_tag(0, 1, scale)});
        EXPECT_EQ(plain(one.eps), (std::vector<double>{0, 0, 0, 0, 0, scale, 0, 0, 0, 0, 0})) << scale;
    }
}

TEST(DielectricLayers, HintAboveTheHeightGivesTheLayerBelowTheHintedInterface) {
    dielectric_layers layers;
    layers.initialize({medium_tag(0, 1, 1), medium_tag(1, 2, 2), medium_tag(2, 3, 3), medium_tag(3, 4, 4)});
    // Interfaces 1, 2, 3 at positions 6, 7, 8.
    EXPECT_EQ(layers.locate(0.5, 20008), 10007u);
    // Above the hint the search goes up, and 3.5 lies in layer 8.
    EXPECT_EQ(layers.locate(3.5, 20008), 10008u);
    EXPECT_EQ(layers.locate(3.0, 20008), 20008u);
    // Inside codes are no interface hints and start at the lowest interface.
    EXPECT_EQ(layers.locate(1.5, 10007), 10006u);
}

TEST(DielectricLayers, HintBeyondTheStackIsAGeometryError) {
    captured_channels channels;
    dielectric_layers empty;
    EXPECT_THROW(
        {
            try {
                // A default-constructed stack that was never initialized cannot be searched: the
                // error channel gets a dielectric error and the thrown message is a geometry
                // error.
                empty.locate(0.0);
            } catch (const sea::fatal_error& e) {
                EXPECT_STREQ(e.what(), "GEOMETRY ERROR.\n");
                throw;
            }
        },
        sea::fatal_error);
    EXPECT_EQ(channels.error(), "DIELECTRIC ERROR: dielectric error.\n");

    dielectric_layers layers;
    layers.initialize({medium_tag(0, 1, 2)});
    // A hint index past the end of tops throws.
    EXPECT_THROW(layers.locate(0.0, 20000 + layers.tops.size()), sea::fatal_error);
    EXPECT_EQ(layers.locate(0.0, 20000 + layers.tops.size() - 6), 10005u);  // the top sentinel interface
}

// The code of z from the definition: the interface within 1e-10, else the
// layer whose bounds enclose z.
std::uint64_t reference_code(const dielectric_layers& layers, double z) {
    const std::size_t n = layers.tops.size();
    // The interfaces are tops[6] to tops[n-6]: the -1e9 sentinels are never reported as
    // interfaces, but the 1e9 one at tops[n-6] is.
    for (std::size_t i = 6; i <= n - 6; ++i)
        if (std::fabs(layers.tops[i].value - z) < 1e-10) return 20000 + i;
    std::size_t j = 5;
    while (j + 1 < n - 6 && layers.tops[j + 1].value < z) ++j;
    return 10000 + j;
}

TEST(DielectricLayers, LocateAgreesWithALinearScanOverRandomStacks) {
    // A fixed seed makes every failing round reproducible.
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double permittivities[] = {1.0, 2.5, 3.9, 4.2, 7.0};
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        // Interfaces 1e-6 to 10 apart; neighbours of equal permittivity occur
        // and must merge.
        const int m = 1 + static_cast<int>(random() % 12);
        std::vector<medium_tag> stack;
        std::vector<double> heights{-20.0 + 40.0 * unit(random)};
        for (int k = 0; k < m; ++k) {
            // One step in five is about 1e-6, so interfaces lie close together; the other steps
            // are up to 10 apart.
            const double step = unit(random) < 0.2 ? 1e-6 * (1 + unit(random)) : 10.0 * unit(random) + 1e-6;
            heights.push_back(heights.back() + step);
            stack.emplace_back(heights[k], heights[k + 1], permittivities[random() % 5]);
        }
        dielectric_layers layers;
        layers.initialize(stack);
        ASSERT_EQ(layers.tops.size(), layers.eps.size() + 1);

        // The probes cover the sentinels, points just outside the stack, each height at offsets
        // inside (5e-11) and outside (2e-10) the 1e-10 tolerance, and random heights inside the
        // stack.
        std::vector<double> probes{-2e9, -1e9, 1e9, 2e9, heights.front() - 1.0, heights.back() + 1.0};
        for (double h : heights)
            for (double offset : {0.0, 5e-11, -5e-11, 2e-10, -2e-10, 3e-7, -3e-7})
                probes.push_back(h + offset);
        for (int k = 0; k < 20; ++k)
            probes.push_back(heights.front() + (heights.back() - heights.front()) * unit(random));

        for (double z : probes) {
            const std::uint64_t expected = reference_code(layers, z);
            ASSERT_EQ(layers.locate(z), expected) << "z " << z << " round " << round;
            // A hint of 0 is no interface hint and must give the same code as no hint at all.
            ASSERT_EQ(layers.locate(z, 0), expected);
            // Away from interfaces, the layer's permittivity is that of the
            // input layer holding z.
            for (std::size_t k = 0; expected < 20000 && k < stack.size(); ++k) {
                // Only heights at least 1e-9 clear of an input layer's bounds are compared, since
                // merging and the interface tolerance change the picture at the edges.
                if (z > stack[k].bottom.value + 1e-9 && z < stack[k].top.value - 1e-9) {
                    EXPECT_DOUBLE_EQ(layers.eps[expected - 10000], stack[k].permittivity.value);
                }
            }
            // Every interface at or below z is a valid hint, as is the code
            // returned for a lower height.
            for (std::size_t i = 6; i + 6 <= layers.tops.size(); ++i) {
                // Interfaces up to 1e-10 above z are still valid hints, because z then counts as
                // lying on them.
                if (layers.tops[i].value > z + 1e-10) break;
                ASSERT_EQ(layers.locate(z, 20000 + i), expected) << "z " << z << " hint " << i;
            }
            const std::uint64_t lower = layers.locate(z - 1e-3);
            // The code for a height 1e-3 lower, whether a layer or an interface, also works as a
            // starting hint.
            ASSERT_EQ(layers.locate(z, lower), expected);
            ++checked;
        }
    }
    // Each round probes at least 6 + 2 * 7 + 20 = 40 heights (at least two heights with seven
    // offsets each), so 300 rounds give at least 12000.
    EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace tolvar
