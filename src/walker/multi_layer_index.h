#pragma once
// The record of the layer indexes of the dielectric modes that see the
// dielectric as horizontal layers only: "two" (N = 1), "four" (N = 3) and
// "approx2"/"approx2_es" (N = 1, approx). Each step lists the N interfaces
// nearest the point and bounds the cube by the next one; `suit` then names
// the layered tables of the cube. Held by value in its walker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"
#include "tables/table_database.h"
#include "walker/layer_index.h"

namespace tolvar {

struct configure;

template <std::size_t N, bool approx>
class multi_layer_index {
public:
    static_assert(N == 1 || N == 3, "one or three interfaces");

    multi_layer_index(const configure* run_config, const dielectric_layers* stack,
                      const table_database& tables)
        : config(run_config),
          layers(stack),
          approx2_index(tables.approx2_index),
          approx2_weight(tables.approx2_weight) {}

    const configure* config;  // not read by the fit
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
};

static_assert(layer_index<multi_layer_index<1, false>>);
static_assert(layer_index<multi_layer_index<3, false>>);
static_assert(layer_index<multi_layer_index<1, true>>);

}  // namespace tolvar
