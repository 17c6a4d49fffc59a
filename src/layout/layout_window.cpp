// The window step of the preprocessing: the box that bounds every walk, its
// boundary kind, and the conductor measures read by the spatial index.
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>
#include <vector>

#include "layout/circuit_layout.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {

using preprocessing::channel;

namespace {

constexpr double far_away = 1e9;

cuboid_t inside_out_box() {
    return {point3{far_away, far_away, far_away}, point3{-far_away, -far_away, -far_away}};
}

void widen_to_contain(cuboid_t& box, const cuboid_t& part) {
    for (int i = 0; i < 3; ++i) {
        box.min[i] = sea::tolerant_min(box.min[i], part.min[i]);
        box.max[i] = sea::tolerant_max(box.max[i], part.max[i]);
    }
}

cuboid_t widened(const cuboid_t& box, double by) {
    cuboid_t r = box;
    for (int i = 0; i < 3; ++i) {
        r.min[i] -= by;
        r.max[i] += by;
    }
    return r;
}

void write_box_line(sea::writer& w, const char* label, const cuboid_t& box) {
    w("%s", label);
    box.write_to(w);
    w.write('\n').flush();
}

bool reaches_beyond(const cuboid_t& box, const cuboid_t& window) {
    for (int i = 0; i < 3; ++i)
        if (box.min[i] < window.min[i] || box.max[i] > window.max[i]) return true;
    return false;
}

// The part of a convex anticlockwise polygon on the side of the line
// coordinate[axis] = at where sign * (coordinate - at) >= 0, in place.
void clip_polygon(std::vector<point2>& polygon, int axis, double at, double sign) {
    std::vector<point2> kept;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const point2& a = polygon[i];
        const point2& b = polygon[(i + 1) % n];
        const double da = sign * (a.coord[axis].value - at), db = sign * (b.coord[axis].value - at);
        if (da >= 0) kept.push_back(a);
        if ((da < 0) != (db < 0)) {
            // The crossing, with the cut coordinate set exactly.
            const double t = da / (da - db);
            point2 c;
            for (int k = 0; k < 2; ++k)
                c.coord[k] = a.coord[k].value + t * (b.coord[k].value - a.coord[k].value);
            c.coord[axis] = at;
            kept.push_back(c);
        }
    }
    // A vertex on the line comes back as a crossing too.
    std::vector<point2> distinct;
    for (const point2& p : kept)
        if (distinct.empty() ||
            !(p.coord[0] == distinct.back().coord[0] && p.coord[1] == distinct.back().coord[1]))
            distinct.push_back(p);
    while (distinct.size() > 1 && distinct.front().coord[0] == distinct.back().coord[0] &&
           distinct.front().coord[1] == distinct.back().coord[1])
        distinct.pop_back();
    polygon = std::move(distinct);
}

