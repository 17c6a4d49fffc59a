#pragma once
// A scratch directory that is removed with everything in it when the test
// leaves its scope (the directories of scratch_dirs.h live until the program
// ends), and a guard that makes a directory the working directory
// for a while (for files a run writes there by name).

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/scratch_dirs.h"

namespace tolvar::test_support {

struct scratch_dir {
    std::string path;

    scratch_dir() : path(tolvar::testing::make_temp_dir("tolvar_scratch_")) {
        if (path.empty()) throw std::runtime_error("no scratch directory");
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The working directory of the whole test process: tests that use it must
// not run threads of their own that open relative paths meanwhile.
struct working_directory {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit working_directory(const std::string& dir) { std::filesystem::current_path(dir); }
    ~working_directory() {
        std::error_code ignored;
        std::filesystem::current_path(saved, ignored);
    }
    working_directory(const working_directory&) = delete;
    working_directory& operator=(const working_directory&) = delete;
};

}  // namespace tolvar::test_support
