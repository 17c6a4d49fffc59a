#include "layout/floating_conductors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "geometry/distance.h"
#include "geometry/prism_cutting.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

// Far outside every window: where a dropped block goes.
constexpr double far_away = 1e9;

// Turns weights into prefix sums over their total; the last value is set to
// exactly 1 so that every draw below 1 finds an entry. Weights of no total
// (a degenerate surface) are spread evenly instead of divided by zero.
void make_cumulative(std::vector<double>& w) {
    double total = 0.0;
    for (double v : w) total += v;
    if (w.empty()) return;
    if (!(total > 0.0)) {
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<double>(i + 1) / static_cast<double>(w.size());
    } else {
        double sum = 0.0;
        for (double& v : w) {
            sum += v;
            v = sum / total;
        }
    }
    w.back() = 1.0;
}

// "WARNING: (Geometry) overlap between ..." and its kin: the block b is
// dropped because of block o.
void report_dropped(const wire_block& b, const wire_block& o, double d, bool accelerated) {
    logger& log = logger::instance();
    if (d < -sea::epsilon) {
        if (accelerated) {
            (*log.both[logger::error])(
                "WARNING: (Geometry) overlap between floating block {%s} and block {%s}. "
                "Floating block {%s} will be ignored during capacitance extration.",
                b.name.c_str(), o.name.c_str(), b.name.c_str())
                .write('\n')
                .flush();
        } else {
            (*log.both[logger::warn])(
                "WARNING: (Geometry) overlap between floating block {%s} and block {%s}. "
                "Block {%s} will be ignored during capacitance extration.",
                b.name.c_str(), o.name.c_str(), b.name.c_str())
                .write('\n')
                .flush();
        }
        return;
    }
    // A clearance of (nearly) zero: the block touches o.
    (*log.both[logger::warn])(
        "WARNING: (Geometry) floating block {%s} touches block {%s} (clearance %g). "
        "Block {%s} will be ignored during capacitance extration.",
        b.name.c_str(), o.name.c_str(), d, b.name.c_str())
        .write('\n')
        .flush();
}

// How far a floating block's enclosing surface may stand off the block
// inside an absorbing window: the cube distance from its box to the
// window's nearest face, as a grounded conductor there would allow. No limit
// for other windows, nor for a block that meets the window's faces, whose
// jumps keep drawing until they land inside.
double room_in_absorbing_window(const circuit_layout::window_def& window, const cuboid_t& box) {
    if (window.boundary != 1) return geometry_infinity;
    double room = geometry_infinity;
    for (int a = 0; a < 3; ++a) {
        room = std::min(room, box.min.coord[a].value - window.window.min.coord[a].value);
        room = std::min(room, window.window.max.coord[a].value - box.max.coord[a].value);
    }
    return room < floating_contact_clearance ? geometry_infinity : room;
}

// The layer a height lies in, taking a height on an interface to the layer
// on the block's side: `below` picks the layer under the interface.
std::size_t layer_of(const dielectric_layers& layers, double z, bool below) {
    const std::uint64_t code = layers.locate(z, dielectric_layers::no_hint);
    if (code >= dielectric_layers::interface_code) {
        const std::size_t i = static_cast<std::size_t>(code - dielectric_layers::interface_code);
        return below ? i - 1 : i;
    }
    return static_cast<std::size_t>(code - dielectric_layers::inside_code);
}

void single_box_surface(const circuit_layout& layout, wire_net& net, const wire_block& b, double d) {
    const cuboid_t& box = b.shape.outer;
    const double h = d / 2;
    const double z0 = box.min.coord[2], z1 = box.max.coord[2];
    const dielectric_layers& layers = layout.layers;
    const std::size_t kt = layer_of(layers, z1 + h, true);
    const std::size_t kb = layer_of(layers, z0 - h, false);
    const double eps_t = layers.eps[kt], eps_b = layers.eps[kb];

    const auto kind =
        layout.config != nullptr ? layout.config->floating.floating_type : configure::floating_arg::central;
    const bool easy = kind == configure::floating_arg::easy;
    const double grow = easy ? h : 0.0;
    const double zb = z0 - grow, zt = z1 + grow;
    const double X = box.max.coord[0] - box.min.coord[0] + 2 * grow;
    const double Y = box.max.coord[1] - box.min.coord[1] + 2 * grow;

    // The split height. An interface that lies within the clearance above
    // the top (or below the bottom) is outside the sampled side range; left
    // there it would make one side height negative and the weights
    // decreasing, so it is held to the box's own range.
    double zi = kt == kb ? zb : static_cast<double>(layers.tops[kt]);
    zi = std::clamp(zi, zb, zt);
    const double L = zi - zb, U = zt - zi;
    const double S = L * eps_b + U * eps_t;
    const double lower_share = S > 0.0 ? L * eps_b / S : 0.0;

    std::vector<double>& w = net.surfaces().surface_cdf;
    w.clear();
    if (kind == configure::floating_arg::central) {
        const double c = floating_ln2;
        w.assign(central_regions, 0.0);
        w[0] = w[2] = X * S / h;
        w[1] = w[3] = Y * S / h;
        w[4] = X * Y * eps_b / h;
        w[5] = X * Y * eps_t / h;
        for (int i = 6; i <= 9; ++i) w[i] = 2 * c * S;
        w[10] = w[11] = 2 * c * Y * eps_b;
        w[12] = w[13] = 2 * c * Y * eps_t;
        w[14] = w[15] = 2 * c * X * eps_b;
        w[16] = w[17] = 2 * c * X * eps_t;
        for (int i = 18; i <= 21; ++i) w[i] = 3 * h * (1 - c) * eps_b;
        for (int i = 22; i <= 25; ++i) w[i] = 3 * h * (1 - c) * eps_t;
    } else {
        w = {X * S, Y * S, X * S, Y * S, X * Y * eps_b, X * Y * eps_t};
    }
    make_cumulative(w);
    w.push_back(zi);
    w.push_back(lower_share);
}

