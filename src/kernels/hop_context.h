#pragma once
// What one hop reads and writes of its walker. The walker keeps owning every
// member; it hands the kernels references to them in this record, so a kernel
// can run (and be tested) without a walker, and nothing is copied per hop.

#include <cstdint>

#include "geometry/point.h"
#include "kernels/hop_record.h"
#include "support/random.h"

namespace tolvar {

// Which table source served the hops of a walker; a diagnostic the walker
// reports. First hops count in the wvt_ slots, later hops in the gft_ slots.
struct hop_counters {
    std::int64_t gft_single = 0;  // on-line layered kind, homogeneous table
    std::int64_t gft_fdm = 0;
    std::int64_t gft_oct = 0;  // octant hops
    std::int64_t gft_e4l = 0;
    std::int64_t gft_agf = 0;  // on-line layered kind, layered table
    std::int64_t wvt_single = 0;
    std::int64_t wvt_fdm = 0;
    std::int64_t wvt_oct = 0;  // never counted: no first hop is an octant hop
    std::int64_t wvt_e4l = 0;
    std::int64_t wvt_agf = 0;
};

struct hop_context {
    point3& point;             // the cube centre before the hop, the landing point after it
    double& weight;            // the walk record's weight
    std::int64_t& hops;        // the walk record's hop count
    std::uint64_t start_face;  // 0, 1, 2 outward normal +x, +y, +z; 3, 4, 5 -x, -y, -z
    bool restarted;            // a first hop repeated for a further walk of the group
    Sea::Random& rng;
    hop_record& hop;
    hop_counters& counters;
    int walk_type;       // kinds::walk_kind
    bool mirrored_walk;  // the walker records mirror images (P2 to P16)
    int domain_state;    // 2: the cube is turned about z by (cosine, sine)
    double cosine = 1.0;
    double sine = 0.0;
    // Permittivity of the medium that holds the walk's start point, the one
    // its start-point pdf used; read by first hops only.
    double start_eps = 0.0;

    bool turned() const noexcept { return domain_state == 2; }
};

// Moves the walker by half_size times a unit offset given in the cube's own
// frame (turned into the layout's when the cube is turned) and counts the hop.
inline void move_by_offset(hop_context& ctx, basic_point<double, 3> offset, double half_size) {
    if (ctx.turned()) {
        const double x = offset[0] * ctx.cosine - offset[1] * ctx.sine;
        const double y = offset[0] * ctx.sine + offset[1] * ctx.cosine;
        offset[0] = x;
        offset[1] = y;
    }
    ctx.hops += 1;
    for (int i = 0; i < 3; ++i) ctx.point[i] = ctx.point[i].value + offset[i] * half_size;
}

}  // namespace tolvar
