// The overlap index of a surface's Gaussian boxes. Only box-face area outside
// every other box is surface; the sampler asks, for each candidate point,
// whether another box holds it (reject) or how many boxes share it on their
// boundaries (keep with probability 1 / count).

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gauss/gaussian_surface.h"
#include "geometry/distance.h"

namespace tolvar {

using sea::epsilon;

namespace {

// Boxes that only touch do not overlap.
bool overlapping(const cuboid_t& a, const cuboid_t& b) { return distance(a, b).value < -epsilon; }

// Whether p lies more than a few tolerances outside box b on some axis.
bool well_outside(const cuboid_t& b, const point3& p) {
    constexpr double margin = 10 * epsilon;
    bool out = false;
    for (int a = 0; a < 3; ++a)
        out = out || p.coord[a].value < b.min.coord[a].value - margin ||
              p.coord[a].value > b.max.coord[a].value + margin;
    return out;
}

// The tolerance of the on-the-line test of a point against an incline side,
// per unit of the side's plan extent |dx| + |dy|.
constexpr double incline_line_tolerance = 0.000001;

}  // namespace

using index_t = gaussian_surface::surface_block_index;

void index_t::initialize(const cuboid_t& box, std::uint64_t max_cells) {
    double extent[3];
    for (int a = 0; a < 3; ++a) extent[a] = box.max.coord[a] - box.min.coord[a];
    cell = 0.1251 * sea::tolerant_min(extent[0], extent[1], extent[2]);
    // A flat or empty box gives no cell edge to divide by: one cell per axis
    // then holds everything, and the overlap tests stay exact.
    const bool flat = !(cell > epsilon);
    if (flat) cell = std::max(1.0, sea::tolerant_max(extent[0], extent[1], extent[2]).value);
    // A wide flat window cut by an eighth of its thickness asks for billions
    // of cells; coarser cells only put more boxes side by side in a cell,
    // and every pair is still tested exactly.
    const auto along = [&](double e) { return std::max(1.0, std::ceil(e / cell)); };
    const double cap = static_cast<double>(std::max<std::uint64_t>(max_cells, 1));
    for (double n = along(extent[0]) * along(extent[1]) * along(extent[2]); !flat && n > cap;
         n = along(extent[0]) * along(extent[1]) * along(extent[2])) {
        int spread = 0;
        for (double e : extent) spread += along(e) > 1.0 ? 1 : 0;
        cell *= std::max(std::pow(n / cap, 1.0 / std::max(spread, 1)), 1.0 + 1e-6);
    }
    grid_box = box;
    cell_count = 1;
    for (int a = 0; a < 3; ++a) {
        cells_per_axis[a] = flat ? 1 : static_cast<std::uint64_t>(std::max(1.0, std::ceil(extent[a] / cell)));
        const double margin = (static_cast<double>(cells_per_axis[a]) * cell - extent[a]) / 2.0;
        grid_box.min.coord[a] -= margin;
        grid_box.max.coord[a] += margin;
        cell_count *= cells_per_axis[a];
    }
    grid.assign(cell_count, {});
}

std::uint64_t index_t::cell_budget(std::size_t boxes) {
    return std::max<std::uint64_t>(std::uint64_t{1} << 17, 16 * static_cast<std::uint64_t>(boxes));
}

void index_t::link(const surface_block& b, const surface_block& q) {
    if (&b == &q || !overlapping(b.shape.outer, q.shape.outer)) return;
    if (overlaps[&b].insert(&q).second) neighbours[&b].push_back({q.shape.outer, &q});
    if (overlaps[&q].insert(&b).second) neighbours[&q].push_back({b.shape.outer, &b});
}

void index_t::insert_with_list(const surface_block& b) {
    overlaps[&b];
    for (const surface_block* q : listed) link(b, *q);
    listed.push_back(&b);
}

void index_t::cells_of(const cuboid_t& B, std::uint64_t (&first)[3], std::uint64_t (&end)[3]) const {
    for (int a = 0; a < 3; ++a) {
        const auto n = static_cast<double>(cells_per_axis[a]);
        const double lo = std::floor((B.min.coord[a] - grid_box.min.coord[a]) / cell);
        const double hi = std::ceil((B.max.coord[a] - grid_box.min.coord[a]) / cell);
        // A box lying wholly beyond the grid still goes into the border cell,
        // so that two such boxes are compared.
        const double f = std::clamp(lo, 0.0, n - 1.0);
        const double e = std::clamp(hi, f + 1.0, n);
        first[a] = static_cast<std::uint64_t>(f);
        end[a] = static_cast<std::uint64_t>(e);
    }
}

void index_t::insert_with_grid(const surface_block& b) {
    if (grid.empty()) {
        insert_with_list(b);
        return;
    }
    std::uint64_t first[3], end[3];
    cells_of(b.shape.outer, first, end);
    overlaps[&b];
    auto cell_at = [&](std::uint64_t i, std::uint64_t j,
                       std::uint64_t k) -> std::vector<const surface_block*>& {
        return grid[(i * cells_per_axis[1] + j) * cells_per_axis[2] + k];
    };
    for (std::uint64_t i = first[0]; i < end[0]; ++i)
        for (std::uint64_t j = first[1]; j < end[1]; ++j)
            for (std::uint64_t k = first[2]; k < end[2]; ++k)
                for (const surface_block* q : cell_at(i, j, k)) {
                    // A pair sharing several cells is compared in the first of
                    // them only.
                    std::uint64_t qf[3], qe[3];
                    cells_of(q->shape.outer, qf, qe);
                    if ((i != first[0] && qf[0] != i) || (j != first[1] && qf[1] != j) ||
                        (k != first[2] && qf[2] != k))
                        continue;
                    link(b, *q);
                }
    for (std::uint64_t i = first[0]; i < end[0]; ++i)
        for (std::uint64_t j = first[1]; j < end[1]; ++j)
            for (std::uint64_t k = first[2]; k < end[2]; ++k) cell_at(i, j, k).push_back(&b);
}

int index_t::count(const point3& p, const surface_piece& piece) const {
    const auto found = neighbours.find(piece.box);
    if (found == neighbours.end() || found->second.empty()) return 1;
    int c = 1;
    for (const neighbour& n : found->second) {
        // A shape lies within its outer box, so a point well outside that box
        // lies well outside the shape too; the margin keeps the tolerance
        // steps of the distance below from ever counting such a point.
        if (well_outside(n.outer, p)) continue;
        const surface_block* q = n.box;
        const double h = manhattan_distance(p, q->shape);
        if (h > epsilon) continue;
        if (h < -epsilon) return -1;
        // p lies on q's boundary.
        if (piece.face < 6) {
            // Faces touching back to back: p is inside the union.
            const int a = static_cast<int>(piece.face % 3);
            const double opposite =
                piece.face < 3 ? q->shape.outer.min.coord[a] : q->shape.outer.max.coord[a];
            if (std::fabs(opposite - p.coord[a]) < epsilon) return -1;
        } else {
            auto [from, to] = q->slanted.equal_range(piece.normal);
            for (auto it = from; it != to; ++it) {
                const incline_t& side = std::get<incline_t>(it->second->plane);
                const double off = (p.coord[0] - side.x) * side.dy - (p.coord[1] - side.y) * side.dx;
                if (std::fabs(off) <
                    (std::fabs(side.dx) + std::fabs(side.dy)) * incline_line_tolerance - epsilon)
                    return -1;
            }
        }
        ++c;
    }
    return c;
}

}  // namespace tolvar
