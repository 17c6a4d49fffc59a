#include "kernels/octant_transfer.h"

namespace tolvar {

namespace {

// Signs of the octants on x, y, z.
constexpr int octant_sign[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                   {-1, 1, 1},   {1, 1, 1},   {1, -1, 1}, {-1, -1, 1}};

// Face slot f of octant o: the face's normal axis (its sign is the octant's),
// the axis that takes the panel row and the one that takes the column.
struct quarter_face {
    int normal;
    int row;
    int column;
};
constexpr quarter_face octant_faces[8][3] = {
    {{2, 1, 0}, {0, 2, 1}, {1, 2, 0}},  // 0: -z, -x, -y
    {{2, 1, 0}, {1, 2, 0}, {0, 2, 1}},  // 1: -z, -y, +x
    {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}},  // 2: -z, +x, +y
    {{2, 1, 0}, {0, 1, 2}, {1, 0, 2}},  // 3: -z, -x, +y
    {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}},  // 4: -x, +y, +z
    {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}},  // 5: +x, +y, +z
    {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}},  // 6: -y, +x, +z
    {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}},  // 7: -x, -y, +z
};

constexpr std::size_t quarter_panels = 32;

}  // namespace

void octant_move(hop_context& ctx, std::size_t octant, std::size_t face_slot, std::size_t panel,
                 double half_size) {
    const int* s = octant_sign[octant];
    const quarter_face& face = octant_faces[octant][face_slot];
    const double width = half_size / static_cast<double>(quarter_panels);
    // Row and column 0 lie along the cube's edges, so the panel's distance
    // from the edge is (k + 0.5) widths inward from the half side.
    const double a_row = (static_cast<double>(panel / quarter_panels) + 0.5) * width;
    const double a_column = (static_cast<double>(panel % quarter_panels) + 0.5) * width;
    basic_point<double, 3> move{0.0, 0.0, 0.0};
    move[face.normal] = s[face.normal] * half_size;
    move[face.row] = s[face.row] * (half_size - a_row);
    move[face.column] = s[face.column] * (half_size - a_column);
    move_by_offset(ctx, move, 1.0);
}

}  // namespace tolvar
