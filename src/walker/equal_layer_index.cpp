#include "walker/equal_layer_index.h"

#include <algorithm>
#include <cmath>

#include "geometry/distance.h"
#include "walker/walk_options.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;

double block_eps(const medium_block* b) { return b->medium->permittivity; }

// Spread of four values: the sum of squares less the square of the sum over 4.
double spread(const std::array<sea::double_wrapper, 4>& v) {
    double sum = 0.0, squares = 0.0;
    for (const auto& x : v) {
        sum += x.value;
        squares += x.value * x.value;
    }
    return squares - sum * sum / 4.0;
}

// Whether box `outer` holds box `inner`, every side within the tolerance.
bool holds_box(const cuboid_t& outer, const cuboid_t& inner) {
    for (int a = 0; a < 3; ++a) {
        if (outer.min.coord[a].value - eps > inner.min.coord[a].value) return false;
        if (inner.max.coord[a].value - eps > outer.max.coord[a].value) return false;
    }
    return true;
}

}  // namespace

equal_layer_index::equal_layer_index(const walk_options* run_config, const dielectric_layers* stack,
                                     bool high_ratio)
    : config(run_config), layers(stack), high_ratio_seen(high_ratio) {
    // Built by repeated addition, as the compressed tables are indexed.
    double g = 0.1;
    ratio_grid[0] = g;
    for (std::size_t i = 1; i < ratio_grid.size(); ++i) {
        g += 0.05;
        ratio_grid[i] = g;
    }
    // A stack rarely has more sub-layers than this; larger ones grow the
    // buffers once and keep them.
    stack_.reserve(64);
    block_keys_.reserve(32);
    online_positions.reserve(64);
    online_eps.reserve(64);
    if (layers == nullptr) return;
    // Real layers are 5 .. eps.size() - 6.
    for (std::size_t k = 6; k + 6 <= layers->eps.size(); ++k) {
        const double below = layers->eps[k - 1].value, above = layers->eps[k].value;
        if (placed(below, above)) placed_contrast = true;
    }
}

void equal_layer_index::begin_walk(bool surface_half_window) {
    layer_code = dielectric_layers::no_hint;
    group = 0;
    face = 6;
    axis = no_axis;
    max_distance = 1e9;
    kind = transfer_kind::homogeneous;
    mirrored = false;
    octant = false;
    blocks.clear();
    half_window = surface_half_window;
}

// ------------------------------------------------------------ stratified lookups

double equal_layer_index::layer_permittivity(sea::double_wrapper z, on_interface rule) const {
    const std::uint64_t code = layers->locate(z);
    if (code < dielectric_layers::interface_code) return layer_eps(code - dielectric_layers::inside_code);
    const std::size_t i = code - dielectric_layers::interface_code;
    switch (rule) {
        case on_interface::below:
            return layer_eps(i - 1);
        case on_interface::above:
            return layer_eps(i);
        default:
            return 0.5 * (layer_eps(i - 1) + layer_eps(i));
    }
}

// ------------------------------------------------------------------ fitting

cube_fit equal_layer_index::suit_blocks(sea::double_wrapper size, Sea::Random& rng, bool next, bool turned,
                                        const angle_t& angle, bool snap) {
    // The four-slab fit asks for half the cube until its ratios fit; it stops
    // asking at a half side of 2e-4, so this ends.
    double s = size.value;
    bool t = turned;
    for (;;) {
        const double r = suit_once(s, rng, next, t, angle, snap);
        if (!(r < -eps)) return fit_of(r);
        s /= 2.0;
    }
}

cube_fit equal_layer_index::fit_of(double s) const {
    switch (kind) {
        case transfer_kind::compressed_slabs:
            return {s, slab_fit{axis, group, mirrored, &corner_entries, &corner_cdf,
                                0.5 * (slab_values[1].value + slab_values[2].value), !blocks.empty()}};
        case transfer_kind::octant_cube:
            return {s, octant_fit{}};
        case transfer_kind::online_layers:
            return {s, online_fit{axis, &online_positions, &online_eps, start_medium_ratio}};
        case transfer_kind::voxel_cube:
            return {s, voxel_fit{}};
        default:
            // This index names no layered table: one group, no entry, no blend.
            return {s, layered_fit{kind, group, 0, true, 0.0, mirrored}};
    }
}

