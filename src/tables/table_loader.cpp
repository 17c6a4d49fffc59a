/*
 * Reads the pre-computed table files into the database's groups. Each file is opened, with a
 * per-user copy under HOME as a fallback, and its length is checked against the expected row
 * counts. Its little-endian values are then read raw, and each row becomes a normalised cumulative
 * distribution or a list of absolute weights; a bad value refuses the whole file. `load_group`
 * names and reads the three files of a two-layer group, `load_approx2` maps each interface's
 * permittivity ratio onto a bracket of a fixed grid, and `load_approxc` spreads six record files
 * over every four-slab key. Failures are logged on the error channel and thrown.
 */
#include "tables/table_loader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"

namespace tolvar {

// The files are little-endian and read straight into the rows.
static_assert(std::endian::native == std::endian::little, "table files are read on little-endian machines");

namespace {

using file_handle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

sea::writer& debug_channel() { return *logger::instance().both[logger::debug]; }
sea::writer& error_channel() { return *logger::instance().both[logger::error]; }

}  // namespace

// Formats in two passes. The first `vsnprintf` only measures, and the second writes into a string
// of that length; `va_copy` is needed because the first pass consumes `args`. The size + 1 leaves
// room for the terminator. A format error (n < 0) yields an empty string.
std::string table_file_name(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

namespace {

// The operating system's text for the current error, on the error channel and thrown.
[[noreturn]] void io_failure() {
    const int code = errno != 0 ? errno : EIO;  // a short read at the end sets none
    const char* text = std::strerror(code);
    error_channel().write(text).flush();
    throw sea::fatal_error(text);
}

// A condition the loader cannot go on from: the channels are flushed and the
// error manager reports it; should a handler take it, loading still stops
// here.
[[noreturn]] void abandon_load(const char* text) {
    // Flushes every writer present, on all four levels and all three sinks, so nothing logged so
    // far is lost. It then raises and throws.
    logger& l = logger::instance();
    for (int i = 0; i < 4; ++i)
        for (sea::writer* w : {l.both[i], l.console[i], l.log[i]})
            if (w != nullptr) w->flush();
    sea::error_manager::get().raise(sea::fatal_error(text));
    throw sea::fatal_error(text);
}

// Returns the text after the last '/', or the whole path when there is none.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Opens `path`, or failing that the per-user copy: the value of HOME, '/',
// and the path from "Tolvar_tables" on (or all of it). Without HOME there is
// no per-user copy. `opened` receives the name actually opened.
file_handle open_table(const char* path, std::string& opened) {
    // The handle closes itself through `fclose`. When the first open fails, a path
    // "/srv/t/Tolvar_tables/GFT/a.db" with HOME "/home/u" is retried as
    // "/home/u/Tolvar_tables/GFT/a.db".
    file_handle f(std::fopen(path, "rb"), &std::fclose);
    if (f) {
        opened = path;
        return f;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr) return f;
    const char* from = std::strstr(path, "Tolvar_tables");
    const std::string user = table_file_name("%s/%s", home, from != nullptr ? from : path);
    f.reset(std::fopen(user.c_str(), "rb"));
    if (f) {
        debug_channel().write("use user-specific tables").write('\n').flush();
        opened = user;
    }
    return f;
}

// The length of an open file; the position is left at the end.
std::size_t length_of(std::FILE* f) {
    // errno is cleared first so `io_failure` reports the error of these calls, not a leftover one.
    errno = 0;
    if (std::fseek(f, 0, SEEK_END) != 0) io_failure();
    const long end = std::ftell(f);
    if (end < 0) io_failure();
    return static_cast<std::size_t>(end);
}

void seek_to(std::FILE* f, std::size_t offset) {
    errno = 0;
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) io_failure();
}

void read_exactly(std::FILE* f, void* into, std::size_t size, std::size_t count) {
    errno = 0;
    // A short file or a read error returns fewer than `count` items and fails.
    if (std::fread(into, size, count, f) != count) io_failure();
}

}  // namespace

// ---- rows ----------------------------------------------------------------------------

bool make_cumulative(float* row, std::size_t n) {
    // Turns raw panel weights into a cumulative distribution. For example, {1, 3} sums to {1, 4}
    // and divides to {0.25, 1}. A negative or non-finite value rejects the row before any
    // division. With n = 0 the total stays zero, so the function returns false before touching
    // row[n - 1].
    float run = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = row[i];
        if (!std::isfinite(v) || v < 0.0f) return false;
        run += v;
        row[i] = run;
    }
    // A total that overflowed or is zero has no distribution to give.
    if (!(run > 0.0f) || !std::isfinite(run)) return false;
    for (std::size_t i = 0; i < n; ++i) row[i] /= run;
    // The last entry is pinned to 1 so rounding in the division cannot leave it below 1.
    row[n - 1] = 1.0f;
    return true;
}

