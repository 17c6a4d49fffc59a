// Drawing the start point of a walk: a face piece by area, a uniform point
// on it, rejection inside other boxes and outside a Neumann window, a fair
// share on boundaries several boxes have in common, and a rejection step
// against the pdf of "--gauss-type". The weight 1 / pdf, together with the
// trials and pdf sums of the calls, makes mean weight x total area x
// (pdf sum / trials) an unbiased estimate of the area of the union.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gauss/gaussian_surface.h"
#include "gauss/update_dist.h"
#include "geometry/distance.h"
#include "support/configure.h"
#include "support/format_message.h"

namespace tolvar {

using sea::epsilon;

namespace {

bool in_box(const cuboid_t& b, const point3& p) {
    for (int a = 0; a < 3; ++a) {
        if (!(b.min.coord[a].value <= p.coord[a].value + epsilon)) return false;
        if (!(p.coord[a].value <= b.max.coord[a].value + epsilon)) return false;
    }
    return true;
}

// Whether the dielectric block's shape holds p. Prisms hold only points
// strictly inside their outline.
bool holds(const shape_t& s, const point3& p) {
    if (!in_box(s.outer, p)) return false;
    return visit_primitive(s, overloaded{
                                  [](const cuboid_t&) { return true; },
                                  [&](const cylinder_t& c) {
                                      if (!(p.coord[2].value + epsilon >= c.z - c.half_height)) return false;
                                      if (!(p.coord[2].value <= c.z + c.half_height + epsilon)) return false;
                                      const double dx = p.coord[0] - c.x, dy = p.coord[1] - c.y;
                                      return dx * dx + dy * dy - epsilon <= c.radius * c.radius;
                                  },
                                  [&](const nprism_t& prism) {
                                      if (!(p.coord[2].value + epsilon >= prism.z0.value &&
                                            p.coord[2].value <= prism.z1.value + epsilon))
                                          return false;
                                      const std::size_t n = std::min(prism.count, nprism_t::max_vertices);
                                      if (n < 3) return false;
                                      int positive = 0, negative = 0, sides = 0;
                                      for (std::size_t i = 0; i < n; ++i) {
                                          const point2& a = prism.vertices[i];
                                          const point2& b = prism.vertices[(i + 1) % n];
                                          // A repeated vertex (a triangle is read as four
                                          // vertices, its first twice) has no side.
                                          if (std::fabs(b.coord[0].value - a.coord[0].value) < epsilon &&
                                              std::fabs(b.coord[1].value - a.coord[1].value) < epsilon)
                                              continue;
                                          ++sides;
                                          const double cross =
                                              (b.coord[0] - a.coord[0]) * (p.coord[1] - a.coord[1]) -
                                              (b.coord[1] - a.coord[1]) * (p.coord[0] - a.coord[0]);
                                          if (cross > epsilon)
                                              ++positive;
                                          else if (cross < -epsilon)
                                              ++negative;
                                      }
                                      return sides >= 3 && (positive == sides || negative == sides);
                                  },
                              });
}

}  // namespace

double gaussian_surface::layer_permittivity(double z) const {
    const dielectric_layers& layers = layout->layers;
    const std::uint64_t code = layers.locate(z);
    if (code >= dielectric_layers::interface_code) {
        const std::size_t i = code - dielectric_layers::interface_code;
        return (layers.eps[i].value + layers.eps[i - 1].value) / 2.0;
    }
    return layers.eps[code - dielectric_layers::inside_code].value;
}

double gaussian_surface::cell_permittivity(const point3& p, bool by_box) const {
    // The grid cell of p, clamped into the grid; a grid without cells or
    // without entries (no conformal dielectric) leaves the stratified layers
    // alone.
    if (medium_grid != nullptr && medium_grid->entry_count() > 0 && medium_grid->cell_count > 0 &&
        medium_grid->cell_length > 0.0) {
        std::uint64_t at[3];
        const std::uint64_t counts[3] = {medium_grid->nx, medium_grid->ny, medium_grid->nz};
        for (int a = 0; a < 3; ++a) {
            const double f =
                std::floor((p.coord[a] - medium_grid->grid_box.min.coord[a]) / medium_grid->cell_length);
            at[a] = static_cast<std::uint64_t>(std::clamp(f, 0.0, static_cast<double>(counts[a] - 1)));
        }
        // The block of the largest sequence number that holds p: the latest
        // conformal block wins where blocks overlap.
        const medium_block* best = nullptr;
        for (auto it = medium_grid->cell_begin(at[0], at[1], at[2]);
             it != medium_grid->cell_end(at[0], at[1], at[2]); ++it) {
            const medium_block* b = *it;
            if (best != nullptr && b->conformal_index <= best->conformal_index) continue;
            if (by_box ? in_box(b->shape.outer, p) : holds(b->shape, p)) best = b;
        }
        if (best != nullptr) return best->medium->permittivity;
    }
    return layer_permittivity(p.coord[2]);
}

double gaussian_surface::permittivity_at(const point3& p) const { return cell_permittivity(p, false); }

std::string gaussian_surface::sampling_failure_warning(const wire_net& master) {
    const std::string text = sea::format_message(
        "WARNING: (Geometry) no start point of net %s was accepted in %lld trials on its Gaussian "
        "surface.\n",
        master.name.c_str(), static_cast<long long>(max_trials));
    return text;
}

void gaussian_surface::build_piece_guide() {
    piece_guide.clear();
    const std::size_t n = cum_area.size();
    const bool finite =
        std::all_of(cum_area.begin(), cum_area.end(), [](double v) { return std::isfinite(v); });
    // A bisection over a table out of order may stop anywhere: only over a
    // sorted one does every way of searching find the same piece.
    if (n == 0 || n > std::numeric_limits<std::uint32_t>::max() || !finite ||
        !std::is_sorted(cum_area.begin(), cum_area.end()))
        return;
    piece_guide.resize(n);
    std::size_t i = 0;
    for (std::size_t g = 0; g < n; ++g) {
        const double step = static_cast<double>(g) / static_cast<double>(n);
        while (i + 1 < n && cum_area[i] < step) ++i;
        piece_guide[g] = static_cast<std::uint32_t>(i);
    }
}

std::size_t gaussian_surface::piece_of(double u) const {
    const std::size_t n = cum_area.size();
    if (piece_guide.size() != n) {
        const auto chosen = std::lower_bound(cum_area.begin(), cum_area.end(), u);
        return std::min<std::size_t>(static_cast<std::size_t>(chosen - cum_area.begin()), n - 1);
    }
    // The guide's piece may lie a rounding beyond the answer (u * n rounded
    // up to the next step) or short of it: step down while the piece below
    // still reaches u, then up while this one falls short.
    const std::size_t g = std::min(static_cast<std::size_t>(u * static_cast<double>(n)), n - 1);
    const double* cum = cum_area.data();
    std::size_t i = piece_guide[g];
    while (i > 0 && !(cum[i - 1] < u)) --i;
    while (i < n && cum[i] < u) ++i;
    return std::min(i, n - 1);
}

surface_point_info gaussian_surface::get_random_point(Sea::Random& rng) const {
    surface_point_info info;
    const configure::gauss_arg::gauss_kind kind = config->gauss.gauss_type;
    const cuboid_t& window = layout->raw.window.window;
    // A surface without pieces (never built, or invalid) has nothing to draw.
    if (pieces.empty() || cum_area.size() != pieces.size()) return info;

    while (info.trials < max_trials) {
        ++info.trials;
        const surface_piece& piece = pieces[piece_of(rng())];

        const double u2 = rng(), u3 = rng();
        point3 p;
        // A piece is a rectangle, a triangle or an incline.
        if (const rectangle_t* r = std::get_if<rectangle_t>(&piece.plane)) {
            const int a = static_cast<int>(r->face % 3);
            p = {r->x, r->y, r->z};
            p.coord[(a + 1) % 3] += u2 * r->length1;
            p.coord[(a + 2) % 3] += u3 * r->length2;
        } else if (const triangle_t* t = std::get_if<triangle_t>(&piece.plane)) {
            const point2 d = t->b + (t->c - t->b) * u2;
            const point2 q = t->a + (d - t->a) * std::sqrt(u3);
            p = {q.coord[0], q.coord[1], t->z};
        } else {
            const incline_t& s = std::get<incline_t>(piece.plane);
            p = {s.x + u2 * s.dx, s.y + u2 * s.dy, s.z + u3 * s.height};
        }

        if (piece.box->outside_window && !in_box(window, p)) continue;
        const int c = index.count(p, piece);
        if (c < 0) continue;
        if (rng() * c > 1.0) continue;

        const double e = permittivity_at(p);
        const double h = manhattan_distance(p, *piece.box->gauss->shape);
        const double h_pdf = std::max(h, pdf_distance_floor);
        double pdf;
        switch (kind) {
            case configure::gauss_arg::gauss_default:
            case configure::gauss_arg::gauss_diel:
                pdf = e;
                break;
            case configure::gauss_arg::gauss_uniform:
                pdf = 1.0;
                break;
            case configure::gauss_arg::gauss_dist:
                pdf = 1.0 / h_pdf;
                break;
            case configure::gauss_arg::gauss_both:
                pdf = e / h_pdf;
                break;
            default:
                pdf = 0.0;
                break;
        }
        info.pdf_sum += pdf;
        if (!(rng() * pdf_max <= pdf)) continue;

        info.face = piece.face;
        info.distance = h;
        info.normal = piece.normal;
        info.gauss = piece.box->gauss;
        info.weight = 1.0 / pdf;
        info.point = p;
        info.permittivity = e;
        if (piece.face == 6) {
            // An incline counts as an x face in proportion to its projection on
            // the x-normal plane, which is how its area was measured.
            const double nx = piece.normal.coord[0], ny = piece.normal.coord[1];
            if (std::fabs(nx) > (std::fabs(nx) + std::fabs(ny)) * rng())
                info.face = nx <= 0.0 ? 3 : 0;
            else
                info.face = ny <= 0.0 ? 4 : 1;
        }
        return info;
    }
    info.gauss = nullptr;
    info.weight = 0.0;
    return info;
}

}  // namespace tolvar
