// The extraction phase of a run: one task per master on the task pool, the
// reports, the run summary and the failed-case list.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "app/master_scheduler.h"
#include "app/memory_stage.h"
#include "app/option_records.h"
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

// Walkers of a master's team: "-n" when positive, else the layout's
// thread-num when positive, else 1.
int team_size(const problem_manager_impl& run) {
    if (run.config.spacemgr.thread_num > 0) return run.config.spacemgr.thread_num;
    if (run.layout.raw.thread_num > 0) return run.layout.raw.thread_num;
    return 1;
}

// One master's way through the run: its task built and initialised, its
// walks, and what it leaves (a result, or the text of a failed case).
struct master_run {
    problem_manager_impl& run;
    const wire_net* net;
    tolvar_result result;
    std::unique_ptr<extraction_task> task;
    sea::basic_timer<> timer;
    double init_time = 0;
    // Set when the master leaves no result; filed among the failed cases.
    std::string failed;

    master_run(problem_manager_impl& r, const wire_net* n) : run(r), net(n) {}

    // Builds and initialises the task; false (with `failed` set) when its
    // surface cannot start walks. The timer measures the initialisation
    // alone, then the walks.
    bool start() {
        {
            sea::spin_guard guard(run.run_lock);
            result.master_name = net->name;
            task = std::make_unique<extraction_task>(
                &run.config, walk_options_of(run.config), task_options_of(run.config), &run.layout,
                &run.index, &run.tables, &run.printer, &run.wire_grid, &run.medium_grid, net, result);
            task->build_walker = run.walker_builder;
        }
        // From here, not from when the pass made this record: the masters
        // before this one have walked meanwhile.
        timer.restart();
        task->initialize();
        if (run.config.output.enable_out_graph) {
            // Masters run as parallel jobs share the graph writer: one surface
            // at a time, so that their lines do not interleave.
            sea::spin_guard guard(run.run_lock);
            task->surface.write_g(run.printer);
        }
        run.load_pre_results(*task, net);
        timer.end();
        if (!task->surface.valid) {
            failed = task->surface.touch_warning;
            return false;
        }
        sea::writer& info = *logger::instance().both[logger::info];
        info.write("Task ").write(net->name.c_str()).write(": initialization costed ");
        timer.write_to(info);
        info.write('\n').flush();
        init_time = static_cast<double>(timer.elapsed) / 1e9;
        timer.restart();
        return true;
    }

    // After the walks: the walk time, the run totals and the resume
    // document; `result` is then complete.
    void walked() {
        timer.end();
        if (!task->failed_case.empty()) {
            failed = task->failed_case;
            return;
        }
        sea::writer& info = *logger::instance().both[logger::info];
        info.write("Task ").write(net->name.c_str()).write(": random walk costed ");
        timer.write_to(info);
        info.write("\n\n");

        sea::spin_guard guard(run.run_lock);
        run.total_walks += task->caps.net.walks;
        run.total_hops += task->hops;
        result.walk_time = static_cast<double>(timer.elapsed) / 1e9;
        result.init_time = init_time;
        result.walks = task->caps.net.walks;
        result.hops = task->hops;
        task->save_result();
        run.update_results(*task, net);
    }

    // Adds the result, or the failed case, to the run's lists.
    void file() {
        sea::spin_guard guard(run.run_lock);
        if (failed.empty()) {
            run.results.push_back(result);
        } else {
            run.failed_cases.push_back(failed);
            ++run.tasks_without_result;
        }
    }
};

// A master's job on the scheduler: its gauss blocks live as long as it.
struct master_job : master_scheduler::job {
    gauss_blocks_of blocks;
    master_run& master;
    bool walking = false;

    master_job(wire_net* net, master_run& m) try : blocks(net), master(m) {
        walking = master.start();
        if (walking) master.task->begin_walks();
    } catch (std::bad_alloc const&) {
        memory_stage::note_failure("preparing master", net->name.c_str());
    }
    int walkers() const override { return walking ? master.task->thread_count() : 0; }
    void walk(int k) override {
        try {
            master.task->walk_stream(k);
        } catch (std::bad_alloc const&) {
            memory_stage::note_failure("walking master", master.net->name.c_str());
            throw;
        }
    }
    void end() override {
        try {
            if (walking) {
                master.task->end_walks();
                master.walked();
            }
        } catch (std::bad_alloc const&) {
            memory_stage::note_failure("recording the result of master", master.net->name.c_str());
            throw;
        }
        // The task is large (its surface, its sums); the result is all the
        // pass keeps of it.
        master.task.reset();
    }
    void abandon() override { master.task->abandon(); }
};

}  // namespace