// Replaces each weight by its magnitude. Only non-finite values are rejected.
bool make_absolute(float* row, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(row[i])) return false;
        row[i] = std::fabs(row[i]);
    }
    return true;
}

void refuse_table_row(const char* path, const char* unit, std::size_t index, table_loader::row_kind kind) {
    // Builds a message naming the file actually opened, the row or record index and the reason,
    // then logs it and throws `file_error`.
    const char* why = kind == table_loader::row_kind::cumulative
                          ? "a panel value is negative or not finite, or the values sum to zero"
                          : "a weight is not finite";
    const std::string text =
        table_file_name("ERROR: table file \"%s\", %s %zu: %s.\n", path, unit, index, why);
    error_channel().write(text.c_str()).flush();
    throw sea::file_error(text);
}

// ---- layered files -------------------------------------------------------------------

void table_loader::read_layered_file(const char* path, std::size_t header, std::size_t values,
                                     const std::vector<float*>& rows, row_kind kind) {
    // Returns the file name actually opened, including the per-user copy, so messages name the
    // real file.
    std::string opened;
    file_handle f = open_table(path, opened);
    if (!f) {
        const std::string text =
            sea::format_message("cannot open \"%s\", please register correct GFT/WVTs\n", base_name(path));
        error_channel().write(text.c_str()).flush();
        throw sea::file_error(text);
    }
    const std::size_t length = length_of(f.get());
    // A file is accepted when its length after the header holds rows x values entries as floats or
    // as doubles. With a 24-byte header and 2 rows of 3 values, that is 48 or 72 bytes in total.
    const std::size_t single = rows.size() * values * sizeof(float);
    const std::size_t twice = rows.size() * values * sizeof(double);
    // The check `length >= header` keeps the unsigned subtraction from wrapping.
    const bool is_single = length >= header && length - header == single;
    const bool is_double = length >= header && length - header == twice;
    if (!is_single && !is_double) {
        error_channel().write("ERROR: incorrect table file size.").write('\n').flush();
        throw sea::file_error("iSYSTEM ERROR. ");
    }
    seek_to(f.get(), header);
    if (is_single) {
        for (float* row : rows) read_exactly(f.get(), row, sizeof(float), values);
    } else {
        debug_channel().write("table type not matched, reload as double table.").write('\n').flush();
        // A single row of doubles is reused for every row and narrowed to float.
        std::vector<double> wide(values);  // one row at a time
        for (float* row : rows) {
            read_exactly(f.get(), wide.data(), sizeof(double), values);
            for (std::size_t i = 0; i < values; ++i) row[i] = static_cast<float>(wide[i]);
        }
    }
    // Validation runs after all rows are read. The first bad row refuses the file, with its row
    // number in the message.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const bool good =
            kind == row_kind::cumulative ? make_cumulative(rows[r], values) : make_absolute(rows[r], values);
        if (!good) refuse_table_row(opened.c_str(), "row", r, kind);
    }
}

namespace {

// File stems of the groups that `load_group` reads.
template <class Group>
struct group_stems;
// The half-layer files use the same stems with an 'h' before "NumGFT" or "NumWVT".
template <>
struct group_stems<table_database::two_layer_cube_group> {
    static constexpr const char* first_hop = "GFT/NumGFT_IS";
    static constexpr const char* later_hops = "GFT/NumGFT";
    static constexpr const char* weights = "WVT/NumWVT_IS";
};
template <>
struct group_stems<table_database::half_layer_cube_group> {
    static constexpr const char* first_hop = "GFT/hNumGFT_IS";
    static constexpr const char* later_hops = "GFT/hNumGFT";
    static constexpr const char* weights = "WVT/hNumWVT_IS";
};

}  // namespace

