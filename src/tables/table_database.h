#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace tolvar {

struct configure;

// Kind codes of a table row; a compile-time tag, never stored.
namespace table_type {
inline constexpr std::uint32_t gft = 0x10000001;            // cumulative over panels, last entry exactly 1
inline constexpr std::uint32_t wvt = 0x10000002;            // first-hop weights, absolute values
inline constexpr std::uint32_t gft_middle = 0x10000004;     // later hops, middle region of a four-slab cube
inline constexpr std::uint32_t gft_is_middle = 0x10000008;  // first hops, middle region of a four-slab cube
}  // namespace table_type

// The permittivities of a cube's layers, bottom up. Equality allows 1e-10 per
// element while the hash is taken of the exact values, so a look-up finds a
// group only under the same bit patterns as the key it was stored with; every
// producer of keys computes them by the same arithmetic each time.
template <std::size_t N>
struct diel_tuple {
    std::array<double, N> values{};

    double operator[](std::size_t i) const { return values[i]; }
    friend bool operator==(const diel_tuple& a, const diel_tuple& b) {
        for (std::size_t i = 0; i < N; ++i)
            if (!(std::abs(a.values[i] - b.values[i]) < 1e-10)) return false;
        return true;
    }
};

// h = 5381, then h = 33 h + H(x) per element, modulo 2^64; both zeros hash to 0.
template <std::size_t N>
struct diel_tuple_hash {
    std::size_t operator()(const diel_tuple<N>& t) const noexcept {
        std::uint64_t h = 5381;
        for (double x : t.values)
            h = h * 33 + (x == 0.0 ? 0 : static_cast<std::uint64_t>(std::hash<double>{}(x)));
        return static_cast<std::size_t>(h);
    }
};

// Every pre-computed sampling table of a run, filled once by `load` on the
// main thread and read by every walker without a lock afterwards. Walkers
// reach a group through a database's `order` by position, never by a hash
// look-up during walks.
class table_database {
public:
    // One table row: exactly N values.
    template <std::uint32_t TYPE, std::size_t N, class T>
    struct table_data {
        static constexpr std::uint32_t type = TYPE;
        static constexpr std::size_t count = N;
        using value_type = T;

        std::array<T, N> values{};

        T& operator[](std::size_t i) { return values[i]; }
        const T& operator[](std::size_t i) const { return values[i]; }
        T* data() { return values.data(); }
        const T* data() const { return values.data(); }
        const T* begin() const { return values.data(); }
        const T* end() const { return values.data() + N; }
    };

    // ROWS consecutive rows; on disk HEADER bytes precede them.
    template <std::size_t HEADER, std::size_t ROWS, class DATA>
    struct table_file {
        static constexpr std::size_t header_bytes = HEADER;
        static constexpr std::size_t row_count = ROWS;
        using row_type = DATA;

        std::array<DATA, ROWS> rows{};

        DATA& operator[](std::size_t r) { return rows[r]; }
        const DATA& operator[](std::size_t r) const { return rows[r]; }
    };

    template <std::size_t N>
    using gft_row = table_data<table_type::gft, N, float>;
    using wvt_row = table_data<table_type::wvt, 3, float>;

    // One horizontal interface, 23 x 23 panels a face; 22 interface positions p.
    struct two_layer_cube_group {
        table_file<24, 66, gft_row<3174>> gft_is;  // row 3p + axis (0 x, 1 y, 2 z)
        table_file<24, 22, gft_row<3174>> gft;     // row p
        table_file<24, 22, wvt_row> wvt;           // row p, value per axis
    };
    // One interface through the cube centre, 24 x 24 panels a face.
    struct half_layer_cube_group {
        table_file<24, 3, gft_row<3456>> gft_is;  // row per axis
        table_file<24, 1, gft_row<3456>> gft;
        table_file<24, 1, wvt_row> wvt;
    };
    // Two interfaces, 55 arrangements p.
    struct three_layer_cube_group {
        table_file<28, 165, gft_row<3456>> gft_is;  // row 3p + axis
        table_file<28, 55, gft_row<3456>> gft;
        table_file<28, 55, wvt_row> wvt;
    };
    // Three interfaces, 165 arrangements p; later hops only.
    struct four_layer_cube_group {
        table_file<36, 165, gft_row<3456>> gft;
    };
    // Compressed tables of a cube of four equal horizontal slabs.
    struct cmpr_equal_layer_cube_group {
        table_data<table_type::gft, 288, float> is_xy_a;
        table_data<table_type::gft_is_middle, 288, float> is_xy_b;
        table_data<table_type::gft, 444, float> is_z;
        table_data<table_type::gft, 150, float> gft_a;
        table_data<table_type::gft_middle, 144, float> gft_b;
        table_data<table_type::wvt, 2, float> wvt_is;
    };
    // The built-in octant table: a cumulative distribution over the 32 x 32
    // panels of one quarter of a face of the homogeneous cube, seen from the
    // centre. Entry 32 iy + ix; ix = iy = 0 is the panel at the cube corner,
    // ix = iy = 31 the one next to the face centre.
    struct single_oct_face_group {
        table_data<table_type::gft, 1024, double> table;

