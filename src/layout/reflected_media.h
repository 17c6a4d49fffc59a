#pragma once
// A reflecting window stands for the layout mirrored in its faces, and the
// walks' cubes reach across them: a point beyond a face has the medium of
// its mirror image. Stratified layers are mirrored where the stack is built;
// a conformal block that ends on a face must be mirrored too, or the cubes
// see the background beyond it as a dielectric interface on the face. Such a
// block, stretched across the face to its own mirror image, is the same
// medium as seen from inside and the true one beyond, without a face of its
// own on the window.

#include <deque>
#include <vector>

#include "geometry/shapes.h"
#include "layout/medium.h"

namespace tolvar {

// `blocks` with every box that ends on a face of `window` (within 1e-10)
// replaced by a copy stretched across that face to its mirror image; a box
// that spans the window between two opposite faces reaches one window
// length beyond each. A prism is joined in the same way with its images in
// the faces it ends on: in height as a box, and across a side face where
// the prism and its image make one convex prism of at most eight vertices
// (a prism with a whole edge on the face and no obtuse angle there); a
// prism that only touches a side face at a vertex, or would make a
// non-convex union, is not joined across that face. The copies live in
// `store`, which must outlive the list; they keep the permittivity, medium,
// conformal index and priority of their block. Cylinders are kept as they
// are: no reader makes a dielectric one.
std::vector<const medium_block*> reflected_at_window(const std::vector<const medium_block*>& blocks,
                                                     const cuboid_t& window, std::deque<medium_block>& store);

}  // namespace tolvar
