#pragma once
// The walker: everything one thread needs to run the walks of one master,
// over a layer index and a transfer domain chosen once by the configuration.
// A walk starts on the master's Gaussian surface and hops from transition
// cube to transition cube until it lands on a conductor or leaves through an
// absorbing window.
//
// Each hop asks the domain for the nearest conductor, lets the index fit the
// cube among the dielectrics and name its transfer kind, hands the cube to the
// kernel of that kind and tests the new point against the conductor and the
// window. The hop runs no virtual function of its own, takes no lock, builds
// no string and allocates nothing once the walker's buffers have grown.
//
// Steps, walk types and the window test are defined in walker/walk_steps.h.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "geometry/distance.h"
#include "kernels/hop_context.h"
#include "kernels/hop_record.h"
#include "layout/circuit_layout.h"
#include "support/random.h"
#include "tables/ggft_solver.h"
#include "tables/online_table_manager.h"
#include "tables/table_database.h"
#include "walker/cube_blocks.h"
#include "walker/equal_layer_index.h"
#include "walker/floating_jump.h"
#include "walker/multi_layer_index.h"
#include "walker/random_walker.h"
#include "walker/transfer_domain.h"
#include "walker/walk_finish_info.h"

namespace tolvar {

// Steps after which a walk is ended without a conductor. A sound walk ends in
// a few hundred hops; only a trap (a point that a fold or a kernel keeps away
// from every conductor) comes near this, and it must not run forever.
inline constexpr std::int64_t max_walk_steps = 10'000'000;

// Whether a transfer domain may turn its cubes.
template <class Domain>
inline constexpr bool turns_cubes = false;
template <bool rotated, class Space>
inline constexpr bool turns_cubes<default_transfer_domain<rotated, Space>> = rotated;

// Whether a layer index is one of the multi-layer indexes, which see the
// dielectric as horizontal layers only.
template <class Index>
inline constexpr bool is_multi_layer = false;
template <std::size_t N, bool approx>
inline constexpr bool is_multi_layer<multi_layer_index<N, approx>> = true;

template <class Index, class Domain>
class default_walker final : public random_walker_interface {
public:
    default_walker(const resource_package& package, const gaussian_surface& start_surface,
                   circuit_layout::window_def extraction_window);
    ~default_walker() override = default;
    default_walker(const default_walker&) = delete;
    default_walker& operator=(const default_walker&) = delete;

    const std::vector<walk_finish_info>& walk() override;
    bool diel_warnings() override;
    std::vector<long long> report() override;
    void set_seed(long long seed) override { rng.set_seed(seed); }
    void set_seeded(long long, const Sea::mt19937_engine& ready) override { rng.engine = ready; }

    // Begins a walk and makes its first hop; false when the walk has ended.
    bool first_step();
    // One further hop, or the end of the walk on a conductor; false when the
    // walk has ended.
    bool next_step();
    // After a hop: whether the walk goes on. Ends it on a conductor closer
    // than 1e-4 less 1e-10 or outside an absorbing window, and folds the
    // point back into a reflecting window.
    bool check_boundry();
    // The finite-difference hop of a cube of half side h.
    void transfer_fdm(sea::double_wrapper h, bool first);

