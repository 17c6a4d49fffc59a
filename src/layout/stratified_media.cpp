// The dielectric step of the preprocessing: stratified media (plate media and
// full-window "_plate" blocks) become the layer stack, every other dielectric
// block is numbered as a conformal block.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "layout/circuit_layout.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {

using preprocessing::channel;

namespace {

constexpr double far_away = 1e9;
// Stratified media may miss each other and the window faces by this much;
// such gaps are closed, wider ones refused.
constexpr double closable_gap = 1e-4 + sea::epsilon;

double permittivity_of(const medium_block& b) { return b.medium ? b.medium->permittivity : 1.0; }

const std::string& medium_name_of(const medium_block& b) {
    static const std::string none;
    return b.medium ? b.medium->name : none;
}

bool is_non_vacuum(double permittivity) { return permittivity > 1.0 + sea::epsilon; }

void raise_to(double& value, sea::double_wrapper height) {
    if (height > value) value = height;
}

void lower_to(double& value, sea::double_wrapper height) {
    if (height < value) value = height;
}

[[noreturn]] void geometry_failure() { throw sea::fatal_error("GEOMETRY ERROR.\n"); }

void error_line(const char* text) { channel(logger::error)("%s", text).write('\n').flush(); }

// After the window step, a Dirichlet window is always one the step generated
// around the conductors. A stratified stack made for the window of the file
// then no longer fits; say why and what to change.
void explain_generated_window(const circuit_layout& layout) {
    const circuit_layout::window_def& win = layout.raw.window;
    if (win.boundary != 1) return;
    sea::writer& w = channel(logger::error);
    // As written: the window is stored in the walked unit.
    point3 low = win.window.min, high = win.window.max;
    for (int a = 0; a < 3; ++a) {
        low.coord[a] = low.coord[a].value / layout.length_scale;
        high.coord[a] = high.coord[a].value / layout.length_scale;
    }
    w("The window was generated around the conductors, from ");
    low.write_to(w);
    w(" to ");
    high.write_to(w);
    w(": a file window marked \"dirichlet\", a file without a window and the option --auto-window all lead "
      "to a "
      "generated window. To keep the window of the file, give it without \"dirichlet\" (Neumann kind) and "
      "run "
      "without --auto-window; otherwise make the stratified dielectrics fill the generated window.")
        .write('\n')
        .flush();
}

[[noreturn]] void stratified_block_failure(const circuit_layout& layout, const char* first_line,
                                           const medium_block& b) {
    error_line(first_line);
    sea::writer& info = channel(logger::info);
    info("medium name: %s", medium_name_of(b).c_str()).write('\n');
    info("medium shape: ");
    b.shape.write_to(info);
    info.write('\n').flush();
    explain_generated_window(layout);
    geometry_failure();
}

[[noreturn]] void stack_end_failure(const circuit_layout& layout, const char* first_line, double stack_bottom,
                                    double stack_top) {
    error_line(first_line);
    if (layout.raw.window.boundary == 1) {
        const cuboid_t& win = layout.raw.window.window;
        channel(logger::error)(
            "The stratified dielectrics reach from z = %.12f to z = %.12f; the window from z = "
            "%.12f to z = %.12f.",
            stack_bottom / layout.length_scale, stack_top / layout.length_scale,
            win.min.z().value / layout.length_scale, win.max.z().value / layout.length_scale)
            .write('\n')
            .flush();
        explain_generated_window(layout);
    }
    geometry_failure();
}

// The lowest and highest boundary of the stack must lie on the window's
// bottom and top faces, within the closable gap; they are then put on them.
void fit_stack_ends(const circuit_layout& layout, sea::double_wrapper& bottom, sea::double_wrapper& top) {
    const cuboid_t& win = layout.raw.window.window;
    if (std::fabs(bottom - win.min.z()) > closable_gap)
        stack_end_failure(layout,
                          "ERROR: (Geometry) the bottom stratified dielectric does not full of the window "
                          "bottom.",
                          bottom, top);
    if (std::fabs(top - win.max.z()) > closable_gap)
        stack_end_failure(layout,
                          "ERROR: (Geometry) the top stratified dielectric does not full of the window top.",
                          bottom, top);
    bottom = win.min.z();
    top = win.max.z();
}

bool lower_bottom(const medium_tag& a, const medium_tag& b) { return a.bottom < b.bottom; }

// No walk goes beyond the window: it ends at the faces of a generated window
// and folds back at those of a reflecting one. A stratified layer is
// therefore cut at the window's bottom and top; one wholly outside keeps no
// thickness, and so no part in the stack or in its summary heights.
double into_window(double z, const cuboid_t& win) {
    return std::min(std::max(z, win.min.z().value), win.max.z().value);
}

medium_tag cut_at_window(const medium_tag& t, const cuboid_t& win) {
    return medium_tag(into_window(t.bottom, win), into_window(t.top, win), t.permittivity);
}

bool has_thickness(const medium_tag& t) { return t.top > t.bottom; }

// A stratified layer of permittivity `eps` that reaches into the window
// raises the dielectric and stratified tops and lowers the dielectric
// bottom to its part inside.
void count_stratified_layer(circuit_layout& layout, const medium_tag& written, double eps) {
    const medium_tag inside = cut_at_window(written, layout.raw.window.window);
    if (!is_non_vacuum(eps) || !has_thickness(inside)) return;
    raise_to(layout.dielectric_top, inside.top);
    raise_to(layout.stratified_top, inside.top);
    lower_to(layout.dielectric_bottom, inside.bottom);
}

// Thickness over the sum of thickness / permittivity: the permittivity of
// layers in series.
medium_tag series_layer(std::vector<medium_tag>::const_iterator first,
                        std::vector<medium_tag>::const_iterator last) {
    double resistance = 0.0;
    for (auto t = first; t != last; ++t) resistance += (t->top - t->bottom) / t->permittivity;
    const double bottom = first->bottom, top = (last - 1)->top;
    return medium_tag(bottom, top, (top - bottom) / resistance);
}

// Permittivities are relative, and a layout may state them in any unit:
// capacitances scale with them. But the run forms numbers in proportion to a
// permittivity and to its inverse (start-point densities and their weights),
// sums of their squares over up to 1e18 draws (the normaliser's noise), and
// capacitances of eps0 x eps x a length of 1e-3 to 2e9 um; all must be
// normal doubles (2.2e-308 to 1.8e308). Between these ends they lie within
// 1e-260 and 1e260. Beyond them a capacitance may print as 0 (1e-308), the
// inverse of a subnormal is infinite and the walks never end (1e-310), and
// the squares leave the range from about 1e-154 and 1e154 on.
constexpr double lowest_permittivity = 1e-100;
constexpr double highest_permittivity = 1e100;

// Start-point densities and transition weights scale with the permittivity:
// one of 0 or below means nothing physical, and with it no start point would
// ever be accepted; one outside the range above is refused as well.
void refuse_permittivities_out_of_range(const circuit_layout& layout) {
    auto const check = [](const std::string& medium, double eps) {
        if (!(eps > 0)) {
            channel(logger::error)("ERROR: (Geometry) medium %s: permittivity %g is not above 0.",
                                   medium.c_str(), eps)
                .write('\n')
                .flush();
            geometry_failure();
        }
        if (eps >= lowest_permittivity && eps <= highest_permittivity) return;
        channel(logger::error)(
            "ERROR: (Geometry) medium %s: permittivity %g lies outside %g to %g, where the capacitances it "
            "gives, and the squares the run forms of them, leave the normal range of doubles; give "
            "permittivities relative to vacuum.",
            medium.c_str(), eps, lowest_permittivity, highest_permittivity)
            .write('\n')
            .flush();
        geometry_failure();
    };
    for (const circuit_layout::plate_medium& p : layout.raw.plate_media) check(p.name, p.diel);
    for (const medium_net& m : layout.raw.medium_store)
        if (!m.blocks.empty()) check(m.name, m.permittivity);
}

// Plate media stack up in file order, each from the top of the one below;
// each becomes a tag.
void stack_plate_media(circuit_layout& layout, std::vector<medium_tag>& tags) {
    sea::double_wrapper bottom = layout.raw.window.window.min.z();
    const circuit_layout::plate_medium* below = nullptr;
    for (const circuit_layout::plate_medium& p : layout.raw.plate_media) {
        if (below && !(p.z_top - sea::epsilon > below->z_top)) {
            channel(logger::error)(
                "ERROR: (Geometry) plate medium %s: z_top %.12f does not lie above z_top %.12f of "
                "plate medium %s, listed before it; plate media are stacked from the bottom up "
                "in file order.",
                p.name.c_str(), p.z_top / layout.length_scale, below->z_top / layout.length_scale,
                below->name.c_str())
                .write('\n')
                .flush();
            geometry_failure();
        }
        tags.emplace_back(bottom, p.z_top, p.diel);
        count_stratified_layer(layout, tags.back(), p.diel);
        bottom = p.z_top;
        below = &p;
    }
}

// A dielectric block whose medium name ends in "_plate" (and holds no '@')
// is stratified: it must be a box over the whole window, and becomes a tag.
// Every other block is conformal and gets the priority of its name. Returns
// the count of stratified blocks.
std::size_t sort_medium_blocks(circuit_layout& layout, std::vector<medium_tag>& tags) {
    const cuboid_t& win = layout.raw.window.window;
    std::size_t stratified_count = 0;
    for (medium_block& b : layout.raw.medium_block_store) {
        const double eps = permittivity_of(b);
        const std::string& name = medium_name_of(b);
        const cuboid_t& box = b.shape.outer;
        if (name.find('@') != std::string::npos || !endswith(name, "_plate")) {
            if (is_non_vacuum(eps)) {
                raise_to(layout.dielectric_top, box.max.z());
                lower_to(layout.dielectric_bottom, box.min.z());
            }
            b.priority = conformal_priority(name);
            continue;
        }
        if (!b.shape.cuboid())
            stratified_block_failure(layout, "ERROR: (Geometry) stratified dielectrics must be cuboid.", b);
        if (box.min.x() != win.min.x() || box.min.y() != win.min.y())
            stratified_block_failure(
                layout,
                "ERROR: (Geometry) stratified dielectrics left bottom point does not lay on window boundary.",
                b);
        if (box.max.x() != win.max.x() || box.max.y() != win.max.y())
            stratified_block_failure(
                layout,
                "ERROR: (Geometry) stratified dielectrics right top point does not lay on window boundary.",
                b);
        tags.emplace_back(box.min.z(), box.max.z(), eps);
        b.stratified = true;
        count_stratified_layer(layout, tags.back(), eps);
        ++stratified_count;
    }
    return stratified_count;
}

// The boundaries of the tags, cut at the window and sorted, with the
// stack's ends put on the window's faces. Consecutive tags must meet, up to
// a closable gap, also beyond the window: the stack as written is checked.
// Every boundary then lies between two slabs.
std::vector<sea::double_wrapper> stack_bounds(const circuit_layout& layout,
                                              const std::vector<medium_tag>& tags) {
    std::vector<sea::double_wrapper> bounds;
    for (const medium_tag& t : tags) {
        if (!bounds.empty()) {
            if (std::fabs(t.bottom - bounds.back()) > closable_gap) {
                error_line("ERROR: (Geometry) Gap or overlap exists between stratified dielectircs.");
                channel(logger::error)("next bt: %.12f; last tp: %.12f", t.bottom.value, bounds.back().value)
                    .write('\n')
                    .flush();
                geometry_failure();
            }
            bounds.back() = t.bottom;
        }
        bounds.push_back(t.bottom);
        bounds.push_back(t.top);
    }
    for (sea::double_wrapper& z : bounds) z = into_window(z, layout.raw.window.window);
    std::stable_sort(bounds.begin(), bounds.end(),
                     [](sea::double_wrapper a, sea::double_wrapper b) { return a < b; });
    fit_stack_ends(layout, bounds.front(), bounds.back());
    return bounds;
}

// A slab between two boundaries takes the permittivity of the last tag that
// holds its middle: later media win over earlier ones.
std::vector<medium_tag> slabs_between(const std::vector<sea::double_wrapper>& bounds,
                                      const std::vector<medium_tag>& tags) {
    std::vector<medium_tag> slabs;
    sea::double_wrapper previous = bounds.front(), current = bounds.front();
    for (const sea::double_wrapper v : bounds) {
        if (v == current) continue;
        current = v;
        const double middle = (v + previous) * 0.5;
        for (auto t = tags.rbegin(); t != tags.rend(); ++t) {
            if (!(t->bottom.value < middle - sea::epsilon && middle < t->top.value - sea::epsilon)) continue;
            slabs.emplace_back(previous, v, t->permittivity);
            previous = v;
            break;
        }
    }
    return slabs;
}

// Neighbouring slabs of one permittivity become one layer.
std::vector<medium_tag> join_equal_slabs(const std::vector<medium_tag>& slabs) {
    std::vector<medium_tag> stack;
    if (slabs.empty()) return stack;
    medium_tag joined = slabs.front();
    for (auto s = slabs.begin() + 1; s != slabs.end(); ++s) {
        if (same_permittivity(s->permittivity, joined.permittivity)) {
            joined.top = s->top;
        } else {
            stack.push_back(joined);
            joined = *s;
        }
    }
    stack.push_back(joined);
    return stack;
}

// A reflecting window acts as a mirror: the stack continues with its images
// in the window's bottom and top faces.
std::vector<medium_tag> mirrored_in_window(const std::vector<medium_tag>& stack, const cuboid_t& win) {
    const double zmin = win.min.z(), zmax = win.max.z();
    std::vector<medium_tag> mirrored;
    for (const medium_tag& s : stack) {
        mirrored.push_back(s);
        mirrored.emplace_back(2 * zmin - s.top, 2 * zmin - s.bottom, s.permittivity);
        mirrored.emplace_back(2 * zmax - s.top, 2 * zmax - s.bottom, s.permittivity);
    }
    return mirrored;
}

// The layer stack the tags make, bottom to top only once sorted: empty
// without tags.
std::vector<medium_tag> stack_of_tags(const circuit_layout& layout, const std::vector<medium_tag>& tags) {
    const cuboid_t& win = layout.raw.window.window;
    std::vector<medium_tag> inside;
    for (const medium_tag& t : tags) inside.push_back(cut_at_window(t, win));
    std::vector<medium_tag> stack;
    if (tags.size() >= 2) {
        stack = join_equal_slabs(slabs_between(stack_bounds(layout, tags), inside));
        if (layout.raw.window.boundary == 2) stack = mirrored_in_window(stack, win);
    } else if (tags.size() == 1) {
        medium_tag only = inside.front();
        fit_stack_ends(layout, only.bottom, only.top);
        stack.push_back(only);
    }
    return stack;
}

// A medium no walk can meet: one of plate media, or of stratified blocks
// only, whose layers all lie beyond the window. A medium of no block and no
// plate medium stays. `tags` begin with those of the plate media.
bool wholly_beyond_window(const circuit_layout& layout, const medium_net& m,
                          const std::vector<medium_tag>& tags) {
    const cuboid_t& win = layout.raw.window.window;
    const auto outside = [&win](const medium_tag& t) { return !has_thickness(cut_at_window(t, win)); };
    if (!m.blocks.empty())
        return std::all_of(m.blocks.begin(), m.blocks.end(), [&](const medium_block* b) {
            const cuboid_t& box = b->shape.outer;
            return b->stratified && outside(medium_tag(box.min.z(), box.max.z(), 1.0));
        });
    bool plate = false;
    for (std::size_t i = 0; i < layout.raw.plate_media.size(); ++i) {
        if (layout.raw.plate_media[i].name != m.name) continue;
        if (!outside(tags[i])) return false;
        plate = true;
    }
    return plate;
}

// Sorted by bottom, every layer must start where the one below ends.
void check_stack_meets(std::vector<medium_tag>& stack) {
    std::stable_sort(stack.begin(), stack.end(), lower_bottom);
    for (std::size_t i = 1; i < stack.size(); ++i) {
        if (stack[i - 1].top == stack[i].bottom) continue;
        error_line("ERROR: (Geometry) Gap or overlap exists between stratified dielectircs.");
        geometry_failure();
    }
}

}  // namespace

