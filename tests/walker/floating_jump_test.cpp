// The jumps off floating conductors: where each form puts its points, the
// window rule and its bound, and the faces' points and normals.
#include "walker/floating_jump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "geometry/distance.h"
#include "geometry/prism_cutting.h"
#include "layout/floating_conductors.h"
#include "support/configure.h"
#include "walker/plane_points.h"
#include "walker/window_boundary.h"

namespace tolvar {
namespace {

cuboid_t box_of(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {point3{x0, y0, z0}, point3{x1, y1, z1}};
}

// One floating net and a grounded block that sets its clearance, with the
// surfaces built as a run builds them.
struct floating_case {
    configure settings;
    circuit_layout layout{&settings};
    wire_net* net = nullptr;
    cuboid_t window = box_of(-50, -50, -50, 50, 50, 50);
    point3 point{0.0, 0.0, 0.0};
    std::int64_t hops = 0;
    Sea::Random rng;

    floating_case() {
        rng.set_seed(12345);
        net = &layout.raw.net_store.emplace_back("f", true);
        layout.mean_wire_width = 10;
    }
    wire_block& add(wire_net& owner, shape_t shape) {
        wire_block& b = layout.raw.block_store.emplace_back("b", shape, 0);
        b.net = &owner;
        b.floating = owner.floating;
        owner.blocks.push_back(&b);
        return b;
    }
    wire_block& box(const cuboid_t& c) { return add(*net, shape_t(c)); }
    wire_block& prism(std::initializer_list<std::pair<double, double>> vertices, double z0, double z1) {
        nprism_t p;
        for (const auto& [x, y] : vertices) p.vertices[p.count++] = point2{x, y};
        p.z0 = z0;
        p.z1 = z1;
        return add(*net, shape_t(p));
    }
    // A grounded block whose nearest face lies `gap` beyond x = `at`.
    void ground_at(double at) {
        wire_net& g = layout.raw.net_store.emplace_back("GROUND", false);
        add(g, shape_t(box_of(at, -20, -20, at + 1, 20, 20)));
    }
    void build(std::vector<medium_tag> stack = {}) {
        layout.layers.initialize(stack);
        for (wire_net& n : layout.raw.net_store) layout.all_nets.push_back(&n);
        for (wire_block& b : layout.raw.block_store) layout.all_blocks.push_back(&b);
        layout.construct_surface_for_floating(circuit_layout::block_search{});
    }
    floating_jump jump() {
        return {
            point, hops, rng, window, settings.floating.floating_type, settings.floating.floating_type_prism};
    }
};

constexpr double tol = 1e-9;

// Which of the 26 regions of the chamfered surface a point of the central
// jump lies in, by the coordinates that leave the block's extent.
int outside_axes(const point3& p, const cuboid_t& b) {
    int n = 0;
    for (int a = 0; a < 3; ++a)
        if (p.coord[a].value < b.min.coord[a].value - tol || p.coord[a].value > b.max.coord[a].value + tol)
            ++n;
    return n;
}

TEST(CentralDifferenceJump, FacePointsLieAtTheFullClearanceAndRegionsFollowTheWeights) {
    floating_case f;
    const cuboid_t b = box_of(0, 0, 0, 2, 1, 0.5);
    wire_block& block = f.box(b);
    f.ground_at(2.4);
    f.build();
    ASSERT_DOUBLE_EQ(block.d, 0.4);
    const double g = 0.2;
    const std::vector<double>& cdf = f.net->surface_cdf();
    const double face_share = cdf[5];
    const double corner_share = 1.0 - cdf[17];

    const int jumps = 40000;
    int faces = 0, corners = 0;
    for (int i = 0; i < jumps; ++i) {
        floating_jump j = f.jump();
        transfer_floating_cd(j, block);
        const point3& p = f.point;
        const double dist = distance(b, p);
        switch (outside_axes(p, b)) {
            case 1:
                // A face point: at 2g, inside the block's own extent along the face.
                ++faces;
                EXPECT_NEAR(dist, 2 * g, tol);
                break;
            case 2:
                // An edge point: on the strip's two 45-degree halves.
                EXPECT_GE(dist, g - tol);
                EXPECT_LE(dist, 2 * g + tol);
                break;
            default:
                ++corners;
                EXPECT_GT(dist, 0.0);
                EXPECT_LE(dist, 2 * g + tol);
        }
    }
    EXPECT_EQ(f.hops, jumps);
    // Binomial shares within five standard deviations.
    const auto near_share = [&](int count, double share) {
        EXPECT_NEAR(count / double(jumps), share, 5 * std::sqrt(share * (1 - share) / jumps));
    };
    near_share(faces, face_share);
    near_share(corners, corner_share);
}

TEST(CentralDifferenceJump, EdgeStripOfLowXLowYRunsAlongTwoSegments) {
    floating_case f;
    const cuboid_t b = box_of(0, 0, 0, 1, 1, 3);
    wire_block& block = f.box(b);
    f.ground_at(1.5);
    f.build();
    const double g = block.d / 2;
    int seen = 0;
    for (int i = 0; i < 20000; ++i) {
        floating_jump j = f.jump();
        transfer_floating_cd(j, block);
        const double x = f.point[0], y = f.point[1], z = f.point[2];
        // One layer: every side and vertical-edge point spreads over the block's height.
        if (outside_axes(f.point, b) == 2 && z > -tol && z < 3 + tol && x < 0 && y < 0) {
            ++seen;
            const bool on_x = std::fabs(x + g) < tol && y > -2 * g - tol && y < -g + tol;
            const bool on_y = std::fabs(y + g) < tol && x > -2 * g - tol && x < -g + tol;
            EXPECT_TRUE(on_x || on_y) << x << ", " << y;
        }
    }
    EXPECT_GT(seen, 100);
}

TEST(CentralDifferenceJump, SidePointsOfAOneLayerBlockSpanItsHeight) {
    floating_case f;
    const cuboid_t b = box_of(0, 0, 1, 1, 1, 2);
    wire_block& block = f.box(b);
    f.ground_at(1.5);
    f.build();
    double low = 9, high = -9;
    for (int i = 0; i < 20000; ++i) {
        floating_jump j = f.jump();
        transfer_floating_cd(j, block);
        const point3& p = f.point;
        const bool beside = p[0] < -tol || p[0] > 1 + tol || p[1] < -tol || p[1] > 1 + tol;
        if (!beside || p[2] < 1 - tol || p[2] > 2 + tol) continue;
        low = std::min<double>(low, p[2]);
        high = std::max<double>(high, p[2]);
    }
    EXPECT_LT(low, 1.01);
    EXPECT_GT(high, 1.99);
}

TEST(FaceJumps, PointsLieOnTheFacesOfEachForm) {
    struct form {
        configure::floating_arg::floating_kind kind;
        double offset;    // from the block, in units of half the clearance
        double overhang;  // of the faces beyond the block
    };
    for (const form fm :
         {form{configure::floating_arg::forward, 1, 0}, form{configure::floating_arg::easy, 2, 1}}) {
        SCOPED_TRACE(static_cast<int>(fm.kind));
        floating_case f;
        f.settings.floating.floating_type = fm.kind;
        const cuboid_t b = box_of(0, 0, 0, 2, 1, 1);
        wire_block& block = f.box(b);
        f.ground_at(2.5);
        f.build();
        const double g = block.d / 2;
        cuboid_t faces = b;
        for (int a = 0; a < 3; ++a) {
            faces.min.coord[a] -= fm.overhang * g;
            faces.max.coord[a] += fm.overhang * g;
        }
        double z_sum = 0;
        int sides = 0;
        for (int i = 0; i < 20000; ++i) {
            floating_jump j = f.jump();
            transfer_floating_face(j, block, fm.kind == configure::floating_arg::easy);
            const point3& p = f.point;
            if (fm.overhang == 0) {
                ASSERT_EQ(outside_axes(p, b), 1);
            }
            EXPECT_NEAR(distance(b, p), fm.offset * g, tol);
            int beyond = 0;
            for (int a = 0; a < 3; ++a)
                if (p[a] < faces.min.coord[a] - tol || p[a] > faces.max.coord[a] + tol) ++beyond;
            EXPECT_EQ(beyond, 1);  // only along the face's normal
            if (p[2] > faces.min.coord[2] - tol && p[2] < faces.max.coord[2] + tol &&
                (p[0] < -tol || p[0] > 2 + tol || p[1] < -tol || p[1] > 1 + tol)) {
                z_sum += p[2];
                ++sides;
            }
        }
        EXPECT_EQ(f.hops, 20000);
        // One layer: the split is the bottom and side points spread evenly.
        EXPECT_NEAR(z_sum / sides, 0.5, 0.02);
    }
}

TEST(PrismJump, PointsLieAtTheClearanceAndNeverOnAFaceBorder) {
    floating_case f;
    wire_block& block = f.prism({{0, 0}, {2, 0}, {0, 2}}, 0, 1);
    f.ground_at(3);
    f.build();
    const double d = block.d;
    ASSERT_DOUBLE_EQ(d, 1.0);
    int tops = 0, sides = 0;
    for (int i = 0; i < 20000; ++i) {
        floating_jump j = f.jump();
        transfer_floating_prism(j, block);
        const point3& p = f.point;
        // Caps at the clearance, sides at their offsets along the normal: the
        // maximum-norm distance is the clearance everywhere.
        EXPECT_NEAR(manhattan_distance(p, block.shape).value, d, tol);
        if (std::fabs(p[2] - 2) < tol) ++tops;
        if (p[2] > -tol && p[2] < 1 + tol) {
            ++sides;
            EXPECT_GE(p[2], 1.0 / 128 - tol);
            EXPECT_LE(p[2], 127.0 / 128 + tol);
        }
    }
    EXPECT_GT(tops, 0);
    EXPECT_GT(sides, 0);
    EXPECT_EQ(f.hops, 20000);
}

TEST(ManyBlockJump, PointsLieOnTheOuterSurfaceOfTheNet) {
    floating_case f;
    // An L of two overlapping boxes of one net.
    wire_block& a = f.box(box_of(0, 0, 0, 3, 1, 1));
    wire_block& b = f.box(box_of(2, 0, 0, 3, 3, 1));
    f.ground_at(4);
    f.build();
    ASSERT_DOUBLE_EQ(a.d, 1.0);
    ASSERT_DOUBLE_EQ(b.d, 1.0);
    ASSERT_EQ(f.net->surface_planes().size(), 12u);
    for (int i = 0; i < 20000; ++i) {
        floating_jump j = f.jump();
        std::int64_t attempts = max_floating_attempts;
        ASSERT_TRUE(transfer_floating_multi_block(j, *f.net, attempts));
        const double da = distance(a.shape.outer, f.point) - a.d;
        const double db = distance(b.shape.outer, f.point) - b.d;
        EXPECT_GE(da, -tol);
        EXPECT_GE(db, -tol);
        EXPECT_NEAR(std::min(da, db), 0.0, tol);
    }
    EXPECT_EQ(f.hops, 20000);
}

TEST(ManyBlockJump, SlantedFacesOfAGrownPrismAreKeptInTheirAreaShare) {
    // A prism and a box of one net, far enough apart that their grown
    // surfaces do not meet: every drawn point lies on the net's outer
    // surface, the slanted faces of the grown prism included (the shifted
    // slanted edges and the chords joining shifted edges), and is kept at
    // the first draw, so the slanted faces get their share of the weights.
    struct prism_case {
        const char* name;
        std::vector<std::pair<double, double>> outline;
        std::size_t slanted_faces;  // over slanted edges and slanted chords
    };
    const std::vector<prism_case> cases = {
        {"right triangle", {{0, 0}, {2, 0}, {0, 2}}, 4},
        {"rotated square", {{1, 0}, {2, 1}, {1, 2}, {0, 1}}, 4},
    };
    for (const prism_case& pc : cases) {
        SCOPED_TRACE(pc.name);
        floating_case f;
        nprism_t outline;
        for (const auto& [x, y] : pc.outline) outline.vertices[outline.count++] = point2{x, y};
        outline.z0 = 0;
        outline.z1 = 1;
        wire_block& prism = f.add(*f.net, shape_t(outline));
        wire_block& box = f.box(box_of(5, 0, 0, 6, 1, 1));
        f.ground_at(3);
        f.build();
        const double d = prism.d;
        ASSERT_DOUBLE_EQ(d, 1.0);
        ASSERT_DOUBLE_EQ(box.d, 1.0);
        // The faces are drawn by area_of, which weighs an incline by the L1
        // extent of its edge.
        double total = 0.0, slanted_weight = 0.0;
        std::vector<incline_t> slanted_faces;
        for (const plane_t& face : f.net->surface_planes()) {
            total += area_of(face);
            if (!std::holds_alternative<incline_t>(face)) continue;
            slanted_faces.push_back(std::get<incline_t>(face));
            slanted_weight += area_of(face);
        }
        ASSERT_EQ(slanted_faces.size(), pc.slanted_faces);
        const double slanted_share = slanted_weight / total;

        const int jumps = 40000;
        int slanted = 0;
        for (int i = 0; i < jumps; ++i) {
            floating_jump j = f.jump();
            std::int64_t attempts = max_floating_attempts;
            ASSERT_TRUE(transfer_floating_multi_block(j, *f.net, attempts));
            ASSERT_EQ(attempts, max_floating_attempts - 1);  // no draw was thrown away
            const point3& p = f.point;
            if (p[0] > 3.5) {
                EXPECT_NEAR(distance(box.shape.outer, p), d, tol);
                continue;
            }
            for (const incline_t& in : slanted_faces) {
                const double length = std::hypot(in.dx, in.dy);
                const double across = (in.dy * (p[0] - in.x) - in.dx * (p[1] - in.y)) / length;
                const double along = (in.dx * (p[0] - in.x) + in.dy * (p[1] - in.y)) / length;
                if (std::fabs(across) < tol && along > -tol && along < length + tol && p[2] > in.z - tol &&
                    p[2] < in.z + in.height + tol) {
                    // Outside the prism by d along the edge's own normal, or
                    // on a chord between two such shifted edges.
                    ++slanted;
                    break;
                }
            }
        }
        EXPECT_EQ(f.hops, jumps);
        EXPECT_GT(slanted_share, 0.1);
        const double share = static_cast<double>(slanted) / jumps;
        EXPECT_NEAR(share, slanted_share, 4 * std::sqrt(slanted_share * (1 - slanted_share) / jumps));
    }
}

TEST(ManyBlockJump, PrismBlocksKeepTheSolidTheirFacesWereDrawnOn) {
    // The layout grows each prism of a net of several blocks once, with the
    // net's surface, and the jump measures its points against that solid.
    struct solid_case {
        const char* name;
        std::vector<std::pair<double, double>> outline;
        double x;           // where the outline starts; at 2.5 it overlaps the grounded block at x 3
        std::size_t sides;  // of the grown solid; 0 for none
    };
    const std::vector<solid_case> cases = {
        {"right triangle", {{0, 0}, {2, 0}, {0, 2}}, 0, 6},
        // The shifted edges beside the straight vertex meet: that chord has
        // no length and bounds no face.
        {"quad with a straight vertex", {{0, 0}, {1, 0}, {2, 0}, {0, 2}}, 0, 7},
        {"prism overlapping another net", {{0, 0}, {1, 0}, {0, 1}}, 2.5, 0},
    };
    for (const solid_case& sc : cases) {
        SCOPED_TRACE(sc.name);
        floating_case f;
        nprism_t outline;
        for (const auto& [x, y] : sc.outline) outline.vertices[outline.count++] = point2{sc.x + x, y};
        outline.z0 = 0;
        outline.z1 = 1;
        wire_block& prism = f.add(*f.net, shape_t(outline));
        const nprism_t own = outline;
        wire_block& box = f.box(box_of(5, 5, 0, 6, 6, 1));
        f.ground_at(3);
        f.build();
        EXPECT_EQ(box.grown, nullptr);
        if (sc.sides == 0) {
            EXPECT_EQ(prism.grown, nullptr);  // dropped: no longer a prism
            continue;
        }
        ASSERT_NE(prism.grown, nullptr);
        const nprism_t expected = expand_prism(own, prism.d);
        const grown_prism& g = *prism.grown;
        EXPECT_EQ(g.z0, expected.z0.value);
        EXPECT_EQ(g.z1, expected.z1.value);
        ASSERT_EQ(g.count, sc.sides);
        // Each side runs from one vertex of the grown outline to the next,
        // in order, skipping the chord of no length.
        std::size_t k = 0;
        for (std::size_t i = 0; i < expected.count && k < g.count; ++i) {
            const point2& a = expected.vertices[i];
            const point2& e = expected.vertices[(i + 1) % expected.count];
            if (std::hypot(e[0] - a[0], e[1] - a[1]) < 1e-10) continue;
            const grown_prism::side& side = g.sides[k++];
            EXPECT_EQ(side.x, a[0]);
            EXPECT_EQ(side.y, a[1]);
            EXPECT_DOUBLE_EQ(side.x + side.dx, e[0]);
            EXPECT_DOUBLE_EQ(side.y + side.dy, e[1]);
            EXPECT_DOUBLE_EQ(side.length, std::hypot(side.dx, side.dy));
        }
        EXPECT_EQ(k, g.count);

        // A prism without its solid cannot be measured: the jump finds no
        // point and the walk ends, instead of reading nothing.
        prism.grown.reset();
        floating_jump j = f.jump();
        EXPECT_FALSE(transfer_floating(j, prism));
        EXPECT_EQ(f.hops, 0);
    }
}

TEST(FloatingWindowRule, PointsOutsideTheWindowAreDrawnAgainWithinABound) {
    struct net_form {
        const char* name;
        bool two_blocks;
        configure::floating_arg::floating_kind kind;
    };
    for (const net_form nf : {net_form{"central", false, configure::floating_arg::central},
                              net_form{"forward", false, configure::floating_arg::forward},
                              net_form{"two blocks", true, configure::floating_arg::central}}) {
        SCOPED_TRACE(nf.name);
        floating_case f;
        f.settings.floating.floating_type = nf.kind;
        wire_block& block = f.box(box_of(0, 0, 0, 1, 1, 1));
        if (nf.two_blocks) f.box(box_of(0, 1, 0, 1, 2, 1));
        f.ground_at(1.5);
        f.build();
        // The window cuts the surface at the block's low x face.
        f.window = box_of(0, -10, -10, 10, 10, 10);
        const int jumps = 2000;
        for (int i = 0; i < jumps; ++i) {
            floating_jump j = f.jump();
            ASSERT_TRUE(transfer_floating(j, block));
            EXPECT_TRUE(inside_window(f.point, f.window));
        }
        // Redrawn placements count as hops of the walk.
        EXPECT_GT(f.hops, jumps);

        // A surface wholly outside the window ends after the bound.
        f.window = box_of(20, 20, 20, 30, 30, 30);
        f.hops = 0;
        floating_jump j = f.jump();
        EXPECT_FALSE(transfer_floating(j, block));
        if (!nf.two_blocks) {
            EXPECT_EQ(f.hops, max_floating_attempts);
        }
    }
}

TEST(FloatingWindowRule, NetsWithoutASurfaceGiveNoPoint) {
    floating_case f;
    wire_block& dropped = f.box(box_of(0, 0, 0, 1, 1, 1));
    wire_net& g = f.layout.raw.net_store.emplace_back("GROUND", false);
    f.add(g, shape_t(box_of(0.5, 0, 0, 2, 1, 1)));  // overlaps: the block is dropped
    f.build();
    ASSERT_TRUE(f.net->surface_cdf().empty());
    floating_jump j = f.jump();
    EXPECT_FALSE(transfer_floating(j, dropped));
    EXPECT_EQ(f.hops, 0);
}

TEST(PlanePoints, UnitCoordinatesAndNormals) {
    struct face_case {
        const char* name;
        plane_t plane;
        double s, t;
        point3 point;
        point3 normal;
    };
    const double h = std::sqrt(0.5);
    const face_case cases[] = {
        {"x face spans y then z", rectangle_t{1, 0, 0, 2, 3, 3}, 0.5, 1, {1, 1, 3}, {-1, 0, 0}},
        {"y face spans z then x", rectangle_t{0, 2, 0, 4, 6, 1}, 0.25, 0.5, {3, 2, 1}, {0, 1, 0}},
        {"z face spans x then y", rectangle_t{0, 0, 5, 2, 2, 5}, 1, 0, {2, 0, 5}, {0, 0, -1}},
        {"triangle at s 0, t 0 is its first vertex",
         triangle_t{4, {0, 0}, {2, 0}, {0, 2}, 2},
         0,
         0,
         {0, 0, 4},
         {0, 0, 1}},
        {"triangle at t 1 lies on the far edge",
         triangle_t{4, {0, 0}, {2, 0}, {0, 2}, 2},
         0.5,
         1,
         {1, 1, 4},
         {0, 0, 1}},
        {"triangle at t 1/4 lies halfway",
         triangle_t{4, {0, 0}, {2, 0}, {0, 2}, 5},
         0.5,
         0.25,
         {0.5, 0.5, 4},
         {0, 0, -1}},
        {"incline", incline_t{2, 0, 0, -2, 2, 1}, 0.5, 0.5, {1, 1, 0.5}, {h, h, 0}},
    };
    for (const face_case& c : cases) {
        SCOPED_TRACE(c.name);
        const point3 p = select_point(c.plane, c.s, c.t);
        const point3 n = outter_normal(c.plane);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(p[a], c.point[a], 1e-12);
            EXPECT_NEAR(n[a], c.normal[a], 1e-12);
        }
    }
}

}  // namespace
}  // namespace tolvar
