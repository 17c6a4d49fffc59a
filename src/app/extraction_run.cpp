// The extraction phase of a run: one task per master on the task pool, the
// reports, the run summary and the failed-case list.

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/problem_manager.h"
#include "extraction/network_reduction.h"
#include "extraction/report_files.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/memusage.h"
#include "support/thread_pool.h"
#include "support/timer.h"

namespace tolvar {

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

// A slot of the printer, or a sink when the slot was never made (a run
// that did not go through preparation).
sea::writer& slot(result_printer& printer, int i) {
    static sea::empty_writer sink;
    return printer[i] ? *printer[i] : sink;
}

// The gauss blocks of a net live exactly as long as its job.
struct gauss_blocks_of {
    explicit gauss_blocks_of(wire_net* n) : net(n) { net->construct_gauss_blocks(); }
    ~gauss_blocks_of() { net->destruct_gauss_blocks(); }
    gauss_blocks_of(const gauss_blocks_of&) = delete;
    gauss_blocks_of& operator=(const gauss_blocks_of&) = delete;
    wire_net* net;
};

void write_summary(sea::writer& w, long long walks, long long hops, double seconds) {
    sea::memusage mem;
    mem.update();
    w.write("Memuse ");
    mem.write_peak_to(w);
    w.write('\n').flush();
    // No walk at all leaves the hops per walk at 0 rather than nan.
    double const per_walk = walks > 0 ? static_cast<double>(hops) / static_cast<double>(walks) : 0.0;
    w("Tolvar has run %lld walks (%.2f hops/walk)\n", walks, per_walk);
    w.write("All random walks costed ")("%.2fsec in total", seconds).write('\n').flush();
}

}  // namespace

void problem_manager_impl::extract_all() {
    logger& log = logger::instance();
    sea::writer& info = *log.both[logger::info];

    info.write("Online Info. Random walk begins...\n\n");
    // One job per net of a pass on the task pool; the nets' gauss blocks
    // live as long as their job.
    auto const run_pass = [this, &info](const std::vector<wire_net*>& nets) {
        int const count = static_cast<int>(nets.size());
        sea::thread_pool pool(config.spacemgr.ntask > 1 ? config.spacemgr.ntask : 1);
        pool.run(count, [&nets, count, &info, this](int i) {
            info.write("Task (")("%d", i + 1).write("/")("%d", count).write("):").write('\n').flush();
            wire_net* net = nets[static_cast<std::size_t>(i)];
            gauss_blocks_of blocks(net);
            extract_one(net);
        });
    };
    auto const t0 = steady::now();
    run_pass(layout.masters);
    double const main_pass = seconds_since(t0);
    info.write("Online Info. Random walk ends, costed ")("%.2fsec\n\n", main_pass);

    auto const t1 = steady::now();
    if (config.network_reduction) {
        info.write("Online Info. Tasks for network reduction begin...\n\n");
        run_pass(layout.reduction_nets);
        symmetrize_capacitance_matrix(results);
        network_reduction(results, layout);
        info.write("Online Info. Tasks for network reduction end\n\n");
    }
    double const reduction = seconds_since(t1);

    print_outfile();
    print_rcfile();
    if (config.output.spice != 0) print_spice();

    write_summary(info, total_walks, total_hops, main_pass + reduction);
    write_summary(slot(printer, result_printer::out_file), total_walks, total_hops, main_pass + reduction);
    if (!failed_cases.empty()) {
        sea::writer& both = slot(printer, result_printer::console_and_out_file);
        both.write("\nFailed cases:\n");
        for (std::string const& text : failed_cases) both.write(text.c_str());
        both.flush();
    }

    if (config.breakpoint_resume) {
        double const accuracy =
            config.coupling_precision > 0 ? -config.coupling_precision : config.self_precision;
        if (!resume.write(total_walks, total_hops, accuracy))
            slot(printer, result_printer::console_and_out_file)(
                "\nError when writing date to %s(breakpoint-resume file),check if you have write "
                "pemission!.\n\n",
                resume.pre_results_file.c_str())
                .flush();
    }
}

void problem_manager_impl::init_breakpoint_resume() { resume.initialize(config); }

