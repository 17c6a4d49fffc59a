#include "tables/gft_solver.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>

#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"

namespace tolvar {

namespace {

constexpr float pi_f = std::numbers::pi_v<float>;
constexpr double pi_d = std::numbers::pi;

// sin(n pi / 48) with the argument formed in single precision.
float sine48(int n) { return std::sin(static_cast<float>(n) * static_cast<float>(pi_d / 48.0)); }

float sign_of_power(int e) { return (e % 2 == 0) ? 1.0f : -1.0f; }

// Value, derivative and top value of the layered solution Z of Z'' = L^2 Z,
// Z(0) = 0, Z and eps dZ/dz continuous at every interface.
struct layered_transfer {
    float centre;        // Z(12)
    float centre_slope;  // Z'(12), per cell
    float top;           // Z(24)
};

// Within a layer Z = a cosh(L s) + b sinh(L s), s the height above the layer's
// base, so b carries Z'/L; crossing an interface keeps a and scales b by
// eps_below / eps_above. With an interface on plane 12 the centre derivative
// is taken in the layer below it, or above it when `from_above`.
layered_transfer propagate(float L, const std::vector<int>& planes, const std::vector<double>& eps,
                           bool from_above) {
    float a = 0.0f;
    float b = 1.0f;
    int z = 0;
    auto climb = [&](int to) {
        const int d = to - z;
        z = to;
        if (d == 0) return;
        const float c = std::cosh(L * static_cast<float>(d));
        const float s = std::sinh(L * static_cast<float>(d));
        const float na = a * c + b * s;
        b = a * s + b * c;
        a = na;
    };
    auto cross = [&](std::size_t k) {
        climb(planes[k]);
        b *= static_cast<float>(eps[k]) / static_cast<float>(eps[k + 1]);
    };
    const std::size_t n = planes.size();
    std::size_t below =
        static_cast<std::size_t>(std::lower_bound(planes.begin(), planes.end(), 12) - planes.begin());
    if (from_above && below < n && planes[below] == 12) ++below;
    for (std::size_t k = 0; k < below; ++k) cross(k);
    climb(12);
    layered_transfer t{};
    t.centre = a;
    t.centre_slope = b * L;
    for (std::size_t k = below; k < n; ++k) cross(k);
    climb(24);
    t.top = a;
    return t;
}

// The symmetric 6 x 6 matrix of the odd mode pairs: entry (t, k) is the
// transfer value of the pair times the product of the two modes' values at
// the face centre, (-1)^(t+k), times `scale`.
Eigen::Matrix<float, 6, 6> odd_pair_matrix(const std::array<float, 21>& r, float scale) {
    Eigen::Matrix<float, 6, 6> A;
    for (int t = 0; t < 6; ++t)
        for (int k = 0; k <= t; ++k) {
            const float v = scale * sign_of_power(t + k) * r[t * (t + 1) / 2 + k];
            A(t, k) = v;
            A(k, t) = v;
        }
    return A;
}

// The x-derivative pairs of the weight table x: even x mode l = 2j+2, odd y
// mode m = 2k+1; (l pi/2)(-1)^(j+1) is the x mode's derivative per half side
// at the centre and (-1)^k the y mode's value there.
Eigen::Matrix<float, 6, 6> even_odd_pair_matrix(const std::array<float, 36>& r) {
    Eigen::Matrix<float, 6, 6> A;
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k)
            A(j, k) = (static_cast<float>(2 * j + 2) * pi_f / 2.0f) * sign_of_power(j + k + 1) * r[6 * j + k];
    return A;
}

// The same stack seen upside down.
void mirror_stack(const std::vector<int>& planes, const std::vector<double>& eps,
                  std::vector<int>& mirrored_planes, std::vector<double>& mirrored_eps) {
    mirrored_planes.assign(planes.rbegin(), planes.rend());
    for (int& p : mirrored_planes) p = 24 - p;
    mirrored_eps.assign(eps.rbegin(), eps.rend());
}

// Solves (vectors^T) X = W^T: the boundary data of one cell, expanded in the
// (non-orthogonal) eigenvectors, times each mode's decay to the centre.
template <int Rows>
Eigen::Matrix<float, 24, Rows> eigen_projection(const gft_solver::z_modes& R,
                                                const Eigen::Matrix<float, Rows, 24>& W) {
    Eigen::PartialPivLU<Eigen::Matrix<float, 24, 24>> lu(R.vectors.transpose());
    return lu.solve(W.transpose());
}

// Running sum of a block in storage order over the block's total. The sum is
// kept in double and the running values are divided by the same total, so the
// block never decreases and its last entry is exactly 1. Returns the total.
template <class Block>
double accumulate(Block& block) {
    float* v = block.data();
    const int n = static_cast<int>(block.size());
    double total = 0.0;
    for (int k = 0; k < n; ++k) total += v[k];
    double run = 0.0;
    for (int k = 0; k < n; ++k) {
        run += v[k];
        v[k] = static_cast<float>(run / total);
    }
    v[n - 1] = 1.0f;
    return total;
}

// Turns a cumulative block back into per-panel values scaled by `share`.
template <class Block>
void write_differenced(std::ofstream& out, const Block& block, float share) {
    const float* v = block.data();
    float previous = 0.0f;
    for (int k = 0; k < block.size(); ++k) {
        const float value = v[k] * share;
        const float panel = (k == 0) ? value : value - previous;
        previous = value;
        out.write(reinterpret_cast<const char*>(&panel), sizeof(float));
    }
}

[[noreturn]] void refuse_stack(const char* what, double value, std::size_t index) {
    const std::string text =
        sea::format_message("ERROR: (Math) layered-cube table: %s (%g at position %zu).", what, value, index);
    throw sea::fatal_error(text);
}

// Single precision cannot carry the layered transfer of an extreme contrast
// (1e20 and beyond): its sums overflow or vanish and the tables turn to NaN
// or infinity, which no cache may keep and no walk may sample.
template <class Block>
bool finite_block(const Block& b) {
    return b.allFinite();
}
void refuse_unless_finite(bool finite, const std::vector<double>& eps) {
    if (finite) return;
    const auto [low, high] = std::minmax_element(eps.begin(), eps.end());
    const std::string text = sea::format_message(
        "ERROR: (Math) layered-cube table: the solved table is not finite (permittivity contrast %g).",
        *high / *low);
    throw sea::fatal_error(text);
}

}  // namespace

