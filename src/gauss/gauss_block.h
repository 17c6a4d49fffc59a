#pragma once
// A gauss block: a group of one net's conductor blocks that gets one Gaussian
// box of its own when the net is a master. Blocks that carry one name form one
// group, so a conductor drawn as several blocks gets one box round all of
// them; a convex piece of a split polygon always stands alone.
//
// The groups of a net hang off wire_net::gauss_blocks; wire_net's
// construct_gauss_blocks and destruct_gauss_blocks (defined with this record)
// make and free them around each extraction of the net.

#include <memory>
#include <vector>

#include "geometry/shapes.h"
#include "layout/wire.h"

namespace tolvar {

struct gauss_block {
    // The geometry the Gaussian box is built round: the block's own shape for
    // a group of one, otherwise the group shape made by construct_shape.
    const shape_t* shape = nullptr;
    // Member blocks in the order the net lists them; never empty.
    std::vector<const wire_block*> blocks;

    gauss_block() = default;
    gauss_block(const gauss_block&) = delete;
    gauss_block& operator=(const gauss_block&) = delete;

    // Sets `shape` from `blocks`: the member's own shape for one block; for
    // two or more, a box round all of them, or, when a prism is among them, a
    // prism (or box or cylinder) of the member that holds the others in plan,
    // stretched over the group's height. When no member holds all the others,
    // the group gets the box round all of them: the shape always encloses
    // every member.
    void construct_shape();

    // True when `shape` is the group shape made here (two or more blocks).
    bool owns_shape() const { return group_shape != nullptr; }

private:
    // The group shape made here. Holding it apart from `shape` means freeing
    // releases exactly what was made here, even when another step repoints
    // `shape`.
    std::unique_ptr<shape_t> group_shape;
};

}  // namespace tolvar