void problem_manager_impl::load_pre_results(extraction_task& task, const wire_net* master) {
    resume.load(task, master, layout);
}

void problem_manager_impl::update_results(extraction_task& task, const wire_net* master) {
    resume.update(task, master);
}

bool problem_manager_impl::extract() {
    try {
        // A run that ends in preparation (a translated binary input) has
        // nothing to extract.
        if (initialize()) extract_all();
        return true;
    } catch (sea::base_error const& e) {
        last_error = e.what();
        logger::instance().both[logger::info]->format("%s", e.what());
        return false;
    }
}

void problem_manager_impl::extract_impl() {
    if (initialize()) extract_all();
}

void problem_manager_impl::extract_one(const wire_net* net) {
    tolvar_result result;
    std::unique_ptr<extraction_task> task;
    {
        sea::spin_guard guard(run_lock);
        result.master_name = net->name;
        task = std::make_unique<extraction_task>(&config, &layout, &index, &tables, &printer, &wire_grid,
                                                 &medium_grid, net, result);
        task->build_walker = walker_builder;
    }

    sea::basic_timer<> timer;
    task->initialize();
    if (config.output.enable_out_graph) {
        // Masters run as parallel jobs share the graph writer: one surface
        // at a time, so that their lines do not interleave.
        sea::spin_guard guard(run_lock);
        task->surface.write_g(printer);
    }
    load_pre_results(*task, net);
    timer.end();
    if (!task->surface.valid) {
        sea::spin_guard guard(run_lock);
        failed_cases.push_back(task->surface.touch_warning);
        ++tasks_without_result;
        return;
    }
    sea::writer& info = *logger::instance().both[logger::info];
    info.write("Task ").write(net->name.c_str()).write(": initialization costed ");
    timer.write_to(info);
    info.write('\n').flush();
    double const init_time = static_cast<double>(timer.elapsed) / 1e9;

    timer.restart();
    task->execute();
    timer.end();
    if (!task->failed_case.empty()) {
        sea::spin_guard guard(run_lock);
        failed_cases.push_back(task->failed_case);
        ++tasks_without_result;
        return;
    }
    info.write("Task ").write(net->name.c_str()).write(": random walk costed ");
    timer.write_to(info);
    info.write("\n\n");

    sea::spin_guard guard(run_lock);
    total_walks += task->caps.net.walks;
    total_hops += task->hops;
    result.walk_time = static_cast<double>(timer.elapsed) / 1e9;
    result.init_time = init_time;
    result.walks = task->caps.net.walks;
    result.hops = task->hops;
    task->save_result();
    update_results(*task, net);
    results.push_back(result);
}

void problem_manager_impl::print_outfile() {
    write_out_file(results, config.output.std_error, slot(printer, result_printer::out_file));
}

void problem_manager_impl::print_rcfile() {
    // A named file gets a file writer; without a name the lines are dropped.
    auto const install = [this](int i, std::string const& path, const char* option) {
        sea::writer* w = nullptr;
        if (path.empty()) {
            w = new sea::empty_writer();
        } else {
            FILE* f = open_output(path, option);
            result_files.emplace_back(path, f);
            w = new sea::file_writer(f);
        }
        delete printer.writers[i];
        printer.writers[i] = w;
        return w;
    };
    if (config.extract_level) {
        sea::writer* w = install(result_printer::block_rc, config.output.brc, "--brc");
        write_block_rc(results, layout, config.output.outmincap, config.network_reduction, *w);
    }
    sea::writer* w = install(result_printer::net_rc, config.output.nrc, "--nrc");
    write_net_rc(results, layout.raw.window.name, config.output.outmincap, config.network_reduction, *w);
}

void problem_manager_impl::print_spice() {
    auto const install = [this](int i, FILE* stream) {
        sea::writer* w =
            stream ? static_cast<sea::writer*>(new sea::file_writer(stream)) : new sea::empty_writer();
        delete printer.writers[i];
        printer.writers[i] = w;
        return w;
    };
    sea::writer* self = install(result_printer::spice_self, config.output.spice_self_stream);
    sea::writer* couple = install(result_printer::spice_couple, config.output.spice_couple_stream);
    write_spice(results, config.output.outmincap, *self, *couple);
}

}  // namespace tolvar
