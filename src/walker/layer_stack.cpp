// The two models that end most cube fits of the equal layer index: the
// four-slab fit, whose normalised slab permittivities select an entry of the
// compressed four-slab tables, and the on-line layer stack, the sub-layers of
// the cube along its layering axis that key the on-line tables.

#include <algorithm>
#include <cmath>

#include "support/errors.h"
#include "support/logger.h"
#include "walker/equal_layer_index.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;

// Below this half side a slab ratio under 0.1 is raised to 0.1 rather than
// asking for a smaller cube.
constexpr double smallest_refit = 2e-4;

double block_eps(const medium_block* b) { return b->medium->permittivity; }

double volume(const cuboid_t& b) {
    double v = 1.0;
    for (int a = 0; a < 3; ++a) v *= b.max.coord[a].value - b.min.coord[a].value;
    return v;
}

}  // namespace

// ---------------------------------------------------------------- slab values

void equal_layer_index::slab_values_of_layers(double s) {
    // Only stratified layers: along z, each slab averaged over the layers it
    // meets; in series across the layers for a first hop from a z face of a
    // half-window surface, in parallel otherwise.
    const bool series = (face == 2 || face == 5) && half_window;
    const std::size_t top_layer = layers->tops.size() - 7;
    for (int k = 0; k < 4; ++k) {
        const double low = centre.coord[2].value - s + k * s / 2.0;
        const double high = low + s / 2.0;
        const std::uint64_t code = layers->locate(low);
        std::size_t layer = code >= dielectric_layers::interface_code
                                ? code - dielectric_layers::interface_code
                                : code - dielectric_layers::inside_code;
        double thickness = 0.0, weighted = 0.0;
        for (; layer <= top_layer && layers->tops[layer].value < high - eps; ++layer) {
            const double lower = sea::tolerant_max(low, layers->tops[layer]).value;
            const double upper = sea::tolerant_min(high, layers->tops[layer + 1]).value;
            if (!(lower < upper - eps)) continue;
            const double t = upper - lower;
            const double e = layer_eps(layer);
            thickness += t;
            weighted += series ? t / e : t * e;
        }
        if (!(thickness > 0.0)) {
            // A slab beyond the framed stack: the permittivity where it lies.
            slab_values[k] = layer_permittivity(0.5 * (low + high), on_interface::mean);
            continue;
        }
        slab_values[k] = series ? thickness / weighted : weighted / thickness;
    }
}

void equal_layer_index::slab_values_of_boxes(double s) {
    // Exact averages: each slab cut at the stratified interfaces inside it,
    // each part integrated over the blocks' boxes on its layer's background.
    const int a = static_cast<int>(axis < 3 ? axis : 2);
    for (int k = 0; k < 4; ++k) {
        cuboid_t slab;
        for (int b = 0; b < 3; ++b) {
            slab.min.coord[b] = centre.coord[b].value - s;
            slab.max.coord[b] = centre.coord[b].value + s;
        }
        slab.min.coord[a] = centre.coord[a].value - s + k * s / 2.0;
        slab.max.coord[a] = slab.min.coord[a].value + s / 2.0;
        const double z_low = slab.min.coord[2].value, z_high = slab.max.coord[2].value;

        double total = 0.0;
        cuboid_t piece = slab;
        auto add_piece = [&](double bottom, double top) {
            piece.min.coord[2] = bottom;
            piece.max.coord[2] = top;
            total += blk_ratio(piece, layer_permittivity(0.5 * (bottom + top), on_interface::mean));
        };
        double bottom = z_low;
        const interface_range range = interfaces_between(z_low, z_high);
        for (std::size_t i = range.first; !range.empty() && i <= range.last; ++i) {
            const double h = layers->tops[i].value;
            if (!(h - eps > z_low && h < z_high - eps)) continue;
            add_piece(bottom, h);
            bottom = h;
        }
        add_piece(bottom, z_high);
        slab_values[k] = total / volume(slab);
    }
}

