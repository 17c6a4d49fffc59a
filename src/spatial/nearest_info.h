#pragma once
// The answer of a nearest-conductor query.

#include "geometry/double_wrapper.h"
#include "layout/wire.h"

namespace tolvar {

struct nearest_info {
    // The nearest block found; null when no block lies within the searched
    // distance.
    const wire_block* block = nullptr;
    // Signed cube (L-infinity) distance to `block`, 0 when the point is closer
    // than 1e-4 - 1e-10 or inside it; the searched limit when `block` is null.
    sea::double_wrapper distance{0.0};
    // Not less than `distance`: up to this distance no other block was found
    // (0 together with a distance of 0).
    sea::double_wrapper bound{0.0};
};

}  // namespace tolvar
