#include "kernels/first_hop_tables.h"

namespace tolvar {

std::int64_t mirrored_idx(std::uint64_t n, int g) noexcept {
    const auto gg = static_cast<std::uint64_t>(g) * static_cast<std::uint64_t>(g);
    const std::uint64_t f = n / gg;
    const std::uint64_t d = n % gg;
    if (f > 5) return -1;
    switch (table_face_axis[f]) {
        case 0:  // +x to +y
            return static_cast<std::int64_t>(d + 3 * gg);
        case 1:  // +y to +x
            return static_cast<std::int64_t>(d + 2 * gg);
        case 3:  // -x to -y
            return static_cast<std::int64_t>(d + gg);
        case 4:  // -y to -x
            return static_cast<std::int64_t>(d + 4 * gg);
        default: {  // z faces: row (y) and column (x) exchanged
            const auto gu = static_cast<std::uint64_t>(g);
            return static_cast<std::int64_t>(n - d + d / gu + gu * (d % gu));
        }
    }
}

std::uint64_t z_mirrored_idx(std::uint64_t n, int g) noexcept {
    const auto gu = static_cast<std::uint64_t>(g);
    const std::uint64_t gg = gu * gu;
    const std::uint64_t f = n / gg;
    const std::uint64_t d = n % gg;
    if (f == 0) return 5 * gg + d;
    if (f == 5) return d;
    // Side faces: the row runs along z.
    const std::uint64_t r = d / gu, c = d % gu;
    return f * gg + (gu - 1 - r) * gu + c;
}

}  // namespace tolvar
