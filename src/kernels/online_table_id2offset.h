#pragma once
// Panel centres of the on-line tables' cells on the unit cube [-1, 1]^3.
//
// The on-line tables keep one cell per class of mirrored panels: a quarter of
// each horizontal face (12 x 12 cells, four panels each, one per quadrant) and
// half of one vertical face (12 x 24 cells, eight panels each: two mirrored
// across the face's vertical centre line on each of the four side faces). The
// map gives the panel centres of every copy, so that a draw turns into a point
// with one read.

#include <array>
#include <cstddef>

namespace tolvar {

class online_table_id2offset {
public:
    struct entry {
        double first;
        double second;
    };

    static constexpr std::size_t face_entries = 576;  // 144 cells x 4 images
    static constexpr std::size_t side_entries = 576;  // 288 cells x 2 images

    // Built by the compiler, so that a hop reads it without a first-use check.
    static const online_table_id2offset& instance() { return map; }

    // Horizontal-face cell i + 12 j (i, j in 0..11), image 0..3: (x, y) of the
    // copy, x negated by image bit 0 and y by image bit 1.
    const entry& face(std::size_t cell, std::size_t image) const { return entries[4 * cell + image]; }
    // Side cell i + 12 k (i in 0..11 across, k in 0..23 up), image 0..1: the
    // coordinate along the face's horizontal edge, negated by the image, and z.
    const entry& side(std::size_t cell, std::size_t image) const {
        return entries[face_entries + 2 * cell + image];
    }

    // Entry 4 cell + image for horizontal cells, 576 + 2 cell + image for side cells.
    std::array<entry, face_entries + side_entries> entries{};

    // (2 k + 1) / 24 - 1 in double, with 1/24 the nearest double: every centre
    // is an odd multiple of 1/24, never 0.
    static constexpr double centre(int k) { return (2 * k + 1) * (1.0 / 24.0) - 1.0; }

private:
    static const online_table_id2offset map;

    constexpr online_table_id2offset() {
        for (int i = 0; i < 12; ++i) {
            const double a_i = centre(i);
            for (int j = 0; j < 12; ++j) {
                const double a_j = centre(j);
                const std::size_t base = 4 * static_cast<std::size_t>(i + 12 * j);
                entries[base + 0] = {a_i, a_j};
                entries[base + 1] = {-a_i, a_j};
                entries[base + 2] = {a_i, -a_j};
                entries[base + 3] = {-a_i, -a_j};
            }
            for (int k = 0; k < 24; ++k) {
                const double c_k = centre(k);
                const std::size_t base = face_entries + 2 * static_cast<std::size_t>(i + 12 * k);
                entries[base + 0] = {a_i, c_k};
                entries[base + 1] = {-a_i, c_k};
            }
        }
    }
};

inline constexpr online_table_id2offset online_table_id2offset::map{};

}  // namespace tolvar