double equal_layer_index::suit_once(double& s, Sea::Random& rng, bool next, bool& turned,
                                    const angle_t& angle, bool snap) {
    axis = 2;
    x_cut = y_cut = cross = strips_ready = false;
    start_medium_ratio = 1.0;
    const bool online = uses_online_tables(next);
    if (!online && !next) s = fit_to_contrast(s, snap);
    if (!blocks.empty()) filter_blocks(s);
    if (online) return suit_online(s, rng, next, turned, angle);
    return suit_offline(s, rng, next, turned, angle);
}

double equal_layer_index::take_octant(double s) {
    octant = true;
    kind = transfer_kind::octant_cube;
    return s;
}

double equal_layer_index::suit_online(double& s, Sea::Random& rng, bool next, bool turned,
                                      const angle_t& angle) {
    bool edge_bound = false;  // a later hop's cube ends at a face of a second axis
    if (turned) {
        // An octant hop makes no move, so a first hop never takes one.
        if (next && estimate_conf_ratio(s, rng, true, angle)) return take_octant(s);
        axis = 2;
    } else {
        set_interface_info(s);
        udim a = axis_from_counts();
        if (a == no_axis) {
            if (config->force_online_fdm) {
                axis = no_axis;
                kind = transfer_kind::voxel_cube;
                return s;
            }
            a = shrink_to_one_axis(s, next);
            if (a == no_axis) {
                // An octant hop makes no move, so a first hop takes the
                // stack of the axis its faces favour instead.
                if (next) {
                    axis = no_axis;
                    return take_octant(s);
                }
                a = axis_from_areas();
            } else {
                edge_bound = next;
            }
        }
        axis = a;
    }
    if (axis == 2 && blocks.empty() && placed_contrast) s = onto_table_plane(s);
    stratified_pack_sample(s, rng, turned, angle);
    // Near an edge a later hop's cube ends on the face of the second axis,
    // and about a sixth of its hops land on that face: the next cube holds
    // it through its centre, on the tables' centre plane, and ends on the
    // face of the first axis in turn. Shrunk further to put the face of the
    // first axis on a plane, the cube would stop short of the second face
    // and leave the walk beside it, where the next cube shrinks again: a
    // quarter more hops round a coat 0.3 thick, in cubes ever closer to its
    // edges. That face stays between two planes, placed as any interface
    // there is; walks round the coat read its solved capacitance within
    // their error of 0.04 %.
    if (!blocks.empty() && !edge_bound) {
        // Block faces are known only once the stack is built: build it again
        // for the smaller cube. Across x or y as along z, a face between the
        // tables' planes would leave the error the planes avoid.
        const double fitted = stack_onto_table_plane(s);
        if (fitted < s - eps) {
            s = fitted;
            filter_blocks(s);
            // A face in the outer twelfth of the cube ends on its boundary,
            // and the block may leave the cube with it. A stack across x or
            // y is built from the blocks alone: without one its only layer
            // would keep no permittivity, and a first hop no weight. The
            // cube then holds the stratified layers only.
            if (blocks.empty()) axis = 2;
            stratified_pack_sample(s, rng, turned, angle);
        }
    }
    kind = transfer_kind::online_layers;
    return s;
}

double equal_layer_index::onto_table_plane(double s) const {
    const double cz = centre.coord[2].value;
    const interface_range range = interfaces_between(cz - s, cz + s);
    double nearest = s;
    for (std::size_t i = range.first; !range.empty() && i <= range.last; ++i)
        if (placed(layer_eps(i - 1), layer_eps(i)))
            nearest = std::min(nearest, std::fabs(layers->tops[i].value - cz));
    return onto_plane(s, nearest);
}

double equal_layer_index::stack_onto_table_plane(double s) const {
    // Positions run from the cube's lower face, so the centre is at s.
    double nearest = s;
    for (std::size_t r = 1; r < stack_.size(); ++r)
        if (placed(stack_[r - 1].permittivity, stack_[r].permittivity))
            nearest = std::min(nearest, std::fabs(stack_[r].position - s));
    return onto_plane(s, nearest);
}

bool equal_layer_index::placed(double below, double above) {
    return std::max(below, above) >= least_placed_contrast * std::min(below, above);
}

