#pragma once
// Scratch directories of a test program, under the test temporary directory,
// removed with everything in them when the program ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tolvar::testing {

// A fresh directory under the test temporary directory whose name begins with
// `prefix`; empty when none can be made. Whoever makes it removes it.
inline std::string make_temp_dir(std::string const& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return {};
    return std::string(buf.data());
}

class scratch_dirs {
public:
    static scratch_dirs& instance() {
        static scratch_dirs s;
        return s;
    }

    // A fresh directory whose name begins with `prefix`; empty when none can
    // be made.
    std::string make(std::string const& prefix) {
        std::string dir = make_temp_dir(prefix);
        if (dir.empty()) return dir;
        std::lock_guard<std::mutex> guard(mutex_);
        dirs_.push_back(dir);
        return dir;
    }

    ~scratch_dirs() {
        // A death test's child ends through exit() with a copy of this list:
        // only the process that made the directories removes them.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        for (std::string const& dir : dirs_) std::filesystem::remove_all(dir, ignored);
    }

private:
    scratch_dirs() : owner_(::getpid()) {}

    pid_t owner_;
    std::mutex mutex_;
    std::vector<std::string> dirs_;
};

inline std::string make_scratch_dir(std::string const& prefix) {
    return scratch_dirs::instance().make(prefix);
}

}  // namespace tolvar::testing
