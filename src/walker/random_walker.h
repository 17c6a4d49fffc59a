#pragma once
// The walker of one walking thread, as an extraction task holds it: an owning
// handle over the abstract walker. The concrete walker is a class template
// over the layer index and the transfer domain (walker/default_walker.h),
// chosen once by the configuration when the thread builds it; everything a
// walk touches lives inside it, so threads walk without sharing mutable state.
//
// The virtual operations are called once per walk or group of walks, never
// per hop: the hops of a walk run inside `walk` without any virtual call.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "gauss/gaussian_surface.h"
#include "layout/circuit_layout.h"
#include "support/random.h"
#include "walker/walk_options.h"

namespace tolvar {

struct configure;
struct result_printer;
class space_manager;
class table_database;
struct walk_finish_info;

// What the walkers of one task count together. Copying takes the current
// counts, so that a bundle holding it stays copyable and movable.
struct walk_tally {
    // Walks ended at the step cap instead of on a conductor or at the window.
    std::atomic<std::int64_t> capped{0};
    // Walks ended on a floating conductor whose jump found no point of its
    // surface inside the window.
    std::atomic<std::int64_t> floating_failed{0};

    walk_tally() = default;
    walk_tally(const walk_tally& other)
        : capped(other.capped.load(std::memory_order_relaxed)),
          floating_failed(other.floating_failed.load(std::memory_order_relaxed)) {}
    walk_tally& operator=(const walk_tally& other) {
        capped.store(other.capped.load(std::memory_order_relaxed), std::memory_order_relaxed);
        floating_failed.store(other.floating_failed.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
        return *this;
    }
};

// The run objects a task hands to each of its walkers, followed by the
// master's Gaussian surface. Everything pointed to belongs to the run and
// outlives the walkers; the walkers only read it, apart from the tally. The
// walk options are the task's own copy of the run's, with the task's walk type.
struct resource_package {
    walk_options walk;
    const circuit_layout* layout;
    const space_manager* space;
    const table_database* tables;
    result_printer* printer;
    const wire_grid_t* wire_grid;
    const medium_grid_t* medium_grid;
    gaussian_surface surface;  // built by the task, then read by every walker without locks
    // Added to by the task's walkers (rarely: only a capped walk counts).
    mutable walk_tally tally;

    // The run's settings are read here only by the surface.
    resource_package(const configure* run_config, const walk_options& run_walk,
                     const circuit_layout* run_layout, const space_manager* conductor_index,
                     const table_database* run_tables, result_printer* run_printer, const wire_grid_t* wires,
                     const medium_grid_t* media)
        : walk(run_walk),
          layout(run_layout),
          space(conductor_index),
          tables(run_tables),
          printer(run_printer),
          wire_grid(wires),
          medium_grid(media),
          surface(run_config, run_layout, wires, media) {}
};

// What an extraction task asks of a walker. The slots come in this order:
// walk, diel_warnings, report, set_seed, destructor, then set_seeded.
class random_walker_interface {
public:
    // One walk, or one group of correlated walks for the configured walk
    // type, from a start point on the master's Gaussian surface; one record
    // per walk or branch. The records stay valid until the next call.
    virtual const std::vector<walk_finish_info>& walk() = 0;
    // Whether the walker had to clamp a strong permittivity contrast at some
    // hop of its life, so that the task can warn once.
    virtual bool diel_warnings() = 0;
    // Logs the hop counters by table source and returns the ten counts,
    // later hops first: single, fdm, oct, e4l, agf, then the same for first
    // hops.
    virtual std::vector<long long> report() = 0;
    // Reseeds the walker's random source; the same seed gives the same walks.
    virtual void set_seed(long long seed) = 0;
    virtual ~random_walker_interface() = default;
    // The same as set_seed(seed), given an engine already seeded from `seed`
    // (by `Sea::Random::seed_group`), so the walker takes it in place of the
    // work of seeding. A walker that cannot take it reseeds.
    virtual void set_seeded(long long seed, const Sea::mt19937_engine& /*ready*/) { set_seed(seed); }
};

// Owning handle of one walker; empty until `initialize`. Move-only.
class random_walker {
public:
    random_walker() = default;
    random_walker(random_walker&&) noexcept = default;
    random_walker& operator=(random_walker&&) noexcept = default;
    random_walker(const random_walker&) = delete;
    random_walker& operator=(const random_walker&) = delete;
    ~random_walker() = default;

    // Builds the walker of the configured dielectric mode and cube domain for
    // one task and thread, seeded from the process-wide seed, and installs it;
    // a walker held before is destroyed only after the new one is complete.
    // The window is copied into the walker. A mode that has no walker throws
    // sea::fatal_error after an "ERROR: " line, and the handle keeps what it
    // held.
    void initialize(const resource_package& package, const gaussian_surface& surface,
                    circuit_layout::window_def window);

    bool empty() const noexcept { return walker == nullptr; }
    random_walker_interface& get() const noexcept { return *walker; }
    random_walker_interface* operator->() const noexcept { return walker.get(); }

    std::unique_ptr<random_walker_interface> walker;
};

// After a task's walks: when some walk of the task was ended at the step cap,
// writes one "WARNING: " line naming the master and the count on the warning
// channel and clears the count. True when it warned.
bool warn_capped_walks(const resource_package& package, const wire_net& master);

// The same for walks ended by a floating jump that found no point: one
// "WARNING: " line naming the master and the count; clears the count.
bool warn_floating_failures(const resource_package& package, const wire_net& master);

}  // namespace tolvar