template <class Group>
void table_loader::load_group(Group& group, const std::string& table_path, const diel_tuple<2>& key) {
    debug_channel()
        .write("loading table: ")
        .write("(")("%.12f", key[0])
        .write(", ")("%.12f", key[1])
        .write(")")
        .write('\n')
        .flush();
    using stems = group_stems<Group>;
    const char* p = table_path.c_str();
    // Each name joins the prefix, "Multiple/", the stem, both keys in %g form and 23. Key (1, 0.5)
    // gives "<p>Multiple/GFT/NumGFT1_0.5_23.db".
    load_file(group.gft_is,
              table_file_name("%sMultiple/%s%g_%g_%d.db", p, stems::first_hop, key[0], key[1], 23).c_str());
    load_file(group.gft,
              table_file_name("%sMultiple/%s%g_%g_%d.db", p, stems::later_hops, key[0], key[1], 23).c_str());
    load_file(group.wvt,
              table_file_name("%sMultiple/%s%g_%g_%d.db", p, stems::weights, key[0], key[1], 23).c_str());
}

// Explicit instantiations let code in other files call the template defined here for both group
// kinds.
template void table_loader::load_group(table_database::two_layer_cube_group&, const std::string&,
                                       const diel_tuple<2>&);
template void table_loader::load_group(table_database::half_layer_cube_group&, const std::string&,
                                       const diel_tuple<2>&);

// ---- interpolated two-layer tables ----------------------------------------------------

table_loader::ratio_grid table_loader::approx2_ratios(bool equal_steps) {
    ratio_grid r{};
    // The grid has 51 ratios from 0.02 to 1. Equal steps give r[k] = 0.02 (k + 1) up to
    // accumulated rounding; otherwise each step multiplies by a fixed factor. r[50] is pinned to
    // 1.
    r[0] = 0.02;
    for (std::size_t k = 1; k < 50; ++k) r[k] = equal_steps ? r[k - 1] + 0.02 : r[k - 1] * 1.0813826568002933;
    r[50] = 1.0;
    return r;
}

template <class Group>
void table_loader::load_approx2(table_database::group_database<Group, 2>& db, const std::string& table_path,
                                const ratio_grid& ratios) {
    debug_channel().write("in load_approx2").write('\n').flush();
    const std::size_t count = layer_count();
    if (count > 1) {
        index_out.reserve(index_out.size() + count - 1);
        weight_out.reserve(weight_out.size() + count - 1);
    }
    // Maps a bracket to the `order` position of its first end, so interfaces in the same bracket
    // share the two groups already appended.
    std::map<std::size_t, std::uint64_t> position_of_bracket;
    // Positions continue from the current size of `order`, because entries are appended after any
    // earlier ones.
    std::uint64_t next = db.order.size();
    for (std::size_t t = 1; t < count; ++t) {
        // f is the smaller permittivity over the larger, in (0, 1]. Layers 4 then 2 give e = 0.5
        // and f = 0.5; layers 2 then 4 give e = 2, the same f, and a negated weight.
        const double e = layer(t + 1) / layer(t);
        const double f = e <= 1.0 ? e : 1.0 / e;
        // Also a zero, negative or NaN permittivity: no bracket exists.
        if (!(f > 0.02)) {
            error_channel().write("ERROR: diel ratio not supported.").write('\n').flush();
            throw sea::fatal_error("SYSTEM ERROR. \n");
        }
        // r[0] < f <= r[50] = 1, so the first entry not below f is 1 .. 50.
        const auto g =
            static_cast<std::size_t>(std::lower_bound(ratios.begin(), ratios.end(), f) - ratios.begin());
        // b is the lower end of the bracket holding f, and w is f's fraction of the way to the
        // upper end. With equal steps and f = 0.05, lower_bound finds 0.06 at g = 2, so b = 1 and
        // w = (0.05 - 0.04)/0.02, about 0.5.
        const std::size_t b = std::min<std::size_t>(g, 50) - 1;
        double w = (f - ratios[b]) / (ratios[b + 1] - ratios[b]);
        // The sign of the weight records the direction: it is negative when the upper layer has
        // the larger permittivity.
        if (e > 1.0) w = -w;
        if (const auto known = position_of_bracket.find(b); known != position_of_bracket.end()) {
            weight_out.push_back(w);
            index_out.push_back(known->second);
            continue;
        }
        // Both ends of the bracket are loaded as keys (1, r[b]) and (1, r[b + 1]) and appended
        // consecutively. The recorded index points at the first of the pair, which is why `next`
        // moves by 2.
        for (std::size_t end = b; end <= b + 1; ++end) {
            const diel_tuple<2> key{{1.0, ratios[end]}};
            const Group& group =
                find_or_load(db, key, [&](Group& fresh) { load_group(fresh, table_path, key); });
            db.order.push_back(&group);
        }
        weight_out.push_back(w);
        index_out.push_back(next);
        position_of_bracket.emplace(b, next);
        next += 2;
    }
}

