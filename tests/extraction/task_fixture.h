#pragma once
// Extraction tasks in-process: a small CAP3D layout read through the load
// pipeline with the conductor index and both block grids, tasks on its
// masters, and a scripted walker that stands in for the real one, so that
// the walk loop, the statistics and the stop rules can be driven with walks
// of known weights.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cap3d/layout_loader.h"
#include "common/captured_channels.h"
#include "common/prepared_run.h"
#include "extraction/extraction_task.h"
#include "gauss/gauss_block.h"
#include "layout/circuit_layout.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/random.h"
#include "support/result_printer.h"
#include "support/writer.h"
#include "tables/table_database.h"
#include "walker/random_walker.h"
#include "walker/walk_finish_info.h"

namespace tolvar::extraction_testing {

using test_support::captured_channels;
using test_support::fixture_path;

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The extraction tests' layout unless a test names another.
struct prepared_run : test_support::prepared_run {
    explicit prepared_run(const char* file = "extraction_three_nets.cap3d")
        : test_support::prepared_run(file) {}
};

// One master's task with its gauss blocks, built as the run driver builds it.
struct master_task {
    wire_net& master;
    tolvar_result result;
    std::unique_ptr<extraction_task> task;

    master_task(prepared_run& run, const std::string& name) : master(run.net(name)) {
        master.construct_gauss_blocks();
        result.master_name = name;
        task = std::make_unique<extraction_task>(
            &run.settings, walk_options_of(run.settings), task_options_of(run.settings), &run.layout,
            &run.index, &run.tables, &run.printer, &run.wire_grid, &run.medium_grid, &master, result);
    }
    ~master_task() {
        task.reset();
        master.destruct_gauss_blocks();
    }
    master_task(const master_task&) = delete;
    master_task& operator=(const master_task&) = delete;

    extraction_task& operator*() { return *task; }
    extraction_task* operator->() { return task.get(); }
    const gauss_block* start(std::size_t i = 0) const { return master.gauss_blocks().at(i); }
};

inline walk_finish_info record(const gauss_block* g, const wire_block* destination, double weight,
                               std::int64_t hops = 3, std::int64_t trials = 1, double pdf = 1.0) {
    walk_finish_info r;
    r.gauss = g;
    r.destination = destination;
    r.weight = weight;
    r.hops = hops;
    r.trials = trials;
    r.pdf_sum = pdf;
    return r;
}

// Fills the records of one walk from the walker's own random source.
using walk_script = std::function<void(Sea::Random&, std::vector<walk_finish_info>&)>;

// What the scripted walkers of one `execute` did.
struct walker_log {
    std::mutex mutex;
    std::vector<long long> calls;                     // per walker, at its end
    std::vector<std::uint32_t> first_draws;           // per walker, at its first walk
    std::vector<circuit_layout::window_def> windows;  // per walker
    long long limit = 3'000'000;  // a walker past this many walks throws: a stop rule never met
};

class scripted_walker : public random_walker_interface {
public:
    scripted_walker(walk_script s, walker_log& l, bool clamps)
        : script_(std::move(s)), log_(l), clamps_(clamps) {}
    ~scripted_walker() override {
        std::lock_guard<std::mutex> guard(log_.mutex);
        log_.calls.push_back(calls_);
    }
    const std::vector<walk_finish_info>& walk() override {
        if (++calls_ > log_.limit) throw std::runtime_error("the walk loop did not stop");
        if (calls_ == 1) {
            // The stream the walker walks with, seeded as the task seeds it.
            Sea::Random probe = rng;
            std::lock_guard<std::mutex> guard(log_.mutex);
            log_.first_draws.push_back(probe.next());
        }
        records_.clear();
        script_(rng, records_);
        return records_;
    }
    bool diel_warnings() override { return clamps_; }
    std::vector<long long> report() override { return {}; }
    void set_seed(long long seed) override { rng.set_seed(seed); }

    Sea::Random rng;

private:
    walk_script script_;
    walker_log& log_;
    bool clamps_;
    long long calls_ = 0;
    std::vector<walk_finish_info> records_;
};

// A builder that installs scripted walkers and logs what each was given.
inline extraction_task::walker_builder scripted(walk_script script, walker_log& log, bool clamps = false) {
    return [script, &log, clamps](random_walker& handle, const resource_package&, const gaussian_surface&,
                                  circuit_layout::window_def window) {
        auto w = std::make_unique<scripted_walker>(script, log, clamps);
        {
            std::lock_guard<std::mutex> guard(log.mutex);
            log.windows.push_back(window);
        }
        handle.walker = std::move(w);
    };
}

// Walks that end on the given blocks (null: at the window) in turn, with
// weight 1 on the master and -1 elsewhere, so that every 2000 walks hold
// each end in its exact share.
inline walk_script cycle(master_task& m, std::vector<const wire_block*> ends) {
    const gauss_block* start = m.start();
    std::size_t next = 0;
    return [start, ends, next](Sea::Random&, std::vector<walk_finish_info>& out) mutable {
        const wire_block* end = ends[next++ % ends.size()];
        bool const own = end && end->net == start->blocks.front()->net;
        out.push_back(record(start, end, own ? 1.0 : -1.0));
    };
}

// The first block of each named net, in turn; "" stands for the window.
inline std::vector<const wire_block*> ends_of(prepared_run& run, const std::vector<std::string>& nets) {
    std::vector<const wire_block*> ends;
    for (std::string const& net : nets) ends.push_back(net.empty() ? nullptr : &run.block(net));
    return ends;
}

// Half the walks start at the master's first gauss block and half at its
// second, each ending on the block it started from.
inline walk_script back_to_either_start(master_task& m) {
    const gauss_block* g0 = m.start(0);
    const gauss_block* g1 = m.start(1);
    return [g0, g1](Sea::Random& rng, std::vector<walk_finish_info>& out) {
        const gauss_block* g = rng() < 0.5 ? g0 : g1;
        out.push_back(record(g, g->blocks.front(), 0.9 + 0.2 * rng()));
    };
}

// Walks that come back without a start point: the surface gave up its draws.
inline walk_script without_start_point() {
    return [](Sea::Random&, std::vector<walk_finish_info>& out) {
        walk_finish_info none;
        none.trials = gaussian_surface::max_trials;
        out.push_back(none);
    };
}

// Block-level extraction to a block rc file, with a self precision of 5 %
// per net and 1 % per block.
inline void extract_at_block_level(configure& c) {
    c.self_precision = 0.05;
    c.blk_self_precision = 0.01;
    c.extract_level = true;
    c.output.brc = "blocks.rc";
}

// The message of the error that ends the task's walks; "no error" when they
// end without one.
inline std::string walk_error(master_task& m) {
    try {
        m->execute();
    } catch (const sea::fatal_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace tolvar::extraction_testing
