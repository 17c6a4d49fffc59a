#pragma once
// The layer index of the default dielectric mode. At every hop it fits the
// transition cube among the stratified interfaces and the conformal
// dielectric blocks around the point, and names the cube's transfer kind:
// on-line tables of a layered cube (7), octant cube (6), compressed four-slab
// tables (5) or a voxel solve (8). A cube cut by conformal blocks is treated
// as if it were stratified along one axis, and its effective permittivities
// are estimated by small fixed samples drawn from the walker's random source.
//
// Runs once per hop: nothing here allocates once the index's own buffers
// have grown to the largest stack met, takes a lock or calls a virtual
// function.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"
#include "support/random.h"
#include "walker/layer_index.h"
#include "walker/transfer_domain.h"
#include "walker/walk_options.h"

namespace tolvar {

// Whether a dielectric block holds p: a box within 1e-10 on every side; a
// cylinder within its bounding box, its height and its radius; a prism within
// its bounding box and its height and strictly inside its outline (every
// edge's cross product beyond 1e-10 on the same side), over the prism's own
// vertices. Any other kind holds nothing.
bool medium_holds(const medium_block& block, const point3& p);

class equal_layer_index {
public:
    // Which permittivity a point on a stratified interface takes.
    enum class on_interface { mean, below, above };

    equal_layer_index(const walk_options* run_config, const dielectric_layers* stack, bool high_ratio);

    // Record fields, in declaration order. The hop step writes centre, face,
    // layer_code, max_distance and blocks (layer_index.h); the others are the
    // state of the fit, which `suit` hands out as a cube_fit.
    std::array<std::uint64_t, 4> slab_steps{};  // kind 5: ratio-grid interval of each normalised slab
    const walk_options* config;
    const dielectric_layers* layers;
    std::uint64_t layer_code = dielectric_layers::no_hint;
    std::uint64_t group = 0;  // kind 5: base entry of the compressed set
    point3 centre{};
    std::uint64_t face = 6;  // start face during the first step, 6 afterwards
    udim axis = no_axis;
    bool x_cut = false;  // a block face normal to x (y) lies inside the cube
    bool y_cut = false;
    std::array<std::int32_t, 3> face_count{};  // block faces strictly inside the cube, per axis
    std::array<double, 3> face_near{1e9, 1e9, 1e9};
    std::array<double, 3> face_area{};
    double eps_max = 0.0;
    double eps_min = 1000.0;
    double max_distance = 1e9;
    transfer_kind kind = transfer_kind::homogeneous;
    bool mirrored = false;  // kind 5: the slab order was reversed
    bool cross = false;     // one block has faces inside the cube on two axes
    bool high_ratio_seen;   // the Gaussian surface met a strong permittivity contrast
    bool strips_ready = false;
    bool octant = false;
    std::vector<const medium_block*> blocks;
    std::array<std::uint64_t, 8> corner_entries{};   // kind 5: compressed entries of the cell corners
    std::array<double, 8> corner_cdf{};              // kind 5: their cumulative trilinear weights
    std::array<sea::double_wrapper, 19> ratio_grid;  // 0.10, 0.15, ..., 1.00 by repeated addition
    std::array<sea::double_wrapper, 4> slab_values{};
    bool half_window = false;
    bool clamped = false;                  // sticky: a slab ratio below 0.1 was raised to 0.1
    std::vector<double> online_positions;  // kind 7: sub-layer bottoms from the cube's lower face
    std::vector<double> online_eps;        // kind 7: one permittivity per sub-layer, bottom first
    double start_medium_ratio = 1.0;       // kind 7, first hop: see online_fit

    // Walk-start values, written by the first step of every walk. The block
    // list keeps its storage, so later hops fill it without allocating.
    void begin_walk(bool surface_half_window);
    // Called after the step moves `centre`; this index keeps nothing derived
    // from it.
    void update() {}

