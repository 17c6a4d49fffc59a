#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/staged_results.h"
#include "extraction/breakpoint_resume.h"
#include "extraction/extraction_task.h"
#include "extraction/tolvar_result.h"
#include "layout/circuit_layout.h"
#include "spatial/simple_grid_spacemgr.h"
#include "spatial/space_manager.h"
#include "support/configure.h"
#include "support/result_printer.h"
#include "support/spin_lock.h"
#include "tables/table_database.h"

namespace tolvar {

// The run object: owns the run's own copy of the configuration, the layout, the
// conductor index, the two block grids, the tables, its report writers, the
// per-master bookkeeping and the run totals. The view pointers never change
// after construction, so extraction tasks copy them once. Members are declared
// in the order they are built; teardown runs in the reverse order.
class problem_manager_impl {
public:
    explicit problem_manager_impl(configure const& c);
    problem_manager_impl(problem_manager_impl const&) = delete;
    problem_manager_impl& operator=(problem_manager_impl const&) = delete;
    // Removes the temporary report files of a run that did not end.
    ~problem_manager_impl();

    // Run preparation: the layout pipeline, the log and out files, the settled
    // configuration, the case summary, tables, index and grids, and the removal
    // of touching blocks. False when the run ends here successfully (a binary
    // input was translated to text); errors are thrown as sea::base_error.
    bool initialize();
    // One extraction job per master net, then the reports and the run
    // summary.
    void extract_all();
    // `initialize` then `extract_all`. True when both finish; a
    // sea::base_error is kept in `last_error`, written to the info channel,
    // and gives false.
    bool extract();
    // `initialize` then `extract_all`, errors passing to the caller.
    void extract_impl();
    // The extraction task of one net; its result joins `results`, or its
    // surface's warning joins `failed_cases`.
    void extract_one(const wire_net* net);
    // The reports, in this order, from `results`.
    void print_outfile();
    void print_rcfile();
    void print_spice();
    // Checks, at the end of a run, that everything written to the out and
    // SPICE files reached them, gives them their names, and checks the log
    // likewise; throws sea::file_error otherwise, whose text ends with the
    // out file's report when a result file could not take its results.
    void close_outputs();
    // One line per file the run has written, "Online Info. <kind>: <path>":
    // the result files in the order they were opened, then the log.
    void name_result_files(sea::writer& w) const;

    // Steps of initialize, in their order.
    void initLogger();
    void initConfig();
    void showInfo();
    void initTable();
    void remove_touch_blocks();
    // Whether any floating net matters to the masters; switches network
    // reduction off when none can.
    void floating_test();

    // The breakpoint-resume document: read before the tasks, a master's
    // stored statistics poured into its task before its walks, its new ones
    // recorded after them (under the run lock), written at the end.
    void init_breakpoint_resume();
    void load_pre_results(extraction_task& task, const wire_net* master);
    void update_results(extraction_task& task, const wire_net* master);

    configure const* config_view;
    circuit_layout* layout_view;
    space_manager const* index_view;
    table_database* table_view;
    result_printer* printer_view;
    simple_grid_spacemgr<wire_block, 1800>* wire_grid_view;
    simple_grid_spacemgr<medium_block, 1800>* medium_grid_view;
    // Guards the building of extraction tasks and the recording of their results.
    sea::spin_lock run_lock;
    circuit_layout layout;
    space_manager index;
    simple_grid_spacemgr<wire_block, 1800> wire_grid;
    simple_grid_spacemgr<medium_block, 1800> medium_grid;
    // Conformal blocks stretched across the faces of a reflecting window,
    // which the dielectric grid holds in place of their originals.
    std::deque<medium_block> reflected_media;
    table_database tables;
    // Result files written over in place at the end (no temporary file could
    // be made beside them); before the printer, whose writers flush their
    // streams as they go.
    std::vector<std::unique_ptr<run_files::held_result>> held_results;
    // Out and SPICE files written under a temporary name until
    // `close_outputs` puts them in place; a run that ends before removes
    // them. Before the printer too.
    std::vector<std::unique_ptr<run_files::staged_result>> staged_results;
    result_printer printer;
    configure config;
    std::string last_error;
    std::vector<std::string> failed_cases;
    // Extraction tasks (masters, and nets of the network-reduction pass)
    // that could not start, or were given up, and so left no result; a run
    // with any ends in failure once the results it has are written.
    int tasks_without_result = 0;
    long long total_walks = 0;
    long long total_hops = 0;
    // One per master whose task ran: in master order, except in consistency
    // mode with several tasks at once, where they come as the tasks finish.
    std::vector<tolvar_result> results;
    // How each walking thread of each task gets its walker.
    extraction_task::walker_builder walker_builder = extraction_task::default_walker_builder();
    std::vector<std::string> output_paths;
    std::vector<std::string> output_path_options;  // option word of each entry of output_paths
    // The files that receive results (out and SPICE), with their paths, for
    // the final write check.
    std::vector<std::pair<std::string, FILE*>> result_files;
    // Every file the run reads or writes (the input, out, log, rc and SPICE
    // files; empty where not given), which no sweep of dead runs' temporary
    // files may remove.
    std::vector<std::string> run_paths;
    // The capacitance report as `print_outfile` wrote it, for the error of a
    // run whose result files cannot take it.
    std::string out_report;
    // What the run has written, for the names at its end: the kind of each
    // file and its path as the run was given it.
    std::vector<std::pair<const char*, std::string>> written_files;
    // Locks of the files the run writes, released when it ends.
    std::vector<std::string> held_locks;
    breakpoint_resume resume;

private:
    // Refuses a file name from the layout that is not a plain one.
    static void check_layout_file_name(std::string const& name, const char* keyword);
    // Takes the lock of a file the run will write (`staged`: under a
    // temporary name first); throws when another run holds it, or when its
    // name leaves no room for the lock's or the temporary file's.
    void lock_output(std::string const& path, const char* option, bool staged);
    // Opens a file that receives results, under a temporary name beside it
    // when it can be renamed at the end.
    FILE* open_result(std::string const& path, const char* option);
    // Opens a file the run writes and refuses one that is already open as
    // another of the run's outputs under a different name.
    FILE* open_output(std::string const& path, const char* option);
    std::vector<std::pair<FILE*, const char*>> opened_outputs_;
};

}  // namespace tolvar
