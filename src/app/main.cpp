#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/held_signals.h"
#include "app/memory_stage.h"
#include "app/problem_manager.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"

using namespace tolvar;

int main(int argc, char** argv) {
    install_signal_handlers();
    // From here every program error, on whichever thread it is met, unwinds to
    // the one report below.
    sea::error_manager::get().report_at_top();

    if (argc == 1) {
        display_help();
        return 0;
    }
    if (argc == 2) {
        if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
            display_help();
            return 0;
        }
        if (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "--version") == 0) {
            std::printf("%s\n\n", version_line);
            return 0;
        }
        display_help();
        // Written, not used as a format: the argument may hold '%'.
        std::fputs(sea::format_message("Invalid input %s.\n", argv[1]).c_str(), stdout);
        std::fputc('\n', stdout);
        return 1;
    }

    auto const wall_start = std::chrono::steady_clock::now();
    std::clock_t const cpu_start = std::clock();

    // The files the command line names (the input among them, under whatever
    // spelling) are never replaced by the early-error log. Taken from the
    // words themselves: an option refused before "-f" was read, or after the
    // input was closed again, must not lose the input.
    std::vector<std::string> named_files;
    for (int i = 1; i < argc; ++i) {
        std::string const word = argv[i];
        std::size_t const eq = word.find('=');
        named_files.push_back(word[0] == '-' && eq != std::string::npos ? word.substr(eq + 1) : word);
    }
    // From the commit of the result files until the run's last report: a
    // signal meanwhile would leave the set half new, or lose results that
    // no file could take before the report gives them.
    std::optional<run_files::signals_held> committing;
    try {
        // Both live in the guarded region, so unwinding destroys them before the report.
        configure config;
        config.use_input_file = true;
        memory_stage::set("reading the command line");
        config.parse(argc, argv);
        logger& log = logger::instance();
        log.initialize(config.logging.log_level, config.logging.log_stream);

        memory_stage::set("preparing the run");
        problem_manager_impl manager(config);
        // False: a binary input was translated to text, which is the whole run.
        if (!manager.initialize()) return 0;
        manager.extract_all();

        double const elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        double const cpu = static_cast<double>(std::clock() - cpu_start) / 1e6;
        sea::writer& info = *log.both[1];
        sea::writer* out = manager.printer[result_printer::out_file];
        manager.name_result_files(info);
        info.write("Elapsed time: ")("%.2fsec", elapsed);
        if (out) out->write("Elapsed time: ")("%.2fsec", elapsed);
        info.write(", CPU time: ")("%.2fsec", cpu).write('\n').flush();
        if (out) out->write(", CPU time: ")("%.2fsec", cpu).write('\n').flush();
        committing.emplace();
        manager.close_outputs();
        // The results a run has are written; a net without one still makes
        // the run a failure, so that no caller takes a partial result for a
        // complete one.
        if (manager.tasks_without_result > 0) {
            log.both[3]
                ->format("ERROR: No result for %d of the nets to extract; see the failed cases.\n",
                         manager.tasks_without_result)
                .flush();
            return 1;
        }
        return 0;
    } catch (sea::base_error const& e) {
        return report_error(e, named_files);
    } catch (std::bad_alloc const&) {
        // Everything the run built is gone by now, and with it the memory it
        // held; temporary report files are removed, earlier results stay.
        return report_out_of_memory(named_files);
    }
}
