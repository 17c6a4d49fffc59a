// The overlap index of a surface's Gaussian boxes. Only box-face area outside
// every other box is surface; the sampler asks, for each candidate point,
// whether another box holds it (reject) or how many boxes share it on their
// boundaries (keep with probability 1 / count).

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gauss/gaussian_surface.h"
#include "geometry/distance.h"
#include "spatial/footprint_cells.h"

namespace tolvar {

using sea::epsilon;

namespace {

// Boxes that only touch do not overlap.
bool overlapping(const cuboid_t& a, const cuboid_t& b) { return distance(a, b).value < -epsilon; }

// Two boxes whose outer boxes overlap may still stand apart: the grown
// prisms of two slanted pieces, side by side. No point of one then comes
// within the tolerance of the other, so neither can change the count of a
// point on the other; the margin, far above the rounding of a drawn point,
// keeps every pair that could.
constexpr double apart_margin = 1e-6;
bool shapes_apart(const shape_t& a, const shape_t& b) {
    if (!a.prism() && !b.prism()) return false;
    return manhattan_distance(a, b).value > apart_margin;
}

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
    entered.clear();
    met_by.clear();
}

std::uint64_t index_t::cell_budget(std::size_t boxes) {
    return std::max<std::uint64_t>(std::uint64_t{1} << 17, 16 * static_cast<std::uint64_t>(boxes));
}

void index_t::link(const surface_block& b, const surface_block& q) {
    if (&b == &q || !overlapping(b.shape.outer, q.shape.outer) || shapes_apart(b.shape, q.shape)) return;
    if (overlaps[&b].insert(&q).second) neighbours[&b].push_back({q.shape.outer, &q});
    if (overlaps[&q].insert(&b).second) neighbours[&q].push_back({b.shape.outer, &b});
}

void index_t::insert_with_list(const surface_block& b) {
    // The narrowed lists point into the lists a new box changes.
    narrowed = false;
    flats_cut = false;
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

template <class Visit>
void index_t::for_each_cell_of(const surface_block& b, Visit&& visit) const {
    std::uint64_t first[3], end[3];
    cells_of(b.shape.outer, first, end);
    // A prism is entered only in the cells its footprint crosses: the grown
    // pieces of a large polygon are long slanted slivers whose outer boxes
    // span much of it.
    // A box reaching beyond the grid goes into border cells its footprint
    // does not cross, so that it is still compared: all of its range.
    bool inside = true;
    for (int a = 0; a < 2; ++a)
        inside = inside && b.shape.outer.min.coord[a].value >= grid_box.min.coord[a].value &&
                 b.shape.outer.max.coord[a].value <= grid_box.max.coord[a].value;
    point2 plan[nprism_t::max_vertices];
    const std::size_t corners = inside ? detail::footprint(b.shape, plan) : 0;
    if (corners < 3) {
        for (std::uint64_t i = first[0]; i < end[0]; ++i)
            for (std::uint64_t j = first[1]; j < end[1]; ++j)
                for (std::uint64_t k = first[2]; k < end[2]; ++k)
                    visit((i * cells_per_axis[1] + j) * cells_per_axis[2] + k);
        return;
    }
    const plan_grid g{{grid_box.min.coord[0], grid_box.min.coord[1]}, cell};
    for_each_footprint_column(plan, corners, g, cells_per_axis[0], first[0], end[0], first[1], end[1],
                              [&](std::uint64_t i, std::uint64_t first_j, std::uint64_t end_j) {
                                  for (std::uint64_t j = first_j; j < end_j; ++j)
                                      for (std::uint64_t k = first[2]; k < end[2]; ++k)
                                          visit((i * cells_per_axis[1] + j) * cells_per_axis[2] + k);
                              });
}

void index_t::insert_with_grid(const surface_block& b) {
    if (grid.empty()) {
        insert_with_list(b);
        return;
    }
    narrowed = false;
    flats_cut = false;
    overlaps[&b];
    // Each box met in b's cells, once; the pairs are linked in the order the
    // boxes were entered.
    const auto number = static_cast<std::uint32_t>(entered.size());
    std::vector<std::uint32_t>& met = scratch;
    met.clear();
    for_each_cell_of(b, [&](std::uint64_t c) {
        for (const std::uint32_t q : grid[c]) {
            if (met_by[q] == number + 1) continue;
            met_by[q] = number + 1;
            met.push_back(q);
        }
    });
    std::sort(met.begin(), met.end());
    for (const std::uint32_t q : met) link(b, *entered[q]);
    for_each_cell_of(b, [&](std::uint64_t c) { grid[c].push_back(number); });
    entered.push_back(&b);
    met_by.push_back(0);
}

namespace {

// Whether a point drawn on a piece can come within the `well_outside` margin
// of box b: false only when the piece's bounding box stands farther off on
// some axis. The slack covers the rounding of a drawn point beyond the
// piece's corners.
bool can_come_near(const gaussian_surface::surface_piece& piece, const cuboid_t& b) {
    double lo[3], hi[3];
    if (const rectangle_t* r = std::get_if<rectangle_t>(&piece.plane)) {
        const int a = static_cast<int>(r->face % 3);
        const double at[3] = {r->x, r->y, r->z};
        for (int k = 0; k < 3; ++k) lo[k] = hi[k] = at[k];
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        lo[u] = std::min(at[u], at[u] + r->length1);
        hi[u] = std::max(at[u], at[u] + r->length1);
        lo[v] = std::min(at[v], at[v] + r->length2);
        hi[v] = std::max(at[v], at[v] + r->length2);
    } else if (const triangle_t* t = std::get_if<triangle_t>(&piece.plane)) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min({t->a.coord[k].value, t->b.coord[k].value, t->c.coord[k].value});
            hi[k] = std::max({t->a.coord[k].value, t->b.coord[k].value, t->c.coord[k].value});
        }
        lo[2] = hi[2] = t->z;
    } else if (const incline_t* s = std::get_if<incline_t>(&piece.plane)) {
        lo[0] = std::min(s->x, s->x + s->dx);
        hi[0] = std::max(s->x, s->x + s->dx);
        lo[1] = std::min(s->y, s->y + s->dy);
        hi[1] = std::max(s->y, s->y + s->dy);
        lo[2] = std::min(s->z, s->z + s->height);
        hi[2] = std::max(s->z, s->z + s->height);
    } else {
        return true;
    }
    for (int a = 0; a < 3; ++a) {
        const double reach = 10 * epsilon + 1e-9 * (1.0 + std::fabs(lo[a]) + std::fabs(hi[a]));
        if (hi[a] < b.min.coord[a].value - reach || lo[a] > b.max.coord[a].value + reach) return false;
    }
    return true;
}

const index_t::neighbour& to_neighbour(const index_t::neighbour& n) { return n; }
const index_t::neighbour& to_neighbour(const index_t::neighbour* n) { return *n; }

// The count of p over the neighbours [first, last) of its piece's box, in
// their order: -1 at the first that holds p inside, else one plus those
// whose boundary holds it.
template <class It>
int count_among(const point3& p, const gaussian_surface::surface_piece& piece, It first, It last,
                bool flats_cut) {
    const bool flat = flats_cut && (piece.face == 2 || piece.face == 5);
    int c = 1;
    for (; first != last; ++first) {
        const index_t::neighbour& n = to_neighbour(*first);
        // A shape lies within its outer box, so a point well outside that box
        // lies well outside the shape too; the margin keeps the tolerance
        // steps of the distance below from ever counting such a point.
        if (well_outside(n.outer, p)) continue;
        const gaussian_surface::surface_block* q = n.box;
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
            if (flat) {
                // A face in the same plane: the earlier box draws p.
                const double same =
                    piece.face < 3 ? q->shape.outer.max.coord[a] : q->shape.outer.min.coord[a];
                if (std::fabs(same - p.coord[a]) < epsilon) {
                    if (q->number < piece.box->number) return -1;
                    continue;
                }
            }
        } else {
            auto [from, to] = q->slanted.equal_range(piece.normal);
            for (auto it = from; it != to; ++it) {
                const incline_t& side = it->second;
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

}  // namespace

void index_t::append_near(const surface_piece& piece, std::vector<const neighbour*>& out) const {
    const auto found = neighbours.find(piece.box);
    if (found == neighbours.end()) return;
    for (const neighbour& n : found->second)
        if (can_come_near(piece, n.outer)) out.push_back(&n);
}

int index_t::count(const point3& p, const surface_piece& piece) const {
    if (piece.settled) return 1;
    if (narrowed)
        return count_among(p, piece, near.data() + piece.near_first, near.data() + piece.near_end, flats_cut);
    const auto found = neighbours.find(piece.box);
    if (found == neighbours.end() || found->second.empty()) return 1;
    const neighbour* all = found->second.data();
    return count_among(p, piece, all, all + found->second.size(), flats_cut);
}

}  // namespace tolvar
