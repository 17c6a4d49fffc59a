// How far each Gaussian box stands off its conductors: a lateral distance
// from the block's size and the wire width, limited by the dielectric stack
// and the window, shrunk against nearby conductors (half of each gap in the
// end); and the check that no other net touches the master.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "gauss/layer_steps.h"
#include "gauss/update_dist.h"
#include "geometry/distance.h"
#include "support/configure.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

using sea::epsilon;
using namespace gauss_detail;

namespace {

// Another net closer than this touches the master.
constexpr double touch_gap = 0.0001999999;
// Above this many (gauss block, layout block) pairs the neighbours come from
// the conductor grid instead of the whole block list.
constexpr double all_pairs_limit = 1e7;
// Widening of the neighbour query beyond the largest distance a neighbour can
// change, against rounding in the grid's cell arithmetic.
constexpr double neighbour_margin = 1e-6;
// A polygon of at least this many pieces gets a copy of the conductor grid
// without them for the neighbour searches of its boxes.
constexpr std::size_t own_grid_pieces = 256;

// Whether two blocks are convex pieces of one polygon (or of polygons under
// one name, which the grouping by name treats as one conductor too). The
// room between two such pieces is no gap: other pieces of the same polygon
// fill it, so it must not hold the surface in. Measured as a gap it would
// bring every piece of a polygon of many small pieces close to its
// conductor, and with it the variance of every walk.
bool pieces_of_one_polygon(const wire_block& a, const wire_block& b) {
    return a.convex_subblock && b.convex_subblock && a.name == b.name;
}

// Where only empty vacuum lies beyond the dielectric stack, the box keeps
// within 0.4 of the gap to the stack's end, well inside the dielectrics;
// but a layer thin against the conductor has no room to hold it. Squeezed
// into the layer, the box would put its start points a fraction of the gap
// off the conductor, where one walk's variance grows as they come nearer:
// a unit cube under a layer 0.01 thick would take 29 times the walk-hops of
// one under none, 0.001 thick 180 times, and under 2e-4 the box would fall
// below the touch gap. The layout with so thin a layer is nearly the one
// without it, whose box stands across the stack's end at the block's own
// distance. So the end never limits the box's distance below this: the
// middle one of the block's three extents, a wire's width or thickness, a
// plate's side, a cube's edge.
double least_room_before_vacuum(const cuboid_t& g) {
    double e[3] = {g.max.coord[0] - g.min.coord[0], g.max.coord[1] - g.min.coord[1],
                   g.max.coord[2] - g.min.coord[2]};
    std::sort(e, e + 3);
    return e[1];
}

}  // namespace

double gaussian_surface::get_dist_by_window(const cuboid_t& g) const {
    const circuit_layout::window_def& w = layout->raw.window;
    if (w.boundary == 2) return geometry_infinity;
    return sea::tolerant_min(g.min.coord[0] - w.window.min.coord[0], g.min.coord[1] - w.window.min.coord[1],
                             g.min.coord[2] - w.window.min.coord[2], w.window.max.coord[0] - g.max.coord[0],
                             w.window.max.coord[1] - g.max.coord[1], w.window.max.coord[2] - g.max.coord[2]);
}

