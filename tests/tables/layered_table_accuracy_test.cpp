// The on-line tables against the fields they must reproduce, with no walk:
// in a cube cut by one horizontal interface the potential that depends on z
// alone (eps dphi/dz constant) is exact, and so is a potential linear in x.
// A later hop must keep the first on average (the transition table's mean
// over the panel centres is the centre value), and a first hop must give
// the flux density back (the weight table's signed mean times the centre
// permittivity). Any bias of the tables shows here as a number, long before
// it hides in the error bar of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tables/online_table_manager.h"

namespace tolvar {
namespace {

// Panel centres along an edge of the cube [-1, 1]: a(i) for the lower half,
// c(k) for the whole edge.
double a_of(int i) { return (2.0 * i + 1.0) / 24.0 - 1.0; }
double c_of(int k) { return (2.0 * k + 1.0) / 24.0 - 1.0; }

template <class Block>
double pdf(const Block& b, int k) {
    return static_cast<double>(k == 0 ? b.data()[0] : b.data()[k] - b.data()[k - 1]);
}

// One panel copy of a table: its centre and its probability or signed weight.
struct panel {
    double x, y, z, value;
};

// A transition table as a hop draws it: `shift` moves a share from the top
// face to the bottom one.
std::vector<panel> panels_of(const gft_solver::PDFGFT& g, double shift) {
    std::vector<panel> out;
    const double bottom = g.face_cdf[0] + shift, top = g.face_cdf[1] - g.face_cdf[0] - shift,
                 side = 1.0 - g.face_cdf[1];
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int sx : {-1, 1})
                for (int sy : {-1, 1}) {
                    out.push_back({sx * a_of(i), sy * a_of(j), -1.0, bottom * pdf(g.block1, i + 12 * j) / 4});
                    out.push_back({sx * a_of(i), sy * a_of(j), 1.0, top * pdf(g.block2, i + 12 * j) / 4});
                }
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 24; ++k)
            for (int s : {-1, 1}) {
                const double v = side * pdf(g.side, i + 12 * k) / 8;
                out.push_back({s * a_of(i), -1.0, c_of(k), v});
                out.push_back({s * a_of(i), 1.0, c_of(k), v});
                out.push_back({-1.0, s * a_of(i), c_of(k), v});
                out.push_back({1.0, s * a_of(i), c_of(k), v});
            }
    return out;
}

std::vector<panel> panels_of(const gft_solver::PDFWVTz& w) {
    std::vector<panel> out;
    const double T = w.total;
    const double bottom = T * w.face_cdf[0], top = T * (w.face_cdf[1] - w.face_cdf[0]),
                 side = T * (1.0 - w.face_cdf[1]);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int sx : {-1, 1})
                for (int sy : {-1, 1}) {
                    out.push_back(
                        {sx * a_of(i), sy * a_of(j), -1.0, -bottom * pdf(w.block1, i + 12 * j) / 4});
                    out.push_back({sx * a_of(i), sy * a_of(j), 1.0, top * pdf(w.block2, i + 12 * j) / 4});
                }
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 24; ++k)
            for (int s : {-1, 1}) {
                const int cell = i + 12 * k;
                const double v = (w.side_sign[cell] ? 1.0 : -1.0) * side * pdf(w.side, cell) / 8;
                out.push_back({s * a_of(i), -1.0, c_of(k), v});
                out.push_back({s * a_of(i), 1.0, c_of(k), v});
                out.push_back({-1.0, s * a_of(i), c_of(k), v});
                out.push_back({1.0, s * a_of(i), c_of(k), v});
            }
    return out;
}

