/*
 * Each layout_fixture owns a configuration, a circuit_layout that points at it and a
 * result_printer. Its helpers append nets, wire blocks, media, dielectric blocks, plates and a
 * window straight into the layout's raw stores, and link each block to its owning net both ways.
 * Tests then run preprocessing steps on that layout with the fixture's printer, in the order
 * run_through_window shows. fatal_text turns a step's sea::fatal_error into its message, and
 * expect_box compares two boxes corner by corner.
 */
#pragma once
// Builds layouts record by record for the preprocessing tests, and collects
// what the steps write on the logger's channels.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "common/captured_channels.h"
#include "geometry/shapes.h"
#include "layout/circuit_layout.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/result_printer.h"
#include "support/writer.h"

namespace tolvar::layout_testing {

using test_support::captured_channels;

inline cuboid_t box_of(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {point3{x0, y0, z0}, point3{x1, y1, z1}};
}

// A layout with its own configuration, built from records.
struct layout_fixture {
    configure settings;
    // Declared after settings, so settings is already constructed when the layout receives its
    // address; moving this member above settings would hand the layout a pointer to a
    // configuration not yet built.
    circuit_layout layout{&settings};
    result_printer printer;

    // Layer names are appended in the order given, with "M1" alone by default.
    explicit layout_fixture(std::initializer_list<const char*> layer_names = {"M1"}) {
        for (const char* name : layer_names) layout.raw.wire_block_layer_names.push_back(name);
    }

    // Each call appends a new net and returns a reference to the stored record, even when the name
    // is already in use, so two calls with "a" give two separate nets.
    wire_net& net(const std::string& name, bool floating = false) {
        return layout.raw.net_store.emplace_back(name, floating);
    }

    // The block copies the net's floating flag at the time of the call, so changing the net's flag
    // later does not reach blocks already added.
    wire_block& add(wire_net& owner, const shape_t& shape, short layer = 0, const std::string& name = "b") {
        wire_block& b = layout.raw.block_store.emplace_back(name, shape, layer);
        b.net = &owner;
        b.floating = owner.floating;
        owner.blocks.push_back(&b);
        return b;
    }
    wire_block& box(wire_net& owner, const cuboid_t& c, short layer = 0, const std::string& name = "b") {
        return add(owner, shape_t(c), layer, name);
    }
    wire_block& cylinder(wire_net& owner, double x, double y, double z, double radius, double half_height,
                         short layer = 0) {
        return add(owner, shape_t(cylinder_t{x, y, z, radius, half_height}), layer, "c");
    }
    wire_block& prism(wire_net& owner, std::initializer_list<std::pair<double, double>> vertices, double z0,
                      double z1, short layer = 0) {
        nprism_t p;
        for (const auto& [x, y] : vertices) p.vertices[p.count++] = point2{x, y};
        p.z0 = z0;
        p.z1 = z1;
        return add(owner, shape_t(p), layer, "p");
    }

    medium_net& medium(const std::string& name, double permittivity) {
        return layout.raw.medium_store.emplace_back(name, permittivity);
    }
    medium_block& dielectric(medium_net& owner, const shape_t& shape, double value = 0.0) {
        medium_block& b = layout.raw.medium_block_store.emplace_back(shape, value);
        b.medium = &owner;
        owner.blocks.push_back(&b);
        return b;
    }
    medium_block& dielectric_box(medium_net& owner, const cuboid_t& c, double value = 0.0) {
        return dielectric(owner, shape_t(c), value);
    }
    // A plate records its top height and permittivity, and also appends a medium net of the same
    // name and permittivity, so two plates give two medium nets.
    void plate(const std::string& name, double z_top, double permittivity) {
        layout.raw.plate_media.push_back({name, z_top, permittivity});
        medium(name, permittivity);
    }

    // Only the box and the boundary change; the window's name keeps whatever it held.
    void window(const cuboid_t& c, int boundary) {
        layout.raw.window.window = c;
        layout.raw.window.boundary = boundary;
    }

    // The steps before the dielectric one, as the pipeline runs them.
    void run_through_window() {
        layout.process_wire_block_layers(printer);
        layout.process_blocks(printer);
        layout.process_ground(printer);
        layout.process_master(printer);
        layout.process_window(printer);
    }
};

}  // namespace tolvar::layout_testing

namespace tolvar::layout_testing {

// The text of the sea::fatal_error that `step` throws; a test failure and an
// empty text when it throws none.
template <class Step>
std::string fatal_text(Step&& step) {
    // The step is called once, and only sea::fatal_error is caught, so any other exception passes
    // out to the test.
    try {
        step();
    } catch (const sea::fatal_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "the step ended without an error";
    return {};
}

// Both corners of a box within 1e-12.
inline void expect_box(const cuboid_t& actual, const cuboid_t& expected) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual.min[i], expected.min[i], 1e-12) << "min " << i;
        EXPECT_NEAR(actual.max[i], expected.max[i], 1e-12) << "max " << i;
    }
}

}  // namespace tolvar::layout_testing
