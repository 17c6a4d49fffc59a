/*
 * Turns the command line into the run's settings. `option_table` binds each option word to a field
 * of this object through a converter, and `parse` hands that table to the configure manager.
 * `parse` stops fatally when no input file opened, then sets path defaults from the executable's
 * location and records the command text. `settle_thread_num` later resolves a negative thread
 * count from the layout, capped at `max_thread_num`.
 */
#include "support/configure.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/options.h"

namespace tolvar {

using namespace sea::config_impl;
using pub::make_bool_arg;
using pub::make_mapped_arg;

// Cuts the text at its last slash twice, so /a/b/bin/prog gives /a/b. A cut finding no slash
// leaves the text as it is, and an empty path stays empty.
std::string program_directory(std::string const& program) {
    std::string text = program;
    for (int cut = 0; cut < 2; ++cut) {
        size_t const slash = text.rfind('/');
        if (slash != std::string::npos) text.erase(slash);
    }
    return text;
}

namespace {

// A failed `readlink` gives an empty text, which `program_directory` then returns unchanged.
std::string read_program_path() {
    char buf[1024] = {};
    // At most 1023 bytes, so the text always keeps its terminator.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// Each word is preceded by a space, so the text starts with one. A word holding a space, tab or
// line break is wrapped in double quotes: prog -f "my file" gives ' prog -f "my file"'.
std::string command_text(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        std::string const word = argv[i];
        text += ' ';
        if (word.find_first_of(" \t\r\n") != std::string::npos)
            text += '"' + word + '"';
        else
            text += word;
    }
    return text;
}

}  // namespace

// The option table: one argument per option word, bound to its field, in the order the
// arguments are converted (a later row overwrites a field an earlier one also set).
std::vector<std::unique_ptr<base_argument>> configure::option_table() {
    configure& c = *this;
    using layout = configure::layout_arg;
    using table = configure::table_arg;
    using spacemgr = configure::spacemgr_arg;
    using gauss = configure::gauss_arg;
    using walk = configure::walk_arg;
    using floating = configure::floating_arg;

    std::vector<std::unique_ptr<base_argument>> t;
    // Each helper appends one argument that writes into the field by reference, so this object
    // must outlive the table.
    auto text = [&](const char* word, std::string& field) {
        t.push_back(std::make_unique<regular_argument<std::string>>(word, field));
    };
    // The argument's value type is taken from the field itself, so one helper serves every field
    // type the value converter handles.
    auto number = [&](const char* word, auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        t.push_back(std::make_unique<functor_argument<T, value_convertor>>(word, field, value_convertor{}));
    };
    // `file_opener` opens the file in the given mode and keeps a failure's errno-style reason,
    // which `parse` reports for -f.
    auto stream = [&](const char* word, FILE*& field, const char* mode) {
        t.push_back(std::make_unique<functor_argument<FILE*, file_opener>>(word, field, file_opener{mode}));
    };
    auto flag = [&](const char* word, bool& field) { t.push_back(make_bool_arg(word, field)); };
    // Words and values alternate after the field.
    auto mapped = [&](const char* word, auto& field, auto... words_and_values) {
        t.push_back(make_mapped_arg(word, field, words_and_values...));
    };

    stream("-f", c.input.input_file, "r");
    stream("-m", c.input.m_file, "r");
    text("--out-file", c.output.out_file);
    text("--nrc", c.output.nrc);
    text("--brc", c.output.brc);
    number("-spice", c.output.spice);
    stream("-g", c.output.g_file, "w");
    stream("--dump-layout", c.output.dump_layout, "w");
    number("--dump-rotate-degree", c.output.dump_rotate_degree);
    flag("--std-output", c.output.std_output);
    flag("--enable-out-file", c.output.enable_out_file);
    flag("--enable-out-graph", c.output.enable_out_graph);
    flag("--simple-format", c.output.simple_format);
    flag("--std-error", c.output.std_error);
    number("--dump-tile-nx", c.layout.dump_tile_nx);
    number("--dump-tile-ny", c.layout.dump_tile_ny);
    number("--dump-tile-nz", c.layout.dump_tile_nz);
    number("--window-extension", c.layout.window_extension);
    number("-w", c.layout.w);
    flag("--auto-window", c.layout.auto_window);
    flag("--manhattan-approximation", c.layout.manhattan_approximation);
    // Several words name one value: off, false, ignore and disable all turn multi-dielectric off.
    mapped("--multi-dielectric", c.layout.multi_dielectric, "off", layout::off, "false", layout::off,
           "ignore", layout::off, "disable", layout::off, "2", layout::two, "two", layout::two, "4",
           layout::four, "four", layout::four, "ap", layout::approx, "approx", layout::approx, "approx2",
           layout::approx2, "approx2_es", layout::approx2_es);
    number("--nsteps", c.layout.nsteps);
    text("--overwrite-tasks", c.layout.overwrite_tasks);
    number("--ncuts", c.layout.ncuts);
    number("--oct-ratio", c.layout.oct_ratio);
    text("--table-single", c.table.table_single);
    text("--table-twolyr", c.table.table_twolyr);
    text("--table-mullyr", c.table.table_mullyr);
    text("--table-approx", c.table.table_approx);
    mapped("--table-online", c.table.table_online, "none", table::none, "online-gft", table::online_gft,
           "online-wvt", table::online_wvt, "online-all", table::online_all);
    text("--pack-dir", c.table.pack_dir);
// Each listed pairing contributes its word and setting, so the words --spacemgr-type accepts
// always match the pairings that can be built; "auto" is appended last.
#define TOLVAR_PAIRING_WORD(setting, word, manager_a, manager_b) word, spacemgr::setting,
    mapped("--spacemgr-type", c.spacemgr.spacemgr_type, TOLVAR_SPACE_PAIRINGS(TOLVAR_PAIRING_WORD) "auto",
           spacemgr::auto_kind);
#undef TOLVAR_PAIRING_WORD
    number("--spacemgr-list", c.spacemgr.spacemgr_list);
    number("--spacemgr-depth", c.spacemgr.spacemgr_depth);
    number("--spacemgr-list-incline", c.spacemgr.spacemgr_list_incline);
    number("--spacemgr-depth-incline", c.spacemgr.spacemgr_depth_incline);
    number("-n", c.spacemgr.thread_num);
    number("--ntask", c.spacemgr.ntask);
    flag("--consistency", c.spacemgr.consistency);
    number("-t", c.t);
    number("-d", c.d);
    number("-p", c.self_precision);
    number("-c", c.coupling_precision);
    number("--c-ratio", c.c_ratio);
    text("--set-coupling-error", c.set_coupling_error);
    number("-pb", c.blk_self_precision);
    number("-cb", c.blk_coupling_precision);
    number("--b-ratio", c.b_ratio);
    number("--b-net-ratio", c.b_net_ratio);
    number("--coupling-error", c.coupling_error);
    // Shares its field with --coupling-error; being the later row, -e wins when both are given.
    number("-e", c.coupling_error);
    // A name and its digit map to the same level, 0 through 4.
    mapped("--log-level", c.logging.log_level, "debug", 0, "0", 0, "info", 1, "1", 1, "warn", 2, "2", 2,
           "error", 3, "3", 3, "disable", 4, "4", 4);
    text("--log-file", c.logging.log_file);
    flag("--enable-log", c.logging.enable_log);
    mapped("--gauss-type", c.gauss.gauss_type, "default", gauss::gauss_default, "uniform",
           gauss::gauss_uniform, "diel", gauss::gauss_diel, "dist", gauss::gauss_dist, "both",
           gauss::gauss_both);
    number("--gauss-scale", c.gauss.gauss_scale);
    number("--GaussZdistScale", c.gauss.GaussZdistScale);
    text("--program-path", c.program_path);
    flag("--rotated-cube", c.rotated_cube);
    flag("--nonmanhattan-spacemgr", c.nonmanhattan_spacemgr);
    flag("--start-sampling", c.start_sampling);
    // "0" is another word for SS and "1" for P16.
    mapped("--walk-type", c.walk.walk_type, "SS", walk::SS, "0", walk::SS, "NP1ST", walk::NP1ST, "NP2ND",
           walk::NP2ND, "P2", walk::P2, "P4", walk::P4, "P8", walk::P8, "P16", walk::P16, "1", walk::P16,
           "IS", walk::IS);
    number("--multi-shooting", c.walk.multi_shooting);
    // "net" gives false and "block" true; `parse` then turns network reduction off for block-level
    // extraction.
    mapped("--extract-level", c.extract_level, "net", false, "block", true);
    flag("--breakpoint-resume", c.breakpoint_resume);
    flag("--critical-box", c.critical_box);
    flag("--spacemgr-dominate-group", c.spacemgr.spacemgr_dominate_group);
    number("--spacemgr-scope-rate", c.spacemgr.spacemgr_scope_rate);
    flag("--spacemgr-dominate-group-opt", c.spacemgr.spacemgr_dominate_group_opt);
    flag("--spacemgr-split-block", c.spacemgr.spacemgr_split_block);
    flag("--spacemgr-grid-scope-variable", c.spacemgr.spacemgr_grid_scope_variable);
    number("--spacemgr-split-thr", c.spacemgr.spacemgr_split_thr);
    number("--floating-d", c.floating.floating_d);
    flag("--enable-floating", c.floating.enable_floating);
    mapped("--floating-type", c.floating.floating_type, "cd", floating::central, "central", floating::central,
           "fd", floating::forward, "forward", floating::forward, "easy", floating::easy);
    mapped("--floating-type-prism", c.floating.floating_type_prism, "fd", floating::prism_forward, "easy",
           floating::prism_easy);
    flag("--network-reduction", c.network_reduction);
    flag("--enable-merge", c.enable_merge);
    number("--using-parser", c.layout.using_parser);
    text("--ascii-cap3d", c.output.ascii_cap3d);
    flag("--adj-conf", c.layout.adj_conf);
    flag("--no-touch", c.layout.no_touch);
    return t;
}

void configure::parse(int argc, char** argv) {
    std::vector<std::unique_ptr<base_argument>> table = option_table();
    std::vector<base_argument*> list;
    // The manager receives raw pointers while the table owns the arguments. Being declared after
    // the table, the manager is destroyed first.
    for (auto& arg : table) list.push_back(arg.get());
    pub::configure_manager manager(list);

    manager.parse_command_line(argc, argv);
    // The raw -f text is captured before `process_all` converts the arguments, so the error below
    // can name the file even when it failed to open.
    input.input_name = manager.find("-f")->value_text;
    manager.process_all();
    // The message always asks for -f. It names the file and the system's reason only when -f was
    // given and opening it recorded a nonzero error.
    if (input.input_file == nullptr) {
        std::string text = "ERROR: no valid input. User must specify '-f <cap3d-path>'.\n";
        // "-f" was given: which file could not be opened, and why.
        auto const* given = dynamic_cast<functor_argument<FILE*, file_opener> const*>(manager.find("-f"));
        if (given != nullptr && given->given && given->functor.reason != 0)
            text += sea::format_message("ERROR: The input \"%s\" cannot be read: %s.\n",
                                        input.input_name.c_str(), std::strerror(given->functor.reason));
        sea::error_manager::get().raise(sea::fatal_error(text));
    }

    // The directory two levels above the executable becomes the default program path and the
    // parent of the table defaults: /opt/t/bin/tolvar gives /opt/t and /opt/t/Tolvar_tables.
    std::string const program = program_directory(read_program_path());
    manager.set_default_value(*manager.find("--program-path"), program);
    for (const char* word : {"--table-single", "--table-twolyr", "--table-mullyr", "--table-approx"})
        manager.set_default_value(*manager.find(word), program + "/Tolvar_tables");

    command = command_text(argc, argv);
    // Block-level extraction overrides --network-reduction, whatever the command line said.
    if (extract_level) network_reduction = false;
}

void configure::settle_thread_num(int layout_thread_num) {
    // A count of zero or more, given on the command line, is kept as it is.
    if (spacemgr.thread_num >= 0) return;
    // A negative count takes the layout's count, or 1 when that is not positive. For example, 128
    // against a cap of 64 warns and uses 64.
    int n = layout_thread_num > 0 ? layout_thread_num : 1;
    if (n > max_thread_num) {
        const std::string buf =
            sea::format_message("WARNING: (parameter) thread-num %d is larger than %d, %d threads are used.",
                                n, max_thread_num, max_thread_num);
        (*logger::instance().both[2]).write(buf.c_str()).write('\n').flush();
        n = max_thread_num;
    }
    spacemgr.thread_num = n;
}

}  // namespace tolvar
