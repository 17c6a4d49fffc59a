#include "kernels/hop_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "kernel_fixture.h"
#include "kernels/hop_context.h"

namespace tolvar {
namespace {

using test::fake_walker;
using point = basic_point<double, 3>;
using walk = configure::walk_arg;

struct offset_case {
    const char* name;
    int walk_type;
    std::uint64_t face_axis, layer_axis;
    std::uint64_t start_face;
    point offset;
    double weight;
    std::array<double, 4> pdf;
    bool negated;
    std::vector<point> points;
    std::vector<double> weights;
};

TEST(HopRecord, MirrorImagesAndFrameChange) {
    const double q = 1.0 / 16.0;
    const offset_case cases[] = {
        {"P4 worked example",
         walk::P4,
         2,
         2,
         5,
         {0.5, -0.25, -1},
         2.0,
         {0.3, 0.1, 1, 1},
         true,
         {{0.5, -0.25, -1}, {0.5, -0.25, 1}, {-0.5, -0.25, -1}, {-0.5, -0.25, 1}},
         {0.75, -0.25, 0.75, -0.25}},
        {"no images: frame change and z-face negation still apply",
         walk::SS,
         2,
         0,
         2,
         {0.5, -0.25, -1},
         2.0,
         {1, 1, 1, 1},
         true,
         {{-1, -0.25, -0.5}},
         {-2.0}},
        {"P2 x start face, equal probabilities",
         walk::P2,
         0,
         2,
         0,
         {1, 0.5, -0.25},
         3.0,
         {1, 1, 1, 1},
         true,
         {{1, 0.5, -0.25}, {-1, 0.5, -0.25}},
         {1.5, -1.5}},
        {"P2 z start face: the image across the mid-plane takes b",
         walk::P2,
         2,
         2,
         2,
         {0.5, 0.25, -1},
         2.0,
         {0.3, 0.1, 1, 1},
         true,
         {{0.5, 0.25, -1}, {0.5, 0.25, 1}},
         {1.5, -0.5}},
        {"P2 image weight not negated",
         walk::P2,
         2,
         2,
         2,
         {0.5, 0.25, -1},
         2.0,
         {0.3, 0.1, 1, 1},
         false,
         {{0.5, 0.25, -1}, {0.5, 0.25, 1}},
         {1.5, 0.5}},
        {"z = 0 counts as the same side",
         walk::P2,
         2,
         2,
         2,
         {0.5, 0.25, 0},
         1.0,
         {0.3, 0.1, 1, 1},
         true,
         {{0.5, 0.25, 0}, {0.5, 0.25, -0.0}},
         {0.75, -0.75}},
        {"P16 x start face: exchanged copies signed by their side of the start plane",
         walk::P16,
         0,
         2,
         3,
         {0.5, 0.25, -1},
         1.0,
         {1, 1, 1, 1},
         true,
         {{0.5, 0.25, -1},
          {-0.5, 0.25, -1},
          {0.5, -0.25, -1},
          {-0.5, -0.25, -1},
          {0.5, 0.25, 1},
          {-0.5, 0.25, 1},
          {0.5, -0.25, 1},
          {-0.5, -0.25, 1},
          {0.25, 0.5, -1},
          {0.25, -0.5, -1},
          {-0.25, 0.5, -1},
          {-0.25, -0.5, -1},
          {0.25, 0.5, 1},
          {0.25, -0.5, 1},
          {-0.25, 0.5, 1},
          {-0.25, -0.5, 1}},
         {q, -q, q, -q, q, -q, q, -q, q, q, -q, -q, q, q, -q, -q}},
        {"P16 x start face, middle column: a source y of 0 counts as negative",
         walk::P16,
         0,
         2,
         0,
         {0.5, 0.0, 0.5},
         16.0,
         {1, 1, 1, 1},
         true,
         {{0.5, 0, 0.5},
          {-0.5, 0, 0.5},
          {0.5, -0.0, 0.5},
          {-0.5, -0.0, 0.5},
          {0.5, 0, -0.5},
          {-0.5, 0, -0.5},
          {0.5, -0.0, -0.5},
          {-0.5, -0.0, -0.5},
          {0, 0.5, 0.5},
          {0, -0.5, 0.5},
          {-0.0, 0.5, 0.5},
          {-0.0, -0.5, 0.5},
          {0, 0.5, -0.5},
          {0, -0.5, -0.5},
          {-0.0, 0.5, -0.5},
          {-0.0, -0.5, -0.5}},
         {1, -1, 1, -1, 1, -1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"P8 z pattern: second in-plane flip keeps the weights",
         walk::P8,
         2,
         2,
         2,
         {0.5, 0.25, 1},
         8.0,
         {0.25, 0.25, 1, 1},
         true,
         {{0.5, 0.25, 1},
          {0.5, 0.25, -1},
          {-0.5, 0.25, 1},
          {-0.5, 0.25, -1},
          {0.5, -0.25, 1},
          {0.5, -0.25, -1},
          {-0.5, -0.25, 1},
          {-0.5, -0.25, -1}},
         {1, -1, 1, -1, 1, -1, 1, -1}},
        {"face axis 3 (no axis): x pattern without exchange, layer axis 3 negates a z start",
         walk::P2,
         3,
         3,
         5,
         {0.5, 0.25, -1},
         2.0,
         {1, 1, 1, 1},
         true,
         {{0.5, 0.25, -1}, {-0.5, 0.25, -1}},
         {-1.0, 1.0}},
        {"y start face with layers along x: exchange first, then rotate",
         walk::SS,
         1,
         0,
         1,
         {0.5, -0.25, -1},
         2.0,
         {1, 1, 1, 1},
         true,
         {{-1, 0.5, 0.25}},
         {2.0}},
        {"layers along y",
         walk::SS,
         0,
         1,
         0,
         {0.5, -0.25, -1},
         2.0,
         {1, 1, 1, 1},
         true,
         {{0.5, -1, 0.25}},
         {2.0}},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_walker w;
        w.walk_type = c.walk_type;
        w.mirrored_walk = true;
        w.start_face = c.start_face;
        w.weight = c.weight;
        for (int k = 0; k < 4; ++k) w.hop.image_pdf[k] = c.pdf[k];
        w.hop.image_weight_negated = c.negated;
        hop_context ctx = w.context();
        calculate_offset(ctx, c.offset, c.layer_axis, c.face_axis);
        ASSERT_EQ(w.hop.hop_points.size(), c.points.size());
        ASSERT_EQ(w.hop.hop_weights.size(), c.weights.size());
        for (std::size_t k = 0; k < c.points.size(); ++k) {
            for (int i = 0; i < 3; ++i)
                EXPECT_DOUBLE_EQ(w.hop.hop_points[k][i], c.points[k][i]) << k << " " << i;
            EXPECT_NEAR(w.hop.hop_weights[k], c.weights[k], 1e-12) << k;
        }
        EXPECT_EQ(w.weight, c.weight) << "the walk weight is the completion's to change";
    }
}

// A first hop with images must estimate what the hop alone estimates: for a
// density g of first-hop weights over a set of points closed under the
// images, drawing y with probability |g(y)| / T and adding every entry's
// weight times a value f at the entry's point must average to the sum of
// g f. The set holds the orbits of two points under the flips of x, y and z
// and the exchange of x and y. Across the layers (start normal x) g is odd in
// x, even in y, and its magnitude differs across the mid-plane and under the
// exchange; along the layers (start normal z) its sign and magnitude follow
// the layers, the same under the exchange, and its sign may or may not change
// across the mid-plane. The kernels hand the record the probabilities of the
// drawn point and its images as they do: every one for P8 and P16 across the
// layers and for every type along them, none (all 1) for P2 and P4 across.
TEST(HopRecord, ImageWeightsKeepTheFirstHopEstimateUnbiased) {
    struct entry {
        point p;
        double g;
    };
    auto build = [](bool along_layers) {
        std::vector<entry> set;
        const double bases[2][3] = {{0.3, 0.7, 0.45}, {0.85, 0.2, 0.6}};
        // Magnitudes by base, exchanged or not, and side of the mid-plane.
        const double q[2][2][2] = {{{1.0, 2.5}, {0.7, 1.9}}, {{3.1, 0.4}, {1.3, 0.9}}};
        const double sign_by_side[2][2] = {{-1, 1}, {1, 1}};  // along the layers, by base and side
        for (int b = 0; b < 2; ++b)
            for (int swapped = 0; swapped < 2; ++swapped)
                for (int sx : {-1, 1})
                    for (int sy : {-1, 1})
                        for (int sz : {-1, 1}) {
                            point p{sx * bases[b][0], sy * bases[b][1], sz * bases[b][2]};
                            if (swapped) std::swap(p[0], p[1]);
                            const int up = sz > 0;
                            const double g = along_layers ? sign_by_side[b][up] * q[b][0][up]
                                                          : (p[0] > 0 ? 1.0 : -1.0) * q[b][swapped][up];
                            set.push_back({p, g});
                        }
        return set;
    };
    auto find = [](const std::vector<entry>& set, const point& p) -> const entry* {
        for (const entry& e : set)
            if (std::fabs(e.p[0] - p[0]) + std::fabs(e.p[1] - p[1]) + std::fabs(e.p[2] - p[2]) < 1e-12)
                return &e;
        return nullptr;
    };
    auto value = [](const point& p) { return std::sin(12.9898 * p[0] + 78.233 * p[1] + 37.719 * p[2]); };

    struct image_case {
        int walk_type;
        bool along_layers;
        bool image_pdfs;
    };
    const image_case cases[] = {{walk::P2, false, false}, {walk::P4, false, false}, {walk::P8, false, true},
                                {walk::P16, false, true}, {walk::P2, true, true},   {walk::P4, true, true},
                                {walk::P8, true, true},   {walk::P16, true, true}};
    for (const image_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.walk_type << (c.along_layers ? " along" : " across"));
        const std::vector<entry> set = build(c.along_layers);
        double total = 0, expected = 0;
        for (const entry& e : set) {
            total += std::fabs(e.g);
            expected += e.g * value(e.p);
        }
        auto pdf = [&](const point& p) { return std::fabs(find(set, p)->g) / total; };
        double mean = 0;
        for (const entry& e : set) {
            const point mirrored{e.p[0], e.p[1], -e.p[2]};
            const point exchanged{e.p[1], e.p[0], e.p[2]};
            const point both{e.p[1], e.p[0], -e.p[2]};
            fake_walker w;
            w.walk_type = c.walk_type;
            w.mirrored_walk = true;
            w.start_face = c.along_layers ? 5 : 3;
            w.weight = e.g > 0 ? total : -total;
            if (c.image_pdfs) {
                const double a = pdf(e.p), b = pdf(mirrored);
                w.hop.image_pdf[0] = a;
                w.hop.image_pdf[1] = b;
                w.hop.image_pdf[2] = c.along_layers ? a : pdf(exchanged);
                w.hop.image_pdf[3] = c.along_layers ? b : pdf(both);
            }
            // Across the layers the images across the start plane always
            // change sign; along them only where the other side's does.
            w.hop.image_weight_negated = !c.along_layers || (e.g > 0) != (find(set, mirrored)->g > 0);
            hop_context ctx = w.context();
            calculate_offset(ctx, e.p, 2, c.along_layers ? 2 : 0);
            ASSERT_EQ(w.hop.hop_points.size(), image_count(c.walk_type, true) + 1);
            double group = 0;
            for (std::size_t k = 0; k < w.hop.hop_points.size(); ++k) {
                const entry* image = find(set, w.hop.hop_points[k]);
                ASSERT_NE(image, nullptr) << k;
                // Every entry carries the sign of the density where it lies.
                EXPECT_EQ(w.hop.hop_weights[k] > 0, image->g > 0) << k;
                group += w.hop.hop_weights[k] * value(image->p);
            }
            mean += pdf(e.p) * group;
        }
        EXPECT_NEAR(mean, expected, 1e-12 * total);
    }
}

TEST(HopRecord, ImageCountFollowsTheWalkType) {
    struct {
        int walk_type;
        bool mirrored;
        std::size_t n;
    } cases[] = {{walk::SS, false, 0}, {walk::NP1ST, false, 0}, {walk::IS, false, 0},  {walk::P2, true, 1},
                 {walk::P4, true, 3},  {walk::P8, true, 7},     {walk::P16, true, 15}, {walk::P16, false, 0}};
    for (const auto& c : cases) EXPECT_EQ(image_count(c.walk_type, c.mirrored), c.n) << c.walk_type;
}

TEST(HopRecord, CompletionPlacesThePointsAndSignsByTheStartSide) {
    struct {
        std::uint64_t start_face;
        double landing;  // component of entry 0 along the start axis
        bool negated;
    } cases[] = {
        {0, 1.0, true},  {0, -1.0, false}, {3, 1.0, false}, {3, -1.0, true},
        {0, 0.0, false}, {0, -0.0, false},  // the middle row counts as the negative side
        {3, 0.0, true},  {3, -0.0, true},  {2, 1.0, true},  {5, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_face << " " << c.landing);
        fake_walker w;
        w.walk_type = walk::P2;
        w.mirrored_walk = true;
        w.start_face = c.start_face;
        w.point = {1.0, 2.0, 3.0};
        w.weight = 4.0;
        w.hops = 7;
        point offset{0.25, -0.5, 0.75};
        offset[c.start_face % 3] = c.landing;
        hop_context ctx = w.context();
        // A table kernel's call: layer axis 2, face axis the start axis (y exchanged).
        const std::uint64_t a = c.start_face % 3;
        point table = offset;
        if (a == 1) std::swap(table[0], table[1]);
        calculate_offset(ctx, table, 2, a);
        const double image_weight = w.hop.hop_weights[1];
        complete_hop_record(ctx, 0.5, true);
        const double sign = c.negated ? -1.0 : 1.0;
        EXPECT_DOUBLE_EQ(w.weight, sign * 2.0);
        EXPECT_DOUBLE_EQ(w.hop.hop_weights[0], sign * 2.0);
        EXPECT_DOUBLE_EQ(w.hop.hop_weights[1], sign * image_weight);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(w.point[i].value, (i + 1.0) + 0.5 * offset[i]);
            EXPECT_DOUBLE_EQ(w.hop.hop_points[0][i], w.point[i].value);
        }
        EXPECT_EQ(w.hops, 8);
    }
}

TEST(HopRecord, OnlineCompletionKeepsTheSignedWeight) {
    fake_walker w;
    w.start_face = 0;
    w.weight = -3.0;
    hop_context ctx = w.context();
    calculate_offset(ctx, {1.0, 0.5, 0.5}, 2, 0);
    complete_hop_record(ctx, 2.0, false);
    EXPECT_EQ(w.weight, -3.0);
    EXPECT_EQ(w.point[0].value, 2.0);
    EXPECT_EQ(w.hops, 1);
}

}  // namespace
}  // namespace tolvar