void equal_layer_index::slab_values_by_sampling(double s, Sea::Random& rng, bool turned,
                                                const angle_t& angle) {
    if (axis != 2) (*logger::instance().both[logger::info])("BUG DIE\n");
    for (int k = 0; k < 4; ++k) {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) {
            // One draw gives three bytes: x the low, y the middle, z the high one.
            const std::uint32_t bits = rng.next() >> 8;
            const double q[3] = {((bits & 0xffu) + 0.5) / 256.0, (((bits >> 8) & 0xffu) + 0.5) / 256.0,
                                 ((bits >> 16) + 0.5) / 256.0};
            double offset[3];
            for (int a = 0; a < 3; ++a)
                offset[a] =
                    static_cast<udim>(a) == axis ? -s + k * s / 2.0 + q[a] * s / 2.0 : (2.0 * q[a] - 1.0) * s;
            if (turned) {
                const double x = offset[0] * angle.cosine - offset[1] * angle.sine;
                const double y = offset[0] * angle.sine + offset[1] * angle.cosine;
                offset[0] = x;
                offset[1] = y;
            }
            const point3 p{centre.coord[0] + offset[0], centre.coord[1] + offset[1],
                           centre.coord[2] + offset[2]};
            sum += 1.0 / permittivity_at(p);
        }
        slab_values[k] = 6.0 / sum;
    }
}

// ------------------------------------------------------------------ slab fit

sea::double_wrapper equal_layer_index::suit_approx(sea::double_wrapper size, Sea::Random& rng, bool turned,
                                                   const angle_t& angle) {
    const double s = size.value;
    kind = transfer_kind::compressed_slabs;
    if (blocks.empty())
        slab_values_of_layers(s);
    else if (high_ratio_seen && cross)
        slab_values_of_boxes(s);
    else if (!strips_ready)
        slab_values_by_sampling(s, rng, turned, angle);

    // Normalise by the largest; the first of tied values is the largest.
    // Values tie within 1e-10, a margin that shrinks with values below 1
    // (as same_permittivity does): tiny permittivities would all tie.
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = slab_values[k].value;
    const double tie = eps * std::min(1.0, std::max({v[0], v[1], v[2], v[3]}));
    double largest = v[0];
    int w = 0;
    for (int k = 1; k < 4; ++k)
        if (v[k] - tie > largest) {
            largest = v[k];
            w = k;
        }
    for (int k = 0; k < 4; ++k) {
        const double ratio = v[k] / largest;
        if (ratio < 0.0999999999) {
            // The tables stop at 0.1: ask for a smaller cube, in which the
            // contrast is likelier to fall on a slab boundary.
            if (s - eps > smallest_refit) return -1.0;
            v[k] = 0.1;
            clamped = true;
        } else {
            v[k] = ratio;
        }
    }

    // The largest value goes into slab 0 or 1.
    mirrored = w > 1;
    if (mirrored) {
        std::reverse(v, v + 4);
        std::reverse(slab_values.begin(), slab_values.end());
        w = 3 - w;
    }

    // Ratio-grid interval of each value. A value a rounding above 1 would
    // count every grid point; the last interval holds it.
    for (int k = 0; k < 4; ++k) {
        if (v[k] <= 0.1000000001) {
            slab_steps[k] = 0;
            continue;
        }
        std::uint64_t below = 0;
        for (const auto& g : ratio_grid)
            if (g.value < v[k] - eps) ++below;
        slab_steps[k] = below == 0 ? 0 : std::min<std::uint64_t>(below - 1, ratio_grid.size() - 2);
    }

    double high = v[0], low = v[0];
    for (int k = 1; k < 4; ++k) {
        if (v[k] - eps > high) high = v[k];
        if (v[k] < low - eps) low = v[k];
    }
    if (high - low + eps >= 0.005) {
        const int first = 1 - w;
        const std::uint64_t ia = slab_steps[first], ib = slab_steps[2], id = slab_steps[3];
        group = static_cast<std::uint64_t>(w) * 6859 + ia * 361 + ib * 19 + id;
        static constexpr std::uint64_t corner_offsets[8] = {0, 361, 19, 1, 380, 362, 20, 381};
        for (int c = 0; c < 8; ++c) corner_entries[c] = group + corner_offsets[c];

        // Trilinear weights of the cell corners; a value on a grid point
        // may sit a rounding outside its interval.
        auto part = [](double x) { return x > 0.0 ? x : 0.0; };
        const double a = v[first], b = v[2], d = v[3];
        const double al = part(a - ratio_grid[ia].value), ah = part(ratio_grid[ia + 1].value - a);
        const double bl = part(b - ratio_grid[ib].value), bh = part(ratio_grid[ib + 1].value - b);
        const double dl = part(d - ratio_grid[id].value), dh = part(ratio_grid[id + 1].value - d);
        const double weights[8] = {ah * bh * dh, al * bh * dh, ah * bl * dh, ah * bh * dl,
                                   al * bl * dh, al * bh * dl, ah * bl * dl, al * bl * dl};
        double sum = 0.0;
        for (int c = 0; c < 8; ++c) {
            sum += weights[c];
            corner_cdf[c] = sum;
        }
        for (double& c : corner_cdf) c /= sum;
        return s;
    }

    // The slabs agree: a homogeneous cube for the on-line tables.
    if (mirrored) {
        std::reverse(slab_values.begin(), slab_values.end());
        mirrored = false;
    }
    axis = 2;
    online_positions.assign(1, 0.0);
    online_eps.assign(1, slab_values[0].value);
    kind = transfer_kind::online_layers;
    return s;
}

