/*
 * Checks the octant transfer kernel from the bottom up. First the exact panel positions
 * octant_move lands on, then the octant and face draws at their boundaries. Next, what one
 * octant_hop does to the walker, the layer index and the random engine. Last, statistical runs of
 * transfer_octant: it must land on quarter-face panel centres inside the drawn octant, hit the six
 * faces equally from a homogeneous cube, and, when turned, never enter a prism it is aligned
 * against. Every test takes a hop_context from a fake_walker and reads the results back from that
 * walker.
 */
#include "kernels/octant_transfer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/distance.h"
#include "geometry/shapes.h"
#include "kernel_fixture.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using test::fake_walker;
using test::is_panel_centre;
using point = basic_point<double, 3>;

// The smallest step between the draws u used below.
constexpr double two_to_minus_32 = 1.0 / 4294967296.0;

const octant_face_table& built_in_table() {
    // Built once on first call and shared by every test. The table is copied element by element
    // into the fixed array of a heap object.
    static const auto table = [] {
        auto t = std::make_unique<octant_face_table>();
        const auto& values = table_database::built_in_octant_table();
        std::copy(values.begin(), values.end(), t->values.begin());
        return t;
    }();
    return *table;
}

// Panel centres sit at (2k + 1) / 64 - 1. Panel 0 has k = 63, giving 127 / 64 - 1 = 0.984375, next
// to the corner. Panel 1023 has k = 32, giving 1 / 64, next to the face centre. So a quarter face
// holds 32 by 32 panels.
TEST(OctantTransfer, WorkedHops) {
    struct {
        std::size_t octant, face_slot, panel;
        point end;
    } cases[] = {
        {5, 2, 0, {0.984375, 0.984375, 1}},     // next to the cube corner
        {5, 2, 1023, {0.015625, 0.015625, 1}},  // next to the face centre
        {3, 2, 37, {-0.953125, 1, -0.828125}}, {0, 0, 33, {-0.953125, -0.953125, -1}},
        {6, 0, 32, {0.953125, -1, 0.984375}},  // -y face of (+,-,+): row along x, column along z
        {1, 2, 1, {1, -0.953125, -0.984375}},  // +x face of (+,-,-): row along z, column along y
    };
    for (const auto& c : cases) {
        fake_walker w;
        hop_context ctx = w.context();
        octant_move(ctx, c.octant, c.face_slot, c.panel, 1.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(w.point[i].value, c.end[i]) << c.octant << " " << c.panel << " " << i;
        EXPECT_EQ(w.hops, 1);
    }
}

TEST(OctantTransfer, OctantDrawBoundariesLie1e10AboveTheCumulativeValues) {
    const double equal[8] = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
    const double first_small[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 1.0};
    struct {
        const double* cdf;
        double u;
        std::size_t octant;
    } cases[] = {
        {equal, 0.0, 0},
        {equal, 5e-11, 0},
        {equal, 0.125, 0},
        {equal, 0.125 + two_to_minus_32, 1},
        {equal, 1.0 - two_to_minus_32, 7},
        {first_small, 429496730 * two_to_minus_32, 0},  // 0.1 plus about 9.3e-11
        {first_small, 429496731 * two_to_minus_32, 1},
    };
    // An octant is taken only once u passes its cumulative value by more than 1e-10. At 0.1 +
    // 9.3e-11 the draw stays in octant 0; one step of 2^-32 further moves it to octant 1.
    for (const auto& c : cases) EXPECT_EQ(draw_octant(c.cdf, c.u), c.octant) << c.u;

    // Weights that fall short of the draw take the last octant with weight.
    const double short_cdf[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.9, 0.9, 0.9};
    // Octants 6 and 7 add no weight, since the running total stays at 0.9. So a draw of 0.95 falls
    // back to octant 5.
    EXPECT_EQ(draw_octant(short_cdf, 0.95), 5u);
    // Weights without a positive finite total are refused.
    const double zeros[8] = {};
    const double nans[8] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    // Both an all-zero total and a NaN total must throw rather than pick an octant.
    EXPECT_THROW(draw_octant(zeros, 0.5), sea::fatal_error);
    EXPECT_THROW(draw_octant(nans, 0.5), sea::fatal_error);
}

TEST(OctantTransfer, FaceDrawSplitsInThirds) {
    struct {
        double u;
        std::size_t slot;
    } cases[] = {{0.0, 0},
                 {1.0 / 3.0, 0},
                 {std::nextafter(1.0 / 3.0, 1.0), 1},
                 {2.0 / 3.0, 1},
                 {std::nextafter(2.0 / 3.0, 1.0), 2},
                 {1.0 - two_to_minus_32, 2}};
    // The upper boundary belongs to the lower slot. Exactly 1/3 still gives slot 0; the next
    // double up gives slot 1.
    for (const auto& c : cases) EXPECT_EQ(lower_bound_cdf(third_cdf, 3, c.u), c.slot) << c.u;
}

// The parts of a layer index the octant hop touches.
struct fake_index {
    std::vector<const void*> blocks;
    bool octant = true;
    std::array<double, 8> weights{1, 1, 1, 1, 1, 1, 1, 1};
    bool seen_turned = false;
    double seen_cosine = 0;

    template <class Vector, class Angle>
    double extract_dratios(point3, sea::double_wrapper, Vector& out, Sea::Random&, bool turned,
                           const Angle& angle) {
        seen_turned = turned;
        seen_cosine = angle.cosine;
        double sum = 0;
        for (int k = 0; k < 8; ++k) out[k] = sum += weights[k];
        for (int k = 0; k < 8; ++k) out[k] = out[k] / sum;
        return 1.0;
    }
};

struct fake_angle {
    double cosine, sine;
};

// The kernel must count one octant GFT hop, leave the signed weight alone, clear the octant flag,
// and empty the blocks without freeing them. It must pass the turned angle to the index.
TEST(OctantTransfer, OneHopCountsMovesAndClearsTheIndex) {
    fake_walker w(9);
    w.turn(0.5);
    w.weight = -1.25;
    w.hops = 2;
    fake_index index;
    index.blocks.assign(5, nullptr);
    const std::size_t capacity = index.blocks.capacity();
    // Starting at zero shows that the final 1.0 was written by extract_dratios.
    std::vector<sea::double_wrapper> octant_cdf(8, 0.0);
    Sea::Random expect = w.rng;
    hop_context ctx = w.context();
    octant_hop(ctx, index, octant_cdf, fake_angle{w.cosine, w.sine}, built_in_table(), 2.0);
    EXPECT_EQ(w.counters.gft_oct, 1);
    EXPECT_EQ(w.counters.wvt_oct, 0);
    EXPECT_EQ(w.hops, 3);
    EXPECT_EQ(w.weight, -1.25);
    EXPECT_FALSE(index.octant);
    EXPECT_TRUE(index.blocks.empty());
    EXPECT_EQ(index.blocks.capacity(), capacity);
    EXPECT_TRUE(index.seen_turned);
    EXPECT_EQ(index.seen_cosine, w.cosine);
    EXPECT_EQ(octant_cdf[7].value, 1.0);
    // The fake index draws nothing, so the walker's engine must be exactly three outputs ahead of
    // its copy.
    for (int k = 0; k < 3; ++k) expect.next();
    EXPECT_EQ(w.rng.next(), expect.next()) << "three engine outputs besides the index's";
}

TEST(OctantTransfer, HopsLandOnTheDrawnOctantsQuarterFaces) {
    Sea::Random maker;
    maker.set_seed(21);
    fake_walker w(4);
    std::array<int, 8> per_octant{};
    for (int k = 0; k < 20000; ++k) {
        w.domain_state = 1;
        if (maker() < 0.5) w.turn(2 * std::numbers::pi * maker());
        const point centre{20 * maker() - 10, 20 * maker() - 10, 20 * maker() - 10};
        const double h = 1e-4 + 3 * maker();
        // Most weight on one octant, every octant possible.
        const std::size_t favourite = static_cast<std::size_t>(8 * maker());
        double cdf[8], sum = 0;
        for (std::size_t o = 0; o < 8; ++o) cdf[o] = sum += (o == favourite ? 50.0 : 1.0);
        for (double& c : cdf) c /= sum;
        w.point = {centre[0], centre[1], centre[2]};
        // A copy of the engine reproduces the first value the kernel draws, which predicts the
        // octant it will pick.
        Sea::Random expect = w.rng;
        const std::size_t drawn = draw_octant(cdf, expect());
        hop_context ctx = w.context();
        transfer_octant(ctx, cdf, built_in_table(), h);
        // In the cube's own frame, scaled by h, a landing on the surface has its largest component
        // equal to 1.
        const point o = w.local_offset(centre, h);
        ASSERT_NEAR(std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])}), 1.0, 1e-9);
        int normal = 0;
        for (int i = 0; i < 3; ++i)
            if (std::fabs(std::fabs(o[i]) - 1.0) < 1e-9) normal = i;
        for (int i = 0; i < 3; ++i) {
            if (i == normal) continue;
            // Quarter-face panels: 32 per half edge, 64 per edge.
            ASSERT_TRUE(is_panel_centre(o[i], 64)) << o[i];
        }
        // The landing point lies in the drawn octant, in the cube's own frame.
        const std::size_t octant_code[2][2][2] = {{{0, 7}, {3, 4}}, {{1, 6}, {2, 5}}};
        const std::size_t landed = octant_code[o[0] > 0][o[1] > 0][o[2] > 0];
        ASSERT_EQ(landed, drawn);
        ++per_octant[landed];
    }
    // The favourite octant is uniform over all 8, so every octant must come up.
    for (int count : per_octant) EXPECT_GT(count, 0);
}

