#pragma once
// Layouts built in memory for the index tests: blocks of one net added by
// shape, then the processed fields the index reads (block list, counts,
// window, critical box, wire width), and seeded random layouts of boxes,
// vertical cylinders and convex prisms.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "support/configure.h"

namespace tolvar::testing {

inline cuboid_t box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {{x0, y0, z0}, {x1, y1, z1}};
}

inline cuboid_t grow(const cuboid_t& b, double by) {
    cuboid_t r = b;
    for (int a = 0; a < 3; ++a) {
        r.min.coord[a] -= by;
        r.max.coord[a] += by;
    }
    return r;
}

class test_layout {
public:
    circuit_layout layout;

    test_layout() {
        layout.raw.net_store.emplace_back("N1", false);
        net_ = &layout.raw.net_store.back();
    }

    wire_block* add_box(const cuboid_t& b) { return add(shape_t(new cuboid_t(b))); }
    wire_block* add_cylinder(double x, double y, double z0, double z1, double r) {
        return add(shape_t(new cylinder_t{x, y, (z0 + z1) / 2, r, (z1 - z0) / 2}));
    }
    // Vertices anticlockwise, at most four.
    wire_block* add_prism(std::initializer_list<point2> vertices, double z0, double z1) {
        return add_prism(std::vector<point2>(vertices), z0, z1);
    }
    wire_block* add_prism(const std::vector<point2>& vertices, double z0, double z1) {
        auto* p = new nprism_t;
        p->count = vertices.size();
        std::copy(vertices.begin(), vertices.end(), p->vertices);
        p->z0 = z0;
        p->z1 = z1;
        return add(shape_t(p));
    }

    // The fields the layout pipeline would set. The critical box is the box
    // of the blocks other than `ground` widened by half the margin, the
    // window by the margin, as the automatic Dirichlet window does.
    void finish(double wire_width, double margin, const wire_block* ground = nullptr) {
        cuboid_t all = box(1e9, 1e9, 1e9, -1e9, -1e9, -1e9);
        for (const wire_block* b : layout.all_blocks)
            for (int a = 0; a < 3; ++a) {
                if (b == ground) continue;
                all.min.coord[a] = std::min<double>(all.min.coord[a], b->shape.outer.min.coord[a]);
                all.max.coord[a] = std::max<double>(all.max.coord[a], b->shape.outer.max.coord[a]);
            }
        finish(wire_width, grow(all, margin), grow(all, margin / 2));
    }
    void finish(double wire_width, const cuboid_t& window, const cuboid_t& critical) {
        layout.wire_width = wire_width;
        layout.raw.window.boundary = 1;
        layout.raw.window.window = window;
        layout.raw.window.critical_box = critical;
        layout.cuboid_count = layout.prism_count = 0;
        for (const wire_block* b : layout.all_blocks) {
            if (b->shape.kind == shape_t::cuboid_kind) ++layout.cuboid_count;
            if (b->shape.kind == shape_t::prism_kind) ++layout.prism_count;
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

// A convex anticlockwise polygon of three or four vertices around (x, y):
// random points on a circle of radius r in angle order.
inline std::vector<point2> random_polygon(std::mt19937_64& rng, double x, double y, double r) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = u(rng) < 0.5 ? 3 : 4;
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(u(rng) * 2 * M_PI);
    std::sort(angles.begin(), angles.end());
    // Spread out angles give a polygon with a real area.
    for (int i = 0; i < n; ++i) angles[i] = angles[i] * 0.3 + i * (2 * M_PI / n) * 0.7;
    std::vector<point2> v;
    for (double a : angles) v.push_back({x + r * std::cos(a), y + r * std::sin(a)});
    return v;
}

// Gives a parallelogram bar from p0 along `along`, `across` wide, the box
// lists that block splitting makes: per slab across its length the bounding
// box of the slab and a small box round the slab's centre.
inline void cut_into_slabs(shape_t& shape, const point2& p0, const point2& along, const point2& across,
                           int slabs) {
    shape.inner_boxes.clear();
    shape.outer_boxes.clear();
    const double z0 = shape.outer.min.coord[2], z1 = shape.outer.max.coord[2];
    for (int k = 0; k < slabs; ++k) {
        const double t0 = double(k) / slabs, t1 = double(k + 1) / slabs;
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, mid[2] = {0, 0};
        for (double t : {t0, t1})
            for (double w : {0.0, 1.0})
                for (int a = 0; a < 2; ++a) {
                    const double v = p0.coord[a] + t * along.coord[a] + w * across.coord[a];
                    lo[a] = std::min(lo[a], v);
                    hi[a] = std::max(hi[a], v);
                    mid[a] += v / 4;
                }
        shape.outer_boxes.push_back(box(lo[0], lo[1], z0, hi[0], hi[1], z1));
        shape.inner_boxes.push_back(box(mid[0] - 1e-4, mid[1] - 1e-4, z0, mid[0] + 1e-4, mid[1] + 1e-4, z1));
    }
}

// Blocks of every kind scattered over [0, size]^2 x [0, height]: boxes (some
// long wires), cylinders and prisms (some long slanted bars), and a ground
// plane reaching far beyond the window. Wire width 0.1, window margin 2.
inline std::unique_ptr<test_layout> random_layout(std::uint64_t seed, int count, double size = 10.0,
                                                  double height = 2.0) {
    auto t = std::make_unique<test_layout>();
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        const double x = u(rng) * size, y = u(rng) * size, z = u(rng) * height;
        const double dz = 0.05 + u(rng) * 0.4;
        const double kind = u(rng);
        if (kind < 0.5) {
            const double dx = 0.02 + u(rng) * (u(rng) < 0.3 ? 3.0 : 0.5);
            const double dy = 0.02 + u(rng) * 0.5;
            t->add_box(box(x, y, z, x + dx, y + dy, z + dz));
        } else if (kind < 0.7) {
            t->add_cylinder(x, y, z, z + dz, 0.03 + u(rng) * 0.4);
        } else if (kind < 0.85) {
            t->add_prism(random_polygon(rng, x, y, 0.05 + u(rng) * 0.5), z, z + dz);
        } else {
            // A slanted bar: a parallelogram along a random direction.
            const double a = u(rng) * M_PI, len = 0.5 + u(rng) * 3, wd = 0.05 + u(rng) * 0.2;
            const double cx = std::cos(a), sy = std::sin(a);
            const point2 p0{x, y}, p1{x + len * cx, y + len * sy};
            const point2 n{-sy * wd, cx * wd};
            wire_block* bar = t->add_prism({p0,
                                            p1,
                                            {p1.coord[0] + n.coord[0], p1.coord[1] + n.coord[1]},
                                            {p0.coord[0] + n.coord[0], p0.coord[1] + n.coord[1]}},
                                           z, z + dz);
            if (u(rng) < 0.5) cut_into_slabs(bar->shape, p0, {len * cx, len * sy}, n, 2 + rng() % 4);
        }
    }
    const wire_block* ground = t->add_box(box(-3 * size, -3 * size, -0.6, 4 * size, 4 * size, -0.3));
    t->finish(0.1, 2.0, ground);
    return t;
}

// The nearest distance by a scan of every block: 0 on or within 1e-4 of a
// block, otherwise the smallest cube distance.
inline double brute_nearest(const circuit_layout& layout, const point3& p) {
    double best = 1e300;
    for (const wire_block* b : layout.all_blocks) {
        const double t = manhattan_distance(p, b->shape);
        if (t < 1e-4 - 1e-10) return 0.0;
        best = std::min(best, t);
    }
    return best;
}

}  // namespace tolvar::testing
