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

// The index of the face of `faces` at x, clamped to the span of faces; x
// within the span must lie on a face.
int face_at(const std::vector<double>& faces, double x) {
    if (x <= faces.front()) return 0;
    if (x >= faces.back()) return static_cast<int>(faces.size()) - 1;
    const auto above = std::lower_bound(faces.begin(), faces.end(), x);
    const auto below = above - 1;
    const auto nearest = x - *below < *above - x ? below : above;
    const double width = std::min(*above - *below, 1.0);
    if (std::fabs(*nearest - x) > 1e-9 * width)
        throw std::invalid_argument("an edge at " + std::to_string(x) + " does not lie on a face of cells");
    return static_cast<int>(nearest - faces.begin());
}

// The cells of `b`, clipped to the grid.
cell_span span_of(const box& b, const grid& g) {
    cell_span s;
    for (int a = 0; a < 3; ++a) {
        if (b.lo[a] > b.hi[a]) throw std::invalid_argument("an inverted box");
        s.lo[a] = face_at(g.faces[a], b.lo[a]);
        s.hi[a] = face_at(g.faces[a], b.hi[a]);
    }
    return s;
}

}  // namespace

solution solve(const box_problem& p, int n) {
    // Every face must lie on the uniform grid, inside the region or not.
    auto check = [&](const box& b) {
        for (int a = 0; a < 3; ++a) {
            cells_to(p.region.lo[a], b.lo[a], n);
            cells_to(p.region.lo[a], b.hi[a], n);
        }
    };
    for (const box_problem::medium& m : p.media) check(m.b);
    for (const box_problem::conductor& c : p.conductors) check(c.b);
    grid g;
    for (int a = 0; a < 3; ++a) {
        const int count = cells_to(p.region.lo[a], p.region.hi[a], n);
        if (count <= 0) throw std::invalid_argument("an empty region");
        for (int i = 0; i <= count; ++i) g.faces[a].push_back(p.region.lo[a] + static_cast<double>(i) / n);
        g.faces[a].back() = p.region.hi[a];
    }
    return solve(p, g);
}

