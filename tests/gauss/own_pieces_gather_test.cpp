// The Gaussian distances of a master on the conductor grid: each box's
// neighbour gather leaves out the pieces of its own polygon, which the
// distances pass over, and must give the surface of gathers that read them.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"
#include "geometry/convex_decomposition.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

// A master of two polygons, one of many pieces and one of a few, a box of
// its own and neighbours of other nets, on the conductor grid: each box's
// gather leaves out the pieces of its own polygon (from a copy of the grid
// without them for the large one), and the surface must be that of gathers
// that read them.
TEST(OwnPiecesGather, LeavingOutOwnPiecesChangesNoSurface) {
    captured_channels log;
    layout_fixture f;
    f.window(box_of(-30, -30, -5, 30, 30, 15), 1);
    f.layout.mean_wire_width = 0.1;
    f.layout.dielectric_top = 12;
    wire_net& a = f.net("a");
    auto add_polygon = [&](const std::string& name, int n, double x, double y, double outer, double inner) {
        nprism_large_t star;
        for (int i = 0; i < n; ++i) {
            const double t = 2 * M_PI * i / n, r = i % 2 == 0 ? outer : inner;
            star.vertices.push_back({x + r * std::cos(t), y + r * std::sin(t)});
        }
        star.count = star.vertices.size();
        star.z0 = 1.0;
        star.z1 = 1.5;
        std::vector<nprism_large_t> pieces;
        ASSERT_TRUE(convex_decomposition(star, pieces));
        for (const nprism_large_t& p : pieces) f.add(a, shape_t(p.to_nprism()), name, true);
    };
    add_polygon("big", 2400, 0, 0, 12, 10);
    add_polygon("small", 40, 14.15, 0, 2, 1.6);
    f.box(a, box_of(-2, -2, 3.5, 2, 2, 4), "own box");
    // Other nets round and over the polygons, some close to them.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<wire_net*> others;
    for (int n = 0; n < 20; ++n) {
        std::string name = "o";
        name += std::to_string(n);
        others.push_back(&f.net(name));
    }
    for (int i = 0; i < 6000; ++i) {
        const double x = -28 + u(rng) * 56, y = -28 + u(rng) * 56;
        const double z = u(rng) < 0.5 ? 1.8 + u(rng) : 0.2 + 0.5 * u(rng);
        std::string name = "w";
        name += std::to_string(i);
        f.box(*others[static_cast<std::size_t>(i) % others.size()],
              box_of(x, y, z, x + 0.05 + 0.3 * u(rng), y + 0.05 + 0.3 * u(rng), z + 0.2), name);
    }
    f.finish();
    a.construct_gauss_blocks();
    ASSERT_GT(static_cast<double>(a.gauss_blocks().size()) * static_cast<double>(f.layout.all_blocks.size()),
              1e7);
    gaussian_surface without = f.surface();
    without.initialize(&a);
    gaussian_surface with = f.surface();
    with.leave_out_own_pieces = false;
    with.initialize(&a);
    expect_same_surface(without, with);
    EXPECT_TRUE(without.valid);
    a.destruct_gauss_blocks();
}

}  // namespace
}  // namespace tolvar
