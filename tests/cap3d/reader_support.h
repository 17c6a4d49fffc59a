#pragma once
// Helpers of the reader tests: write a layout text to a file, read it with a
// fresh reader and collect what the reader wrote on the logger's channels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "cap3d/cap3d_parser.h"
#include "common/channel_capture.h"
#include "layout/circuit_layout.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::testing_support {

using test_support::channel_capture;

// A file under the test's temporary folder, removed again at the end.
class temp_file {
public:
    explicit temp_file(const std::string& content) {
        static std::atomic<int> counter{0};
        path_ = ::testing::TempDir() + "tolvar_cap3d_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter++) + ".cap3d";
        std::ofstream out(path_, std::ios::binary);
        out << content;
    }
    ~temp_file() { std::remove(path_.c_str()); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct reader_options {
    int ncuts = 1;
    bool enable_floating = true;
    bool manhattan_approximation = false;
    std::size_t chunk_size = Cap3dParser::CHUNK_SIZE;
};

// What one read produced: its result and the text of the error, warning and
// info channels.
struct read_outcome {
    bool ok = false;
    std::string errors;
    std::string warnings;
    std::string info;
};

// Reads a file into `layout` with a fresh reader.
inline read_outcome read_file(const std::string& path, circuit_layout& layout, reader_options options = {}) {
    read_outcome outcome;
    channel_capture errors(logger::error);
    channel_capture warnings(logger::warn);
    channel_capture info(logger::info);
    Cap3dParser parser(layout.raw, options.ncuts, options.enable_floating, options.manhattan_approximation);
    parser.set_chunk_size(options.chunk_size);
    outcome.ok = parser.parse(path, "");
    outcome.errors = errors.text;
    outcome.warnings = warnings.text;
    outcome.info = info.text;
    return outcome;
}

inline read_outcome read_text(const std::string& text, circuit_layout& layout, reader_options options = {}) {
    temp_file file(text);
    return read_file(file.path(), layout, options);
}

}  // namespace tolvar::testing_support
