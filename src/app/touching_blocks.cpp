#include "app/touching_blocks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "app/grid_sizing.h"
#include "app/option_records.h"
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

// Whether the bounding boxes of two blocks lie closer than `gap` on every
// axis.
bool boxes_within(const wire_block& b, const wire_block& c, double gap) {
    const cuboid_t& p = b.shape.outer;
    const cuboid_t& q = c.shape.outer;
    for (int a = 0; a < 3; ++a) {
        const double apart =
            sea::tolerant_max(p.min.coord[a] - q.max.coord[a], q.min.coord[a] - p.max.coord[a]);
        if (apart + eps >= gap) return false;
    }
    return true;
}

}  // namespace

bool blocks_touch(const wire_block& b, const wire_block& c) {
    if (!boxes_within(b, c, reach)) return false;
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

block_proximity find_proximity(const circuit_layout& layout,
                               const simple_grid_spacemgr<wire_block, 1800>& grid) {
    block_proximity found;
    // A pair of two masters' blocks is met from both sides: it is kept on
    // the side of the master that comes first.
    std::unordered_map<const wire_net*, std::size_t> master_rank;
    std::size_t master_blocks = 0;
    for (const wire_net* master : layout.masters) {
        master_rank.emplace(master, master_rank.size());
        master_blocks += master->blocks.size();
    }
    // Each master block against every block costs the product of the two
    // counts; beyond a small case the grid gives each block only the
    // blocks near it, so the search grows with the blocks, not their square.
    const bool from_grid = master_blocks * layout.all_blocks.size() > pairwise_limit;
    std::vector<const wire_block*> nearby, others;
    for (const wire_net* master : layout.masters) {
        const std::size_t rank = master_rank.at(master);
        // A master of many blocks (the pieces of a large polygon) fills the
        // grid cells round itself with its own blocks, which never count;
        // when the other nets' blocks are few, they are placed in the grid's
        // order directly.
        others.clear();
        const bool few_others = from_grid && layout.all_blocks.size() <= master->blocks.size() + few_limit;
        if (few_others)
            for (const wire_block* c : layout.all_blocks)
                if (c->net != master) others.push_back(c);
        for (wire_block* b : master->blocks) {
            if (from_grid) {
                const cuboid_t around = b->shape.outer.grown(2 * unresolved_gap);
                nearby = few_others && b->net == master ? grid.search_neighbor_among(around, others)
                                                        : grid.search_neighbor_by_cuboid(around);
            } else {
                nearby.assign(layout.all_blocks.begin(), layout.all_blocks.end());
            }
            contact_record record{b, {}};
            for (const wire_block* c : nearby) {
                if (c->net == b->net || !boxes_within(*b, *c, unresolved_gap)) continue;
                if (blocks_touch(*b, *c)) {
                    record.contacts.push_back(c);
                    continue;
                }
                const auto other_master = master_rank.find(c->net);
                if (other_master != master_rank.end() && other_master->second < rank) continue;
                const double gap = manhattan_distance(b->shape, c->shape).value;
                if (gap + eps < unresolved_gap) found.close.push_back({b, c, gap});
            }
            if (!record.contacts.empty()) found.contacts.push_back(std::move(record));
        }
    }
    return found;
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

namespace {

// Warns about the close pairs of blocks that stay in the layout: the closest
// pair with the count on the console and the log, every pair in the log.
// `removed` is sorted by std::less. Gaps are shown as written: the walked
// ones divided by the layout's length scale, a power of ten.
void warn_close_pairs(const std::vector<close_pair>& close, const std::vector<const wire_block*>& removed,
                      double scale) {
    std::vector<close_pair> kept;
    for (const close_pair& p : close)
        if (!std::binary_search(removed.begin(), removed.end(), p.block, std::less<>()) &&
            !std::binary_search(removed.begin(), removed.end(), p.other, std::less<>()))
            kept.push_back(p);
    if (kept.empty()) return;
    const close_pair* closest = &kept.front();
    for (const close_pair& p : kept)
        if (p.gap < closest->gap) closest = &p;

    const int decades = static_cast<int>(std::lround(std::log10(scale)));
    logger& log = logger::instance();
    sea::writer& warn = *log.both[logger::warn];
    warn(
        "WARNING: (Geometry) block %s of net %s and block %s of net %s are %g um apart. Walks reach a "
        "conductor at 1e-%d um, which makes the coupling across a gap below %g um too large (by about 1%% "
        "there, 30%% at 2e-%d um).",
        closest->block->name.c_str(), closest->block->net->name.c_str(), closest->other->name.c_str(),
        closest->other->net->name.c_str(), closest->gap / scale, 4 + decades, unresolved_gap / scale,
        4 + decades)
        .write('\n');
    if (kept.size() > 1)
        warn(
            "WARNING: (Geometry) %zu pairs of blocks of different nets lie closer than %g um; the log lists "
            "them.",
            kept.size(), unresolved_gap / scale)
            .write('\n');
    warn.flush();
    sea::writer& listing = *log.log[logger::warn];
    listing.write("Close blocks listed as below: ").write('\n');
    for (const close_pair& p : kept)
        listing("\tblock: %s(net: %s)<->block: %s(net: %s) gap: %g", p.block->name.c_str(),
                p.block->net->name.c_str(), p.other->name.c_str(), p.other->net->name.c_str(), p.gap / scale)
            .write('\n');
    listing.flush();
}

}  // namespace

void problem_manager_impl::remove_touch_blocks() {
    block_proximity found = find_proximity(layout, wire_grid);
    std::vector<contact_record>& records = found.contacts;
    if (records.empty()) {
        warn_close_pairs(found.close, {}, layout.length_scale);
        return;
    }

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

    std::vector<const wire_block*> removed;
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
        removed.push_back(b);
    }
    std::sort(removed.begin(), removed.end(), std::less<>());
    warn_close_pairs(found.close, removed, layout.length_scale);

    index.initialize(index_options_of(config), layout);
    wire_grid.initialize(layout.all_blocks, usable_grid_box(layout.raw.window.window), 1, 8);
}

}  // namespace tolvar
