#pragma once
// The blocks a conductor polygon becomes in the layout: its convex pieces,
// each a prism, or its bounding box under the box approximation. Both forms
// of the CAP3D file share it; each reports a piece that breaks the prism
// rules in its own way.

#include <vector>

#include "geometry/convex_decomposition.h"
#include "geometry/point.h"
#include "geometry/shapes.h"

namespace tolvar {

// Calls `refuse(message, piece)`, which must end the read, for a piece that
// is not anticlockwise or has more than four sides. A polygon that cannot be
// split (after the decomposition's own warning) gives no shapes.
template <class Refuse>
std::vector<shape_t> conductor_pieces(const nprism_large_t& polygon, bool boxes, Refuse&& refuse) {
    std::vector<nprism_large_t> pieces;
    convex_decomposition(polygon, pieces);
    std::vector<shape_t> shapes;
    shapes.reserve(pieces.size());
    for (const nprism_large_t& piece : pieces) {
        if (!is_anticlock(piece.vertices.data(), static_cast<long>(piece.vertices.size())))
            refuse("ERROR: (Geometry) convex vertex should be anticlock.\n", piece);
        if (piece.vertices.size() > 4) refuse("ERROR: (Geometry) convex sides should less than 5.\n", piece);
        const nprism_t prism = piece.to_nprism();
        if (!boxes) {
            shapes.emplace_back(prism);
            continue;
        }
        point2 lo = prism.vertices[0];
        point2 hi = prism.vertices[0];
        for (std::size_t k = 1; k < prism.count; ++k) {
            lo = minimal(lo, prism.vertices[k]);
            hi = maximal(hi, prism.vertices[k]);
        }
        shapes.emplace_back(cuboid_t{point3{lo.x(), lo.y(), prism.z0}, point3{hi.x(), hi.y(), prism.z1}});
    }
    return shapes;
}

}  // namespace tolvar