double gaussian_surface::get_dist_by_layer(const cuboid_t& g) const {
    const dielectric_layers& layers = layout->layers;
    // Fewer than two real layers: no interface to keep clear of.
    if (layers.eps.size() < 12) return geometry_infinity;
    const auto mode = config->layout.multi_dielectric;
    const std::ptrdiff_t a =
        (mode == configure::layout_arg::two || mode == configure::layout_arg::approx2) ? 2 : 3;
    auto s = [&](std::ptrdiff_t i) { return height_at(layers, i); };

    // Below the block.
    const double z0 = g.min.coord[2];
    const auto j = static_cast<std::ptrdiff_t>(interface_at_or_above(layers, z0));
    std::ptrdiff_t J = j - 1;
    if (z0 - s(j - 1) >= 0.0009999999 && s(j - 1) - s(j - 2) - epsilon <= 50.0 * (z0 - s(j - 1))) J = j;
    double below = z0 - s(J - 1);
    for (std::ptrdiff_t k = J - a; k <= J; ++k) {
        const double gap = 2.0 * (z0 - s(k));
        // An interface at or above the bottom (k = J when J = j) limits
        // nothing below; taking its gap would make the distance zero or
        // negative, as it would for every block of the lowest layer.
        if (!(gap > epsilon)) continue;
        if (gap + s(J - 2 * a) - epsilon <= z0) {
            below = gap;
            break;
        }
    }
    // Where only empty vacuum lies beyond the dielectrics the box stays well
    // inside them, on either side alike, as far as they leave it room.
    const cuboid_t& window = layout->raw.window.window;
    const double least = least_room_before_vacuum(g);
    if (window.min.coord[2] < layout->stack_bottom && z0 - epsilon > layout->stack_bottom)
        below = sea::tolerant_min(below, std::max(0.4 * (z0 - layout->stack_bottom), least));

    // Above the block.
    const double z1 = g.max.coord[2];
    const auto t = static_cast<std::ptrdiff_t>(interface_at_or_below(layers, z1));
    std::ptrdiff_t T = t + 1;
    if (s(t + 1) - z1 >= 0.0009999999 && s(t + 2) - s(t + 1) - epsilon <= 50.0 * (s(t + 1) - z1)) T = t;
    double above = 2.0 * (s(T + a) - z1);
    if (a == 3 && z1 + above - epsilon > s(T + 6)) above = 2.0 * (s(T + 2) - z1);
    if (window.max.coord[2] > layout->stack_top && layout->stack_top - epsilon > z1)
        above = sea::tolerant_min(above, std::max(0.4 * (layout->stack_top - z1), least));

    return sea::tolerant_min(above, below);
}

void gaussian_surface::check_space(const cuboid_t& g, double d) {
    sea::writer& debug = *logger::instance().both[logger::debug];
    const cuboid_t k = g.grown(d);
    std::vector<const medium_block*> list;
    if (medium_grid != nullptr && medium_grid->cell_count > 0)
        list = medium_grid->search_neighbor_by_cuboid(k);
    std::sort(list.begin(), list.end(), [](const medium_block* x, const medium_block* y) {
        return x->conformal_index > y->conformal_index;
    });
    debug.write("check space is ");
    k.write_to(debug);
    debug(", len of list is %lu", static_cast<unsigned long>(list.size())).write('\n').flush();

    double largest = 0.0, smallest = 100.0;
    auto widen = [&](double e) {
        largest = sea::tolerant_max(largest, e);
        smallest = sea::tolerant_min(smallest, e);
    };
    const dielectric_layers& layers = layout->layers;
    const std::size_t first = interface_at_or_below(layers, k.min.coord[2]);
    const std::size_t last = layer_of_top(layers, k.max.coord[2]);
    for (std::size_t l = first; l <= last && l < layers.eps.size(); ++l)
        if (layers.eps[l].value > 1.0 + epsilon) widen(layers.eps[l]);

    std::vector<const medium_block*> kept;
    bool all_boxes = true;
    for (const medium_block* b : list) {
        if (!isIntersect(k, b->shape)) continue;
        kept.push_back(b);
        widen(b->medium->permittivity);
        all_boxes = all_boxes && b->shape.cuboid();
    }
    const bool some = !kept.empty();
    if (some && all_boxes) debug("diel max: %.12f, min: %.12f", largest, smallest).write('\n').flush();

    // Properly nested: wherever two kept blocks overlap, the one of the
    // smaller sequence number lies inside the other.
    bool nested = true;
    for (const medium_block* a : kept) {
        for (const medium_block* b : kept) {
            if (a == b || b->conformal_index > a->conformal_index) continue;
            if (distance(a->shape.outer, b->shape.outer).value < -epsilon && !contained(a->shape, b->shape))
                nested = false;
        }
    }
    debug.write(nested ? "conformal medium is valid." : "conformal medium is not valid.");
    debug.write('\n').flush();

    if (largest / smallest - epsilon > 2.0 || high_ratio_seen)
        high_ratio_seen = some && all_boxes && nested;
    else
        high_ratio_seen = false;
}

