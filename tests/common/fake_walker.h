#pragma once
// The walker state a hop works on, held by value so that a test can set it
// up and read it back without a walker.

#include <cmath>
#include <cstdint>

#include "geometry/point.h"
#include "kernels/hop_context.h"
#include "support/configure.h"
#include "support/random.h"

namespace tolvar::test {

struct fake_walker {
    point3 point{0.0, 0.0, 0.0};
    double weight = 1.0;
    std::int64_t hops = 0;
    std::uint64_t start_face = 6;
    bool restarted = false;
    Sea::Random rng;
    hop_record hop;
    hop_counters counters;
    int walk_type = configure::walk_arg::SS;
    bool mirrored_walk = false;
    int domain_state = 1;
    double cosine = 1.0;
    double sine = 0.0;
    double start_eps = 1.0;  // permittivity at the start point

    explicit fake_walker(long long seed = 1) { rng.set_seed(seed); }

    // Built per hop, as the walker does; later changes of the scalars above
    // need a new context.
    hop_context context() {
        return {point,    weight,    hops,          start_face,   restarted, rng,  hop,
                counters, walk_type, mirrored_walk, domain_state, cosine,    sine, start_eps};
    }

    void turn(double angle) {
        domain_state = 2;
        cosine = std::cos(angle);
        sine = std::sin(angle);
    }

    // The landing point relative to `centre`, in the cube's own (turned) frame
    // and in units of the half side.
    basic_point<double, 3> local_offset(const basic_point<double, 3>& centre, double half_size) const {
        const double dx = point[0].value - centre[0], dy = point[1].value - centre[1];
        const double dz = point[2].value - centre[2];
        const double u = cosine * dx + sine * dy, v = -sine * dx + cosine * dy;
        return domain_state == 2 ? basic_point<double, 3>{u / half_size, v / half_size, dz / half_size}
                                 : basic_point<double, 3>{dx / half_size, dy / half_size, dz / half_size};
    }
};

}  // namespace tolvar::test