    // The cube fitted for a hop whose nearest conductor lies `size` away: its
    // half side (never more than size), its transfer kind and that kind's
    // payload, with `kind` and that kind's fields set. `next` is false on a
    // first hop; `turned` says the domain turned the cube by `angle`; `snap`
    // is the walker's mirrored-walk flag. May drop blocks from `blocks`.
    cube_fit suit(sea::double_wrapper size, Sea::Random& rng, bool next, bool turned, const angle_t& angle,
                  bool snap) {
        // Most cubes meet no conformal block: on-line, such a cube is the
        // stratified stack between its faces, with nothing to sample or
        // refit, and the hop takes it without a call beyond the stack's.
        if (blocks.empty() && uses_online_tables(next)) {
            const double s = suit_layers_online(size.value);
            return {s, online_fit{axis, &online_positions, &online_eps, start_medium_ratio}};
        }
        return suit_blocks(size, rng, next, turned, angle, snap);
    }

    // ------------------------------------------------------------ sampling

    // Block faces strictly inside the cube of half side s, per axis: counts,
    // nearest distances and clipped areas, and the permittivity range met.
    void set_interface_info(sea::double_wrapper s);
    // Whether the face of box `b` normal to axis `a` (its upper or lower
    // one) has other media beyond it inside the cube of half side s.
    bool separates_media(const medium_block& b, int a, bool upper, double s) const;
    // The face counts, distances and areas and the permittivity range of a
    // cube that no block face cuts.
    void clear_interface_info() {
        face_count = {0, 0, 0};
        face_near = {1e9, 1e9, 1e9};
        face_area = {0.0, 0.0, 0.0};
        eps_max = 0.0;
        eps_min = 1000.0;
    }
    // Whether the cube's blocks hold more than 10 x oct-ratio of 10 random
    // points: the octant test.
    bool estimate_conf_ratio(sea::double_wrapper s, Sea::Random& rng, bool turned,
                             const angle_t& angle) const;
    // Harmonic means of four strips of the cube along `strip_axis`, 16
    // Latin-square points each.
    std::array<sea::double_wrapper, 4> LHC_sampling(point3 c, sea::double_wrapper s, udim strip_axis,
                                                    Sea::Random& rng) const;
    // Harmonic mean permittivity of six points of the box spanned from
    // `corner` by the signed `extent`.
    double cube_ratio_by_sampling(point3 corner, basic_point<double, 3> extent, Sea::Random& rng, bool turned,
                                  const angle_t& angle) const;
    // The cumulative distribution over the cube's eight octants, each in
    // proportion to its effective permittivity, into out[0..7]; returns the
    // last value (1). Octants: (-,-,-), (+,-,-), (+,+,-), (-,+,-), (-,+,+),
    // (+,+,+), (+,-,+), (-,-,+) as signs about the centre.
    template <class Vector>
    double extract_dratios(point3 c, sea::double_wrapper s, Vector& out, Sea::Random& rng, bool turned,
                           const angle_t& angle) const {
        if (out.size() < 8) out.resize(8);
        double values[8];
        octant_ratios(c, s, values, rng, turned, angle);
        for (int k = 0; k < 8; ++k) out[k] = values[k];
        return values[7];
    }
    // Integral of permittivity over the box: the blocks' shares by their
    // bounding boxes, `background` for the rest.
    double blk_ratio(const cuboid_t& box, sea::double_wrapper background) const;
    // The 24 x 24 x 24 cell permittivities of the cube, cell (i, j, k) at
    // 576 k + 24 j + i.
    void fill_eps(sea::double_wrapper s, std::vector<double>& eps, bool turned, const angle_t& angle) const;

    // Permittivity at p: the first block of `blocks` that holds it, else the
    // stratified layer at its height (on an interface as `rule` says).
    double permittivity_at(const point3& p, on_interface rule = on_interface::mean) const;
    // The stratified layer's permittivity at height z.
    double layer_permittivity(sea::double_wrapper z, on_interface rule) const;

    // ------------------------------------------------ slab fit and stack

