#pragma once
// A scripted walker for in-process runs with known numbers: every walk
// starts on the master's first gauss block and ends on the master with
// weight 1, except every `period`-th walk, which ends on GROUND with weight -1.

#include <memory>
#include <vector>

#include "extraction/extraction_task.h"

namespace tolvar::testing {

class master_or_ground_walker : public random_walker_interface {
public:
    master_or_ground_walker(const wire_net* master, const wire_net* ground, long long period,
                            std::int64_t hops)
        : start_(master->gauss_blocks().front()),
          own_(master->blocks.front()),
          ground_(ground->blocks.front()),
          period_(period),
          hops_(hops) {}
    const std::vector<walk_finish_info>& walk() override {
        records_.clear();
        walk_finish_info r;
        r.gauss = start_;
        r.trials = 1;
        r.pdf_sum = 1.0;
        r.hops = hops_;
        bool const own = ++count_ % period_ != 0;
        r.destination = own ? own_ : ground_;
        r.weight = own ? 1.0 : -1.0;
        records_.push_back(r);
        return records_;
    }
    bool diel_warnings() override { return false; }
    std::vector<long long> report() override { return {}; }
    void set_seed(long long) override {}

private:
    const gauss_block* start_;
    const wire_block* own_;
    const wire_block* ground_;
    long long period_;
    std::int64_t hops_;
    long long count_ = 0;
    std::vector<walk_finish_info> records_;
};

// Builds a master_or_ground_walker for each walking thread of a task.
inline extraction_task::walker_builder master_or_ground(long long period, std::int64_t hops) {
    return [period, hops](random_walker& h, const resource_package& p, const gaussian_surface&,
                          circuit_layout::window_def) {
        auto const& task = static_cast<const extraction_task&>(p);
        h.walker = std::make_unique<master_or_ground_walker>(task.master, task.layout->ground, period, hops);
    };
}

}  // namespace tolvar::testing
