#pragma once
// What the conductor index reads of a run's settings, built once by the run
// driver from the run's option set before the index is built.

#include "support/option_kinds.h"

namespace tolvar {

struct index_options {
    kinds::spacemgr_kind spacemgr_type = kinds::auto_kind;  // the pairing; "auto" lets the layout choose
    // Bounds of a cell's list and of the tree's depth; negative: the manager's own.
    int spacemgr_list = -1;
    int spacemgr_depth = -1;
    int spacemgr_list_incline = -1;  // the same for the inclined grid
    int spacemgr_depth_incline = -1;
    bool spacemgr_dominate_group = false;
    bool spacemgr_dominate_group_opt = false;
    double spacemgr_scope_rate = 1.0;  // the octree's reach of a child, as a share of its parent's
    bool spacemgr_grid_scope_variable = false;
    bool rotated_cube = true;   // the walkers' cubes may turn: the lists keep turned distances
    bool critical_box = false;  // a reflecting window bounds the answers
    // Threads that build a grid: "-n" when at least 1, else the layout's
    // thread-num when at least 1, else one.
    int build_threads = -1;
};

}  // namespace tolvar