// The shape cut at the window; false when nothing of it is left inside.
bool cut_shape(shape_t& shape, const cuboid_t& w) {
    for (int i = 0; i < 3; ++i)
        if (!(sea::tolerant_min(shape.outer.max[i], w.max[i]) >
              sea::tolerant_max(shape.outer.min[i], w.min[i])))
            return false;
    return visit_primitive(
        shape,
        overloaded{
            [&](const cuboid_t& box) {
                cuboid_t cut = box;
                for (int i = 0; i < 3; ++i) {
                    if (cut.min[i] < w.min[i]) cut.min[i] = w.min[i];
                    if (cut.max[i] > w.max[i]) cut.max[i] = w.max[i];
                }
                shape = shape_t(cut);
                return true;
            },
            [&](const cylinder_t& c) {
                // A cylinder cut by a side face is no cylinder: its round
                // side stays whole, which changes nothing a walk meets, as
                // none passes the window; only its height is cut.
                sea::double_wrapper bottom = c.z - c.half_height, top = c.z + c.half_height;
                if (bottom < w.min.z()) bottom = w.min.z();
                if (top > w.max.z()) top = w.max.z();
                shape = shape_t(cylinder_t{c.x, c.y, 0.5 * (bottom + top), c.radius, 0.5 * (top - bottom)});
                return true;
            },
            [&](const nprism_t& p) {
                nprism_t cut = p;
                if (cut.z0 < w.min.z()) cut.z0 = w.min.z();
                if (cut.z1 > w.max.z()) cut.z1 = w.max.z();
                std::vector<point2> polygon(p.vertices, p.vertices + p.count);
                for (int axis = 0; axis < 2 && polygon.size() >= 3; ++axis) {
                    if (shape.outer.min[axis] < w.min[axis]) clip_polygon(polygon, axis, w.min[axis], 1.0);
                    if (polygon.size() >= 3 && shape.outer.max[axis] > w.max[axis])
                        clip_polygon(polygon, axis, w.max[axis], -1.0);
                }
                if (polygon.size() < 3) return false;
                // A piece of the layout has at most four vertices, and four
                // lines add at most four; a larger footprint keeps its side
                // whole, as a cylinder does.
                if (polygon.size() > nprism_t::max_vertices) {
                    shape = shape_t(cut);
                    return true;
                }
                cuboid_t bounds{{polygon[0].coord[0], polygon[0].coord[1], 0.0},
                                {polygon[0].coord[0], polygon[0].coord[1], 0.0}};
                cut.count = polygon.size();
                for (std::size_t i = 0; i < polygon.size(); ++i) {
                    cut.vertices[i] = polygon[i];
                    for (int k = 0; k < 2; ++k) {
                        bounds.min[k] = std::min(bounds.min[k].value, polygon[i].coord[k].value);
                        bounds.max[k] = std::max(bounds.max[k].value, polygon[i].coord[k].value);
                    }
                }
                for (int k = 0; k < 2; ++k)
                    if (!(bounds.max[k] > bounds.min[k])) return false;
                shape = shape_t(cut);
                return true;
            },
        });
}

}  // namespace

void circuit_layout::process_window(const result_printer&) {
    const configure& settings = preprocessing::settings_of(*this);
    sea::writer& debug = channel(logger::debug);

    cuboid_t conductors = inside_out_box();
    double footprint_sum = 0.0;
    std::set<std::string> layer_set;
    // Blocks share a few layers: each layer's name is added once.
    std::vector<char> layer_seen(raw.wire_block_layer_names.size(), 0);
    for (const wire_block* b : all_blocks) {
        if (ground && b->net == ground) continue;
        const cuboid_t& box = b->shape.outer;
        widen_to_contain(conductors, box);
        footprint_sum += (box.max.x() - box.min.x()) * (box.max.y() - box.min.y());
        const auto id = static_cast<std::size_t>(b->layer);
        if (b->layer >= 0 && id < layer_seen.size()) {
            if (layer_seen[id]) continue;
            layer_seen[id] = 1;
        }
        layer_set.insert(preprocessing::layer_name_of(*this, *b));
    }
    const double footprint =
        (conductors.max.x() - conductors.min.x()) * (conductors.max.y() - conductors.min.y());

    // The mean width counts wires only: no zero-width blocks, no substrate,
    // no cuboid that covers more than a fifth of the conductor footprint (a
    // plane), nothing narrower than the wire width.
    double width_sum = 0.0;
    int width_count = 0;
    for (const wire_block* b : all_blocks) {
        if (ground && b->net == ground) continue;
        const double w = preprocessing::block_width(b->shape);
        if (w + sea::epsilon < 1e-4) continue;
        if (preprocessing::layer_name_of(*this, *b) == "SUBSTRATE") continue;
        const cuboid_t& box = b->shape.outer;
        if (b->shape.cuboid() &&
            (box.max.x() - box.min.x()) * (box.max.y() - box.min.y()) - sea::epsilon > 0.2 * footprint)
            continue;
        if (wire_width - sea::epsilon > w) continue;
        width_sum += w;
        ++width_count;
    }
    mean_wire_width = width_count ? width_sum / width_count : wire_width;

    window_def& win = raw.window;
    win.extended_box = widened(conductors, 40.0 * wire_width);

    // Conductors flat in x or y have no footprint to fill (every block's
    // footprint is then zero as well): the ratio is 0 instead of 0 / 0.
    const double layer_count = layer_set.empty() ? 1.0 : static_cast<double>(layer_set.size());
    volume_ratio = footprint > 0.0 ? footprint_sum / (footprint * layer_count) : 0.0;
    debug("volume ratio: %.12f", volume_ratio).write('\n').flush();

    if (!settings.layout.auto_window && win.boundary != 0) {
        write_box_line(debug, "inputed window ", win.window);
        win.critical_box = conductors;
        if (win.boundary == 2) {
            debug("Neumann boundary condition applied\n\n");
            // Nets the window cut away count for nothing: walks between
            // reflecting walls end only on the conductors inside.
            const auto inside = std::count_if(all_nets.begin(), all_nets.end(),
                                              [](const wire_net* net) { return !net->blocks.empty(); });
            if (inside < 2) {
                channel(logger::error)(
                    "ERROR: (Syntax) The number of conductors is at least two when applied Newman "
                    "boundary conditions.")
                    .write('\n')
                    .flush();
                throw sea::fatal_error("SYNTAX ERROR. \n");
            }
            return;
        }
    }

    // A generated window replaces a Dirichlet one from the file: it lies one
    // conductor-box size (at most window_extension wire widths) around the
    // conductors.
    debug("Dirichlet boundary condition applied\n\n");
    win.boundary = 1;
    sea::double_wrapper largest = conductors.max.x() - conductors.min.x();
    const sea::double_wrapper y_side = conductors.max.y() - conductors.min.y();
    const sea::double_wrapper z_side = conductors.max.z() - conductors.min.z();
    if (y_side > largest) largest = y_side;
    if (z_side > largest) largest = z_side;
    const double extension = settings.layout.window_extension * wire_width;
    const double margin = largest > extension ? extension : largest.value;
    win.window = widened(conductors, margin);
    win.critical_box = widened(conductors, margin / 2);
    write_box_line(debug, "box of all conductor ", conductors);
    write_box_line(debug, "auto generated window ", win.window);
    write_box_line(debug, "auto generated critial box window ", win.critical_box);
}

