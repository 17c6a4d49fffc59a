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
#include "layout/circuit_layout.h"
#include "layout/floating_conductors.h"
#include "layout/layer_names.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "support/writer.h"
#include "tables/table_database.h"
#include "walker/default_walker.h"
#include "walker/random_walker.h"

#include "common/captured_channels.h"

namespace tolvar::walker_testing {

inline std::string fixture_path(const char* name) { return std::string(TOLVAR_TEST_DATA) + "/" + name; }

using test_support::captured_channels;

struct prepared_run {
    configure settings;
    circuit_layout layout{&settings};
    result_printer printer;
    space_manager index;
    wire_grid_t wire_grid;
    medium_grid_t medium_grid;
    table_database tables;

    explicit prepared_run(const char* file, const std::function<void(configure&)>& adjust = {}) {
        captured_channels quiet;
        _WIRE_BLOCK_LAYER_NAME_.clear();
        settings.input.input_name = fixture_path(file);
        if (adjust) adjust(settings);
        try {
            if (!run_layout_pipeline(layout, printer)) throw std::runtime_error("the pipeline ended the run");
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + quiet.text[logger::error]);
        }
        tables.load(settings, layout.layers, layout.has_conformal);
        index.initialize(settings, layout);
        const cuboid_t& window = layout.raw.window.window;
        wire_grid.initialize(layout.all_blocks, window, 1, 8);
        layout.construct_surface_for_floating(wire_grid);
        std::vector<const medium_block*> conformal;
        for (const medium_block* b : layout.medium_blocks)
            if (!b->stratified && b->conformal_index != 0) conformal.push_back(b);
        medium_grid.initialize(conformal, window, 1, conformal.empty() ? 1 : 8);
    }

    wire_net& net(const std::string& name) {
        for (wire_net* n : layout.all_nets)
            if (n->name == name) return *n;
        throw std::runtime_error("no net " + name);
    }
};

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