    // Members, in the order they are built.
    walk_finish_info record;                // the walk in progress
    std::vector<walk_finish_info> results;  // the records of the last `walk` call
    // The visit lists of the records of the last call that hold storage,
    // kept when the next call clears them and handed to its new records that
    // have visits, so that copying a record whose walk landed on floating
    // nets allocates nothing once the lists have grown.
    std::vector<floating_visits> spare_visits;
    const walk_options* config;  // the task's, in its package
    const table_database* tables;
    const medium_grid_t* medium_grid;
    bool has_dielectric_blocks;  // the grid lists at least one conformal block
    online_table_manager online;
    // The voxel solver is costly to build and used only while the
    // finite-difference switch is on; without it the walker never builds one.
    std::optional<ggft_solver> fdm_solver;
    Index index;
    Domain domain;
    cube_block_query block_query;  // scratch of the per-hop dielectric-block query
    point3 point{0.0, 0.0, 0.0};
    point3 restart_point{0.0, 0.0, 0.0};  // after the first hop: where NP2ND restarts
    std::uint64_t start_face = 6;
    double start_eps = 0.0;  // permittivity at the record's start point, as the start-point pdf took it
    bool mirrored_walk;      // P2, P4, P8 and P16 record mirror images of the first hop
    bool start_surface_flag = false;
    hop_record hop;  // the first hop's point and mirror images with their weights
    Sea::Random rng;
    const gaussian_surface* surface;
    circuit_layout::window_def window;
    std::vector<double> octant_cdf = std::vector<double>(8, 0.0);
    int cmpr_face_panels = 144;
    hop_counters counters;
    double wvt_sq_error = 0.0;
    std::int64_t walk_count = 0;
    // Walks of this walker ended at the step cap, and the task's tally of them.
    std::int64_t capped_walks = 0;
    std::atomic<std::int64_t>* capped_tally;
    // The task's tally of walks ended by a floating jump that found no point.
    std::atomic<std::int64_t>* floating_tally;
    // The voxel solver's face coefficients were written by a solve: they are
    // cleared before the next walk, so that a walk's solves depend on that
    // walk alone.
    bool fdm_used = false;
    // Steps after which run_to_end gives a walk up; tests lower it.
    std::int64_t step_cap = max_walk_steps;
    // What a kernel sees of the walker. Its references are bound once, to
    // members that never move, so a hop only refreshes its values
    // (`context`) instead of building the whole record.
    hop_context hop_view{.point = point,
                         .weight = record.weight,
                         .hops = record.hops,
                         .start_face = 6,
                         .restarted = false,
                         .rng = rng,
                         .hop = hop,
                         .counters = counters,
                         .walk_type = 0,
                         .mirrored_walk = false,
                         .domain_state = 0};

    // Parts of the steps and walk types, in the order a walk uses them.
    // The hop's view of the walker, its values refreshed for this hop.
    hop_context& context(bool first) {
        hop_context& c = hop_view;
        c.start_face = start_face;
        c.restarted = first && !results.empty();
        c.walk_type = static_cast<int>(config->walk_type);
        c.mirrored_walk = mirrored_walk;
        c.domain_state = domain.state;
        c.cosine = domain.angle.cosine;
        c.sine = domain.angle.sine;
        c.start_eps = start_eps;
        return c;
    }
    // Room to the window's side walls for a turned cube, 1e9 when the window
    // does not reflect.
    double window_room() const;
    // The nearest conductor of the current point, and the cube's bound by an
    // absorbing window; `turn` is false on first steps.
    void query_nearest(bool turn);
    // The dielectric blocks the cube of the domain's distance meets, in
    // decreasing order of priority, into the index.
    void collect_blocks();
    // The hop of the cube the index fitted; nothing for a kind that makes no
    // hop.
    void transfer(const cube_fit& fit, bool first);
    // The permittivity by which a first hop through the layered tables turns
    // the table's field at the centre into the flux across the start face.
    double layered_centre_eps(const layered_fit& fit) const;
    // Landing on a conductor block: ends the walk there (false), or, on a
    // floating block, counts the visit, jumps onto the net's floating
    // surface and goes on (true). A jump that finds no point ends the walk
    // without a destination and counts it in the task's tally.
    bool land_on(const wire_block* block);
    // The start data of the group's first record, with the end data cleared.
    void restore_start(const walk_finish_info& first);
    // Runs next_step until the walk ends, or ends it at the step cap.
    void run_to_end();
    // Copies the walk in progress into the results, into a spare visit list
    // when it has visits. Most walks have none, and their copy, which
    // allocates nothing, leaves the spares for one that has.
    void push() {
        if (record.visits.empty()) {
            results.push_back(record);
            return;
        }
        walk_finish_info& r = results.emplace_back();
        if (!spare_visits.empty()) {
            r.visits = std::move(spare_visits.back());
            spare_visits.pop_back();
        }
        r = record;  // the list's copy reuses the spare's storage
    }
    // Clears the results, keeping their visit lists that hold storage as
    // spares; a list without storage spares nothing.
    void clear_results() {
        for (walk_finish_info& r : results)
            if (r.visits.capacity() > 0) spare_visits.push_back(std::move(r.visits));
        results.clear();
    }
    void walk_single();
    void walk_multi_shot_first();
    void walk_multi_shot_second();
    void walk_mirrored(std::size_t branches);
    // A mirrored branch's start point tested as after a hop; false when the
    // branch ends there.
};

}  // namespace tolvar

#include "walker/walk_steps.h"