circuit_layout::window_def circuit_layout::set_window_for_master(const wire_net* master) const {
    cuboid_t around = inside_out_box();
    for (const wire_block* b : master->blocks) widen_to_contain(around, b->shape.outer);
    const cuboid_t& layout_window = raw.window.window;
    // The height above the layout's floor, not above z = 0, so that the
    // layout moved as a whole keeps its windows and its capacitances. The
    // floor is the window's bottom: the floor of the problem a reflecting
    // window of the file poses, and in a generated window a grounded face
    // that every walk below the conductors can end on. The lowest conductor
    // would not do: with nothing beneath the master it measures the master's
    // own thickness and closes the walls in round it.
    const double height = around.max.z() - layout_window.min.z();
    const double half_height = (layout_window.max.z() - layout_window.min.z()) * 0.5;
    const double reach = 10.0 * height < half_height - sea::epsilon ? half_height : 10.0 * height;

    window_def result = raw.window;
    for (int i = 0; i < 2; ++i) {
        sea::double_wrapper lo = around.min[i] - reach, hi = around.max[i] + reach;
        if (lo < layout_window.min[i]) lo = layout_window.min[i];
        if (hi > layout_window.max[i]) hi = layout_window.max[i];
        result.window.min[i] = lo;
        result.window.max[i] = hi;
    }
    return result;
}

}  // namespace tolvar

