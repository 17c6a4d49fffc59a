#include "app/problem_manager.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/early_error_log.h"
#include "app/held_signals.h"
#include "app/lock_files.h"
#include "app/memory_stage.h"
#include "app/run_files.h"
#include "app/staged_results.h"
#include "cap3d/layout_loader.h"
#include "support/errors.h"
#include "support/file_pool.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/timer.h"

namespace tolvar {

problem_manager_impl::problem_manager_impl(configure const& c)
    : config_view(&config),
      layout_view(&layout),
      index_view(&index),
      table_view(&tables),
      printer_view(&printer),
      wire_grid_view(&wire_grid),
      medium_grid_view(&medium_grid),
      layout(&config),
      config(c) {}

problem_manager_impl::~problem_manager_impl() {
    for (auto const& staged : staged_results) staged->discard();
    for (auto const& held : held_results) held->drop_file();
    // Last: the files are complete, or their temporary forms gone.
    for (std::string const& lock : held_locks) run_files::unlock(lock);
}

bool problem_manager_impl::initialize() {
    auto const start = std::chrono::steady_clock::now();
    sea::basic_timer<> timer;

    memory_stage::set("reading the layout");
    if (!run_layout_pipeline(layout, printer)) return false;
    memory_stage::set("opening the log file");
    initLogger();

    logger& log = logger::instance();
    sea::writer& debug = *log.both[logger::debug];
    timer.end();
    debug.write("parse input cost: ");
    timer.write_to(debug);
    debug.write('\n').flush();

    timer.restart();
    memory_stage::set("opening the out file");
    initConfig();
    timer.end();
    debug.write("argument initialization cost: ");
    timer.write_to(debug);
    debug.write('\n').flush();

    showInfo();

    timer.restart();
    initTable();
    memory_stage::set("removing touching conductor blocks");
    if (config.layout.no_touch) remove_touch_blocks();
    // After the removal: a contact the removal clears must not fail the
    // combined surface of the test.
    memory_stage::set("testing the floating conductors");
    if (config.network_reduction) floating_test();
    timer.end();
    debug.write("initialize data structure cost: ");
    timer.write_to(debug);
    debug.write('\n').flush();

    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sea::writer& report = *printer[result_printer::console_and_out_file];
    report.write("Preparation cost: ")("%.2fsec\n", seconds).write('\n').flush();
    return true;
}

void problem_manager_impl::initLogger() {
    logger& log = logger::instance();
    int const level = config.logging.log_level;

    if (!config.use_input_file) {
        log.initialize(level, config.logging.log_stream);
        std::string const& path = config.input.input_name;
        if (path.empty()) {
            log.both[logger::error]->write("ERROR: no input file.").write('\n').flush();
            throw sea::fatal_error("no input file.\n");
        }
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) {
            const std::string text = sea::format_message("%s: %s", path.c_str(), std::strerror(errno));
            log.both[logger::error]->write(text.c_str()).flush();
            throw sea::fatal_error(text);
        }
        config.input.shared_input = configure::shared_file(f, sea::file_deleter());
    }

    log.initialize(level, config.logging.log_stream);

    std::string const base = run_files::base_name(config.input.input_name);
    output_paths.clear();
    output_path_options.clear();
    auto add = [this](std::string path, const char* option) {
        output_paths.push_back(std::move(path));
        output_path_options.push_back(option);
    };
    // A layout is outside input: the names it gives may only place files
    // where the run puts its own by default.
    check_layout_file_name(layout.raw.out_file, "out-file");
    check_layout_file_name(layout.raw.log_file, "log-file");
    add(config.input.input_name, "-f");
    if (!config.output.out_file.empty())
        add(config.output.out_file, "--out-file");
    else if (!layout.raw.out_file.empty())
        add(layout.raw.out_file, "--out-file");
    else
        add(base + ".out", "--out-file");
    if (config.logging.enable_log) {
        if (!config.logging.log_file.empty())
            add(config.logging.log_file, "--log-file");
        else if (!layout.raw.log_file.empty())
            add(layout.raw.log_file, "--log-file");
        else
            add(base + ".log", "--log-file");
    }
    add(config.output.nrc, "--nrc");
    add(config.output.brc, "--brc");

