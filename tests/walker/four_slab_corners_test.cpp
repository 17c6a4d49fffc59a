// The eight corner entries of the four-slab fit and their trilinear
// probabilities, from slab ratios inside their grid intervals: the
// distribution the compressed-table hop draws its entry from.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "index_fixture.h"
#include "walker/equal_layer_index.h"

namespace tolvar {
namespace {

using namespace testing;

TEST(FourSlabFit, CornerEntriesAndTheirTrilinearWeights) {
    struct corner_case {
        const char* name;
        std::array<sea::double_wrapper, 4> slabs;
        std::uint64_t w;                     // slab of the largest value after the orientation
        std::array<std::uint64_t, 3> steps;  // of a = v[1 - w], b = v[2], d = v[3]
        std::array<double, 3> values;        // a, b, d normalised
        bool mirrored;
    };
    const std::vector<corner_case> cases = {
        {"largest in slab 0", {10, 3.2, 4.7, 8.8}, 0, {4, 7, 15}, {0.32, 0.47, 0.88}, false},
        {"largest in slab 1", {3.2, 10, 4.7, 8.8}, 1, {4, 7, 15}, {0.32, 0.47, 0.88}, false},
        // Largest in slab 3: the order is reversed to 10, 8.8, 4.7, 3.2.
        {"largest in slab 3", {3.2, 4.7, 8.8, 10}, 0, {15, 7, 4}, {0.88, 0.47, 0.32}, true},
    };
    medium_scene scene;
    const medium_block* far = scene.add_box(box(50, 50, 50, 51, 51, 51), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        index_scene s(make_layers({{0, 1}}));
        s.at({0, 0, 0}, {far});
        s.index.strips_ready = true;
        s.index.slab_values = c.slabs;
        Sea::Random rng;
        ASSERT_EQ(s.index.suit_approx(1.0, rng, false, {}), 1.0);
        EXPECT_EQ(s.index.kind, transfer_kind::compressed_slabs);
        EXPECT_EQ(s.index.mirrored, c.mirrored);
        const std::uint64_t group = c.w * 6859 + c.steps[0] * 361 + c.steps[1] * 19 + c.steps[2];
        EXPECT_EQ(s.index.group, group);
        const std::uint64_t offsets[8] = {0, 361, 19, 1, 380, 362, 20, 381};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(s.index.corner_entries[k], group + offsets[k]) << k;

        // Distances to the interval ends on the index's own grid.
        const auto& g = s.index.ratio_grid;
        double lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            lo[i] = c.values[i] - g[c.steps[i]].value;
            hi[i] = g[c.steps[i] + 1].value - c.values[i];
            ASSERT_GT(lo[i], 0.0);
            ASSERT_GT(hi[i], 0.0);
        }
        // Corners: none, a, b, d, a and b, a and d, b and d, all three raised.
        const double weights[8] = {hi[0] * hi[1] * hi[2], lo[0] * hi[1] * hi[2], hi[0] * lo[1] * hi[2],
                                   hi[0] * hi[1] * lo[2], lo[0] * lo[1] * hi[2], lo[0] * hi[1] * lo[2],
                                   hi[0] * lo[1] * lo[2], lo[0] * lo[1] * lo[2]};
        double total = 0.0;
        for (double x : weights) total += x;
        double run = 0.0;
        for (int k = 0; k < 8; ++k) {
            run += weights[k];
            EXPECT_NEAR(s.index.corner_cdf[k], run / total, 1e-9) << k;
        }
    }
}

}  // namespace
}  // namespace tolvar