solution solve(const box_problem& p, const grid& g) {
    std::array<int, 3> counts;
    for (int a = 0; a < 3; ++a) {
        const std::vector<double>& f = g.faces[a];
        counts[a] = static_cast<int>(f.size()) - 1;
        if (counts[a] <= 0) throw std::invalid_argument("an empty region");
        if (std::fabs(f.front() - p.region.lo[a]) > 1e-12 || std::fabs(f.back() - p.region.hi[a]) > 1e-12)
            throw std::invalid_argument("a grid that does not span the region");
        for (int i = 0; i < counts[a]; ++i)
            if (!(f[i + 1] > f[i])) throw std::invalid_argument("cell faces that do not increase");
    }
    // Widths of the cells along each axis.
    std::array<std::vector<double>, 3> width;
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < counts[a]; ++i) width[a].push_back(g.faces[a][i + 1] - g.faces[a][i]);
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
        for_each_cell(span_of(m.b, g), [&](std::size_t c) { eps[c] = m.permittivity; });
    std::vector<int> owner(cells, -1);  // the conductor that holds a cell
    for (std::size_t k = 0; k < p.conductors.size(); ++k)
        for_each_cell(span_of(p.conductors[k].b, g), [&](std::size_t c) { owner[c] = static_cast<int>(k); });
    const cell_span all{{0, 0, 0}, counts};

    // Visits the six faces of a free cell: f(axis, upper, neighbour, area,
    // half) with the neighbour's index, or with `cells` when the face is on a
    // side of the region; the face's area and the distance from the centre
    // to it.
    auto for_each_face = [&](std::size_t c, auto&& f) {
        std::size_t rest = c;
        std::array<int, 3> index;
        for (int a = 2; a >= 0; --a) {
            index[a] = static_cast<int>(rest / stride[a]);
            rest %= stride[a];
        }
        for (int a = 0; a < 3; ++a) {
            const int b = (a + 1) % 3, d = (a + 2) % 3;
            const double area = width[b][index[b]] * width[d][index[d]];
            const double half = width[a][index[a]] / 2;
            f(a, true, index[a] + 1 < counts[a] ? c + stride[a] : cells, area, half);
            f(a, false, index[a] > 0 ? c - stride[a] : cells, area, half);
        }
    };
    // The half width of cell q along axis a.
    auto half_width = [&](std::size_t q, int a) {
        std::size_t rest = q;
        for (int b = 2; b > a; --b) rest %= stride[b];
        return width[a][rest / stride[a]] / 2;
    };

    // The matrix of the free cells, symmetric and positive definite: a
    // conductor cell is a row of its own with diagonal 1 and no coupling, so
    // its unknown stays 0. up[a][c] couples c with its neighbour above along
    // axis a: the face's area over the two half cells' resistances in
    // series. A face on a conductor or a grounded side is half a cell from
    // the centre.
    std::array<std::vector<double>, 3> up;
    for (auto& u : up) u.assign(cells, 0);
    std::vector<double> diag(cells, 1), rhs(cells, 0);
    for_each_cell(all, [&](std::size_t c) {
        if (owner[c] >= 0) return;
        double d = 0;
        for_each_face(c, [&](int a, bool upper, std::size_t q, double area, double half) {
            if (q == cells) {
                if (p.sides[2 * a + upper] == side::grounded) d += area * eps[c] / half;
            } else if (owner[q] >= 0) {
                d += area * eps[c] / half;
                rhs[c] += area * eps[c] / half * p.conductors[owner[q]].potential;
            } else {
                const double beyond = half_width(q, a);
                const double coupling = area / (half / eps[c] + beyond / eps[q]);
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
    // area eps (phi - V) / half out of the cell.
    for_each_cell(all, [&](std::size_t c) {
        if (owner[c] >= 0) return;
        for_each_face(c, [&](int a, bool upper, std::size_t q, double area, double half) {
            const double conductance = area * eps[c] / half;
            if (q == cells) {
                if (p.sides[2 * a + upper] == side::grounded) s.flux_to_the_rest += conductance * phi[c];
            } else if (owner[q] == p.measured) {
                s.charge += conductance * (p.conductors[p.measured].potential - phi[c]);
            } else if (owner[q] >= 0) {
                s.flux_to_the_rest += conductance * (phi[c] - p.conductors[owner[q]].potential);
            }
        });
    });
    return s;
}

std::vector<double> graded_faces(double lo, double hi, std::vector<double> marks, double finest,
                                 double growth, double coarsest) {
    if (!(lo < hi) || !(finest > 0) || !(growth >= 1) || !(coarsest >= finest))
        throw std::invalid_argument("a grading that does not describe cells");
    std::sort(marks.begin(), marks.end());
    std::vector<double> ends{lo};
    for (double m : marks)
        if (m > lo && m < hi) ends.push_back(m);
    ends.push_back(hi);
    // The widths from a fine end over `length`, growing toward `coarsest`.
    auto widths_over = [&](double length) {
        std::vector<double> w;
        double sum = 0, next = finest;
        while (sum + 0.5 * next < length) {
            w.push_back(next);
            sum += next;
            next = std::min(next * growth, coarsest);
        }
        if (w.empty()) w.push_back(length);
        for (double& x : w) x *= length / (sum > 0 ? sum : length);
        return w;
    };
    std::vector<double> faces{lo};
    for (std::size_t r = 0; r + 1 < ends.size(); ++r) {
        const double a = ends[r], b = ends[r + 1], length = b - a;
        const bool fine_low = r > 0, fine_high = r + 2 < ends.size();
        std::vector<double> w;
        if (fine_low && fine_high) {
            // Fine at both ends: two halves graded toward the middle.
            std::vector<double> half = widths_over(length / 2);
            w = half;
            w.insert(w.end(), half.rbegin(), half.rend());
        } else {
            w = widths_over(length);
            if (fine_high) std::reverse(w.begin(), w.end());
        }
        double x = a;
        for (std::size_t i = 0; i + 1 < w.size(); ++i) faces.push_back(x += w[i]);
        faces.push_back(b);
    }
    return faces;
}

grid refined(const grid& g, int parts) {
    grid fine;
    for (int a = 0; a < 3; ++a) {
        const std::vector<double>& f = g.faces[a];
        fine.faces[a].push_back(f.front());
        for (std::size_t i = 0; i + 1 < f.size(); ++i) {
            for (int k = 1; k < parts; ++k)
                fine.faces[a].push_back(f[i] + (f[i + 1] - f[i]) * static_cast<double>(k) / parts);
            fine.faces[a].push_back(f[i + 1]);
        }
    }
    return fine;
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

std::vector<extrapolation> richardson_sequence(const std::vector<double>& values) {
    std::vector<extrapolation> e;
    for (std::size_t i = 0; i + 2 < values.size(); ++i)
        e.push_back(richardson(values[i], values[i + 1], values[i + 2]));
    return e;
}

}  // namespace tolvar::regression::fd