    // Before any file is opened for writing: two names of one file (another
    // spelling, a link, a file to be made in one directory) would have the
    // second output destroy the first, or the input.
    std::vector<std::string> paths = output_paths;
    std::vector<std::string> options = output_path_options;
    if (config.output.spice == 1 || (config.output.spice == 2 && layout.raw.spice == 1)) {
        std::string const stem = run_files::spice_stem(paths[1]);
        for (const char* end : {"_c_self.net", "_c_couple.net"}) {
            paths.push_back(stem + end);
            options.push_back("-spice");
        }
    }
    run_paths = paths;
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            if (paths[i].empty() || paths[j].empty() || !run_files::same_destination(paths[i], paths[j]))
                continue;
            const std::string text = sea::format_message("ERROR: The same file path setted for %s & %s. \n",
                                                         options[i].c_str(), options[j].c_str());
            throw sea::fatal_error(text);
        }

    // Before anything is written: a run that finds another one writing one of
    // its files ends here, and leaves that run's log and results alone.
    for (std::size_t i = 1; i < output_paths.size(); ++i)
        lock_output(output_paths[i], output_path_options[i].c_str(), i == 1);

    if (!config.logging.enable_log) {
        log.buffer.clear();
        log.initialize(level, nullptr);
        return;
    }
    std::string const& log_path = output_paths[2];
    FILE* f = open_output(log_path, "--log-file");
    written_files.emplace_back("Log file", log_path);
    config.logging.log_stream = f;
    log.initialize(level, f);
    if (std::fwrite(log.buffer.data(), 1, log.buffer.size(), f) != log.buffer.size())
        sea::note_write_failure(f, errno);
    log.buffer.clear();
    log.ready = true;
    // A stale early-error log would be mistaken for this run's; the guards
    // inside keep this run's own files, and any file that is no such log.
    if (log_path != run_files::early_log_name)
        run_files::remove_stale_early_log(std::vector<std::string>(paths.begin() + 1, paths.end()));
}

