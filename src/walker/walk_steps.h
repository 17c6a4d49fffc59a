#pragma once
// The walk and its steps, members of default_walker (walker/default_walker.h,
// which includes this file after the class).
//
// A walk is `first_step` followed by `next_step` until one returns false.
// The first step draws the start point (or takes the group's start point
// again), resets the layer index and makes the first hop, which also sets the
// walk weight; it never turns its cube. `walk` runs one walk or one group of
// correlated walks for the configured walk type.

#include <cstdio>
#include <utility>

#include "kernels/compressed_transfer.h"
#include "kernels/octant_transfer.h"
#include "kernels/online_table_kernel.h"
#include "kernels/table_kinds.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "walker/fd_hop.h"
#include "walker/window_boundary.h"

namespace tolvar {

// An index that finds the point's interfaces itself at the start of each
// step, and bounds the step's nearest-conductor query, in place of `update`.
template <class Index>
concept prepares_steps = requires(Index& index, const point3& p) {
    index.prepare_step(p, true, 0);
};

// ------------------------------------------------------------ construction

// The walker's layer index, built in place: the equal layer index takes the
// surface's contrast flag, the multi-layer indexes the table database's
// interpolation brackets.
template <class Index>
Index make_layer_index(const resource_package& package, const gaussian_surface& start_surface) {
    if constexpr (is_multi_layer<Index>)
        return Index(&package.walk, &package.layout->layers, *package.tables);
    else
        return Index(&package.walk, &package.layout->layers, start_surface.high_ratio_seen);
}

template <class Index, class Domain>
default_walker<Index, Domain>::default_walker(const resource_package& package,
                                              const gaussian_surface& start_surface,
                                              circuit_layout::window_def extraction_window)
    : config(&package.walk),
      tables(package.tables),
      medium_grid(package.medium_grid),
      has_dielectric_blocks(package.medium_grid->entry_count() > 0),
      index(make_layer_index<Index>(package, start_surface)),
      domain(package.space),
      mirrored_walk(static_cast<unsigned>(package.walk.walk_type) - 3u <= 3u),
      surface(&start_surface),
      window(std::move(extraction_window)),
      capped_tally(&package.tally.capped),
      floating_tally(&package.tally.floating_failed) {
    if (config->force_online_fdm) {
        fdm_solver.emplace();
        fdm_used = true;  // the build's own solve left coefficients behind
    }
    // Room for a whole mirrored group, so that pushing records never
    // reallocates during the walks.
    results.reserve(16);
    spare_visits.reserve(16);
}

// ------------------------------------------------------------ the interface

template <class Index, class Domain>
bool default_walker<Index, Domain>::diel_warnings() {
    if constexpr (requires { index.clamped; })
        return index.clamped;
    else
        return false;
}

template <class Index, class Domain>
std::vector<long long> default_walker<Index, Domain>::report() {
    online.report();
    sea::writer& info = *logger::instance().both[logger::info];
    const hop_counters& c = counters;
    info.write("wvt single ")("%lld", static_cast<long long>(c.wvt_single));
    info.write(" fdm ")("%lld", static_cast<long long>(c.wvt_fdm));
    info.write(" oct ")("%lld", static_cast<long long>(c.wvt_oct));
    info.write(" e4l ")("%lld", static_cast<long long>(c.wvt_e4l));
    info.write(" agf ")("%lld", static_cast<long long>(c.wvt_agf));
    info.write('\n').flush();
    info.write("gft single ")("%lld", static_cast<long long>(c.gft_single));
    info.write(" fdm ")("%lld", static_cast<long long>(c.gft_fdm));
    info.write(" oct ")("%lld", static_cast<long long>(c.gft_oct));
    info.write(" e4l ")("%lld", static_cast<long long>(c.gft_e4l));
    info.write(" agf ")("%lld", static_cast<long long>(c.gft_agf));
    info.write('\n').flush();
    // Before the first walk there is no mean: the line shows zero rather
    // than the quotient 0 / 0.
    const double rmse = walk_count > 0 ? std::sqrt(wvt_sq_error / static_cast<double>(walk_count)) : 0.0;
    info.write("wvt rmse ")("%.12f", rmse).write("\n");
    return {c.gft_single, c.gft_fdm, c.gft_oct, c.gft_e4l, c.gft_agf,
            c.wvt_single, c.wvt_fdm, c.wvt_oct, c.wvt_e4l, c.wvt_agf};
}

// ------------------------------------------------------------ walk types

template <class Index, class Domain>
const std::vector<walk_finish_info>& default_walker<Index, Domain>::walk() {
    clear_results();
    record.clear_end();
    hop.reset_group();
    // A group whose first walk makes no first hop (it landed at once, or its
    // kernel records no images) has no branches: stale images of an earlier
    // group must never start one.
    hop.hop_points.clear();
    hop.hop_weights.clear();
    if (fdm_used) {
        // The solver keeps a face's coefficients while its permittivity
        // ratio moves by less than 0.01, so a solve would depend on the
        // cubes solved before. Negative ratios never match a cell pair:
        // every face is written afresh by this walk's first solve.
        std::fill(fdm_solver->ratio_cache.begin(), fdm_solver->ratio_cache.end(), -1.0);
        fdm_used = false;
    }
    switch (config->walk_type) {
        case kinds::NP1ST:
            walk_multi_shot_first();
            break;
        case kinds::NP2ND:
            walk_multi_shot_second();
            break;
        case kinds::P2:
            walk_mirrored(1);
            break;
        case kinds::P4:
            walk_mirrored(3);
            break;
        case kinds::P8:
            walk_mirrored(7);
            break;
        case kinds::P16:
            walk_mirrored(15);
            break;
        default:  // SS and IS
            walk_single();
            break;
    }
    ++walk_count;
    return results;
}

template <class Index, class Domain>
void default_walker<Index, Domain>::walk_single() {
    if (first_step()) run_to_end();
    push();
}

template <class Index, class Domain>
void default_walker<Index, Domain>::walk_multi_shot_first() {
    // Every walk of the group starts from the first one's start point; the
    // count is read afresh after each walk.
    while (static_cast<long long>(results.size()) < config->multi_shooting) {
        if (first_step()) run_to_end();
        push();
    }
    const long long n = config->multi_shooting;
    for (long long i = 0; i < n && i < static_cast<long long>(results.size()); ++i)
        results[static_cast<std::size_t>(i)].weight /= static_cast<double>(n);
}

template <class Index, class Domain>
void default_walker<Index, Domain>::walk_multi_shot_second() {
    if (!first_step()) {
        push();
        return;
    }
    restart_point = point;
    run_to_end();
    push();
    while (static_cast<long long>(results.size()) < config->multi_shooting) {
        point = restart_point;
        restore_start(results.front());
        run_to_end();
        push();
    }
    const long long n = config->multi_shooting;
    if (n < 1) return;
    for (long long i = 0; i < n && i < static_cast<long long>(results.size()); ++i)
        results[static_cast<std::size_t>(i)].weight /= static_cast<double>(n);
}

template <class Index, class Domain>
void default_walker<Index, Domain>::walk_mirrored(std::size_t branches) {
    if (first_step()) run_to_end();
    push();
    const bool debug = config->log_level <= logger::debug;
    for (std::size_t j = 1; j <= branches && j < hop.hop_points.size(); ++j) {
        sea::writer& log = *logger::instance().both[logger::debug];
        if (debug) log.write("results size: ")("%lu", static_cast<unsigned long>(results.size())).write('\n');
        restore_start(results.front());
        const basic_point<double, 3>& image = hop.hop_points[j];
        if (debug) {
            log.write("hop point restored: ")("(%.12f, %.12f, %.12f)", image[0], image[1], image[2])
                .write('\n');
            log.write("gauss restore drc: ")("%lu", static_cast<unsigned long>(record.drc)).write('\n');
        }
        point = point3{image[0], image[1], image[2]};
        record.weight = hop.hop_weights[j];
        if (check_boundry()) run_to_end();
        push();
    }
}

template <class Index, class Domain>
void default_walker<Index, Domain>::restore_start(const walk_finish_info& first) {
    record.drc = first.drc;
    record.distance = first.distance;
    record.normal = first.normal;
    record.trials = first.trials;
    record.pdf_sum = first.pdf_sum;
    record.gauss = first.gauss;
    record.start_point = first.start_point;
    record.weight = first.weight;
    record.clear_end();
}

template <class Index, class Domain>
void default_walker<Index, Domain>::run_to_end() {
    for (std::int64_t steps = 0; next_step();) {
        if (++steps >= step_cap) {
            // Ended as a walk absorbed by the window would be: no conductor
            // receives its weight.
            record.destination = nullptr;
            ++capped_walks;
            capped_tally->fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// ------------------------------------------------------------ steps

template <class Index, class Domain>
bool default_walker<Index, Domain>::first_step() {
    if (results.empty()) {
        const surface_point_info s = surface->get_random_point(rng);
        record.drc = static_cast<std::uint64_t>(s.face);
        record.distance = s.distance;
        record.normal = {s.normal.coord[0], s.normal.coord[1]};
        record.trials = s.trials;
        record.pdf_sum = s.pdf_sum;
        record.gauss = s.gauss;
        record.start_point = s.point;
        record.weight = s.weight;
        record.clear_end();
        point = s.point;
        start_face = record.drc;
        start_eps = s.permittivity;
        start_surface_flag = surface->half_window;
        // No start point within the trial limit: the record, without a gauss
        // block and with no weight, tells the task that the surface failed.
        if (!s.accepted()) {
            record.weight = 0.0;
            return false;
        }
    } else {
        restore_start(results.front());
        point = record.start_point;
        start_face = record.drc;
        if (record.gauss == nullptr) return false;  // the group has no start point
    }

    index.begin_walk(start_surface_flag);
    if constexpr (prepares_steps<Index>) {
        index.prepare_step(point, true, start_face);
    } else {
        index.centre = point;
        index.face = 6;
        index.update();
        index.face = start_face;
    }

    query_nearest(false);
    if (domain.state == Domain::on_conductor) {
        // A start point this close to a conductor (or to an absorbing
        // window, which leaves no nearest block) would give a cube of half
        // side 0 and an infinite first-hop weight. The walk lands at once
        // and carries no weight; on a floating block it ends with no
        // destination, as no net may receive a walk there.
        record.weight = 0.0;
        const wire_block* near = domain.nearest;
        record.destination = near != nullptr && near->floating ? nullptr : near;
        return false;
    }
    collect_blocks();
    transfer(
        index.suit(domain.distance, rng, false, domain.state == Domain::turned, domain.angle, mirrored_walk),
        true);
    return check_boundry();
}

template <class Index, class Domain>
bool default_walker<Index, Domain>::next_step() {
    if constexpr (prepares_steps<Index>) {
        index.prepare_step(point, false);
    } else {
        index.centre = point;
        index.update();
        index.face = 6;
    }

    query_nearest(true);
    // A floating jump places its point inside the window, so the walk goes
    // on from there without a window test.
    if (domain.state == Domain::on_conductor) return land_on(domain.nearest);
    collect_blocks();
    transfer(
        index.suit(domain.distance, rng, true, domain.state == Domain::turned, domain.angle, mirrored_walk),
        false);
    return check_boundry();
}

template <class Index, class Domain>
double default_walker<Index, Domain>::window_room() const {
    if (turns_cubes<Domain> && window.boundary == neumann_boundary)
        return -horizontal_manhattan_distance(point2{point.coord[0], point.coord[1]}, window.window).value;
    return 1e9;
}

template <class Index, class Domain>
void default_walker<Index, Domain>::query_nearest(bool turn) {
    if (window.boundary == dirichlet_boundary) {
        // The absorbing window bounds the cube as a grounded conductor would.
        const window_gaps gaps = gaps_to_window(point, window.window);
        domain.generate(point, index.max_distance, gaps.side, turn, gaps.wall);
        return;
    }
    domain.generate(
        point, index.max_distance, [this] { return window_room(); }, turn);
}

template <class Index, class Domain>
void default_walker<Index, Domain>::collect_blocks() {
    // Without conformal blocks every cube would scan the grid's empty cells.
    if (!has_dielectric_blocks) {
        index.blocks.clear();
        return;
    }
    block_query.collect(*medium_grid, cube_t{point, domain.distance}, surface->high_ratio_seen, index.blocks);
}

template <class Index, class Domain>
void default_walker<Index, Domain>::transfer(const cube_fit& fit, bool first) {
    const sea::double_wrapper size = fit.size;
    visit_fit(
        fit,
        [&](const octant_fit&) {
            // An octant hop is never a first hop.
            if (first) return;
            hop_context& ctx = context(false);
            octant_hop(ctx, index, octant_cdf, domain.angle, tables->oct_face.table, size);
        },
        [&](const online_fit& f) {
            hop_context& ctx = context(first);
            const online_layer_stack stack{f.axis, *f.positions, *f.eps, f.start_medium_ratio};
            transfer_online_table(ctx, online, stack, size, first);
        },
        [&](const voxel_fit&) { transfer_fdm(size, first); },
        [&](const layered_fit& f) {
            // The four-layer set has no first-hop tables: no hop.
            if (f.kind == transfer_kind::three_interfaces && first) return;
            const table_selection sel{
                static_cast<int>(f.kind), f.group, f.entry, {f.single, f.blend, f.mirrored}};
            hop_context& ctx = context(first);
            if (first)
                transfer_table_kind_first(ctx, *tables, sel, size, layered_centre_eps(f));
            else
                transfer_table_kind(ctx, *tables, sel, size);
        },
        [&](const slab_fit& f) {
            hop_context& ctx = context(first);
            const compressed_selection selection{f.corner_entries->data(),
                                                 f.corner_cdf->data(),
                                                 f.axis,
                                                 f.mirrored,
                                                 f.has_blocks,
                                                 f.centre_eps};
            // A later hop has no start axis.
            transfer_cmpr(ctx, *tables, selection, first ? start_face % 3 : no_axis, size, first);
        });
}

template <class Index, class Domain>
double default_walker<Index, Domain>::layered_centre_eps(const layered_fit& fit) const {
    // Across the layers the z tables hold the normal derivative in the layer
    // just below the centre plane, and the normal flux is continuous, so
    // that layer's permittivity gives the flux: the layer of the centre,
    // unless the tables put an interface through it (kind 2, the interface
    // on the centre or within its panel), where it is the layer below that
    // interface, or above it for a table of the inverse stack turned upside
    // down. Along the layers the derivative is tangential, the same on both
    // sides of an interface, and the flux takes the medium of the start
    // point, as its pdf did.
    if (start_face % 3 != 2) return start_eps;
    const dielectric_layers& stack = *index.layers;
    const std::uint64_t code = stack.locate(point.coord[2]);
    const bool on_interface = code >= dielectric_layers::interface_code;
    if (!on_interface && fit.kind != transfer_kind::centre_on_interface)
        return stack.eps[code - dielectric_layers::inside_code].value;
    std::size_t i = code - dielectric_layers::interface_code;
    if (!on_interface) {
        const std::size_t k = code - dielectric_layers::inside_code;
        const double z = point.coord[2].value;
        i = z - stack.tops[k].value <= stack.tops[k + 1].value - z ? k : k + 1;
    }
    const bool above = fit.mirrored && fit.kind == transfer_kind::centre_on_interface;
    return stack.eps[above ? i : i - 1].value;
}

template <class Index, class Domain>
void default_walker<Index, Domain>::transfer_fdm(sea::double_wrapper h, bool first) {
    if (!fdm_solver) {
        fdm_solver.emplace();
        // Its first coefficients come from the build's own solve: rewrite
        // them all for this cube, as every walk's first solve does.
        std::fill(fdm_solver->ratio_cache.begin(), fdm_solver->ratio_cache.end(), -1.0);
    }
    if constexpr (requires { index.fill_eps(h, fdm_solver->eps, false, domain.angle); })
        index.fill_eps(h, fdm_solver->eps, domain.state == Domain::turned, domain.angle);
    fdm_used = true;
    hop_context& ctx = context(first);
    fdm_hop(ctx, *fdm_solver, h, first);
}

// ------------------------------------------------------------ boundary

// Whether a finite point lies closer than the contact distance to a box by
// the box's signed distance. That distance is one of the six face gaps: at
// most their plain maximum, and below it by no more than the three steps of
// its tolerant maxima (1e-10 and a rounding each). So a maximum below the
// contact distance touches and one 1e-9 beyond it does not; only a gap
// within that band needs the tolerant distance itself.
[[gnu::noinline]] inline bool touches_box_tolerant(const cuboid_t& box, const point3& p) {
    return distance(box, p).value < contact_distance;
}
[[gnu::always_inline]] inline bool touches_box(const cuboid_t& box, const point3& p) {
    double most = box.min.coord[0].value - p.coord[0].value;
    for (int a = 0; a < 3; ++a) {
        most = std::max(most, box.min.coord[a].value - p.coord[a].value);
        most = std::max(most, p.coord[a].value - box.max.coord[a].value);
    }
    if (most >= contact_distance + 1e-9) return false;
    if (most < contact_distance) return true;
    return touches_box_tolerant(box, p);
}

template <class Index, class Domain>
bool default_walker<Index, Domain>::land_on(const wire_block* block) {
    if (block == nullptr || !block->floating) {
        record.destination = block;
        return false;
    }
    if (config->network_reduction) ++record.visits[block->net];
    floating_jump jump{point,         record.hops,           rng,
                       window.window, config->floating_type, config->floating_type_prism};
    domain.nearest = nullptr;
    if (transfer_floating(jump, *block)) return true;
    // No point of the net's surface lies inside the window: no net may
    // receive the walk's weight.
    record.destination = nullptr;
    floating_tally->fetch_add(1, std::memory_order_relaxed);
    return false;
}

template <class Index, class Domain>
bool default_walker<Index, Domain>::check_boundry() {
    if (inside_window(point, window.window)) {
        const wire_block* near = domain.nearest;
        if (near == nullptr) return true;
        // The distance to a box shape is the box's own signed distance, the
        // same value to the last rounding, without the dispatch over kinds.
        const cuboid_t* box = near->shape.cuboid();
        const bool touching = box != nullptr
                                  ? touches_box(*box, point)
                                  : manhattan_distance(point, near->shape).value < contact_distance;
        if (!touching) return true;
        return land_on(near);
    }
    switch (window.boundary) {
        case dirichlet_boundary:
            record.destination = nullptr;
            return false;
        case neumann_boundary:
            neumann_fold(point, window.window);
            return true;
        default:
            return true;
    }
}

}  // namespace tolvar