TEST(OctantTransfer, HomogeneousCubeFacesAreEquallyLikely) {
    const double equal[8] = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
    fake_walker w(77);
    const int draws = 1000000;
    std::array<int, 6> faces{};
    for (int k = 0; k < draws; ++k) {
        w.point = {0.0, 0.0, 0.0};
        hop_context ctx = w.context();
        transfer_octant(ctx, equal, built_in_table(), 1.0);
        for (int i = 0; i < 3; ++i)
            if (std::fabs(w.point[i].value) == 1.0) ++faces[w.point[i].value > 0 ? i : i + 3];
    }
    const double p = 1.0 / 6.0, sigma = std::sqrt(p * (1 - p) / draws);
    // The band is three standard errors. With p = 1/6 and a million draws that is about ±1.1e-3.
    for (int f = 0; f < 6; ++f) EXPECT_NEAR(faces[f] / double(draws), p, 3 * sigma) << f;
}

TEST(OctantTransfer, TurnedCubeNeverLandsInsideTheConductorItIsTurnedAgainst) {
    // A square prism turned by 45 degrees; the point lies 0.3 off its side
    // from (1, 0) to (0, 1), and the cube is turned to lie flat on that side.
    nprism_t diamond;
    diamond.vertices[0] = {1.0, 0.0};
    diamond.vertices[1] = {0.0, 1.0};
    diamond.vertices[2] = {-1.0, 0.0};
    diamond.vertices[3] = {0.0, -1.0};
    diamond.count = 4;
    diamond.z0 = -5.0;
    diamond.z1 = 5.0;
    const shape_t shape(diamond);
    const double t = 0.3, r = std::sqrt(0.5);
    // The side's midpoint is (0.5, 0.5) with outward normal (r, r). Stepping t along it puts the
    // centre exactly h = 0.3 from the side.
    const point centre{0.5 + t * r, 0.5 + t * r, 0.0};

    Sea::Random maker;
    maker.set_seed(8);
    fake_walker turned_walker(1), plain_walker(1);
    // A quarter turn of pi/4 lays one cube face flat on the side, so a hop can reach the side but
    // not cross it.
    turned_walker.turn(std::numbers::pi / 4);
    int inside_turned = 0, inside_unturned = 0;
    for (int k = 0; k < 20000; ++k) {
        double cdf[8], sum = 0;
        for (double& c : cdf) c = sum += maker();
        for (double& c : cdf) c /= sum;
        for (bool turned : {true, false}) {
            fake_walker& w = turned ? turned_walker : plain_walker;
            w.point = {centre[0], centre[1], centre[2]};
            hop_context ctx = w.context();
            transfer_octant(ctx, cdf, built_in_table(), t);
            const double d = manhattan_distance(w.point, shape).value;
            (turned ? inside_turned : inside_unturned) += d < -1e-9;
        }
    }
    EXPECT_EQ(inside_turned, 0);
    // The unturned count shows these hops can reach inside, so zero for the turned walker is a
    // real result.
    EXPECT_GT(inside_unturned, 0) << "an axis-aligned move cuts into the conductor";
}

}  // namespace
}  // namespace tolvar
