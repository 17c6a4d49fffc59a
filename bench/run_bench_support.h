#pragma once
// What the whole-run benchmarks share: the process's CPU clock, settings
// read from the environment, a scratch folder removed afterwards, and the
// settings of a quiet whole run.

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/configure.h"

namespace tolvar::bench {

inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The number in environment variable `name`, or `fallback` when unset.
inline double setting(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v ? std::atof(v) : fallback;
}

// A folder under the temporary directory named after `prefix` and the
// process, removed with its contents.
struct scratch {
    std::filesystem::path dir;
    explicit scratch(const std::string& prefix)
        : dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
};

// A run of `input` that writes only its out file `out`: no log, no console
// output, `threads` walkers and the self precision `precision`.
inline configure quiet_run(const std::string& input, const std::string& out, int threads, double precision) {
    configure c;
    c.input.input_name = input;
    c.output.out_file = out;
    c.logging.enable_log = false;
    c.logging.log_level = 4;  // quiet
    c.output.std_output = false;
    c.self_precision = precision;
    c.spacemgr.thread_num = threads;
    return c;
}

}  // namespace tolvar::bench