// The box round the conformal blocks, starting from the window turned
// inside out, and the share of it they fill.
void preprocessing::measure_conformal_blocks(circuit_layout& layout) {
    const cuboid_t& win = layout.raw.window.window;
    layout.conformal_box = {win.max, win.min};
    if (layout.medium_blocks.empty()) return;
    cuboid_t& conformal_box = layout.conformal_box;
    double volume = 0.0;
    for (const medium_block* b : layout.medium_blocks) {
        if (b->conformal_index == 0) continue;
        const cuboid_t& box = b->shape.outer;
        for (int i = 0; i < 3; ++i) {
            conformal_box.min[i] = sea::tolerant_min(conformal_box.min[i], box.min[i]);
            conformal_box.max[i] = sea::tolerant_max(conformal_box.max[i], box.max[i]);
        }
        volume += (box.max.x() - box.min.x()) * (box.max.y() - box.min.y()) * (box.max.z() - box.min.z());
    }
    // Flat conformal blocks make a box without volume, and then hold no
    // volume themselves: the ratio is 0 instead of 0 / 0.
    const double box_volume = (conformal_box.max.x() - conformal_box.min.x()) *
                              (conformal_box.max.y() - conformal_box.min.y()) *
                              (conformal_box.max.z() - conformal_box.min.z());
    layout.conformal_ratio = box_volume > 0.0 ? volume / box_volume : 0.0;
}

