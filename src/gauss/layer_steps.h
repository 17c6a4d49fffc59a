#pragma once
// Interface and layer ordinals of a height in the stratified dielectric, from
// the layer codes of dielectric_layers::locate (10000 + k inside layer k,
// 20000 + i on interface i). Layer k lies between interfaces k and k + 1.

#include <cstddef>
#include <cstdint>

#include "layout/dielectric_layers.h"

namespace tolvar::gauss_detail {

inline bool on_interface(std::uint64_t code) { return code >= dielectric_layers::interface_code; }

inline std::size_t ordinal(std::uint64_t code) {
    return static_cast<std::size_t>(
        code - (on_interface(code) ? dielectric_layers::interface_code : dielectric_layers::inside_code));
}

// The interface at or above z.
inline std::size_t interface_at_or_above(const dielectric_layers& layers, double z,
                                         std::uint64_t hint = dielectric_layers::no_hint) {
    const std::uint64_t code = layers.locate(z, hint);
    return on_interface(code) ? ordinal(code) : ordinal(code) + 1;
}

// The interface at or below z; also the layer of a bottom (a bottom on
// interface i belongs to layer i).
inline std::size_t interface_at_or_below(const dielectric_layers& layers, double z,
                                         std::uint64_t hint = dielectric_layers::no_hint) {
    return ordinal(layers.locate(z, hint));
}

// The layer of a top: a top on interface i belongs to layer i - 1.
inline std::size_t layer_of_top(const dielectric_layers& layers, double z) {
    const std::uint64_t code = layers.locate(z);
    return on_interface(code) ? ordinal(code) - 1 : ordinal(code);
}

// Interface height i, clamped into the array: indices past either end read
// the sentinel heights, which are all -1e9 below and 1e9 above.
inline double height_at(const dielectric_layers& layers, std::ptrdiff_t i) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(layers.tops.size());
    if (i < 0) i = 0;
    if (i >= n) i = n - 1;
    return layers.tops[static_cast<std::size_t>(i)].value;
}

}  // namespace tolvar::gauss_detail