// ---- mode tables ------------------------------------------------------------

const std::array<float, 21> gft_solver::lnm = [] {
    std::array<float, 21> t{};
    for (int a = 0; a < 6; ++a)
        for (int k = 0; k <= a; ++k) {
            const double l = 2 * a + 1;
            const double m = 2 * k + 1;
            t[a * (a + 1) / 2 + k] = static_cast<float>(pi_d * std::sqrt(l * l + m * m) / 24.0);
        }
    return t;
}();

const std::array<float, 36> gft_solver::lnm_2 = [] {
    std::array<float, 36> t{};
    for (int l = 2; l <= 12; l += 2)
        for (int m = 1; m <= 11; m += 2)
            t[6 * (l / 2 - 1) + (m - 1) / 2] =
                static_cast<float>(pi_d * std::sqrt(double(l * l + m * m)) / 24.0);
    return t;
}();

const Eigen::Matrix<float, 12, 6> gft_solver::Bjt = [] {
    Eigen::Matrix<float, 12, 6> t;
    for (int j = 0; j < 12; ++j)
        for (int m = 0; m < 6; ++m) t(j, m) = sine48((2 * j + 1) * (2 * m + 1)) / 12.0f;
    return t;
}();

const Eigen::Matrix<float, 6, 12> gft_solver::Csi = [] {
    Eigen::Matrix<float, 6, 12> t;
    for (int m = 0; m < 6; ++m)
        for (int i = 0; i < 12; ++i) t(m, i) = sine48((2 * m + 2) * (2 * i + 1)) / 12.0f;
    return t;
}();

const Eigen::Matrix<float, 6, 12> gft_solver::Ssn = [] {
    Eigen::Matrix<float, 6, 12> t;
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 12; ++c) t(k, c) = sign_of_power(k) * sine48((2 * k + 1) * (2 * c + 1)) / 12.0f;
    return t;
}();

const Eigen::Matrix<float, 6, 12> gft_solver::Ssnp = [] {
    Eigen::Matrix<float, 6, 12> t;
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 12; ++c) {
            const double l = 2 * k + 2;
            t(k, c) = static_cast<float>(sign_of_power(k + 1) * (l * pi_d / 24.0) *
                                         std::sin(l * (2 * c + 1) * pi_d / 48.0));
        }
    return t;
}();

// ---- records ----------------------------------------------------------------

template <class Index>
void gft_solver::cdf_guide<Index>::build(const float* cdf, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < buckets; ++k) {
        const double edge = static_cast<double>(k) / static_cast<double>(buckets);
        while (i < n && static_cast<double>(cdf[i]) < edge) ++i;
        first[k] = static_cast<Index>(i);
    }
}

template struct gft_solver::cdf_guide<std::uint8_t>;
template struct gft_solver::cdf_guide<std::uint16_t>;

namespace {

template <class Guide, class Block>
void guide_block(Guide& guide, const Block& block) {
    static_assert(
        Block::SizeAtCompileTime <= std::numeric_limits<typename decltype(guide.first)::value_type>::max(),
        "a guide entry holds every cell index and the count");
    guide.build(block.data(), static_cast<std::size_t>(Block::SizeAtCompileTime));
}

}  // namespace

void gft_solver::PDFGFT::to_cdf() {
    const double s1 = accumulate(block1);
    const double s2 = accumulate(block2);
    const double s3 = accumulate(side);
    // Four quarters make a horizontal face; four vertical faces of two halves.
    const double T = 4.0 * s1 + 4.0 * s2 + 8.0 * s3;
    face_cdf[0] = static_cast<float>(4.0 * s1 / T);
    face_cdf[1] = static_cast<float>((4.0 * s1 + 4.0 * s2) / T);
    face_cdf[2] = 1.0f;
    guide_block(guide1, block1);
    guide_block(guide2, block2);
    guide_block(side_guide, side);
}