// --------------------------------------------------------------- layer stack

template <class Spans>
bool equal_layer_index::mixes_media(std::size_t r, double s, const Spans& spans) const {
    const int a = static_cast<int>(axis);
    const int first = a == 0 ? 1 : 0;
    const int second = a == 2 ? 1 : 2;
    const double next = r + 1 < stack_.size() ? stack_[r + 1].position : 2.0 * s;
    point3 corner = centre;
    corner.coord[a] = centre.coord[a].value - s + 0.5 * (stack_[r].position + next);
    // The cross-section of the sub-layer is one medium when the first block
    // in list order that reaches into it covers it: blocks are convex, so
    // holding its four corners is covering it. A block that reaches in
    // without covering it puts a face through it.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!spans(i)) continue;
        const cuboid_t& box = blocks[i]->shape.outer;
        bool reaches = true;
        for (const int c : {first, second})
            reaches = reaches && box.min.coord[c].value < centre.coord[c].value + s - eps &&
                      box.max.coord[c].value > centre.coord[c].value - s + eps;
        if (!reaches) continue;
        for (const double u : {-s, s})
            for (const double v : {-s, s}) {
                corner.coord[first] = centre.coord[first].value + u;
                corner.coord[second] = centre.coord[second].value + v;
                if (!medium_holds(*blocks[i], corner)) return true;
            }
        return false;
    }
    // No block: across x or y the cross-section is cut by any stratified
    // interface inside the cube.
    if (a == 2) return false;
    const double cz = centre.coord[2].value;
    const interface_range range = interfaces_between(cz - s, cz + s);
    for (std::size_t i = range.first; !range.empty() && i <= range.last; ++i) {
        const double z = layers->tops[i].value;
        if (z > cz - s + eps && z < cz + s - eps) return true;
    }
    return false;
}

void equal_layer_index::put_interface_record(double position, double permittivity) {
    const std::int64_t key = stack_key(position);
    auto at = std::lower_bound(stack_.begin(), stack_.end(), key,
                               [](const stack_record& r, std::int64_t k) { return r.key < k; });
    if (at != stack_.end() && at->key == key) {
        at->position = position;
        at->permittivity = permittivity;
        return;
    }
    stack_.insert(at, stack_record{key, position, permittivity});
}

void equal_layer_index::put_bound_record(double position) {
    const std::int64_t key = stack_key(position);
    auto at = std::lower_bound(stack_.begin(), stack_.end(), key,
                               [](const stack_record& r, std::int64_t k) { return r.key < k; });
    if (at != stack_.end() && at->key == key) return;
    // The record of key 0 is always there, so a lower record exists.
    const double inherited = (at - 1)->permittivity;
    stack_.insert(at, stack_record{key, position, inherited});
}

void equal_layer_index::layered_stack_across(double low, double high, double span) {
    // The interfaces come in order of height, so a record's key is never
    // below the last one's: one of the same key takes the last record's
    // place, as put_interface_record would, and any other follows it. Room
    // for a record per interface, cut to those kept: no allocation once the
    // vectors have grown.
    const interface_range range = interfaces_between(low, high);
    const std::size_t interfaces = range.empty() ? 0 : range.last - range.first + 1;
    if (online_positions.size() != interfaces + 1) online_positions.resize(interfaces + 1);
    if (online_eps.size() != interfaces + 1) online_eps.resize(interfaces + 1);
    double* positions = online_positions.data();
    double* permittivities = online_eps.data();
    positions[0] = 0.0;
    permittivities[0] = layer_eps(range.first - 1);
    const sea::double_wrapper* tops = layers->tops.data();
    std::size_t last = 0;
    std::int64_t last_key = 0;
    for (std::size_t i = range.first; i < range.first + interfaces; ++i) {
        const double position = std::clamp(tops[i].value - low, 0.0, span);
        const std::int64_t key = stack_key(position);
        if (key != last_key) {
            ++last;
            last_key = key;
        }
        positions[last] = position;
        permittivities[last] = layer_eps(i);
    }
    if (last != interfaces) {
        online_positions.resize(last + 1);
        online_eps.resize(last + 1);
    }
}