void single_prism_surface(const circuit_layout& layout, wire_net& net, const wire_block& b, double d) {
    const nprism_t& prism = *b.shape.prism();
    const auto kind = layout.config != nullptr ? layout.config->floating.floating_type_prism
                                               : configure::floating_arg::prism_forward;
    wire_net_surfaces& surface = net.surfaces();
    surface.surface_planes.clear();
    surface.surface_cdf.clear();
    if (kind == configure::floating_arg::prism_easy) {
        generate_planes_for_prism(expand_prism(prism, d), surface.surface_planes);
        for (const plane_t& p : surface.surface_planes) surface.surface_cdf.push_back(area_of(p));
        make_cumulative(surface.surface_cdf);
        return;
    }
    generate_planes_for_prism(prism, surface.surface_planes);
    const std::size_t n = prism.count;
    const std::size_t caps = 2 * (n - 2);
    // The side offset: how far along an edge's outward normal a point must
    // go to lie at maximum-norm distance d from it.
    std::vector<double> offsets(n);
    for (std::size_t j = 1; j <= n; ++j) {
        const point2& a = prism.vertices[j - 1];
        const point2& e = prism.vertices[j % n];
        const double first = point_to_line_distance(point2{a.coord[0] + d, a.coord[1] + d}, a, e);
        const double second = point_to_line_distance(point2{a.coord[0] + d, a.coord[1] - d}, a, e);
        offsets[j - 1] = first - sea::epsilon > second ? first : second;
    }
    std::vector<double>& w = surface.surface_cdf;
    for (std::size_t k = 0; k < surface.surface_planes.size(); ++k)
        w.push_back(area_of(surface.surface_planes[k]) / (k < caps ? d : offsets[k - caps]));
    make_cumulative(w);
    w.insert(w.end(), offsets.begin(), offsets.end());
}

}  // namespace

grown_prism make_grown_prism(const nprism_t& grown_outline) {
    grown_prism g;
    g.z0 = grown_outline.z0.value;
    g.z1 = grown_outline.z1.value;
    const std::size_t n = std::min(grown_outline.count, nprism_t::max_vertices);
    for (std::size_t i = 0; i < n; ++i) {
        const point2& a = grown_outline.vertices[i];
        const point2& e = grown_outline.vertices[(i + 1) % n];
        grown_prism::side s;
        s.x = a.coord[0].value;
        s.y = a.coord[1].value;
        s.dx = e.coord[0].value - s.x;
        s.dy = e.coord[1].value - s.y;
        s.length = std::hypot(s.dx, s.dy);
        // A zero-length chord (two shifted edges meeting at a vertex): no face.
        if (s.length < sea::epsilon) continue;
        g.sides[g.count++] = s;
    }
    return g;
}

void remove_block(wire_block* b) {
    b->grown.reset();
    b->shape = shape_t(cuboid_t{point3{far_away, far_away, far_away}, point3{far_away, far_away, far_away}});
}

void circuit_layout::construct_surface_for_floating(const block_search& near) {
    logger& log = logger::instance();
    (*log.both[logger::debug])("%lu", static_cast<unsigned long>(reduction_nets.size()))
        .write(" additional floating masters of all ")("%lu", static_cast<unsigned long>(all_nets.size()))
        .write('\n')
        .flush();
    int count = 0;
    for (wire_net& net : raw.net_store) {
        if (!net.floating) continue;
        ++count;
        if (net.blocks.size() == 1)
            process_floating_single_block(&net, near);
        else if (net.blocks.size() > 1)
            process_floating_multi_block(&net, near);
    }
    (*log.both[logger::debug])("%d", count)
        .write(" real floating nets of all ")("%lu", static_cast<unsigned long>(all_nets.size()))
        .write('\n')
        .flush();
}

