/*
 * Tests the on-line sampling kernel: the panel-offset table, the point placed for each side face,
 * the two random draws each sampler consumes, and refusal of an all-zero block with the caller's
 * label in the error. Face entries sit at 4 × cell + image for 144 cells; side entries start at
 * 576, at 2 × cell + image for 288 cells.
 */
#include "kernels/online_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "support/errors.h"

namespace tolvar {
namespace {

TEST(OnlinePanelMap, WorkedEntries) {
    const auto& map = online_table_id2offset::instance();
    // Panel centres on a grid of pitch 2/24: cell 0 is centred at −1 + 1/24 = −23/24, and cell 11
    // at −23/24 + 11 × 2/24 = −1/24, negated to 1/24 by image 1.
    const double c23 = 23.0 / 24.0, c1 = 1.0 / 24.0;
    struct {
        std::size_t entry;
        double first, second;
    } cases[] = {
        {0, -c23, -c23},                     // face cell 0, image 0
        {3, c23, c23},                       // face cell 0, image 3: both negated
        {4 * 11 + 1, c1, -c23},              // cell 11 = (i 11, j 0), image 1
        {4 * 143 + 2, -c1, c1},              // cell 143 = (11, 11), image 2
        {576, -c23, -c23},                   // side cell 0, image 0
        {576 + 2 * 287 + 1, c1, c23},        // side cell 287 = (11, 23), image 1
        {576 + 2 * 12, -c23, -21.0 / 24.0},  // side cell 12 = (0, 1)
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(map.entries[c.entry].first, c.first, 1e-15) << c.entry;
        EXPECT_NEAR(map.entries[c.entry].second, c.second, 1e-15) << c.entry;
    }
    // Every value is an odd multiple of 1/24: no panel centre lies on 0.
    for (const auto& e : map.entries) {
        EXPECT_NE(e.first, 0.0);
        EXPECT_NE(e.second, 0.0);
        // An odd multiple k/24 gives |v| × 24 = k, and k mod 2 == 1.
        EXPECT_NEAR(std::fmod(std::fabs(e.first) * 24.0, 2.0), 1.0, 1e-12);
    }
}

TEST(OnlineSampling, SidePointsOnEachFace) {
    const double c23 = 23.0 / 24.0, c1 = 1.0 / 24.0;
    struct {
        std::size_t cell;
        std::uint32_t image, face;
        double x, y, z;
    } cases[] = {
        {0, 0, 0, -c23, -1.0, -c23},
        {0, 0, 1, -1.0, -c23, -c23},
        {0, 1, 2, c23, 1.0, -c23},
        {287, 1, 3, 1.0, c1, c23},
    };
    for (const auto& c : cases) {
        // The face argument picks the wall: in these cases face 0 puts y at −1, face 1 puts x at
        // −1, face 2 puts y at +1 and face 3 puts x at +1.
        const online_sample s = online_side_point(c.cell, c.image, c.face);
        EXPECT_EQ(s.cell, static_cast<std::int32_t>(c.cell));
        EXPECT_NEAR(s.x, c.x, 1e-15);
        EXPECT_NEAR(s.y, c.y, 1e-15);
        EXPECT_NEAR(s.z, c.z, 1e-15);
    }
}

// A block that puts all probability on one cell.
template <class Block>
Block all_on(std::size_t cell) {
    // Values are cumulative, 0 before the cell and 1 from it on, so the block is a CDF with one
    // step at that cell.
    Block b;
    for (Eigen::Index i = 0; i < b.size(); ++i)
        b.data()[i] = static_cast<std::size_t>(i) >= cell ? 1.0f : 0.0f;
    return b;
}

TEST(OnlineSampling, SamplersUseOneCellDrawAndOneImageDraw) {
    Sea::Random rng;
    rng.set_seed(42);
    // Only cell 0 carries probability, except for a draw of exactly 0.
    const auto bottom = all_on<gft_solver::quarter_block>(0);
    const auto side = all_on<gft_solver::half_block>(287);
    gft_solver::quarter_guide bottom_guide;
    bottom_guide.build(bottom.data(), bottom.size());
    gft_solver::half_guide side_guide;
    side_guide.build(side.data(), side.size());
    std::set<std::tuple<double, double>> bottom_points;
    std::set<std::tuple<double, double, double>> side_points;
    for (int k = 0; k < 400; ++k) {
        // A copy of the generator predicts the sampler: its first draw picks the cell and its
        // second supplies the image bits.
        Sea::Random expect = rng;
        expect();
        const std::uint32_t bits = expect.next();
        const online_sample b = online_sampling_helper_bot(bottom, bottom_guide, rng, {"bottom"});
        EXPECT_EQ(b.cell, 0);
        EXPECT_EQ(b.z, -1.0);
        // Image bits: x negated by bit 0, y by bit 1.
        EXPECT_NEAR(b.x, (bits & 1u) ? 23.0 / 24.0 : -23.0 / 24.0, 1e-15);
        EXPECT_NEAR(b.y, (bits & 2u) ? 23.0 / 24.0 : -23.0 / 24.0, 1e-15);
        bottom_points.insert({b.x, b.y});
        // After one sample the real generator and the copy, which took two draws, must produce the
        // same next value.
        EXPECT_EQ(rng.next(), expect.next()) << "two draws per sample";

        const online_sample s = online_sampling_helper_side(side, side_guide, rng, {"side"});
        EXPECT_EQ(s.cell, 287);
        side_points.insert({s.x, s.y, s.z});
    }
    EXPECT_EQ(bottom_points.size(), 4u);
    // Cell 287 lies at z = 23/24 with in-plane offset 1/24, and its two images on four faces give
    // eight distinct points.
    EXPECT_EQ(side_points.size(), 8u);  // two copies on each of the four side faces
    for (const auto& [x, y, z] : side_points) {
        EXPECT_EQ(std::max(std::fabs(x), std::fabs(y)), 1.0);
        EXPECT_NEAR(std::min(std::fabs(x), std::fabs(y)), 1.0 / 24.0, 1e-15);
        EXPECT_NEAR(z, 23.0 / 24.0, 1e-15);
    }
}

TEST(OnlineSampling, ZeroFilledBlockIsRefusedByName) {
    Sea::Random rng;
    rng.set_seed(3);
    gft_solver::quarter_block zero = gft_solver::quarter_block::Zero();
    gft_solver::quarter_guide zero_guide;
    zero_guide.build(zero.data(), zero.size());
    if (rng() == 0.0) rng();  // a draw of exactly 0 would pick cell 0 (2^-32 chance)
    EXPECT_THROW(
        {
            try {
                // Several tries make it very unlikely that every draw lands exactly on 0.
                for (int k = 0; k < 4; ++k)
                    online_sampling_helper_bot(zero, zero_guide, rng, {"on-line GFT, top block"});
            } catch (const sea::fatal_error& e) {
                EXPECT_NE(std::string(e.what()).find("on-line GFT, top block"), std::string::npos);
                // Rethrowing after the label check lets EXPECT_THROW still see the fatal_error.
                throw;
            }
        },
        sea::fatal_error);
}

}  // namespace
}  // namespace tolvar
