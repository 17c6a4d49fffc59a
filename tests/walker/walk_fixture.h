#pragma once
// Walker tests run on a layout prepared in-process (common/prepared_run.h)
// with the bundle of one master, through walkers of both transfer domains.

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
using test_support::master_package;
using test_support::prepared_run;

using axis_walker = default_walker<equal_layer_index, default_transfer_domain<false>>;
using turning_walker = default_walker<equal_layer_index, default_transfer_domain<true>>;

}  // namespace tolvar::walker_testing
