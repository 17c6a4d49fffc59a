// Report writers, tables, conductor index and block grids of a run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "app/coupling_conditions.h"
#include "app/grid_sizing.h"
#include "app/memory_stage.h"
#include "app/option_records.h"
#include "app/problem_manager.h"
#include "extraction/floating_test.h"
#include "layout/floating_conductors.h"
#include "layout/reflected_media.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"

namespace tolvar {

namespace {

using steady = std::chrono::steady_clock;

void log_cost(const char* what, steady::time_point since) {
    double const seconds = std::chrono::duration<double>(steady::now() - since).count();
    logger::instance().both[logger::debug]->write(what)("%.12f", seconds).write("s").write('\n').flush();
}

sea::writer* stream_writer(bool enabled, FILE* stream) {
    if (enabled && stream != nullptr) return new sea::file_writer(stream);
    return new sea::empty_writer();
}

// The largest permittivity contrast the on-line tables are trusted with. A
// table is solved for the exact permittivities of its cube, and its
// discretisation error stays near 1e-3 of the potential span at any
// contrast; but past 1:200 the walks themselves have not been shown
// unbiased, and a silent bias is worse than a refusal.
constexpr double largest_contrast = 200.0;
// Permittivities are decimals: 820 / 4.1 is 199.99999999999997 and
// 200 x 4.1 is 819.9999999999999. A contrast is beyond the limit only when
// it exceeds it by more than this share.
constexpr double contrast_tolerance = 1e-9;

struct named_permittivity {
    const char* name = nullptr;
    double eps = 0.0;
};

// The name of a stratified layer of permittivity `eps`: the first plate
// medium, or medium of a stratified block, of that permittivity; without
// one the layer is the vacuum round a layout that gives no stack.
const char* layer_name(const circuit_layout& layout, double eps) {
    const auto same = [eps](double e) { return std::fabs(e - eps) <= sea::epsilon; };
    for (const circuit_layout::plate_medium& p : layout.raw.plate_media)
        if (same(p.diel)) return p.name.c_str();
    for (const medium_block* b : layout.medium_blocks)
        if (b->stratified && b->medium && same(b->medium->permittivity)) return b->medium->name.c_str();
    return "vacuum";
}

// Refuses, before any walk, a layout whose media the on-line tables would
// have to take beyond `largest_contrast`, naming the two media. The media
// are those a walk can meet: every layer of the stack that reaches into the
// window (the vacuum when the layout gives no stack) and every conformal
// block still in use; blocks no walk can meet were set aside before.
void check_permittivity_contrast(const configure& config, const circuit_layout& layout) {
    if (config.table.table_online == configure::table_arg::none ||
        config.layout.multi_dielectric == configure::layout_arg::off)
        return;
    named_permittivity low, high;
    auto consider = [&](const char* name, double eps) {
        if (!(eps > 0.0)) return;
        if (low.name == nullptr || eps < low.eps) low = {name, eps};
        if (high.name == nullptr || eps > high.eps) high = {name, eps};
    };
    const cuboid_t& window = layout.raw.window.window;
    const dielectric_layers& layers = layout.layers;
    // Layer j lies between tops[j] and tops[j + 1]; the stack's sentinels
    // have permittivity 0.
    for (std::size_t j = 0; j + 1 < layers.tops.size() && j < layers.eps.size(); ++j) {
        const double bottom = std::max(layers.tops[j].value, window.min.z().value);
        const double top = std::min(layers.tops[j + 1].value, window.max.z().value);
        if (top - sea::epsilon > bottom) consider(layer_name(layout, layers.eps[j]), layers.eps[j]);
    }
    for (const medium_block* b : layout.conformal_blocks())
        if (b->medium) consider(b->medium->name.c_str(), b->medium->permittivity);
    if (low.name == nullptr || !(high.eps > largest_contrast * low.eps * (1.0 + contrast_tolerance))) return;
    throw sea::fatal_error(sea::format_message(
        "ERROR: (Dielectric) media %s (permittivity %g) and %s (permittivity %g): their contrast 1:%.9g "
        "exceeds 1:%g, the largest the on-line tables are trusted with.\n",
        low.name, low.eps, high.name, high.eps, high.eps / low.eps, largest_contrast));
}

}  // namespace

void problem_manager_impl::initTable() {
    sea::writer*(&slot)[8] = printer.writers;
    slot[result_printer::console] = stream_writer(config.output.std_output, stdout);
    if (config.use_input_file) {
        slot[result_printer::out_file] =
            stream_writer(config.output.enable_out_file, config.output.out_stream);
        slot[result_printer::gauss_graph] =
            stream_writer(config.output.enable_out_graph, config.output.g_file);
    } else {
        slot[result_printer::out_file] = new sea::empty_writer();
    }
    slot[result_printer::console_and_out_file] =
        new sea::multi_writer{slot[result_printer::console], slot[result_printer::out_file]};

    if (config.use_input_file)
        (*slot[result_printer::console_and_out_file])("Command: %s\n\n", config.command.c_str());

    check_coupling_conditions(config.set_coupling_error, layout);

    memory_stage::set("building the conductor index");
    auto since = steady::now();
    index.initialize(index_options_of(config), layout);
    log_cost("spacemgr init cost ", since);

    cuboid_t const& window = layout.raw.window.window;
    memory_stage::set("building the conductor block grid");
    since = steady::now();
    grid_plan const wires =
        plan_conductor_grid(window, index.empty() ? window : index.space(), layout.all_blocks.size());
    wire_grid.threads = config.spacemgr.thread_num;
    wire_grid.initialize(layout.all_blocks, wires.box, 1, wires.upper);
    log_cost("wire grid init cost ", since);

    // Dielectric blocks that no walk can meet must neither shrink cubes nor
    // call for tables, nor be refused for their contrast.
    layout.set_aside_unreachable_media(
        [this](const cuboid_t& box) { return wire_grid.search_neighbor_by_cuboid(box); });
    check_permittivity_contrast(config, layout);

    memory_stage::set("loading the transition tables");
    tables.load(config, layout.layers, layout.has_conformal);

    memory_stage::set("building the dielectric block grid");
    since = steady::now();
    std::vector<const medium_block*> conformal = layout.conformal_blocks();
    reflected_media.clear();
    if (layout.raw.window.boundary == 2) conformal = reflected_at_window(conformal, window, reflected_media);
    grid_plan const media = plan_dielectric_grid(window, layout.has_conformal, conformal.size(),
                                                 layout.conformal_ratio, layout.conformal_box);
    medium_grid.threads = config.spacemgr.thread_num;
    medium_grid.initialize(conformal, media.box, 1, media.upper);
    log_cost("medium grid init cost ", since);

    memory_stage::set("building the surfaces of the floating conductors");
    since = steady::now();
    init_breakpoint_resume();
    layout.construct_surface_for_floating(wire_grid);
    log_cost("floating surface init cost ", since);
}

void problem_manager_impl::floating_test() {
    if (std::none_of(layout.all_nets.begin(), layout.all_nets.end(),
                     [](const wire_net* net) { return net->floating; })) {
        // Without floating nets there is nothing to reduce.
        config.network_reduction = false;
        return;
    }

    // Every master block joins one combined net for the test, and goes back
    // to its own net afterwards, however the test ends.
    wire_net combined("supermaster", false);
    for (wire_net* master : layout.masters)
        for (wire_block* b : master->blocks) {
            combined.blocks.push_back(b);
            b->net = &combined;
        }
    struct give_back {
        circuit_layout& layout;
        wire_net& combined;
        ~give_back() {
            for (wire_net& net : layout.raw.net_store)
                for (wire_block* b : net.blocks) b->net = &net;
            combined.destruct_gauss_blocks();
            layout.floating_test_master = nullptr;
        }
    } restore{layout, combined};
    layout.floating_test_master = &combined;
    combined.construct_gauss_blocks();

    tolvar_result result;
    std::unique_ptr<extraction_task> task;
    {
        sea::spin_guard guard(run_lock);
        result.master_name = combined.name;
        task = std::make_unique<extraction_task>(&config, walk_options_of(config), task_options_of(config),
                                                 &layout, &index, &tables, &printer, &wire_grid, &medium_grid,
                                                 &combined, result);
        task->build_walker = walker_builder;
    }
    task->initialize();
    if (!task->surface.valid) {
        sea::spin_guard guard(run_lock);
        failed_cases.push_back(task->surface.touch_warning);
        return;
    }

    std::unordered_set<const wire_net*> chosen;
    execute_floating_test(*task, 5000, chosen, 2 * static_cast<int>(layout.masters.size()));
    if (chosen.empty()) {
        layout.restore_floating();
        config.network_reduction = false;
        return;
    }
    logger::instance().both[logger::info]->write("Online Info. Network reduction ON.\n").flush();
    layout.restore_floating();
    layout.remove_floating(chosen);
}

}  // namespace tolvar
