#pragma once
// What every layer index offers the hop step: the step writes the input
// fields (centre, face, layer_code, max_distance, blocks), and the index's
// `suit` fits the transition cube and returns a `cube_fit`: the half side,
// the transfer kind and what that kind's kernel reads. What is constant for
// an index (its configuration, its layers, the settings its kind never
// changes) stays inside it. The indexes are held by value in the walker and
// chosen once by the dielectric mode, so a hop reads them with no virtual
// call.

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"

namespace tolvar {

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

// What each transfer kind's kernel reads of a fitted cube.

// Kinds 0 to 4: the layered tables of the table files.
struct layered_fit {
    transfer_kind kind;
    std::uint64_t group;  // table group: the interface, or for approx the bracketing group
    std::uint64_t entry;  // table entry within the group
    bool single;          // approx: use `group` alone
    double blend;         // approx: weight toward group + 1
    bool mirrored;        // the interface's weight is negative: the entry is mirrored
};

// Kind 5: the compressed four-slab tables along `axis`. The arrays belong to
// the index and hold until its next fit.
struct slab_fit {
    udim axis;
    std::uint64_t group;                                 // base entry of the compressed set
    bool mirrored;                                       // the slab order was reversed
    const std::array<std::uint64_t, 8>* corner_entries;  // compressed entries of the cell corners
    const std::array<double, 8>* corner_cdf;             // their cumulative trilinear weights
    // The permittivity a first hop weighs by: the mean of the two slabs that
    // meet at the centre plane, in the layout's units.
    double centre_eps;
    // Conformal blocks are left in the cube: its slabs may lie across x or
    // y, and a first hop's start axis is taken in the slabs' frame.
    bool has_blocks;
};

// Kind 6: the kernel asks the index for the octant weights.
struct octant_fit {};

// Kind 7: the stack of sub-layers along `axis`, for the on-line tables. The
// vectors belong to the index and hold until its next fit.
struct online_fit {
    udim axis;
    const std::vector<double>* positions;  // sub-layer bottoms from the cube's lower face
    const std::vector<double>* eps;        // one permittivity per sub-layer, bottom first
    // What a first hop from a face across the sub-layers multiplies the
    // flux's permittivity by: the medium at the start point over the
    // sub-layer that holds it, where that sub-layer stands for media side by
    // side; 1 otherwise.
    double start_medium_ratio = 1.0;
};

// Kind 8: the kernel asks the index for the voxel permittivities.
struct voxel_fit {};

// One fitted transition cube: the half side actually used, never more than
// the nearest conductor's distance, and the payload of its transfer kind.
struct cube_fit {
    sea::double_wrapper size;
    std::variant<layered_fit, slab_fit, octant_fit, online_fit, voxel_fit> payload;

    transfer_kind kind() const {
        switch (payload.index()) {
            case 0:
                return std::get<layered_fit>(payload).kind;
            case 1:
                return transfer_kind::compressed_slabs;
            case 2:
                return transfer_kind::octant_cube;
            case 3:
                return transfer_kind::online_layers;
            default:
                return transfer_kind::voxel_cube;
        }
    }
};

// Calls the one of `steps` that takes the fit's payload, as std::visit does
// with the steps overloaded.
template <class... Steps>
struct fit_steps : Steps... {
    using Steps::operator()...;
};
template <class... Steps>
decltype(auto) visit_fit(const cube_fit& fit, Steps&&... steps) {
    return std::visit(fit_steps<std::decay_t<Steps>...>{std::forward<Steps>(steps)...}, fit.payload);
}

// The fields the hop step writes into any layer index before it fits a cube.
template <class I>
concept layer_index = requires(I& index) {
    { index.layer_code } -> std::same_as<std::uint64_t&>;
    { index.centre } -> std::same_as<point3&>;
    { index.face } -> std::same_as<std::uint64_t&>;
    { index.max_distance } -> std::same_as<double&>;
    { index.blocks } -> std::same_as<std::vector<const medium_block*>&>;
};

}  // namespace tolvar