void equal_layer_index::stratified_pack_sample(sea::double_wrapper size, Sea::Random& rng, bool turned,
                                               const angle_t& angle) {
    if (axis > 2) throw sea::fatal_error("GEOMETRY ERROR. \n");
    start_medium_ratio = 1.0;
    const int a = static_cast<int>(axis);
    const double s = size.value;
    const double span = 2.0 * s;
    const double low = centre.coord[a].value - s;
    auto clamp_span = [span](double p) { return std::clamp(p, 0.0, span); };

    if (a == 2 && blocks.empty()) {
        layered_stack(low, centre.coord[2].value + s, span);
        return;
    }
    stack_.clear();
    if (a == 2) {
        const interface_range range = interfaces_between(low, centre.coord[2].value + s);
        stack_.push_back({0, 0.0, layer_eps(range.first - 1)});
        for (std::size_t i = range.first; !range.empty() && i <= range.last; ++i)
            put_interface_record(clamp_span(layers->tops[i].value - low), layer_eps(i));
    } else {
        // Across x or y every sub-layer is sampled below.
        stack_.push_back({0, 0.0, 0.0});
    }

    if (!blocks.empty()) {
        block_keys_.clear();
        for (const medium_block* b : blocks) {
            const double p0 = clamp_span(b->shape.outer.min.coord[a].value - low);
            const double p1 = clamp_span(b->shape.outer.max.coord[a].value - low);
            put_bound_record(p0);
            put_bound_record(p1);
            block_keys_.push_back({stack_key(p0), stack_key(p1)});
        }

        // Four sample positions across the axis, drawn once for all records.
        double across[4][2];
        for (auto& e : across) {
            e[0] = (2.0 * rng() - 1.0) * s;
            e[1] = (2.0 * rng() - 1.0) * s;
            if (a == 2 && turned) {
                const double x = e[0] * angle.cosine - e[1] * angle.sine;
                const double y = e[0] * angle.sine + e[1] * angle.cosine;
                e[0] = x;
                e[1] = y;
            }
        }
        // Across x the samples vary y and z, across y x and z, across z x and y.
        const int first = a == 0 ? 1 : 0;
        const int second = a == 2 ? 1 : 2;

        // A first hop from a face across the sub-layers weighs its flux by
        // the medium at the start point (the centre) where the sub-layer
        // that holds it mixes media side by side.
        const bool start_across = face < 6 && face % 3 == axis;
        std::size_t start_record = 0;
        while (start_record + 1 < stack_.size() && stack_[start_record + 1].position < s) ++start_record;

        for (std::size_t r = 0; r < stack_.size(); ++r) {
            // The record's media: the blocks whose bounds enclose its key, in
            // list order.
            const std::int64_t key = stack_[r].key;
            auto spans = [&](std::size_t i) { return block_keys_[i][0] <= key && key < block_keys_[i][1]; };
            bool has_media = false;
            for (std::size_t i = 0; i < blocks.size() && !has_media; ++i) has_media = spans(i);
            if (a == 2 && !has_media) continue;

            const double next = r + 1 < stack_.size() ? stack_[r + 1].position : span;
            point3 p = centre;
            p.coord[a] = low + 0.5 * (stack_[r].position + next);
            auto medium_at = [&](const point3& q) {
                const medium_block* holder = nullptr;
                for (std::size_t i = 0; i < blocks.size() && holder == nullptr; ++i)
                    if (spans(i) && medium_holds(*blocks[i], q)) holder = blocks[i];
                return holder != nullptr ? block_eps(holder)
                       : a == 2          ? stack_[r].permittivity
                                         : layer_permittivity(q.coord[2], on_interface::above);
            };
            const bool start_mixed = start_across && r == start_record && mixes_media(r, s, spans);
            const double start_medium = start_mixed ? medium_at(p) : 0.0;
            double sum = 0.0;
            for (const auto& e : across) {
                p.coord[first] = centre.coord[first].value + e[0];
                p.coord[second] = centre.coord[second].value + e[1];
                sum += 1.0 / medium_at(p);
            }
            stack_[r].permittivity = 4.0 / sum;
            if (start_mixed) start_medium_ratio = start_medium / stack_[r].permittivity;
        }
    }

    online_positions.resize(stack_.size());
    online_eps.resize(stack_.size());
    for (std::size_t r = 0; r < stack_.size(); ++r) {
        online_positions[r] = stack_[r].position;
        online_eps[r] = stack_[r].permittivity;
    }
}

}  // namespace tolvar
