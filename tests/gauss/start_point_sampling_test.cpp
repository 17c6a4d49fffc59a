// Start points: unbiased area estimates over many draws, the rejection
// rules, the resolution of slanted sides, the permittivity at a point and
// the bound on trials.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss_fixture.h"
#include "geometry/distance.h"
#include "support/random.h"

namespace tolvar {
namespace {

using namespace gauss_testing;

using kind = configure::gauss_arg::gauss_kind;

// A master of conductor boxes, each with a Gaussian box grown by `d`.
struct boxes_surface {
    layout_fixture f;
    wire_net* master = nullptr;
    std::vector<cuboid_t> conductors;

    boxes_surface(std::vector<cuboid_t> blocks, double d, kind type) : conductors(std::move(blocks)) {
        f.settings.gauss.gauss_type = type;
        f.layers({{-1e9, 1.0, 2.0}, {1.0, 1e9, 4.0}});
        master = &f.net("master");
        for (std::size_t i = 0; i < conductors.size(); ++i)
            f.box(*master, conductors[i], std::string(1, static_cast<char>('a' + i)));
        f.finish();
        master->construct_gauss_blocks();
        this->d = d;
    }
    gaussian_surface build() {
        gaussian_surface s = f.surface();
        double top, sides;
        for (std::size_t i = 0; i < conductors.size(); ++i)
            s.append_cuboid_box(master->gauss_blocks()[i], conductors[i].grown(d), d, d, d, top, sides);
        s.prepare_sampling(master);
        return s;
    }
    double d = 0.5;
};

// mean weight x total area x pdf sum / trials over n draws.
double area_estimate(const gaussian_surface& s, Sea::Random& rng, int n) {
    double weights = 0.0, pdf_sum = 0.0;
    long long trials = 0;
    for (int i = 0; i < n; ++i) {
        const surface_point_info p = s.get_random_point(rng);
        weights += p.weight;
        pdf_sum += p.pdf_sum;
        trials += p.trials;
    }
    return weights / n * s.total_area * pdf_sum / static_cast<double>(trials);
}

TEST(StartPointSampling, AreaOfTheUnionIsEstimatedWithoutBias) {
    // Two overlapping 2 x 2 x 2 boxes: 48 of face area, 32 of union area.
    for (kind type : {kind::gauss_uniform, kind::gauss_both, kind::gauss_dist, kind::gauss_diel}) {
        SCOPED_TRACE(static_cast<int>(type));
        boxes_surface t({box_of(0.5, 0.5, 0.5, 1.5, 1.5, 1.5), box_of(1.5, 0.5, 0.5, 2.5, 1.5, 1.5)}, 0.5,
                        type);
        const gaussian_surface s = t.build();
        ASSERT_TRUE(s.valid);
        // Each box's face inside the other is cut from what is drawn, and
        // the second box's share of the top and of the bottom.
        EXPECT_NEAR(s.total_area, 48.0 - 2 * 4.0 - 2 * 2.0, 1e-4);
        Sea::Random rng;
        rng.set_seed(12345 + static_cast<int>(type));
        EXPECT_NEAR(area_estimate(s, rng, 200000), 32.0, 0.32);
    }
}

// The surface area of a union of boxes, counted on the grid of their
// coordinates: every face between a cell inside some box and one outside.
double union_area(const std::vector<cuboid_t>& boxes) {
    std::vector<double> at[3];
    for (const cuboid_t& b : boxes)
        for (int a = 0; a < 3; ++a) {
            at[a].push_back(b.min.coord[a].value);
            at[a].push_back(b.max.coord[a].value);
        }
    for (auto& v : at) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }
    const auto inside = [&](const int(&c)[3]) {
        for (int a = 0; a < 3; ++a)
            if (c[a] < 0 || c[a] + 1 >= static_cast<int>(at[a].size())) return false;
        for (const cuboid_t& b : boxes) {
            bool in = true;
            for (int a = 0; a < 3; ++a) {
                const double mid = (at[a][c[a]] + at[a][c[a] + 1]) / 2;
                in = in && b.min.coord[a].value < mid && mid < b.max.coord[a].value;
            }
            if (in) return true;
        }
        return false;
    };
    double area = 0.0;
    int c[3];
    for (c[0] = -1; c[0] < static_cast<int>(at[0].size()); ++c[0])
        for (c[1] = -1; c[1] < static_cast<int>(at[1].size()); ++c[1])
            for (c[2] = -1; c[2] < static_cast<int>(at[2].size()); ++c[2])
                for (int a = 0; a < 3; ++a) {
                    int n[3] = {c[0], c[1], c[2]};
                    ++n[a];
                    if (inside(c) == inside(n)) continue;
                    const int u = (a + 1) % 3, v = (a + 2) % 3;
                    area += (at[u][c[u] + 1] - at[u][c[u]]) * (at[v][c[v] + 1] - at[v][c[v]]);
                }
    return area;
}

TEST(StartPointSampling, FacesSharingAPlaneWithManyEarlierBoxesAreDrawnOnce) {
    // Twelve boxes whose tops and bottoms share the planes of a long bar
    // entered after them: cut by all twelve, the bar's flat faces would
    // break into too many parts, so the cutting stops part way and the
    // sampler applies the rule to the points of what is left; the earlier
    // boxes' faces are cut.
    std::vector<cuboid_t> conductors;
    for (int i = 0; i < 12; ++i) conductors.push_back(box_of(2 * i + 0.1, 1.0, 0, 2 * i + 0.9, 1.6, 1));
    conductors.push_back(box_of(0, 0, 0, 24, 1, 1));
    boxes_surface t(conductors, 0.5, kind::gauss_uniform);
    const gaussian_surface s = t.build();
    ASSERT_TRUE(s.valid);
    std::size_t unsettled = 0;
    for (const auto& p : s.pieces) {
        if ((p.face != 2 && p.face != 5) || p.settled) continue;
        ++unsettled;
        EXPECT_EQ(p.box, &s.boxes[12]);  // the bar's
    }
    EXPECT_GT(unsettled, 0u);
    std::vector<cuboid_t> grown;
    for (const cuboid_t& c : conductors) grown.push_back(c.grown(0.5));
    const double exact = union_area(grown);
    Sea::Random rng;
    rng.set_seed(99);
    EXPECT_NEAR(area_estimate(s, rng, 200000), exact, 0.01 * exact);
}

TEST(StartPointSampling, SharedInclinesOfTwoPrismsAreNeverDrawn) {
    layout_fixture f;
    f.settings.gauss.gauss_type = kind::gauss_uniform;
    wire_net& m = f.net("m");
    f.box(m, box_of(0.5, 0.5, 0.2, 1.5, 1.5, 0.8), "core");
    f.finish();
    m.construct_gauss_blocks();
    gaussian_surface s = f.surface();
    const auto [lower, upper] = square_of_two_triangles();
    double top, sides;
    s.append_prism_box(m.gauss_blocks()[0], lower, 0.5, 0.2, 0.2, top, sides);
    s.append_prism_box(m.gauss_blocks()[0], upper, 0.5, 0.2, 0.2, top, sides);
    s.prepare_sampling(&m);
    EXPECT_DOUBLE_EQ(s.total_area, 24.0);
    Sea::Random rng;
    rng.set_seed(7);
    // The union is the 2 x 2 x 1 prism: 16.
    EXPECT_NEAR(area_estimate(s, rng, 100000), 16.0, 0.16);
    for (int i = 0; i < 20000; ++i) {
        const surface_point_info p = s.get_random_point(rng);
        const double diagonal = p.point.coord[0] + p.point.coord[1];
        EXPECT_FALSE(std::fabs(diagonal - 2.0) < 1e-9 && p.point.coord[0] > 1e-9 && p.point.coord[1] > 1e-9)
            << "a point on the shared side";
        EXPECT_NE(p.face, 6);
    }
}

TEST(StartPointSampling, AcceptedPointsLieOnTheUnionBoundaryWithTheirRecord) {
    boxes_surface t({box_of(0.5, 0.5, 0.5, 1.5, 1.5, 1.5), box_of(1.5, 0.5, 0.5, 2.5, 1.5, 1.5)}, 0.5,
                    kind::gauss_both);
    const gaussian_surface s = t.build();
    const cuboid_t first = t.conductors[0].grown(0.5), second = t.conductors[1].grown(0.5);
    Sea::Random rng;
    rng.set_seed(99);
    for (int i = 0; i < 20000; ++i) {
        const surface_point_info p = s.get_random_point(rng);
        ASSERT_TRUE(p.accepted());
        // Never strictly inside either box, always on the boundary of one.
        const double a = distance(first, p.point), b = distance(second, p.point);
        EXPECT_GE(std::min(a, b), -1e-10);
        EXPECT_LT(std::min(std::fabs(a), std::fabs(b)), 1e-9);
        // The face code names the box face the point lies on.
        const cuboid_t& own = p.gauss == t.master->gauss_blocks()[0] ? first : second;
        const int axis = static_cast<int>(p.face % 3);
        const double plane = p.face < 3 ? own.max.coord[axis] : own.min.coord[axis];
        EXPECT_NEAR(p.point.coord[axis], plane, 1e-12);
        EXPECT_NEAR(p.distance, manhattan_distance(p.point, *p.gauss->shape), 1e-12);
        EXPECT_GE(p.trials, 1);
        EXPECT_GE(p.pdf_sum, 1.0 / p.weight - 1e-12);
        EXPECT_NEAR(p.weight, p.distance / s.permittivity_at(p.point), 1e-12);
        EXPECT_EQ(p.permittivity, s.permittivity_at(p.point));
    }
}

TEST(StartPointSampling, UniformPdfGivesUnitWeightsAndOneValuePerCall) {
    boxes_surface t({box_of(0.5, 0.5, 0.5, 1.5, 1.5, 1.5), box_of(1.5, 0.5, 0.5, 2.5, 1.5, 1.5)}, 0.5,
                    kind::gauss_uniform);
    const gaussian_surface s = t.build();
    EXPECT_DOUBLE_EQ(s.pdf_max, 1.0);
    Sea::Random rng;
    rng.set_seed(3);
    bool saw_retry = false;
    for (int i = 0; i < 2000; ++i) {
        const surface_point_info p = s.get_random_point(rng);
        EXPECT_DOUBLE_EQ(p.weight, 1.0);
        // The permittivity travels in the record, not folded into the weight.
        EXPECT_EQ(p.permittivity, s.permittivity_at(p.point));
        // Only the accepted candidate reaches the pdf test.
        EXPECT_DOUBLE_EQ(p.pdf_sum, 1.0);
        saw_retry = saw_retry || p.trials > 1;
    }
    EXPECT_TRUE(saw_retry);  // a third of the face area lies inside the other box
}

TEST(StartPointSampling, SlantedSideSplitsIntoAxisFacesByItsNormal) {
    // The side from (0, 0) to (1, 3) has the outward normal (3, -1): three
    // quarters of its points count as +x, one quarter as -y. No other piece
    // of the prism faces +x or -y.
    layout_fixture f;
    f.settings.gauss.gauss_type = kind::gauss_uniform;
    wire_net& m = f.net("m");
    f.box(m, box_of(0.2, 1.5, 0.2, 0.4, 2.5, 0.8), "core");
    f.finish();
    m.construct_gauss_blocks();
    gaussian_surface s = f.surface();
    const nprism_t wedge = gauss_testing::triangle_prism({0.0, 0.0}, {1.0, 3.0}, {0.0, 3.0}, 0.0, 1.0);
    double top, sides;
    s.append_prism_box(m.gauss_blocks()[0], wedge, 0.2, 0.2, 0.2, top, sides);
    s.prepare_sampling(&m);
    const auto& incline = s.pieces.at(2);
    ASSERT_EQ(incline.face, 6);
    EXPECT_EQ(incline.normal.coord[0], 31086);
    EXPECT_EQ(incline.normal.coord[1], -10362);

    Sea::Random rng;
    rng.set_seed(11);
    int plus_x = 0, minus_y = 0;
    for (int i = 0; i < 100000; ++i) {
        const surface_point_info p = s.get_random_point(rng);
        EXPECT_NE(p.face, 6);
        if (p.face == 0) ++plus_x;
        if (p.face == 4) ++minus_y;
        if (p.face == 0 || p.face == 4) {
            EXPECT_EQ(p.normal.coord[0], 31086);
            EXPECT_NEAR(p.point.coord[1], 3.0 * p.point.coord[0], 1e-12);
        }
    }
    ASSERT_GT(plus_x + minus_y, 20000);
    EXPECT_NEAR(static_cast<double>(plus_x) / (plus_x + minus_y), 0.75, 0.01);
}

TEST(StartPointSampling, PermittivityAtAPoint) {
    layout_fixture f;
    f.layers({{-1e9, 0.0, 2.0}, {0.0, 1e9, 4.0}});
    f.dielectric_box(5.0, box_of(10, 10, -1, 12, 12, 1));
    f.dielectric_box(6.0, box_of(11, 11, -1, 12, 12, 1));  // later: wins where both hold the point
    f.dielectric(f.medium("cyl", 7.0), shape_t(cylinder_t{20, 20, 0, 1, 1}));
    nprism_t quad;
    quad.count = 4;
    quad.vertices[0] = {30, 30}, quad.vertices[1] = {32, 30}, quad.vertices[2] = {32, 32},
    quad.vertices[3] = {30, 32};
    quad.z0 = -1;
    quad.z1 = 1;
    f.dielectric(f.medium("quad", 8.0), shape_t(quad));
    nprism_t tri;
    tri.count = 3;
    tri.vertices[0] = {40, 40}, tri.vertices[1] = {42, 40}, tri.vertices[2] = {40, 42};
    tri.z0 = -1;
    tri.z1 = 1;
    f.dielectric(f.medium("tri", 9.0), shape_t(tri));
    // A triangle as the reader gives it: four vertices, the first repeated.
    nprism_t read_tri = tri;
    read_tri.count = 4;
    for (std::size_t i = 0; i < 3; ++i)
        read_tri.vertices[i] = {tri.vertices[i].coord[0] + 3, tri.vertices[i].coord[1]};
    read_tri.vertices[3] = read_tri.vertices[0];
    f.dielectric(f.medium("read_tri", 3.5), shape_t(read_tri));
    f.finish();
    const gaussian_surface s = f.surface();

    struct permittivity_case {
        const char* what;
        point3 p;
        double want;
    };
    const permittivity_case cases[] = {
        {"inside the lower layer", {0, 0, -1}, 2.0},
        {"inside the upper layer", {0, 0, 1}, 4.0},
        {"on the interface: the mean of both layers", {0, 0, 0}, 3.0},
        {"inside a conformal box", {10.5, 10.5, 0.5}, 5.0},
        {"on the face of a conformal box", {10, 10.5, 0.5}, 5.0},
        {"where two boxes overlap the later one", {11.5, 11.5, 0}, 6.0},
        {"inside a cylinder", {20.5, 20.5, 0.5}, 7.0},
        {"in a cylinder's box corner, outside the disc", {20.9, 20.9, 0.5}, 4.0},
        {"strictly inside a quadrilateral prism", {31, 31, 0.5}, 8.0},
        {"on a prism side: not inside", {30, 31, 0.5}, 4.0},
        {"strictly inside a triangular prism", {40.5, 40.5, -0.5}, 9.0},
        {"beyond the hypotenuse of the triangle", {41.5, 41.5, -0.5}, 2.0},
        {"inside a triangle read with its first vertex twice", {43.5, 40.5, -0.5}, 3.5},
        {"beyond that triangle's hypotenuse", {44.5, 41.5, -0.5}, 2.0},
    };
    for (const permittivity_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(s.permittivity_at(c.p), c.want);
    }

    // Without a dielectric grid the stratified layers alone answer.
    const gaussian_surface bare(&f.settings, &f.layout, &f.wire_grid, nullptr);
    EXPECT_DOUBLE_EQ(bare.permittivity_at({10.5, 10.5, 0.5}), 4.0);
    EXPECT_DOUBLE_EQ(bare.permittivity_at({10.5, 10.5, 0}), 3.0);
}

TEST(StartPointSampling, ADrawTakesThePieceABisectionFinds) {
    // The guide over the cumulative areas must name the piece lower_bound
    // names, for draws on, just above and just below every step, over
    // tables with pieces of no area; a table out of order has no guide.
    std::mt19937_64 draws(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> many(1000);
    for (double& v : many) v = unit(draws) < 0.2 ? 0.0 : unit(draws);
    std::partial_sum(many.begin(), many.end(), many.begin());
    for (double& v : many) v /= many.back();
    many.back() = 1.0;
    struct table_case {
        const char* what;
        std::vector<double> cum;
        bool guided;
    };
    const table_case cases[] = {
        {"one piece", {1.0}, true},
        {"steps of a quarter", {0.25, 0.5, 0.75, 1.0}, true},
        {"pieces of no area", {0.0, 0.0, 0.3, 0.3, 0.3, 0.9, 1.0, 1.0}, true},
        {"all the area in the last piece", {0.0, 0.0, 0.0, 1.0}, true},
        {"a thousand pieces", many, true},
        // A draw of 5/6 less a rounding times 6 rounds up to step 5, whose
        // guide lies past this draw's piece.
        {"a piece ending a rounding short of a step",
         {0.1, 0.2, 0.3, 0.4, std::nextafter(5.0 / 6.0, 0.0), 1.0},
         true},
        {"out of order", {0.5, 0.2, 0.9, 1.0}, false},
    };
    layout_fixture f;
    f.finish();
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        gaussian_surface s = f.surface();
        s.cum_area = c.cum;
        s.build_piece_guide();
        EXPECT_EQ(s.piece_guide.size(), c.guided ? c.cum.size() : 0u);
        std::vector<double> us = {0.0, 1.0 - 0x1p-32};
        for (const double v : c.cum) us.insert(us.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 2.0)});
        for (int k = 0; k < 2000; ++k) us.push_back(unit(draws));
        for (const double u : us) {
            const auto found = std::lower_bound(c.cum.begin(), c.cum.end(), u) - c.cum.begin();
            ASSERT_EQ(s.piece_of(u), std::min<std::size_t>(static_cast<std::size_t>(found), c.cum.size() - 1))
                << u;
        }
    }
}

