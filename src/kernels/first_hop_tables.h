#pragma once
// The first hop of a walk through pre-computed tables: from the start point
// on the Gaussian surface, the centre of the cube, to a panel drawn from the
// first-hop table of the start face's axis. Its weight turns the walk into an
// estimate of the flux through the surface: the walk weight is multiplied by
// the permittivity at the centre and by the table's weight value per unit
// edge, and signed by the side of the cube the hop lands on. For the
// correlated walk types the hop record then shares the weight among the
// mirror images of the hop, in proportion to their panels' probabilities.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "kernels/cumulative_search.h"
#include "kernels/hop_context.h"
#include "kernels/hop_record.h"
#include "kernels/table_transfer.h"
#include "tables/table_database.h"

namespace tolvar {

template <class T>
using weight_table = table_database::table_data<table_type::wvt, 3, T>;
template <std::size_t N, class T>
using panel_table = table_database::table_data<table_type::gft, N, T>;

// The panel of the image of panel n across the plane x = y, in a table of
// G panels per edge: the same row and column on the face the exchange maps
// to (+x and +y, -x and -y), row and column exchanged on the z faces. Its
// own inverse; -1 for an n beyond the six faces.
std::int64_t mirrored_idx(std::uint64_t n, int g) noexcept;

// The panel of the image of panel n across the cube's mid-plane z = 0: the
// same row and column on the other z face, the row (which runs along z)
// reversed on the side faces. Its own inverse; n < 6 G^2.
std::uint64_t z_mirrored_idx(std::uint64_t n, int g) noexcept;

// Probability of panel n of a cumulative table, the difference taken in the
// table's own precision.
template <class T>
inline double panel_pdf(const T* cdf, std::size_t n) noexcept {
    const T p = n == 0 ? cdf[0] : static_cast<T>(cdf[n] - cdf[n - 1]);
    return static_cast<double>(p);
}

// The probability of panel n as the hop draws it: from one table, or from
// the blend (1 - t) first + t second.
template <class T>
inline double drawn_pdf(const T* cdf, const T* cdf2, const table_choice& choice, std::size_t n) noexcept {
    if (choice.single) return panel_pdf(cdf, n);
    return (1.0 - choice.blend) * panel_pdf(cdf, n) + choice.blend * panel_pdf(cdf2, n);
}

// The probabilities a, b, c, d by which the hop record shares the weight
// among the images of panel n drawn for start axis `axis`: the panel, its
// image across the mid-plane, its image across x = y, and that image's image
// across the mid-plane, each as the hop draws it (the blend when the index
// blends). An x or y start face writes them only for the walk types whose
// images cross the mid-plane (P8, P16); a z start face for every type, its
// first image lying across the mid-plane.
template <class T>
void set_image_pdfs(hop_context& ctx, const T* cdf, const T* cdf2, const table_choice& choice, int g,
                    std::size_t n, std::uint64_t axis) {
    const auto mirror = static_cast<std::size_t>(mirrored_idx(n, g));
    double* p = ctx.hop.image_pdf;
    if (axis != 2 && image_count(ctx.walk_type, ctx.mirrored_walk) < 7) {
        p[0] = p[1] = drawn_pdf(cdf, cdf2, choice, n);
        p[2] = p[3] = drawn_pdf(cdf, cdf2, choice, mirror);
        return;
    }
    p[0] = drawn_pdf(cdf, cdf2, choice, n);
    p[1] = drawn_pdf(cdf, cdf2, choice, z_mirrored_idx(n, g));
    p[2] = drawn_pdf(cdf, cdf2, choice, mirror);
    p[3] = drawn_pdf(cdf, cdf2, choice, z_mirrored_idx(mirror, g));
}

// The weight factor of a first hop: on the walk group's first walk the walk
// weight is multiplied by the permittivity at the centre and by the table's
// weight value of the start axis per unit edge (blended when the layer index
// blends); a further walk of the group restarted from the same start point
// keeps the magnitude it was given and is signed by the hop record.
template <class T>
void set_wvt(hop_context& ctx, const weight_table<T>& wvt, const weight_table<T>& wvt2,
             const table_choice& choice, double half_size, std::uint64_t axis, double centre_eps) {
    if (ctx.restarted) {
        ctx.weight = std::fabs(ctx.weight);
        return;
    }
    const double value = choice.single ? static_cast<double>(wvt[axis])
                                       : (1.0 - choice.blend) * static_cast<double>(wvt[axis]) +
                                             choice.blend * static_cast<double>(wvt2[axis]);
    const double w = value / (2.0 * half_size);
    ctx.weight = (centre_eps * w) * ctx.weight;
}

// The first hop once its panel n is drawn (from `gft`, or from its blend
// with `gft2`): image probabilities, decode,
// weight factor and the hop record, which moves the walker and counts the
// hop. Takes no draw.
template <std::size_t N, class T>
void first_hop_to_panel(hop_context& ctx, const panel_table<N, T>& gft, const panel_table<N, T>& gft2,
                        std::size_t n, const weight_table<T>& wvt, const weight_table<T>& wvt2,
                        const table_choice& choice, double half_size, double centre_eps) {
    constexpr int g = panels_per_edge(N);
    const std::uint64_t axis = ctx.start_face % 3;
    set_image_pdfs(ctx, gft.data(), gft2.data(), choice, g, n, axis);
    basic_point<double, 3> offset = table_offset(n, g);
    if (choice.mirrored) offset[2] = -offset[2];
    set_wvt(ctx, wvt, wvt2, choice, half_size, axis, centre_eps);
    // The hop record works in a frame whose start normal is x or z.
    if (axis == 1) std::swap(offset[0], offset[1]);
    calculate_offset(ctx, offset, 2, axis);
    complete_hop_record(ctx, half_size, true);
}

// The first hop through the first-hop table `gft` of the start face's axis
// and the weight table `wvt` (`gft2` and `wvt2` the blend partners, the same
// tables when there are none). One engine output. The cube of a first step
// is never turned.
template <std::size_t N, class T>
void transfer_table_first(hop_context& ctx, const panel_table<N, T>& gft, const panel_table<N, T>& gft2,
                          const weight_table<T>& wvt, const weight_table<T>& wvt2, const table_choice& choice,
                          sea::double_wrapper half_size, double centre_eps, const table_name& name) {
    static_assert(panels_per_edge(N) > 0, "a boundary-panel table holds 6 G^2 entries");
    const double u = ctx.rng();
    const std::size_t n = choice.single ? draw_cdf(gft.data(), N, u, name)
                                        : draw_blend(gft.data(), gft2.data(), N, choice.blend, u, name);
    first_hop_to_panel(ctx, gft, gft2, n, wvt, wvt2, choice, half_size.value, centre_eps);
}

}  // namespace tolvar
