#pragma once
// The transfer domain of a walker: at the start of every hop it asks the
// conductor index for the nearest conductor and keeps the answer for the rest
// of the hop. The rotated kind may turn the transition cube about z so that
// one face lies flat against the slanted side of a cylinder or prism; the
// turned cube is then as large as the perpendicular distance to that side,
// which is never less than the axis-aligned (L-infinity) distance.
//
// Space is the conductor index: by default a view of the run's
// `space_manager` that reaches the pairing the run built through one switch,
// with no virtual call; or any type with the same `nearest`, held by address.

#include <cmath>
#include <type_traits>

#include "geometry/double_wrapper.h"
#include "geometry/point.h"
#include "geometry/shapes.h"
#include "layout/wire.h"
#include "spatial/candidate_list.h"
#include "spatial/nearest_info.h"
#include "spatial/space_manager.h"
#include "spatial/space_manager_view.h"

namespace tolvar {

// The turn of a transition cube about z. The cube's local x axis points along
// (cosine, sine) and its local y axis along (-sine, cosine); a local offset
// (u, v, w) lies at (cosine u - sine v, sine u + cosine v, w).
struct angle_t {
    double cosine = 1.0;
    double sine = 0.0;
};

// Closer than this the point is on a conductor: 1e-4 less the tolerance.
inline constexpr double contact_distance = 9.99999e-5;

template <bool rotated, class Space = space_manager_view>
class default_transfer_domain {
public:
    enum : int { on_conductor = 0, plain = 1, turned = 2 };
    // The view is a small handle and is kept by value; any other index by
    // address.
    static constexpr bool by_value = std::is_same_v<Space, space_manager_view>;
    using space_type = std::conditional_t<by_value, space_manager_view, const Space*>;

    explicit default_transfer_domain(space_type conductor_index) : space(conductor_index) {}

    // State 0: on a conductor (or absorbed by the window); 1: axis-aligned
    // cube; 2: turned cube (rotated only).
    int state = plain;
    // State 0: the cube distance to the nearest conductor as the index
    // reports it; state 1: that distance, or the distance to an absorbing
    // window when that is less; state 2: the perpendicular distance to the
    // side the cube is turned against.
    sea::double_wrapper distance{0.0};
    const wire_block* nearest = nullptr;  // null when no conductor lies within the limit
    angle_t angle{};                      // meaningful in state 2 only
    space_type space;
    candidate_list_cache cache_a{};
    candidate_list_cache cache_b{};

    // Nearest conductor of `point` searched no farther than `max`. `room` is
    // the in-plane distance to the nearest side wall of a reflecting or
    // absorbing window (1e9 without one); `rotate` is false on the first hop
    // of a walk, whose cube is always axis-aligned. The axis-aligned domain
    // ignores both.
    //
    // `wall` is the cube distance to the nearest face of an absorbing window,
    // 1e9 when the window does not absorb. Such a window is a grounded
    // conductor to the walk: it bounds every cube as a conductor does, since
    // a cube that reached past it would count the part of its surface
    // outside the window at potential 0 although that part is no boundary.
    // A point closer to it than the landing distance is absorbed: state 0
    // with no nearest block. A conductor within the landing distance wins.
    void generate(const point3& point, sea::double_wrapper max, sea::double_wrapper room, bool rotate,
                  double wall = 1e9) {
        generate(
            point, max, [room] { return room.value; }, rotate, wall);
    }
    // The same with the side-wall distance given by `room()`, which is asked
    // only when a cube may turn: most hops never need it.
    template <class Room>
    requires std::is_invocable_r_v<double, const Room&>
    void generate(const point3& point, sea::double_wrapper max, const Room& room, bool rotate,
                  double wall = 1e9) {
        const nearest_info found = query(point, max);
        state = plain;
        distance = found.distance;
        nearest = found.block;
        if (distance.value < contact_distance) {
            state = on_conductor;
            return;
        }
        if (wall < contact_distance) {
            state = on_conductor;
            nearest = nullptr;
            return;
        }
        if constexpr (rotated) {
            if (rotate && nearest != nullptr && turn(point, found.bound.value, room, wall)) return;
        }
        if (wall < distance.value) distance = wall;
    }

private:
    nearest_info query(const point3& point, sea::double_wrapper max) {
        if constexpr (by_value)
            return space.nearest(point, max, cache_a, cache_b);
        else
            return space->nearest(point, max, cache_a, cache_b);
    }

    // Turns the cube against the slanted side of the nearest block when the
    // turned cube is the larger one and fits: state 2 and `distance` t.
    template <class Room>
    bool turn(const point3& point, double bound, const Room& room, double wall) {
        const shape_t& shape = nearest->shape;
        double t;
        if (const cylinder_t* cylinder = shape.cylinder()) {
            const cylinder_t& c = *cylinder;
            const double dx = point.coord[0].value - c.x, dy = point.coord[1].value - c.y;
            const double r = std::sqrt(dx * dx + dy * dy);
            // On the axis (above or below the cylinder) no side faces the point.
            if (!(r > sea::epsilon)) return false;
            angle = {dx / r, dy / r};
            t = r - c.radius;
        } else if (const nprism_t* prism = shape.prism()) {
            t = turn_against_prism(*prism, point);
        } else {
            return false;
        }
        if (distance.value - sea::epsilon > t) return false;
        const double ac = std::fabs(angle.cosine), as = std::fabs(angle.sine);
        // The axis-aligned box round the turned cube must stay clear of
        // every other conductor.
        if ((ac + as) * t - sea::epsilon > bound) return false;
        // A window's side wall: in the plane the turned cube reaches
        // (|cos| + |sin|) t from its centre, so that reach, not the
        // difference of the two magnitudes, must stay inside the wall.
        if ((ac + as) * t - sea::epsilon > room()) return false;
        // Up and down the turned cube reaches t, to the absorbing floor and
        // ceiling.
        if (t - sea::epsilon > wall) return false;
        state = turned;
        distance = t;
        return true;
    }

    // The largest signed distance from the point to the line of a slanted
    // edge (positive outside an anticlockwise polygon), with `angle` set to
    // that edge's outward normal; -1e9 and `angle` untouched when every edge
    // is parallel to an axis, which the axis-aligned cube already fits. The
    // first of edges tied within the tolerance wins.
    double turn_against_prism(const nprism_t& prism, const point3& point) {
        double best = -1e9;
        const std::size_t n = prism.count < nprism_t::max_vertices ? prism.count : nprism_t::max_vertices;
        const double x = point.coord[0].value, y = point.coord[1].value;
        for (std::size_t i = 0; i < n; ++i) {
            const point2& a = prism.vertices[i];
            const point2& b = prism.vertices[i + 1 == n ? 0 : i + 1];
            const double ex = b.coord[0].value - a.coord[0].value, ey = b.coord[1].value - a.coord[1].value;
            if (std::fabs(ex) < sea::epsilon || std::fabs(ey) < sea::epsilon) continue;
            const double length = std::sqrt(ex * ex + ey * ey);
            const double s = ((x - a.coord[0].value) * ey - (y - a.coord[1].value) * ex) / length;
            if (s - sea::epsilon > best) {
                best = s;
                angle = {ey / length, -ex / length};
            }
        }
        return best;
    }
};

}  // namespace tolvar