    // The four-slab fit: kind 5 with its compressed entries, or kind 7 for
    // slabs that agree within 0.005; returns s, or -1 when a slab ratio below
    // 0.1 asks for a smaller cube.
    sea::double_wrapper suit_approx(sea::double_wrapper s, Sea::Random& rng, bool turned,
                                    const angle_t& angle);
    // The cube as a stack of sub-layers along `axis`: fills online_positions
    // and online_eps. Throws sea::fatal_error for an axis other than x, y, z.
    void stratified_pack_sample(sea::double_wrapper s, Sea::Random& rng, bool turned, const angle_t& angle);

    // The stack key of a position: position / 1e-4 rounded half away from
    // zero. Positions run to twice the half side, which may be 2e9 when no
    // conductor bounds the cube, so the key is 64-bit.
    static std::int64_t stack_key(double position) {
        // Sub-layer bounds closer than the quantum share a record. Rounded as
        // std::llround rounds, without its library call: the quotient less
        // its integer part is exact, so one comparison rounds half away from
        // zero. Quotients beyond 2^62 (never a cube's) go to llround.
        constexpr double key_quantum = 1e-4;
        const double q = position / key_quantum;
        if (!(std::fabs(q) < 0x1p62)) return std::llround(q);
        std::int64_t key = static_cast<std::int64_t>(q);
        const double rest = q - static_cast<double>(key);
        if (rest >= 0.5) ++key;
        if (rest <= -0.5) --key;
        return key;
    }

private:
    // One sub-layer of the stack under construction.
    struct stack_record {
        std::int64_t key;
        double position;
        double permittivity;
    };