std::vector<panel> panels_of(const gft_solver::PDFWVTx& w) {
    std::vector<panel> out;
    const double T = w.total;
    const float* f = w.face_cdf;
    const double share[4] = {T * f[0], T * (f[1] - f[0]), T * (f[2] - f[1]), T * (f[3] - f[2])};
    auto signed_by_x = [](double x, double v) { return x < 0 ? -v : v; };
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int sx : {-1, 1})
                for (int sy : {-1, 1}) {
                    const double x = sx * a_of(i), y = sy * a_of(j);
                    out.push_back({x, y, -1.0, signed_by_x(x, share[0] * pdf(w.block1, i + 12 * j) / 4)});
                    out.push_back({x, y, 1.0, signed_by_x(x, share[1] * pdf(w.block2, i + 12 * j) / 4)});
                }
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 24; ++k)
            for (int s : {-1, 1})
                for (int face : {-1, 1}) {
                    const double e = s * a_of(i);
                    const int cell = i + 12 * k;
                    out.push_back(
                        {e, double(face), c_of(k), signed_by_x(e, share[2] * pdf(w.sideA, cell) / 4)});
                    out.push_back(
                        {double(face), e, c_of(k), signed_by_x(face, share[3] * pdf(w.sideB, cell) / 4)});
                }
    return out;
}

// A cube of side 24 (one unit a slab) with one interface `at` slabs above
// its bottom face; lengths below are in half sides, the centre at 0.
struct stack {
    double lower, upper, at;

    std::vector<double> z() const { return {0.0, at}; }
    std::vector<double> eps() const { return {lower, upper}; }
    // The potential of a unit flux density along z, zero at the centre.
    double phi(double z) const {
        const double i = at / 12.0 - 1.0;
        auto integral = [&](double t) { return t <= i ? t / lower : i / lower + (t - i) / upper; };
        return integral(z) - integral(0.0);
    }
    double span() const { return phi(1.0) - phi(-1.0); }
};

// The tables a hop draws for one rounding draw u, and the probability of the
// choice: an interface a fraction f above a plane goes to the plane above it
// for u >= 1 - f. Each case is the mean over the two choices.
struct choice {
    double u, probability;
};
std::vector<choice> choices(const stack& s) {
    const double f = s.at - std::floor(s.at);
    if (f == 0.0) return {{0.5, 1.0}};
    return {{0.0, 1.0 - f}, {0.999999, f}};
}

// On a plane, half a slab off one (where a mixture of the two neighbouring
// planes' tables is furthest from the table of the true height, by 1.5e-3 of
// the flux for air and nitride), and at other fractions of a slab, next to
// the centre plane, next to a face and in between.
const stack stacks[] = {
    {1.0, 7.5, 6.0},  {1.0, 7.5, 6.5},  {1.0, 7.5, 12.0}, {1.0, 7.5, 11.5},  {1.0, 7.5, 17.5},
    {7.5, 1.0, 6.0},  {7.5, 1.0, 6.5},  {7.5, 1.0, 12.0}, {7.5, 1.0, 12.5},  {7.5, 1.0, 17.5},
    {1.0, 3.9, 6.0},  {1.0, 3.9, 6.5},  {1.0, 3.9, 12.0}, {1.0, 3.9, 11.5},  {1.0, 3.9, 18.0},
    {2.7, 3.9, 6.0},  {2.7, 3.9, 6.5},  {2.7, 3.9, 12.0}, {2.7, 3.9, 12.5},  {2.7, 3.9, 17.5},
    {7.5, 1.0, 6.2},  {7.5, 1.0, 11.9}, {1.0, 7.5, 12.1}, {1.0, 7.5, 17.75}, {1.0, 7.5, 0.6},
    {7.5, 1.0, 23.3}, {1.0, 3.9, 2.35}, {2.7, 3.9, 20.8}, {1.0, 7.5, 18.0},  {1.0, 3.9, 3.0},
    {3.0, 4.1, 9.0},  {4.1, 3.0, 9.0},  {3.9, 2.7, 6.0},
};

// Every row, on a plane or not.
constexpr double tolerance = 1e-4;

