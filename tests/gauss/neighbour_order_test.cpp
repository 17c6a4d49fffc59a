// The Gaussian distances of a master read only the conductor blocks near it,
// through the conductor grid, and must come out exactly as when every block
// of the layout is visited in layout order: the lateral distance, the rooms
// above and below and the touching block all depend on that order.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

TEST(GaussianNeighbourOrder, GridNeighboursGiveTheSurfaceOfAllBlocks) {
    for (int boundary : {1, 2}) {
        SCOPED_TRACE(boundary);
        captured_channels log;
        layout_fixture f;
        f.window(box_of(-20, -20, -5, 20, 20, 15), boundary);
        f.layout.mean_wire_width = 0.3;
        f.layout.dielectric_top = 12;
        std::mt19937_64 rng(7 + boundary);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // Wires of many nets on four levels, crossing, stacked and close
        // together, some reaching out of the window; a few prisms and
        // cylinders among them. Blocks of one net are spread, so that nets
        // have neighbours of their own too.
        std::vector<wire_net*> nets;
        for (int n = 0; n < 60; ++n) nets.push_back(&f.net("n" + std::to_string(n)));
        for (int i = 0; i < 600; ++i) {
            wire_net& owner = *nets[static_cast<std::size_t>(i) % nets.size()];
            const double z = 1.0 + static_cast<int>(u(rng) * 4) * 1.5 + u(rng) * 0.2;
            const double x = -24 + u(rng) * 48, y = -24 + u(rng) * 48;
            const std::string name = "b" + std::to_string(i);
            if (i % 23 == 0) {
                f.cylinder(owner, x, y, z + 0.3, 0.2 + u(rng) * 0.3, 0.3, name);
            } else if (i % 17 == 0) {
                f.prism(owner, {{x, y}, {x + 1.5, y}, {x, y + 1.2}}, z, z + 0.5, name);
            } else if (i % 2 == 0) {
                f.box(owner, box_of(x, y, z, x + 1 + u(rng) * 4, y + 0.2 + u(rng) * 0.4, z + 0.5), name);
            } else {
                f.box(owner, box_of(x, y, z, x + 0.2 + u(rng) * 0.4, y + 1 + u(rng) * 4, z + 0.5), name);
            }
        }
        f.finish();
        for (wire_net* master : nets) {
            SCOPED_TRACE(master->name);
            master->construct_gauss_blocks();
            gaussian_surface by_grid = f.surface();
            by_grid.initialize(master);
            gaussian_surface by_scan(&f.settings, &f.layout, nullptr, &f.medium_grid);
            by_scan.initialize(master);
            expect_same_surface(by_grid, by_scan);
            master->destruct_gauss_blocks();
        }
    }
}

}  // namespace
}  // namespace tolvar
