#pragma once
// Reading of the pre-computed table files into a table_database. A loader
// lives on the stack of `table_database::load` for one call.
//
// Layered files ("Multiple"): a header the reader skips, then ROWS rows of N
// little-endian values, all single or all double precision; the file length
// tells which, and any other length is refused before anything is read.
// Four-slab files ("Approx4equal"): 13,718 records, each a 36-byte header and
// N single values.
//
// Rows are checked as they arrive: a panel distribution must be finite, not
// negative and not all zero (it is divided by its total), a weight row must
// be finite. A bad row is a file error naming the file, so no table with a
// NaN or an infinity reaches the database.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "tables/table_database.h"

namespace tolvar {

class table_loader {
public:
    // What a row becomes once read.
    enum class row_kind { cumulative, absolute };

    // Interface ratio grid of the approx2 modes: 51 values from 0.02 to 1.
    using ratio_grid = std::array<double, 51>;
    // Geometric steps of 50^(1/50) (approx2) or steps of 0.02 (approx2_es).
    static ratio_grid approx2_ratios(bool equal_steps);
    // The four-slab ratio grid: 0.1, 0.15, ..., 1.0.
    static std::array<double, 19> slab_ratios();
    // Share of the lower slab pair of a four-slab key: the series resistance
    // of the upper pair over the sum of both pairs' series resistances.
    static double lower_share_of(const diel_tuple<4>& key);

    // `layer_eps`: five sentinels, the stratified layers bottom up, five padding entries.
    table_loader(const std::vector<double>& layer_eps, std::vector<std::uint64_t>& index_out,
                 std::vector<double>& weight_out)
        : layers(layer_eps), index_out(index_out), weight_out(weight_out) {}

    // Reads one layered file into `out`: GFT rows become cumulative with a
    // last entry of exactly 1, WVT rows absolute values.
    template <class File>
    void load_file(File& out, const char* path) {
        using row = typename File::row_type;
        static_assert(std::is_same_v<typename row::value_type, float>);
        std::vector<float*> rows(File::row_count);
        for (std::size_t r = 0; r < File::row_count; ++r) rows[r] = out[r].data();
        read_layered_file(path, File::header_bytes, row::count, rows,
                          row::type == table_type::wvt ? row_kind::absolute : row_kind::cumulative);
    }

    // Logs the key and reads the three files of a two-layer or half-layer group.
    template <class Group>
    void load_group(Group& group, const std::string& table_path, const diel_tuple<2>& key);

    // Reads a whole four-slab file of `count` records of N values into
    // `buffer`, which must be empty; the size is checked first.
    template <class File>
    void preload_approx(std::size_t count, std::vector<char>& buffer, const char* path) {
        read_record_file(count, File::header_bytes + 4 * File::row_type::count, buffer, path);
    }

    // The 13,718 four-slab records: groups, `order`, and the three per-record vectors.
    void load_approxc(table_database::group_database<table_database::cmpr_equal_layer_cube_group, 4>& db,
                      const std::string& table_path);

    // The two bracketing groups of every interface's ratio on `ratios`, and
    // each interface's position in `order` and signed weight.
    template <class Group>
    void load_approx2(table_database::group_database<Group, 2>& db, const std::string& table_path,
                      const ratio_grid& ratios);

    // Number of stratified layers.
    std::size_t layer_count() const { return layers.size() >= 10 ? layers.size() - 10 : 0; }
    // Permittivity of layer t, 1 .. layer_count(), bottom up.
    double layer(std::size_t t) const { return layers[4 + t]; }

    const std::vector<double>& layers;
    std::vector<std::uint64_t>& index_out;
    std::vector<double>& weight_out;
    std::vector<double> xy_b_mass;
    std::vector<double> gft_b_mass;
    std::vector<double> lower_share;

private:
    void read_layered_file(const char* path, std::size_t header, std::size_t values,
                           const std::vector<float*>& rows, row_kind kind);
    void read_record_file(std::size_t count, std::size_t record_bytes, std::vector<char>& buffer,
                          const char* path);
};

// A printf text of any length (file names, messages).
std::string table_file_name(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The group under `key`, read by `fill` when it is new. A group whose files
// fail leaves the database again, so no half-read group stays behind.
template <class Group, std::size_t N, class Fill>
const Group& find_or_load(table_database::group_database<Group, N>& db, const diel_tuple<N>& key, Fill fill) {
    if (auto it = db.groups.find(key); it != db.groups.end()) return it->second;
    auto at = db.groups.try_emplace(key).first;
    try {
        fill(at->second);
    } catch (...) {
        db.groups.erase(at);
        throw;
    }
    return at->second;
}

// Checks a raw panel row (finite, not negative, a positive total) and turns
// it into its running single-precision sum over the total, the last entry
// exactly 1. Returns false, leaving the row unspecified, for a bad row.
bool make_cumulative(float* row, std::size_t n);
// Checks a raw weight row (finite) and keeps the absolute values.
bool make_absolute(float* row, std::size_t n);

// Throws the file error of a bad row of `path` after writing it on the error channel.
[[noreturn]] void refuse_table_row(const char* path, const char* unit, std::size_t index,
                                   table_loader::row_kind kind);

}  // namespace tolvar