// The printer is the pipeline's, given to every step; this one writes nothing.
void circuit_layout::process_layers(const result_printer&) {
    const configure& settings = preprocessing::settings_of(*this);
    std::vector<medium_tag> tags;
    dielectric_top = -far_away;
    stratified_top = -far_away;
    dielectric_bottom = far_away;
    media.clear();
    medium_blocks.clear();

    refuse_permittivities_out_of_range(*this);
    stack_plate_media(*this, tags);
    const std::size_t stratified_count = sort_medium_blocks(*this, tags);

    sea::writer& debug = channel(logger::debug);
    const std::size_t block_count = raw.medium_block_store.size();
    debug("the number of stratified medium: %lu", static_cast<unsigned long>(tags.size()))
        .write('\n')
        .flush();
    debug("the number of non-stratified medium: %lu",
          static_cast<unsigned long>(block_count - stratified_count))
        .write('\n')
        .flush();
    if (stratified_count < block_count) has_conformal = true;

    std::uint64_t conformal_count = 0;
    for (medium_block& b : raw.medium_block_store) {
        if (!b.stratified) b.conformal_index = ++conformal_count;
        medium_blocks.push_back(&b);
    }

    discard_conf_medium(tags);
    std::vector<medium_tag> stack = stack_of_tags(*this, tags);

    for (const medium_net& m : raw.medium_store)
        if (!wholly_beyond_window(*this, m, tags)) media.push_back(&m);
    std::stable_sort(
        medium_blocks.begin(), medium_blocks.end(),
        [](const medium_block* a, const medium_block* b) { return a->conformal_index > b->conformal_index; });

    // The whole space is vacuum without dielectric handling; the checks above
    // still ran, so invalid stratified input fails in every mode.
    if (settings.layout.multi_dielectric == configure::layout_arg::off) {
        has_conformal = false;
        medium_blocks.clear();
        stack.clear();
    }
    if (stack.empty()) stack.emplace_back(-far_away, far_away, 1.0);
    check_stack_meets(stack);

    preprocessing::measure_conformal_blocks(*this);

    layers = dielectric_layers{};
    layers.initialize(stack);
    find_stack_ends();
}