namespace {

// Blocks whose bottoms lie within this height of the master's first block
// stand on its level for the half-window test.
constexpr double same_level_height = 0.002;
// The conductor area the half-window test compares with: the extended
// window less this many wire widths on x and on y.
constexpr double window_margin_widths = 80.0;
// The least lateral distance a neighbour may bring a box down to: this share
// of the mean wire width, but no less than least_floor. The width's share is
// compared with a value a hair under least_floor, so a share that comes to
// 0.002 only up to rounding keeps its own value.
constexpr double floor_share_of_width = 0.05;
constexpr double least_floor = 0.002;
constexpr double least_floor_below = 0.0019999999;
// The lateral distance a box starts from: at most this many times the box's
// size, and at most this many mean wire widths.
constexpr double start_sizes = 20.0;
constexpr double start_widths = 50.0;
// On the conductor grid, the neighbour query grows the box by this many mean
// wire widths, and no distance is taken beyond that.
constexpr double grid_reach_widths = 2.0;
// No box stands more than this many times farther off than the closest one.
constexpr double farthest_over_closest = 4.0;
// A permittivity at most this is vacuum: above the stratified stack it marks
// a high ratio of permittivities round the box.
constexpr double vacuum_permittivity = 1.0000000001;

// Whether the master's boxes at the level of its first block cover more than
// half of the conductor area.
bool covers_half_window(const wire_net& master, const circuit_layout& layout) {
    double covered = -epsilon;
    if (!master.blocks.empty()) {
        const double base = master.blocks.front()->shape.outer.min.coord[2];
        double sum = 0.0;
        for (const wire_block* b : master.blocks) {
            const cuboid_t& o = b->shape.outer;
            if (!b->shape.cuboid()) continue;
            if (std::fabs(o.min.coord[2] - base) - epsilon > same_level_height) continue;
            sum += (o.max.coord[0] - o.min.coord[0]) * (o.max.coord[1] - o.min.coord[1]);
        }
        covered = sum - epsilon;
    }
    const double width = layout.wire_width;
    const cuboid_t& e = layout.raw.window.extended_box;
    return covered > 0.5 * (e.max.coord[0] - e.min.coord[0] - window_margin_widths * width) *
                         (e.max.coord[1] - e.min.coord[1] - window_margin_widths * width);
}

double least_lateral_dist(double mean_width) {
    double floor_dist = floor_share_of_width * mean_width;
    if (floor_dist < least_floor_below) floor_dist = least_floor;
    return floor_dist;
}

// The conductor blocks near a gauss block, in one of three ways: from the
// conductor grid when the layout has too many (gauss block, block) pairs to
// visit all; from the grid in layout order when it holds the layout's list as
// it stands; else every block of the layout.
class neighbour_gather {
public:
    neighbour_gather(const circuit_layout& layout, const wire_grid_t* grid, const wire_net& master,
                     std::size_t box_count, bool leave_out_own_pieces)
        : layout_(layout), grid_(grid), master_(master), mean_width_(layout.mean_wire_width) {
        const bool grid_built = grid != nullptr && grid->cell_count > 0;
        by_grid = static_cast<double>(box_count) * static_cast<double>(layout.all_blocks.size()) >
                      all_pairs_limit &&
                  grid_built;
        // The grid was built from the layout's block list as it stands, so
        // its order is the list's order.
        ordered_grid_ = !by_grid && grid_built && grid->object_count() == layout.all_blocks.size();
        if (leave_out_own_pieces && by_grid && grid->object_count() == layout.all_blocks.size())
            number_own_pieces();
    }