double circuit_layout::calc_d_for_block(const wire_block* b, const block_search& near) const {
    const double room = room_in_absorbing_window(raw.window, b->shape.outer);
    const double u = std::min(mean_wire_width, room);
    if (all_blocks.size() > floating_direct_search_limit && near) {
        (*logger::instance().both[logger::debug])("use accelerated floating d").write('\n').flush();
        double d = u < geometry_infinity ? u : geometry_infinity;
        for (const wire_block* o : near(b->shape.outer.grown(u))) {
            if (o->net == b->net) continue;
            const double m = manhattan_distance(o->shape, b->shape);
            if (m < d) d = m;
            if (d < floating_contact_clearance) {
                report_dropped(*b, *o, d, true);
                return -1;
            }
        }
        return d;
    }

    double d = geometry_infinity;
    const cuboid_t& box = b->shape.outer;
    const double reach = size_of(box);
    const cuboid_t around = box.grown(reach);
    const bool b_prism = b->shape.prism() != nullptr;
    for (const wire_block* o : all_blocks) {
        if (o->net == b->net) continue;
        if (!b_prism && !o->shape.prism()) {
            const double m = distance(box, o->shape.outer);
            if (m < d) d = m;
        } else if (distance(around, o->shape.outer).value < -sea::epsilon) {
            const double m = manhattan_distance(b->shape, o->shape);
            if (m < d) d = m;
        }
        if (d < floating_contact_clearance) {
            report_dropped(*b, *o, d, false);
            return -1;
        }
    }
    return d < u ? d : u;
}

void circuit_layout::process_floating_single_block(wire_net* net, const block_search& near) {
    wire_block* b = net->blocks.front();
    const double d = calc_d_for_block(b, near);
    if (d < 0.0) {
        remove_block(b);
        return;
    }
    b->d = d;
    b->grown.reset();  // a lone prism's jump reads its faces alone
    visit_primitive(b->shape, overloaded{
                                  [&](const nprism_t&) { single_prism_surface(*this, *net, *b, d); },
                                  [&](const cuboid_t&) { single_box_surface(*this, *net, *b, d); },
                                  [&](const cylinder_t&) {
                                      // The jumps place points on boxes and prisms only; a lone
                                      // cylinder would end every walk that reaches it.
                                      throw sea::fatal_error(sea::format_message(
                                          "ERROR: (Geometry) floating net %s is a single cylinder: "
                                          "cylindrical floating conductors are not supported.\n",
                                          net->name.c_str()));
                                  },
                              });
}

void circuit_layout::process_floating_multi_block(wire_net* net, const block_search& near) {
    wire_net_surfaces& surface = net->surfaces();
    surface.surface_planes.clear();
    surface.surface_cdf.clear();
    for (wire_block* b : net->blocks) {
        const double d = calc_d_for_block(b, near);
        if (d < 0.0) {
            remove_block(b);
            continue;
        }
        b->d = d;
        if (const nprism_t* prism = b->shape.prism()) {
            // The jump measures its points against the very solid the faces
            // come from, so that a drawn point lies on it to rounding.
            const nprism_t outline = expand_prism(*prism, d);
            generate_planes_for_prism(outline, surface.surface_planes);
            b->grown = std::make_shared<const grown_prism>(make_grown_prism(outline));
        } else {
            b->grown.reset();
            generate_planes_for_cuboid(b->shape.outer.grown(d), surface.surface_planes);
        }
    }
    for (const plane_t& p : surface.surface_planes) surface.surface_cdf.push_back(area_of(p));
    make_cumulative(surface.surface_cdf);
}

void circuit_layout::remove_floating(const std::unordered_set<const wire_net*>& chosen) {
    for (wire_net& net : raw.net_store) {
        if (!net.floating || chosen.count(&net) == 0) continue;
        net.floating = false;
        for (wire_block* b : net.blocks) {
            b->floating = false;
            b->removed = true;
        }
        reduction_nets.push_back(&net);
    }
}

void circuit_layout::remove_floating() {
    std::unordered_set<const wire_net*> every;
    for (const wire_net& net : raw.net_store)
        if (net.floating) every.insert(&net);
    remove_floating(every);
}

void circuit_layout::restore_floating() {
    for (wire_net* net : reduction_nets) {
        net->floating = true;
        for (wire_block* b : net->blocks) {
            b->floating = true;
            b->removed = false;
        }
    }
    reduction_nets.clear();
}

}  // namespace tolvar