void gft_solver::PDFGFT::dump_matrix(std::ofstream& out) const {
    if (!out.is_open()) return;
    write_differenced(out, block1, face_cdf[0] / 4.0f);
    write_differenced(out, block2, (face_cdf[1] - face_cdf[0]) / 4.0f);
    write_differenced(out, side, (face_cdf[2] - face_cdf[1]) / 8.0f);
}

void gft_solver::PDFWVTz::to_cdf() {
    block1 = -block1;
    for (int k = 0; k < 288; ++k) {
        float& v = side.data()[k];
        side_sign[k] = (v >= 0.0f) ? 1 : 0;
        v = std::abs(v);
    }
    const double s1 = accumulate(block1);
    const double s2 = accumulate(block2);
    const double s3 = accumulate(side);
    const double T = 4.0 * s1 + 4.0 * s2 + 8.0 * s3;
    total = static_cast<float>(T);
    face_cdf[0] = static_cast<float>(4.0 * s1 / T);
    face_cdf[1] = static_cast<float>((4.0 * s1 + 4.0 * s2) / T);
    face_cdf[2] = 1.0f;
    guide_block(guide1, block1);
    guide_block(guide2, block2);
    guide_block(side_guide, side);
}

void gft_solver::PDFWVTx::to_cdf() {
    block1 = -block1;
    block2 = -block2;
    sideA = -sideA;
    const double s1 = accumulate(block1);
    const double s2 = accumulate(block2);
    const double s3 = accumulate(sideA);
    const double s4 = accumulate(sideB);
    // Every block has four copies: two mirror halves on each of two faces.
    const double T = 4.0 * (s1 + s2 + s3 + s4);
    total = static_cast<float>(T);
    face_cdf[0] = static_cast<float>(4.0 * s1 / T);
    face_cdf[1] = static_cast<float>(4.0 * (s1 + s2) / T);
    face_cdf[2] = static_cast<float>(4.0 * (s1 + s2 + s3) / T);
    face_cdf[3] = 1.0f;
    guide_block(guide1, block1);
    guide_block(guide2, block2);
    guide_block(side_a_guide, sideA);
    guide_block(side_b_guide, sideB);
}

// ---- response to the stack --------------------------------------------------------

namespace {

// The response of a table from its weight on the 26 heights its panels lie
// at: the bottom face, the 24 rows of a vertical face (row j at j + 1/2
// cells) and the top face. On the half cell [k/2, (k+1)/2) the weight
// beyond every height of it is, above the centre, that of the rows with
// 2j >= k and of the top face, and below it, that of the rows with
// 2j + 1 <= k and of the bottom face.
void fill_response(const double (&level)[26], gft_solver::layered_response& r) {
    double running = 0.0;
    r[0] = 0.0f;
    for (int k = 0; k < 48; ++k) {
        double beyond = 0.0;
        if (k >= 24) {
            beyond = level[25];
            for (int j = k / 2; j < 24; ++j)
                if (2 * j >= k) beyond += level[1 + j];
        } else {
            beyond = -level[0];
            for (int j = 0; 2 * j + 1 <= k; ++j) beyond -= level[1 + j];
        }
        running += 0.5 * beyond;
        r[static_cast<std::size_t>(k) + 1] = static_cast<float>(running);
    }
}

// Probability of cell k of a cumulative block, as the walk draws it.
double cell_of(const float* cdf, int k) { return static_cast<double>(k == 0 ? cdf[0] : cdf[k] - cdf[k - 1]); }

}  // namespace

void gft_solver::PDFGFT::find_response() {
    double level[26];
    level[0] = static_cast<double>(face_cdf[0]);
    level[25] = static_cast<double>(face_cdf[1] - face_cdf[0]);
    const double sides = 1.0 - static_cast<double>(face_cdf[1]);
    // A row of the side block is 12 consecutive cells.
    const float* cdf = side.data();
    for (int j = 0; j < 24; ++j) {
        const double before = j == 0 ? 0.0 : static_cast<double>(cdf[12 * j - 1]);
        level[1 + j] = sides * (static_cast<double>(cdf[12 * j + 11]) - before);
    }
    fill_response(level, response);
}

void gft_solver::PDFWVTz::find_response() {
    const double T = static_cast<double>(total);
    double level[26];
    level[0] = -T * static_cast<double>(face_cdf[0]);
    level[25] = T * static_cast<double>(face_cdf[1] - face_cdf[0]);
    const double sides = T * (1.0 - static_cast<double>(face_cdf[1]));
    const float* cdf = side.data();
    for (int j = 0; j < 24; ++j) {
        double row = 0.0;
        for (int i = 0; i < 12; ++i) {
            const int k = i + 12 * j;
            row += (side_sign[k] ? 1.0 : -1.0) * cell_of(cdf, k);
        }
        level[1 + j] = sides * row;
    }
    fill_response(level, response);
}