    // `suit` for a cube with blocks, or off-line.
    cube_fit suit_blocks(sea::double_wrapper size, Sea::Random& rng, bool next, bool turned,
                         const angle_t& angle, bool snap);
    // One pass of `suit` at half side s; -1 asks the caller for half the cube.
    double suit_once(double& s, Sea::Random& rng, bool next, bool& turned, const angle_t& angle, bool snap);
    // The cube_fit of the fit just made, of half side s.
    cube_fit fit_of(double s) const;
    // The on-line fit of a cube that meets no conformal block: kind 7 with
    // the stratified stack between its faces; returns s, or less to put an
    // interface on a table plane.
    double suit_layers_online(double s) {
        // What suit_online does without blocks: no octant (its test needs a
        // block), no face counts (so the axis is z; the counts are left as
        // they are, as a turned cube leaves them, since only a cube with
        // blocks reads them), no stack refit.
        axis = 2;
        x_cut = y_cut = cross = strips_ready = false;
        if (placed_contrast) s = onto_table_plane(s);
        const double cz = centre.coord[2].value;
        layered_stack(cz - s, cz + s, 2.0 * s);
        start_medium_ratio = 1.0;
        kind = transfer_kind::online_layers;
        return s;
    }
    // Whether the configuration sends this hop (a later hop when `next`) to
    // the on-line tables.
    bool uses_online_tables(bool next) const {
        switch (config->table_online) {
            case kinds::none:
                return false;
            case kinds::online_gft:
                return next;
            case kinds::online_wvt:
                return !next;
            default:
                return true;
        }
    }
    // Kind 6; returns s.
    double take_octant(double s);
    // The on-line fit: kind 7 with its stack, 6 on a later hop close to an
    // edge of the blocks or through a turned cube, or 8 with the
    // finite-difference switch. A cube with faces on several axes shrinks
    // (`s`) until the faces of one axis alone are left; on a later hop it
    // then ends on a face of another axis, and its own faces are not moved
    // onto the tables' planes.
    double suit_online(double& s, Sea::Random& rng, bool next, bool turned, const angle_t& angle);
    // The half side, at most s, that puts the layer interface nearest the
    // centre on one of the on-line tables' planes; s when none is near.
    // Only interfaces of a contrast that is `placed` count.
    double onto_table_plane(double s) const;
    // The same for a z stack with conformal blocks, whose horizontal faces
    // are interfaces too: the half side, at most s, that puts the interface
    // of the stack just built nearest the centre on a table plane.
    double stack_onto_table_plane(double s) const;
    // Whether an interface between these permittivities is worth a smaller
    // cube to put it on a plane.
    static bool placed(double below, double above);
    // The half side, at most s, that puts an interface `nearest` from the
    // centre on a plane; s where that would cost more than a sixth of it.
    static double onto_plane(double s, double nearest);
    // Shrinks a cube with faces on several axes until the faces of one axis
    // alone are left inside it and returns that axis (z when none is left),
    // or no_axis when that cube would be smaller than `least_edge_share` of
    // s (`least_later_edge_share` on a later hop, `next`), which is then the
    // cube's half side.
    udim shrink_to_one_axis(double& s, bool next);
    static constexpr double least_edge_share = 1.0 / 32.0;
    static constexpr double least_later_edge_share = 1.0 / 128.0;
    // The fit without on-line tables: kind 6 on a later hop through blocks,
    // else the four-slab fit; clears `turned` when no block is left.
    double suit_offline(double s, Sea::Random& rng, bool next, bool& turned, const angle_t& angle);
    // First hop: sets x_cut, y_cut and cross from the block faces inside the
    // cube of half side s.
    void find_block_cuts(double s);
    // First hop with faces cut across x or y: the slab axis and its strip
    // values by Latin-square sampling.
    void choose_slab_axis(double s, Sea::Random& rng);
    // The first-hop shrink toward a strong permittivity contrast.
    double fit_to_contrast(double s, bool snap) const;
    // Keeps the blocks whose signed distance from the centre is below s;
    // true when one of them has a permittivity above 10.
    bool filter_blocks(double s);
    // Axis of an on-line cube from the face counts; no_axis when faces lie on
    // two or more axes.
    udim axis_from_counts() const;
    udim axis_from_areas() const;
    void octant_ratios(point3 c, sea::double_wrapper s, double (&out)[8], Sea::Random& rng, bool turned,
                       const angle_t& angle) const;
    void slab_values_of_layers(double s);
    void slab_values_of_boxes(double s);
    void slab_values_by_sampling(double s, Sea::Random& rng, bool turned, const angle_t& angle);
    // Whether the cross-section of sub-layer r of the stack being built
    // holds more than one medium; `spans(i)` says whether blocks[i] reaches
    // through the sub-layer.
    template <class Spans>
    bool mixes_media(std::size_t r, double s, const Spans& spans) const;
    // The stack of a cube along z that meets no conformal block, from the
    // interfaces between its faces `low` and `high` (span = high - low),
    // straight into online_positions and online_eps.
    void layered_stack(double low, double high, double span) {
        // Most cubes lie inside the layer of the cube before: one record.
        if (inside_last_layer(low, high))
            set_single_record(asked_layer_eps);
        else
            layered_stack_across(low, high, span);
    }
    // The same, for a cube that interfaces_between must look up.
    void layered_stack_across(double low, double high, double span);
    // A stratified interface's record: inserted, or overwriting the record
    // of the same key.
    void put_interface_record(double position, double permittivity);
    // A block bound's record: inserted only when its key is new, with the
    // permittivity of the next lower record.
    void put_bound_record(double position);

