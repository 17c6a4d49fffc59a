#pragma once
// Conductor records: one block of a conductor and the net that owns it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.h"

namespace tolvar {

struct wire_net;
struct gauss_block;
struct grown_prism;  // layout/floating_conductors.h

// One conductor block.
struct wire_block {
    shape_t shape;
    wire_net* net = nullptr;  // set when the reader closes the conductor
    double d = 0.0;           // clearance of a floating block, set by the floating step
    // A prism block of a floating net of several blocks: the prism grown by
    // d, which the net's surface was drawn on, for the jumps that measure
    // points against it; null for every other block.
    std::shared_ptr<const grown_prism> grown;
    std::string name;
    std::int16_t layer = -1;  // index into circuit_layout::raw::wire_block_layer_names, -1 for none
    bool floating = false;
    bool removed = false;          // floating net taken out of floating handling
    bool convex_subblock = false;  // one convex piece of a split polygon block
    // A later piece of a block the reader cut (a polygon into convex pieces,
    // a box with sloped sides into slices): the block before it in the store
    // is an earlier piece of the same written block. Blocks that only share a
    // name, an empty one included, are written apart and measured apart.
    bool continues_written_block = false;

    wire_block(std::string block_name, shape_t block_shape, short layer_id, bool subblock = false)
        : shape(std::move(block_shape)),
          name(std::move(block_name)),
          layer(layer_id),
          convex_subblock(subblock) {}
};

// What few nets hold: the Gaussian blocks of a net under extraction and the
// surface of a floating net. Kept apart from the net, as a layout can have a
// million nets of one block each, none of which needs them.
struct wire_net_surfaces {
    std::vector<gauss_block*> gauss_blocks;  // built and freed per extraction by the Gaussian surfaces
    std::vector<double> surface_cdf;         // cumulative weights over the floating surface
    std::vector<plane_t> surface_planes;     // faces of the floating surface
};
// The lists of a net that holds none.
inline const wire_net_surfaces no_net_surfaces{};

// One conductor net. The block pointers point into the raw block store.
struct wire_net {
    std::string name;  // "GROUND" is the ground net
    std::vector<wire_block*> blocks;
    bool floating = false;

    wire_net(std::string net_name, bool is_floating) : name(std::move(net_name)), floating(is_floating) {}

    // The lists of `wire_net_surfaces`, empty for a net that has none.
    const std::vector<gauss_block*>& gauss_blocks() const { return held().gauss_blocks; }
    const std::vector<double>& surface_cdf() const { return held().surface_cdf; }
    const std::vector<plane_t>& surface_planes() const { return held().surface_planes; }
    // The same lists to write, made on first use; for the steps that build
    // them, one thread per net.
    wire_net_surfaces& surfaces() {
        if (!surfaces_) surfaces_ = std::make_unique<wire_net_surfaces>();
        return *surfaces_;
    }

    // Group the net's blocks into Gaussian blocks and free them again; both
    // belong to the Gaussian-surface module, which defines them.
    void construct_gauss_blocks();
    void destruct_gauss_blocks();

private:
    const wire_net_surfaces& held() const { return surfaces_ ? *surfaces_ : no_net_surfaces; }
    std::unique_ptr<wire_net_surfaces> surfaces_;
};

}  // namespace tolvar
