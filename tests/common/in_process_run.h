#pragma once
// Whole runs inside the test process: a layout prepared, walked and its
// outputs closed by the program's own run driver, quietly, and what the run
// leaves read back. Tests reach into a run through two hooks: one changes the
// settings before it starts, one sees the prepared run before its walks.

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/problem_manager.h"
#include "common/captured_channels.h"
#include "common/scratch_dir.h"
#include "support/configure.h"

namespace tolvar::test_support {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a whole run leaves: each master's result, the walks and hops of all
// masters, and the text of the out file.
struct run_record {
    std::vector<tolvar_result> results;
    std::int64_t walks = 0, hops = 0;
    std::string out;
};

struct run_hooks {
    std::function<void(configure&)> adjust;               // before the run starts
    std::function<void(problem_manager_impl&)> prepared;  // after preparation, before the walks
};

// Runs with `settings` once `hooks.adjust` has changed them. A run that ends
// in preparation throws, as does an error of its walks.
inline run_record run_in_process(configure settings, const run_hooks& hooks = {}) {
    if (hooks.adjust) hooks.adjust(settings);
    captured_channels quiet;
    run_record r;
    {
        problem_manager_impl m(settings);
        if (!m.initialize()) throw std::runtime_error("the run ended in preparation");
        if (hooks.prepared) hooks.prepared(m);
        m.extract_all();
        m.close_outputs();
        r.results = std::move(m.results);
        r.walks = m.total_walks;
        r.hops = m.total_hops;
    }
    r.out = read_text(settings.output.out_file);
    return r;
}

// The settings of a quiet run of the layout at `path` on `threads` walking
// threads that writes its out file to `out_file` and keeps no log.
inline configure quiet_settings(const std::string& path, const std::string& out_file, int threads = 1) {
    configure c;
    c.input.input_name = path;
    c.output.out_file = out_file;
    c.logging.enable_log = false;
    c.logging.log_level = 3;
    c.output.std_output = false;
    c.spacemgr.thread_num = threads;
    return c;
}

// A quiet run of the layout at `path`; its out file goes to a scratch
// directory removed with the run, unless `hooks.adjust` sends it elsewhere.
inline run_record run_in_process(const std::string& path, int threads = 1, const run_hooks& hooks = {}) {
    scratch_dir dir;
    return run_in_process(quiet_settings(path, dir / "run.out", threads), hooks);
}

// The permittivities of the stratified layers of the layout at `path` once
// prepared, bottom up, as the table loader reads them.
inline std::vector<double> prepared_stack(const std::string& path) {
    scratch_dir dir;
    problem_manager_impl m(quiet_settings(path, dir / "stack.out"));
    if (!m.initialize()) throw std::runtime_error("the run ended in preparation");
    m.close_outputs();
    std::vector<double> eps;
    const auto& all = m.layout.layers.eps;
    for (std::size_t k = 5; k + 5 < all.size(); ++k) eps.push_back(all[k].value);
    return eps;
}

}  // namespace tolvar::test_support