double equal_layer_index::onto_plane(double s, double nearest) {
    // An interface between two of the tables' planes is placed on one of them at
    // random, which keeps its mean position, and the table drawn is corrected
    // for its true height, which makes the hop exact for the potential of the
    // layers alone. A field that also varies along the layers still meets the
    // tables of planes the interface is not on: an error that grows as f (1 - f)
    // with its fraction f of a slab and with the contrast: 3e-4 to 8e-4 of the
    // field's range per hop half a slab off for air against nitride or oxide,
    // where a table with the interface on its plane leaves 1e-4 to 1.5e-4. Small
    // per hop, it is not small where it counts: a first hop from a thin layer of
    // high permittivity on the master spans a small part of the potential, and
    // the error of every later hop near the interface is divided by it. Any
    // smaller cube about the same centre is as valid, so the cube shrinks until
    // the nearest interface of such a contrast lies on a plane; by a sixth at
    // most, as an interface very near the centre would otherwise bring the cubes
    // down to nothing (its fraction of a slab is small there anyway). Below a
    // contrast of 1.5 (low-k against oxide) the error is a tenth of that, while
    // the smaller cubes cost a sixth of the walks' speed on a stack of such
    // layers.
    constexpr double planes_per_half = 12.0;
    constexpr double least_share = 1.0 / 6.0;
    if (!(nearest < s - eps) || !(nearest > least_share * s / planes_per_half)) return s;
    const double slabs = std::ceil(planes_per_half * nearest / s - 1e-9);
    const double fitted = planes_per_half * nearest / slabs;
    return fitted >= least_share * s ? std::min(fitted, s) : s;
}

udim equal_layer_index::shrink_to_one_axis(double& s, bool next) {
    // The faces of one axis alone leave a cube whose permittivity varies
    // along that axis only, which the layered tables solve exactly; faces of
    // two axes do not, and no sampled stack stands for them without a bias
    // that grows with the contrast. The cube as large as the second nearest
    // of the three axes' nearest faces keeps the faces of the nearest axis
    // and no other. Close to an edge, where faces of two axes meet, that cube
    // would shrink without end: below a share of the cube it keeps that
    // share and the caller takes an approximate hop.
    // A first hop's weight grows as one over its cube, so its share stays
    // large. A later hop's error does not shrink fast enough with the cube:
    // walks come back to an edge often, and on a cube in a coat 0.4 thick
    // the octant hops within 1/32 of the cube read +0.16 % (+-0.04 %). Within
    // 1/128 the walks round a coat 0.3 thick read their solved value within
    // their error of 0.04 %, as within 1/1024, at three quarters of the hops.
    double near[3] = {face_near[0], face_near[1], face_near[2]};
    std::sort(near, near + 3);
    const double least = next ? least_later_edge_share : least_edge_share;
    s = std::min(s, std::max(near[1], least * s));
    filter_blocks(s);
    set_interface_info(s);
    return axis_from_counts();
}

double equal_layer_index::suit_offline(double s, Sea::Random& rng, bool next, bool& turned,
                                       const angle_t& angle) {
    if (blocks.empty()) {
        turned = false;
        return suit_approx(s, rng, turned, angle);
    }
    if (next) {
        if (estimate_conf_ratio(s, rng, turned, angle)) return take_octant(s);
        return suit_approx(s, rng, turned, angle);
    }
    find_block_cuts(s);
    if (x_cut || y_cut) choose_slab_axis(s, rng);
    return suit_approx(s, rng, turned, angle);
}

void equal_layer_index::find_block_cuts(double s) {
    // Which axes do block faces cut inside the cube? A cut across two axes
    // ends the search.
    for (const medium_block* b : blocks) {
        const cuboid_t& box = b->shape.outer;
        bool cut[3];
        for (int a = 0; a < 3; ++a) {
            const double below = box.max.coord[a].value - (centre.coord[a].value - s);
            const double above = (centre.coord[a].value + s) - box.min.coord[a].value;
            const double o = below - eps > above ? above : below;
            cut[a] = o - eps > 0.0 && o < 2.0 * s - eps;
        }
        if (cut[0]) {
            x_cut = true;
            if (cut[1]) {
                y_cut = true;
                cross = true;
                return;
            }
            if (cut[2]) {
                cross = true;
                return;
            }
        } else if (cut[1]) {
            y_cut = true;
            if (cut[2]) {
                cross = true;
                return;
            }
        }
    }
}

