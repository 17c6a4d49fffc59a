// On random layouts of conductors and dielectrics: the cube the domain and
// the index settle on never reaches into a conductor, whether axis-aligned or
// turned, and the outputs of every kind are well formed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/conductor_layout.h"
#include "geometry/distance.h"
#include "index_fixture.h"
#include "spatial/simple_grid_spacemgr.h"
#include "spatial/space_manager.h"
#include "walker/cube_blocks.h"
#include "walker/equal_layer_index.h"
#include "walker/transfer_domain.h"

namespace tolvar {
namespace {

using testing::box;

struct vec2 {
    double x, y;
};

// Projections of a convex outline on an axis.
void project(const std::vector<vec2>& poly, vec2 axis, double& low, double& high) {
    low = 1e300;
    high = -1e300;
    for (const vec2& p : poly) {
        const double d = p.x * axis.x + p.y * axis.y;
        low = std::min(low, d);
        high = std::max(high, d);
    }
}

// How deep two convex outlines overlap: the smallest overlap of their
// projections on the edge normals of both (negative when apart).
double polygon_overlap(const std::vector<vec2>& a, const std::vector<vec2>& b) {
    // Separating-axis test: on each edge normal the overlap is the lower of the two highs minus
    // the higher of the two lows, and the least over all normals is the depth. For unit squares at
    // x 0 to 1 and 0.5 to 1.5, the x normal gives 1 − 0.5 = 0.5.
    double depth = 1e300;
    for (const auto* poly : {&a, &b}) {
        for (std::size_t i = 0; i < poly->size(); ++i) {
            const vec2 p = (*poly)[i], q = (*poly)[(i + 1) % poly->size()];
            // The edge turned a quarter turn; its sign does not matter, since both outlines are
            // projected on the same axis.
            vec2 n{q.y - p.y, p.x - q.x};
            const double len = std::hypot(n.x, n.y);
            // A zero-length edge has no normal to scale, so it is skipped.
            if (len < 1e-12) continue;
            n = {n.x / len, n.y / len};
            double a0, a1, b0, b1;
            project(a, n, a0, a1);
            project(b, n, b0, b1);
            depth = std::min(depth, std::min(a1, b1) - std::max(a0, b0));
        }
    }
    return depth;
}

// How deep a disc reaches into a convex outline (negative when apart).
double disc_overlap(const std::vector<vec2>& poly, vec2 c, double r) {
    bool inside = true;
    double nearest = 1e300;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const vec2 p = poly[i], q = poly[(i + 1) % poly.size()];
        const double ex = q.x - p.x, ey = q.y - p.y;
        // A centre right of any edge is outside; this needs the outline wound counter-clockwise,
        // as the square in cube_overlap is.
        if ((ex * (c.y - p.y) - ey * (c.x - p.x)) < 0) inside = false;
        // Clamping t to 0..1 makes nearest the distance to the edge segment, endpoints included,
        // not to its infinite line.
        const double t = std::clamp(((c.x - p.x) * ex + (c.y - p.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(c.x - p.x - t * ex, c.y - p.y - t * ey));
    }
    // Inside, the disc reaches past the nearest edge by r; outside, it reaches in by r minus the
    // gap. A disc of radius 1 whose centre is 3 from the square gives −2.
    return inside ? r + nearest : r - nearest;
}

// How deep the cube (turned by `angle` about z) reaches into a conductor.
double cube_overlap(const point3& c, double h, const angle_t& angle, const shape_t& s) {
    // Overlap of the cube's height h either side of the centre with the conductor's z range,
    // negative when they are apart.
    const double z_depth = std::min(c.coord[2].value + h, s.outer.max.coord[2].value) -
                           std::max(c.coord[2].value - h, s.outer.min.coord[2].value);
    std::vector<vec2> square;
    // Corners (u, v) go round counter-clockwise and are turned by the angle before scaling by h,
    // so the plan square matches a cube turned about z.
    for (const auto& [u, v] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}})
        square.push_back({c.coord[0] + h * (angle.cosine * u - angle.sine * v),
                          c.coord[1] + h * (angle.sine * u + angle.cosine * v)});
    double plan;
    // A cylinder is tested as a disc, a prism by its vertex outline, and any other shape by the
    // footprint of its outer box.
    if (s.cylinder()) {
        plan = disc_overlap(square, {s.cylinder()->x, s.cylinder()->y}, s.cylinder()->radius);
    } else {
        std::vector<vec2> outline;
        if (s.prism()) {
            for (std::size_t i = 0; i < s.prism()->count; ++i)
                outline.push_back({s.prism()->vertices[i].coord[0], s.prism()->vertices[i].coord[1]});
        } else {
            const cuboid_t& b = s.outer;
            outline = {{b.min.coord[0], b.min.coord[1]},
                       {b.max.coord[0], b.min.coord[1]},
                       {b.max.coord[0], b.max.coord[1]},
                       {b.min.coord[0], b.max.coord[1]}};
        }
        plan = polygon_overlap(square, outline);
    }
    // The cube is clear if it is apart either in plan or in height, so the depth is the smaller of
    // the two.
    return std::min(z_depth, plan);
}

// Builds 25 conductors and 50 dielectric blocks from one seed; the conductor layout feeds the
// space manager used by the domain, and the media grid covers the conductors' window, where the
// test points are drawn.
struct random_scene {
    testing::conductor_layout conductors;
    testing::medium_scene media;
    dielectric_layers layers;
    space_manager index;
    simple_grid_spacemgr<medium_block, 1800> grid;
    cuboid_t window;