    // The neighbours of G, whose first block is `first`, that can change a
    // lateral distance of d or touch it, into `out`.
    void gather(const cuboid_t& G, const wire_block& first, double d, std::vector<const wire_block*>& out) {
        if (by_grid) {
            // The grid enters a conductor block in the cells its footprint
            // crosses, but the neighbours of a gauss block are those a grid
            // of bounding boxes gives: a block whose box reaches into the
            // query's cells counts, even beyond the query box. Of those, a
            // block whose footprint stays farther off than d, in plan and in
            // height, changes no lateral distance, as these start at d and
            // only shrink. (It could still take vertical room: a slanted
            // piece above or below whose bounding box, though not its
            // footprint, lies over the block; that piece is not over it.)
            std::int32_t own = -1;
            if (!piece_names_.empty() && first.convex_subblock && first.net == &master_)
                own = name_numbers_.at(first.name);
            const cuboid_t query = G.grown(grid_reach_widths * mean_width_);
            const double reach = d - grid_reach_widths * mean_width_;
            if (own >= 0 && pieces_named_[static_cast<std::size_t>(own)] >= own_grid_pieces) {
                if (without_own_name_ != own) {
                    without_own_.initialize_without(*grid_, piece_names_, own);
                    without_own_name_ = own;
                }
                out = without_own_.search_boxes_near(query, reach);
            } else {
                out = grid_->search_boxes_near(query, reach, &piece_names_, own);
            }
        } else if (ordered_grid_) {
            // Every block of the layout, in layout order, would be visited;
            // only those within d of G across x and y can change a distance
            // or be found touching (the lateral distance never grows above
            // d, and d is never below the touch gap here), so the grid gives
            // those in the same order. The grid enters a block in the
            // cells its footprint crosses, so a block comes back when its
            // footprint, not only its bounding box, reaches within d.
            cuboid_t reach = G.grown(d + neighbour_margin);
            reach.min.coord[2] = -geometry_infinity;
            reach.max.coord[2] = geometry_infinity;
            out = grid_->search_neighbor_in_order(reach);
        } else {
            out.assign(layout_.all_blocks.begin(), layout_.all_blocks.end());
        }
    }

    bool by_grid = false;

private:
    // On the grid a box's gather leaves out the pieces of its own polygon,
    // which the distances pass over: a polygon of many pieces has thousands
    // within reach of each of its boxes. Each piece of the master gets the
    // number of its name among the names of the master's pieces, every other
    // block -1. For a polygon of many pieces a copy of the grid without them
    // serves its boxes, so that the gathers do not even read its pieces'
    // entries.
    void number_own_pieces() {
        for (const wire_block* b : master_.blocks)
            if (b->convex_subblock)
                name_numbers_.emplace(b->name, static_cast<std::int32_t>(name_numbers_.size()));
        if (name_numbers_.empty()) return;
        pieces_named_.assign(name_numbers_.size(), 0);
        piece_names_.reserve(layout_.all_blocks.size());
        for (const wire_block* b : layout_.all_blocks) {
            std::int32_t number = -1;
            if (b->convex_subblock && b->net == &master_) {
                const auto found = name_numbers_.find(b->name);
                if (found != name_numbers_.end()) number = found->second;
            }
            if (number >= 0) ++pieces_named_[static_cast<std::size_t>(number)];
            piece_names_.push_back(number);
        }
    }

    const circuit_layout& layout_;
    const wire_grid_t* grid_;
    const wire_net& master_;
    const double mean_width_;
    bool ordered_grid_ = false;
    std::vector<std::int32_t> piece_names_;
    std::vector<std::size_t> pieces_named_;
    std::unordered_map<std::string, std::int32_t> name_numbers_;
    wire_grid_t without_own_;
    std::int32_t without_own_name_ = -1;
};

// Shrinks the box's room against its neighbours: first the blocks of its own
// net (not the pieces of its own polygon), then, with the lateral distance
// held at least at `floor_dist`, the blocks of other nets. The block found
// touching the box, if any; else d, U and D are the distances the other
// nets are measured from.
const wire_block* shrink_to_neighbours(const wire_block& first,
                                       const std::vector<const wire_block*>& same_net,
                                       const std::vector<const wire_block*>& other_net, double floor_dist,
                                       update_dist& room, double& d, double& U, double& D) {
    const double d0 = d;
    for (const wire_block* c : same_net) {
        if (pieces_of_one_polygon(first, *c)) continue;
        room.update(c->shape, true);
        if (room.lateral <= epsilon) return c;
    }
    d = sea::tolerant_min(d, room.lateral);
    d = sea::tolerant_min(d0, sea::tolerant_max(floor_dist, d));
    U = sea::tolerant_max(U, floor_dist);
    D = sea::tolerant_max(D, floor_dist);
    room.lateral = d;
    for (const wire_block* c : other_net) {
        room.update(c->shape, false);
        if (room.lateral < touch_gap) return c;
    }
    return nullptr;
}

}  // namespace