// ---- panel means ---------------------------------------------------------------

namespace {

// The mean of sin(n pi x / 24) over a panel one cell wide is its value at the
// panel centre times sinc(n pi / 48). A landing takes the potential at the
// panel centre, so the weight of a panel must be its kernel integrated over
// the panel; the centre value of every mode overstates the low modes, by
// 0.15 % in the flux of a uniform field.
float panel_mean(double n) {
    const double x = n * pi_d / 48.0;
    return static_cast<float>(std::sin(x) / x);
}

// The mode tables with each mode column (row for the 6 x 12 ones) scaled by
// its panel mean.
struct panel_mode_tables {
    Eigen::Matrix<float, 12, 6> Bjt;
    Eigen::Matrix<float, 6, 12> Csi, Ssn, Ssnp;

    panel_mode_tables() {
        Bjt = gft_solver::Bjt;
        Csi = gft_solver::Csi;
        Ssn = gft_solver::Ssn;
        Ssnp = gft_solver::Ssnp;
        for (int t = 0; t < 6; ++t) {
            const float odd = panel_mean(2 * t + 1);
            const float even = panel_mean(2 * t + 2);
            Bjt.col(t) *= odd;
            Ssn.row(t) *= odd;
            Csi.row(t) *= even;
            Ssnp.row(t) *= even;
        }
    }
};

const panel_mode_tables& panel_modes() {
    static const panel_mode_tables tables;
    return tables;
}

// Panel mean, across one cell in z, of an eigenvector of the finite-difference
// operator, which inside every layer samples a sinusoid of the wave number
// sqrt(mu) per side (find_phi_z_FDM).
float cell_mean(float mu) {
    const double half_q = std::sqrt(std::max(0.0, static_cast<double>(mu))) / 48.0;
    if (half_q == 0.0) return 1.0f;
    return static_cast<float>(std::sin(half_q) / half_q);
}

}  // namespace

// ---- one-dimensional layered transfer ----------------------------------------

std::array<float, 21> gft_solver::find_phi_z_GFT(const std::vector<int>& planes,
                                                 const std::vector<double>& eps) {
    std::array<float, 21> r{};
    for (int i = 0; i < 21; ++i) {
        const layered_transfer t = propagate(lnm[i], planes, eps, false);
        r[i] = t.centre / t.top;
    }
    return r;
}

std::array<float, 21> gft_solver::find_phi_z_WVTz(const std::vector<int>& planes,
                                                  const std::vector<double>& eps, bool from_above) {
    std::array<float, 21> r{};
    for (int i = 0; i < 21; ++i) {
        const layered_transfer t = propagate(lnm[i], planes, eps, from_above);
        // Per half side: a half side is 12 cells.
        r[i] = 12.0f * t.centre_slope / t.top;
    }
    return r;
}

std::array<float, 36> gft_solver::find_phi_z_WVTx(const std::vector<int>& planes,
                                                  const std::vector<double>& eps) {
    std::array<float, 36> r{};
    for (int i = 0; i < 36; ++i) {
        const layered_transfer t = propagate(lnm_2[i], planes, eps, false);
        r[i] = t.centre / t.top;
    }
    return r;
}

// ---- finite-difference z operator --------------------------------------------

void gft_solver::warn_complex_modes(float largest) {
    if (!(largest > 0.001f)) return;
    if (sea::writer* warn = logger::instance().both[logger::warn])
        (*warn)("Warning: complex eigen values or vectors (%e)\n", static_cast<double>(largest)).flush();
}

