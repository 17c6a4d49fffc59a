/*
 * Tests transfer_table, which moves a walker from the centre of a cube of half side h onto the
 * centre of a surface panel drawn from a cumulative table, and table_offset, which decodes a panel
 * index into that centre in half-side units. A table with g panels per edge holds 6 * g * g
 * panels, face by face and row by row within each face, and the decoded offset has one coordinate
 * at ±1. The tests check exact moves under mirroring and turning, one engine output and one hop
 * per transfer, that single and blended draws land only on panels with probability, and that an
 * all-zero table is refused by name.
 */
#include "kernels/table_transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using test::fake_walker;
using test::is_panel_centre;
using point = basic_point<double, 3>;

template <std::size_t N, class T>
using gft_table = table_database::table_data<table_type::gft, N, T>;

TEST(TableTransfer, PanelDecodes) {
    // Panel centres sit at (2k+1)/g - 1 along each in-face axis, so column 0 of a 23-panel edge is
    // at 1/23 - 1 = -22/23 and column 22 is at 45/23 - 1 = 22/23.
    const double e23 = 22.0 / 23.0, e24 = 23.0 / 24.0;
    struct {
        std::size_t n;
        int g;
        point offset;
    } cases[] = {
        {0, 23, {-e23, -e23, -1}},                             // face 0 (-z), row 0, column 0
        {1058, 23, {1, -e23, -e23}},                           // face 2 (+x), row 0 (z), column 0 (y)
        {3173, 23, {e23, e23, 1}},                             // face 5 (+z), row 22, column 22
        {3455, 24, {e24, e24, 1}},                             // the last panel of a 24-panel table
        {529 + 23 * 3 + 5, 23, {-12.0 / 23, -1, -16.0 / 23}},  // face 1 (-y): row 3 along z, column 5 along x
        {4 * 529 + 23 * 11 + 11, 23, {-1, 0.0, 0.0}},          // face 4 (-x): the middle panel is exactly 0
        {3 * 576 + 24 * 23, 24, {-e24, 1, e24}},  // face 3 (+y): row 23 along z, column 0 along x
    };
    for (const auto& c : cases) {
        const point o = table_offset(c.n, c.g);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], c.offset[i], 1e-15) << c.n << " " << i;
    }
    // This is checked exactly as well: the middle panel's coordinate, 23/23 - 1, must come out as
    // exactly 0 and not merely near it.
    EXPECT_EQ(table_offset(4 * 529 + 23 * 11 + 11, 23)[1], 0.0);
    // The panel count fixes the edge: 6 * 23 * 23 = 3174 and 6 * 24 * 24 = 3456.
    EXPECT_EQ(panels_per_edge(3174), 23);
    EXPECT_EQ(panels_per_edge(3456), 24);
}

// A table with all probability on panel n.
template <std::size_t N, class T>
std::unique_ptr<gft_table<N, T>> point_mass(std::size_t n) {
    auto t = std::make_unique<gft_table<N, T>>();
    // The values are cumulative, 0 before n and 1 from n on, so n is the only panel whose step
    // carries probability.
    for (std::size_t i = 0; i < N; ++i) t->values[i] = i >= n ? T(1) : T(0);
    return t;
}

