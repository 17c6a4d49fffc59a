#pragma once

#include <string>
#include <vector>

#include "support/configure.h"
#include "support/result_printer.h"
#include "support/spin_lock.h"

namespace tolvar {

// The run object: owns the run's own copy of the configuration, its report writers, the
// per-master bookkeeping and the run totals. The view pointers never change after
// construction, so extraction tasks copy them once.
class problem_manager_impl {
public:
    explicit problem_manager_impl(configure const& c);
    problem_manager_impl(problem_manager_impl const&) = delete;
    problem_manager_impl& operator=(problem_manager_impl const&) = delete;

    // Run preparation.
    void initialize();
    // One extraction job per master net.
    void extract_all();

    configure const* config_view;
    result_printer* printer_view;
    // Guards the building of extraction tasks and the recording of their results.
    sea::spin_lock run_lock;
    result_printer printer;
    configure config;
    std::string last_error;
    std::vector<std::string> failed_cases;
    long long total_walks = 0;
    long long total_hops = 0;
    std::vector<std::string> output_paths;
    std::vector<std::string> output_path_options;  // option word of each entry of output_paths
};

}  // namespace tolvar
