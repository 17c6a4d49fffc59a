#include "kernels/compressed_transfer.h"

#include <cmath>
#include <cstddef>

#include "kernels/cumulative_search.h"
#include "kernels/hop_record.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/option_kinds.h"

namespace tolvar {

namespace {

using cmpr_group = table_database::cmpr_equal_layer_cube_group;
using point = basic_point<double, 3>;

constexpr table_name corners_name{"of the four-slab corner entries"};
constexpr table_name weighted_corners_name{"of the four-slab corner entries weighted by their weight values"};

[[noreturn]] void refuse_entry(std::uint64_t entry, std::size_t loaded) {
    throw sea::fatal_error(sea::format_message(
        "ERROR: (Table) the four-slab hop names entry %llu of a set of %zu loaded entries.",
        static_cast<unsigned long long>(entry), loaded));
}

const cmpr_group& group_of(const table_database& db, std::uint64_t entry) {
    const auto& order = db.cmpr_equal_layer.order;
    if (entry >= order.size()) refuse_entry(entry, order.size());
    return *order[entry];
}

// Probability of cell k of a cumulative block, the difference taken in single
// precision as the block stores it.
template <class Block>
double cell_pdf(const Block& b, std::size_t k) {
    const float p = k == 0 ? b[0] : b[k] - b[k - 1];
    return static_cast<double>(p);
}

point to_point(const std::vector<double>& v) { return {v[0], v[1], v[2]}; }

bool images_cross_mid_plane(int walk_type) { return walk_type == kinds::P8 || walk_type == kinds::P16; }

// The cell and offset of a first hop from an x or y start face (table frame,
// start normal x), with the image probabilities of the walk types that need them.
point draw_xy_face(hop_context& ctx, const table_database& db, const cmpr_group& g, std::uint64_t entry) {
    double* pdf = ctx.hop.image_pdf;
    const bool share = images_cross_mid_plane(ctx.walk_type);
    std::size_t cell;
    if (ctx.rng() <= db.xy_b_mass[entry]) {
        const std::size_t k = draw_cdf(g.is_xy_b.data(), 288, ctx.rng(), {"four-slab first-hop middle band"});
        cell = k < 144 ? k + 216 : k + 360;
        if (share) {
            const std::size_t m = db.xy_b_zmirror[k], s = db.xy_b_swap[k];
            pdf[0] = cell_pdf(g.is_xy_b, k);
            pdf[1] = cell_pdf(g.is_xy_b, m);
            pdf[2] = cell_pdf(g.is_xy_b, s);
            pdf[3] = cell_pdf(g.is_xy_b, db.xy_b_zmirror[s]);
        }
    } else {
        const std::size_t k =
            draw_cdf(g.is_xy_a.data(), 288, ctx.rng(), {"four-slab first-hop lower quarter"});
        const double lower = db.lower_share[entry];
        const bool upper = ctx.rng() > lower;
        const double same = upper ? 1.0 - lower : lower, other = 1.0 - same;
        if (share) {
            const std::size_t s = db.xy_a_swap[k];
            pdf[0] = cell_pdf(g.is_xy_a, k) * same;
            pdf[1] = cell_pdf(g.is_xy_a, k) * other;
            pdf[2] = cell_pdf(g.is_xy_a, s) * same;
            pdf[3] = cell_pdf(g.is_xy_a, s) * other;
        }
        cell = upper ? db.xy_a_zmirror[k] : (k <= 215 ? k : k + 216);
    }
    return to_point(db.cmprxy[cell][ctx.rng.next() & 3u]);
}

// The same from a start face normal to the slabs.
point draw_z_face(hop_context& ctx, const table_database& db, const cmpr_group& g) {
    const std::size_t k = draw_cdf(g.is_z.data(), 444, ctx.rng(), {"four-slab first-hop table"});
    double* pdf = ctx.hop.image_pdf;
    pdf[0] = pdf[2] = cell_pdf(g.is_z, k);
    pdf[1] = pdf[3] = cell_pdf(g.is_z, db.cmprz_zmirror[k]);
    return to_point(db.cmprz[k][ctx.rng.next() & 7u]);
}

void first_hop(hop_context& ctx, const table_database& db, const compressed_selection& sel,
               std::uint64_t axis, double h) {
    // The face axis in the table frame: the layer axis and z trade places.
    std::uint64_t f = axis;
    if (sel.has_blocks) {
        if (axis == 2)
            f = sel.layer_axis;
        else if (axis == sel.layer_axis)
            f = 2;
    }
    const std::size_t value = f == 2 ? 1 : 0;

    // Each corner in proportion to its probability times its weight value.
    double q[8];
    double mean_value = 0.0, previous = 0.0;
    for (int i = 0; i < 8; ++i) {
        const double p = sel.candidate_cdf[i] - previous;
        previous = sel.candidate_cdf[i];
        const double v = static_cast<double>(group_of(db, sel.candidates[i]).wvt_is[value]);
        mean_value += v * p;
        q[i] = (i == 0 ? 0.0 : q[i - 1]) + std::fabs(v) * p;
    }
    const double total = q[7];
    if (!(total > 0.0)) refuse_empty_table(weighted_corners_name);
    for (double& x : q) x /= total;
    const std::uint64_t entry = sel.candidates[draw_cdf(q, 8, ctx.rng(), weighted_corners_name)];
    const cmpr_group& g = group_of(db, entry);

    point offset = f == 2 ? draw_z_face(ctx, db, g) : draw_xy_face(ctx, db, g, entry);
    if (sel.mirrored) offset[2] = -offset[2];

    // The permittivity that turns the table's field at the centre into the
    // flux across the start face. Along the slabs' normal the flux is
    // continuous across the centre plane, and the table's weight is the one
    // the mean of the two slabs there turns into it. Across the slabs the
    // field is tangential to every interface, and the flux takes the medium
    // that holds the start point, as the start point's pdf did: an interface
    // inside a centre slab would otherwise weigh a start point in one medium
    // by that slab's average.
    const double flux_eps = f == 2 ? sel.centre_eps : ctx.start_eps;
    if (!ctx.restarted)
        ctx.weight = ctx.weight * flux_eps * (mean_value / (2.0 * h));
    else
        ctx.weight = std::fabs(ctx.weight);

    calculate_offset(ctx, offset, sel.layer_axis, f);
    // The record negates the weights of a z start face whose table axis lies
    // elsewhere, for a kernel that signs its weight in the table frame. This
    // one signs it below by the landing side in the layout frame, so that
    // negation would turn the flux of every such hop around: undo it.
    if (ctx.start_face % 3 == 2 && sel.layer_axis != 2)
        for (double& v : ctx.hop.hop_weights) v = -v;
    complete_hop_record(ctx, h, true);
    ++ctx.counters.wvt_e4l;
}

void later_hop(hop_context& ctx, const table_database& db, const compressed_selection& sel, double h) {
    const std::uint64_t entry = sel.candidates[draw_cdf(sel.candidate_cdf, 8, ctx.rng(), corners_name)];
    const cmpr_group& g = group_of(db, entry);
    std::size_t cell;
    if (ctx.rng() <= db.gft_b_mass[entry]) {
        cell = 150 + draw_cdf(g.gft_b.data(), 144, ctx.rng(), {"four-slab middle band"});
    } else {
        const std::size_t k = draw_cdf(g.gft_a.data(), 150, ctx.rng(), {"four-slab lower quarter"});
        cell = ctx.rng() > db.lower_share[entry] ? db.cmprz_zmirror[k] : k;
    }
    point offset = to_point(db.cmprz[cell][ctx.rng.next() & 7u]);
    if (sel.mirrored) offset[2] = -offset[2];
    // The slabs lie across the layer axis: the table's z goes there, as on
    // a first hop.
    move_by_offset(ctx, from_table_frame(sel.layer_axis, offset), h);
    ++ctx.counters.gft_e4l;
}

}  // namespace

void transfer_cmpr(hop_context& ctx, const table_database& db, const compressed_selection& sel,
                   std::uint64_t axis, sea::double_wrapper half_size, bool first) {
    if (first)
        first_hop(ctx, db, sel, axis, half_size.value);
    else
        later_hop(ctx, db, sel, half_size.value);
}

}  // namespace tolvar
