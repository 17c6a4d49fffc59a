#pragma once
// What every layer index offers the hop step and the transfer kernels: the
// transfer kind of the cube just fitted and the fields each kind reads. The
// step writes the input fields (centre, face, layer_code, max_distance,
// blocks), the index's `suit` the outputs. The indexes are held by value in
// the walker and chosen once by the dielectric mode, so a hop reads them with
// no virtual call.

#include <concepts>
#include <cstdint>
#include <vector>

#include "geometry/point.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"

namespace tolvar {

struct configure;

// A coordinate axis: 0 x, 1 y, 2 z, 3 none.
using udim = std::uint64_t;
inline constexpr udim no_axis = 3;

// How the transition cube of a hop is treated, and so which tables draw its
// next point.
enum class transfer_kind : std::int32_t {
    homogeneous = 0,          // one dielectric
    one_interface = 1,        // one horizontal interface: group, entry 0..21, single, blend, mirrored
    centre_on_interface = 2,  // the centre lies on an interface: group, single, blend
    two_interfaces = 3,       // group, entry 0..54
    three_interfaces = 4,     // group, entry 0..164; never a first hop
    compressed_slabs = 5,     // four equal slabs along `axis`: group, corner entries and cdf, mirrored
    octant_cube = 6,          // later hops only: the point goes to one of eight octants first
    online_layers = 7,        // stratified along `axis`, tables computed on line from the stack
    voxel_cube = 8,           // finite-difference solve over a voxel grid, axis none
};

// The fields a walker and its kernels read of any layer index.
template <class I>
concept layer_index = requires(I& index) {
    { index.config } -> std::convertible_to<const configure*>;
    { index.layers } -> std::convertible_to<const dielectric_layers*>;
    { index.layer_code } -> std::same_as<std::uint64_t&>;
    { index.centre } -> std::same_as<point3&>;
    { index.face } -> std::same_as<std::uint64_t&>;
    { index.max_distance } -> std::same_as<double&>;
    { index.blocks } -> std::same_as<std::vector<const medium_block*>&>;
    { index.kind } -> std::same_as<transfer_kind&>;
    { index.group } -> std::same_as<std::uint64_t&>;
    { index.entry } -> std::same_as<std::uint64_t&>;
    { index.single } -> std::same_as<bool&>;
    { index.blend } -> std::same_as<double&>;
    { index.mirrored } -> std::same_as<bool&>;
    { index.octant } -> std::same_as<bool&>;
    { index.axis } -> std::same_as<udim&>;
    { index.online_positions } -> std::same_as<std::vector<double>&>;
    { index.online_eps } -> std::same_as<std::vector<double>&>;
};

}  // namespace tolvar
