#pragma once
// The subsystems' option records, each built from the run's option set by the one
// function here. A subsystem reads its record, never the whole option set, so that
// what it depends on is written in one place. Header-only: the tests of the
// subsystems build their records through these functions too.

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

}  // namespace tolvar
