#pragma once
// The record of one finished walk, or of one branch of a correlated group:
// how it started on the Gaussian surface, what it weighs, where it ended and
// how many hops it took. A walker keeps one for the walk in progress and
// hands copies of it to the extraction task.

#include <array>
#include <cstdint>
#include <unordered_map>

namespace tolvar {

struct gauss_block;
struct wire_block;
struct wire_net;

struct walk_finish_info {
    // Start data, copied from the drawn start point.
    std::uint64_t drc = 0;                 // face code 0..5 of the start point; its axis is drc mod 3
    double distance = 0.0;                 // Gaussian distance of the start point
    std::array<std::int32_t, 2> normal{};  // x and y of the normal of the surface piece
    std::int64_t trials = 0;               // surface draws for this start point, rejected ones included
    double pdf_sum = 0.0;                  // sum of the densities of the draws that reached the density test
    const gauss_block* gauss = nullptr;    // the group whose Gaussian box holds the start point
    double weight = 0.0;                   // signed: start weight 1/p times the first-hop factor

    // End data.
    const wire_block* destination = nullptr;  // null: absorbed by the window
    std::int64_t hops = 0;                    // floating jumps included
    // Landings on each floating net, counted only with network reduction on.
    // The record owns its map, so a copy keeps the counts it was made with.
    std::unordered_map<const wire_net*, std::int32_t> visits;

    // Clears the end data before a walk or branch; the start data stay, since
    // further walks of a group reuse them. Keeps the map's buckets.
    void clear_end() {
        destination = nullptr;
        hops = 0;
        visits.clear();
    }
};

}  // namespace tolvar
