#include "fd_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace tolvar::regression::fd {
namespace {

// The number of cells from `origin` to `x`, which must be whole.
int cells_to(double origin, double x, int cells_per_unit) {
    const double n = (x - origin) * cells_per_unit;
    const double whole = std::round(n);
    if (std::fabs(n - whole) > 1e-9 * (1 + std::fabs(n)))
        throw std::invalid_argument("an edge at " + std::to_string(x) + " does not lie on a face of cells " +
                                    std::to_string(1.0 / cells_per_unit) + " wide");
    return static_cast<int>(whole);
}

struct cell_span {
    int i0, k0, i1, k1;  // [i0, i1) x [k0, k1)
};

cell_span span_of(const rect& r, const rect& region, int n) {
    cell_span s{cells_to(region.x0, r.x0, n), cells_to(region.z0, r.z0, n), cells_to(region.x0, r.x1, n),
                cells_to(region.z0, r.z1, n)};
    if (s.i0 < 0 || s.k0 < 0 || s.i0 > s.i1 || s.k0 > s.k1)
        throw std::invalid_argument("a rectangle lies outside the region or is inverted");
    return s;
}

}  // namespace

solution solve(const problem& p, int n) {
    const int nx = cells_to(p.region.x0, p.region.x1, n), nz = cells_to(p.region.z0, p.region.z1, n);
    if (nx <= 0 || nz <= 0) throw std::invalid_argument("an empty region");
    const std::size_t cells = static_cast<std::size_t>(nx) * nz;
    auto at = [nx](int i, int k) { return static_cast<std::size_t>(k) * nx + i; };

    std::vector<double> eps(cells, p.background);
    for (const medium& m : p.media) {
        const cell_span s = span_of(m.r, p.region, n);
        for (int k = s.k0; k < std::min(s.k1, nz); ++k)
            for (int i = s.i0; i < std::min(s.i1, nx); ++i) eps[at(i, k)] = m.permittivity;
    }
    std::vector<int> owner(cells, -1);  // the conductor that holds a cell
    for (std::size_t c = 0; c < p.conductors.size(); ++c) {
        const cell_span s = span_of(p.conductors[c].r, p.region, n);
        for (int k = s.k0; k < std::min(s.k1, nz); ++k)
            for (int i = s.i0; i < std::min(s.i1, nx); ++i) owner[at(i, k)] = static_cast<int>(c);
    }

    // The matrix of the free cells, symmetric and positive definite: a
    // conductor cell is a row of its own with diagonal 1 and no coupling, so
    // its unknown stays 0. east[c] couples c with c + 1, north[c] with
    // c + nx; a face on a conductor or a grounded side is half a cell from
    // the centre and adds 2 eps to the diagonal.
    std::vector<double> east(cells, 0), north(cells, 0), diag(cells, 1), rhs(cells, 0);
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < nx; ++i) {
            const std::size_t c = at(i, k);
            if (owner[c] >= 0) continue;
            double d = 0;
            auto face = [&](bool inside, std::size_t q, side boundary, double* coupling) {
                if (!inside) {
                    if (boundary == side::grounded) d += 2 * eps[c];
                } else if (owner[q] >= 0) {
                    d += 2 * eps[c];
                    rhs[c] += 2 * eps[c] * p.conductors[owner[q]].potential;
                } else {
                    const double a = 2 * eps[c] * eps[q] / (eps[c] + eps[q]);
                    d += a;
                    if (coupling) *coupling = a;
                }
            };
            face(i + 1 < nx, c + 1, p.sides[1], &east[c]);
            face(i > 0, c - 1, p.sides[0], nullptr);
            face(k + 1 < nz, c + nx, p.sides[3], &north[c]);
            face(k > 0, c - nx, p.sides[2], nullptr);
            diag[c] = d;
        }

    auto multiply = [&](const std::vector<double>& x, std::vector<double>& y) {
        for (std::size_t c = 0; c < cells; ++c) {
            double v = diag[c] * x[c] - east[c] * (c + 1 < cells ? x[c + 1] : 0) -
                       north[c] * (c + nx < cells ? x[c + nx] : 0);
            if (c >= 1) v -= east[c - 1] * x[c - 1];
            if (c >= static_cast<std::size_t>(nx)) v -= north[c - nx] * x[c - nx];
            y[c] = v;
        }
    };

    // Modified incomplete Cholesky: the pivots keep most of the fill they
    // drop on the diagonal (the factor 0.97), which lowers the iterations
    // from growing with the cells along a side to growing with its root.
    const double keep = 0.97;
    std::vector<double> pivot(cells, 1);
    for (std::size_t c = 0; c < cells; ++c) {
        if (owner[c] >= 0) continue;
        double d = diag[c];
        if (c >= 1 && east[c - 1] != 0) {
            const double a = east[c - 1];
            d -= a * (a + keep * north[c - 1]) / pivot[c - 1];
        }
        if (c >= static_cast<std::size_t>(nx) && north[c - nx] != 0) {
            const double a = north[c - nx];
            d -= a * (a + keep * east[c - nx]) / pivot[c - nx];
        }
        pivot[c] = d;
    }
    auto precondition = [&](const std::vector<double>& r, std::vector<double>& z) {
        for (std::size_t c = 0; c < cells; ++c) {
            double v = r[c];
            if (c >= 1) v += east[c - 1] * z[c - 1];
            if (c >= static_cast<std::size_t>(nx)) v += north[c - nx] * z[c - nx];
            z[c] = v / pivot[c];
        }
        for (std::size_t c = cells; c-- > 0;) {
            double v = 0;
            if (c + 1 < cells) v += east[c] * z[c + 1];
            if (c + nx < cells) v += north[c] * z[c + nx];
            z[c] += v / pivot[c];
        }
    };
    auto dot = [cells](const std::vector<double>& a, const std::vector<double>& b) {
        double s = 0;
        for (std::size_t c = 0; c < cells; ++c) s += a[c] * b[c];
        return s;
    };

    std::vector<double> phi(cells, 0), r = rhs, z(cells), dir(cells), q(cells);
    precondition(r, z);
    dir = z;
    double rz = dot(r, z);
    const double target = 1e-24 * dot(rhs, rhs);
    solution s;
    s.cells = static_cast<int>(cells);
    while (dot(r, r) > target) {
        if (++s.iterations > 100000) throw std::runtime_error("the solve does not converge");
        multiply(dir, q);
        const double alpha = rz / dot(dir, q);
        for (std::size_t c = 0; c < cells; ++c) {
            phi[c] += alpha * dir[c];
            r[c] -= alpha * q[c];
        }
        precondition(r, z);
        const double next = dot(r, z);
        const double beta = next / rz;
        rz = next;
        for (std::size_t c = 0; c < cells; ++c) dir[c] = z[c] + beta * dir[c];
    }

    // Each face of a free cell on a conductor or a grounded side carries
    // 2 eps (phi - V) out of the cell: per unit length, since the face is
    // one cell long and the centre half a cell from it.
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < nx; ++i) {
            const std::size_t c = at(i, k);
            if (owner[c] >= 0) continue;
            auto face = [&](bool inside, std::size_t neighbour, side boundary) {
                if (!inside) {
                    if (boundary == side::grounded) s.flux_to_the_rest += 2 * eps[c] * phi[c];
                } else if (owner[neighbour] == p.measured) {
                    s.charge += 2 * eps[c] * (p.conductors[p.measured].potential - phi[c]);
                } else if (owner[neighbour] >= 0) {
                    s.flux_to_the_rest += 2 * eps[c] * (phi[c] - p.conductors[owner[neighbour]].potential);
                }
            };
            face(i + 1 < nx, c + 1, p.sides[1]);
            face(i > 0, c - 1, p.sides[0]);
            face(k + 1 < nz, c + nx, p.sides[3]);
            face(k > 0, c - nx, p.sides[2]);
        }
    return s;
}

extrapolation richardson(double coarse, double middle, double fine) {
    extrapolation e;
    const double d1 = coarse - middle, d2 = middle - fine;
    e.value = fine;
    if (d2 == 0 || d1 * d2 <= 0 || std::fabs(d2) >= std::fabs(d1)) return e;
    // With error C h^p, each halving divides the difference of neighbours by
    // 2^p, and the finest grid is d2 / (2^p - 1) from the limit.
    const double ratio = d1 / d2;
    e.order = std::log2(ratio);
    e.finest_error = d2 / (ratio - 1);
    e.value = fine - e.finest_error;
    return e;
}

}  // namespace tolvar::regression::fd
