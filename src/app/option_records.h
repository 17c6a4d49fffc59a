#pragma once
// The subsystems' option records, each built from the run's option set by the one
// function here. A subsystem reads its record, never the whole option set, so that
// what it depends on is written in one place. Header-only: the tests of the
// subsystems build their records through these functions too.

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

}  // namespace tolvar
