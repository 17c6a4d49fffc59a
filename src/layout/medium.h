#pragma once
// Dielectric records: one block of a dielectric medium and the medium.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.h"

namespace tolvar {

struct medium_net;

// One dielectric block. `value` is the per-block number the reader gives (the
// side_tan of the text form); it is no permittivity: a block's permittivity is
// its medium's.
struct medium_block {
    shape_t shape;
    double value = 0.0;
    medium_net* medium = nullptr;
    std::uint64_t conformal_index = 0;  // 1-based among the conformal blocks, 0 for stratified ones
    std::int64_t priority = 0;          // conformal priority, from the medium's name
    bool stratified = false;
    medium_block const* enclosing = nullptr;
    medium_block const* enclosed = nullptr;

    medium_block(shape_t block_shape, double block_value)
        : shape(std::move(block_shape)), value(block_value) {}
};

// One dielectric medium with its relative permittivity.
struct medium_net {
    std::string name;
    std::vector<medium_block*> blocks;
    double permittivity = 1.0;

    medium_net(std::string net_name, double eps) : name(std::move(net_name)), permittivity(eps) {}
};

// Conformal priority named by a medium: the decimal number after the last '_'
// that stands before the last '@' (the whole name when there is no '@'), as
// the standard string-to-int conversion reads it; 0 when there is no such '_',
// no digit follows it, or the value does not fit in 32 signed bits.
std::int64_t conformal_priority(const std::string& medium_name);

}  // namespace tolvar