void problem_manager_impl::initConfig() {
    logger& log = logger::instance();
    std::time_t const now = std::time(nullptr);
    log.both[logger::info]->write("\ntolvar: ")("%s", std::ctime(&now)).write('\n').flush();

    if (layout.masters.empty()) {
        log.both[logger::error]->write("ERROR: no master conductor.").write('\n').flush();
        throw sea::fatal_error("no master conductor. \n");
    }

    config.extract_level = !config.output.brc.empty();

    using walk_kind = configure::walk_arg::walk_kind;
    // Kinds without an option word: 8 lets the layout decide, 9 lets every
    // extraction task choose its own.
    constexpr int layout_decides = 8, task_decides = 9;
    int const walk = config.walk.walk_type;
    if (walk == layout_decides) {
        int const from_layout = layout.raw.walk_type;
        if (from_layout == 0) {
            config.walk.walk_type = configure::walk_arg::SS;
            config.start_sampling = true;
        } else if (from_layout == 1) {
            config.walk.walk_type = configure::walk_arg::P16;
            config.start_sampling = false;
        } else if (from_layout < 0) {
            config.walk.walk_type = static_cast<walk_kind>(task_decides);
            config.auto_walk_type = true;
        } else {
            log.both[logger::error]
                ->write("ERROR: walk-type value not vaild, the user could set 0 or 1. \n")
                .flush();
            throw sea::fatal_error("ARGUMENT ERROR. \n");
        }
    } else if (walk == configure::walk_arg::IS) {
        config.start_sampling = false;
    } else if (walk == task_decides) {
        config.auto_walk_type = true;
    }

    auto const& raw = layout.raw;
    if (config.self_precision < 0 && raw.self_precision > 0) config.self_precision = raw.self_precision;
    if (config.coupling_precision <= 0 && raw.coupling_precision > 0)
        config.coupling_precision = raw.coupling_precision;
    if (config.blk_self_precision < 0 && raw.blk_self_precision > 0)
        config.blk_self_precision = raw.blk_self_precision;
    if (config.blk_coupling_precision <= 0 && raw.blk_coupling_precision > 0)
        config.blk_coupling_precision = raw.blk_coupling_precision;

    // Block pairs are summed only for a block rc file; without them a block
    // stop rule could never be met, so it counts as met.
    if (!config.extract_level && (config.blk_self_precision > 0 || config.blk_coupling_precision > 0))
        log.both[logger::warn]
            ->write(
                "WARNING: (Parameter) the block precisions (-pb, -cb) need block-level extraction, which no "
                "command-line option turns on; their stop rules are ignored.\n")
            .flush();

    std::string const& out_path = output_paths[1];
    config.output.out_stream = open_result(out_path, "--out-file");
    result_files.emplace_back(out_path, config.output.out_stream);
    written_files.emplace_back("Out file", out_path);

    if (config.output.spice == 1 || (config.output.spice == 2 && raw.spice == 1)) {
        std::string const stem = run_files::spice_stem(out_path);
        std::string const self = stem + "_c_self.net", couple = stem + "_c_couple.net";
        lock_output(self, "-spice", true);
        lock_output(couple, "-spice", true);
        config.output.spice_self_stream = open_result(self, "-spice");
        result_files.emplace_back(self, config.output.spice_self_stream);
        written_files.emplace_back("SPICE file", self);
        config.output.spice_couple_stream = open_result(couple, "-spice");
        result_files.emplace_back(couple, config.output.spice_couple_stream);
        written_files.emplace_back("SPICE file", couple);
        config.output.spice = 1;
    } else {
        config.output.spice = 0;
    }

    config.settle_thread_num(raw.thread_num);
    if (raw.outmincap > 0) config.output.outmincap = raw.outmincap;
}

void problem_manager_impl::showInfo() {
    sea::writer& info = *logger::instance().both[logger::info];
    auto line = [&info](const char* text) { info.write(text).write('\n').flush(); };
    line("**[MESSAGE]");
    line("**[CONDUCTOR]");
    info.write("**\tnumber of block: ")("%d", layout.cuboid_count).write('\n').flush();
    info.write("**\tnumber of poly : ")("%d", layout.prism_count).write('\n').flush();
    info.write("**\tnumber of net  : ")("%lu", static_cast<unsigned long>(layout.all_nets.size()))
        .write('\n')
        .flush();
    line("****");
    unsigned long stratified = 0;
    for (const medium_block* b : layout.medium_blocks)
        if (b->stratified) ++stratified;
    unsigned long const all = layout.medium_blocks.size();
    if (layout.raw.plate_media.empty()) {
        info.write("medium blocks: ")("%lu", all).write('\n').flush();
        line("**[MEDIUM]");
        info.write("**\tnumber of conformal medium : ")("%lu", all - stratified).write('\n').flush();
        info.write("**\tnumber of plate medium\t : ")("%lu", stratified).write('\n').flush();
    } else {
        line("**[MEDIUM]");
        info.write("**\tnumber of conformal medium : ")("%lu", all).write('\n').flush();
        info.write("**\tnumber of plate medium\t : ")(
                "%lu", static_cast<unsigned long>(layout.raw.plate_media.size()))
            .write('\n')
            .flush();
    }
    line("****");
    line("**[TASK]");
    info.write("**\tnumber of task : ")("%lu", static_cast<unsigned long>(layout.masters.size()))
        .write('\n')
        .flush();
    line("****\n\n");
}

