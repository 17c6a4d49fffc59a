#pragma once
// The record of one finished walk, or of one branch of a correlated group:
// how it started on the Gaussian surface, what it weighs, where it ended and
// how many hops it took. A walker keeps one for the walk in progress and
// hands copies of it to the extraction task.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "geometry/point.h"

namespace tolvar {

struct gauss_block;
struct wire_block;
struct wire_net;

// Landings on each floating net during one walk: one (net, count) pair per
// net, in the order the walk first landed on them, read like a map. A walk
// lands on a few nets, so a flat list searched from the front serves better
// than a hash map, whose every new key allocates a node: clearing keeps the
// storage, and copying into a list that has room allocates nothing.
class floating_visits {
public:
    using value_type = std::pair<const wire_net*, std::int32_t>;
    // Read-only, as a map's keys are: counts change through [] and at.
    using const_iterator = std::vector<value_type>::const_iterator;

    // The count of `net`; a net not yet in the list enters with 0.
    std::int32_t& operator[](const wire_net* net) {
        for (value_type& e : entries)
            if (e.first == net) return e.second;
        return entries.emplace_back(net, 0).second;
    }
    // The count of `net`; throws std::out_of_range when it is not listed.
    std::int32_t& at(const wire_net* net) {
        for (value_type& e : entries)
            if (e.first == net) return e.second;
        throw std::out_of_range("floating_visits::at: net not visited");
    }
    const std::int32_t& at(const wire_net* net) const { return const_cast<floating_visits&>(*this).at(net); }
    // 1 when `net` is listed, else 0.
    std::size_t count(const wire_net* net) const {
        for (const value_type& e : entries)
            if (e.first == net) return 1;
        return 0;
    }
    bool empty() const noexcept { return entries.empty(); }
    std::size_t size() const noexcept { return entries.size(); }
    std::size_t capacity() const noexcept { return entries.capacity(); }
    void reserve(std::size_t n) { entries.reserve(n); }
    // Empties the list and keeps its storage.
    void clear() noexcept { entries.clear(); }

    const_iterator begin() const noexcept { return entries.begin(); }
    const_iterator end() const noexcept { return entries.end(); }

private:
    std::vector<value_type> entries;
};

struct walk_finish_info {
    // Start data, copied from the drawn start point.
    std::uint64_t drc = 0;                 // face code 0..5 of the start point; its axis is drc mod 3
    double distance = 0.0;                 // Gaussian distance of the start point
    std::array<std::int32_t, 2> normal{};  // x and y of the normal of the surface piece
    std::int64_t trials = 0;               // surface draws for this start point, rejected ones included
    double pdf_sum = 0.0;                  // sum of the densities of the draws that reached the density test
    const gauss_block* gauss = nullptr;    // the group whose Gaussian box holds the start point
    point3 start_point{0.0, 0.0, 0.0};     // the start point itself, where further walks of a group restart
    double weight = 0.0;                   // signed: start weight 1/p times the first-hop factor

    // End data.
    const wire_block* destination = nullptr;  // null: absorbed by the window
    std::int64_t hops = 0;                    // floating jumps included
    // Landings on each floating net, counted only with network reduction on.
    // The record owns its list, so a copy keeps the counts it was made with.
    floating_visits visits;

    // Clears the end data before a walk or branch; the start data stay, since
    // further walks of a group reuse them. Keeps the list's storage.
    void clear_end() {
        destination = nullptr;
        hops = 0;
        visits.clear();
    }
};

}  // namespace tolvar
