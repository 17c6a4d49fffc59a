/*
 * Builds the run's sampling tables. The octant table is computed once per process from a series
 * for the cube's surface density, and every load copies it into `oct_face`. The layered modes also
 * get homogeneous-cube tables. Depending on the layout mode, a `table_loader` is then given the
 * layer permittivities and fills the group databases, keyed by the permittivities of adjacent
 * layers, whose `order` vectors record one entry per interface. `init_oct_images` places each
 * octant panel on its 24 quarter-face images.
 */
#include "tables/table_database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/path.h"
#include "tables/table_loader.h"

namespace tolvar {

namespace {

// The octant table from the surface density of the cube [-1, 1]^3 seen from
// its centre: P(u, v) = sum over odd m, n of (-1)^((m-1)/2) (-1)^((n-1)/2)
// sin(m pi u / 2) sin(n pi v / 2) / (2 cosh(pi sqrt(m^2 + n^2) / 2)), u and v
// the panel centre's distances from the two cube edges that bound the
// quarter. The terms fall like exp(-pi m / 2): by m = n = 61 they are 1e-40
// of the first, far below the sixth digit kept.
std::array<double, 1024> compute_octant_table() {
    constexpr double pi = std::numbers::pi;
    constexpr int modes = 31;  // odd m = 1 .. 61
    double sines[modes][32];
    // The sign (-1)^((m-1)/2) is folded into each sine, so each term of the double sum is a
    // product of two table entries and a decay factor. Panel i has its centre at (i + 0.5)/32 of
    // the quarter, so i = 0 sits at 0.015625.
    for (int a = 0; a < modes; ++a) {
        const int m = 2 * a + 1;
        const double sign = (a % 2 == 0) ? 1.0 : -1.0;  // (-1)^((m-1)/2)
        for (int i = 0; i < 32; ++i) sines[a][i] = sign * std::sin(m * pi * ((i + 0.5) / 32.0) / 2.0);
    }
    // The decay factor depends only on m and n, so it is computed once for the 31 x 31 mode pairs
    // rather than once per panel.
    double decay[modes][modes];
    for (int a = 0; a < modes; ++a)
        for (int b = 0; b < modes; ++b) {
            const double m = 2 * a + 1;
            const double n = 2 * b + 1;
            decay[a][b] = 1.0 / (2.0 * std::cosh(pi * std::sqrt(m * m + n * n) / 2.0));
        }

    std::array<double, 1024> weight{};
    double total = 0.0;
    for (int iy = 0; iy < 32; ++iy)
        for (int ix = 0; ix < 32; ++ix) {
            double p = 0.0;
            for (int a = 0; a < modes; ++a)
                for (int b = 0; b < modes; ++b) p += sines[a][ix] * sines[b][iy] * decay[a][b];
            weight[32 * iy + ix] = p / 1024.0;  // density times the panel area (1/32)^2
            // `total` normalises the distribution, so truncating the series cannot leave the last
            // cumulative entry away from 1.
            total += weight[32 * iy + ix];
        }

    std::array<double, 1024> table{};
    double run = 0.0;
    char text[32];
    // Each cumulative fraction is printed to six significant digits and parsed back, so the table
    // holds exactly the rounded values.
    for (int j = 0; j < 1024; ++j) {
        run += weight[j];
        std::snprintf(text, sizeof text, "%.6g", run / total);
        table[j] = std::strtod(text, nullptr);
    }
    // Pins the last entry to exactly 1, whatever the rounding round trip produced.
    table[1023] = 1.0;
    return table;
}

// "loading table: (a, b, ...)" on the debug channel.
void log_loading(const double* key, int n) {
    // `write` returns the writer, so calls chain. The call operator formats with printf
    // conventions, and each key is printed with 12 decimals.
    sea::writer& w = *logger::instance().both[logger::debug];
    w.write("loading table: ").write("(");
    for (int i = 0; i < n; ++i) {
        if (i > 0) w.write(", ");
        w("%.12f", key[i]);
    }
    w.write(")").write('\n').flush();
}

}  // namespace

const std::array<double, 1024>& table_database::built_in_octant_table() {
    // A function-local static is initialised on the first call (thread-safe under C++ rules);
    // later calls return the same array without recomputing it.
    static const std::array<double, 1024> table = compute_octant_table();
    return table;
}

void table_database::single_oct_face_group::fill_first_table() {
    const auto& values = built_in_octant_table();
    std::copy(values.begin(), values.end(), table.values.begin());
}

void table_database::init_oct_images() {
    // `assign` discards any earlier contents, so a repeated call rebuilds the same 1024 x 24 x 3
    // points.
    oct_images.assign(1024, std::vector<std::vector<double>>(24, std::vector<double>(3)));
    for (int j = 0; j < 1024; ++j) {
        // c comes from the panel column and e from its row, both as centres in [-1, 0]. For j = 33
        // (ix = 1, iy = 1), c = e = 1.5/32 - 1 = -0.953125.
        const double c = ((j % 32) + 0.5) / 32.0 - 1.0;
        const double e = ((j / 32) + 0.5) / 32.0 - 1.0;
        const double images[24][3] = {
            {c, e, -1},   {-1, c, e}, {c, -1, e}, {-c, e, -1}, {-c, -1, e}, {1, c, e},
            {-c, -e, -1}, {1, -e, c}, {-c, 1, e}, {c, -e, -1}, {-1, -e, c}, {e, 1, c},
            {-1, -e, -c}, {e, 1, -c}, {e, -c, 1}, {1, -e, -c}, {-e, 1, -c}, {-e, -c, 1},
            {-e, -1, -c}, {1, e, -c}, {-c, e, 1}, {-1, e, -c}, {e, -1, -c}, {e, c, 1},
        };
        for (int k = 0; k < 24; ++k) oct_images[j][k].assign(images[k], images[k] + 3);
    }
}

void table_database::load_permittivities(const configure& cfg, const std::vector<double>& layer_eps,
                                         bool conformal_media) {
    // Runs before any early return, so the octant table is filled in every mode.
    oct_face.fill_first_table();
    // Only the two, four, approx2 and approx2_es modes get computed homogeneous tables; approx and
    // the other modes skip them.
    switch (cfg.layout.multi_dielectric) {
        case configure::layout_arg::two:
        case configure::layout_arg::four:
        case configure::layout_arg::approx2:
        case configure::layout_arg::approx2_es:
            fill_homogeneous_tables();
            break;
        default:
            break;
    }
    // With every table computed online, no file is read.
    if (cfg.table.table_online == configure::table_arg::online_all) return;
    if (cfg.layout.multi_dielectric == configure::layout_arg::off) return;
    // Fewer than two stratified layers (five sentinels on each side).
    if (layer_eps.size() < 12 && !conformal_media) return;

    table_loader loader(layer_eps, approx2_index, approx2_weight);
    std::string table_path;
    switch (cfg.layout.multi_dielectric) {
        case configure::layout_arg::approx:
            // The joined path serves as a prefix that file names are appended to directly.
            table_path = sea::path::join(cfg.table.table_approx, "");
            loader.load_approxc(cmpr_equal_layer, table_path);
            // The swaps move the loader's per-record masses and shares into the database without
            // copying them.
            xy_b_mass.swap(loader.xy_b_mass);
            gft_b_mass.swap(loader.gft_b_mass);
            lower_share.swap(loader.lower_share);
            // The look-up tables are built only after the compressed groups and their masses are
            // in place.
            init_look_up_tables();
            return;
        case configure::layout_arg::approx2:
        case configure::layout_arg::approx2_es: {
            table_path = sea::path::join(cfg.table.table_twolyr, "");
            // approx2_es uses the equal-step ratio grid, approx2 the geometric one. Both databases
            // are filled from the same layers and grid, so they receive the same bracket pattern.
            const table_loader::ratio_grid ratios = table_loader::approx2_ratios(
                cfg.layout.multi_dielectric == configure::layout_arg::approx2_es);
            loader.load_approx2(two_layer, table_path, ratios);
            loader.load_approx2(half_layer, table_path, ratios);
            return;
        }
        default:
            break;
    }

    // Modes two and four: one group per distinct key of adjacent layers.
    const std::size_t count = loader.layer_count();
    table_path = sea::path::join(cfg.table.table_twolyr, "");
    // Each adjacent pair of layers (t, t + 1) adds one `order` entry, even when its key repeats an
    // earlier pair.
    for (std::size_t t = 1; t < count; ++t) {
        const diel_tuple<2> key{{loader.layer(t), loader.layer(t + 1)}};
        two_layer.order.push_back(&find_or_load(
            two_layer, key, [&](two_layer_cube_group& g) { loader.load_group(g, table_path, key); }));
    }
    for (std::size_t t = 1; t < count; ++t) {
        const diel_tuple<2> key{{loader.layer(t), loader.layer(t + 1)}};
        half_layer.order.push_back(&find_or_load(
            half_layer, key, [&](half_layer_cube_group& g) { loader.load_group(g, table_path, key); }));
    }
    // Mode four also loads groups for every consecutive triple and quadruple of layers, from the
    // multi-layer table directory.
    if (cfg.layout.multi_dielectric == configure::layout_arg::four) {
        table_path = sea::path::join(cfg.table.table_mullyr, "");
        // `p` stays valid because `table_path` is not changed while the lambdas below run.
        const char* p = table_path.c_str();
        for (std::size_t t = 1; t + 1 < count; ++t) {
            const diel_tuple<3> key{{loader.layer(t), loader.layer(t + 1), loader.layer(t + 2)}};
            three_layer.order.push_back(&find_or_load(three_layer, key, [&](three_layer_cube_group& g) {
                log_loading(key.values.data(), 3);
                const double a = key[0], b = key[1], c = key[2];
                // Each file name carries the three keys in %g form and 24. For example, key (1,
                // 2.5, 4) gives "<p>Multiple/GFT/NumGFT_IS1_2.5_4_24.db".
                loader.load_file(
                    g.gft_is,
                    table_file_name("%sMultiple/%s%g_%g_%g_%d.db", p, "GFT/NumGFT_IS", a, b, c, 24).c_str());
                loader.load_file(
                    g.gft,
                    table_file_name("%sMultiple/%s%g_%g_%g_%d.db", p, "GFT/NumGFT", a, b, c, 24).c_str());
                loader.load_file(
                    g.wvt,
                    table_file_name("%sMultiple/%s%g_%g_%g_%d.db", p, "WVT/NumWVT_IS", a, b, c, 24).c_str());
            }));
        }
        for (std::size_t t = 1; t + 2 < count; ++t) {
            const diel_tuple<4> key{
                {loader.layer(t), loader.layer(t + 1), loader.layer(t + 2), loader.layer(t + 3)}};
            four_layer.order.push_back(&find_or_load(four_layer, key, [&](four_layer_cube_group& g) {
                log_loading(key.values.data(), 4);
                loader.load_file(g.gft, table_file_name("%sMultiple/GFT/NumGFT%g_%g_%g_%g_%d.db", p, key[0],
                                                        key[1], key[2], key[3], 24)
                                            .c_str());
            }));
        }
    }
    // Logs the last table directory used.
    logger::instance()
        .both[logger::debug]
        ->write("table_path:")("%s", table_path.c_str())
        .write('\n')
        .flush();
}

}  // namespace tolvar