        // Copies the built-in values into `table`.
        void fill_first_table();
    };

    // The loaded groups of one kind: one per distinct key, never moved once
    // inserted; `order` refers to them in load-request order, possibly more
    // than once.
    template <class Group, std::size_t N>
    struct group_database {
        std::unordered_map<diel_tuple<N>, Group, diel_tuple_hash<N>> groups;
        std::vector<const Group*> order;
    };

    table_database() = default;
    ~table_database() = default;
    table_database(const table_database&) = delete;
    table_database& operator=(const table_database&) = delete;

    // Fills the database for a run from the configuration and the layout's
    // stratified dielectric (anything with the layers' permittivity list as
    // `eps`: five sentinels, the layers bottom up, five padding entries).
    template <class Layers>
    void load(const configure& cfg, const Layers& layers, bool conformal_media) {
        const std::vector<double> eps(layers.eps.begin(), layers.eps.end());
        load_permittivities(cfg, eps, conformal_media);
    }
    // The same from the permittivity list itself.
    void load_permittivities(const configure& cfg, const std::vector<double>& layer_eps,
                             bool conformal_media);

    // Builds `oct_images`, the panel centres of the compressed four-slab
    // entries (`cmprz`, `cmprxy`) and the five index maps between entries.
    // Every vector is rebuilt whole, so a second call gives the same result.
    void init_look_up_tables();

    // Fills `oct_images`: for octant panel j and image k, that panel's centre
    // on the k-th quarter face. The 24 x 1,024 points are the centres of all
    // panels of the 64 x 64-per-face grid, each once.
    void init_oct_images();

    // Fills `single_gft`, `single_gft_is` and `single_wvt` from the exact
    // surface densities of a homogeneous cube (computed once per process).
    void fill_homogeneous_tables();

    // The 1,024 values of the built-in octant table, computed once from the
    // cube's surface density and rounded to six significant digits.
    static const std::array<double, 1024>& built_in_octant_table();

    std::vector<std::vector<std::vector<double>>> oct_images;
    std::vector<std::vector<std::vector<double>>> cmprz;
    std::vector<std::vector<std::vector<double>>> cmprxy;
    std::vector<std::uint32_t> cmprz_zmirror;
    std::vector<std::uint32_t> xy_a_zmirror;
    std::vector<std::uint32_t> xy_b_zmirror;
    std::vector<std::uint32_t> xy_a_swap;
    std::vector<std::uint32_t> xy_b_swap;
    std::vector<double> xy_b_mass;
    std::vector<double> gft_b_mass;
    std::vector<double> lower_share;
    std::vector<std::uint64_t> approx2_index;
    std::vector<double> approx2_weight;
    // Homogeneous-cube tables, computed (no file serves them) by `load` in
    // the layered dielectric modes, whose indexes send every cube that meets
    // no interface to them; zero otherwise. `single_gft_is` per start axis.
    table_data<table_type::wvt, 3, double> single_wvt;
    table_data<table_type::gft, 3174, double> single_gft;
    std::array<table_data<table_type::gft, 3174, double>, 3> single_gft_is;
    single_oct_face_group oct_face;
    group_database<two_layer_cube_group, 2> two_layer;
    group_database<half_layer_cube_group, 2> half_layer;
    group_database<three_layer_cube_group, 3> three_layer;
    group_database<four_layer_cube_group, 4> four_layer;
    group_database<cmpr_equal_layer_cube_group, 4> cmpr_equal_layer;
};

}  // namespace tolvar