gaussian_surface::box_distances gaussian_surface::opening_distances(const cuboid_t& G) const {
    box_distances o{};
    o.d = start_sizes * size_of(G);
    o.d = sea::tolerant_min(o.d, start_widths * layout->mean_wire_width, get_dist_by_layer(G),
                            get_dist_by_window(G));

    o.up = layout->stack_top - G.max.coord[2];
    o.down = G.min.coord[2] - layout->stack_bottom;
    // Nor does a thin layer up to such an end hold in the faces above or
    // below the block: the room it leaves is no less than the block's size.
    const cuboid_t& window = layout->raw.window.window;
    const double least = least_room_before_vacuum(G);
    if (window.max.coord[2] > layout->stack_top && o.up > epsilon) o.up = std::max(o.up, least);
    if (window.min.coord[2] < layout->stack_bottom && o.down > epsilon) o.down = std::max(o.down, least);
    if (!half_window) {
        o.up = sea::tolerant_min(o.up, o.d);
        o.down = sea::tolerant_min(o.down, o.d);
    }
    if (o.up < contact_gap && o.down < contact_gap) {
        o.up = o.d;
        o.down = o.d;
    } else if (o.up < contact_gap) {
        o.up = o.down;
    } else if (o.down < contact_gap) {
        o.down = o.up;
    }
    return o;
}

gaussian_surface::box_distances gaussian_surface::vertical_distances(const shape_t& shape,
                                                                     const update_dist& room, double U,
                                                                     double D, double d) const {
    box_distances v{d, 0.0, 0.0};
    visit_primitive(shape, overloaded{
                               [&](const cuboid_t&) {
                                   v.up = U - epsilon <= room.up ? d : room.up / 2.0;
                                   v.down = D - epsilon <= room.down ? d : room.down / 2.0;
                               },
                               [&](const nprism_t&) {
                                   // Signs only: whether the vertical scale may be applied.
                                   const double s = config->gauss.GaussZdistScale;
                                   v.up = (room.up + epsilon < U || U + epsilon < s * d) ? -1.0 : 1.0;
                                   v.down = (room.down + epsilon < D || D + epsilon < s * d) ? -1.0 : 1.0;
                               },
                               [&](const cylinder_t&) {
                                   v.up = U;
                                   v.down = D;
                               },
                           });
    return v;
}

void gaussian_surface::give_up(const std::string& text) {
    valid = false;
    touch_warning = text;
    logger::instance().both[logger::warn]->write(text.c_str()).flush();
}

void gaussian_surface::note_open_top(const cuboid_t& G, double d) {
    if (!(G.max.coord[2] - epsilon > layout->stratified_top)) return;
    sea::writer& debug = *logger::instance().both[logger::debug];
    const point3 p{G.max.coord[0] + d / 2.0, G.max.coord[1] + d / 2.0, layout->dielectric_top};
    const double eps = cell_permittivity(p, true);
    debug.write("diel on checkpoint ");
    p.write_to(debug);
    debug(" is %.12f", eps).write('\n').flush();
    if (eps <= vacuum_permittivity) high_ratio_seen = true;
}

void gaussian_surface::log_box_room(const wire_block& first, const update_dist& room, double d) const {
    sea::writer& debug = *logger::instance().both[logger::debug];
    const std::int16_t layer = first.layer;
    if (layer >= 0 && static_cast<std::size_t>(layer) < layout->raw.wire_block_layer_names.size()) {
        const std::string& layer_name = layout->raw.wire_block_layer_names[static_cast<std::size_t>(layer)];
        if (layer_name == "SUBSTRATE")
            debug("%s is on the substrate.", first.name.c_str()).write('\n').flush();
        else if (layout->raw.layer_types.find(layer_name) == layout->raw.layer_types.end())
            debug.write("undefined layer name.").write('\n').flush();
    } else {
        debug.write("undefined layer name.").write('\n').flush();
    }
    debug("original dist:%.12f, udist:%.12f, ddist:%.12f", room.lateral / 2.0, room.up / 2.0, room.down / 2.0)
        .write('\n')
        .flush();
    if (d < contact_gap)
        debug("WARNING: %s dist is shorter than SS_MIE.", first.name.c_str()).write('\n').flush();
}