gft_solver::z_modes gft_solver::find_phi_z_FDM(bool with_slope) const {
    using matrix24 = Eigen::Matrix<float, 24, 24>;
    const int n = interface_count;
    auto iface = [&](int p) { return plane_index[p]; };

    // Cell rows of the second difference scaled by 1/4; a neighbour half a
    // cell away is an interface value, a cube face half a cell away is zero.
    matrix24 A = matrix24::Zero();
    Eigen::MatrixXf B = Eigen::MatrixXf::Zero(24, n);
    for (int v = 0; v < 24; ++v) {
        const int lo = (v == 0) ? -1 : iface(v);
        const int hi = (v == 23) ? -1 : iface(v + 1);
        if (v == 0) {
            if (hi >= 0) {
                A(0, 0) = -2.0f;
                B(0, hi) = 1.0f;
            } else {
                A(0, 0) = -1.0f;
                A(0, 1) = 1.0f / 3.0f;
            }
        } else if (v == 23) {
            if (lo >= 0) {
                A(23, 23) = -2.0f;
                B(23, lo) = 1.0f;
            } else {
                A(23, 22) = 1.0f / 3.0f;
                A(23, 23) = -1.0f;
            }
        } else if (lo >= 0 && hi >= 0) {
            A(v, v) = -2.0f;
            B(v, lo) = 1.0f;
            B(v, hi) = 1.0f;
        } else if (lo >= 0) {
            A(v, v) = -1.0f;
            B(v, lo) = 2.0f / 3.0f;
            A(v, v + 1) = 1.0f / 3.0f;
        } else if (hi >= 0) {
            A(v, v) = -1.0f;
            B(v, hi) = 2.0f / 3.0f;
            A(v, v - 1) = 1.0f / 3.0f;
        } else {
            A(v, v - 1) = 0.25f;
            A(v, v) = -0.5f;
            A(v, v + 1) = 0.25f;
        }
    }

    matrix24 M = A;
    if (n > 0) {
        // Continuity of eps dZ/dz at each interface by one-sided second-order
        // differences (halved): C u_I + D u = 0.
        Eigen::MatrixXf C = Eigen::MatrixXf::Zero(n, n);
        Eigen::MatrixXf D = Eigen::MatrixXf::Zero(n, 24);
        for (int i = 0; i < n; ++i) {
            const int p = planes[i];
            const float eb = static_cast<float>(layer_eps[i]);
            const float ea = static_cast<float>(layer_eps[i + 1]);
            if (p == 1) {
                C(i, i) += 1.5f * eb;
                D(i, 0) = -2.0f * eb;
            } else if (iface(p - 1) < 0) {
                C(i, i) += 4.0f / 3.0f * eb;
                D(i, p - 1) = -1.5f * eb;
                D(i, p - 2) = eb / 6.0f;
            } else {
                C(i, i) += 1.5f * eb;
                D(i, p - 1) = -2.0f * eb;
                C(i, i - 1) = 0.5f * eb;
            }
            if (p == 23) {
                C(i, i) += 1.5f * ea;
                D(i, 23) = -2.0f * ea;
            } else if (iface(p + 1) < 0) {
                C(i, i) += 4.0f / 3.0f * ea;
                D(i, p) = -1.5f * ea;
                D(i, p + 1) = ea / 6.0f;
            } else {
                C(i, i) += 1.5f * ea;
                D(i, p) = -2.0f * ea;
                C(i, i + 1) = 0.5f * ea;
            }
        }
        // Condense the interface values away.
        M.noalias() -= B * C.llt().solve(D);
    }

    Eigen::EigenSolver<matrix24> es(M, true);
    const auto values = es.eigenvalues();
    const auto vectors = es.eigenvectors();
    warn_complex_modes(std::max(values.imag().cwiseAbs().maxCoeff(), vectors.imag().cwiseAbs().maxCoeff()));

    z_modes R{};
    R.vectors = vectors.real();
    const int centre_iface = plane_index[12];
    for (int k = 0; k < 24; ++k) {
        // Inside every layer an eigenvector samples a sinusoid whose wave
        // number per cell, q, solves 4 sin^2(q / 2) = -4 x eigenvalue. Its
        // decay, its value on the centre plane and its slope there are those
        // of that sinusoid: taken from the neighbouring cell values by the
        // straight line they would be off by cos(q / 2) and sinc(q / 2),
        // 0.2 % for the lowest mode, and the operator's eigenvalue
        // understates q^2 by as much.
        // Modes above a quarter wave per cell are no sinusoids the grid
        // resolves, and they decay before they reach the centre: they keep
        // the straight-line values (and reading them as sinusoids would
        // divide by a vanishing cosine).
        const double half_q = std::min(
            std::asin(std::min(1.0, std::sqrt(std::max(0.0, -4.0 * double(values[k].real()))) / 2.0)),
            pi_d / 4.0);
        // 24 cells make a side: mu is per side squared.
        R.mu[k] = static_cast<float>(std::pow(48.0 * half_q, 2));
        const double below = R.vectors(11, k);
        const double above = R.vectors(12, k);
        // The straight-line value, exact on a line, is cos(q / 2) times the
        // sinusoid's; with an interface on the centre plane the two cells
        // take the weights that keep eps dZ/dz continuous.
        double line = 0.5 * (below + above);
        if (centre_iface >= 0) {
            const double eb = layer_eps[centre_iface];
            const double ea = layer_eps[centre_iface + 1];
            line = (eb * below + ea * above) / (eb + ea);
        }
        const double sinc_half = half_q > 0.0 ? std::sin(half_q) / half_q : 1.0;
        R.centre_value[k] = static_cast<float>(line / std::cos(half_q));
        // Per cell, in the layer below the centre plane.
        R.centre_slope[k] = with_slope ? static_cast<float>(2.0 * (line - below) / sinc_half) : 0.0f;
    }
    return R;
}

// ---- raw panel builders -------------------------------------------------------

