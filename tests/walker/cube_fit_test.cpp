// What the equal layer index hands the hop: one cube_fit whose payload is
// the fitted kind's, read from the index's own state of that fit.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "index_fixture.h"

namespace tolvar {
namespace {

using namespace testing;

// One row of the table: the hop and table settings, the blocks round the origin, and the kind and
// half side the fit must have.
struct fit_case {
    std::string name;
    bool fdm;
    online table_online;
    // Either first_hop or later_hop.
    bool next;
    bool high_ratio_seen;
    std::vector<cuboid_t> blocks;  // permittivity 3 each
    transfer_kind kind;
    // The expected half side; only the octant case overrides the default.
    double size = 1.0;
};

TEST(CubeFit, ThePayloadIsTheFittedKindsAndPointsIntoTheIndex) {
    // The octant case has a block corner a few ten-thousandths from the centre. A later hop there
    // shrinks the cube down to 1/128 of its size, the floor for later hops. The compressed-slab
    // case has a block filling x > 0, so its faces lie across x at the centre.
    const fit_case cases[] = {
        {"no block: on-line stack along z",
         false,
         online::online_all,
         first_hop,
         false,
         {},
         transfer_kind::online_layers},
        {"faces on two axes, finite-difference switch on: voxel cube",
         true,
         online::online_all,
         later_hop,
         false,
         {box(0.3, -5, -5, 5, 5, 5), box(-5, 0.6, -5, 5, 5, 5)},
         transfer_kind::voxel_cube},
        {"a later hop close to a block's edge: octant cube",
         false,
         online::online_all,
         later_hop,
         false,
         {box(-0.0002, -0.0005, -5, 5, 5, 5)},
         transfer_kind::octant_cube,
         1.0 / 128},
        {"off-line first hop across x: compressed slabs",
         false,
         online::none,
         first_hop,
         true,
         {box(0, -5, -5, 5, 5, 5)},
         transfer_kind::compressed_slabs},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The interface lies on a plane of the on-line tables, so no fit shrinks
        // the cube to put it on one.
        index_scene s(make_layers({{-0.25, 1}, {9, 2}}), c.high_ratio_seen);
        s.config.force_online_fdm = c.fdm;
        s.config.table_online = c.table_online;
        medium_scene scene;
        std::vector<const medium_block*> blocks;
        for (const cuboid_t& b : c.blocks) blocks.push_back(scene.add_box(b, 3));
        s.at({0, 0, 0}, blocks, true);
        Sea::Random rng = seeded(21);
        // Fixed seeds make the draws, and so the chosen kind, repeatable.
        const cube_fit fit = s.index.suit(1.0, rng, c.next, false, {}, false);
        EXPECT_EQ(fit.size, c.size);
        ASSERT_EQ(fit.kind(), c.kind);
        // The fit's kind must also be the one the index records for itself.
        EXPECT_EQ(s.index.kind, c.kind);
        switch (c.kind) {
            case transfer_kind::online_layers: {
                const auto& f = std::get<online_fit>(fit.payload);
                EXPECT_EQ(f.axis, 2u);
                // Pointer equality checks that the payload refers to the index's own vectors
                // rather than to copies.
                EXPECT_EQ(f.positions, &s.index.online_positions);
                EXPECT_EQ(f.eps, &s.index.online_eps);
                // These are the layer below the interface and the one above it, from the cube's
                // lower face upward.
                EXPECT_EQ(*f.eps, (std::vector<double>{1, 2}));
                break;
            }
            case transfer_kind::compressed_slabs: {
                const auto& f = std::get<slab_fit>(fit.payload);
                EXPECT_EQ(f.axis, 0u);
                EXPECT_EQ(f.group, s.index.group);
                EXPECT_TRUE(f.mirrored);
                EXPECT_EQ(f.corner_entries, &s.index.corner_entries);
                EXPECT_EQ(f.corner_cdf, &s.index.corner_cdf);
                // The cumulative distribution over the eight corners must end at one.
                EXPECT_DOUBLE_EQ((*f.corner_cdf)[7], 1.0);
                // The slabs meeting at the centre plane, in the layout's units.
                EXPECT_DOUBLE_EQ(f.centre_eps,
                                 0.5 * (s.index.slab_values[1].value + s.index.slab_values[2].value));
                EXPECT_GT(f.centre_eps, 0.0);
                EXPECT_TRUE(f.has_blocks);
                break;
            }
            case transfer_kind::octant_cube:
                EXPECT_TRUE(std::holds_alternative<octant_fit>(fit.payload));
                EXPECT_TRUE(s.index.octant);
                break;
            // voxel_cube is the only remaining kind in the table.
            default:
                EXPECT_TRUE(std::holds_alternative<voxel_fit>(fit.payload));
                break;
        }
    }
}

// A layered fit stores its kind in its payload, and kind() must return it for each of the five
// layered kinds.
TEST(CubeFit, TheKindOfALayeredFitIsItsOwn) {
    for (const transfer_kind k :
         {transfer_kind::homogeneous, transfer_kind::one_interface, transfer_kind::centre_on_interface,
          transfer_kind::two_interfaces, transfer_kind::three_interfaces}) {
        const cube_fit fit{0.5, layered_fit{k, 3, 4, true, 0.0, false}};
        EXPECT_EQ(fit.kind(), k);
    }
}

TEST(CubeFit, VisitingCallsTheStepOfThePayload) {
    // visit_fit picks the lambda for the payload's type; each lambda returns a different number,
    // so the result shows which one ran.
    const auto step_of = [](const cube_fit& fit) {
        return visit_fit(
            fit, [](const layered_fit&) { return 0; }, [](const slab_fit&) { return 5; },
            [](const octant_fit&) { return 6; }, [](const online_fit&) { return 7; },
            [](const voxel_fit&) { return 8; });
    };
    // The empty vector and zeroed arrays only give the pointer fields something to point to; the
    // visitors never read them.
    const std::vector<double> none;
    const std::array<std::uint64_t, 8> entries{};
    const std::array<double, 8> cdf{};
    EXPECT_EQ(step_of({1.0, layered_fit{transfer_kind::two_interfaces, 0, 0, true, 0.0, false}}), 0);
    EXPECT_EQ(step_of({1.0, slab_fit{2, 0, false, &entries, &cdf, 1.0, false}}), 5);
    EXPECT_EQ(step_of({1.0, octant_fit{}}), 6);
    EXPECT_EQ(step_of({1.0, online_fit{2, &none, &none}}), 7);
    EXPECT_EQ(step_of({1.0, voxel_fit{}}), 8);
}

}  // namespace
}  // namespace tolvar
