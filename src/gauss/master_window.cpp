// A master's own window must reach some conductor that can end its walks:
// the box returned joins the window with the nearest block of a
// non-floating net other than the master, looked for straight above and
// below first, then outward in the four plan directions in growing slabs.

#include <vector>

#include "gauss/gaussian_surface.h"
#include "geometry/distance.h"

namespace tolvar {

using sea::epsilon;

namespace {

// The smallest box holding both a and b, taken axis by axis with tolerant comparisons.
cuboid_t joined(const cuboid_t& a, const cuboid_t& b) {
    cuboid_t r = a;
    for (int i = 0; i < 3; ++i) {
        r.min.coord[i] = sea::tolerant_min(r.min.coord[i], b.min.coord[i]);
        r.max.coord[i] = sea::tolerant_max(r.max.coord[i], b.max.coord[i]);
    }
    return r;
}

// A plan rectangle that always spans the full height of window w.
cuboid_t slab(double x0, double y0, double x1, double y1, const cuboid_t& w) {
    return {point3{x0, y0, w.min.coord[2]}, point3{x1, y1, w.max.coord[2]}};
}

}  // namespace

// Returns the window unchanged when there is no wire grid or it has no cells, when the master has
// no blocks, when a qualifying block already stands over or under the master, or when no candidate
// is found. master must not be null.
cuboid_t gaussian_surface::find_nearest_nofloating_net(const wire_net* master, cuboid_t window) const {
    if (wire_grid == nullptr || wire_grid->cell_count == 0 || master->blocks.empty()) return window;
    const cuboid_t& W = window;
    const cuboid_t& E = layout->raw.window.extended_box;
    // B is the bounding box of every master block. The front block seeds it, and joining it again
    // in the loop changes nothing.
    cuboid_t B = master->blocks.front()->shape.outer;
    for (const wire_block* b : master->blocks) B = joined(B, b->shape.outer);
    const double cx = (W.min.coord[0] + W.max.coord[0]) / 2.0;
    const double cy = (W.min.coord[1] + W.max.coord[1]) / 2.0;
    // Distances to candidates are measured from the window's centre C.
    const point3 C{cx, cy, (W.min.coord[2] + W.max.coord[2]) / 2.0};
    const double ex = W.max.coord[0] - W.min.coord[0];
    const double ey = W.max.coord[1] - W.min.coord[1];

    // A block counts only if it belongs to another net that is not floating, and its shape meets
    // the scanned region.
    auto qualifies = [&](const wire_block* b, const cuboid_t& region) {
        return b->net != master && b->net != nullptr && !b->net->floating && isIntersect(region, b->shape);
    };

    // Straight above or below the master.
    const cuboid_t column = slab(B.min.coord[0], B.min.coord[1], B.max.coord[0], B.max.coord[1], W);
    for (const wire_block* b : wire_grid->search_neighbor_by_cuboid(column))
        if (qualifies(b, column)) return W;

    double best = geometry_infinity;
    const wire_block* chosen = nullptr;
    const wire_block* at_once = nullptr;
    // Scans one slab; true when a block within half the window's extent
    // along the scan's axis ends the search.
    auto scan = [&](const cuboid_t& region, double extent) {
        for (const wire_block* b : wire_grid->search_neighbor_by_cuboid(region)) {
            if (!qualifies(b, region)) continue;
            const double h = manhattan_distance(C, b->shape);
            // For example, with a window 40 wide along the scan axis, a block 15 away is under 20,
            // so it is taken at once and the remaining directions are skipped.
            if (h < extent / 2.0 - epsilon) {
                at_once = b;
                return true;
            }
            if (h < best - epsilon) {
                best = h;
                chosen = b;
            }
        }
        return false;
    };
    // A window without width along an axis cannot step its slabs: each
    // direction along it then scans once.
    const double step_x = ex / 4.0, step_y = ey / 4.0;

    // -x
    if (B.min.coord[0].value - epsilon > E.min.coord[0].value) {
        // The first slab runs from the window's left edge to the master's left edge. Each round
        // extends it left by step_x and widens it in y by step_y. It stops at the first candidate,
        // at the extended box's left edge, or when the step is zero.
        double x0 = W.min.coord[0], y0 = W.min.coord[1], y1 = W.max.coord[1];
        const double x1 = B.min.coord[0];
        for (;;) {
            if (scan(slab(x0, y0, x1, y1, W), ex)) return joined(W, at_once->shape.outer);
            if (best < geometry_infinity) break;
            const double before = x0;
            x0 -= step_x;
            y0 -= step_y;
            y1 += step_y;
            if (!(before - epsilon > E.min.coord[0].value) || !(step_x > 0.0)) break;
        }
    }
    // -y
    {
        // The lower bound is the centre minus the best distance so far, clamped to the extended
        // box. No block beyond it could be nearer.
        double yl = cy - best;
        if (E.min.coord[1] - epsilon > yl) yl = E.min.coord[1];
        if (B.min.coord[1] - epsilon > yl) {
            double x0 = B.min.coord[0], x1 = B.max.coord[0], y0 = W.min.coord[1], y1 = B.min.coord[1];
            for (;;) {
                if (scan(slab(x0, y0, x1, y1, W), ey)) return joined(W, at_once->shape.outer);
                if (best < geometry_infinity) break;
                // Unlike -x, this slab slides down by step_y rather than growing, while it widens
                // in x.
                x0 -= step_y;
                x1 += step_y;
                y0 -= step_y;
                y1 -= step_y;
                if (!(y1 - epsilon > yl) || !(step_y > 0.0)) break;
            }
        }
    }
    // +x
    {
        // The upper bound is the nearer of the extended box's right edge and the centre plus the
        // best distance.
        double xu = E.max.coord[0] - epsilon;
        if (cx + best < E.max.coord[0] - epsilon) xu = cx + best - epsilon;
        if (xu > B.max.coord[0].value) {
            double x0 = B.max.coord[0], x1 = W.max.coord[0], y0 = W.min.coord[1], y1 = W.max.coord[1];
            for (;;) {
                if (scan(slab(x0, y0, x1, y1, W), ex)) return joined(W, at_once->shape.outer);
                if (best < geometry_infinity) break;
                // Each new slab begins where the last one ended.
                x0 = x1;
                x1 += step_x;
                y0 -= step_y;
                y1 += step_y;
                if (!(xu > x0) || !(step_x > 0.0)) break;
            }
        }
    }
    // +y
    {
        double yu = E.max.coord[1] - epsilon;
        if (cy + best < E.max.coord[1] - epsilon) yu = cy + best - epsilon;
        if (yu > B.max.coord[1].value) {
            double x0 = B.min.coord[0], x1 = B.max.coord[0], y0 = B.max.coord[1], y1 = W.max.coord[1];
            for (;;) {
                if (scan(slab(x0, y0, x1, y1, W), ey)) return joined(W, at_once->shape.outer);
                if (best < geometry_infinity) break;
                x0 -= step_y;
                x1 += step_y;
                y0 = y1;
                y1 += step_y;
                if (!(yu > y0) || !(step_y > 0.0)) break;
            }
        }
    }

    // No direction found a candidate, so the window is returned as it is.
    if (chosen == nullptr) return W;
    // The result also takes in a square of half-side best around the centre, over the window's
    // height. For example, cx = 0 and best = 30 give x from -30 to 30.
    cuboid_t result = joined(W, chosen->shape.outer);
    return joined(result, cuboid_t{point3{cx - best, cy - best, W.min.coord[2]},
                                   point3{cx + best, cy + best, W.max.coord[2]}});
}

}  // namespace tolvar
