#include "layout/layout_pipeline.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "layout/layout_scale.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/thread_pool.h"

namespace tolvar {

using preprocessing::channel;

void run_preprocessing(circuit_layout& layout, const result_printer& printer) {
    scale_layout(layout, choose_length_scale(layout));
    layout.process_wire_block_layers(printer);
    layout.process_blocks(printer);
    check_layout_scale(layout);
    layout.process_ground(printer);
    layout.process_master(printer);
    layout.process_window(printer);
    layout.process_layers(printer);
    layout.dump();
}

void circuit_layout::process_wire_block_layers(const result_printer&) {
    // A reader that met layer names in block names has filled the list.
    if (!raw.wire_block_layer_names.empty()) return;
    long next = 0;
    for (const auto& [id, name] : raw.layer_names) {
        // No block can name a negative id other than -1, which is no layer.
        if (id < 0) continue;
        for (; next < id; ++next) raw.wire_block_layer_names.push_back("noname");
        raw.wire_block_layer_names.push_back(name);
        next = id + 1L;
    }
    if (!raw.layer_names.empty()) return;
    // A layout that names no layer at all numbers its layers without names.
    std::int16_t largest = -1;
    for (const wire_block& b : raw.block_store) largest = std::max(largest, b.layer);
    raw.wire_block_layer_names.assign(static_cast<std::size_t>(largest + 1), "noname");
}

void circuit_layout::process_ground(const result_printer&) {
    ground = nullptr;
    for (wire_net& net : raw.net_store)
        if (net.name == "GROUND") {
            ground = &net;
            break;
        }

    sea::writer& debug = channel(logger::debug);
    // Narrower than 1e-4 counts as no width at all: such blocks are listed
    // but set no wire width.
    constexpr double zero_width = 1e-4;
    sea::double_wrapper shortest = 1e9;
    for (const wire_block* b : all_blocks) {
        if (ground && b->net == ground) continue;
        const double w = preprocessing::block_width(b->shape);
        if (w + sea::epsilon < zero_width) {
            debug("0-width block %s::%s\n", b->net ? b->net->name.c_str() : "", b->name.c_str());
            b->shape.write_to(debug);
            debug.write('\n').flush();
            continue;
        }
        if (preprocessing::layer_name_of(*this, *b) == "SUBSTRATE") continue;
        if (!(w - sea::epsilon > shortest)) shortest = w;
    }
    debug("real min wire %.12f\n", shortest.value).flush();

    sea::double_wrapper layer_min = 1e9;
    for (double v : raw.wmin)
        if (v - sea::epsilon > zero_width && !(v - sea::epsilon > layer_min)) layer_min = v;
    debug("the minimum wire width in each layer is %.12f", layer_min.value).write('\n').flush();
    if (layer_min != 1e9 && layer_min > shortest) shortest = layer_min;

    // The setting is written in micrometres like the layout.
    const double configured = preprocessing::settings_of(*this).layout.w * length_scale;
    wire_width = shortest.value - sea::epsilon > configured ? shortest.value : configured;
    debug("wire width set to %.12f", wire_width).write('\n').flush();

    // A GROUND net without a block (a reflecting window may have cut every
    // one away, which its warning says) has no bottom to lie beneath.
    if (!ground || ground->blocks.empty()) return;
    sea::double_wrapper ground_bottom = 1e9;
    for (const wire_block* b : ground->blocks)
        ground_bottom = sea::tolerant_min(ground_bottom, b->shape.outer.min.z());
    for (const wire_block* b : all_blocks) {
        if (b->net == ground || !(b->shape.outer.min.z() < ground_bottom)) continue;
        channel(logger::error)("ERROR: %s:%s is beneath the GROUND.", b->net ? b->net->name.c_str() : "",
                               b->name.c_str())
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
}

void circuit_layout::process_master(const result_printer&) {
    const configure& settings = preprocessing::settings_of(*this);
    if (!settings.layout.overwrite_tasks.empty()) {
        if (settings.enable_merge)
            channel(logger::warn)(
                "WARNING: (User defined) supercap merge is enabled, be sure your overwrite master name is "
                "right.")
                .write('\n')
                .flush();
        raw.tasks.clear();
        const std::string& words = settings.layout.overwrite_tasks;
        const char* blanks = " \t\n\v\f\r";
        for (std::size_t begin = words.find_first_not_of(blanks); begin != std::string::npos;) {
            const std::size_t end = words.find_first_of(blanks, begin);
            raw.tasks.insert(words.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            begin = end == std::string::npos ? end : words.find_first_not_of(blanks, end);
        }
    }

    // A task name that matches no net would drop out below without a trace
    // while the other masters run; name each one, in a stable order.
    // One pass over the nets, not one per task: a layout of a million nets
    // may name hundreds of masters.
    // Each net's name is looked up once; `listed` keeps the answer, in store
    // order, for the choice of the masters below.
    // The lookups are shared out among the run's threads: each writes only
    // its own nets' answers.
    const std::size_t count = raw.net_store.size();
    std::vector<char> listed(count, 0);
    const int threads = settings.spacemgr.thread_num;
    const std::size_t shares = threads > 1 && count > 20000 ? 4 * static_cast<std::size_t>(threads) : 1;
    const auto look_up = [&](std::size_t share) {
        for (std::size_t k = count * share / shares; k < count * (share + 1) / shares; ++k)
            listed[k] = raw.tasks.count(raw.net_store[k].name) != 0;
    };
    if (shares == 1) {
        look_up(0);
    } else {
        std::atomic<std::size_t> next{0};
        sea::thread_pool::temporary_run(threads, [&](int) {
            for (std::size_t share = next++; share < shares; share = next++) look_up(share);
        });
    }
    std::unordered_set<std::string_view> named;
    for (std::size_t k = 0; k < count; ++k)
        if (listed[k]) named.insert(raw.net_store[k].name);
    std::vector<std::string> unknown_tasks;
    for (const std::string& task : raw.tasks)
        if (task != "TOLVAR_ALL" && !named.count(task)) unknown_tasks.push_back(task);
    std::sort(unknown_tasks.begin(), unknown_tasks.end());
    for (const std::string& task : unknown_tasks)
        channel(logger::warn)("WARNING: (Syntax) task \"%s\" names no conductor net; it is not extracted.",
                              task.c_str())
            .write('\n')
            .flush();

    const bool all = raw.tasks.count("TOLVAR_ALL") != 0;
    masters.clear();
    for (std::size_t k = 0; k < raw.net_store.size(); ++k) {
        wire_net& net = raw.net_store[k];
        if (&net != ground && !net.floating && (all || listed[k])) masters.push_back(&net);
    }
    if (masters.empty()) {
        channel(logger::error)(
            "Error: (Syntax) The task in <capacitance> may be not defined or not vaild. Task "
            "cannot contain GROUND and floating conductor. ")
            .write('\n')
            .flush();
        throw sea::fatal_error("SYNTAX ERROR. \n");
    }
    // Before a master's blocks are looked at: a master the window cut is
    // refused for that, even when nothing of it was left inside.
    check_window_cuts();
    // A master is ordered by its first block; a net whose every block the
    // reader refused (a polygon that could not be split) has none.
    for (const wire_net* m : masters) {
        if (!m->blocks.empty()) continue;
        channel(logger::error)(
            "ERROR: (Geometry) master net %s has no conductor block: none was given or every "
            "block of it was rejected while reading.",
            m->name.c_str())
            .write('\n')
            .flush();
        throw sea::fatal_error("GEOMETRY ERROR. \n");
    }
    // Keys within 1e-10 compare equal; their order is left as found.
    std::stable_sort(masters.begin(), masters.end(), [](const wire_net* a, const wire_net* b) {
        return a->blocks.front()->shape.outer.min.x() < b->blocks.front()->shape.outer.min.x();
    });
    std::unordered_set<std::string>().swap(raw.tasks);
}

}  // namespace tolvar
