// Operations on the conformal dielectric blocks: the blocks that are no
// stratified layer and that the walkers treat as regions of their own
// permittivity inside the stack.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "layout/circuit_layout.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/logger.h"

namespace tolvar {

using preprocessing::channel;

namespace {

// Conformal boxes may stick out of their layer by this much and still be
// folded into it.
constexpr double layer_slack = 2e-5;

double permittivity_of(const medium_block& b) { return b.medium ? b.medium->permittivity : 1.0; }

double extent(const cuboid_t& box, int axis) { return box.max[axis] - box.min[axis]; }

double volume_of(const cuboid_t& box) { return extent(box, 0) * extent(box, 1) * extent(box, 2); }

// Whether two boxes are apart on some axis by more than 1e-10.
bool apart(const cuboid_t& a, const cuboid_t& b) {
    for (int i = 0; i < 3; ++i)
        if (sea::tolerant_max(b.min[i] - a.max[i], a.min[i] - b.max[i]) - sea::epsilon > 0) return true;
    return false;
}

bool inside(const cuboid_t& inner, const cuboid_t& outer) {
    for (int i = 0; i < 3; ++i)
        if (!(inner.min[i] >= outer.min[i] && inner.max[i] <= outer.max[i])) return false;
    return true;
}

// Whether the box lies beyond the plane of some face of the window, touching
// it at most. Walks fold back at a reflecting window and see the mirror image
// of its inside beyond each face, never what the layout puts there.
bool beyond_a_face(const cuboid_t& box, const cuboid_t& window) {
    for (int i = 0; i < 3; ++i)
        if (box.max[i] <= window.min[i] || box.min[i] >= window.max[i]) return true;
    return false;
}

// Whether the union of the boxes covers the box. Each box is cut away from
// what is left uncovered, which is kept as at most six boxes per cut; slivers
// thinner than 1e-10 count as covered. Past `most_pieces` uncovered pieces
// the answer is no, which only keeps a block that might have been set aside.
bool covered(const cuboid_t& box, const std::vector<cuboid_t>& cover) {
    constexpr std::size_t most_pieces = 4096;
    std::vector<cuboid_t> left{box}, next;
    for (const cuboid_t& c : cover) {
        next.clear();
        for (cuboid_t rest : left) {
            bool meets = true;
            for (int i = 0; i < 3; ++i)
                meets = meets &&
                        sea::tolerant_min(rest.max[i], c.max[i]) > sea::tolerant_max(rest.min[i], c.min[i]);
            if (!meets) {
                next.push_back(rest);
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                if (rest.min[i] < c.min[i]) {
                    cuboid_t slab = rest;
                    slab.max[i] = c.min[i];
                    next.push_back(slab);
                    rest.min[i] = c.min[i];
                }
                if (rest.max[i] > c.max[i]) {
                    cuboid_t slab = rest;
                    slab.min[i] = c.max[i];
                    next.push_back(slab);
                    rest.max[i] = c.max[i];
                }
            }
        }
        if (next.size() > most_pieces) return false;
        left.swap(next);
        if (left.empty()) return true;
    }
    return left.empty();
}

// Whether the solid of one net's blocks among `near` holds the box: one
// block, or several that abut or overlap (a wire written as segments, a via
// into its wire).
bool inside_one_net(const cuboid_t& box, const std::vector<const wire_block*>& near) {
    std::vector<const wire_net*> nets;
    for (const wire_block* c : near)
        if (std::find(nets.begin(), nets.end(), c->net) == nets.end()) nets.push_back(c->net);
    std::vector<cuboid_t> solids;
    for (const wire_net* net : nets) {
        solids.clear();
        for (const wire_block* c : near)
            if (c->net == net)
                for (const cuboid_t& solid : c->shape.inner_boxes()) solids.push_back(solid);
        if (covered(box, solids)) return true;
    }
    return false;
}

// Whether permittivities a and b lie within the factor f of each other, up
// to the margin of same_permittivity (tiny permittivities are all within
// 1e-10 of each other).
bool close_permittivity(double a, double b, double f) {
    double const margin = sea::epsilon * std::min(1.0, std::max(std::fabs(a), std::fabs(b)));
    return a - margin <= f * b && b - margin <= f * a;
}

}  // namespace

std::vector<const medium_block*> circuit_layout::conformal_blocks() const {
    std::vector<const medium_block*> conformal;
    for (const medium_block* b : medium_blocks)
        if (!b->stratified && b->conformal_index != 0) conformal.push_back(b);
    return conformal;
}

std::size_t circuit_layout::set_aside_unreachable_media(const block_search& near) {
    const cuboid_t& win = raw.window.window;
    const bool reflecting = raw.window.boundary == 2;
    std::unordered_set<const medium_block*> set_aside;
    std::size_t conformal_left = 0;
    // Without dielectric handling the layout lists no dielectric block.
    if (medium_blocks.empty()) return 0;
    for (medium_block& block : raw.medium_block_store) {
        medium_block* b = &block;
        if (b->stratified) continue;
        // A block folded into its layer (index 0) stays a conformal block of
        // the layout.
        bool unreachable = false;
        if (b->conformal_index != 0) {
            const cuboid_t& box = b->shape.outer;
            // A block that only touches a face of an absorbing window still
            // meets the walks on that face; beyond a reflecting one it is
            // never seen.
            unreachable = reflecting ? beyond_a_face(box, win) : apart(box, win);
            if (!unreachable && near) unreachable = inside_one_net(box, near(box));
        }
        if (!unreachable) {
            ++conformal_left;
            continue;
        }
        b->conformal_index = 0;
        set_aside.insert(b);
    }
    if (set_aside.empty()) return 0;

    // A medium stays while one of its blocks does.
    std::erase_if(media, [&](const medium_net* m) {
        return !m->blocks.empty() &&
               std::all_of(m->blocks.begin(), m->blocks.end(),
                           [&](const medium_block* b) { return set_aside.count(b) != 0; });
    });
    if (conformal_left == 0) has_conformal = false;
    preprocessing::measure_conformal_blocks(*this);
    channel(logger::debug)("conformal blocks no walk can meet: %lu",
                           static_cast<unsigned long>(set_aside.size()))
        .write('\n')
        .flush();
    return set_aside.size();
}

void circuit_layout::discard_conf_medium(std::vector<medium_tag>& tags) {
    const configure& settings = preprocessing::settings_of(*this);
    if (!has_conformal || !settings.layout.adj_conf) return;
    const double factor = settings.layout.adj_conf_factor;

    std::vector<medium_block*> pending;
    for (medium_block& b : raw.medium_block_store) {
        if (b.conformal_index == 0) continue;
        if (b.shape.prism() || b.shape.cylinder()) {
            channel(logger::debug)(
                "There are some nprism or cylinder conformal dielectric, 'adj conf' closed.")
                .write('\n')
                .flush();
            return;
        }
        pending.push_back(&b);
    }
    std::stable_sort(pending.begin(), pending.end(), [](const medium_block* a, const medium_block* b) {
        return a->shape.outer.min.z() < b->shape.outer.min.z();
    });

    const cuboid_t& win = raw.window.window;
    for (medium_tag& tag : tags) {
        const double b = tag.bottom, t = tag.top, e = tag.permittivity;

        // Candidates: blocks that reach into the layer. Blocks are sorted by
        // their bottoms, so the scan ends at the first one above the layer;
        // one wholly below it is below every later layer too and is dropped.
        // A block that reaches through several layers is a candidate in each.
        std::vector<medium_block*> candidates;
        auto keep = pending.begin();
        auto scan = pending.begin();
        for (; scan != pending.end(); ++scan) {
            const double z0 = (*scan)->shape.outer.min.z(), z1 = (*scan)->shape.outer.max.z();
            if (z0 - sea::epsilon > t - layer_slack) break;
            if (z1 + layer_slack < b - sea::epsilon) continue;  // dropped
            *keep++ = *scan;
            // A block folded into an earlier layer or hidden in another block
            // is no conformal block any more.
            if ((*scan)->conformal_index == 0) continue;
            if (z1 > b + layer_slack + sea::epsilon &&
                (z0 + layer_slack < t - sea::epsilon || z0 < b - sea::epsilon))
                candidates.push_back(*scan);
        }
        keep = std::copy(scan, pending.end(), keep);
        pending.erase(keep, pending.end());
        if (candidates.empty()) continue;

        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const medium_block* x, const medium_block* y) {
                             return x->conformal_index < y->conformal_index;
                         });
        // Removed entries become null; a block decided in more than one turn
        // (as the container of another candidate and in its own turn) counts
        // once, by its last decision.
        std::vector<std::pair<medium_block*, bool>> decided;  // block, folded into the layer
        const auto decide = [&decided](medium_block* block, bool folded) {
            for (auto& d : decided)
                if (d.first == block) {
                    d.second = folded;
                    return;
                }
            decided.emplace_back(block, folded);
        };
        const std::size_t n = candidates.size();
        std::vector<std::size_t> contained, overlapping;
        for (std::size_t i = 0; i < n; ++i) {
            if (!candidates[i]) continue;
            std::size_t u = i;
            contained.clear();
            overlapping.clear();
            for (std::size_t j = 0; j < n; ++j) {
                if (j == u || !candidates[j]) continue;
                const cuboid_t& x = candidates[j]->shape.outer;
                const cuboid_t& y = candidates[u]->shape.outer;
                if (apart(x, y)) continue;
                if (inside(x, y)) {
                    contained.push_back(j);
                } else if (inside(y, x)) {
                    contained.push_back(j);
                    u = j;  // later comparisons are made against the larger block
                } else {
                    overlapping.push_back(j);
                }
            }
            if (u != i) {
                channel(logger::debug)(
                    "Geometrically The higher priority conformal contain lower priority conformal.")
                    .write('\n')
                    .flush();
                candidates[i]->conformal_index = 0;
                candidates[i] = nullptr;
                for (std::size_t k : contained) {
                    if (k == u || !candidates[k]) continue;
                    candidates[k]->conformal_index = 0;
                    candidates[k] = nullptr;
                }
                contained.clear();
            }

            medium_block* y = candidates[u];
            const double ey = permittivity_of(*y);
            const cuboid_t& box = y->shape.outer;
            bool accepted = close_permittivity(e, ey, factor) && box.min.z() >= b - layer_slack &&
                            box.max.z() - sea::epsilon <= t + layer_slack;
            // Tolerant containment is not transitive, so an entry removed above
            // can still be listed here; removed entries take no part.
            for (const auto* list : {&contained, &overlapping})
                for (std::size_t k : *list)
                    if (accepted && candidates[k] &&
                        !close_permittivity(e, permittivity_of(*candidates[k]), factor))
                        accepted = false;
            for (std::size_t k : contained) {
                if (!candidates[k]) continue;
                if (accepted) candidates[k]->conformal_index = 0;
                candidates[k] = nullptr;
            }
            decide(y, accepted);
        }

