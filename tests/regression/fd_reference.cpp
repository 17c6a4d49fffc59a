#include "fd_reference.h"

#include <algorithm>
#include <array>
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
    std::array<int, 3> lo, hi;  // [lo, hi) along each axis
};

// The cells of `b`, clipped to the region of `counts` cells a side.
cell_span span_of(const box& b, const box& region, const std::array<int, 3>& counts, int n) {
    cell_span s;
    for (int a = 0; a < 3; ++a) {
        s.lo[a] = std::clamp(cells_to(region.lo[a], b.lo[a], n), 0, counts[a]);
        s.hi[a] = std::clamp(cells_to(region.lo[a], b.hi[a], n), 0, counts[a]);
        if (b.lo[a] > b.hi[a]) throw std::invalid_argument("an inverted box");
    }
    return s;
}

}  // namespace

solution solve(const box_problem& p, int n) {
    std::array<int, 3> counts;
    for (int a = 0; a < 3; ++a) {
        counts[a] = cells_to(p.region.lo[a], p.region.hi[a], n);
        if (counts[a] <= 0) throw std::invalid_argument("an empty region");
    }
    // Cell (i, j, k) is i + j nx + k nx ny; a step along axis a is stride[a].
    const std::array<std::size_t, 3> stride{1, static_cast<std::size_t>(counts[0]),
                                            static_cast<std::size_t>(counts[0]) * counts[1]};
    const std::size_t cells = stride[2] * counts[2];
    auto for_each_cell = [&](const cell_span& s, auto&& f) {
        for (int k = s.lo[2]; k < s.hi[2]; ++k)
            for (int j = s.lo[1]; j < s.hi[1]; ++j)
                for (int i = s.lo[0]; i < s.hi[0]; ++i) f(i * stride[0] + j * stride[1] + k * stride[2]);
    };

    std::vector<double> eps(cells, p.background);
    for (const box_problem::medium& m : p.media)
        for_each_cell(span_of(m.b, p.region, counts, n), [&](std::size_t c) { eps[c] = m.permittivity; });
    std::vector<int> owner(cells, -1);  // the conductor that holds a cell
    for (std::size_t k = 0; k < p.conductors.size(); ++k)
        for_each_cell(span_of(p.conductors[k].b, p.region, counts, n),
                      [&](std::size_t c) { owner[c] = static_cast<int>(k); });
    const cell_span all{{0, 0, 0}, counts};

    // Visits the six faces of a free cell: f(axis, upper, neighbour) with
    // the neighbour's index, or with `cells` when the face is on a side of
    // the region.
    auto for_each_face = [&](std::size_t c, auto&& f) {
        std::size_t rest = c;
        std::array<int, 3> index;
        for (int a = 2; a >= 0; --a) {
            index[a] = static_cast<int>(rest / stride[a]);
            rest %= stride[a];
        }
        for (int a = 0; a < 3; ++a) {
            f(a, true, index[a] + 1 < counts[a] ? c + stride[a] : cells);
            f(a, false, index[a] > 0 ? c - stride[a] : cells);
        }
    };

    // The matrix of the free cells, symmetric and positive definite: a
    // conductor cell is a row of its own with diagonal 1 and no coupling, so
    // its unknown stays 0. up[a][c] couples c with its neighbour above along
    // axis a; a face on a conductor or a grounded side is half a cell from
    // the centre and adds 2 eps to the diagonal. Every term is over h, the
    // cell's side: the flux through a face is h^2 eps grad phi.
    std::array<std::vector<double>, 3> up;
    for (auto& u : up) u.assign(cells, 0);
    std::vector<double> diag(cells, 1), rhs(cells, 0);
    for_each_cell(all, [&](std::size_t c) {
        if (owner[c] >= 0) return;
        double d = 0;
        for_each_face(c, [&](int a, bool upper, std::size_t q) {
            if (q == cells) {
                if (p.sides[2 * a + upper] == side::grounded) d += 2 * eps[c];
            } else if (owner[q] >= 0) {
                d += 2 * eps[c];
                rhs[c] += 2 * eps[c] * p.conductors[owner[q]].potential;
            } else {
                const double coupling = 2 * eps[c] * eps[q] / (eps[c] + eps[q]);
                d += coupling;
                if (upper) up[a][c] = coupling;
            }
        });
        diag[c] = d;
    });

    // A coupling is 0 wherever the neighbour lies beyond the region, so the
    // steps that wrap to the next row or plane add nothing.
    auto multiply = [&](const std::vector<double>& x, std::vector<double>& y) {
        for (std::size_t c = 0; c < cells; ++c) {
            double v = diag[c] * x[c];
            for (int a = 0; a < 3; ++a) {
                if (c + stride[a] < cells) v -= up[a][c] * x[c + stride[a]];
                if (c >= stride[a]) v -= up[a][c - stride[a]] * x[c - stride[a]];
            }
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
        for (int a = 0; a < 3; ++a) {
            if (c < stride[a]) continue;
            const std::size_t below = c - stride[a];
            const double coupling = up[a][below];
            if (coupling == 0) continue;
            double fill = 0;
            for (int b = 0; b < 3; ++b)
                if (b != a) fill += up[b][below];
            d -= coupling * (coupling + keep * fill) / pivot[below];
        }
        pivot[c] = d;
    }
    auto precondition = [&](const std::vector<double>& r, std::vector<double>& z) {
        for (std::size_t c = 0; c < cells; ++c) {
            double v = r[c];
            for (int a = 0; a < 3; ++a)
                if (c >= stride[a]) v += up[a][c - stride[a]] * z[c - stride[a]];
            z[c] = v / pivot[c];
        }
        for (std::size_t c = cells; c-- > 0;) {
            double v = 0;
            for (int a = 0; a < 3; ++a)
                if (c + stride[a] < cells) v += up[a][c] * z[c + stride[a]];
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
    // h^2 eps (phi - V) / (h / 2) out of the cell.
    const double h = 1.0 / n;
    for_each_cell(all, [&](std::size_t c) {
        if (owner[c] >= 0) return;
        for_each_face(c, [&](int a, bool upper, std::size_t q) {
            if (q == cells) {
                if (p.sides[2 * a + upper] == side::grounded) s.flux_to_the_rest += 2 * h * eps[c] * phi[c];
            } else if (owner[q] == p.measured) {
                s.charge += 2 * h * eps[c] * (p.conductors[p.measured].potential - phi[c]);
            } else if (owner[q] >= 0) {
                s.flux_to_the_rest += 2 * h * eps[c] * (phi[c] - p.conductors[owner[q]].potential);
            }
        });
    });
    return s;
}

// The cross-section as a slab one cell thick between reflecting sides: its
// charge over the cell's side is the charge per unit length.
solution solve(const problem& p, int n) {
    const double h = 1.0 / n;
    auto slab = [h](const rect& r) { return box{{r.x0, 0, r.z0}, {r.x1, h, r.z1}}; };
    box_problem b;
    b.region = slab(p.region);
    b.sides = {p.sides[0], p.sides[1], side::reflecting, side::reflecting, p.sides[2], p.sides[3]};
    b.background = p.background;
    for (const medium& m : p.media) b.media.push_back({slab(m.r), m.permittivity});
    for (const conductor& c : p.conductors) b.conductors.push_back({slab(c.r), c.potential});
    b.measured = p.measured;
    solution s = solve(b, n);
    s.charge /= h;
    s.flux_to_the_rest /= h;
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
