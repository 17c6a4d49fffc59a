#include "app/touching_blocks.h"

#include <algorithm>
#include <cmath>

#include "app/grid_sizing.h"
#include "app/problem_manager.h"
#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "spatial/simple_grid_spacemgr.h"
#include "support/logger.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;
// Blocks closer than this touch: twice the 1e-4 below which a gap counts as
// zero width.
constexpr double reach = 2e-4;
// The vertex scan stops at the first distance that already touches.
constexpr double scan_stop = 0.0001999999;
// Above this many block pairs per master the candidates come from the grid.
constexpr std::size_t pairwise_limit = 100'000;
// Up to this many blocks of other nets are tested against each block of a
// gridded master directly, in place of reading the grid cells.
constexpr std::size_t few_limit = 1024;

// Cross-section vertices: a prism's own, the bounding rectangle's corners for
// a box or cylinder.
std::size_t section_vertices(const shape_t& s, point2* out) { return detail::footprint(s, out); }

}  // namespace

bool blocks_touch(const wire_block& b, const wire_block& c) {
    const cuboid_t& p = b.shape.outer;
    const cuboid_t& q = c.shape.outer;
    for (int a = 0; a < 3; ++a) {
        const double gap =
            sea::tolerant_max(p.min.coord[a] - q.max.coord[a], q.min.coord[a] - p.max.coord[a]);
        if (gap + eps >= reach) return false;
    }
    if (!b.shape.prism() && !c.shape.prism()) return true;

    point2 first[nprism_t::max_vertices], second[nprism_t::max_vertices];
    const std::size_t n1 = section_vertices(b.shape, first);
    const std::size_t n2 = section_vertices(c.shape, second);
    if (isIntersect(first, n1, second, n2)) return true;

    double nearest = geometry_infinity;
    for (std::size_t i = 0; i < n1 && !(nearest < scan_stop); ++i)
        nearest = std::min<double>(nearest, horizontal_manhattan_distance(first[i], c.shape));
    for (std::size_t i = 0; i < n2 && !(nearest < scan_stop); ++i)
        nearest = std::min<double>(nearest, horizontal_manhattan_distance(second[i], b.shape));
    return nearest + eps < reach;
}

double cross_section_area(const shape_t& shape) {
    return visit_primitive(
        shape, overloaded{
                   [](const cuboid_t& c) -> double {
                       return (c.max.coord[0] - c.min.coord[0]) * (c.max.coord[1] - c.min.coord[1]);
                   },
                   [](const cylinder_t& c) -> double { return 3.14 * c.radius * c.radius; },
                   [](const nprism_t& p) -> double {
                       const std::size_t n = std::min(p.count, nprism_t::max_vertices);
                       double twice = 0;
                       for (std::size_t i = 0; i < n; ++i) {
                           const point2& v = p.vertices[i];
                           const point2& w = p.vertices[i + 1 == n ? 0 : i + 1];
                           twice += v.coord[0] * w.coord[1] - w.coord[0] * v.coord[1];
                       }
                       return std::fabs(twice / 2);
                   },
               });
}

std::vector<contact_record> find_contacts(const circuit_layout& layout,
                                          const simple_grid_spacemgr<wire_block, 1800>& grid) {
    std::vector<contact_record> records;
    std::vector<const wire_block*> nearby, others;
    for (const wire_net* master : layout.masters) {
        const bool from_grid = master->blocks.size() * layout.all_blocks.size() > pairwise_limit;
        // A master of many blocks (the pieces of a large polygon) fills the
        // grid cells round itself with its own blocks, which never count;
        // when the other nets' blocks are few, they are placed in the grid's
        // order directly.
        others.clear();
        bool few_others = false;
        if (from_grid) {
            for (const wire_block* c : layout.all_blocks)
                if (c->net != master) others.push_back(c);
            few_others = others.size() <= few_limit;
        }
        for (wire_block* b : master->blocks) {
            if (from_grid) {
                cuboid_t around = b->shape.outer;
                for (int a = 0; a < 3; ++a) {
                    around.min.coord[a] -= 2 * reach;
                    around.max.coord[a] += 2 * reach;
                }
                nearby = few_others && b->net == master ? grid.search_neighbor_among(around, others)
                                                        : grid.search_neighbor_by_cuboid(around);
            } else {
                nearby.assign(layout.all_blocks.begin(), layout.all_blocks.end());
            }
            contact_record record{b, {}};
            for (const wire_block* c : nearby) {
                if (c->net == b->net) continue;
                if (blocks_touch(*b, *c)) record.contacts.push_back(c);
            }
            if (!record.contacts.empty()) records.push_back(std::move(record));
        }
    }
    return records;
}

