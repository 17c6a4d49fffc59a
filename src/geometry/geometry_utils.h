#pragma once
// Every geometric helper in one include: distances and overlap tests
// (distance.h, inline), polygon decomposition (convex_decomposition.h) and
// prism cutting and face planes (prism_cutting.h).

#include "geometry/convex_decomposition.h"
#include "geometry/distance.h"
#include "geometry/prism_cutting.h"
