#pragma once
// The stratified dielectric of a layout as interface heights and layer
// permittivities, framed by sentinel entries at -1e9 and 1e9 so that a search
// never runs off either end. The dielectric step of the layout pipeline fills
// it; the walkers read it at every hop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/double_wrapper.h"

namespace tolvar {

// Whether two permittivities are one. Within 1e-10 as lengths are, but the
// margin shrinks with permittivities below 1: a layout may state all of them
// in units that make them tiny (1e-12 and below), and then every one of them
// is within 1e-10 of every other and of 0, though the physics is that of the
// same layout scaled to ordinary values, whose layers stay apart.
inline bool same_permittivity(double a, double b) {
    double const larger = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) < sea::epsilon * std::min(larger, 1.0);
}

// One stratified layer: bottom and top height and relative permittivity.
struct medium_tag {
    sea::double_wrapper bottom;
    sea::double_wrapper top;
    sea::double_wrapper permittivity;

    medium_tag(sea::double_wrapper b, sea::double_wrapper t, sea::double_wrapper e)
        : bottom(b), top(t), permittivity(e) {}
};

// Layer codes: 10000 + j when a height lies inside the layer of permittivity
// eps[j] (between tops[j] and tops[j + 1], farther than 1e-10 from both);
// 20000 + i when it lies within 1e-10 of the interface tops[i]. For a stack
// of m layers, tops holds six -1e9 sentinels, the m - 1 inner interfaces and
// six 1e9 sentinels (m + 11 entries); eps holds five zeros, the m
// permittivities from the bottom up and five zeros (m + 10 entries). The
// lowest layer reaches down to -1e9 and the highest up to 1e9.
struct dielectric_layers {
    static constexpr std::uint64_t inside_code = 10000;
    static constexpr std::uint64_t interface_code = 20000;
    // The lowest real interface; also the hint of a caller that has none.
    static constexpr std::uint64_t no_hint = 20006;

    std::vector<sea::double_wrapper> tops;  // interface heights
    std::vector<sea::double_wrapper> eps;   // layer permittivities

    // Fills the empty arrays from a contiguous stack ordered from the bottom
    // up; neighbouring layers of equal permittivity (same_permittivity)
    // become one.
    // An empty stack is one vacuum layer.
    void initialize(const std::vector<medium_tag>& stack);

    // The layer code of height z. The search starts at the interface named
    // by max(hint, no_hint) - 20000 and goes upwards only, so a hint must be
    // no_hint, any smaller value, or a code this stack returned for a height
    // at or below z: a hinted interface above z yields the layer just below
    // it. Runs at every hop of every walk, on any number of threads: a
    // bisection over the stored heights that allocates nothing.
    std::uint64_t locate(sea::double_wrapper z, std::uint64_t hint = no_hint) const {
        const std::size_t n = tops.size();
        const std::size_t start =
            static_cast<std::size_t>((hint > no_hint ? hint : no_hint) - interface_code);
        if (start >= n) bad_hint();
        // tops[n - 6] is the forced 1e9 top of the highest layer: heights above
        // every inner interface end there.
        const std::size_t end = n - 6;
        std::size_t first = start < end ? start : end;
        std::size_t count = end - first;
        const double floor_height = z.value - sea::epsilon;
        while (count > 0) {
            const std::size_t half = count / 2;
            if (tops[first + half].value < floor_height) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        const double gap = tops[first].value - z.value;
        if ((gap < 0 ? -gap : gap) < sea::epsilon) return interface_code + first;
        return inside_code + first - 1;
    }

private:
    // A hint beyond the stack (or a stack not yet built): error line and
    // sea::fatal_error.
    [[noreturn]] static void bad_hint();
};

}  // namespace tolvar
