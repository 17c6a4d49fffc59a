#pragma once
// The cells of a uniform plan grid that a convex footprint meets. A long
// slanted prism (a sliver of a large polygon) has a bounding box that spans
// many cells its footprint never reaches; entering it in the cells its
// footprint crosses keeps crowded grids sparse.
//
// The answer is conservative: every cell whose closed square meets the
// footprint is given, and a few more within a margin of a thousandth of a
// millionth of the cell edge, so rounding in the crossing points never loses
// a cell. It never leaves the given row range (the object's bounding-box
// cells).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "geometry/point.h"

namespace tolvar {

struct plan_grid {
    double origin[2];  // the grid's minimum corner in x and y
    double cell;       // cell edge
};

// Calls visit(x, first_row, end_row) for each column x in [first_x, end_x)
// with the rows [first_row, end_row) of that column that the convex polygon
// v[0..n) meets, clipped to [row_lo, row_hi). Columns it misses are skipped.
//
// Parts of the footprint beyond the grid count in its border cells, as
// queries beyond the grid are answered from them: the first and last of the
// grid's `columns` reach out without bound, and rows are clamped into range.
template <class Visit>
void for_each_footprint_column(const point2* v, std::size_t n, const plan_grid& g, std::uint64_t columns,
                               std::uint64_t first_x, std::uint64_t end_x, std::uint64_t row_lo,
                               std::uint64_t row_hi, Visit&& visit) {
    const double margin = 1e-9 * g.cell;
    const double unbounded = std::numeric_limits<double>::infinity();
    for (std::uint64_t x = first_x; x < end_x; ++x) {
        const double a = x == 0 ? -unbounded : g.origin[0] + static_cast<double>(x) * g.cell - margin;
        const double b =
            x + 1 >= columns ? unbounded : g.origin[0] + static_cast<double>(x + 1) * g.cell + margin;
        double low = 0.0, high = 0.0;
        bool met = false;
        auto take = [&](double y) {
            if (!met) {
                low = high = y;
                met = true;
            } else {
                low = std::min(low, y);
                high = std::max(high, y);
            }
        };
        for (std::size_t i = 0; i < n; ++i) {
            const point2& p = v[i];
            const point2& q = v[i + 1 == n ? 0 : i + 1];
            const double px = p.coord[0], py = p.coord[1], qx = q.coord[0], qy = q.coord[1];
            if (px >= a && px <= b) take(py);
            // Where the edge crosses the slab's two sides.
            for (double line : {a, b}) {
                if (std::isinf(line)) continue;
                if ((px < line && qx > line) || (qx < line && px > line)) {
                    const double t = (line - px) / (qx - px);
                    take(py + t * (qy - py));
                }
            }
        }
        if (!met) continue;
        const double lo = std::floor((low - margin - g.origin[1]) / g.cell);
        double hi = std::ceil((high + margin - g.origin[1]) / g.cell);
        if (hi <= lo) hi = lo + 1.0;
        if (row_lo >= row_hi) continue;
        // Rows beyond the grid (negative below it) go to the border rows.
        const double first = std::clamp(lo, static_cast<double>(row_lo), static_cast<double>(row_hi - 1));
        const double end = std::clamp(hi, first + 1.0, static_cast<double>(row_hi));
        visit(x, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(end));
    }
}

// The convex polygon v[0..n) grown by `r` in the L-infinity sense (its sum
// with the square of half side r): the convex hull of the corners of the
// squares round its vertices, anticlockwise, into `out`, which holds 8n
// points (n at most 16). Returns the vertex count. A point lies in it exactly when its
// L-infinity distance to the polygon is at most r.
inline std::size_t grown_footprint(const point2* v, std::size_t n, double r, point2* out) {
    // Monotone chain over the 4n corners.
    point2 corners[64];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n && m + 4 <= 64; ++i)
        for (const double dx : {-r, r})
            for (const double dy : {-r, r}) corners[m++] = point2{v[i].coord[0] + dx, v[i].coord[1] + dy};
    std::sort(corners, corners + m, [](const point2& a, const point2& b) {
        return a.coord[0].value < b.coord[0].value ||
               (a.coord[0].value == b.coord[0].value && a.coord[1].value < b.coord[1].value);
    });
    auto cross = [](const point2& o, const point2& a, const point2& b) {
        return (a.coord[0].value - o.coord[0].value) * (b.coord[1].value - o.coord[1].value) -
               (a.coord[1].value - o.coord[1].value) * (b.coord[0].value - o.coord[0].value);
    };
    if (m == 0) return 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
        while (k >= 2 && cross(out[k - 2], out[k - 1], corners[i]) <= 0.0) --k;
        out[k++] = corners[i];
    }
    for (std::size_t i = m - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(out[k - 2], out[k - 1], corners[i]) <= 0.0) --k;
        out[k++] = corners[i];
    }
    return k - 1;
}

}  // namespace tolvar
