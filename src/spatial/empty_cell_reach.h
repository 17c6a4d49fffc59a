#pragma once
// Reach of the empty cells of a uniform grid. A cell whose list is empty
// answers every point with its reach alone, and a point far from every
// conductor would then hop no farther than the reach, however far the
// nearest conductor lies. Here each empty cell gets, instead, a lower bound
// of the cube distance from its centre to every block: no block lies nearer,
// so the empty list stays complete up to that larger reach.
//
// The bound is taken over the parts of the blocks in each cell: per cell, the
// box round the parts of the blocks that meet it (a prism's footprint clipped
// to the cell, not its bounding box). Every block lies in the union of those
// boxes, so the smallest distance to them is a lower bound. The nearest
// occupied cells, found by a chessboard distance transform, hold the
// smallest one; cells farther than `exact_rings` from every occupied cell
// take the distance to the nearest occupied cell instead.
//
// Blocks beyond the grid are moved onto its border cells, coordinate by
// coordinate: that never moves a block farther from a point of the grid.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/distance.h"
#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/wire.h"

namespace tolvar {

struct empty_cell_reach {
    // A box as plain numbers; empty while lo > hi on the first axis.
    struct part_box {
        double lo[3] = {1.0, 0.0, 0.0};
        double hi[3] = {0.0, 0.0, 0.0};
        bool empty() const { return lo[0] > hi[0]; }
        void take(const double l[3], const double h[3]) {
            if (empty()) {
                for (int a = 0; a < 3; ++a) lo[a] = l[a], hi[a] = h[a];
                return;
            }
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], l[a]), hi[a] = std::max(hi[a], h[a]);
        }
    };

    // Cells at most this many cells from an occupied cell get the distance
    // to the blocks' parts; the rest the distance to the occupied cells.
    // Distances in cells stop at `unreached`: such a cell is at least that
    // far from every occupied cell, or there is none.
    static constexpr std::uint16_t exact_rings = 6;
    static constexpr std::uint16_t unreached = std::numeric_limits<std::uint16_t>::max();

    double origin[3] = {0.0, 0.0, 0.0};
    double length = 1.0;
    std::uint64_t n[3] = {1, 1, 1};
    std::vector<part_box> parts;       // by cell
    std::vector<std::uint16_t> rings;  // by cell: chessboard distance to an occupied cell
    bool occupied = false;             // some cell is

    std::uint64_t index(std::uint64_t x, std::uint64_t y, std::uint64_t z) const {
        return (x * n[1] + y) * n[2] + z;
    }
    // Below every rounding of the cell and clip arithmetic, far below any
    // distance that matters to a walk.
    double margin() const { return 1e-9 * length + 1e-9; }

    void start(const double grid_origin[3], double cell_length, const std::uint64_t counts[3]) {
        for (int a = 0; a < 3; ++a) origin[a] = grid_origin[a], n[a] = counts[a];
        length = cell_length;
        parts.assign(n[0] * n[1] * n[2], part_box{});
    }

    // Enters the block's parts in the cells they meet.
    void add(const shape_t& shape) {
        const cuboid_t& box = shape.outer;
        const double m = margin();
        std::uint64_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            const double top = static_cast<double>(n[a]);
            const double f = std::floor((box.min.coord[a] - m - origin[a]) / length);
            const double c = std::ceil((box.max.coord[a] + m - origin[a]) / length);
            lo[a] = static_cast<std::uint64_t>(std::clamp(f, 0.0, top - 1.0));
            hi[a] = static_cast<std::uint64_t>(std::clamp(c, static_cast<double>(lo[a]) + 1.0, top));
        }
        double l[3], h[3];
        auto enter = [&](std::uint64_t x, std::uint64_t y) {
            for (std::uint64_t z = lo[2]; z < hi[2]; ++z) {
                l[2] = box.min.coord[2];
                h[2] = box.max.coord[2];
                if (limit(2, z, l[2], h[2])) parts[index(x, y, z)].take(l, h);
            }
        };
        if (shape.prism() == nullptr) {
            for (std::uint64_t x = lo[0]; x < hi[0]; ++x)
                for (std::uint64_t y = lo[1]; y < hi[1]; ++y) {
                    const std::uint64_t pos[2] = {x, y};
                    bool met = true;
                    for (int a = 0; a < 2; ++a) {
                        l[a] = box.min.coord[a];
                        h[a] = box.max.coord[a];
                        met = limit(a, pos[a], l[a], h[a]) && met;
                    }
                    if (met) enter(x, y);
                }
            return;
        }
        // A prism's footprint is cut to each column, then to each row of the
        // column that the cut part spans.
        point2 outline[nprism_t::max_vertices];
        polygon whole;
        whole.size = detail::footprint(shape, outline);
        for (std::size_t i = 0; i < whole.size; ++i) {
            whole.x[i] = outline[i].coord[0];
            whole.y[i] = outline[i].coord[1];
        }
        for (std::uint64_t x = lo[0]; x < hi[0]; ++x) {
            polygon column = whole;
            cut_to(column, 0, x);
            if (column.size == 0) continue;
            const double y0 = *std::min_element(column.y, column.y + column.size);
            const double y1 = *std::max_element(column.y, column.y + column.size);
            const double top = static_cast<double>(n[1]);
            const double f = std::floor((y0 - m - origin[1]) / length);
            const double c = std::ceil((y1 + m - origin[1]) / length);
            const auto first = static_cast<std::uint64_t>(std::clamp(f, 0.0, top - 1.0));
            const auto end = static_cast<std::uint64_t>(std::clamp(c, static_cast<double>(first) + 1.0, top));
            for (std::uint64_t y = first; y < end; ++y) {
                polygon cell = column;
                cut_to(cell, 1, y);
                if (cell.size == 0) continue;
                l[0] = *std::min_element(cell.x, cell.x + cell.size) - m;
                h[0] = *std::max_element(cell.x, cell.x + cell.size) + m;
                l[1] = *std::min_element(cell.y, cell.y + cell.size) - m;
                h[1] = *std::max_element(cell.y, cell.y + cell.size) + m;
                for (int a = 0; a < 2; ++a) {
                    const double grid_first = origin[a];
                    const double grid_last = origin[a] + static_cast<double>(n[a]) * length;
                    l[a] = std::clamp(l[a], grid_first, grid_last);
                    h[a] = std::clamp(h[a], grid_first, grid_last);
                }
                enter(x, y);
            }
        }
    }

    // The chessboard distance, in cells, from every cell to the nearest
    // occupied one (two chamfer passes over the 26 neighbours).
    void transform() {
        rings.assign(parts.size(), unreached);
        occupied = false;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (!parts[i].empty()) rings[i] = 0, occupied = true;
        for (int pass = 0; pass < 2; ++pass) {
            const long long step = pass == 0 ? 1 : -1;
            const long long nx = static_cast<long long>(n[0]), ny = static_cast<long long>(n[1]),
                            nz = static_cast<long long>(n[2]);
            for (long long i = 0; i < nx; ++i) {
                const long long x = pass == 0 ? i : nx - 1 - i;
                for (long long j = 0; j < ny; ++j) {
                    const long long y = pass == 0 ? j : ny - 1 - j;
                    for (long long k = 0; k < nz; ++k) {
                        const long long z = pass == 0 ? k : nz - 1 - k;
                        std::uint16_t& r = rings[index(x, y, z)];
                        if (r == 0) continue;
                        // The 13 neighbours already visited in this pass.
                        for (long long dx = -1; dx <= 0; ++dx)
                            for (long long dy = -1; dy <= 1; ++dy)
                                for (long long dz = -1; dz <= 1; ++dz) {
                                    if (dx == 0 && (dy > 0 || (dy == 0 && dz >= 0))) continue;
                                    const long long a = x + dx * step, b = y + dy * step, c = z + dz * step;
                                    if (a < 0 || a >= nx || b < 0 || b >= ny || c < 0 || c >= nz) continue;
                                    const std::uint16_t v = rings[index(a, b, c)];
                                    if (v != unreached && v + 1 < r) r = static_cast<std::uint16_t>(v + 1);
                                }
                    }
                }
            }
        }
    }

    // A lower bound of the cube distance from the centre of cell (x, y, z)
    // to every block entered; `fallback` when no block was.
    double lower_bound(std::uint64_t x, std::uint64_t y, std::uint64_t z, double fallback) const {
        const std::uint16_t k = rings[index(x, y, z)];
        if (!occupied) return fallback;
        if (k == 0) return 0.0;
        double best = (static_cast<double>(k) - 0.5) * length;
        if (k <= exact_rings) {
            // Only the occupied cells of ring k can hold the nearest part: a
            // part in ring j lies between (j - 1/2) L and (j + 1/2) L away.
            double c[3];
            const std::uint64_t pos[3] = {x, y, z};
            for (int a = 0; a < 3; ++a) c[a] = origin[a] + (static_cast<double>(pos[a]) + 0.5) * length;
            std::uint64_t lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                lo[a] = pos[a] >= k ? pos[a] - k : 0;
                hi[a] = std::min<std::uint64_t>(pos[a] + k + 1, n[a]);
            }
            double nearest = std::numeric_limits<double>::infinity();
            auto visit = [&](std::uint64_t i, std::uint64_t j, std::uint64_t l) {
                const part_box& b = parts[index(i, j, l)];
                if (b.empty()) return;
                double d = 0.0;
                for (int a = 0; a < 3; ++a) d = std::max({d, b.lo[a] - c[a], c[a] - b.hi[a]});
                nearest = std::min(nearest, d);
            };
            for (std::uint64_t i = lo[0]; i < hi[0]; ++i)
                for (std::uint64_t j = lo[1]; j < hi[1]; ++j) {
                    if (i + k == x || i == x + k || j + k == y || j == y + k) {
                        for (std::uint64_t l = lo[2]; l < hi[2]; ++l) visit(i, j, l);
                    } else {
                        // Inside the ring's x and y faces only its two z ends lie on it.
                        if (z >= k) visit(i, j, z - k);
                        if (z + k < n[2]) visit(i, j, z + k);
                    }
                }
            best = std::max(best, nearest);
        }
        // Parts may stand out of their cells by twice the margin, so a part
        // of ring k + 1 may lie up to four margins nearer than ring k's.
        return best - 4.0 * margin();
    }

