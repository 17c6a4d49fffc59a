#include "kernels/hop_record.h"

#include <utility>

#include "kernels/hop_context.h"
#include "support/option_kinds.h"

namespace tolvar {

std::size_t image_count(int walk_type, bool mirrored_walk) noexcept {
    if (!mirrored_walk) return 0;
    switch (walk_type) {
        case kinds::P2:
            return 1;
        case kinds::P4:
            return 3;
        case kinds::P8:
            return 7;
        case kinds::P16:
            return 15;
        default:
            return 0;
    }
}

namespace {

using point = basic_point<double, 3>;

// The images of an offset whose start normal is the table's x (face axes 0, 1, 3).
void images_across_x(hop_record& r, const point& o, double w, double w_image, std::size_t n) {
    const double x = o[0], y = o[1], z = o[2];
    const point first[4] = {{x, y, z}, {-x, y, z}, {x, -y, z}, {-x, -y, z}};
    const double weights[4] = {w, w_image, w, w_image};
    for (std::size_t k = 1; k <= n && k < 4; ++k) {
        r.hop_points.push_back(first[k]);
        r.hop_weights.push_back(weights[k]);
    }
    for (std::size_t k = 4; k <= n && k < 8; ++k) {
        const point p = r.hop_points[k - 4];
        r.hop_points.push_back({p[0], p[1], -p[2]});
        r.hop_weights.push_back(r.hop_weights[k - 4]);
    }
    // The exchanged copy lies on the start side when its new x (the source's
    // y) has the sign of the sampled x; a source y of 0 counts as negative.
    for (std::size_t k = 8; k <= n; ++k) {
        const point p = r.hop_points[k - 8];
        r.hop_points.push_back({p[1], p[0], p[2]});
        r.hop_weights.push_back((x > 0) == (p[1] - 1e-10 > 0) ? w : w_image);
    }
}

// The images of an offset whose start normal is the table's z (face axis 2).
void images_across_z(hop_record& r, const point& o, double w, double w_image, std::size_t n) {
    const double x = o[0], y = o[1], z = o[2];
    const point first[4] = {{x, y, z}, {x, y, -z}, {-x, y, z}, {-x, y, -z}};
    const double weights[4] = {w, w_image, w, w_image};
    for (std::size_t k = 1; k <= n && k < 4; ++k) {
        r.hop_points.push_back(first[k]);
        r.hop_weights.push_back(weights[k]);
    }
    for (std::size_t k = 4; k <= n && k < 8; ++k) {
        const point p = r.hop_points[k - 4];
        r.hop_points.push_back({p[0], -p[1], p[2]});
        r.hop_weights.push_back(r.hop_weights[k - 4]);
    }
    for (std::size_t k = 8; k <= n; ++k) {
        const point p = r.hop_points[k - 8];
        r.hop_points.push_back({p[1], p[0], p[2]});
        r.hop_weights.push_back(r.hop_weights[k - 8]);
    }
}

// Shares the weight among the images by the probabilities of their cells:
// a and b for the first eight (same or other side of the layers' mid-plane),
// c and d for the x-y exchanged copies.
void scale_by_image_pdf(hop_record& r, double sampled_z, std::size_t n) {
    const double* p = r.image_pdf;
    double total = p[0] + p[1];
    if (n == 3) total *= 2.0;
    if (n == 7) total *= 4.0;
    if (n == 15) total = 4.0 * (p[0] + p[1] + p[2] + p[3]);
    const bool above = sampled_z > 0;
    for (std::size_t k = 0; k <= n; ++k) {
        const bool same = above == (r.hop_points[k][2] - 1e-10 > 0);
        const double share = k < 8 ? (same ? p[0] : p[1]) : (same ? p[2] : p[3]);
        r.hop_weights[k] *= share / total;
    }
}

}  // namespace

void calculate_offset(hop_context& ctx, const basic_point<double, 3>& offset, std::uint64_t layer_axis,
                      std::uint64_t face_axis) {
    hop_record& r = ctx.hop;
    r.hop_points.clear();
    r.hop_weights.clear();
    const double w = ctx.weight;
    r.hop_points.push_back(offset);
    r.hop_weights.push_back(w);

    const std::size_t n = image_count(ctx.walk_type, ctx.mirrored_walk);
    if (n > 0) {
        const double w_image = r.image_weight_negated ? -w : w;
        if (face_axis == 2)
            images_across_z(r, offset, w, w_image, n);
        else
            images_across_x(r, offset, w, w_image, n);
        scale_by_image_pdf(r, offset[2], n);
    }

    // From the table frame to the walker's: undo the exchange of a y start
    // face first, then put the table's z on the layer axis.
    for (auto& p : r.hop_points) {
        if (face_axis == 1) std::swap(p[0], p[1]);
        p = from_table_frame(layer_axis, p);
    }
    if (ctx.start_face % 3 == 2 && layer_axis != 2)
        for (double& v : r.hop_weights) v = -v;
}

void complete_hop_record(hop_context& ctx, double half_size, bool sign_by_start_side) {
    hop_record& r = ctx.hop;
    const basic_point<double, 3> h0 = r.hop_points[0];
    double centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = ctx.point[i].value;
    for (auto& p : r.hop_points)
        for (int i = 0; i < 3; ++i) p[i] = centre[i] + half_size * p[i];
    if (sign_by_start_side) {
        const std::uint64_t s = ctx.start_face;
        // Strictly positive: a landing on the middle row (component 0 or -0)
        // counts as the negative side.
        if ((h0[s % 3] > 0.0) == (s <= 2))
            for (double& v : r.hop_weights) v = -v;
    }
    ctx.weight = r.hop_weights[0];
    for (int i = 0; i < 3; ++i) ctx.point[i] = centre[i] + half_size * h0[i];
    ctx.hops += 1;
}

}  // namespace tolvar
