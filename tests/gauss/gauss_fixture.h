#pragma once
// Layouts filled record by record for the Gaussian-surface tests, with their
// block grids, and a capture of the logger's channels.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/captured_channels.h"
#include "gauss/gauss_block.h"
#include "gauss/gaussian_surface.h"
#include "geometry/shapes.h"
#include "layout/circuit_layout.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::gauss_testing {

using test_support::captured_channels;

inline cuboid_t box_of(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {point3{x0, y0, z0}, point3{x1, y1, z1}};
}

// The triangular prism over a, b, c from z0 to z1.
inline nprism_t triangle_prism(point2 a, point2 b, point2 c, double z0, double z1) {
    nprism_t prism;
    prism.count = 3;
    prism.vertices[0] = a, prism.vertices[1] = b, prism.vertices[2] = c;
    prism.z0 = z0;
    prism.z1 = z1;
    return prism;
}

// Two triangular prisms, 1 high, that together fill the square
// [0, 2] x [0, 2]; they share their hypotenuse, from (2, 0) to (0, 2).
inline std::pair<nprism_t, nprism_t> square_of_two_triangles() {
    nprism_t lower, upper;
    lower.count = upper.count = 3;
    lower.vertices[0] = {0.0, 0.0}, lower.vertices[1] = {2.0, 0.0}, lower.vertices[2] = {0.0, 2.0};
    upper.vertices[0] = {2.0, 0.0}, upper.vertices[1] = {2.0, 2.0}, upper.vertices[2] = {0.0, 2.0};
    lower.z0 = upper.z0 = 0.0;
    lower.z1 = upper.z1 = 1.0;
    return {lower, upper};
}

struct layer_entry {
    double bottom;
    double top;
    double permittivity;
};

// A processed layout built directly: nets and blocks, a window, a stratified
// stack, conformal dielectric blocks and both grids. Call `finish` after the
// last record, then make surfaces with `surface`.
struct layout_fixture {
    configure settings;
    circuit_layout layout{&settings};
    wire_grid_t wire_grid;
    medium_grid_t medium_grid;

    layout_fixture() {
        layout.raw.wire_block_layer_names.push_back("M1");
        layout.raw.layer_types["M1"] = "conductor";
        layout.wire_width = 0.1;
        layout.mean_wire_width = 0.1;
        window(box_of(-50, -50, -50, 50, 50, 50), 1);
        layout.raw.window.extended_box = box_of(-20, -20, -20, 20, 20, 20);
    }
    ~layout_fixture() {
        for (wire_net* n : layout.all_nets) n->destruct_gauss_blocks();
    }

    wire_net& net(const std::string& name, bool floating = false) {
        wire_net& n = layout.raw.net_store.emplace_back(name, floating);
        layout.all_nets.push_back(&n);
        return n;
    }
    wire_block& add(wire_net& owner, const shape_t& shape, const std::string& name, bool subblock = false) {
        wire_block& b = layout.raw.block_store.emplace_back(name, shape, 0, subblock);
        b.net = &owner;
        b.floating = owner.floating;
        owner.blocks.push_back(&b);
        layout.all_blocks.push_back(&b);
        return b;
    }
    wire_block& box(wire_net& owner, const cuboid_t& c, const std::string& name = "b") {
        return add(owner, shape_t(c), name);
    }
    wire_block& cylinder(wire_net& owner, double x, double y, double z, double radius, double half_height,
                         const std::string& name = "c") {
        return add(owner, shape_t(cylinder_t{x, y, z, radius, half_height}), name);
    }
    wire_block& prism(wire_net& owner, std::initializer_list<std::pair<double, double>> vertices, double z0,
                      double z1, const std::string& name = "p", bool subblock = false) {
        nprism_t p;
        for (const auto& [x, y] : vertices) p.vertices[p.count++] = point2{x, y};
        p.z0 = z0;
        p.z1 = z1;
        return add(owner, shape_t(p), name, subblock);
    }

    medium_net& medium(const std::string& name, double permittivity) {
        medium_net& m = layout.raw.medium_store.emplace_back(name, permittivity);
        layout.media.push_back(&m);
        return m;
    }
    // A conformal dielectric box; sequence numbers follow the order of calls.
    medium_block& dielectric(medium_net& owner, const shape_t& shape) {
        medium_block& b = layout.raw.medium_block_store.emplace_back(shape, 0.0);
        b.medium = &owner;
        b.conformal_index = ++conformal_count;
        owner.blocks.push_back(&b);
        layout.medium_blocks.push_back(&b);
        layout.has_conformal = true;
        return b;
    }
    medium_block& dielectric_box(double permittivity, const cuboid_t& c) {
        return dielectric(medium("conformal" + std::to_string(conformal_count + 1), permittivity),
                          shape_t(c));
    }

    void window(const cuboid_t& c, int boundary) {
        layout.raw.window.window = c;
        layout.raw.window.boundary = boundary;
    }
    // The stratified stack from the bottom up; the lowest layer reaches down
    // and the highest up without bound. The dielectric tops become the top of
    // the highest layer above vacuum.
    void layers(std::initializer_list<layer_entry> stack) {
        std::vector<medium_tag> tags;
        for (const layer_entry& l : stack) {
            tags.emplace_back(l.bottom, l.top, l.permittivity);
            medium("layer" + std::to_string(tags.size()), l.permittivity);
            if (l.permittivity > 1.0) {
                layout.dielectric_top = layout.stratified_top = l.top;
                if (l.bottom < layout.dielectric_bottom) layout.dielectric_bottom = l.bottom;
            }
        }
        layout.layers.initialize(tags);
        stack_set = true;
    }

    void finish() {
        if (!stack_set) layers({});
        layout.find_stack_ends();
        std::vector<const medium_block*> conformal;
        for (const medium_block* b : layout.medium_blocks)
            if (b->conformal_index != 0) conformal.push_back(b);
        wire_grid.initialize(layout.all_blocks, layout.raw.window.window, 1, 4);
        medium_grid.initialize(conformal, layout.raw.window.window, 1, conformal.empty() ? 1 : 8);
    }

    gaussian_surface surface() { return gaussian_surface(&settings, &layout, &wire_grid, &medium_grid); }

    std::uint64_t conformal_count = 0;
    bool stack_set = false;
};

// Two surfaces of one master agree in every box and every piece distance,
// bit for bit, and in their flags.
inline void expect_same_surface(const gaussian_surface& a, const gaussian_surface& b) {
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.touch_warning, b.touch_warning);
    EXPECT_EQ(a.high_ratio_seen, b.high_ratio_seen);
    EXPECT_EQ(a.half_window, b.half_window);
    ASSERT_EQ(a.boxes.size(), b.boxes.size());
    for (std::size_t i = 0; i < a.boxes.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a.boxes[i].shape.outer.min.coord[k].value, b.boxes[i].shape.outer.min.coord[k].value);
            EXPECT_EQ(a.boxes[i].shape.outer.max.coord[k].value, b.boxes[i].shape.outer.max.coord[k].value);
        }
    ASSERT_EQ(a.pieces.size(), b.pieces.size());
    for (std::size_t i = 0; i < a.pieces.size(); ++i) EXPECT_EQ(a.pieces[i].distance, b.pieces[i].distance);
}

}  // namespace tolvar::gauss_testing