TEST(TableTransfer, MoveMirrorTurnAndCount) {
    // Panel 3173 is face 5 (+z), row 22, column 22 of a 23-panel table.
    const auto table = point_mass<3174, float>(3173);  // (22/23, 22/23, 1)
    const double e = 22.0 / 23.0;
    struct {
        const char* name;
        bool mirrored;
        double angle;  // < 0: not turned
        point move;    // in units of the half side
    } cases[] = {
        {"plain", false, -1, {e, e, 1}},
        {"mirrored top to bottom", true, -1, {e, e, -1}},
        {"turned by 0", false, 0.0, {e, e, 1}},
        {"turned a quarter", false, std::numbers::pi / 2, {-e, e, 1}},
        {"turned a quarter and mirrored", true, std::numbers::pi / 2, {-e, e, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_walker w;
        // A quarter turn takes the in-plane offset (e, e) to (e cos 90° - e sin 90°, e sin 90° + e
        // cos 90°) = (-e, e); mirroring flips only z.
        if (c.angle >= 0) w.turn(c.angle);
        w.point = {1.0, -2.0, 0.5};
        w.weight = -0.75;
        w.hops = 4;
        Sea::Random expect = w.rng;
        hop_context ctx = w.context();
        // The choice {true, 0.0, mirrored} is a single-table draw with blend 0. Because h = 0.25
        // scales the unit offset, the plain case lands at (1 + 0.25e, -2 + 0.25e, 0.75).
        transfer_table(ctx, *table, *table, {true, 0.0, c.mirrored}, 0.25, {"t"});
        EXPECT_NEAR(w.point[0].value, 1.0 + 0.25 * c.move[0], 1e-12);
        EXPECT_NEAR(w.point[1].value, -2.0 + 0.25 * c.move[1], 1e-12);
        EXPECT_NEAR(w.point[2].value, 0.5 + 0.25 * c.move[2], 1e-12);
        EXPECT_EQ(w.hops, 5);
        EXPECT_EQ(w.weight, -0.75);
        // The copy was taken before the hop. Skipping one of its outputs and then comparing the
        // next ones shows that the hop consumed exactly one.
        expect.next();
        EXPECT_EQ(w.rng.next(), expect.next()) << "one engine output per hop";
    }
}

TEST(TableTransfer, MirroredMiddleRowStaysInPlane) {
    // Face 2 (+x), row 11 (z = 0), column 11 (y = 0) of a 23-panel table.
    const auto table = point_mass<3174, double>(2 * 529 + 23 * 11 + 11);
    fake_walker w;
    w.point = {0.0, 0.0, 3.0};
    hop_context ctx = w.context();
    transfer_table(ctx, *table, *table, {true, 0.0, true}, 1.0, {"t"});
    // Exact equality: the centre row decodes to z = 0, and mirroring it must leave the height
    // exactly unchanged while x moves by h * 1.
    EXPECT_EQ(w.point[2].value, 3.0);
    EXPECT_EQ(w.point[0].value, 1.0);
}

// The panel whose centre is the unit offset o (inverse of table_offset).
std::size_t panel_of(const point& o, int g) {
    // The normal axis is the one at ±1. A panel centre has only one such axis, because its in-face
    // coordinates (2k+1)/g - 1 stay strictly inside the face.
    int normal = 0;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(std::fabs(o[i]) - 1.0) < 1e-9) normal = i;
    const int signed_axis = o[normal] > 0 ? normal : normal + 3;
    std::size_t f = 0;
    while (table_face_axis[f] != signed_axis) ++f;
    // Inverts v = (2k+1)/g - 1 to k = ((v+1)g - 1)/2, rounded; for example, v = -16/23 with g = 23
    // gives (7 - 1)/2 = 3.
    const auto k = [g](double v) {
        return static_cast<std::size_t>(std::lround(((v + 1.0) * g - 1.0) / 2.0));
    };
    const std::size_t gg = static_cast<std::size_t>(g);
    // Row and column axes are looked up by the unsigned normal axis. As the PanelDecodes cases
    // show, face 2 (+x) has its rows along z and its columns along y.
    return f * gg * gg + k(o[table_row_axis[normal]]) * gg + k(o[table_column_axis[normal]]);
}

TEST(TableTransfer, HopsLandOnPanelCentresOfTheirCubeWithProbability) {
    // Random tables with empty panels, random cubes, blends, mirrors and turns.
    Sea::Random maker;
    maker.set_seed(11);
    auto a = std::make_unique<gft_table<3456, float>>();
    auto b = std::make_unique<gft_table<3456, float>>();
    std::vector<double> pa(3456), pb(3456);
    double sa = 0, sb = 0;
    // About 30% of the panels get zero weight, so a draw landing on one of them would be caught
    // below. Each nonzero weight is a fresh uniform draw.
    for (std::size_t i = 0; i < 3456; ++i) {
        pa[i] = maker() < 0.3 ? 0.0 : maker();
        pb[i] = maker() < 0.3 ? 0.0 : maker();
        sa += pa[i];
        sb += pb[i];
    }
    double ca = 0, cb = 0;
    for (std::size_t i = 0; i < 3456; ++i) {
        ca += pa[i] / sa;
        cb += pb[i] / sb;
        a->values[i] = static_cast<float>(ca);
        b->values[i] = static_cast<float>(cb);
    }
    // Forcing the last value to exactly 1 undoes float rounding of the running sum, since a
    // complete cumulative table ends at 1.
    a->values[3455] = b->values[3455] = 1.0f;

    fake_walker w(5);
    for (int k = 0; k < 20000; ++k) {
        // Reset before each hop, because the same walker is reused for 20000 hops with random
        // cubes, sizes and choices.
        w.domain_state = 1;
        if (maker() < 0.5) w.turn(2 * std::numbers::pi * maker());
        const point centre{100 * maker() - 50, 100 * maker() - 50, 10 * maker()};
        const double h = 1e-3 + 5 * maker();
        // The table_choice fields are single, blend and mirrored. With single set, only table a is
        // drawn from; otherwise the draw uses a blend of a and b, as the mass check below follows.
        const table_choice choice{maker() < 0.5, maker(), maker() < 0.5};
        w.point = {centre[0], centre[1], centre[2]};
        w.weight = 2.5;
        hop_context ctx = w.context();
        transfer_table(ctx, *a, *b, choice, h, {"t"});
        // local_offset gives the landing point relative to the cube centre in units of h, so a
        // point on the surface has a max-norm of 1.
        point o = w.local_offset(centre, h);
        const double linf = std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])});
        ASSERT_NEAR(linf, 1.0, 1e-9) << "the landing point lies on the cube's surface";
        // Undoing the mirror before decoding makes the panel index the one the table drew.
        if (choice.mirrored) o[2] = -o[2];
        int normal = 0;
        for (int i = 0; i < 3; ++i)
            if (std::fabs(std::fabs(o[i]) - 1.0) < 1e-9) normal = i;
        for (int i = 0; i < 3; ++i) {
            if (i == normal) continue;
            ASSERT_TRUE(is_panel_centre(o[i], 24)) << o[i];
        }
        // The panel drawn carries probability in the table that drew it.
        const std::size_t n = panel_of(o, 24);
        // Checks the face's sign: panel_of picks the face from the sign of o, and decoding that
        // panel must reproduce the same normal coordinate.
        ASSERT_NEAR(table_offset(n, 24)[normal], o[normal], 1e-9);
        ASSERT_LT(n, 3456u);
        // A panel is valid only if the distribution it was drawn from gives it positive mass: a
        // alone, or (1 - blend) a + blend b.
        const double mass = choice.single ? pa[n] : (1 - choice.blend) * pa[n] + choice.blend * pb[n];
        ASSERT_GT(mass, 0.0) << n;
        ASSERT_EQ(w.weight, 2.5);
    }
}

TEST(TableTransfer, ZeroFilledHomogeneousTableIsRefusedByName) {
    // A database not loaded for a layered mode leaves its homogeneous tables at zero.
    auto database = std::make_unique<table_database>();
    fake_walker w;
    if (w.rng() == 0.0) w.rng();
    hop_context ctx = w.context();
    try {
        // Uses a default table_choice and a default-constructed database. The transfer must throw
        // and must name the table in its message.
        transfer_table(ctx, database->single_gft, database->single_gft, {}, 1.0, {"homogeneous cube GFT"});
        FAIL() << "drew from an empty table";
    } catch (const sea::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("homogeneous cube GFT"), std::string::npos) << e.what();
    }
    // No hop is counted for a refused transfer.
    EXPECT_EQ(w.hops, 0);
}

}  // namespace
}  // namespace tolvar
