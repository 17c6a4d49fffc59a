#pragma once
// Dielectric scenes built in memory for the layer-index and domain tests: a
// stratified stack from its layer tops, conformal blocks of given media, and
// an equal layer index over them with its centre and block list set as a
// hop step would set them.

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/conductor_layout.h"
#include "layout/dielectric_layers.h"
#include "layout/medium.h"
#include "support/option_kinds.h"
#include "support/random.h"
#include "walker/cube_blocks.h"
#include "walker/equal_layer_index.h"
#include "walker/walk_options.h"

namespace tolvar::testing {

// A random source started from `seed`.
inline Sea::Random seeded(long long seed) {
    Sea::Random rng;
    rng.set_seed(seed);
    return rng;
}

// Layers from the bottom up as (top, permittivity); the last top is forced
// to 1e9 by the stack itself.
inline dielectric_layers make_layers(const std::vector<std::pair<double, double>>& tops_and_eps) {
    std::vector<medium_tag> tags;
    double bottom = -1e9;
    for (const auto& [top, e] : tops_and_eps) {
        tags.emplace_back(bottom, top, e);
        bottom = top;
    }
    dielectric_layers layers;
    layers.initialize(tags);
    return layers;
}
inline dielectric_layers make_layers(std::initializer_list<std::pair<double, double>> tops_and_eps) {
    return make_layers(std::vector<std::pair<double, double>>(tops_and_eps));
}

// Conformal blocks with their media; owns the primitives. Sequence numbers
// count up in the order of adding, as the layout numbers its blocks.
class medium_scene {
public:
    medium_scene() = default;
    medium_scene(const medium_scene&) = delete;
    medium_scene& operator=(const medium_scene&) = delete;

    const medium_block* add_box(const cuboid_t& b, double permittivity, std::int64_t priority = 0) {
        return add(shape_t(b), permittivity, priority);
    }
    const medium_block* add_cylinder(double x, double y, double z0, double z1, double r,
                                     double permittivity) {
        return add(shape_t(cylinder_t{x, y, (z0 + z1) / 2, r, (z1 - z0) / 2}), permittivity, 0);
    }
    // Vertices anticlockwise.
    const medium_block* add_prism(std::initializer_list<point2> vertices, double z0, double z1,
                                  double permittivity) {
        nprism_t p;
        p.count = vertices.size();
        std::copy(vertices.begin(), vertices.end(), p.vertices);
        p.z0 = z0;
        p.z1 = z1;
        return add(shape_t(p), permittivity, 0);
    }

    std::vector<const medium_block*> all() const {
        std::vector<const medium_block*> r;
        for (const auto& b : blocks_) r.push_back(&b);
        return r;
    }

private:
    const medium_block* add(const shape_t& shape, double permittivity, std::int64_t priority) {
        std::string name = std::to_string(media_.size());
        name.insert(name.begin(), 'm');
        medium_net& m = media_.emplace_back(std::move(name), permittivity);
        medium_block& b = blocks_.emplace_back(shape, 0.0);
        b.medium = &m;
        b.priority = priority;
        b.conformal_index = blocks_.size();
        m.blocks.push_back(&b);
        return &b;
    }

    std::deque<medium_net> media_;
    std::deque<medium_block> blocks_;
};

// An index at a point with the given blocks, in the order the hop step would
// hand them over.
struct index_scene {
    walk_options config;
    dielectric_layers layers;
    equal_layer_index index;

    explicit index_scene(dielectric_layers stack, bool high_ratio_seen = false)
        : layers(std::move(stack)), index(&config, &layers, high_ratio_seen) {}

    void at(const point3& centre, std::vector<const medium_block*> blocks, bool first = false,
            std::uint64_t face = 6) {
        if (first) index.begin_walk(false);
        index.centre = centre;
        sort_cube_blocks(blocks, index.high_ratio_seen);
        index.blocks = std::move(blocks);
        index.face = face;
    }
};

// The table setting of a fit, and whether the fit is a walk's first hop or
// a later one (the `next` argument).
using online = kinds::online_mode;
constexpr bool first_hop = false, later_hop = true;

}  // namespace tolvar::testing
