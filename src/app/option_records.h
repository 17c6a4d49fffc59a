#pragma once
// The subsystems' option records, each built from the run's option set by its one
// function here. A subsystem reads its record, never the whole option set, so that
// what it depends on is written in one place. Header-only: the tests of the
// subsystems build their records through these functions too.

#include "extraction/resume_options.h"
#include "extraction/task_options.h"
#include "spatial/index_options.h"
#include "support/configure.h"
#include "walker/walk_options.h"

namespace tolvar {

// What the walkers read. Built when a task is made, from the settings as run
// preparation has left them by then (the floating test may have switched network
// reduction off).
inline walk_options walk_options_of(const configure& c) {
    walk_options w;
    w.walk_type = c.walk.walk_type;
    w.multi_shooting = c.walk.multi_shooting;
    w.dielectric = c.layout.multi_dielectric;
    w.rotated_cube = c.rotated_cube;
    w.table_online = c.table.table_online;
    w.force_online_fdm = c.table.force_online_fdm;
    w.oct_ratio = c.layout.oct_ratio;
    w.floating_type = c.floating.floating_type;
    w.floating_type_prism = c.floating.floating_type_prism;
    w.network_reduction = c.network_reduction;
    w.log_level = c.logging.log_level;
    return w;
}

// What the conductor index reads, for each of its builds.
inline index_options index_options_of(const configure& c) {
    index_options o;
    o.spacemgr_type = c.spacemgr.spacemgr_type;
    o.spacemgr_list = c.spacemgr.spacemgr_list;
    o.spacemgr_depth = c.spacemgr.spacemgr_depth;
    o.spacemgr_list_incline = c.spacemgr.spacemgr_list_incline;
    o.spacemgr_depth_incline = c.spacemgr.spacemgr_depth_incline;
    o.spacemgr_dominate_group = c.spacemgr.spacemgr_dominate_group;
    o.spacemgr_dominate_group_opt = c.spacemgr.spacemgr_dominate_group_opt;
    o.spacemgr_scope_rate = c.spacemgr.spacemgr_scope_rate;
    o.spacemgr_grid_scope_variable = c.spacemgr.spacemgr_grid_scope_variable;
    o.rotated_cube = c.rotated_cube;
    o.critical_box = c.critical_box;
    o.build_threads = c.spacemgr.thread_num;
    return o;
}

// Whether block pairs are summed: block-level extraction, with a block rc
// file to receive them.
inline bool block_level_of(const configure& c) { return c.extract_level && !c.output.brc.empty(); }

// The stop rules of the masters' walks.
inline stop_options stop_options_of(const configure& c) {
    stop_options s;
    s.t = c.t;
    s.d = c.d;
    s.self_precision = c.self_precision;
    s.coupling_precision = c.coupling_precision;
    s.c_ratio = c.c_ratio;
    s.coupling_error = c.coupling_error;
    s.set_coupling_error = c.set_coupling_error;
    s.blk_self_precision = c.blk_self_precision;
    s.blk_coupling_precision = c.blk_coupling_precision;
    s.b_ratio = c.b_ratio;
    s.b_net_ratio = c.b_net_ratio;
    return s;
}

// What an extraction task reads. Built when a task is made, as the walk
// options are.
inline task_options task_options_of(const configure& c) {
    task_options t;
    t.thread_num = c.spacemgr.thread_num;
    t.consistency = c.spacemgr.consistency;
    t.block_level = block_level_of(c);
    t.auto_walk_type = c.auto_walk_type;
    t.start_sampling = c.start_sampling;
    t.stop = stop_options_of(c);
    return t;
}

// What the breakpoint-resume document reads, when the run prepares it.
inline resume_options resume_options_of(const configure& c) {
    resume_options r;
    r.enabled = c.breakpoint_resume;
    r.input_name = c.input.input_name;
    r.walk_type = c.walk.walk_type;
    r.multi_shooting = c.walk.multi_shooting;
    r.auto_walk_type = c.auto_walk_type;
    r.start_sampling = c.start_sampling;
    r.block_level = block_level_of(c);
    r.gauss_type = static_cast<int>(c.gauss.gauss_type);
    r.gauss_scale = c.gauss.gauss_scale;
    r.gauss_z_scale = c.gauss.GaussZdistScale;
    return r;
}

}  // namespace tolvar