template void table_loader::load_approx2(
    table_database::group_database<table_database::two_layer_cube_group, 2>&, const std::string&,
    const ratio_grid&);
template void table_loader::load_approx2(
    table_database::group_database<table_database::half_layer_cube_group, 2>&, const std::string&,
    const ratio_grid&);

// ---- four-slab records -----------------------------------------------------------------

std::array<double, 19> table_loader::slab_ratios() {
    std::array<double, 19> r{};
    // There are 19 ratios: 0.1 to 0.5 and 0.55 to 1.0, in steps of 0.05.
    for (int c = 0; c <= 8; ++c) r[c] = c * 0.05 + 0.1;
    for (int c = 0; c <= 9; ++c) r[9 + c] = c * 0.05 + 0.55;
    return r;
}

double table_loader::lower_share_of(const diel_tuple<4>& key) {
    const double k0 = key[0], k1 = key[1], k2 = key[2], k3 = key[3];
    // Algebraically this is S01 / (S01 + S23), where Sij = ki kj / (ki + kj). Key (1, 1, 1, 1)
    // therefore gives 0.5.
    return 1.0 / (1.0 + k2 * k3 * (k0 + k1) / (k0 * k1 * (k2 + k3)));
}

void table_loader::read_record_file(std::size_t count, std::size_t record_bytes, std::vector<char>& buffer,
                                    const char* path) {
    // The buffer must arrive empty; `load_approxc` clears it before each file.
    if (!buffer.empty()) abandon_load("buffer non null");
    std::string opened;
    file_handle f = open_table(path, opened);
    if (!f) {
        const std::string text = sea::format_message(
            "ERROR: cannot open \"%s\", please register correct GFT/WVTs\n", base_name(path));
        error_channel().write(text.c_str()).flush();
        throw sea::file_error(text);
    }
    const std::size_t length = length_of(f.get());
    // Record files have no separate header, so the length must equal count x record_bytes exactly.
    if (length != count * record_bytes) {
        error_channel().write("ERROR: incorrect table file size.").write('\n').flush();
        throw sea::file_error("SYSTEM ERROR. \n");
    }
    try {
        // A failed allocation of the whole file becomes a fatal load error instead of escaping as
        // `bad_alloc`.
        buffer.resize(length);
    } catch (const std::bad_alloc&) {
        abandon_load("Memory error");
    }
    seek_to(f.get(), 0);
    // The whole file is read in one call, one byte per item.
    read_exactly(f.get(), buffer.data(), 1, length);
}

namespace {

// One of the six four-slab files: its name, values per record, the member it fills.
using cmpr_group = table_database::cmpr_equal_layer_cube_group;
// One entry per four-slab file. `member` returns the destination row inside a group, and `kind`
// selects cumulative or absolute processing.
struct slab_file {
    const char* name;
    std::size_t values;
    float* (*member)(cmpr_group&);
    table_loader::row_kind kind;
};
template <auto Member>
float* member_of(cmpr_group& g) {
    return (g.*Member).data();
}

}  // namespace

