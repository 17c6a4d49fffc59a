#pragma once
// Table files written by the tests and benchmarks themselves, in the layouts
// the loader reads: layered files (a header, then rows of single or double
// values) and four-slab record files (13,718 records of a 36-byte header and
// single values). A scratch folder and a HOME pointed into it keep every
// file away from the real home and are removed afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/configure.h"

namespace tolvar::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class scratch_folder {
public:
    scratch_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvar_tables_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~scratch_folder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets HOME (or unsets it, with nullopt) for the guard's lifetime.
class home_guard {
public:
    explicit home_guard(const std::optional<std::string>& home) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (home)
            ::setenv("HOME", home->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    ~home_guard() {
        if (saved_)
            ::setenv("HOME", saved_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    home_guard(const home_guard&) = delete;
    home_guard& operator=(const home_guard&) = delete;

private:
    std::optional<std::string> saved_;
};

inline void write_bytes(const std::string& path, const std::vector<char>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A layered file: `header` bytes of 0x5a, then the rows' values in single or
// double precision; `extra` bytes more (negative: fewer) at the end.
inline void write_layered_file(const std::string& path, std::size_t header,
                               const std::vector<std::vector<double>>& rows, bool as_double = false,
                               long extra = 0) {
    std::vector<char> bytes(header, 0x5a);
    for (const auto& row : rows)
        for (double v : row) {
            if (as_double) {
                const char* p = reinterpret_cast<const char*>(&v);
                bytes.insert(bytes.end(), p, p + sizeof v);
            } else {
                const float f = static_cast<float>(v);
                const char* p = reinterpret_cast<const char*>(&f);
                bytes.insert(bytes.end(), p, p + sizeof f);
            }
        }
    if (extra > 0) bytes.insert(bytes.end(), static_cast<std::size_t>(extra), 0);
    if (extra < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-extra));
    write_bytes(path, bytes);
}

// "%sMultiple/%s%g_%g_%d.db" and its three- and four-key forms.
inline std::string layered_name(const std::string& table_path, const char* stem,
                                const std::vector<double>& key, int panels) {
    std::string name = table_path + "Multiple/" + stem;
    char text[64];
    for (double k : key) {
        std::snprintf(text, sizeof text, "%g_", k);
        name += text;
    }
    std::snprintf(text, sizeof text, "%d.db", panels);
    return name + text;
}

// Settings that walk the two-layer modes on the table files under
// `table_path`, and solve no table on line.
inline configure two_layer_settings(const std::string& table_path) {
    configure c;
    c.table.table_online = configure::table_arg::none;
    c.layout.multi_dielectric = configure::layout_arg::two;
    c.table.table_twolyr = table_path;
    return c;
}

// The six four-slab files, in reading order, with their values per record.
struct slab_file_layout {
    const char* name;
    std::size_t values;
};
inline constexpr slab_file_layout slab_files[6] = {
    {"Approx4equal/GFT/NumGFT_A.db", 150},       {"Approx4equal/GFT/NumGFT_B.db", 144},
    {"Approx4equal/GFT/NumGFT_IS_Z.db", 444},    {"Approx4equal/GFT/NumGFT_IS_XY_A.db", 288},
    {"Approx4equal/GFT/NumGFT_IS_XY_B.db", 288}, {"Approx4equal/WVT/NumWVT_IS.db", 2},
};
inline constexpr std::size_t slab_records = 13718;

// One four-slab file: record n holds a 36-byte header and value(n, i) for
// i < values, as single precision; `extra` bytes more or fewer at the end.
inline void write_slab_file(const std::string& path, std::size_t values,
                            const std::function<float(std::size_t, std::size_t)>& value, long extra = 0) {
    std::vector<char> bytes;
    bytes.reserve(slab_records * (36 + 4 * values) + 8);
    for (std::size_t n = 0; n < slab_records; ++n) {
        bytes.insert(bytes.end(), 36, static_cast<char>(n & 0x7f));
        for (std::size_t i = 0; i < values; ++i) {
            const float f = value(n, i);
            const char* p = reinterpret_cast<const char*>(&f);
            bytes.insert(bytes.end(), p, p + sizeof f);
        }
    }
    if (extra > 0) bytes.insert(bytes.end(), static_cast<std::size_t>(extra), 0);
    if (extra < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-extra));
    write_bytes(path, bytes);
}

// The distinct pattern of the four-slab tests: a panel row of record n has
// its first value n % 97 + 1 and the others 1 + i % 3; a weight row holds
// -(n % 11) - 0.5 and n % 13 + 0.25.
inline float slab_pattern(std::size_t values, std::size_t n, std::size_t i) {
    if (values == 2) return i == 0 ? -static_cast<float>(n % 11) - 0.5f : static_cast<float>(n % 13) + 0.25f;
    return i == 0 ? static_cast<float>(n % 97 + 1) : static_cast<float>(1 + i % 3);
}

// All six files of the set under `table_path` with the pattern above.
inline void write_slab_set(const std::string& table_path) {
    for (const slab_file_layout& f : slab_files)
        write_slab_file(table_path + f.name, f.values,
                        [&](std::size_t n, std::size_t i) { return slab_pattern(f.values, n, i); });
}

}  // namespace tolvar::testing
