// Building a master's Gaussian surface once, before any walker of the master
// exists: the boxes and pieces, the overlap index, and what the sampler needs
// (normalised cumulative areas, total area, pdf bound).

#include <cmath>
#include <cstdio>

#include "gauss/gaussian_surface.h"
#include "geometry/distance.h"
#include "support/configure.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

using sea::epsilon;

namespace {

// Above this many boxes the overlap index compares a new box only with the
// boxes of the grid cells it covers.
constexpr std::size_t list_index_limit = 3000;

bool inside_window(const cuboid_t& window, const cuboid_t& box) {
    for (int a = 0; a < 3; ++a) {
        if (!(window.min.coord[a].value <= box.min.coord[a].value + epsilon)) return false;
        if (!(box.max.coord[a].value <= window.max.coord[a].value + epsilon)) return false;
    }
    return true;
}

}  // namespace

void gaussian_surface::initialize(const wire_net* master) {
    sea::writer& debug = *logger::instance().both[logger::debug];
    debug.write("single thread generate_bgs starts.").write('\n').flush();

    if (!master->gauss_blocks().empty()) {
        double longest = 0.0, shortest = 0.0;
        for (const gauss_block* g : master->gauss_blocks()) {
            longest += size_of(g->shape->outer);
            shortest += g->shape->outer.minlen();
        }
        if (longest - epsilon > 1500.0 * shortest) {
            thin_master = true;
            debug.write("It is thread master conductor.").write('\n').flush();
        }
    }
    debug("number of gauss blocks is %lu", static_cast<unsigned long>(master->gauss_blocks().size()))
        .write('\n')
        .flush();

    generate_bgs(master);
    if (!valid) return;
    if (zdist_scale_used) debug.write("--GaussZdistScale configuration is effective.").write('\n').flush();
    prepare_sampling(master);
}

void gaussian_surface::prepare_sampling(const wire_net* master) {
    for (const surface_piece& piece : pieces) {
        if (piece.face != 6) continue;
        auto* box = const_cast<surface_block*>(piece.box);
        box->slanted.emplace(basic_point<std::int32_t, 2>{-piece.normal.coord[0], -piece.normal.coord[1]},
                             std::get<incline_t>(piece.plane));
    }

    const circuit_layout::window_def& win = layout->raw.window;
    const bool by_grid = boxes.size() > list_index_limit;
    if (by_grid) index.initialize(win.window, surface_block_index::cell_budget(boxes.size()));
    std::uint32_t number = 0;
    for (surface_block& b : boxes) {
        b.number = number++;
        if (win.boundary == 2) b.outside_window = !inside_window(win.window, b.shape.outer);
        if (by_grid)
            index.insert_with_grid(b);
        else
            index.insert_with_list(b);
    }
    index.cut_to_uncovered(pieces);

    cum_area.clear();
    cum_area.reserve(pieces.size());
    total_area = 0.0;
    for (const surface_piece& piece : pieces) {
        total_area += area_of(piece.plane);
        cum_area.push_back(total_area);
    }
    if (total_area > 0.0) {
        for (double& v : cum_area) v /= total_area;
        cum_area.back() = 1.0;
    }
    build_piece_guide();

    double smallest = geometry_infinity;
    for (const surface_piece& piece : pieces) smallest = sea::tolerant_min(smallest, piece.distance);
    smallest = pieces.empty() ? 8e8 : 0.8 * smallest;
    // A zero distance would make the pdf bound infinite and every candidate
    // fail the rejection test.
    if (smallest < pdf_distance_floor) smallest = pdf_distance_floor;

    // The largest permittivity any start point can see: every medium, and
    // every stratified layer (which covers a layout without media, whose
    // space is the vacuum layer).
    // The exact largest: permittivities may all be tiny, below the 1e-10 of
    // tolerant comparisons, and a bound short of the largest pdf would accept
    // start points out of proportion to it.
    double largest = 0.0;
    for (const medium_net* m : layout->media) largest = std::max(largest, m->permittivity);
    for (const sea::double_wrapper& e : layout->layers.eps) largest = std::max(largest, e.value);

    switch (config->gauss.gauss_type) {
        case configure::gauss_arg::gauss_default:
        case configure::gauss_arg::gauss_diel:
            pdf_max = largest;
            break;
        case configure::gauss_arg::gauss_uniform:
            pdf_max = 1.0;
            break;
        case configure::gauss_arg::gauss_dist:
            pdf_max = 1.0 / smallest;
            break;
        case configure::gauss_arg::gauss_both:
            pdf_max = largest / smallest;
            break;
        default:
            pdf_max = 0.0;
            break;
    }

    if (pieces.empty() || !(total_area > 0.0) || !std::isfinite(pdf_max)) {
        const std::string text =
            sea::format_message("WARNING: (Geometry) net %s has no Gaussian surface to start walks from.\n",
                                master->name.c_str());
        valid = false;
        touch_warning = text;
        logger::instance().both[logger::warn]->write(text.c_str()).flush();
    }
}

}  // namespace tolvar
