#pragma once
// Cleaning and convex decomposition of input polygons. The solvers accept only
// convex anticlockwise prisms of at most 4 vertices, so every polygon block of
// a layout is split into such pieces here. Two vertices coincide when both
// coordinate differences are below 1e-10.

#include <vector>

#include "geometry/point.h"
#include "geometry/shapes.h"

namespace tolvar {

// Removes repeated vertices and the middle vertices of straight runs in place.
// False, after a warning, when the outline folds back on itself along a line
// or fewer than 3 vertices remain.
bool delete_duplicate_point(nprism_large_t& poly);

// Appends the vertices from index `from` to index `to` inclusive, walking
// forward and wrapping after the last vertex (from == to appends one).
void add_points(const nprism_large_t& poly, int from, int to, std::vector<point2>& out);

// Whether the outline runs anticlockwise; a count of 0 or less counts as
// anticlockwise.
bool is_anticlock(const point2* first, long count);

// Appends the convex anticlockwise pieces of poly (3 or 4 vertices each, with
// poly's z0 and z1) to out. The polygon is split whole or not at all: when any
// step fails the warning of that step is written, nothing of poly stays in out
// and the result is false.
bool convex_decomposition(const nprism_large_t& poly, std::vector<nprism_large_t>& out);

}  // namespace tolvar
