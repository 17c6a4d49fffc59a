#include "gauss/gauss_block.h"

#include <string_view>
#include <unordered_map>

#include "geometry/distance.h"
#include "geometry/double_wrapper.h"

namespace tolvar {

using sea::double_wrapper;
using sea::epsilon;

namespace {

// Bottom and top of a member block, by its own primitive.
void vertical_range(const shape_t& s, double& bottom, double& top) {
    visit_primitive(s, overloaded{
                           [&](const cuboid_t&) {
                               bottom = s.outer.min.coord[2];
                               top = s.outer.max.coord[2];
                           },
                           [&](const cylinder_t& c) {
                               bottom = c.z - c.half_height;
                               top = c.z + c.half_height;
                           },
                           [&](const nprism_t& p) {
                               bottom = p.z0;
                               top = p.z1;
                           },
                       });
}

// Whether a's bounding box covers b's in plan.
bool covers_in_plan(const cuboid_t& a, const cuboid_t& b) {
    return a.min.coord[0].value <= b.min.coord[0].value + epsilon &&
           a.min.coord[1].value <= b.min.coord[1].value + epsilon &&
           b.max.coord[0].value <= a.max.coord[0].value + epsilon &&
           b.max.coord[1].value <= a.max.coord[1].value + epsilon;
}

// Whether the plan of `cover` holds the whole plan of `member`: every vertex
// of a prism member, every corner of the outer box of another. A cylinder
// member is tested by its bounding square, which may refuse a cover that
// would just hold the disc; the group then gets its bounding box.
bool holds_in_plan(const shape_t& cover, const shape_t& member) {
    point2 plan[nprism_t::max_vertices];
    std::size_t n = 0;
    if (const nprism_t* prism = member.prism()) {
        const nprism_t& p = *prism;
        for (; n < p.count && n < nprism_t::max_vertices; ++n) plan[n] = p.vertices[n];
    } else {
        const cuboid_t& o = member.outer;
        plan[n++] = {o.min.coord[0], o.min.coord[1]};
        plan[n++] = {o.max.coord[0], o.min.coord[1]};
        plan[n++] = {o.max.coord[0], o.max.coord[1]};
        plan[n++] = {o.min.coord[0], o.max.coord[1]};
    }
    for (std::size_t i = 0; i < n; ++i)
        if (horizontal_manhattan_distance(plan[i], cover).value > epsilon) return false;
    return true;
}

// The box round the outer boxes of all blocks.
cuboid_t bounding_box(const std::vector<const wire_block*>& blocks) {
    point3 low = blocks.front()->shape.outer.min, high = blocks.front()->shape.outer.max;
    for (const wire_block* b : blocks) {
        for (int a = 0; a < 3; ++a) {
            low.coord[a] = sea::tolerant_min(low.coord[a], b->shape.outer.min.coord[a]);
            high.coord[a] = sea::tolerant_max(high.coord[a], b->shape.outer.max.coord[a]);
        }
    }
    return {low, high};
}

}  // namespace

void gauss_block::construct_shape() {
    if (blocks.size() == 1) {
        shape = &blocks.front()->shape;
        return;
    }
    bool has_prism = false;
    for (const wire_block* b : blocks) has_prism = has_prism || b->shape.prism();

    if (!has_prism) {
        group_shape = std::make_unique<shape_t>(bounding_box(blocks));
        shape = group_shape.get();
        return;
    }

    double bottom = 1e9, top = -1e9;
    for (const wire_block* b : blocks) {
        double lo, hi;
        vertical_range(b->shape, lo, hi);
        bottom = sea::tolerant_min(bottom, lo);
        top = sea::tolerant_max(top, hi);
    }
    const wire_block* cover = blocks.front();
    for (std::size_t i = 1; i < blocks.size(); ++i)
        if (!covers_in_plan(cover->shape.outer, blocks[i]->shape.outer)) cover = blocks[i];

    // The walks start on the box grown from this shape, so it must hold every
    // member: a cover chosen by bounding boxes alone may leave out the others
    // (the pieces of one polygon, blocks side by side) or hold a bounding box
    // but not the shape in it. Then the group gets the box round all members.
    bool holds_all = true;
    for (const wire_block* b : blocks)
        holds_all = holds_all && (b == cover || holds_in_plan(cover->shape, b->shape));
    if (!holds_all) {
        group_shape = std::make_unique<shape_t>(bounding_box(blocks));
        shape = group_shape.get();
        return;
    }

    const shape_t& c = cover->shape;
    group_shape = std::make_unique<shape_t>(visit_primitive(
        c, overloaded{
               [&](const cylinder_t& src) {
                   return shape_t(
                       cylinder_t{src.x, src.y, (bottom + top) / 2.0, src.radius, (top - bottom) / 2.0});
               },
               [&](const nprism_t& src) {
                   // Layout prisms are convex pieces of at most four vertices; a larger
                   // polygon is cut back to the quadrilateral of its first four.
                   nprism_t prism;
                   prism.count = src.count == 3 ? 3 : 4;
                   for (std::size_t i = 0; i < prism.count; ++i) prism.vertices[i] = src.vertices[i];
                   prism.z0 = bottom;
                   prism.z1 = top;
                   return shape_t(prism);
               },
               [&](const cuboid_t&) {
                   return shape_t(cuboid_t{point3{c.outer.min.coord[0], c.outer.min.coord[1], bottom},
                                           point3{c.outer.max.coord[0], c.outer.max.coord[1], top}});
               },
           }));
    shape = group_shape.get();
}

void wire_net::construct_gauss_blocks() {
    // Names are compared as byte strings; the views point into the blocks,
    // which outlive this call.
    std::unordered_map<std::string_view, gauss_block*> by_name;
    for (wire_block* b : blocks) {
        if (!b->convex_subblock) {
            auto found = by_name.find(b->name);
            if (found != by_name.end()) {
                found->second->blocks.push_back(b);
                continue;
            }
        }
        auto g = std::make_unique<gauss_block>();
        g->blocks.push_back(b);
        surfaces().gauss_blocks.push_back(g.get());
        gauss_block* made = g.release();
        if (!b->convex_subblock) by_name.emplace(b->name, made);
    }
    for (gauss_block* g : gauss_blocks()) g->construct_shape();
}

void wire_net::destruct_gauss_blocks() {
    if (!surfaces_) return;
    for (gauss_block* g : surfaces_->gauss_blocks) delete g;
    surfaces_->gauss_blocks.clear();
}

}  // namespace tolvar
