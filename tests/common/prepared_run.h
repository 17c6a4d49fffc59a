#pragma once
// A run prepared in-process: a small CAP3D layout from tests/data read
// through the load pipeline, with the tables, the conductor index, the
// floating conductors' surfaces and the two block grids that run preparation
// builds, but without the run's files; and the bundle of one master.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/option_records.h"
#include "cap3d/layout_loader.h"
#include "common/captured_channels.h"
#include "gauss/gaussian_surface.h"
#include "layout/circuit_layout.h"
#include "layout/floating_conductors.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "tables/table_database.h"
#include "walker/random_walker.h"

namespace tolvar::test_support {

// A fixture's name under tests/data, or a path of its own from the root.
inline std::string fixture_path(const std::string& name) {
    return name.rfind('/', 0) == 0 ? name : std::string(TOLVAR_TEST_DATA) + "/" + name;
}

struct prepared_run {
    configure settings;
    circuit_layout layout{&settings};
    result_printer printer;
    space_manager index;
    wire_grid_t wire_grid;
    medium_grid_t medium_grid;
    table_database tables;

    // `adjust` changes the settings before the layout is read; `read` sees
    // the layout once read, before the tables are loaded.
    explicit prepared_run(const std::string& file, const std::function<void(configure&)>& adjust = {},
                          const std::function<void(prepared_run&)>& read = {}) {
        captured_channels quiet;
        settings.input.input_name = fixture_path(file);
        if (adjust) adjust(settings);
        try {
            if (!run_layout_pipeline(layout, printer)) throw std::runtime_error("the pipeline ended the run");
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + quiet.text[logger::error]);
        }
        if (read) read(*this);
        tables.load(settings, layout.layers, layout.has_conformal);
        index.initialize(index_options_of(settings), layout);
        const cuboid_t& window = layout.raw.window.window;
        wire_grid.initialize(layout.all_blocks, window, 1, 8);
        layout.construct_surface_for_floating(wire_grid);
        const std::vector<const medium_block*> conformal = layout.conformal_blocks();
        medium_grid.initialize(conformal, window, 1, conformal.empty() ? 1 : 8);
    }
    prepared_run(const prepared_run&) = delete;
    prepared_run& operator=(const prepared_run&) = delete;

    wire_net& net(const std::string& name) {
        for (wire_net* n : layout.all_nets)
            if (n->name == name) return *n;
        throw std::runtime_error("no net " + name);
    }
    const wire_block& block(const std::string& net_name) { return *net(net_name).blocks.front(); }
};

// The bundle a task hands its walkers, with the master's surface built.
struct master_package {
    wire_net& master;
    resource_package package;

    master_package(prepared_run& run, const std::string& name)
        : master(run.net(name)),
          package(&run.settings, walk_options_of(run.settings), &run.layout, &run.index, &run.tables,
                  &run.printer, &run.wire_grid, &run.medium_grid) {
        captured_channels quiet;
        master.construct_gauss_blocks();
        package.surface.initialize(&master);
    }
    ~master_package() { master.destruct_gauss_blocks(); }
    master_package(const master_package&) = delete;
    master_package& operator=(const master_package&) = delete;

    circuit_layout::window_def window() const { return package.layout->raw.window; }
};

}  // namespace tolvar::test_support