void gaussian_surface::place_boxes(const std::vector<gauss_block*>& groups,
                                   const std::vector<box_distances>& chosen, double smallest_d) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const gauss_block* g = groups[i];
        const double d = sea::tolerant_min(chosen[i].d, farthest_over_closest * smallest_d);
        visit_primitive(
            *g->shape,
            overloaded{
                [&](const cuboid_t&) { generate_pieces_for_cuboid(g, d, chosen[i].up, chosen[i].down); },
                [&](const nprism_t&) {
                    generate_pieces_for_nprism(g, d, chosen[i].up > epsilon, chosen[i].down > epsilon);
                },
                [&](const cylinder_t&) { generate_pieces_for_cuboid(g, d, d, d); },
            });
    }
}

void gaussian_surface::generate_bgs(const wire_net* master) {
    sea::writer& debug = *logger::instance().both[logger::debug];
    half_window = covers_half_window(*master, *layout);
    const double floor_dist = least_lateral_dist(layout->mean_wire_width);

    const std::vector<gauss_block*>& groups = master->gauss_blocks();
    neighbour_gather neighbours(*layout, wire_grid, *master, groups.size(), leave_out_own_pieces);
    const double cap = neighbours.by_grid ? grid_reach_widths * layout->mean_wire_width : geometry_infinity;
    neighbour_reach = cap;

    std::vector<box_distances> chosen;
    chosen.reserve(groups.size());
    double smallest_d = geometry_infinity;
    std::vector<const wire_block*> candidates, same_net, other_net;

    for (const gauss_block* g : groups) {
        const cuboid_t& G = g->shape->outer;
        const wire_block* first = g->blocks.front();
        debug("start to generate bgs for %s", first->name.c_str()).write('\n').flush();

        const box_distances opening = opening_distances(G);
        double d = opening.d, U = opening.up, D = opening.down;
        update_dist room(*g->shape, d, U, D);

        // No neighbour has been seen yet: a distance this small comes from
        // the window or the dielectric stack. It is said as it is: taken
        // into the neighbour search it would make the first block of any
        // other net, however far, the one that touches the master.
        if (d < touch_gap) {
            give_up(sea::format_message(
                "WARNING: (Geometry) net %s has no room for a Gaussian surface round block %s: it lies "
                "on or outside the window, or on a dielectric interface.\n",
                master->name.c_str(), first->name.c_str()));
            return;
        }

        neighbours.gather(G, *first, d, candidates);
        same_net.clear();
        other_net.clear();
        for (const wire_block* c : candidates) (c->net == first->net ? same_net : other_net).push_back(c);
        if (const wire_block* toucher =
                shrink_to_neighbours(*first, same_net, other_net, floor_dist, room, d, U, D)) {
            give_up(sea::format_message(
                "WARNING: (Geometry) net %s is touched by net %s, the touched blocks are %s and %s.\n",
                master->name.c_str(), toucher->net != nullptr ? toucher->net->name.c_str() : "",
                first->name.c_str(), toucher->name.c_str()));
            return;
        }
        d = sea::tolerant_min(d, room.lateral);

        note_open_top(G, d);
        check_space(G, d);

        d /= 2.0;
        log_box_room(*first, room, d);

        box_distances v = vertical_distances(*g->shape, room, U, D, d);
        v.d = sea::tolerant_min(v.d, cap);
        v.up = sea::tolerant_min(v.up, cap);
        v.down = sea::tolerant_min(v.down, cap);
        smallest_d = sea::tolerant_min(smallest_d, v.d);
        chosen.push_back(v);
    }

    place_boxes(groups, chosen, smallest_d);
}

}  // namespace tolvar