private:
    // The range [l, h] on axis a cut to cell `pos` of that axis, the border
    // cells reaching out without bound, then kept within the grid; false when
    // nothing is left (a block that ends within the margin of the cell).
    bool limit(int a, std::uint64_t pos, double& l, double& h) const {
        const double from = origin[a] + static_cast<double>(pos) * length;
        const double to = from + length;
        const double first = origin[a], last = origin[a] + static_cast<double>(n[a]) * length;
        if (pos > 0) l = std::max(l, from);
        if (pos + 1 < n[a]) h = std::min(h, to);
        l = std::clamp(l, first, last);
        h = std::clamp(h, first, last);
        return l <= h;
    }

    // A convex outline; each cut by a line adds at most one vertex.
    struct polygon {
        double x[nprism_t::max_vertices + 4];
        double y[nprism_t::max_vertices + 4];
        std::size_t size = 0;
    };

    // Cuts the outline to the slab of cell `pos` on axis a (0: x, 1: y),
    // grown by the margin; the border cells reach out without bound.
    void cut_to(polygon& p, int a, std::uint64_t pos) const {
        const double from = origin[a] + static_cast<double>(pos) * length;
        if (pos > 0) cut(p, a, from - margin(), true);
        if (pos + 1 < n[a]) cut(p, a, from + length + margin(), false);
    }

    // Sutherland-Hodgman: keeps the part of p on or above (`keep_above`) or
    // on or below the line where coordinate a equals `line`.
    static void cut(polygon& p, int a, double line, bool keep_above) {
        if (p.size == 0) return;
        const double* v = a == 0 ? p.x : p.y;
        auto inside = [&](std::size_t i) { return keep_above ? v[i] >= line : v[i] <= line; };
        polygon out;
        for (std::size_t i = 0; i < p.size; ++i) {
            const std::size_t j = i + 1 == p.size ? 0 : i + 1;
            const bool in_i = inside(i), in_j = inside(j);
            if (in_i) {
                out.x[out.size] = p.x[i];
                out.y[out.size] = p.y[i];
                ++out.size;
            }
            if (in_i != in_j) {
                const double t = (line - v[i]) / (v[j] - v[i]);
                out.x[out.size] = a == 0 ? line : p.x[i] + t * (p.x[j] - p.x[i]);
                out.y[out.size] = a == 0 ? p.y[i] + t * (p.y[j] - p.y[i]) : line;
                ++out.size;
            }
        }
        p = out;
    }
};

}  // namespace tolvar