TEST(LayeredTableAccuracy, TransitionTableKeepsTheLayeredPotentialOnAverage) {
    online_table_manager m;
    for (const stack& s : stacks) {
        double mean = 0.0;
        for (const choice& c : choices(s)) {
            double sum = 0.0, shift = 0.0;
            const gft_solver::PDFGFT& table = *m.get_GFT(s.z(), s.eps(), 24.0, c.u, shift);
            for (const panel& p : panels_of(table, shift)) sum += p.value * s.phi(p.z);
            mean += c.probability * sum;
        }
        std::printf("gft  %4.1f/%4.1f at %5.2f: %+.2e of the span\n", s.lower, s.upper, s.at,
                    mean / s.span());
        EXPECT_NEAR(mean / s.span(), 0.0, tolerance) << s.lower << "/" << s.upper << " at " << s.at;
    }
}

TEST(LayeredTableAccuracy, WeightTableAlongTheLayersGivesTheFluxDensityBack) {
    // A constant potential has no flux, whichever table a hop draws: its
    // weights, as drawn and scaled, sum to zero up to their storage in
    // single precision (about 1e-7 of the flux).
    online_table_manager m;
    for (const stack& s : stacks) {
        double flux = 0.0, worst_constant = 0.0;
        for (const choice& c : choices(s)) {
            double centre_eps = 0.0, scale = 0.0;
            double sum = 0.0, constant = 0.0;
            for (const panel& p : panels_of(*m.get_WVTz(s.z(), s.eps(), 24.0, c.u, centre_eps, scale))) {
                sum += p.value * s.phi(p.z);
                constant += p.value;
            }
            flux += c.probability * scale * centre_eps * sum;
            constant *= scale * centre_eps;
            if (std::fabs(constant) > std::fabs(worst_constant)) worst_constant = constant;
        }
        std::printf("wvtz %4.1f/%4.1f at %5.2f: flux %.6f, constant %+.1e\n", s.lower, s.upper, s.at, flux,
                    worst_constant);
        EXPECT_NEAR(flux, 1.0, tolerance) << s.lower << "/" << s.upper << " at " << s.at;
        EXPECT_NEAR(worst_constant, 0.0, 1e-6) << s.lower << "/" << s.upper << " at " << s.at;
    }
}

TEST(LayeredTableAccuracy, WeightTableAcrossTheLayersGivesTheSlopeBack) {
    // phi = x is exact in any stack of horizontal layers; the flux density
    // takes the permittivity of the start point, which the kernel supplies.
    online_table_manager m;
    for (const stack& s : stacks) {
        double slope = 0.0, across = 0.0, constant = 0.0;
        for (const choice& c : choices(s)) {
            double centre_eps = 0.0;
            for (const panel& p : panels_of(*m.get_WVTx(s.z(), s.eps(), 24.0, c.u, centre_eps))) {
                slope += c.probability * p.value * p.x;
                across += c.probability * p.value * s.phi(p.z);
                constant += c.probability * p.value;
            }
        }
        std::printf("wvtx %4.1f/%4.1f at %5.2f: slope %.6f\n", s.lower, s.upper, s.at, slope);
        EXPECT_NEAR(slope, 1.0, 1e-5) << s.lower << "/" << s.upper << " at " << s.at;
        // A potential along z has no slope along x, and neither has a
        // constant: the table is odd in x, whatever the stack.
        EXPECT_NEAR(across / s.span(), 0.0, 1e-6);
        EXPECT_NEAR(constant, 0.0, 1e-12);
    }
}

TEST(LayeredTableAccuracy, HomogeneousTablesAreExactForALinearPotential) {
    online_table_manager m;
    double expectation = 0.0, flux_z = 0.0, flux_x = 0.0;
    for (const panel& p : panels_of(*m.get_single_gft(), 0.0)) expectation += p.value * p.z;
    for (const panel& p : panels_of(*m.get_single_wvtz())) flux_z += p.value * p.z;
    for (const panel& p : panels_of(*m.get_single_wvtx())) flux_x += p.value * p.x;
    std::printf("homogeneous: flux z %.7f, flux x %.7f\n", flux_z, flux_x);
    EXPECT_NEAR(expectation, 0.0, 1e-7);
    EXPECT_NEAR(flux_z, 1.0, 1e-5);
    EXPECT_NEAR(flux_x, 1.0, 1e-5);
}

}  // namespace
}  // namespace tolvar
