#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/option_kinds.h"
#include "support/space_pairing_list.h"

namespace tolvar {

namespace sea::config_impl {
class base_argument;
}

// The whole option set of one run: built-in defaults, then the command line
// (`parse`), then the layout's parameters during run preparation. Read by const
// reference everywhere once preparation is over. Stream fields are not owned; shared
// handles close their stream with the last copy.
//
// The enumerated settings are those of support/option_kinds.h; each group names
// its values again, as the option table and the run driver write them.
struct configure {
    using shared_file = std::shared_ptr<FILE>;

    struct input_arg {
        shared_file shared_input;
        // The id map file; the layout's reader releases it once read, through
        // the run's otherwise read-only configuration.
        mutable shared_file shared_extra;
        FILE* input_file = nullptr;  // "-f", opened for reading; required
        FILE* m_file = nullptr;      // "-m"
        std::string input_name;      // the text given to "-f"
    };

    struct output_arg {
        shared_file shared_out;
        double dump_rotate_degree = 0;
        bool std_output = true;
        bool enable_out_file = true;
        bool enable_out_graph = false;
        bool simple_format = false;
        bool std_error = false;
        int spice = 2;  // 1 on, 0 off, 2 unset: the layout decides
        std::string out_file;
        std::string nrc;
        std::string brc;
        std::string ascii_cap3d;
        FILE* out_stream = nullptr;
        FILE* dump_layout = nullptr;
        FILE* nrc_stream = nullptr;
        FILE* brc_stream = nullptr;
        FILE* g_file = nullptr;
        FILE* spice_self_stream = nullptr;
        FILE* spice_couple_stream = nullptr;
        double outmincap = 1e-6;  // print threshold of the reports
    };

    struct layout_arg {
        using dielectric_mode = kinds::dielectric_mode;
        static constexpr dielectric_mode off = kinds::off;
        static constexpr dielectric_mode two = kinds::two;
        static constexpr dielectric_mode four = kinds::four;
        static constexpr dielectric_mode approx = kinds::approx;
        static constexpr dielectric_mode approx2 = kinds::approx2;
        static constexpr dielectric_mode approx2_es = kinds::approx2_es;

        int dump_tile_nx = 1;
        int dump_tile_ny = 1;
        int dump_tile_nz = 1;
        double window_extension = 600;
        double w = -1;  // negative: unset
        bool auto_window = false;
        bool manhattan_approximation = false;
        dielectric_mode multi_dielectric = approx;
        double oct_ratio = 0.2;
        std::string overwrite_tasks;
        int nsteps = 50;
        int ncuts = 1;
        int using_parser = 1;  // 0: the grammar reader; otherwise the hand-written reader
        bool adj_conf = false;
        double adj_conf_factor = 1.25;
        bool no_touch = true;
    };

    struct table_arg {
        using online_mode = kinds::online_mode;
        static constexpr online_mode none = kinds::none;
        static constexpr online_mode online_gft = kinds::online_gft;
        static constexpr online_mode online_wvt = kinds::online_wvt;
        static constexpr online_mode online_all = kinds::online_all;

        std::string table_single = "./Tolvar_tables";
        std::string table_twolyr = "./Tolvar_tables";
        std::string table_mullyr = "./Tolvar_tables";
        std::string table_approx = "./Tolvar_tables";
        online_mode table_online = online_all;
        bool force_online_fdm = false;
        std::string pack_dir = "/usr/local/share/tolvar";
    };

    struct spacemgr_arg {
        using spacemgr_kind = kinds::spacemgr_kind;
#define TOLVAR_PAIRING_SETTING(setting, word, manager_a, manager_b) \
    static constexpr spacemgr_kind setting = kinds::setting;
        TOLVAR_SPACE_PAIRINGS(TOLVAR_PAIRING_SETTING)
#undef TOLVAR_PAIRING_SETTING
        static constexpr spacemgr_kind auto_kind = kinds::auto_kind;  // the pairing chosen from the layout

