/*
 * Builds a circuit_layout in memory for tests, with a single net "N1" that owns every block added.
 * Each add_box, add_cylinder or add_prism call heap-allocates the shape's primitive and appends a
 * named block. That block goes into the block store, the net's block list and all_blocks. finish()
 * then derives the window, critical box, wire width and per-kind counts from all_blocks, so it
 * must run after the last block is added. delete_shape frees a primitive by its kind.
 */
#pragma once
// Conductor layouts built in memory for the transfer-domain tests: blocks of
// one net added by shape, then the processed fields the conductor index
// reads (block list, counts, window, critical box, wire width).

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "layout/circuit_layout.h"
#include "support/configure.h"

namespace tolvar::testing {

// Deletes through the accessor that matches the shape's kind, then sets primitive to null.
inline void delete_shape(shape_t& s) {
    switch (s.kind) {
        case shape_t::cuboid_kind:
            delete s.cuboid();
            break;
        case shape_t::cylinder_kind:
            delete s.cylinder();
            break;
        case shape_t::prism_kind:
            delete s.prism();
            break;
    }
    s.primitive = nullptr;
}

class conductor_layout {
public:
    configure config;
    circuit_layout layout;

    // net_ points at this one net, so every block added afterwards is attached to it.
    conductor_layout() {
        layout.raw.net_store.emplace_back("N1", false);
        net_ = &layout.raw.net_store.back();
    }

    const wire_block* add_box(const cuboid_t& b) { return add(shape_t(new cuboid_t(b))); }
    const wire_block* add_cylinder(double x, double y, double z0, double z1, double r) {
        // The cylinder is given by its mid-height and half-height: z0 = 1, z1 = 3 gives centre z 2
        // and half-height 1.
        return add(shape_t(new cylinder_t{x, y, (z0 + z1) / 2, r, (z1 - z0) / 2}));
    }
    // Vertices anticlockwise.
    const wire_block* add_prism(const std::vector<point2>& vertices, double z0, double z1) {
        auto* p = new nprism_t;
        // The vertex count is taken from the vector; the vertices are copied into the prism's own
        // array.
        p->count = vertices.size();
        std::copy(vertices.begin(), vertices.end(), p->vertices);
        p->z0 = z0;
        p->z1 = z1;
        return add(shape_t(p));
    }

    // The fields the layout pipeline would set: a Dirichlet window `margin`
    // beyond the blocks and a critical box half as far.
    void finish(double wire_width = 0.5, double margin = 20) {
        // Starts inverted so the first block's bounds replace both corners; with no blocks the box
        // stays inverted.
        cuboid_t all = box(1e9, 1e9, 1e9, -1e9, -1e9, -1e9);
        for (const wire_block* b : layout.all_blocks)
            for (int a = 0; a < 3; ++a) {
                all.min.coord[a] = std::min<double>(all.min.coord[a], b->shape.outer.min.coord[a]);
                all.max.coord[a] = std::max<double>(all.max.coord[a], b->shape.outer.max.coord[a]);
            }
        layout.wire_width = wire_width;
        layout.raw.window.boundary = 1;
        // Both boxes grow from the blocks' joint bounds: blocks spanning x 0..10 with margin 20
        // give a window of -20..30 and a critical box of -10..20.
        layout.raw.window.window = grow(all, margin);
        layout.raw.window.critical_box = grow(all, margin / 2);
        // The counts are reset and recounted on each call, so finish can run again after more
        // blocks are added; cylinders are counted in neither.
        layout.cuboid_count = layout.prism_count = 0;
        for (const wire_block* b : layout.all_blocks) {
            if (b->shape.kind == shape_t::cuboid_kind) ++layout.cuboid_count;
            if (b->shape.kind == shape_t::prism_kind) ++layout.prism_count;
        }
    }

    // Moves each min coordinate down and each max coordinate up by `by`; a negative `by` shrinks
    // the box.
    static cuboid_t grow(const cuboid_t& b, double by) {
        cuboid_t r = b;
        for (int a = 0; a < 3; ++a) {
            r.min.coord[a] -= by;
            r.max.coord[a] += by;
        }
        return r;
    }

private:
    const wire_block* add(const shape_t& shape) {
        // The name is "b" followed by the store's size before insertion: the first block is "b0",
        // the next "b1".
        std::string name = std::to_string(layout.raw.block_store.size());
        name.insert(name.begin(), 'b');
        layout.raw.block_store.emplace_back(std::move(name), shape, 0);
        // This address is what the net and all_blocks hold, and what the add methods return.
        wire_block* b = &layout.raw.block_store.back();
        b->net = net_;
        net_->blocks.push_back(b);
        layout.all_blocks.push_back(b);
        return b;
    }

    wire_net* net_;
};

}  // namespace tolvar::testing