void equal_layer_index::choose_slab_axis(double s, Sea::Random& rng) {
    // The slabs run along the axis whose strips differ most; z wins a near
    // tie.
    strips_ready = true;
    const auto along_z = LHC_sampling(centre, s, 2, rng);
    std::array<sea::double_wrapper, 4> along_x{}, along_y{};
    if (x_cut) along_x = LHC_sampling(centre, s, 0, rng);
    if (y_cut) along_y = LHC_sampling(centre, s, 1, rng);
    const double vz = spread(along_z);
    const double vx = x_cut ? spread(along_x) : -1.0;
    const double vy = y_cut ? spread(along_y) : -1.0;
    if (vz >= vx - 0.01 && vz >= vy - 0.01) {
        axis = 2;
        slab_values = along_z;
    } else if (vx >= vy) {
        axis = 0;
        slab_values = along_x;
    } else {
        axis = 1;
        slab_values = along_y;
    }
}

double equal_layer_index::fit_to_contrast(double s, bool snap) const {
    const double factor = snap ? 1.5 : 2.5;
    const double cz = centre.coord[2].value;
    double d = s;

    const interface_range range = interfaces_between(cz - s, cz + s);
    for (std::size_t i = range.first; !range.empty() && i <= range.last; ++i) {
        double dist = std::fabs(layers->tops[i].value - cz);
        if (dist < eps) dist = 0.0;
        if (!(dist < d - eps)) continue;
        const double lower = layer_eps(i - 1), upper = layer_eps(i);
        if (upper - eps > factor * lower || factor * upper < lower - eps) d = dist;
    }

    const double centre_eps = layer_permittivity(centre.coord[2], on_interface::below);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const medium_block* b = blocks[k];
        double m = std::fabs(manhattan_distance(centre, b->shape).value);
        if (m < eps) m = 0.0;
        if (!(m + eps < d)) continue;
        const medium_block* host = nullptr;
        for (std::size_t j = k + 1; j < blocks.size() && host == nullptr; ++j)
            if (holds_box(blocks[j]->shape.outer, b->shape.outer)) host = blocks[j];
        const double e = host != nullptr ? block_eps(host) / block_eps(b) : block_eps(b) / centre_eps;
        const double contrast = e - eps > 1.0 ? e - eps : 1.0 / e - eps;
        if (contrast > 1.1) d = m;
    }

    // The contrast is already on the face, halfway, or at the centre.
    if (d + eps >= s - 1e-4 || std::fabs(2.0 * d - s) < eps || std::fabs(d) < eps) return s;
    const double delta = d - eps;
    if (!snap) {
        if (delta > 2.0 * s / 3.0) return d;
        if (d < s / 2.0 - eps) return delta > s / 3.0 ? 2.0 * d : s;
        return s;
    }
    if (delta > s / 2.0) return d;
    if (d < s / 2.0 - eps) return delta > s / 4.0 ? 2.0 * d : s;
    return s;
}

bool equal_layer_index::filter_blocks(double s) {
    bool high = false;
    std::size_t kept = 0;
    for (const medium_block* b : blocks) {
        // Signed: a block that holds the centre stays.
        if (!(manhattan_distance(centre, b->shape).value < s - eps)) continue;
        blocks[kept++] = b;
        if (block_eps(b) - eps > 10.0) high = true;
    }
    blocks.resize(kept);
    return high;
}

udim equal_layer_index::axis_from_counts() const {
    const bool x = face_count[0] != 0, y = face_count[1] != 0, z = face_count[2] != 0;
    if (!x && !y) return 2;
    if (!x && !z) return 1;
    if (!y && !z) return 0;
    return no_axis;
}

udim equal_layer_index::axis_from_areas() const {
    const auto& n = face_near;
    const auto& area = face_area;
    // An axis whose faces are both the nearest and the largest.
    for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        if (n[b] - eps > n[a] && area[a] - eps > area[b] && n[c] - eps > n[a] && area[a] - eps > area[c])
            return static_cast<udim>(a);
    }
    const auto& count = face_count;
    if (count[0] > count[1] && count[0] > count[2]) return 0;
    if (count[1] > count[0] && count[1] > count[2]) return 1;
    return 2;
}

}  // namespace tolvar