    explicit random_scene(unsigned seed) {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        // Three or four vertices on a circle of radius r, each at 0.2 to 0.8 of its own equal
        // sector after a random start, so they stay distinct, in counter-clockwise order, and make
        // a convex outline.
        auto polygon = [&](double x, double y, double r) {
            const int n = u(random) < 0.5 ? 3 : 4;
            std::vector<point2> v;
            const double start = u(random) * 2 * M_PI;
            for (int i = 0; i < n; ++i) {
                const double a = start + (i + 0.2 + 0.6 * u(random)) * 2 * M_PI / n;
                v.push_back({x + r * std::cos(a), y + r * std::sin(a)});
            }
            return v;
        };
        for (int i = 0; i < 25; ++i) {
            const double x = 1 + u(random) * 18, y = 1 + u(random) * 18, z = u(random) * 5;
            const double r = 0.2 + u(random) * 1.2, hz = 0.1 + u(random) * 0.8;
            switch (i % 3) {
                case 0:
                    // The lower y edge is drawn anywhere from y − r to y, so box footprints are
                    // often not square.
                    conductors.add_box(box(x - r, y - r * u(random), z, x + r, y + r, z + hz));
                    break;
                case 1:
                    conductors.add_cylinder(x, y, z, z + hz, r);
                    break;
                default:
                    conductors.add_prism(polygon(x, y, r), z, z + hz);
            }
        }
        conductors.finish(0.3, 4);
        window = conductors.layout.raw.window.window;
        index.initialize(conductors.config, conductors.layout);

        for (int i = 0; i < 50; ++i) {
            const double x = u(random) * 20, y = u(random) * 20, z = u(random) * 6;
            const double w = 0.3 + u(random) * 4, hz = 0.2 + u(random) * 2;
            // Some blocks above 10: the high-contrast branch.
            const double e = 1 + 11 * u(random);
            // One block in seven is a cylinder, one is a triangular prism built from the first
            // three polygon vertices (there are always at least three), and the rest are boxes.
            if (i % 7 == 3)
                media.add_cylinder(x, y, z, z + hz, w / 2, e);
            else if (i % 7 == 5) {
                const auto v = polygon(x, y, w / 2);
                auto* p = media.add_prism({v[0], v[1], v[2]}, z, z + hz, e);
                (void)p;
            } else
                media.add_box(box(x, y, z, x + w, y + w * u(random), z + hz), e);
        }
        grid.initialize(media.all(), window, 1, 8);
        layers =
            testing::make_layers({{1.5, 1 + u(random)}, {3, 3 + u(random)}, {4.5, 2.5 - u(random)}, {9, 4}});
    }
};

// Three scenes, two table modes and 300 points each: every point whose domain yields a cube is
// fitted and checked for size, clearance of every conductor and a well-formed output of the kind
// chosen.
TEST(CubeFitProperty, CubeStaysClearOfEveryConductor) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int turned = 0, fitted = 0;
    int kinds[9] = {};
    for (unsigned seed : {1u, 2u, 3u}) {
        random_scene scene(seed);
        for (auto mode : {kinds::online_all, kinds::none}) {
            walk_options config;
            config.table_online = mode;
            const bool high_ratio_seen = seed == 2;
            equal_layer_index index(&config, &scene.layers, high_ratio_seen);
            default_transfer_domain<true> domain(&scene.index);
            cube_block_query query;
            Sea::Random rng;
            // The walk seed differs per scene and mode, so each pass draws its own sequence.
            rng.set_seed(seed * 31 + mode);
            for (int i = 0; i < 300; ++i) {
                point3 p;
                for (int a = 0; a < 3; ++a)
                    p.coord[a] = scene.window.min.coord[a] +
                                 u(random) * (scene.window.max.coord[a] - scene.window.min.coord[a]);
                // Points alternate between the first hop of a walk and a later hop.
                const bool next = i % 2 == 1;
                domain.generate(p, 1e9, 1e9, next);
                // A domain state of 0 gives no cube to fit, so the point is skipped; state 2 marks
                // a turned cube.
                if (domain.state == 0) continue;
                if (!next) index.begin_walk(u(random) < 0.5);
                index.centre = p;
                index.face = next ? 6 : static_cast<std::uint64_t>(u(random) * 6);
                // The high-contrast flag is on only for scene 2 and goes to both the index and the
                // block query.
                query.collect(scene.grid, cube_t{p, domain.distance}, high_ratio_seen, index.blocks);
                const bool is_turned = domain.state == 2;
                const double h =
                    index.suit(domain.distance, rng, next, is_turned, domain.angle, u(random) < 0.3)
                        .size.value;
                const std::string where = "seed " + std::to_string(seed) + " point " + std::to_string(i);

                ASSERT_GT(h, 0.0) << where;
                // The fitted half-size never exceeds the distance the domain allowed.
                ASSERT_LE(h, domain.distance.value) << where;
                const angle_t angle = is_turned ? domain.angle : angle_t{};
                for (const wire_block* b : scene.conductors.layout.all_blocks)
                    ASSERT_LT(cube_overlap(p, h, angle, b->shape), 1e-9) << where;

                const int k = static_cast<int>(index.kind);
                // Only kinds 5, 6 and 7 may come out, which also keeps the count index inside the
                // nine-entry array.
                ASSERT_TRUE(k == 5 || k == 6 || k == 7) << where << " kind " << k;
                ++kinds[k];
                if (!next) {
                    // An octant cube may only come from a later hop.
                    ASSERT_NE(index.kind, transfer_kind::octant_cube) << where;
                }
                ASSERT_EQ(index.octant, index.kind == transfer_kind::octant_cube) << where;
                if (index.kind == transfer_kind::online_layers) {
                    // The on-line profile has one permittivity per position, starts at 0, rises
                    // strictly, ends within the cube's side 2h and never falls below 1.
                    const auto& z = index.online_positions;
                    const auto& e = index.online_eps;
                    ASSERT_FALSE(z.empty()) << where;
                    ASSERT_EQ(z.size(), e.size()) << where;
                    ASSERT_EQ(z[0], 0.0) << where;
                    for (std::size_t j = 1; j < z.size(); ++j) ASSERT_GT(z[j], z[j - 1]) << where;
                    ASSERT_LE(z.back(), 2 * h + 1e-9) << where;
                    for (double v : e) ASSERT_GE(v, 1.0 - 1e-12) << where;
                    ASSERT_LE(index.axis, 2u) << where;
                    // An axis-aligned on-line cube is layered exactly: no face
                    // of a box left in it lies inside it across another axis.
                    if (mode == kinds::online_all && !is_turned) {
                        for (const medium_block* b : index.blocks) {
                            if (b->shape.cuboid() == nullptr) continue;
                            for (int a = 0; a < 3; ++a) {
                                // Faces across the stack axis are the layers themselves and may
                                // lie anywhere inside the cube.
                                if (static_cast<udim>(a) == index.axis) continue;
                                for (const double f :
                                     {b->shape.outer.min.coord[a].value, b->shape.outer.max.coord[a].value})
                                    ASSERT_GE(std::fabs(f - p.coord[a].value), h - 1e-9)
                                        << where << " face on axis " << a << " across a stack along "
                                        << index.axis;
                            }
                        }
                    }
                }
                if (index.kind == transfer_kind::compressed_slabs) {
                    ASSERT_LT(index.group + 381, 13718u) << where;
                    // The corner distribution is cumulative and must end at exactly 1.
                    ASSERT_DOUBLE_EQ(index.corner_cdf[7], 1.0) << where;
                }
                turned += is_turned;
                ++fitted;
                // No octant hop runs in the test, so the flag is reset here before the next fit.
                index.octant = false;  // the octant hop clears it
            }
        }
    }
    // The layouts exercise every path they are meant to.
    EXPECT_GT(turned, 20);
    // These floors show that the random layouts reached turned cubes and each of the three output
    // kinds often enough for the checks above to mean something.
    EXPECT_GT(fitted, 1000);
    EXPECT_GT(kinds[5], 20);
    EXPECT_GT(kinds[6], 10);
    EXPECT_GT(kinds[7], 200);
}

}  // namespace
}  // namespace tolvar
