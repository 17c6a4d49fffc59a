#pragma once
// A run prepared in-process for walker tests: a small CAP3D layout read
// through the load pipeline, with the tables, the conductor index and the two
// block grids that run preparation builds, and the bundle of one master with
// its Gaussian surface.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cap3d/layout_loader.h"
#include "common/captured_channels.h"
#include "common/prepared_run.h"
#include "layout/circuit_layout.h"
#include "layout/floating_conductors.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "support/writer.h"
#include "tables/table_database.h"
#include "walker/default_walker.h"
#include "walker/random_walker.h"

namespace tolvar::walker_testing {

using test_support::captured_channels;
using test_support::fixture_path;
using test_support::prepared_run;

// The bundle a task hands its walkers, with the master's surface built.
struct master_package {
    wire_net& master;
    resource_package package;

    master_package(prepared_run& run, const std::string& name)
        : master(run.net(name)),
          package(&run.settings, &run.layout, &run.index, &run.tables, &run.printer, &run.wire_grid,
                  &run.medium_grid) {
        captured_channels quiet;
        master.construct_gauss_blocks();
        package.surface.initialize(&master);
    }
    ~master_package() { master.destruct_gauss_blocks(); }
    master_package(const master_package&) = delete;
    master_package& operator=(const master_package&) = delete;

    circuit_layout::window_def window() const { return package.layout->raw.window; }
};

using axis_walker = default_walker<equal_layer_index, default_transfer_domain<false>>;
using turning_walker = default_walker<equal_layer_index, default_transfer_domain<true>>;

}  // namespace tolvar::walker_testing
