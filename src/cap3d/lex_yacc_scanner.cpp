// The scanner of the grammar reader. Tokens are matched by longest match; of
// two rules that match the same length the earlier one wins, so keywords win
// over names of the same text. The input is read through a buffer that grows
// to hold the longest token (or comment) and is refilled from yyin.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cap3d/lex_yacc.h"
#include "support/errors.h"
#include "support/format_message.h"

namespace tolvar::lex_yacc {

std::FILE* yyin = nullptr;
struct circuit_layout::raw* yyraw = nullptr;
std::deque<std::string>* yylayer = nullptr;
const configure* yyconfig = nullptr;
int yylineno = 1;
std::string_view yytext;
double yynumber = 0.0;

namespace {

constexpr std::size_t first_capacity = std::size_t{1} << 16;
// The most one token or comment may hold: the buffer keeps a token whole, and
// a comment that never closes, or bytes that are no layout, must not make it
// hold the whole input. The text reader's bound on an element's text.
constexpr std::size_t longest_token = std::size_t{1} << 26;

// Unread input: bytes [start, end) of data; start is the first byte of the
// token being matched.
struct input_buffer {
    std::vector<char> data;
    std::size_t start = 0;
    std::size_t end = 0;
    bool eof = false;
};
input_buffer buffer;

// Reads until byte start + k is in the buffer; false when the input ends
// before it. Moves the unread bytes to the front first, so offsets from
// `start` stay valid and pointers into the buffer do not.
bool fill(std::size_t k) {
    while (buffer.start + k >= buffer.end) {
        if (buffer.eof || yyin == nullptr) return false;
        if (buffer.start > 0) {
            std::memmove(buffer.data.data(), buffer.data.data() + buffer.start, buffer.end - buffer.start);
            buffer.end -= buffer.start;
            buffer.start = 0;
        }
        if (buffer.end == buffer.data.size()) {
            if (buffer.end >= longest_token)
                throw sea::fatal_error(sea::format_message("token or comment of more than %zu bytes at %d\n",
                                                           longest_token, yylineno));
            buffer.data.resize(buffer.data.empty() ? first_capacity : buffer.data.size() * 2);
        }
        const std::size_t got =
            std::fread(buffer.data.data() + buffer.end, 1, buffer.data.size() - buffer.end, yyin);
        buffer.end += got;
        if (got == 0) {
            if (std::ferror(yyin)) {
                // Status 2 tells a stream that failed from a layout that was refused.
                const char* const text = "input in flex scanner failed\n";
                std::fputs(text, stderr);
                throw sea::run_end(text, 2);
            }
            buffer.eof = true;
        }
    }
    return true;
}

// Byte k of the token being matched, or -1 past the end of the input.
inline int at(std::size_t k) {
    if (buffer.start + k < buffer.end || fill(k))
        return static_cast<unsigned char>(buffer.data[buffer.start + k]);
    return -1;
}

// Ends the token being matched after `length` bytes and makes it yytext.
inline void take(std::size_t length) {
    yytext = std::string_view(buffer.data.data() + buffer.start, length);
    buffer.start += length;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool starts_name(int c) {
    return c == '@' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool ends_name(int c) {
    return c < 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '(' || c == ')' ||
           c == ',';
}

struct word {
    std::string_view text;
    int token;
};

constexpr std::array tags{
    word{"<cap3d>", root_open},
    word{"<brask>", root_open},
    word{"</cap3d>", root_close},
    word{"[/cap3d]", root_close},
    word{"</brask>", root_close},
    word{"[/brask]", root_close},
    word{"<itf>", itf_open},
    word{"</itf>", itf_close},
    word{"[/itf]", itf_close},
    word{"<layer>", layer_open},
    word{"</layer>", layer_close},
    word{"[/layer]", layer_close},
    word{"<window>", window_open},
    word{"</window>", window_close},
    word{"[/window]", window_close},
    word{"<plate_medium>", plate_open},
    word{"</plate_medium>", plate_close},
    word{"<medium>", medium_open},
    word{"</medium>", medium_close},
    word{"[/medium]", medium_close},
    word{"<block>", block_open},
    word{"<poly>", block_open},
    word{"</block>", block_close},
    word{"[/block]", block_close},
    word{"</poly>", block_close},
    word{"[/poly]", block_close},
    word{"<conductor>", conductor_open},
    word{"</conductor>", conductor_close},
    word{"[/conductor]", conductor_close},
    word{"<coord>", coord_open},
    word{"</coord>", coord_close},
    word{"[/coord]", coord_close},
    word{"<capacitance>", capacitance_open},
    word{"</capacitance>", capacitance_close},
    word{"[/capacitance]", capacitance_close},
    word{"<task>", task_open},
    word{"</task>", task_close},
    word{"[/task]", task_close},
    word{"<parameter>", parameter_open},
    word{"</parameter>", parameter_close},
    word{"[/parameter]", parameter_close},
};
constexpr std::size_t longest_tag = 15;  // "</plate_medium>"

constexpr std::array keywords{
    word{"floating", kw_floating},
    word{"basepoint", kw_basepoint},
    word{"z_top", kw_z_top},
    word{"layer", kw_layer},
    word{"id", kw_id},
    word{"diel", kw_diel},
    word{"dirichlet", kw_dirichlet},
    word{"height", kw_height},
    word{"hvector", kw_hvector},
    word{"name", kw_name},
    word{"neumann", kw_neumann},
    word{"radius", kw_radius},
    word{"v1", kw_v1},
    word{"v2", kw_v2},
    word{"rho", kw_rho},
    word{"side_tan", kw_side_tan},
    word{"type", kw_type},
    word{"wmin", kw_wmin},
    word{"thickness", kw_thickness},
    word{"flat", kw_flat},
    word{"c-ratio", kw_c_ratio},
    word{"b-ratio", kw_b_ratio},
    word{"b-net-ratio", kw_b_net_ratio},
    word{"self-precision", kw_self_precision},
    word{"coupling-precision", kw_coupling_precision},
    word{"blk-self-precision", kw_blk_self_precision},
    word{"blk-coupling-precision", kw_blk_coupling_precision},
    word{"thread-num", kw_thread_num},
    word{"walk-type", kw_walk_type},
    word{"out-file", kw_out_file},
    word{"log-file", kw_log_file},
    word{"seed", kw_seed},
    word{"spice", kw_spice},
    word{"outmincap", kw_outmincap},
};
constexpr std::size_t longest_keyword = 22;  // "blk-coupling-precision"

template <std::size_t N>
int lookup(const std::array<word, N>& table, std::string_view text) {
    for (const word& w : table)
        if (w.text.size() == text.size() && w.text == text) return w.token;
    return -1;
}

// A tag opened by '<' or '[' at the token start: its token, or -1.
int match_tag(int opener) {
    const int closer = opener == '<' ? '>' : ']';
    for (std::size_t k = 1; k < longest_tag; ++k) {
        const int c = at(k);
        if (c < 0) return -1;
        if (c != closer) continue;
        const int token = lookup(tags, std::string_view(buffer.data.data() + buffer.start, k + 1));
        if (token >= 0) take(k + 1);
        return token;
    }
    return -1;
}

// Length of the number at the token start (0 when none): an optional sign,
// then "0x" with hexadecimal digits, or digits with an optional fraction and
// an optional exponent written with a lowercase "e".
std::size_t number_length() {
    std::size_t k = (at(0) == '+' || at(0) == '-') ? 1 : 0;
    if (!is_digit(at(k))) return 0;
    if (at(k) == '0' && (at(k + 1) == 'x' || at(k + 1) == 'X') && is_hex_digit(at(k + 2))) {
        k += 3;
        while (is_hex_digit(at(k))) ++k;
        return k;
    }
    while (is_digit(at(k))) ++k;
    if (at(k) == '.' && is_digit(at(k + 1))) {
        k += 2;
        while (is_digit(at(k))) ++k;
    }
    if (at(k) == 'e') {
        std::size_t e = k + 1;
        if (at(e) == '+' || at(e) == '-') ++e;
        if (is_digit(at(e))) {
            k = e + 1;
            while (is_digit(at(k))) ++k;
        }
    }
    return k;
}

double number_value(std::string_view text) {
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    double value = 0.0;
    const std::from_chars_result r =
        hex ? std::from_chars(text.data() + 2, text.data() + text.size(), value, std::chars_format::hex)
            : std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: the standard conversion gives
        // infinity (which the grammar refuses) or, for a tiny value, zero or
        // a denormal.
        const std::string copy = (hex ? "0x" : "") + std::string(text.substr(hex ? 2 : 0));
        value = std::strtod(copy.c_str(), nullptr);
    }
    return negative ? -value : value;
}

[[noreturn]] void unknown_input(int c) {
    const char text[2] = {static_cast<char>(c), '\0'};
    const std::string message = sea::format_message("unknow input %s at %d\n", text, yylineno);
    yytext = std::string_view(buffer.data.data() + buffer.start, 1);
    throw sea::fatal_error(message);
}

// At a '/' that may open a comment: the comment's length (line end
// included), or 0 when the text forms no comment. `lines` gets the line feeds
// inside it.
std::size_t comment_length(int& lines) {
    lines = 0;
    if (at(1) == '/') {
        // A line comment needs its line end.
        for (std::size_t k = 2;; ++k) {
            const int c = at(k);
            if (c < 0) return 0;
            if (c == '\n') {
                lines = 1;
                return k + 1;
            }
            if (c == '\r') {
                if (at(k + 1) == '\n') {
                    lines = 1;
                    return k + 2;
                }
                return k + 1;
            }
        }
    }
    if (at(1) == '*') {
        // The body is any run of characters other than '*' and of pairs of a
        // '*' and a character other than '/'; so a '*' taken as the second of
        // a pair never starts the closer, and "/***/" is no comment.
        bool after_star = false;
        int feeds = 0;
        for (std::size_t k = 2;; ++k) {
            const int c = at(k);
            if (c < 0) return 0;
            if (after_star) {
                if (c == '/') {
                    lines = feeds;
                    return k + 1;
                }
                after_star = false;
            } else if (c == '*') {
                after_star = true;
                continue;
            }
            if (c == '\n') ++feeds;
        }
    }
    return 0;
}

}  // namespace

int yylex() {
    for (;;) {
        const int c = at(0);
        switch (c) {
            case -1:
                yytext = std::string_view();
                return end_of_input;
            case ' ':
            case '\t':
                ++buffer.start;
                continue;
            case '\n':
                ++yylineno;
                ++buffer.start;
                continue;
            case '\r':
                if (at(1) == '\n') {
                    ++yylineno;
                    buffer.start += 2;
                } else {
                    ++buffer.start;
                }
                continue;
            case '/': {
                int lines = 0;
                if (const std::size_t length = comment_length(lines)) {
                    yylineno += lines;
                    buffer.start += length;
                    continue;
                }
                take(1);
                return '/';
            }
            case '<':
            case '[': {
                const int token = match_tag(c);
                if (token >= 0) return token;
                take(1);
                return c;
            }
            case '(':
            case ',':
            case ')':
            case '=':
            case '>':
            case ']':
            case '{':
            case '}':
                take(1);
                return c;
            default:
                break;
        }
        if (is_digit(c) || c == '+' || c == '-') {
            const std::size_t length = number_length();
            if (length == 0) unknown_input(c);
            take(length);
            yynumber = number_value(yytext);
            return NUMBER;
        }
        if (starts_name(c)) {
            std::size_t k = 1;
            while (!ends_name(at(k))) ++k;
            take(k);
            if (k <= longest_keyword) {
                const int token = lookup(keywords, yytext);
                if (token >= 0) return token;
            }
            return NAME;
        }
        unknown_input(c);
    }
}

void yylex_destroy() {
    std::vector<char>().swap(buffer.data);
    buffer.start = 0;
    buffer.end = 0;
    buffer.eof = false;
    yylineno = 1;
    yytext = std::string_view();
    yynumber = 0.0;
}

}  // namespace tolvar::lex_yacc
