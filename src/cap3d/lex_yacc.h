#pragma once
// The grammar reader of the CAP3D text form, chosen by "--using-parser 0": a
// scanner (`yylex`) and a recursive-descent reader of the grammar (`yyparse`).
// Its dialect is stricter in form than the default reader's (fixed keyword
// order, parentheses and commas are tokens, keywords are reserved) and wider
// in a few written forms ("<brask>", bracket closers such as "[/window]").
//
// The reader works on the process-wide state below. The loader points it at
// the layout, the layer-name list, the configuration and the input stream,
// calls yyparse and then yylex_destroy. yyparse starts every read from a clean
// state (scanner, line count and generated-name counter), so a second read in
// one process does not see the first.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "layout/circuit_layout.h"

namespace tolvar {

struct configure;

namespace lex_yacc {

// Tokens. Single characters that are tokens of their own ("(", ",", ")", "/",
// "<", "=", ">", "[", "]", "{", "}") are returned as their character code; 0 is
// the end of the input.
enum token : int {
    end_of_input = 0,
    root_open = 258,
    root_close,
    itf_open,
    itf_close,
    layer_open,
    layer_close,
    window_open,
    window_close,
    plate_open,
    plate_close,
    medium_open,
    medium_close,
    block_open,
    block_close,
    conductor_open,
    conductor_close,
    coord_open,
    coord_close,
    capacitance_open,
    capacitance_close,
    task_open,
    task_close,
    parameter_open,
    parameter_close,
    kw_floating,
    kw_basepoint,
    kw_z_top,
    kw_layer,
    kw_id,
    kw_diel,
    kw_dirichlet,
    kw_height,
    kw_hvector,
    kw_name,
    kw_neumann,
    kw_radius,
    kw_v1,
    kw_v2,
    kw_rho,
    kw_side_tan,
    kw_type,
    kw_wmin,
    kw_thickness,
    kw_flat,
    kw_c_ratio,
    kw_b_ratio,
    kw_b_net_ratio,
    kw_self_precision,
    kw_coupling_precision,
    kw_blk_self_precision,
    kw_blk_coupling_precision,
    kw_thread_num,
    kw_walk_type,
    kw_out_file,
    kw_log_file,
    kw_seed,
    kw_spice,
    kw_outmincap,
    NUMBER,
    NAME,
};

// Reader state. yyin, yyraw, yylayer and yyconfig are set by the loader.
extern std::FILE* yyin;
extern struct circuit_layout::raw* yyraw;
extern std::deque<std::string>* yylayer;
extern const configure* yyconfig;
// Line of the token read last: 1 at the start, raised by each line feed of a
// line end or a comment (a lone carriage return ends a line without counting).
extern int yylineno;
// Text of the token read last (empty at the end of the input); valid until
// the next yylex call.
extern std::string_view yytext;
// Value of the token read last when it is a NUMBER.
extern double yynumber;

// The next token. An unrecognised character throws sea::fatal_error
// "unknow input %s at %d\n"; a read error of yyin writes "input in flex
// scanner failed" on the standard error and throws sea::run_end with status
// 2, which the program ends with.
int yylex();

// Releases the scanner's buffer and resets its state.
void yylex_destroy();

// Reads yyin to its end into *yyraw; 0 when the file is complete. Every
// failure leaves by sea::fatal_error; what was stored before it stays.
int yyparse();

// Throws sea::fatal_error "<message> at <line> with <token text>\n".
[[noreturn]] void yyerror(const char* message);

// The given name, or "unnamed%05x" from the generated-name counter.
std::string ensure_name(std::optional<std::string> name);

// Throws sea::fatal_error with the duplicate (kind 0) or invalid-value (kind
// 1) message naming `key`.
[[noreturn]] void check_parameter(const char* key, int kind);

}  // namespace lex_yacc
}  // namespace tolvar