TEST(StartPointSampling, AGridWithoutConformalBlocksLeavesTheLayers) {
    layout_fixture f;
    f.layers({{-1e9, 0.0, 2.0}, {0.0, 1e9, 4.0}});
    f.finish();
    const gaussian_surface s = f.surface();
    EXPECT_DOUBLE_EQ(s.permittivity_at({10.5, 10.5, 0.5}), 4.0);
    EXPECT_DOUBLE_EQ(s.permittivity_at({10.5, 10.5, 0}), 3.0);
    EXPECT_DOUBLE_EQ(s.permittivity_at({-3, 2, -0.5}), 2.0);
}

TEST(StartPointSampling, NeumannWindowRejectsPointsOutsideIt) {
    boxes_surface t({box_of(0.5, 0.5, 0.5, 1.5, 1.5, 1.5)}, 0.5, kind::gauss_uniform);
    t.f.window(box_of(1, -10, -10, 10, 10, 10), 2);
    const gaussian_surface s = t.build();
    ASSERT_TRUE(s.boxes[0].outside_window);
    Sea::Random rng;
    rng.set_seed(5);
    for (int i = 0; i < 5000; ++i) EXPECT_GE(s.get_random_point(rng).point.coord[0], 1.0 - 1e-10);
}

TEST(StartPointSampling, SurfaceWithNoAcceptablePointGivesUpAfterBoundedTrials) {
    // A Neumann window that misses the only box: every candidate is rejected.
    boxes_surface t({box_of(0.5, 0.5, 0.5, 1.5, 1.5, 1.5)}, 0.5, kind::gauss_uniform);
    t.f.window(box_of(5, 5, 5, 10, 10, 10), 2);
    const gaussian_surface s = t.build();
    Sea::Random rng;
    const surface_point_info p = s.get_random_point(rng);
    EXPECT_FALSE(p.accepted());
    EXPECT_EQ(p.trials, gaussian_surface::max_trials);
    EXPECT_EQ(p.weight, 0.0);
    EXPECT_EQ(
        gaussian_surface::sampling_failure_warning(*t.master),
        "WARNING: (Geometry) no start point of net master was accepted in 1000000 trials on its Gaussian "
        "surface.\n");
}

}  // namespace
}  // namespace tolvar
