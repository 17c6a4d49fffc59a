// The tables of a cube of one dielectric, from the cube's exact surface
// densities. No table file serves a homogeneous cube, yet the layered
// dielectric modes send every cube that meets no interface to these tables,
// so they are computed here instead of being left at zero.
//
// Cube [-1, 1]^3. With the Dirichlet eigenfunctions of [-1, 1], cos(m pi t / 2)
// for odd m and sin(n pi t / 2) for even n (each of unit norm), the density
// of the first exit from the centre on a face is
//     sum over odd m, n of cos(m pi p / 2) cos(n pi q / 2) / (2 cosh k),
// k = pi sqrt(m^2 + n^2) / 2, with p and q the face's two in-plane
// coordinates. A first hop needs the derivative of that density with respect
// to the start point along the start axis a, taken at the centre:
//     on the faces normal to a: +-sum over odd m, n of cos cos k / (2 sinh k);
//     on the other faces: sum over odd m (the in-plane axis other than a) and
//     even n (along a) of cos(m pi p / 2) sin(n pi q / 2) (n pi / 2) / (2 cosh k).
// Each panel gets the exact integral of its density over the panel; the
// first-hop tables sample the magnitudes of the derivative's panel integrals,
// and the weight value is their sum. The terms fall like exp(-pi m / 2): by
// m = n = 61 they are 1e-40 of the first.
#include <array>
#include <cmath>
#include <numbers>

#include "tables/table_database.h"

namespace tolvar {

namespace {

constexpr int panels = 23;  // per cube edge
constexpr int modes = 31;   // odd m = 1 .. 61, even n = 2 .. 62
constexpr double pi = std::numbers::pi;

// The panel order of the 3,174-entry tables: face f of six (-z, -y, +x, +y,
// -x, +z) as its signed axis (0..2 the + face, 3..5 the - face), and by the
// face's normal axis the axis that the row runs along (the column takes the
// third).
constexpr int face_axis[6] = {5, 4, 0, 1, 3, 2};
constexpr int row_axis[3] = {2, 2, 1};

// Integrals over the panels of the eigenfunctions: cosine[a][i] of the odd
// mode 2a + 1, sine[a][i] of the even mode 2a + 2, over panel i.
struct panel_integrals {
    double cosine[modes][panels];
    double sine[modes][panels];

    panel_integrals() {
        for (int a = 0; a < modes; ++a) {
            const double m = 2 * a + 1, n = 2 * a + 2;
            for (int i = 0; i < panels; ++i) {
                const double lo = -1.0 + 2.0 * i / panels, hi = -1.0 + 2.0 * (i + 1) / panels;
                cosine[a][i] = 2.0 / (m * pi) * (std::sin(m * pi * hi / 2) - std::sin(m * pi * lo / 2));
                sine[a][i] = 2.0 / (n * pi) * (std::cos(n * pi * lo / 2) - std::cos(n * pi * hi / 2));
            }
        }
    }
};

// The panel integral of sum over (a, b) of first[a][i] second[b][j] factor[a][b].
double panel_sum(const double (&first)[modes][panels], int i, const double (&second)[modes][panels], int j,
                 const double (&factor)[modes][modes]) {
    double v = 0.0;
    for (int a = 0; a < modes; ++a) {
        double inner = 0.0;
        for (int b = 0; b < modes; ++b) inner += second[b][j] * factor[a][b];
        v += first[a][i] * inner;
    }
    return v;
}

double mode_k(double m, double n) { return pi * std::sqrt(m * m + n * n) / 2.0; }

// The mode factors of the three densities, [a][b] for the modes of the two
// in-plane axes as the panel sums take them.
struct mode_factors {
    double exit[modes][modes];    // odd, odd: 1 / (2 cosh k)
    double normal[modes][modes];  // odd, odd: k / (2 sinh k)
    double across[modes][modes];  // odd, even: (n pi / 2) / (2 cosh k)

    mode_factors() {
        for (int a = 0; a < modes; ++a)
            for (int b = 0; b < modes; ++b) {
                const double m = 2 * a + 1, odd = 2 * b + 1, even = 2 * b + 2;
                const double k = mode_k(m, odd);
                exit[a][b] = 1.0 / (2.0 * std::cosh(k));
                normal[a][b] = k / (2.0 * std::sinh(k));
                across[a][b] = (even * pi / 2.0) / (2.0 * std::cosh(mode_k(m, even)));
            }
    }
};

// Probability weights of the 3,174 panels: the exit density from the centre
// (start_axis 3) or the magnitude of its derivative along the start axis.
std::array<double, 3174> panel_weights(const panel_integrals& in, const mode_factors& k, int start_axis) {
    std::array<double, 3174> w{};
    for (int f = 0; f < 6; ++f) {
        const int normal = face_axis[f] % 3;
        const int r_axis = row_axis[normal];
        for (int r = 0; r < panels; ++r)
            for (int c = 0; c < panels; ++c) {
                double v;
                if (start_axis == 3)
                    v = panel_sum(in.cosine, r, in.cosine, c, k.exit);
                else if (start_axis == normal)
                    v = panel_sum(in.cosine, r, in.cosine, c, k.normal);
                else if (r_axis == start_axis)  // the row runs along the start axis: even sine modes
                    v = panel_sum(in.cosine, c, in.sine, r, k.across);
                else
                    v = panel_sum(in.cosine, r, in.sine, c, k.across);
                w[static_cast<std::size_t>(f * panels * panels + r * panels + c)] = std::fabs(v);
            }
    }
    return w;
}

// Running sums over the total, the last exactly 1; returns the total.
double make_cumulative(const std::array<double, 3174>& w, std::array<double, 3174>& out) {
    double total = 0.0;
    for (double v : w) total += v;
    double run = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        run += w[i];
        out[i] = run / total;
    }
    out.back() = 1.0;
    return total;
}

struct homogeneous_cube {
    std::array<double, 3174> gft{};
    std::array<std::array<double, 3174>, 3> gft_is{};
    std::array<double, 3> wvt{};

    homogeneous_cube() {
        const panel_integrals in;
        const mode_factors k;
        make_cumulative(panel_weights(in, k, 3), gft);
        for (int a = 0; a < 3; ++a) {
            // The derivative is per unit half side; the tables give the weight
            // value per unit edge, which is twice that.
            wvt[static_cast<std::size_t>(a)] = 2.0 * make_cumulative(panel_weights(in, k, a), gft_is[a]);
        }
    }
};

}  // namespace

void table_database::fill_homogeneous_tables() {
    static const homogeneous_cube cube;
    single_gft.values = cube.gft;
    for (std::size_t a = 0; a < 3; ++a) {
        single_gft_is[a].values = cube.gft_is[a];
        single_wvt.values[a] = cube.wvt[a];
    }
}

}  // namespace tolvar
