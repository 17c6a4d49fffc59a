// The window step of the preprocessing: the box that bounds every walk, its
// boundary kind, and the conductor measures read by the spatial index.
#include <set>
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

// Walks are reflected at the window of the file: the part of a conductor
// beyond it takes no charge, and the capacitance comes out wrong with no
// other sign. Every conductor block, of every net, must lie inside it.
void refuse_conductors_outside(const std::vector<wire_block*>& blocks,
                               const circuit_layout::window_def& win) {
    const cuboid_t& w = win.window;
    for (const wire_block* b : blocks) {
        const cuboid_t& box = b->shape.outer;
        bool inside = true;
        for (int i = 0; i < 3; ++i) inside = inside && !(box.min[i] < w.min[i]) && !(box.max[i] > w.max[i]);
        if (inside) continue;
        channel(logger::error)(
            "ERROR: (Geometry) block %s of net %s reaches beyond the window \"%s\": the block spans (%g, %g, "
            "%g) to (%g, %g, %g), the window (%g, %g, %g) to (%g, %g, %g). Walks are reflected at this "
            "window, so every conductor must lie inside it; widen the window or cut the conductor at it.",
            b->name.c_str(), b->net ? b->net->name.c_str() : "", win.name.c_str(), box.min.x().value,
            box.min.y().value, box.min.z().value, box.max.x().value, box.max.y().value, box.max.z().value,
            w.min.x().value, w.min.y().value, w.min.z().value, w.max.x().value, w.max.y().value,
            w.max.z().value)
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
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
            if (all_nets.size() < 2) {
                channel(logger::error)(
                    "ERROR: (Syntax) The number of conductors is at least two when applied Newman "
                    "boundary conditions.")
                    .write('\n')
                    .flush();
                throw sea::fatal_error("SYNTAX ERROR. \n");
            }
            refuse_conductors_outside(all_blocks, win);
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
    const double top = around.max.z();
    const double half_height = (layout_window.max.z() - layout_window.min.z()) * 0.5;
    const double reach = 10.0 * top < half_height - sea::epsilon ? half_height : 10.0 * top;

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