std::vector<wire_block*> choose_blocks_to_remove(std::vector<contact_record>& records) {
    std::vector<double> area;
    std::vector<wire_block*> chosen;
    std::size_t end = records.size();
    for (std::size_t i = 0; i < end; ++i) {
        // Most contacts first; among equals the smaller block, whose loss
        // changes the layout least.
        std::stable_sort(records.begin() + static_cast<std::ptrdiff_t>(i),
                         records.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const contact_record& x, const contact_record& y) {
                             if (x.contacts.size() != y.contacts.size())
                                 return x.contacts.size() > y.contacts.size();
                             return cross_section_area(x.block->shape) + eps <
                                    cross_section_area(y.block->shape);
                         });
        const wire_block* const pick = records[i].block;
        chosen.push_back(records[i].block);
        for (std::size_t j = i + 1; j < end;) {
            std::vector<const wire_block*>& list = records[j].contacts;
            for (std::size_t k = 0; k < list.size();) {
                if (list[k] == pick) {
                    list[k] = list.back();
                    list.pop_back();
                } else {
                    ++k;
                }
            }
            if (list.empty()) {
                // Every contact of this block is gone: retire it behind the
                // active range and look at the record swapped in.
                std::swap(records[j], records[end - 1]);
                --end;
            } else {
                ++j;
            }
        }
    }
    return chosen;
}

void problem_manager_impl::remove_touch_blocks() {
    std::vector<contact_record> records = find_contacts(layout, wire_grid);
    if (records.empty()) return;

    logger& log = logger::instance();
    log.both[logger::warn]->write("WARNING: (Geometry) Conductor contact.").write('\n').flush();
    sea::writer& listing = *log.log[logger::warn];
    listing.write("Touch blocks listed as below: ").write('\n');
    for (const contact_record& r : records)
        for (const wire_block* c : r.contacts)
            listing.write("\tblock: ")
                .write(r.block->name.c_str())
                .write("(net: ")
                .write(r.block->net->name.c_str())
                .write(")<->block: ")
                .write(c->name.c_str())
                .write("(net: ")
                .write(c->net->name.c_str())
                .write(")")
                .write('\n')
                .flush();

    const std::vector<wire_block*> chosen = choose_blocks_to_remove(records);
    listing.write("WARNING: (Geometry) removed blocks, listed as below: ").write('\n');
    for (const wire_block* b : chosen)
        listing.write("block: ")
            .write(b->name.c_str())
            .write(" from net: ")
            .write(b->net->name.c_str())
            .write('\n')
            .flush();

    for (wire_block* b : chosen) {
        // The only block of a net stays: a net without blocks cannot be
        // extracted, and a warning is all a contact deserves.
        std::vector<wire_block*>& blocks = b->net->blocks;
        if (blocks.size() <= 1) continue;
        auto it = std::find(blocks.begin(), blocks.end(), b);
        if (it != blocks.end()) {
            *it = blocks.back();
            blocks.pop_back();
        }
        layout.remove_wire_block(b);
    }

    index.initialize(config, layout);
    wire_grid.initialize(layout.all_blocks, usable_grid_box(layout.raw.window.window), 1, 8);
}

}  // namespace tolvar