void circuit_layout::find_stack_ends() {
    const cuboid_t& win = raw.window.window;
    stack_top = win.max.z();
    stack_bottom = win.min.z();
    if (dielectric_bottom > dielectric_top) return;  // vacuum alone
    // The window's faces compare with the tolerance of coordinates.
    bool below_top = win.max.z() > dielectric_top;
    bool above_bottom = win.min.z() < dielectric_bottom;
    for (const wire_block* b : all_blocks) {
        if (!below_top && !above_bottom) break;
        const cuboid_t& box = b->shape.outer;
        if (box.max.z() > dielectric_top) below_top = false;
        if (box.min.z() < dielectric_bottom) above_bottom = false;
    }
    if (below_top) stack_top = dielectric_top;
    if (above_bottom) stack_bottom = dielectric_bottom;
}

std::vector<medium_tag> circuit_layout::merge_stratified_media(const std::vector<medium_tag>& tags) const {
    if (masters.empty() || masters.front()->blocks.empty()) return tags;
    const wire_net& first = *masters.front();
    sea::double_wrapper lo = far_away, hi = -far_away;
    for (const wire_block* b : first.blocks) {
        lo = sea::tolerant_min(lo, b->shape.outer.min.z());
        hi = sea::tolerant_max(hi, b->shape.outer.max.z());
    }
    // The nearest conductors above and below the master bound the section
    // kept layer by layer.
    sea::double_wrapper up = far_away, down = -far_away;
    for (const wire_block* b : all_blocks) {
        const sea::double_wrapper z0 = b->shape.outer.min.z(), z1 = b->shape.outer.max.z();
        if (z0 > hi && z0 < up) up = z0;
        if (z1 < lo && z1 > down) down = z1;
    }
    for (const medium_block* b : medium_blocks) {
        const sea::double_wrapper z0 = b->shape.outer.min.z(), z1 = b->shape.outer.max.z();
        if (down < z0 && z0 < lo) lo = z0;
        if (hi < z0 && z0 < up) up = z0;
        if (down < z1 && z1 < lo) down = z1;
        if (hi < z1 && z1 < up) hi = z1;
        if (lo < down && up < hi) break;
    }
    const double d = sea::tolerant_min(up - hi, lo - down);
    std::cout << "merge section " << lo - d << "--" << lo.value << " " << hi.value << "--" << hi + d << "\n";

    std::vector<medium_tag> result;
    auto t = tags.begin();
    const auto copy_while = [&](auto keep) {
        for (; t != tags.end() && keep(*t); ++t) result.push_back(*t);
    };
    const auto join_run_up_to = [&](double limit) {
        auto run_end = t;
        while (run_end != tags.end() && run_end->top.value <= limit) ++run_end;
        if (run_end == t) return;
        result.push_back(series_layer(t, run_end));
        t = run_end;
    };
    copy_while([&](const medium_tag& m) { return m.bottom.value < lo - d - sea::epsilon; });
    join_run_up_to(lo + sea::epsilon);
    copy_while([&](const medium_tag& m) { return m.bottom.value < hi - sea::epsilon; });
    join_run_up_to(hi + d + sea::epsilon);
    copy_while([](const medium_tag&) { return true; });

    // Heights as written.
    sea::writer& info = channel(logger::info);
    const double s = length_scale;
    for (const medium_tag& m : tags)
        info("%.12f-%.12f:%.12f\n", m.bottom.value / s, m.top.value / s, m.permittivity.value);
    info("=============\n");
    for (const medium_tag& m : result)
        info("%.12f-%.12f:%.12f\n", m.bottom.value / s, m.top.value / s, m.permittivity.value);
    info("before %lu after %lu\n", static_cast<unsigned long>(tags.size()),
         static_cast<unsigned long>(result.size()))
        .flush();
    return result;
}

}  // namespace tolvar
