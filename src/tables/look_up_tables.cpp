// Panel look-ups of the compressed four-slab tables. A cube of horizontal
// slabs is unchanged by the eight rotations and mirrors of the square, so its
// tables hold one entry per class of equivalent panels (24 x 24 panels a
// face); these tables list each class's panel centres and map entries to the
// entries of their z-mirrored or x-y exchanged classes.
#include <cmath>

#include "support/logger.h"
#include "tables/table_database.h"

namespace tolvar {

namespace {

// Panel centre coordinate k = 0 .. 23 of a face, from -23/24 up: the nearest
// double to the odd multiple of 1/24.
double centre(int k) { return (2.0 * k - 23.0) / 24.0; }

using point_list = std::vector<std::vector<double>>;

point_list images_of(double x, double y, double z, bool eight) {
    if (eight)
        return {{x, y, z},   {-x, y, z}, {-y, x, z}, {-y, -x, z},
                {-x, -y, z}, {x, -y, z}, {y, -x, z}, {y, x, z}};
    return {{x, y, z}, {-x, y, z}, {-x, -y, z}, {x, -y, z}};
}

}  // namespace

void table_database::init_look_up_tables() {
    init_oct_images();
    sea::writer& debug = *logger::instance().both[logger::debug];

    debug.write("cmprz").write('\n').flush();
    // 0 .. 77: one eighth of the bottom face, the triangle 0 <= -x <= -y, by
    // rows h of the triangle; 78 .. 365: the side face y = -1, half x < 0, by
    // rows from the bottom; 366 .. 443: the bottom entries on the top face.
    cmprz.assign(444, {});
    cmprz_zmirror.assign(444, 0);
    for (int d = 0; d < 78; ++d) {
        const int h = static_cast<int>(std::floor((std::sqrt(8.0 * d + 1.0) - 1.0) / 2.0));
        const int q = d - h * (h + 1) / 2;
        const double x = -(2.0 * q + 1.0) / 24.0;
        const double y = -(2.0 * h + 1.0) / 24.0;
        cmprz[d] = images_of(x, y, -1.0, true);
        cmprz[366 + d] = images_of(x, y, 1.0, true);
        cmprz_zmirror[d] = static_cast<std::uint32_t>(366 + d);
        cmprz_zmirror[366 + d] = static_cast<std::uint32_t>(d);
    }
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 12; ++col) {
            cmprz[78 + 12 * row + col] = images_of(centre(col), -1.0, centre(row), true);
            cmprz_zmirror[78 + 12 * row + col] = static_cast<std::uint32_t>(78 + 12 * (23 - row) + col);
        }

    debug.write("cmprxy").write('\n').flush();
    // 0 .. 143: the bottom quarter x < 0, y < 0; 144 .. 431: the side y = -1,
    // half x < 0; 432 .. 719: the side x = -1, half y < 0; 720 .. 863: the
    // bottom quarter on the top face.
    cmprxy.assign(864, {});
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            cmprxy[12 * r + c] = images_of(centre(c), centre(r), -1.0, false);
            cmprxy[720 + 12 * r + c] = images_of(centre(c), centre(r), 1.0, false);
        }
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 12; ++col) {
            cmprxy[144 + 12 * row + col] = images_of(centre(col), -1.0, centre(row), false);
            cmprxy[432 + 12 * row + col] = images_of(-1.0, centre(col), centre(row), false);
        }

    // `is_xy_a` holds the bottom quarter and the lowest six rows of both
    // sides, `is_xy_b` the middle twelve rows of both sides.
    xy_a_zmirror.assign(288, 0);
    xy_b_zmirror.assign(288, 0);
    xy_a_swap.assign(288, 0);
    xy_b_swap.assign(288, 0);
    for (int t = 0; t < 144; ++t) xy_a_zmirror[t] = static_cast<std::uint32_t>(720 + t);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 12; ++c) {
            xy_a_zmirror[144 + 12 * r + c] = static_cast<std::uint32_t>(144 + 12 * (23 - r) + c);
            xy_a_zmirror[216 + 12 * r + c] = static_cast<std::uint32_t>(432 + 12 * (23 - r) + c);
        }
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            xy_b_zmirror[12 * r + c] = static_cast<std::uint32_t>(12 * (11 - r) + c);
            xy_b_zmirror[144 + 12 * r + c] = static_cast<std::uint32_t>(144 + 12 * (11 - r) + c);
            xy_a_swap[12 * r + c] = static_cast<std::uint32_t>(12 * c + r);
        }
    for (int m = 0; m < 72; ++m) {
        xy_a_swap[144 + m] = static_cast<std::uint32_t>(216 + m);
        xy_a_swap[216 + m] = static_cast<std::uint32_t>(144 + m);
    }
    for (int k = 0; k < 144; ++k) {
        xy_b_swap[k] = static_cast<std::uint32_t>(144 + k);
        xy_b_swap[144 + k] = static_cast<std::uint32_t>(k);
    }
    debug.write("finish").write('\n').flush();
}

}  // namespace tolvar
