#pragma once
// What the tests of the files a run writes share: the example layout in a
// run's working directory, the names a directory holds, symbolic links, and
// a small run of the three-net layout made in process.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "run_harness.h"
#include "support/configure.h"

namespace tolvar::testing {

inline const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";

// The example with `parameters` added to its <parameter> element, as
// "case.cap3d" in `dir`.
inline void write_example(std::string const& dir, std::string const& parameters = "") {
    std::string text = read_file(example);
    std::string const anchor = "coupling-precision 0.05\n";
    std::size_t const at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + anchor.size(), parameters);
    write_file(dir + "/case.cap3d", text);
}

inline std::set<std::string> files_in(std::string const& dir) {
    std::set<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Whether `path` is a symbolic link to `target`.
inline bool links_to(std::string const& path, std::string const& target) {
    std::error_code ec;
    return std::filesystem::is_symlink(path, ec) &&
           std::filesystem::read_symlink(path, ec).string() == target;
}

// A run of the three-net layout into "<dir>/run.out", logged in
// "<dir>/run.log", that walks at once.
inline configure small_run(std::string const& out) {
    configure c;
    c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/extraction_three_nets.cap3d";
    c.output.out_file = out;
    c.logging.log_file = out.substr(0, out.rfind('/')) + "/run.log";
    c.output.std_output = false;
    c.self_precision = 0.05;
    c.start_sampling = false;
    return c;
}

}  // namespace tolvar::testing
