#pragma once
// What the breakpoint-resume document reads of a run's settings: whether to
// resume, the input it is keyed to, and the settings that give stored sums
// their meaning. Built by the run driver once run preparation is over.

#include <string>

#include "support/option_kinds.h"

namespace tolvar {

struct resume_options {
    bool enabled = false;  // "--breakpoint-resume"
    std::string input_name;
    kinds::walk_kind walk_type = kinds::SS;
    int multi_shooting = 2;
    bool auto_walk_type = false;
    bool start_sampling = true;
    bool block_level = false;  // block pairs are summed
    // The Gaussian surface's settings, which set the normaliser of the sums;
    // the surface kind as its number.
    int gauss_type = 4;
    double gauss_scale = 1.5;
    double gauss_z_scale = 1.0;
};

}  // namespace tolvar
