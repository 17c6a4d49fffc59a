#pragma once
// What an extraction task reads of a run's settings, besides the walk options
// it hands its walkers. The run driver builds it from the run's option set
// when it makes a task, once run preparation has filled the criteria the
// command line left unset from the layout's parameters; a criterion still
// unset there keeps its negative value, and the rules then take the layout's
// own parameter or their built-in threshold.

#include <string>

namespace tolvar {

// The stop rules of a master's walks.
struct stop_options {
    long long t = 1000;          // "-t": the walk floor, for the whole team
    double d = 0.1;              // "-d": the master's relative-error target unless "-c" or "-p" is tighter
    double self_precision = -1;  // "-p"
    double coupling_precision = -1;      // "-c"
    double c_ratio = -1;                 // "--c-ratio": the share of the master the couplings must cover
    double coupling_error = -1;          // "-e": one target for every other net
    std::string set_coupling_error;      // "--set-coupling-error": targets per master and net
    double blk_self_precision = -1;      // "-pb"
    double blk_coupling_precision = -1;  // "-cb"
    double b_ratio = -1;                 // "--b-ratio": the block-coupling share
    double b_net_ratio = -1;             // "--b-net-ratio": the block-self share that ends the phase
};

struct task_options {
    int thread_num = -1;       // "-n": the team size; not positive: the layout's thread-num
    bool consistency = false;  // walks in chunks of fixed seeds, the same for any team size
    // Block pairs are summed: block-level extraction with a block rc file
    // to receive them.
    bool block_level = false;
    bool auto_walk_type = false;  // each task chooses its walk type and start sampling
    bool start_sampling = true;   // start points drawn in two strata, unless the task's choice settles it
    stop_options stop;
};

}  // namespace tolvar
