#pragma once
// What the walkers and their kernels read of a run's settings. The run driver
// builds it once from the run's option set; each extraction task copies it into
// the bundle it hands its walkers and settles the walk type there, so a task's
// choice never reaches another task's walkers.

#include "support/option_kinds.h"

namespace tolvar {

struct walk_options {
    kinds::walk_kind walk_type = kinds::SS;                        // read at every walk
    int multi_shooting = 2;                                        // walks of an NP1ST or NP2ND group
    kinds::dielectric_mode dielectric = kinds::approx;             // chooses the layer index
    bool rotated_cube = true;                                      // the cube domain may turn
    kinds::online_mode table_online = kinds::online_all;           // hops sent to the on-line tables
    bool force_online_fdm = false;                                 // the finite-difference hop
    double oct_ratio = 0.2;                                        // the octant test's share of hits
    kinds::floating_kind floating_type = kinds::central;           // jump off a one-block floating box
    kinds::prism_kind floating_type_prism = kinds::prism_forward;  // and off a one-block prism
    bool network_reduction = true;                                 // count the floating nets a walk visits
    int log_level = 1;                                             // the logger's level: 0 writes debug lines
};

}  // namespace tolvar