void gft_solver::find_GFT() {
    const panel_mode_tables& P = panel_modes();
    gft_result.block2 = P.Bjt * odd_pair_matrix(find_phi_z_GFT(planes, layer_eps), 1.0f) * P.Bjt.transpose();
    if (interface_count == 0) return;

    std::vector<int> mp;
    std::vector<double> me;
    mirror_stack(planes, layer_eps, mp, me);
    gft_result.block1 = P.Bjt * odd_pair_matrix(find_phi_z_GFT(mp, me), 1.0f) * P.Bjt.transpose();

    const z_modes R = find_phi_z_FDM(false);
    // Decay from a vertical face to the centre, half a side away, of the odd
    // mode m = 2k+1 along the face combined with eigenvector n.
    Eigen::Matrix<float, 6, 24> W;
    for (int k = 0; k < 6; ++k) {
        const float m = static_cast<float>(2 * k + 1) * pi_f;
        for (int e = 0; e < 24; ++e) {
            const float kappa = std::sqrt(m * m + R.mu[e]);
            W(k, e) = cell_mean(R.mu[e]) * R.centre_value[e] / (2.0f * std::cosh(kappa / 2.0f));
        }
    }
    const Eigen::Matrix<float, 24, 6> X = eigen_projection<6>(R, W);
    gft_result.side = P.Ssn.transpose() * X.transpose();
}

void gft_solver::find_WVTz() {
    const panel_mode_tables& P = panel_modes();
    wvtz_result.block2 =
        P.Bjt * odd_pair_matrix(find_phi_z_WVTz(planes, layer_eps, false), 1.0f) * P.Bjt.transpose();
    if (interface_count == 0) return;

    // Upside down the centre layer below plane 12 is the one above it, and
    // mirroring reverses the sign of the z derivative.
    std::vector<int> mp;
    std::vector<double> me;
    mirror_stack(planes, layer_eps, mp, me);
    wvtz_result.block1 = P.Bjt * odd_pair_matrix(find_phi_z_WVTz(mp, me, true), -1.0f) * P.Bjt.transpose();

    const z_modes R = find_phi_z_FDM(true);
    Eigen::Matrix<float, 6, 24> W;
    for (int k = 0; k < 6; ++k) {
        const float m = static_cast<float>(2 * k + 1) * pi_f;
        for (int e = 0; e < 24; ++e) {
            const float kappa = std::sqrt(m * m + R.mu[e]);
            W(k, e) = cell_mean(R.mu[e]) * R.centre_slope[e] / (2.0f * std::cosh(kappa / 2.0f));
        }
    }
    const Eigen::Matrix<float, 24, 6> X = eigen_projection<6>(R, W);
    // The slope is per cell; 12 cells make a half side.
    wvtz_result.side = 12.0f * (P.Ssn.transpose() * X.transpose());
}

void gft_solver::find_WVTx() {
    const panel_mode_tables& P = panel_modes();
    wvtx_result.block2 =
        P.Csi.transpose() * even_odd_pair_matrix(find_phi_z_WVTx(planes, layer_eps)) * P.Bjt.transpose();
    if (interface_count == 0) return;

    // Mirroring in z leaves the x derivative unchanged.
    std::vector<int> mp;
    std::vector<double> me;
    mirror_stack(planes, layer_eps, mp, me);
    wvtx_result.block1 =
        P.Csi.transpose() * even_odd_pair_matrix(find_phi_z_WVTx(mp, me)) * P.Bjt.transpose();

    const z_modes R = find_phi_z_FDM(false);
    // Rows 0..5: faces parallel to x, even modes 2j+2 along the face, decay in
    // y to the centre. Rows 6..11: the face x = +1, odd modes 2k+1 along it,
    // x derivative at the centre of sinh(kappa x) / sinh(kappa) per half side.
    Eigen::Matrix<float, 12, 24> W;
    for (int j = 0; j < 6; ++j) {
        const float l = static_cast<float>(2 * j + 2) * pi_f;
        const float m = static_cast<float>(2 * j + 1) * pi_f;
        for (int e = 0; e < 24; ++e) {
            const float mean = cell_mean(R.mu[e]);
            const float kappa_a = std::sqrt(l * l + R.mu[e]);
            W(j, e) = mean * R.centre_value[e] / (2.0f * std::cosh(kappa_a / 2.0f));
            const float kappa_b = std::sqrt(m * m + R.mu[e]);
            W(6 + j, e) = mean * R.centre_value[e] * kappa_b / (4.0f * std::sinh(kappa_b / 2.0f));
        }
    }
    const Eigen::Matrix<float, 24, 12> X = eigen_projection<12>(R, W);
    wvtx_result.sideA = P.Ssnp.transpose() * X.leftCols<6>().transpose();
    wvtx_result.sideB = P.Ssn.transpose() * X.rightCols<6>().transpose();
}

// ---- calibration ----------------------------------------------------------------

namespace {

// The potential of a unit flux density along z in the stack, per half side
// (a cell is 1/12), zero at the centre: its values at the bottom and top
// faces and at the 24 cell centres of a vertical face, and the permittivity
// of the layer just below the centre plane, where the z weights take their
// derivative. Exact for the stack, it is what the tables must reproduce.
struct layered_potential {
    double bottom = 0.0, top = 0.0;
    double cell[24]{};
    double centre_eps = 1.0;

