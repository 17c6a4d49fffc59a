// The first hop of a layered-mode walk from a point close to an interface
// keeps the cube the conductors leave: the interface, within the centre
// panel of the tables, is taken onto the centre plane (kind 2). Shrinking the
// cube until the interface lies on a panel boundary would make the first
// hop's weight, one over the cube's side, grow without bound as the start
// point nears the interface. Later hops, which carry no weight, still
// shrink.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "walker/multi_layer_index.h"

namespace tolvar {
namespace {

// One interface at height 0 between permittivities 1 and 2, and one far
// above it.
dielectric_layers two_interfaces() {
    dielectric_layers layers;
    layers.initialize({{-1e9, 0.0, 1.0}, {0.0, 50.0, 2.0}, {50.0, 1e9, 3.0}});
    return layers;
}

template <std::size_t N, bool approx>
cube_fit fit_of(double z, double room, bool first) {
    walk_options config;
    const dielectric_layers layers = two_interfaces();
    auto tables = std::make_unique<table_database>();
    tables->approx2_index = {0, 0};
    tables->approx2_weight = {0.5, 0.5};
    multi_layer_index<N, approx> index{&config, &layers, *tables};
    Sea::Random rng = testing::seeded(3);
    index.begin_walk();
    index.prepare_step({0, 0, z}, first, 0);
    return index.suit(room, rng, !first, false, angle_t{}, false);
}

TEST(LayeredFirstHop, AnInterfaceWithinTheCentrePanelIsTakenOntoTheCentreOnAFirstHopOnly) {
    struct {
        const char* name;
        std::function<cube_fit(double, double, bool)> fit;
    } indexes[] = {
        {"two", fit_of<1, false>},
        {"four", fit_of<3, false>},
        {"approx2", fit_of<1, true>},
    };
    struct {
        double z;
        bool first;
        transfer_kind kind;
        double size;  // for a room of 1
    } cases[] = {
        // 1e-6 above the interface: 11.5e-6 / 0.5 = 2.3e-5 would be the
        // resized cube.
        {1e-6, true, transfer_kind::centre_on_interface, 1.0},
        {1e-6, false, transfer_kind::one_interface, 2.3e-5},
        {-1e-6, true, transfer_kind::centre_on_interface, 1.0},
        // Just inside the centre panel (1/23 of the half side) and just
        // beyond it: the second keeps the exact resizing, by at most a third.
        {0.04, true, transfer_kind::centre_on_interface, 1.0},
        {0.05, true, transfer_kind::one_interface, 0.575 / 1.5},
        {0.3, true, transfer_kind::one_interface, 3.45 / 3.5},
    };
    for (const auto& ix : indexes)
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << ix.name << ", z " << c.z << ", first " << c.first);
            const cube_fit fit = ix.fit(c.z, 1.0, c.first);
            EXPECT_EQ(fit.kind(), c.kind);
            EXPECT_NEAR(fit.size.value, c.size, 1e-12);
        }
}

}  // namespace
}  // namespace tolvar
