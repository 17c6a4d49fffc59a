// The finite-volume reference against what is known exactly: stacks of
// media between plates, where the field is one-dimensional and the scheme
// must be exact whatever the grid; a dielectric face on a plane of mirror
// symmetry and a quarter of a symmetric problem between reflecting sides,
// which the discrete solve must honour as exactly as the continuous one; and
// the extrapolation, on a sequence of known order.

#include "fd_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tolvar::regression::fd {
namespace {

// Plates across a region 2 wide whose x sides reflect: the grounded bottom
// side and a conductor at 1 along the top, 1.4 above it.
problem plates() {
    problem p;
    p.region = {0, 0, 2, 1.5};
    p.sides = {side::reflecting, side::reflecting, side::grounded, side::grounded};
    p.conductors = {{{0, 1.4, 2, 1.5}, 1}};
    return p;
}

TEST(FdReference, LayersInSeriesAndSideBySideAreExactOnAnyGrid) {
    problem series = plates();
    series.background = 2;
    series.media = {{{0, 0, 2, 0.3}, 3.9}, {{0, 0.3, 2, 0.8}, 7.5}};
    const double series_exact = 2 / (0.3 / 3.9 + 0.5 / 7.5 + 0.6 / 2);

    problem parallel = plates();
    parallel.media = {{{0, 0, 0.7, 1.4}, 3.9}};
    const double parallel_exact = (0.7 * 3.9 + 1.3 * 1) / 1.4;

    for (int n : {10, 20, 30}) {
        const solution s = solve(series, n), q = solve(parallel, n);
        EXPECT_NEAR(s.charge / series_exact, 1, 1e-9) << n;
        EXPECT_NEAR(s.flux_to_the_rest / series_exact, 1, 1e-9) << n;
        EXPECT_NEAR(q.charge / parallel_exact, 1, 1e-9) << n;
    }
}

// A unit square wire at 1 in a grounded square cavity of inner side 3.
problem wire_in_cavity() {
    problem p;
    p.region = {-1, -1, 2, 2};
    p.conductors = {{{0, 0, 1, 1}, 1}};
    return p;
}

TEST(FdReference, SymmetryIsKeptOnTheGrid) {
    const int n = 20;
    const solution vacuum = solve(wire_in_cavity(), n);
    EXPECT_NEAR(vacuum.flux_to_the_rest / vacuum.charge, 1, 1e-9);

    // Different media on the two sides of the mirror plane x = 0.5: the
    // vacuum field has no normal component there, so the charge is the mean
    // permittivity times the vacuum charge.
    problem halves = wire_in_cavity();
    halves.media = {{{-1, -1, 0.5, 2}, 3.9}};
    EXPECT_NEAR(solve(halves, n).charge / vacuum.charge, (3.9 + 1) / 2, 1e-8);

    // A medium that fills the cavity scales the charge.
    problem filled = wire_in_cavity();
    filled.media = {{{-1, -1, 2, 2}, 3.9}};
    EXPECT_NEAR(solve(filled, n).charge / vacuum.charge, 3.9, 1e-8);

    // A quarter between reflecting sides on the two mirror planes, with a
    // coat that is symmetric too.
    problem whole = wire_in_cavity(), quarter = wire_in_cavity();
    whole.media = {{{-0.3, -0.3, 1.3, 1.3}, 3.9}};
    quarter.region = {0.5, 0.5, 2, 2};
    quarter.sides = {side::reflecting, side::grounded, side::reflecting, side::grounded};
    quarter.conductors = {{{0.5, 0.5, 1, 1}, 1}};
    quarter.media = {{{0.5, 0.5, 1.3, 1.3}, 3.9}};
    EXPECT_NEAR(4 * solve(quarter, n).charge / solve(whole, n).charge, 1, 1e-8);
}

// A plate at z 1.4 .. 1.5 over a grounded bottom across a box whose four
// sides reflect, with layers of 3.9 and 7.5 below 0.3 and 0.8 in a
// background of 2, and its capacitance in series.
box_problem plates_over_layers() {
    box_problem stack;
    stack.region = {{0, 0, 0}, {1, 1.5, 1.5}};
    stack.sides = {side::reflecting, side::reflecting, side::reflecting,
                   side::reflecting, side::grounded,   side::grounded};
    stack.conductors = {{{{0, 0, 1.4}, {1, 1.5, 1.5}}, 1}};
    stack.media = {{{{-1, -1, -1}, {2, 2, 0.3}}, 3.9}, {{{-1, -1, 0.3}, {2, 2, 0.8}}, 7.5}};
    stack.background = 2;
    return stack;
}
const double plates_over_layers_exact = 1.5 / (0.3 / 3.9 + 0.5 / 7.5 + 0.6 / 2);

// The same checks in three dimensions: plates across a box whose four sides
// reflect, with layers between them; a cube in a grounded box against one
// eighth of it between three reflecting sides, with a coat around the cube
// and media on two of its planes of symmetry.
TEST(FdReference, ThreeDimensionsKeepTheLayersAndTheSymmetry) {
    const box_problem stack = plates_over_layers();
    const double stack_exact = plates_over_layers_exact;
    for (int n : {10, 20}) EXPECT_NEAR(solve(stack, n).charge / stack_exact, 1, 1e-9) << n;

    const int n = 10;
    box_problem whole;
    whole.region = {{-1, -1, -1}, {2, 2, 2}};
    whole.conductors = {{{{0, 0, 0}, {1, 1, 1}}, 1}};
    whole.media = {{{{-0.3, -0.3, -0.3}, {1.3, 1.3, 1.3}}, 3.9}};
    const solution all = solve(whole, n);
    EXPECT_NEAR(all.flux_to_the_rest / all.charge, 1, 1e-9);
    box_problem eighth = whole;
    eighth.region = {{0.5, 0.5, 0.5}, {2, 2, 2}};
    eighth.sides = {side::reflecting, side::grounded,   side::reflecting,
                    side::grounded,   side::reflecting, side::grounded};
    EXPECT_NEAR(8 * solve(eighth, n).charge / all.charge, 1, 1e-8);

    box_problem quarters = whole;
    quarters.media = {{{{-1, -1, -1}, {0.5, 2, 2}}, 3.9}, {{{-1, -1, -1}, {2, 0.5, 2}}, 7.5}};
    whole.media.clear();
    EXPECT_NEAR(solve(quarters, n).charge / solve(whole, n).charge, (7.5 + 7.5 + 3.9 + 1) / 4, 1e-8);
}

// Graded cells: faces on every mark, fine there and coarse away from them;
// layers still exact, a solve on a refined grid the same problem, and the
// uniform grid of the same faces the same answer.
TEST(FdReference, GradedGridsKeepTheMarksAndTheExactLayers) {
    const std::vector<double> f = graded_faces(0, 1.5, {0.3, 0.8}, 0.01, 1.3, 0.1);
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f.front(), 0);
    EXPECT_EQ(f.back(), 1.5);
    for (double mark : {0.3, 0.8}) {
        const auto at = std::find(f.begin(), f.end(), mark);
        ASSERT_NE(at, f.end()) << mark;
        // The cells beside a mark are the finest, within the stretch.
        EXPECT_LT(*(at + 1) - mark, 0.0125) << mark;
        EXPECT_LT(mark - *(at - 1), 0.0125) << mark;
    }
    for (std::size_t i = 1; i < f.size(); ++i) {
        const double w = f[i] - f[i - 1];
        EXPECT_GT(w, 0.009);
        EXPECT_LT(w, 0.13);
        if (i > 1) {
            const double before = f[i - 1] - f[i - 2];
            EXPECT_LT(std::max(w, before) / std::min(w, before), 1.3 * 1.3);
        }
    }

