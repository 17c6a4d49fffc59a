#include "kernels/online_table_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/online_sampling.h"
#include "support/option_kinds.h"

namespace tolvar {

namespace {

constexpr table_name gft_bottom{"on-line GFT, bottom block"};
constexpr table_name gft_top{"on-line GFT, top block"};
constexpr table_name gft_side{"on-line GFT, side block"};
constexpr table_name wvtz_bottom{"on-line z weight table, bottom block"};
constexpr table_name wvtz_top{"on-line z weight table, top block"};
constexpr table_name wvtz_side{"on-line z weight table, side block"};
constexpr table_name wvtx_bottom{"on-line x weight table, bottom block"};
constexpr table_name wvtx_top{"on-line x weight table, top block"};
constexpr table_name wvtx_side_a{"on-line x weight table, side block A"};
constexpr table_name wvtx_side_b{"on-line x weight table, side block B"};

// Probability of cell i of a cumulative block, the difference taken in single
// precision as the tables store it.
double cell_pdf(const float* c, std::size_t i) {
    const float p = i == 0 ? c[0] : c[i] - c[i - 1];
    return static_cast<double>(p);
}
template <class Block>
double cell_pdf(const Block& block, std::size_t i) {
    return cell_pdf(block.data(), i);
}

// One block of a table as the image probabilities see it: the share of its
// face and its cumulative cells.
struct face_share {
    double p;
    const float* cdf;
    double at(std::size_t i) const { return p * cell_pdf(cdf, i); }
};

// The side cell mirrored top to bottom: column k -> 23 - k.
std::size_t mirror_side(std::size_t i) { return i % 12 + 12 * (23 - i / 12); }
// The horizontal-face cell mirrored across x = y: row and column exchanged.
std::size_t exchange_face(std::size_t i) { return i / 12 + 12 * (i % 12); }

// The probabilities of cell i drawn from block `own` and of its three images.
// Across the mid-plane a horizontal face becomes its partner (the opposite
// face) at the same cell while a side stays on its block at the mirrored
// cell; across x = y a horizontal face stays on its block at the exchanged
// cell while a side becomes its partner (the other side) at the same cell.
// Forced inline: each call passes a constant `horizontal`, which then folds
// away; left to itself the compiler keeps an out-of-line call in the first hop.
[[gnu::always_inline]] inline void image_pdfs(double (&pdf)[4], const face_share& own,
                                              const face_share& partner, std::size_t i, bool horizontal) {
    const std::size_t j = horizontal ? exchange_face(i) : mirror_side(i);
    const face_share& mid_plane = horizontal ? partner : own;
    const face_share& diagonal = horizontal ? own : partner;
    pdf[0] = own.at(i);
    pdf[1] = mid_plane.at(horizontal ? i : j);
    pdf[2] = diagonal.at(horizontal ? j : i);
    pdf[3] = partner.at(j);
}

struct first_hop_draw {
    online_sample sample;
    double w = 0.0;                        // +T or -T: the panel's signed weight value
    double pdf[4] = {1.0, 1.0, 1.0, 1.0};  // a, b, c, d
    bool image_weight_negated = true;
};

// Table z: the start normal is the layers' axis.
first_hop_draw draw_weight_z(const gft_solver::PDFWVTz& p, Sea::Random& rng) {
    first_hop_draw d;
    const double u = rng();
    const double total = static_cast<double>(p.total);
    const double p_bottom = static_cast<double>(p.face_cdf[0]);
    const double p_top = static_cast<double>(p.face_cdf[1] - p.face_cdf[0]);
    if (u < static_cast<double>(p.face_cdf[0])) {
        d.sample = online_sampling_helper_bot(p.block1, p.guide1, rng, wvtz_bottom);
        const auto i = static_cast<std::size_t>(d.sample.cell);
        d.w = -total;
        d.pdf[0] = d.pdf[2] = p_bottom * cell_pdf(p.block1, i);
        d.pdf[1] = d.pdf[3] = p_top * cell_pdf(p.block2, i);
    } else if (u < static_cast<double>(p.face_cdf[1])) {
        d.sample = online_sampling_helper_bot(p.block2, p.guide2, rng, wvtz_top);
        d.sample.z = 1.0;
        const auto i = static_cast<std::size_t>(d.sample.cell);
        d.w = total;
        d.pdf[0] = d.pdf[2] = p_top * cell_pdf(p.block2, i);
        d.pdf[1] = d.pdf[3] = p_bottom * cell_pdf(p.block1, i);
    } else {
        d.sample = online_sampling_helper_side(p.side, p.side_guide, rng, wvtz_side);
        const auto i = static_cast<std::size_t>(d.sample.cell);
        const std::size_t m = mirror_side(i);
        d.w = p.side_sign[i] == 1 ? total : -total;
        d.pdf[0] = d.pdf[2] = cell_pdf(p.side, i);
        d.pdf[1] = d.pdf[3] = cell_pdf(p.side, m);
        // The image across the mid-plane carries its own cell's sign: it is
        // negated only when the two cells' signs differ.
        d.image_weight_negated = p.side_sign[i] != p.side_sign[m];
    }
    return d;
}

// Table x: the start normal lies across the layers; sampled as for a start
// face normal to x.
first_hop_draw draw_weight_x(const gft_solver::PDFWVTx& r, Sea::Random& rng, bool share_images) {
    first_hop_draw d;
    const double u = rng();
    const float* f = r.face_cdf;
    enum { bottom, top, side_a, side_b } block;
    if (u < static_cast<double>(f[0])) {
        block = bottom;
        d.sample = online_sampling_helper_bot(r.block1, r.guide1, rng, wvtx_bottom);
    } else if (u < static_cast<double>(f[1])) {
        block = top;
        d.sample = online_sampling_helper_bot(r.block2, r.guide2, rng, wvtx_top);
        d.sample.z = 1.0;
    } else {
        const bool a = u < static_cast<double>(f[2]);
        block = a ? side_a : side_b;
        const std::size_t cell = a ? online_cell(r.sideA, r.side_a_guide, rng.next(), wvtx_side_a)
                                   : online_cell(r.sideB, r.side_b_guide, rng.next(), wvtx_side_b);
        const std::uint32_t n = rng.next();
        const auto& e = online_table_id2offset::instance().side(cell, n & 1u);
        const double across = (n & 2u) ? 1.0 : -1.0;
        const auto c = static_cast<std::int32_t>(cell);
        d.sample =
            a ? online_sample{c, e.first, across, e.second} : online_sample{c, across, e.first, e.second};
    }
    const double total = static_cast<double>(r.total);
    d.w = d.sample.x >= 0 ? total : -total;
    if (!share_images) return d;

    const face_share bottom_share{static_cast<double>(f[0]), r.block1.data()};
    const face_share top_share{static_cast<double>(f[1] - f[0]), r.block2.data()};
    const face_share a_share{static_cast<double>(f[2] - f[1]), r.sideA.data()};
    const face_share b_share{static_cast<double>(f[3] - f[2]), r.sideB.data()};
    const auto i = static_cast<std::size_t>(d.sample.cell);
    if (block == bottom || block == top) {
        const bool on_top = block == top;
        image_pdfs(d.pdf, on_top ? top_share : bottom_share, on_top ? bottom_share : top_share, i, true);
    } else {
        const bool on_a = block == side_a;
        image_pdfs(d.pdf, on_a ? a_share : b_share, on_a ? b_share : a_share, i, false);
    }
    return d;
}

// The draw that places a layered cube's interfaces on the tables' planes:
// each goes to the plane above it with the probability of its fraction of a
// slab, so that on average the tables' interfaces lie where the layout's do.
// The manager corrects the table drawn for the heights themselves, which
// makes it exact for the layered potential; the placement keeps what no
// such correction reaches, the fields that vary across the layers, right
// to first order. A homogeneous cube has none to place and draws nothing.
double placement_draw(hop_context& ctx, const online_layer_stack& stack) {
    return stack.online_eps.size() > 1 ? ctx.rng() : 0.0;
}

void later_hop(hop_context& ctx, online_table_manager& online, const online_layer_stack& stack, double h) {
    const double placement = placement_draw(ctx, stack);
    double bottom_shift = 0.0;
    const gft_solver::PDFGFT* gft =
        online.get_GFT(stack.online_positions, stack.online_eps, 2.0 * h, placement, bottom_shift);
    if (gft == online.get_single_gft())
        ++ctx.counters.gft_single;
    else
        ++ctx.counters.gft_agf;

    // The share of the bottom face, corrected for interfaces that lie
    // between the table's planes; only the two horizontal faces trade, and
    // each keeps a share between none and both.
    const double top_end = static_cast<double>(gft->face_cdf[1]);
    const double bottom_end = std::clamp(static_cast<double>(gft->face_cdf[0]) + bottom_shift, 0.0, top_end);
    const double u = ctx.rng();
    online_sample s;
    if (u < bottom_end) {
        s = online_sampling_helper_bot(gft->block1, gft->guide1, ctx.rng, gft_bottom);
    } else if (u < top_end) {
        s = online_sampling_helper_bot(gft->block2, gft->guide2, ctx.rng, gft_top);
        s.z = 1.0;
    } else {
        s = online_sampling_helper_side(gft->side, gft->side_guide, ctx.rng, gft_side);
    }
    move_by_offset(ctx, from_table_frame(stack.axis, {s.x, s.y, s.z}), h);
}

void first_hop(hop_context& ctx, online_table_manager& online, const online_layer_stack& stack, double h) {
    const std::uint64_t a = ctx.start_face % 3;
    const std::uint64_t layer_axis = stack.axis;
    // Table z serves a start face whose normal is the layer axis; otherwise
    // the face axis is the start axis in the table frame.
    const bool along_layers = a == 2 ? layer_axis == 2 : a == layer_axis;
    const std::uint64_t face_axis = along_layers ? 2 : (a == 2 ? layer_axis : a);

    // The permittivity that turns the table's field at the centre into the
    // flux across the start face. Along the layers the z table takes the
    // normal derivative in the layer just below the centre plane, and the
    // normal flux is continuous across the interfaces, so the permittivity of
    // that same layer gives the flux wherever the start point lies. Across
    // the layers the x table's derivative is tangential to every interface,
    // the same on both sides of one, and the flux takes the permittivity of
    // the medium that holds the start point. The x table's own centre
    // permittivity is no substitute: an interface less than a slab below the
    // centre may be placed on the centre plane, and the centre then takes
    // the layer below while the start point lies above.
    // A layer may stand for media side by side (a slanted block face through
    // the cube, sampled into one mean permittivity). Their common faces lie
    // along the start normal, so the normal field is the same on both sides
    // and the flux takes the medium at the start point, not the layer's mean:
    // the mean (a harmonic one, below the arithmetic mean of the media) read
    // 0.5 % low on plates with a slanted face through the gap.
    double centre_eps = 0.0;
    const double placement = placement_draw(ctx, stack);
    first_hop_draw d;
    if (along_layers) {
        double flux_scale = 1.0;
        const gft_solver::PDFWVTz* p = online.get_WVTz(stack.online_positions, stack.online_eps, 2.0 * h,
                                                       placement, centre_eps, flux_scale);
        // Corrected for interfaces between the table's planes, and for a
        // start sub-layer that holds media side by side.
        centre_eps *= flux_scale * stack.start_medium_ratio;
        d = draw_weight_z(*p, ctx.rng);
        if (p == online.get_single_wvtz())
            ++ctx.counters.wvt_single;
        else
            ++ctx.counters.wvt_agf;
    } else {
        const gft_solver::PDFWVTx* r =
            online.get_WVTx(stack.online_positions, stack.online_eps, 2.0 * h, placement, centre_eps);
        const bool share = ctx.walk_type == kinds::P8 || ctx.walk_type == kinds::P16;
        d = draw_weight_x(*r, ctx.rng, share);
        centre_eps = ctx.start_eps;
        if (r == online.get_single_wvtx())
            ++ctx.counters.wvt_single;
        else
            ++ctx.counters.wvt_agf;
    }

    // The tables weigh a landing by the outward normal of a start face on the
    // negative side; a start face on the positive side takes the opposite sign.
    double w = d.w;
    if (ctx.start_face <= 2) w = -w;
    if (!ctx.restarted)
        ctx.weight = ((w * centre_eps) / h) * ctx.weight;
    else
        ctx.weight = w >= 0 ? std::fabs(ctx.weight) : -std::fabs(ctx.weight);

    for (int k = 0; k < 4; ++k) ctx.hop.image_pdf[k] = d.pdf[k];
    ctx.hop.image_weight_negated = d.image_weight_negated;
    calculate_offset(ctx, {d.sample.x, d.sample.y, d.sample.z}, layer_axis, face_axis);
    // The weight is signed already: no start-side sign step. A first hop's
    // cube is never turned.
    complete_hop_record(ctx, h, false);
}

}  // namespace

void transfer_online_table(hop_context& ctx, online_table_manager& online, const online_layer_stack& stack,
                           sea::double_wrapper half_size, bool first_hop_flag) {
    if (first_hop_flag)
        first_hop(ctx, online, stack, half_size.value);
    else
        later_hop(ctx, online, stack, half_size.value);
}

}  // namespace tolvar
