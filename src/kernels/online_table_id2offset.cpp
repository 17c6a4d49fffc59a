/*
 * Fills the panel-centre map once, on first use of instance: four signed copies per horizontal
 * cell, then two per side cell.
 */
#include "kernels/online_table_id2offset.h"

namespace tolvar {

const online_table_id2offset& online_table_id2offset::instance() {
    static const online_table_id2offset map;
    return map;
}

online_table_id2offset::online_table_id2offset() {
    for (int i = 0; i < 12; ++i) {
        const double a_i = centre(i);
        for (int j = 0; j < 12; ++j) {
            const double a_j = centre(j);
            // Horizontal cell i + 12 j takes slots 4 cell to 4 cell + 3; for example, i = 1 and j
            // = 2 start at slot 100.
            const std::size_t base = 4 * static_cast<std::size_t>(i + 12 * j);
            entries[base + 0] = {a_i, a_j};
            entries[base + 1] = {-a_i, a_j};
            entries[base + 2] = {a_i, -a_j};
            entries[base + 3] = {-a_i, -a_j};
        }
        for (int k = 0; k < 24; ++k) {
            const double c_k = centre(k);
            // Side slots follow the 576 horizontal ones and end at 576 + 575.
            const std::size_t base = face_entries + 2 * static_cast<std::size_t>(i + 12 * k);
            entries[base + 0] = {a_i, c_k};
            entries[base + 1] = {-a_i, c_k};
        }
    }
}

}  // namespace tolvar
