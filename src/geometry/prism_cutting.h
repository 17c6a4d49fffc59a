#pragma once
// Operations on convex anticlockwise prisms and boxes for the layout pipeline:
// cutting a long slanted prism into slabs whose boxes follow it closely,
// widening a prism by a clearance, and listing faces as surface elements.

#include <vector>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"

namespace tolvar {

// Longest slanted edge over shortest edge; 0 without a slanted edge.
// Zero-length edges are ignored.
double get_ratio(const nprism_t& p);

// The prism moved outward by d: every edge shifted by d along its outward
// normal (two vertices per edge), bottom lowered and top raised by d.
// Zero-length edges are dropped first. Throws sea::fatal_error for more than 4
// vertices ("Geometry error. \n") and for a result outside 3..8 vertices
// ("GEOMETRY ERROR. \n").
nprism_t expand_prism(const nprism_t& p, sea::double_wrapper d);

// The six faces of b as rectangles with face codes 0 to 5.
void generate_planes_for_cuboid(const cuboid_t& b, std::vector<plane_t>& out);

// Bottom and top triangles (interleaved), then one side element per edge.
void generate_planes_for_prism(const nprism_t& p, std::vector<plane_t>& out);

// Where the line x = c (y = c) meets the outline; two points come ordered by
// increasing y (x).
std::vector<point2> intersect_x(const nprism_t& p, sea::double_wrapper c);
std::vector<point2> intersect_y(const nprism_t& p, sea::double_wrapper c);

// Cuts p into slabs across its longer horizontal extent, at every vertex and
// at n - 1 equal steps, and appends per slab an inner and an outer box.
void cut_prism(const nprism_t& p, int n, std::vector<cuboid_t>& inner, std::vector<cuboid_t>& outer);

// The same cut, appending one prism shape per slab.
void cut_prism_for_shape(const nprism_t& p, int n, std::vector<shape_t>& out);

// Cuts b into n equal slabs across its longer horizontal extent and appends
// each slab to both lists.
void cut_cuboid(const cuboid_t& b, int n, std::vector<cuboid_t>& inner, std::vector<cuboid_t>& outer);

}  // namespace tolvar