namespace tolvar {

void circuit_layout::cut_at_window() {
    window_cuts.clear();
    const window_def& win = raw.window;
    if (win.boundary != 2 || preprocessing::settings_of(*this).layout.auto_window) return;
    std::vector<char> dropped(raw.block_store.size(), 0);
    bool any_dropped = false;
    std::size_t k = 0;
    for (wire_block& b : raw.block_store) {
        const std::size_t at = k++;
        if (!reaches_beyond(b.shape.outer, win.window)) continue;
        window_cuts.push_back({b.net, b.name, b.shape.outer, false});
        if (cut_shape(b.shape, win.window)) continue;
        window_cuts.back().dropped = true;
        dropped[at] = 1;
        any_dropped = true;
    }
    if (!any_dropped) return;
    // A block wholly outside leaves the store; the net lists, in store order,
    // are made again.
    std::deque<wire_block> kept;
    k = 0;
    // A kept piece of a written block continues the block before it only
    // where an earlier piece of its own block was kept.
    bool piece_kept = false;
    for (wire_block& b : raw.block_store) {
        if (!b.continues_written_block) piece_kept = false;
        if (dropped[k++]) continue;
        b.continues_written_block = b.continues_written_block && piece_kept;
        piece_kept = true;
        kept.push_back(std::move(b));
    }
    raw.block_store = std::move(kept);
    for (wire_net& net : raw.net_store) net.blocks.clear();
    for (wire_block& b : raw.block_store)
        if (b.net) b.net->blocks.push_back(&b);
}

void circuit_layout::check_window_cuts() const {
    if (window_cuts.empty()) return;
    const window_def& win = raw.window;
    const cuboid_t& w = win.window;
    const double s = length_scale;  // the message gives lengths as written
    const std::unordered_set<const wire_net*> master_set(masters.begin(), masters.end());
    for (const window_cut& cut : window_cuts) {
        if (!master_set.count(cut.net)) continue;
        const cuboid_t& box = cut.given;
        channel(logger::error)(
            "ERROR: (Geometry) block %s of net %s reaches beyond the window \"%s\": the block spans (%g, %g, "
            "%g) to (%g, %g, %g), the window (%g, %g, %g) to (%g, %g, %g). Walks are reflected at this "
            "window, so the part of a master beyond it would take no charge; widen the window.",
            cut.block.c_str(), cut.net->name.c_str(), win.name.c_str(), box.min.x().value / s,
            box.min.y().value / s, box.min.z().value / s, box.max.x().value / s, box.max.y().value / s,
            box.max.z().value / s, w.min.x().value / s, w.min.y().value / s, w.min.z().value / s,
            w.max.x().value / s, w.max.y().value / s, w.max.z().value / s)
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    // Blocks cut at the window, blocks wholly outside it, and the nets that
    // kept no block inside: each kind is named by its first and counted.
    const window_cut* first_cut = nullptr;
    const window_cut* first_dropped = nullptr;
    unsigned long cut_count = 0, dropped_count = 0;
    for (const window_cut& cut : window_cuts) {
        const window_cut*& first = cut.dropped ? first_dropped : first_cut;
        if (first == nullptr) first = &cut;
        ++(cut.dropped ? dropped_count : cut_count);
    }
    std::unordered_set<const wire_net*> vanished;
    const wire_net* first_vanished = nullptr;
    for (const window_cut& cut : window_cuts)
        if (cut.dropped && cut.net && cut.net->blocks.empty() && vanished.insert(cut.net).second &&
            first_vanished == nullptr)
            first_vanished = cut.net;
    const auto net_of = [](const window_cut& cut) { return cut.net ? cut.net->name.c_str() : ""; };
    sea::writer& warn = channel(logger::warn);
    warn("WARNING: (Geometry)");
    if (cut_count == 1)
        warn(" block %s of net %s reaches beyond the reflecting window \"%s\" and is cut at it.",
             first_cut->block.c_str(), net_of(*first_cut), win.name.c_str());
    else if (cut_count > 1)
        warn(
            " %lu conductor blocks reach beyond the reflecting window \"%s\" and are cut at it, the first "
            "block %s of net %s.",
            cut_count, win.name.c_str(), first_cut->block.c_str(), net_of(*first_cut));
    if (dropped_count == 1)
        warn(" %s %s of net %s lies wholly outside the reflecting window \"%s\" and is dropped.",
             cut_count == 0 ? "block" : "Block", first_dropped->block.c_str(), net_of(*first_dropped),
             win.name.c_str());
    else if (dropped_count > 1)
        warn(
            " %lu conductor blocks lie wholly outside the reflecting window \"%s\" and are dropped, the "
            "first block %s of net %s.",
            dropped_count, win.name.c_str(), first_dropped->block.c_str(), net_of(*first_dropped));
    if (vanished.size() == 1)
        warn(" Net %s has no block left inside the window and is no part of the run.",
             first_vanished->name.c_str());
    else if (vanished.size() > 1)
        warn(" %lu nets have no block left inside the window and are no part of the run, the first net %s.",
             static_cast<unsigned long>(vanished.size()), first_vanished->name.c_str());
    warn(" Walks are reflected at this window and never meet the part beyond.").write('\n').flush();
}

}  // namespace tolvar