void problem_manager_impl::extract_all() {
    logger& log = logger::instance();
    sea::writer& info = *log.both[logger::info];

    info.write("Online Info. Random walk begins...\n\n");
    // One job per net of a pass; the nets' gauss blocks live as long as
    // their job.
    auto const run_pass = [this, &info](const std::vector<wire_net*>& nets) {
        int const count = static_cast<int>(nets.size());
        int const tasks = config.spacemgr.ntask > 1 ? config.spacemgr.ntask : 1;
        auto const announce = [&info, count](int i) {
            info.write("Task (")("%d", i + 1).write("/")("%d", count).write("):").write('\n').flush();
        };
        if (config.spacemgr.consistency) {
            // Each task walks its passes on its own team.
            sea::thread_pool pool(tasks);
            pool.run(count, [&nets, &announce, this](int i) {
                announce(i);
                wire_net* net = nets[static_cast<std::size_t>(i)];
                try {
                    gauss_blocks_of blocks(net);
                    extract_one(net);
                } catch (std::bad_alloc const&) {
                    memory_stage::note_failure("extracting master", net->name.c_str());
                    throw;
                }
            });
            return;
        }
        // The walkers of every task share the threads of the run: a thread
        // whose walker has ended takes one of the next master rather than
        // idle until the slowest walker of its own ends. The results stay in
        // master order.
        std::vector<std::unique_ptr<master_run>> masters;
        for (wire_net* net : nets) masters.push_back(std::make_unique<master_run>(*this, net));
        int const team = team_size(*this);
        int const cores = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
        // Each task keeps its walk choice to itself, so masters never need to
        // walk one at a time.
        master_scheduler::run(count, std::min(tasks * team, cores), false,
                              [&](int i) -> std::unique_ptr<master_scheduler::job> {
                                  announce(i);
                                  return std::make_unique<master_job>(nets[static_cast<std::size_t>(i)],
                                                                      *masters[static_cast<std::size_t>(i)]);
                              });
        for (auto const& m : masters) m->file();
    };
    auto const t0 = steady::now();
    memory_stage::set("walking the masters");
    run_pass(layout.masters);
    double const main_pass = seconds_since(t0);
    info.write("Online Info. Random walk ends, costed ")("%.2fsec\n\n", main_pass);

    auto const t1 = steady::now();
    if (config.network_reduction) {
        info.write("Online Info. Tasks for network reduction begin...\n\n");
        memory_stage::set("walking the nets of the network reduction");
        run_pass(layout.reduction_nets);
        memory_stage::set("reducing the network");
        symmetrize_capacitance_matrix(results);
        network_reduction(results, layout);
        info.write("Online Info. Tasks for network reduction end\n\n");
    }
    double const reduction = seconds_since(t1);

    memory_stage::set("writing the reports");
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
        if (resume.write(total_walks, total_hops, accuracy))
            written_files.emplace_back("Breakpoint-resume file", resume.pre_results_file);
        else
            slot(printer, result_printer::console_and_out_file)(
                "\nError when writing date to %s(breakpoint-resume file),check if you have write "
                "pemission!.\n\n",
                resume.pre_results_file.c_str())
                .flush();
    }
}

void problem_manager_impl::init_breakpoint_resume() { resume.initialize(resume_options_of(config)); }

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
    master_run m(*this, net);
    if (m.start()) {
        m.task->execute();
        m.walked();
    }
    m.file();
}

void problem_manager_impl::print_outfile() {
    out_report.clear();
    sea::string_writer kept(&out_report);
    sea::multi_writer both{&slot(printer, result_printer::out_file), &kept};
    write_out_file(results, config.output.std_error, both);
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
            written_files.emplace_back(i == result_printer::net_rc ? "Net rc file" : "Block rc file", path);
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