        bool any_folded = false;
        for (const auto& d : decided) any_folded = any_folded || d.second;
        if (!any_folded) continue;
        // The layer's permittivity becomes the volume mean over the part of
        // the layer that no kept block occupies; folded blocks weigh 1.1.
        const double thickness = t - b;
        double volume = extent(win, 0) * extent(win, 1) * thickness;
        double folded_volume = 0.0, weighted = 0.0;
        for (const auto& [block, folded] : decided) {
            const cuboid_t& box = block->shape.outer;
            if (folded) {
                block->conformal_index = 0;
                if (!block->shape.cuboid()) continue;
                folded_volume += volume_of(box);
                weighted += volume_of(box) * permittivity_of(*block) * 1.1;
            } else if (block->shape.cuboid()) {
                double h = extent(box, 2);
                if (h - sea::epsilon > thickness) h = thickness;
                volume -= extent(box, 0) * extent(box, 1) * h;
            }
        }
        // Kept blocks filling the whole layer leave no volume to average over.
        if (volume > 0.0) tag.permittivity = (weighted + (volume - folded_volume) * e) / volume;
    }
}

void circuit_layout::merge_conf_medium() {
    channel(logger::debug)("into Merge conformal medium ...").write('\n').flush();
    std::vector<medium_block*> merging;
    for (medium_block& b : raw.medium_block_store)
        if (b.shape.cuboid() && b.conformal_index != 0) merging.push_back(&b);
    if (merging.size() < 2) return;
    const auto by_index_descending = [](const medium_block* a, const medium_block* b) {
        return a->conformal_index > b->conformal_index;
    };
    std::stable_sort(merging.begin(), merging.end(), by_index_descending);

    // Boxes of equal permittivity that abut along an axis (gap at most 1e-4)
    // and agree on the other two axes within 2e-4 become one box.
    constexpr double abutting_gap = 1e-4;
    constexpr double cross_slack = 2e-4 + sea::epsilon;
    for (int axis = 0; axis < 3; ++axis) {
        std::stable_sort(merging.begin(), merging.end(),
                         [axis](const medium_block* a, const medium_block* b) {
                             return a->shape.outer.min[axis] < b->shape.outer.min[axis];
                         });
        std::size_t merges = 0;
        for (std::size_t p = 0; p < merging.size(); ++p) {
            medium_block& into = *merging[p];
            if (into.conformal_index == 0) continue;
            cuboid_t bounds = into.shape.outer;
            for (std::size_t q = p + 1; q < merging.size(); ++q) {
                medium_block& other = *merging[q];
                if (other.conformal_index == 0) continue;
                if (!same_permittivity(permittivity_of(other), permittivity_of(into))) continue;
                const cuboid_t& ob = other.shape.outer;
                bool aligned = true;
                for (int c = 0; c < 3; ++c) {
                    if (c == axis) continue;
                    if (std::fabs(ob.min[c] - bounds.min[c]) > cross_slack ||
                        std::fabs(ob.max[c] - bounds.max[c]) > cross_slack)
                        aligned = false;
                }
                if (!aligned) continue;
                const double gap =
                    sea::tolerant_max(ob.min[axis] - bounds.max[axis], bounds.min[axis] - ob.max[axis]);
                if (gap - sea::epsilon > abutting_gap || gap < -sea::epsilon) break;
                bounds.min[axis] = sea::tolerant_min(bounds.min[axis], ob.min[axis]);
                bounds.max[axis] = sea::tolerant_max(bounds.max[axis], ob.max[axis]);
                for (int c = 0; c < 3; ++c) {
                    if (c == axis) continue;
                    bounds.min[c] = (bounds.min[c] + ob.min[c]) * 0.5;
                    bounds.max[c] = (bounds.max[c] + ob.max[c]) * 0.5;
                }
                into.conformal_index = std::max(into.conformal_index, other.conformal_index);
                other.conformal_index = 0;
                ++merges;
            }
            const cuboid_t& stored = into.shape.outer;
            bool changed = false;
            for (int c = 0; c < 3; ++c)
                changed = changed || stored.min[c] != bounds.min[c] || stored.max[c] != bounds.max[c];
            if (!changed) continue;
            // A cuboid shape is its box: keep every box of the shape on it.
            into.shape.inner = into.shape.outer = bounds;
            into.shape.set_boxes({bounds}, {bounds});
        }
        std::stable_sort(merging.begin(), merging.end(), by_index_descending);
        merging.resize(merging.size() - merges);
    }
}

shape_t circuit_layout::cut_confbox(unsigned long k, medium_block& block) {
    const int cuts = preprocessing::settings_of(*this).layout.ncuts;
    const double n = cuts < 1 ? 1.0 : cuts;   // no cut at all is one slice
    const cuboid_t& box = block.shape.outer;  // the cuboid itself for a box
    const double height = box.max.z() - box.min.z();
    const double slice = static_cast<double>(k);
    // Each slice is inset on its four sides by the side slope over the
    // distance from its middle to the box's middle height.
    const double inset = (n - 2 * slice + 1) * height * block.value / (2 * n);
    return shape_t(
        cuboid_t{point3{box.min.x() + inset, box.min.y() + inset, box.min.z() + (slice - 1) * height / n},
                 point3{box.max.x() - inset, box.max.y() - inset, box.min.z() + slice * height / n}});
}

}  // namespace tolvar
