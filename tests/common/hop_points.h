#pragma once
// Query points that follow walks through a conductor index, as a walker
// makes them: from each point a hop to a random point on the surface of the
// cube the index's answer allows, so that consecutive queries mostly share a
// cell. A walk that comes within 1e-4 of a conductor or leaves `bounds`
// starts again at a random point of `start`.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/distance.h"
#include "spatial/candidate_list.h"

namespace tolvar::test_support {

template <class index_type>
std::vector<point3> hop_points(const index_type& index, const cuboid_t& start, const cuboid_t& bounds,
                               std::uint64_t seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto fresh = [&] {
        point3 p;
        for (int a = 0; a < 3; ++a)
            p.coord[a] = start.min.coord[a] + u(rng) * (start.max.coord[a] - start.min.coord[a]);
        return p;
    };
    candidate_list_cache a{}, b{};
    std::vector<point3> points;
    point3 p = fresh();
    while (points.size() < count) {
        points.push_back(p);
        const double d = index.nearest(p, 1e9, a, b).distance;
        if (d < 1e-4 || !contains(bounds, p)) {
            p = fresh();
            continue;
        }
        const point3 from = p;
        const int face = static_cast<int>(rng() % 6);
        for (int k = 0; k < 3; ++k) p.coord[k] = from.coord[k] + (2 * u(rng) - 1) * d;
        p.coord[face % 3] = from.coord[face % 3] + (face < 3 ? d : -d);
    }
    return points;
}

}  // namespace tolvar::test_support