    const box_problem stack = plates_over_layers();
    const double stack_exact = plates_over_layers_exact;
    grid g;
    g.faces = {graded_faces(0, 1, {}, 0.1, 1, 0.1), graded_faces(0, 1.5, {}, 0.1, 1, 0.1),
               graded_faces(0, 1.5, {0.3, 0.8, 1.4}, 0.02, 1.4, 0.2)};
    EXPECT_NEAR(solve(stack, g).charge / stack_exact, 1, 1e-9);
    EXPECT_NEAR(solve(stack, refined(g, 2)).charge / stack_exact, 1, 1e-9);

    box_problem cube;
    cube.region = {{0.5, 0.5, 0.5}, {2, 2, 2}};
    cube.sides = {side::reflecting, side::grounded,   side::reflecting,
                  side::grounded,   side::reflecting, side::grounded};
    cube.conductors = {{{{0, 0, 0}, {1, 1, 1}}, 1}};
    cube.media = {{{{-0.3, -0.3, -0.3}, {1.3, 1.3, 1.3}}, 3.9}};
    grid uniform;
    for (int a = 0; a < 3; ++a) uniform.faces[a] = graded_faces(0.5, 2, {1, 1.3}, 0.05, 1, 0.05);
    EXPECT_NEAR(solve(cube, uniform).charge / solve(cube, 20).charge, 1, 1e-9);
    grid off = uniform;
    off.faces[0] = graded_faces(0.5, 2, {1}, 0.15, 1, 0.15);  // no face at 1.3
    EXPECT_THROW(solve(cube, off), std::invalid_argument);
}

TEST(FdReference, AnEdgeOffTheCellFacesIsRefused) {
    problem p = wire_in_cavity();
    p.media = {{{-0.25, -0.25, 1.25, 1.25}, 3.9}};
    EXPECT_THROW(solve(p, 10), std::invalid_argument);
    EXPECT_NO_THROW(solve(p, 20));
}

TEST(FdReference, TheExtrapolationFindsTheOrderAndTheLimit) {
    // 5 + 0.3 h^(4/3) on cells of 1/10, 1/20 and 1/40.
    auto value = [](double h) { return 5 + 0.3 * std::pow(h, 4.0 / 3); };
    const extrapolation e = richardson(value(0.1), value(0.05), value(0.025));
    EXPECT_NEAR(e.order, 4.0 / 3, 1e-9);
    EXPECT_NEAR(e.value, 5, 1e-12);
    EXPECT_NEAR(e.finest_error, value(0.025) - 5, 1e-12);
    // Differences that do not shrink give no order and keep the finest value.
    const extrapolation flat = richardson(1, 2, 1);
    EXPECT_EQ(flat.order, 0);
    EXPECT_EQ(flat.value, 1);
    // A sequence gives each three successive grids' extrapolation.
    const std::vector<extrapolation> each =
        richardson_sequence({value(0.1), value(0.05), value(0.025), value(0.0125)});
    ASSERT_EQ(each.size(), 2u);
    for (const extrapolation& x : each) EXPECT_NEAR(x.value, 5, 1e-12);
}

}  // namespace
}  // namespace tolvar::regression::fd