        spacemgr_kind spacemgr_type = auto_kind;
        int spacemgr_list = -1;
        int spacemgr_depth = -1;
        int spacemgr_list_incline = -1;
        int spacemgr_depth_incline = -1;
        bool spacemgr_dominate_group = false;
        bool spacemgr_dominate_group_opt = false;
        double spacemgr_scope_rate = 1.0;
        bool spacemgr_split_block = false;
        bool spacemgr_grid_scope_variable = false;
        int spacemgr_split_thr = 20;
        int ntask = 1;
        int thread_num = -1;  // negative: the layout's thread-num, at least 1
        bool consistency = false;
    };

    struct log_arg {
        int log_level = 1;  // 0 debug, 1 info, 2 warn, 3 error, 4 none
        std::string log_file;
        bool enable_log = true;
        shared_file shared_log;
        FILE* log_stream = stdout;
    };

    struct gauss_arg {
        enum gauss_kind : int {
            gauss_default = 0,
            gauss_uniform = 1,
            gauss_diel = 2,
            gauss_dist = 3,
            gauss_both = 4
        };

        gauss_kind gauss_type = gauss_both;
        double gauss_scale = 1.5;
        double GaussZdistScale = 1.0;
    };

    struct walk_arg {
        using walk_kind = kinds::walk_kind;
        static constexpr walk_kind SS = kinds::SS;
        static constexpr walk_kind NP1ST = kinds::NP1ST;
        static constexpr walk_kind NP2ND = kinds::NP2ND;
        static constexpr walk_kind P2 = kinds::P2;
        static constexpr walk_kind P4 = kinds::P4;
        static constexpr walk_kind P8 = kinds::P8;
        static constexpr walk_kind P16 = kinds::P16;
        static constexpr walk_kind IS = kinds::IS;

        walk_kind walk_type = SS;
        int multi_shooting = 2;
    };

    struct floating_arg {
        using floating_kind = kinds::floating_kind;
        using prism_kind = kinds::prism_kind;
        static constexpr floating_kind central = kinds::central;
        static constexpr floating_kind forward = kinds::forward;
        static constexpr floating_kind easy = kinds::easy;
        static constexpr prism_kind prism_forward = kinds::prism_forward;
        static constexpr prism_kind prism_easy = kinds::prism_easy;

        double floating_d = -1;
        bool enable_floating = true;
        floating_kind floating_type = central;
        prism_kind floating_type_prism = prism_forward;
    };

    bool use_input_file = true;
    input_arg input;
    output_arg output;
    layout_arg layout;
    table_arg table;
    spacemgr_arg spacemgr;
    long long t = 1000;  // walk count read by the extraction tasks
    double d = 0.1;
    double self_precision = -1;
    double coupling_precision = -1;
    double c_ratio = -1;
    std::string set_coupling_error;
    double coupling_error = -1;
    double blk_self_precision = -1;
    double blk_coupling_precision = -1;
    double b_ratio = -1;
    double b_net_ratio = -1;
    log_arg logging;
    gauss_arg gauss;
    std::string command;
    std::string program_path = "./tolvar";
    bool rotated_cube = true;
    bool nonmanhattan_spacemgr = true;
    bool start_sampling = true;
    bool extract_level = false;  // false: per net, true: per block
    bool breakpoint_resume = false;
    bool critical_box = false;
    bool auto_walk_type = false;
    walk_arg walk;
    floating_arg floating;
    bool network_reduction = true;
    bool enable_merge = true;

    // Reads the command line. Errors end the run: option errors are thrown as
    // sea::fatal_error or end the process with status 1, as does a missing or
    // unreadable input file.
    void parse(int argc, char** argv);

    // Every option word bound to its field of this object, in conversion order.
    std::vector<std::unique_ptr<sea::config_impl::base_argument>> option_table();

    // The thread count when "-n" left it unset: the layout's thread-num when positive,
    // else 1. A count above max_thread_num is cut to it with a warning.
    void settle_thread_num(int layout_thread_num);

    static constexpr int max_thread_num = 1024;
};

// The installation directory of a program: its path without the file name and without
// the folder holding it ("/opt/x/bin/prog" gives "/opt/x").
std::string program_directory(std::string const& program);

}  // namespace tolvar