    layered_potential(const std::vector<int>& planes, const std::vector<double>& eps) {
        // phi at height z cells above the bottom face, before the shift.
        auto at = [&](double z) {
            double phi = 0.0, from = 0.0;
            std::size_t layer = 0;
            for (; layer < planes.size() && planes[layer] < z; ++layer) {
                phi += (planes[layer] - from) / 12.0 / eps[layer];
                from = planes[layer];
            }
            return phi + (z - from) / 12.0 / eps[layer];
        };
        const double shift = at(12.0);
        bottom = -shift;
        top = at(24.0) - shift;
        for (int k = 0; k < 24; ++k) cell[k] = at(k + 0.5) - shift;
        std::size_t below = 0;
        while (below < planes.size() && planes[below] < 12) ++below;
        centre_eps = eps[below];
    }
    double span() const { return top - bottom; }
};

template <class Block>
double sum_of(const Block& b) {
    double s = 0.0;
    for (int k = 0; k < b.size(); ++k) s += b.data()[k];
    return s;
}

// Sum over the 24 rows of a half block, each row weighted by the potential
// at its height.
double rows_times(const gft_solver::half_block& b, const layered_potential& phi) {
    double s = 0.0;
    for (int k = 0; k < 24; ++k) s += phi.cell[k] * static_cast<double>(b.col(k).sum());
    return s;
}

// Sum over a block of each cell's value times the distance of its panel
// centres from the plane x = 0 (cell i lies (23 - 2i)/24 half sides from it).
template <class Block>
double times_distance(const Block& b) {
    double s = 0.0;
    for (int i = 0; i < 12; ++i) s += (23.0 - 2.0 * i) / 24.0 * static_cast<double>(b.row(i).sum());
    return s;
}

// A constant potential has no flux, so the signed weights of a z table must
// sum to zero. The horizontal faces come from the exact layered transfer and
// the sides from the finite-difference modes; the two agree in one medium
// (the homogeneous cube is antisymmetric and is left alone), but across an
// interface the sides miss the faces by up to 5e-3 of the flux (air under
// nitride a quarter side below the centre). A walk that does not split its
// start points by the sign of the first-hop weight adds that in proportion
// to the potential at the cube's centre; the split, which weighs each sign
// one half, cancels it but leaves the flux off by up to 1e-4. The sides
// carry the error, so their positive and negative weights are rebalanced:
// each side panel moves by the same fraction of its own magnitude. Of the
// corrections tried on exact layered fields (cos(kx) cos(ky) Z(z) modes),
// this one left them best.
void balance_sides_to_zero_sum(gft_solver::PDFWVTz& t) {
    const double constant = 4.0 * sum_of(t.block1) + 4.0 * sum_of(t.block2) + 8.0 * sum_of(t.side);
    double magnitude = 0.0;
    for (int k = 0; k < t.side.size(); ++k)
        magnitude += 8.0 * std::abs(static_cast<double>(t.side.data()[k]));
    if (!(magnitude > 0.0)) return;
    const double fraction = -constant / magnitude;
    for (int k = 0; k < t.side.size(); ++k) {
        float& v = t.side.data()[k];
        v = static_cast<float>(v + fraction * std::abs(static_cast<double>(v)));
    }
}

}  // namespace

// The discrete tables are calibrated once each, where they are solved, on
// the fields that they must carry exactly; see solve_pack.
void gft_solver::calibrate_gft(const std::vector<int>& planes_in, const std::vector<double>& eps) {
    // Raw potentials, four copies of a horizontal quarter and eight of a
    // side half. Moving probability from the bottom to the top face shifts
    // the mean of the layered potential by the moved share times its span.
    const layered_potential phi(planes_in, eps);
    const double total =
        4.0 * sum_of(gft_result.block1) + 4.0 * sum_of(gft_result.block2) + 8.0 * sum_of(gft_result.side);
    const double mean = (4.0 * phi.bottom * sum_of(gft_result.block1) +
                         4.0 * phi.top * sum_of(gft_result.block2) + 8.0 * rows_times(gft_result.side, phi)) /
                        total;
    gft_calibration = mean / phi.span();
}

void gft_solver::calibrate_wvtz(const std::vector<int>& planes_in, const std::vector<double>& eps) {
    if (!planes_in.empty()) balance_sides_to_zero_sum(wvtz_result);
    const layered_potential phi(planes_in, eps);
    const double flux = 4.0 * phi.bottom * sum_of(wvtz_result.block1) +
                        4.0 * phi.top * sum_of(wvtz_result.block2) + 8.0 * rows_times(wvtz_result.side, phi);
    wvtz_calibration = 1.0 / (phi.centre_eps * flux);
}

void gft_solver::calibrate_wvtx() {
    // phi = x: every raw value has the sign of x, and each cell has four
    // copies (two mirror images on each of two faces).
    // block1, block2 and sideA hold the half x < 0, where the values are
    // negative: their products with x are positive.
    const double flux = 4.0 * (sum_of(wvtx_result.sideB) - times_distance(wvtx_result.block1) -
                               times_distance(wvtx_result.block2) - times_distance(wvtx_result.sideA));
    wvtx_calibration = 1.0 / flux;
}

