#pragma once
// The layer indexes of the dielectric modes that see the dielectric as
// horizontal layers only: "two" (N = 1), "four" (N = 3) and
// "approx2"/"approx2_es" (N = 1, approx). Each step lists the N interfaces
// nearest the point and bounds the cube by the next one (`prepare_step`);
// `suit` then names the layered tables of the cube: homogeneous (kind 0),
// one interface (1), centre on an interface (2), two (3) or three (4)
// interfaces, or on later hops through conformal blocks the octant cube (6).
// Held by value in its walker.
//
// Runs once per hop: nothing here allocates once the block list has grown,
// takes a lock or calls a virtual function.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"
#include "support/random.h"
#include "tables/table_database.h"
#include "walker/layer_index.h"
#include "walker/transfer_domain.h"

namespace tolvar {

struct walk_options;

// Entry of the three-layer tables for the interfaces on lines a < c of the
// cube's 12 height cells, 1 <= a < c <= 11: 0 to 54 in lexicographic order.
constexpr std::uint64_t three_layer_entry(std::uint64_t a, std::uint64_t c) {
    return (a - 1) * (22 - a) / 2 + (c - 1 - a);
}

// Entry of the four-layer tables for the interfaces on lines j < p < l,
// 1 <= j < p < l <= 11: 0 to 164 in lexicographic order.
constexpr std::uint64_t four_layer_entry(std::uint64_t j, std::uint64_t p, std::uint64_t l) {
    return (990 - (12 - j) * (11 - j) * (10 - j)) / 6 + (p - 1 - j) * (22 - j - p) / 2 + (l - 1 - p);
}

template <std::size_t N, bool approx>
class multi_layer_index {
public:
    static_assert(N == 1 || N == 3, "one or three interfaces");

    multi_layer_index(const walk_options* run_config, const dielectric_layers* stack,
                      const table_database& tables)
        : config(run_config),
          layers(stack),
          approx2_index(tables.approx2_index),
          approx2_weight(tables.approx2_weight) {}

    const walk_options* config;  // not read by the fit
    const dielectric_layers* layers;
    point3 centre{};
    std::uint64_t face = 6;
    std::uint64_t layer_code = dielectric_layers::no_hint;  // the centre's layer code, next search's hint
    // The interface the tables are chosen for (the nearest for N = 1, the
    // lowest inside the cube for N = 3); approx: the bracketing group.
    std::uint64_t group = 0;
    std::uint64_t entry = 0;               // table entry within the group
    std::array<std::uint64_t, N> slots{};  // codes of the N nearest interfaces, ascending
    double centre_z = 0.0;
    double max_distance = 1e9;  // bound of the nearest-conductor query
    transfer_kind kind = transfer_kind::homogeneous;
    bool single = true;     // approx: use `group` alone
    double blend = 0.0;     // approx: weight toward group + 1
    bool mirrored = false;  // approx: the interface's weight is negative, the entry is mirrored
    bool octant = false;
    std::vector<const medium_block*> blocks;
    std::array<cuboid_t, 8> octant_boxes{};           // scratch of the octant distribution
    const std::vector<std::uint64_t>& approx2_index;  // approx groups per interface
    const std::vector<double>& approx2_weight;        // approx signed weights per interface

    // Walk-start values, written by the first step of every walk. These
    // indexes take no half-window flag; the parameter keeps the walker's
    // call alike for every index. The block list keeps its storage.
    void begin_walk(bool surface_half_window = false);

    // Prepares the index for a step at `point`, before the nearest-conductor
    // query: locates the point's layer (from the last step's code, or from
    // the bottom of the stack on a first step), fills `slots` with the N
    // interfaces nearest the point and bounds the query by the next one, so
    // that the cube holds at most those N (at most the nearest one on a first
    // step of the three-interface index, which has no first-hop tables for
    // three). `face` becomes `start_face` on a first step, 6 afterwards.
    // Throws what dielectric_layers::locate throws.
    void prepare_step(const point3& point, bool first, std::uint64_t start_face = 6);

    // The cube fitted for a hop whose nearest conductor lies `size` away
    // (never farther than `max_distance`): its half side, at most size, and
    // its transfer kind with the table selectors; `kind` and the selector
    // fields are set too. `next` is false on a first hop. The random source,
    // the turn and the snap flag play no part.
    cube_fit suit(sea::double_wrapper size, Sea::Random& rng, bool next, bool turned, const angle_t& angle,
                  bool snap);

    // The cumulative distribution over the eight octants of the cube of half
    // side s about c, each in proportion to the integral of permittivity over
    // it (layers and the blocks' bounding boxes), into out[0..7]; returns
    // the last value (1). Octants as the octant hop numbers them, in the
    // cube's own frame: a turned cube's octants are turned with it, as the
    // hop moves in that frame. Sorts `blocks` by address, which decides
    // which of two overlapping blocks gives way. The random source plays no
    // part.
    template <class Vector>
    double extract_dratios(point3 c, sea::double_wrapper s, Vector& out, Sea::Random& /*rng*/, bool turned,
                           const angle_t& angle) {
        if (out.size() < 8) out.resize(8);
        double values[8];
        if (turned)
            turned_octant_ratios(c, s.value, angle, values);
        else
            octant_ratios(c, s.value, values);
        for (std::size_t k = 0; k < 8; ++k) out[k] = values[k];
        return values[7];
    }

    // Integral of permittivity over the box: each block of `blocks` by its
    // bounding box, `background` for the rest. Where a block's box overlaps
    // the box of the block just before it, the earlier block keeps the
    // shared part (nested blocks listed inner first).
    double blk_ratio(const cuboid_t& box, sea::double_wrapper background) const;

private:
    // The fit of a cube that one interface of height h crosses, `group` set:
    // kind 2 with the centre on it, else the cube is resized so that the
    // interface lies on a panel boundary of the 23-panel tables (kind 1), or
    // touches the face (kind 0).
    cube_fit fit_one_interface(double s, double h, bool first);
    cube_fit fit_three(double s, bool first);
    cube_fit layered(double s) const;
    cube_fit homogeneous(double s);
    // approx: the bracketing groups and the blend of interface `ordinal`.
    void choose_brackets(std::uint64_t ordinal);
    void octant_ratios(point3 c, double s, double (&out)[8]);
    void turned_octant_ratios(point3 c, double s, const angle_t& angle, double (&out)[8]);
    // Integral of permittivity over the prism of footprint `foot` (a convex
    // quadrilateral) between heights z0 < z1, by the blocks' bounding boxes
    // as `blk_ratio` counts them, `background` for the rest.
    double prism_ratio(const std::array<std::array<double, 2>, 4>& foot, double z0, double z1,
                       double background) const;
    double height(std::uint64_t code) const;
    // Permittivity of the layer that holds the slab between heights lo < hi,
    // which no interface crosses.
    double slab_permittivity(double lo, double hi) const;
};

static_assert(layer_index<multi_layer_index<1, false>>);
static_assert(layer_index<multi_layer_index<3, false>>);
static_assert(layer_index<multi_layer_index<1, true>>);

extern template class multi_layer_index<1, false>;
extern template class multi_layer_index<3, false>;
extern template class multi_layer_index<1, true>;

}  // namespace tolvar
