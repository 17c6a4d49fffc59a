#pragma once
// Seeded random conductor layouts of boxes, vertical cylinders and convex
// prisms for the index tests, and the nearest distance by a scan of every
// block to check the index against.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/conductor_layout.h"
#include "geometry/distance.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::testing {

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
    std::vector<cuboid_t> inner, outer;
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
        outer.push_back(box(lo[0], lo[1], z0, hi[0], hi[1], z1));
        inner.push_back(box(mid[0] - 1e-4, mid[1] - 1e-4, z0, mid[0] + 1e-4, mid[1] + 1e-4, z1));
    }
    shape.set_boxes(std::move(inner), std::move(outer));
}

// Blocks of every kind scattered over [0, size]^2 x [0, height]: boxes (some
// long wires), cylinders and prisms (some long slanted bars), and a ground
// plane reaching far beyond the window. Wire width 0.1, window margin 2.
inline std::unique_ptr<conductor_layout> random_layout(std::uint64_t seed, int count, double size = 10.0,
                                                       double height = 2.0) {
    auto t = std::make_unique<conductor_layout>();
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

// Cylinders and prisms added to a layout made by `random_layout`, outside
// the space its index covers: each lies 0.02 to 0.5 beyond one face of the
// window grown by the wire width (the space of most pairings) or of the
// critical box grown by twenty wire widths (that of grid-none-nd). The
// window stays that of the blocks within. Returns the blocks added.
inline std::vector<const wire_block*> add_outlying(conductor_layout& t, std::uint64_t seed, int count) {
    const cuboid_t window = t.layout.raw.window.window, critical = t.layout.raw.window.critical_box;
    const double w = t.layout.wire_width;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<const wire_block*> added;
    for (int i = 0; i < count; ++i) {
        const cuboid_t space = i % 2 == 0 ? window.grown(w) : critical.grown(20 * w);
        const int axis = static_cast<int>(rng() % 3);
        const bool above = u(rng) < 0.5;
        const double gap = 0.02 + u(rng) * 0.48, r = 0.05 + u(rng) * 0.3;
        // The block's near side lies `gap` beyond the face, its centre r further.
        const double face = above ? space.max.coord[axis].value : space.min.coord[axis].value;
        const double near = above ? face + gap : face - gap;
        const double centre = above ? near + r : near - r;
        double c[3];
        for (int a = 0; a < 3; ++a)
            c[a] = window.min.coord[a] + u(rng) * (window.max.coord[a] - window.min.coord[a]);
        c[axis] = centre;
        const double dz = axis == 2 ? r : 0.05 + u(rng) * 0.3;
        if (u(rng) < 0.5) {
            added.push_back(t.add_cylinder(c[0], c[1], c[2] - dz, c[2] + dz, r));
        } else {
            added.push_back(t.add_prism(random_polygon(rng, c[0], c[1], r), c[2] - dz, c[2] + dz));
        }
    }
    t.finish(w, window, critical);
    return added;
}

// Blocks of every kind added to a layout made by `random_layout` in the
// band between its critical box and its window: each lies 0.02 to 0.3 beyond
// one face of the critical box and stays inside the window, as a ground
// plane's pieces may. The window and the critical box stay as they are.
// Returns the blocks added.
inline std::vector<const wire_block*> add_in_band(conductor_layout& t, std::uint64_t seed, int count) {
    const cuboid_t window = t.layout.raw.window.window, critical = t.layout.raw.window.critical_box;
    const double w = t.layout.wire_width;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<const wire_block*> added;
    for (int i = 0; i < count; ++i) {
        const int axis = static_cast<int>(rng() % 3);
        const bool above = u(rng) < 0.5;
        const double gap = 0.02 + u(rng) * 0.28, r = 0.05 + u(rng) * 0.15;
        const double face = above ? critical.max.coord[axis].value : critical.min.coord[axis].value;
        const double centre = above ? face + gap + r : face - gap - r;
        double c[3];
        for (int a = 0; a < 3; ++a)
            c[a] = critical.min.coord[a] + u(rng) * (critical.max.coord[a] - critical.min.coord[a]);
        c[axis] = centre;
        const double kind = u(rng);
        if (kind < 0.4) {
            added.push_back(t.add_box(box(c[0] - r, c[1] - r, c[2] - r, c[0] + r, c[1] + r, c[2] + r)));
        } else if (kind < 0.7) {
            added.push_back(t.add_cylinder(c[0], c[1], c[2] - r, c[2] + r, r));
        } else {
            added.push_back(t.add_prism(random_polygon(rng, c[0], c[1], r), c[2] - r, c[2] + r));
        }
    }
    t.finish(w, window, critical);
    return added;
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

// Keeps the build's debug lines off the console, in `text`, for the life of
// the object.
class quiet_debug {
public:
    quiet_debug() : saved_(logger::instance().both[0]) { logger::instance().both[0] = &writer_; }
    ~quiet_debug() { logger::instance().both[0] = saved_; }
    quiet_debug(const quiet_debug&) = delete;
    quiet_debug& operator=(const quiet_debug&) = delete;

    std::string text;

private:
    sea::writer* saved_;
    sea::string_writer writer_{&text};
};

}  // namespace tolvar::testing