// ---- entry points ---------------------------------------------------------------

void gft_solver::solve_pack(solver_code code, const std::vector<int>& planes_in,
                            const std::vector<double>& layer_eps_in) {
    // A zero permittivity makes the layered transfer divide by zero and the
    // tables infinite; a plane outside 1..23 would index past the plane map.
    if (layer_eps_in.size() != planes_in.size() + 1)
        refuse_stack("the permittivity count is not the interface count plus one",
                     static_cast<double>(layer_eps_in.size()), planes_in.size());
    for (std::size_t k = 0; k < layer_eps_in.size(); ++k)
        if (!(layer_eps_in[k] > 0.0) || !std::isfinite(layer_eps_in[k]))
            refuse_stack("a layer permittivity is not positive and finite", layer_eps_in[k], k);
    for (std::size_t k = 0; k < planes_in.size(); ++k)
        if (planes_in[k] < 1 || planes_in[k] > 23 || (k > 0 && planes_in[k] <= planes_in[k - 1]))
            refuse_stack("interface planes must ascend strictly within 1..23", planes_in[k], k);

    planes = planes_in;
    layer_eps = layer_eps_in;
    interface_count = static_cast<int>(planes.size());
    std::fill(plane_index.begin(), plane_index.end(), -1);
    for (int i = 0; i < interface_count; ++i) plane_index[planes[i]] = i;

    if (interface_count == 0) {
        solve_single();
        return;
    }
    switch (code) {
        case green: {
            find_GFT();
            calibrate_gft(planes, layer_eps);
            gft_result.to_cdf();
            gft_result.face_cdf[0] = static_cast<float>(gft_result.face_cdf[0] + gft_calibration);
            const PDFGFT& g = gft_result;
            refuse_unless_finite(finite_block(g.block1) && finite_block(g.block2) && finite_block(g.side) &&
                                     std::isfinite(g.face_cdf[0]) && std::isfinite(g.face_cdf[1]),
                                 layer_eps);
            gft_result.find_response();
            break;
        }
        case weight_z: {
            find_WVTz();
            calibrate_wvtz(planes, layer_eps);
            wvtz_result.to_cdf();
            wvtz_result.total = static_cast<float>(wvtz_result.total * wvtz_calibration);
            const PDFWVTz& w = wvtz_result;
            refuse_unless_finite(finite_block(w.block1) && finite_block(w.block2) && finite_block(w.side) &&
                                     std::isfinite(w.face_cdf[0]) && std::isfinite(w.face_cdf[1]) &&
                                     std::isfinite(w.total) && w.total > 0.0f,
                                 layer_eps);
            wvtz_result.find_response();
            break;
        }
        case weight_x: {
            find_WVTx();
            calibrate_wvtx();
            wvtx_result.to_cdf();
            wvtx_result.total = static_cast<float>(wvtx_result.total * wvtx_calibration);
            const PDFWVTx& w = wvtx_result;
            refuse_unless_finite(finite_block(w.block1) && finite_block(w.block2) && finite_block(w.sideA) &&
                                     finite_block(w.sideB) && std::isfinite(w.face_cdf[0]) &&
                                     std::isfinite(w.face_cdf[1]) && std::isfinite(w.face_cdf[2]) &&
                                     std::isfinite(w.total) && w.total > 0.0f,
                                 layer_eps);
            break;
        }
    }
}

void gft_solver::solve_single() {
    interface_count = 0;
    planes.clear();
    layer_eps.assign(1, 1.0);
    std::fill(plane_index.begin(), plane_index.end(), -1);

    find_GFT();
    find_WVTz();
    find_WVTx();

    // Complete the homogeneous cube from the top quarters; folding j onto
    // min(j, 23 - j) maps the upper half of a vertical face onto the lower.
    PDFGFT& g = gft_result;
    PDFWVTz& wz = wvtz_result;
    PDFWVTx& wx = wvtx_result;
    g.block1 = g.block2;
    wz.block1 = -wz.block2;
    wx.block1 = wx.block2;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 24; ++j) {
            const int f = std::min(j, 23 - j);
            g.side(i, j) = g.block2(i, f);
            wx.sideA(i, j) = wx.block2(i, f);
            wx.sideB(i, j) = wz.block2(i, f);
        }
    // The z derivative of a side panel is the in-face derivative of a top panel
    // with the roles of the face axes exchanged; the upper half is the mirror.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            wz.side(i, j) = wx.block2(j, i);
            wz.side(i, 23 - j) = -wx.block2(j, i);
        }

    calibrate_wvtz(planes, layer_eps);
    calibrate_wvtx();
    g.to_cdf();
    wz.to_cdf();
    wx.to_cdf();
    wz.total = static_cast<float>(wz.total * wvtz_calibration);
    wx.total = static_cast<float>(wx.total * wvtx_calibration);
    g.find_response();
    wz.find_response();
}

}  // namespace tolvar