void problem_manager_impl::close_outputs() {
    // The results must never be lost: whatever file cannot take them, the
    // error that says so carries the report to the console and the log.
    std::string failures;
    int reason = 0;
    auto const note = [&](sea::file_error const& e) {
        failures += e.what();
        if (reason == 0) reason = e.reason();
    };
    // Every file complete before any takes its name: a failed write leaves
    // all earlier results in place.
    for (auto const& [path, stream] : result_files) try {
            run_files::check_written(stream, path);
        } catch (sea::file_error const& e) {
            note(e);
        }
    if (failures.empty()) {
        // The set takes its names whole: a signal meanwhile waits for the last.
        run_files::signals_held holding;
        // One file that cannot take its results keeps none of the others from theirs.
        for (auto const& held : held_results) try {
                held->commit();
            } catch (sea::file_error const& e) {
                note(e);
            }
        for (auto const& staged : staged_results) try {
                staged->commit();
            } catch (sea::file_error const& e) {
                note(e);
            }
    }
    if (!failures.empty())
        throw sea::file_error(failures + "The results of this run follow.\n\n" + out_report, reason);
    // The results stand even when the log is lost, but the run says so.
    if (config.logging.enable_log && output_paths.size() > 2)
        run_files::check_written(config.logging.log_stream, output_paths[2], "the log");
}

void problem_manager_impl::name_result_files(sea::writer& w) const {
    // The results first, in the order they were opened, then the log.
    for (bool const log : {false, true})
        for (auto const& [kind, path] : written_files)
            if ((std::strcmp(kind, "Log file") == 0) == log)
                w.write("Online Info. ").write(kind).write(": ").write(path.c_str()).write('\n');
    w.flush();
}

void problem_manager_impl::check_layout_file_name(std::string const& name, const char* keyword) {
    // Empty: not given. A plain name has no directory part and is no name of
    // a directory; the file pool's special names would send the file
    // elsewhere than beside the run's own.
    bool const plain = name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
                       name != "." && name != ".." && name != "-" && name != "null" && name != "stdin" &&
                       name != "stdout" && name != "stderr";
    if (name.empty() || plain) return;
    const std::string text = sea::format_message(
        "ERROR: (Parameter) the layout's %s \"%s\" is not a plain file name. A layout may only name a file "
        "in the working directory, beside the run's default out file; give any other path with --%s.\n",
        keyword, name.c_str(), keyword);
    throw sea::fatal_error(text);
}

void problem_manager_impl::lock_output(std::string const& path, const char* option, bool staged) {
    std::string lock = run_files::lock_for_writing(path, option, staged);
    if (!lock.empty()) held_locks.push_back(std::move(lock));
}

FILE* problem_manager_impl::open_result(std::string const& path, const char* option) {
    // Through a symbolic link: its target is what takes the results.
    std::string const target = run_files::final_target(path);
    if (!run_files::stageable(target)) return open_output(path, option);
    run_files::check_writable(target, path);
    auto staged = std::make_unique<run_files::staged_result>(target, run_paths);
    if (staged->stream() == nullptr) {
        held_results.push_back(std::make_unique<run_files::held_result>(target, path));
        FILE* f = held_results.back()->stream();
        opened_outputs_.emplace_back(f, option);
        return f;
    }
    FILE* f = staged->stream();
    opened_outputs_.emplace_back(f, option);
    staged_results.push_back(std::move(staged));
    return f;
}

FILE* problem_manager_impl::open_output(std::string const& path, const char* option) {
    FILE* f = run_files::open_for_writing(path);
    // The pool hands one stream to two names of the same file; two outputs of
    // the run in one file would interleave. The standard streams may be shared.
    if (f != stdout && f != stderr)
        for (auto const& [other, other_option] : opened_outputs_)
            if (other == f) {
                const std::string text = sea::format_message(
                    "ERROR: The same file path setted for %s & %s. \n", other_option, option);
                throw sea::fatal_error(text);
            }
    opened_outputs_.emplace_back(f, option);
    return f;
}

}  // namespace tolvar