void table_loader::load_approxc(table_database::group_database<cmpr_group, 4>& db,
                                const std::string& table_path) {
    debug_channel().write("in load_approxc").write('\n').flush();
    constexpr std::size_t per_pass = 19 * 19 * 19;
    // There are 19^3 = 6,859 keys per pass and two passes, so every file holds 13,718 records.
    constexpr std::size_t records = 2 * per_pass;

    // Every record's group first: a record whose key is already known shares
    // that group; the first record of a key is the one that fills it.
    const std::array<double, 19> r = slab_ratios();
    // `fills[n]` is non-null only for the first record of each key, the record that fills that
    // group.
    std::vector<cmpr_group*> fills(records, nullptr);
    db.order.reserve(db.order.size() + records);
    lower_share.reserve(lower_share.size() + records);
    try {
        std::size_t n = 0;
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 19; ++i)
                for (int j = 0; j < 19; ++j)
                    for (int k = 0; k < 19; ++k, ++n) {
                        // In pass 0 the first slab has permittivity 1; in pass 1 the second slab
                        // does.
                        const diel_tuple<4> key = p == 0 ? diel_tuple<4>{{1.0, r[i], r[j], r[k]}}
                                                         : diel_tuple<4>{{r[i], 1.0, r[j], r[k]}};
                        // Nodes of `unordered_map` keep their addresses across rehashing, so the
                        // pointers in `fills` and `order` stay valid while later keys are
                        // inserted.
                        auto [at, fresh] = db.groups.try_emplace(key);
                        if (fresh) fills[n] = &at->second;
                        db.order.push_back(&at->second);
                        lower_share.push_back(lower_share_of(key));
                    }

        static const slab_file files[6] = {
            {"Approx4equal/GFT/NumGFT_A.db", 150, &member_of<&cmpr_group::gft_a>, row_kind::cumulative},
            {"Approx4equal/GFT/NumGFT_B.db", 144, &member_of<&cmpr_group::gft_b>, row_kind::cumulative},
            {"Approx4equal/GFT/NumGFT_IS_Z.db", 444, &member_of<&cmpr_group::is_z>, row_kind::cumulative},
            {"Approx4equal/GFT/NumGFT_IS_XY_A.db", 288, &member_of<&cmpr_group::is_xy_a>,
             row_kind::cumulative},
            {"Approx4equal/GFT/NumGFT_IS_XY_B.db", 288, &member_of<&cmpr_group::is_xy_b>,
             row_kind::cumulative},
            {"Approx4equal/WVT/NumWVT_IS.db", 2, &member_of<&cmpr_group::wvt_is>, row_kind::absolute},
        };
        std::vector<char> buffer;
        std::vector<float> record(444);
        for (const slab_file& file : files) {
            const std::string path = table_path + file.name;
            buffer.clear();
            // Releases the previous file's memory, and the empty buffer meets `read_record_file`'s
            // precondition.
            buffer.shrink_to_fit();
            // A record is a 36-byte header followed by the values as floats. For the gft_b file
            // that is 36 + 4 x 144 = 612 bytes a record.
            read_record_file(records, 36 + 4 * file.values, buffer, path.c_str());
            const bool b_masses = file.values == 144;
            const bool xy_b_masses = file.member == &member_of<&cmpr_group::is_xy_b>;
            for (std::size_t m = 0; m < records; ++m) {
                // The values are copied into an aligned float buffer rather than read in place
                // from the byte buffer.
                std::memcpy(record.data(), buffer.data() + m * (36 + 4 * file.values) + 36, 4 * file.values);
                // Before normalising, the gft_b and is_xy_b files record each record's raw sum,
                // scaled by 8 or 4 respectively, one mass per record in record order.
                if (b_masses || xy_b_masses) {
                    float sum = 0.0f;
                    for (std::size_t v = 0; v < file.values; ++v) sum += record[v];
                    (b_masses ? gft_b_mass : xy_b_mass)
                        .push_back(static_cast<double>((b_masses ? 8.0f : 4.0f) * sum));
                }
                const bool good = file.kind == row_kind::cumulative
                                      ? make_cumulative(record.data(), file.values)
                                      : make_absolute(record.data(), file.values);
                if (!good) refuse_table_row(path.c_str(), "record", m, file.kind);
                // Records whose key was already filled are still validated and still add their
                // masses, but their values are not stored.
                if (fills[m] != nullptr) std::memcpy(file.member(*fills[m]), record.data(), 4 * file.values);
            }
        }
    } catch (...) {
        // Nothing of a set that failed part way stays behind.
        db.groups.clear();
        // The exception is rethrown unchanged after the rollback.
        db.order.clear();
        lower_share.clear();
        gft_b_mass.clear();
        xy_b_mass.clear();
        throw;
    }
}

}  // namespace tolvar
