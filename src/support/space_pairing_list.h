#pragma once
// The closed set of conductor-index pairings, one line each:
//
//   X(setting, option word, manager A, manager B)
//
// `setting` is the enumerator of `kinds::spacemgr_kind` (support/option_kinds.h,
// numbered from 0 in this order, "auto" after the last), the option word its
// value of "--spacemgr-type". Manager A holds the boxes (or every
// block), manager B the cylinders and prisms (or nothing). Everything that
// names a pairing is generated from these lines: the settings and their
// words, the pairing types, the build with its log line, the walkers'
// dispatch and its compiled queries. A pairing is added or removed here
// alone, and a manager named here that does not exist fails to compile.
//
// The managers are the index's types (spatial/space_pairings.h); only
// spatial/ expands those two columns. The list lives below spatial/ because
// the option set and its enumerations, which must not build on the index, read
// the first two.
// Columns three and four are plain names, never templates with commas, so
// that they pass through the macro as one argument each.

// clang-format off
#define TOLVAR_SPACE_PAIRINGS(X)                                                       \
    X(simple_simple,  "simple-simple",  simple_manhattan,      simple_nonmanhattan)      \
    X(octree_octree,  "octree-octree",  octree_manhattan,      octree_nonmanhattan)      \
    X(hybrid_hybrid,  "hybrid-hybrid",  octree_grid_manhattan, octree_grid_nonmanhattan) \
    X(simple_none,    "simple-none",    simple_all,            unused_spacemgr)          \
    X(octree_none,    "octree-none",    octree_all,            unused_spacemgr)          \
    X(hybrid_none,    "hybrid-none",    octree_grid_all,       unused_spacemgr)          \
    X(hybrid_simple,  "hybrid-simple",  octree_grid_manhattan, simple_nonmanhattan)      \
    X(hybrid_grid,    "hybrid-grid",    octree_grid_manhattan, incline_grid)             \
    X(hybrid_grid_nd, "hybrid-grid-nd", octree_grid_manhattan, incline_grid_unpruned)    \
    X(grid_none_nd,   "grid-none-nd",   grid_none_nd_manager,  unused_spacemgr)
// clang-format on
