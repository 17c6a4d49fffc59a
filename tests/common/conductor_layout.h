#pragma once
// Conductor layouts built in memory for the index and transfer-domain tests:
// blocks of one net added by shape, then the processed fields the conductor
// index reads (block list, counts, window, critical box, wire width). The
// layout's block store owns the primitives.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "layout/circuit_layout.h"
#include "spatial/index_options.h"

namespace tolvar::testing {

inline cuboid_t box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {{x0, y0, z0}, {x1, y1, z1}};
}

class conductor_layout {
public:
    // Default settings, for the tests that build an index over the layout.
    index_options config;
    circuit_layout layout;

    conductor_layout() {
        layout.raw.net_store.emplace_back("N1", false);
        net_ = &layout.raw.net_store.back();
    }

    wire_block* add_box(const cuboid_t& b) { return add(shape_t(b)); }
    wire_block* add_cylinder(double x, double y, double z0, double z1, double r) {
        return add(shape_t(cylinder_t{x, y, (z0 + z1) / 2, r, (z1 - z0) / 2}));
    }
    // Vertices anticlockwise, at most four.
    wire_block* add_prism(std::initializer_list<point2> vertices, double z0, double z1) {
        return add_prism(std::vector<point2>(vertices), z0, z1);
    }
    wire_block* add_prism(const std::vector<point2>& vertices, double z0, double z1) {
        nprism_t p;
        p.count = vertices.size();
        std::copy(vertices.begin(), vertices.end(), p.vertices);
        p.z0 = z0;
        p.z1 = z1;
        return add(shape_t(p));
    }

    // The fields the layout pipeline would set. The critical box is the box
    // of the blocks other than `ground` widened by half the margin, the
    // window by the margin, as the automatic Dirichlet window does.
    void finish(double wire_width = 0.5, double margin = 20, const wire_block* ground = nullptr) {
        cuboid_t all = box(1e9, 1e9, 1e9, -1e9, -1e9, -1e9);
        for (const wire_block* b : layout.all_blocks)
            for (int a = 0; a < 3; ++a) {
                if (b == ground) continue;
                all.min.coord[a] = std::min<double>(all.min.coord[a], b->shape.outer.min.coord[a]);
                all.max.coord[a] = std::max<double>(all.max.coord[a], b->shape.outer.max.coord[a]);
            }
        finish(wire_width, all.grown(margin), all.grown(margin / 2));
    }
    void finish(double wire_width, const cuboid_t& window, const cuboid_t& critical) {
        layout.wire_width = wire_width;
        layout.raw.window.boundary = 1;
        layout.raw.window.window = window;
        layout.raw.window.critical_box = critical;
        layout.cuboid_count = layout.prism_count = 0;
        for (const wire_block* b : layout.all_blocks) {
            if (b->shape.cuboid()) ++layout.cuboid_count;
            if (b->shape.prism()) ++layout.prism_count;
        }
    }

private:
    wire_block* add(const shape_t& shape) {
        std::string name = std::to_string(layout.raw.block_store.size());
        name.insert(name.begin(), 'b');
        layout.raw.block_store.emplace_back(std::move(name), shape, 0);
        wire_block* b = &layout.raw.block_store.back();
        b->net = net_;
        net_->blocks.push_back(b);
        layout.all_blocks.push_back(b);
        return b;
    }

    wire_net* net_;
};

}  // namespace tolvar::testing
