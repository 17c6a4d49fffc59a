#pragma once
// The hop through a pre-computed cumulative table over the cube's boundary
// panels: one draw, a lower-bound search (over the blend of two tables when
// the layer index asks for one), the panel decoded to a point on the unit
// cube, mirrored top to bottom when the table describes the inverse stack,
// turned with a turned cube, and the walker moved there.
//
// Panel order of a table of N = 6 G^2 entries: n = f G^2 + r G + c, face f
// 0..5 (-z, -y, +x, +y, -x, +z), row r and column c along the face's two
// in-plane axes.

#include <cstddef>
#include <cstdint>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "kernels/cumulative_search.h"
#include "kernels/hop_context.h"
#include "tables/table_database.h"

namespace tolvar {

// Signed axis of face f: 0..2 the + face of x, y, z; 3..5 the - face.
inline constexpr int table_face_axis[6] = {5, 4, 0, 1, 3, 2};
// By the face's normal axis: the axis the row runs along, and the column's.
inline constexpr int table_row_axis[3] = {2, 2, 1};
inline constexpr int table_column_axis[3] = {1, 0, 0};

// Panels per cube edge of a table of N entries; 0 when N is no 6 G^2.
inline constexpr int panels_per_edge(std::size_t n) {
    for (int g = 1; g <= 64; ++g)
        if (static_cast<std::size_t>(6 * g * g) == n) return g;
    return 0;
}

// The centre of panel n on the cube of half side 1 centred at the origin. An
// in-plane component is (2k + 1) / G - 1: exactly 0 on the middle row of an
// odd G.
inline basic_point<double, 3> table_offset(std::size_t n, int g) {
    const std::size_t per_face = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    const std::size_t f = n / per_face;
    const std::size_t r = (n / static_cast<std::size_t>(g)) % static_cast<std::size_t>(g);
    const std::size_t c = n % static_cast<std::size_t>(g);
    const int s = table_face_axis[f];
    const int a = s % 3;
    basic_point<double, 3> o{0.0, 0.0, 0.0};
    o[a] = s < 3 ? 1.0 : -1.0;
    o[table_row_axis[a]] = (2.0 * static_cast<double>(r) + 1.0) / static_cast<double>(g) - 1.0;
    o[table_column_axis[a]] = (2.0 * static_cast<double>(c) + 1.0) / static_cast<double>(g) - 1.0;
    return o;
}

// What the layer index chose for the hop besides the tables.
struct table_choice {
    bool single = true;  // false: sample (1 - blend) gft + blend gft2
    double blend = 0.0;
    bool mirrored = false;  // the tables describe the stack upside down
};

// A later hop through a table of N = 6 G^2 panels (kinds 0 to 4). `gft2` is
// the blend partner, `gft` again when there is none. One engine output.
template <std::size_t N, class T>
void transfer_table(hop_context& ctx, const table_database::table_data<table_type::gft, N, T>& gft,
                    const table_database::table_data<table_type::gft, N, T>& gft2, const table_choice& choice,
                    sea::double_wrapper half_size, const table_name& name) {
    constexpr int g = panels_per_edge(N);
    static_assert(g > 0, "a boundary-panel table holds 6 G^2 entries");
    const double u = ctx.rng();
    const std::size_t n = choice.single ? draw_cdf(gft.data(), N, u, name)
                                        : draw_blend(gft.data(), gft2.data(), N, choice.blend, u, name);
    basic_point<double, 3> offset = table_offset(n, g);
    if (choice.mirrored) offset[2] = -offset[2];
    move_by_offset(ctx, offset, half_size.value);
}

}  // namespace tolvar