    // Real interfaces (by index into layers->tops) from the first at or above
    // `low` to the last at or below `high`; empty when last < first. The 1e9
    // top that closes the stack is no interface.
    struct interface_range {
        std::size_t first;
        std::size_t last;
        bool empty() const { return last < first; }
    };
    interface_range interfaces_between(double low, double high) const;
    // Whether [low, high] meets no interface and lies in the layer below
    // the first interface of the last range looked up: then that range's
    // `first` is the first of this one, which holds no interface. The same
    // comparisons as interfaces_between's, so the answer is the same.
    bool inside_last_layer(double low, double high) const;
    // The stack of one sub-layer.
    void set_single_record(double permittivity) {
        if (online_positions.size() != 1) online_positions.resize(1);
        if (online_eps.size() != 1) online_eps.resize(1);
        online_positions[0] = 0.0;
        online_eps[0] = permittivity;
    }
    // The first of the tops from `start` up at or above z - 1e-10, or the
    // 1e9 top when none is, found by stepping from `guess`.
    std::size_t first_top_from(double z, std::size_t start, std::size_t guess) const;
    // A hop asks for the same span twice (placing the interfaces, then
    // stacking them): the last answer is kept.
    mutable double asked_low = 0.0, asked_high = -1.0;
    mutable interface_range asked_range{1, 0};
    // The layer below the first interface of that range, its bounding tops
    // and its permittivity as layer_eps gives it, kept with the range so
    // that a cube inside it reads nothing of the stack; unset before the
    // first look-up.
    mutable bool asked_layer_set = false;
    mutable double asked_layer_bottom = 0.0, asked_layer_top = 0.0, asked_layer_eps = 0.0;
    // Whether two neighbouring layers differ by a contrast that the cube is
    // shrunk for; without one, no hop looks for such an interface.
    bool placed_contrast = false;
    static constexpr double least_placed_contrast = 1.5;
    // Permittivity of layer k, clamped to the real layers so that a cube
    // reaching the sentinels never meets a permittivity of 0.
    double layer_eps(std::size_t k) const {
        // Real layers are 5 .. eps.size() - 6; the zeros beyond frame the stack.
        const std::size_t top = layers->eps.size() - 6;
        return layers->eps[std::clamp<std::size_t>(k, 5, top)].value;
    }

    // Scratch of the stack, reused from hop to hop.
    std::vector<stack_record> stack_;
    std::vector<std::array<std::int64_t, 2>> block_keys_;  // stack keys of each block's two bounds
};

static_assert(layer_index<equal_layer_index>);

// Every hop looks its cube's faces up among the interfaces: inline.

inline std::size_t equal_layer_index::first_top_from(double z, std::size_t start, std::size_t guess) const {
    // The first of tops[start, end) at or above z - 1e-10, else end: what the
    // layers' bisection finds from `start`. The tops are sorted, so the one
    // answer is also found by stepping from any guess, and a walk's next cube
    // mostly meets the interfaces of its last one.
    const std::size_t end = layers->tops.size() - 6;
    const double floor_height = z - sea::epsilon;
    const sea::double_wrapper* tops = layers->tops.data();
    std::size_t i = std::clamp(guess, start, end);
    while (i > start && !(tops[i - 1].value < floor_height)) --i;
    while (i < end && tops[i].value < floor_height) ++i;
    return i;
}

inline bool equal_layer_index::inside_last_layer(double low, double high) const {
    // Sorted tops: those below the layer's bottom lie below `low` too, and
    // its top, at or above `high` (not on it), is at or above `low`.
    const double top = asked_layer_top;
    return asked_layer_set && asked_layer_bottom < low - sea::epsilon && !(top < high - sea::epsilon) &&
           !(std::fabs(top - high) < sea::epsilon);
}

inline equal_layer_index::interface_range equal_layer_index::interfaces_between(double low,
                                                                                double high) const {
    if (low == asked_low && high == asked_high) return asked_range;
    const std::size_t lowest = dielectric_layers::no_hint - dielectric_layers::interface_code;
    // A height within 1e-10 of the top found is on that interface, which is
    // the first one at or above `low`; any other lies below it, in the layer
    // whose first interface above is that top: `first` either way.
    interface_range r;
    r.first = first_top_from(low, lowest, asked_range.first);
    // Every interface below `first` lies below `low`, so the search for
    // `high` may start just below it.
    const std::size_t j = first_top_from(high, std::max(r.first - 1, lowest), asked_range.last + 1);
    const double gap = layers->tops[j].value - high;
    r.last = std::fabs(gap) < sea::epsilon ? j : j - 1;
    // tops[size - 6] is the 1e9 top of the highest layer, not an interface.
    r.last = std::min(r.last, layers->tops.size() - 7);
    asked_low = low;
    asked_high = high;
    asked_range = r;
    asked_layer_set = r.first >= lowest && r.first <= layers->tops.size() - 6;
    if (asked_layer_set) {
        asked_layer_bottom = layers->tops[r.first - 1].value;
        asked_layer_top = layers->tops[r.first].value;
        asked_layer_eps = layer_eps(r.first - 1);
    }
    return r;
}

}  // namespace tolvar
