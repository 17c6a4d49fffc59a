/*
 * Scans the command line into registered option arguments and checks their value texts.
 * parse_command_line splits each argument into a word and a value. It filters the word against two
 * fixed lists, validates the value according to the word, warns on repeats and stores the text in
 * the argument found by name. Conversion into fields happens later, when process_all or
 * set_default_value calls an argument's process_impl. Bad words and values throw fatal_error,
 * while text that is no option goes through the error manager.
 */
#include "support/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/file_pool.h"
#include "support/format_message.h"
#include "support/writer.h"

namespace tolvar::sea::config_impl {

const char* const verbose_usage[21] = {
    "The syntax:",
    " $./tolvar -f <file_name>",
    "          -p <err_self_cap> | -c <err_coup_cap> | <Other_control>",
    "          [-n <num_thread>] [--out-file <output_file>] ",
    "          [--log-file <log_file>][other_options]",
    "          [-spice <0/1>]  -f:  load input file <file_name>.",
    "  -p:  set relative error threshold of self capacitance for termination.",
    "  -c:  set relative error threshold for larger coupling capacitance.",
    "       Program terminates only when all these coupling capacitances (sum",
    "\t    of them > 95% of self capacitance) attain the specified accuracy.",
    "       Other control for program termination is also available. See below.",
    "       Example: \"-p 0.005\" means a 0.5% error criterion on self-cap.",
    "  -n:  set the number of threads <num_thread> for parallel computing.",
    "  --out-file:  output results to <output_file>. Default output is <file_name>.out.",
    "  --log-file:  output log info to <log_file>.   Default output is <file_name>.log.",
    "",
    "  -spice : User input '-spice' in cmd, output spice; otherwire, no. Default no.",
    "",
    "",
    " $./tolvar -h",
    "      Display this verbose help.",
};

void print_usage() {
    for (const char* line : verbose_usage) std::printf("%s\n", line);
}

// The counts 9 and 4 are repeated in the in_list calls of parse_command_line. A word added here
// also needs that count changed and a registered argument, or the scan reports it as unknown.
const char* const _static_parameter_[9] = {"-f", "-d", "-p", "-c", "-n", "-h", "-pb", "-cb", "-spice"};
const char* const __static__parameter__[4] = {"--out-file", "--log-file", "--using-parser", "--c-ratio"};

// Thread counts above this are refused on the command line and cut when they come from a layout.
constexpr unsigned long long max_thread_num = 1024;

// The end pointer is not checked and the result is always true, so "12abc" stores 12 and "abc"
// stores 0; the long result is narrowed to int.
bool value_convertor::operator()(std::string const& text, int& field) const {
    field = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

bool value_convertor::operator()(std::string const& text, long long& field) const {
    field = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool value_convertor::operator()(std::string const& text, double& field) const {
    field = std::strtod(text.c_str(), nullptr);
    return true;
}

// reason is reset first so that a failure from an earlier call does not survive a success; it is
// mutable because the call operator is const.
bool file_opener::operator()(std::string const& text, FILE*& field) const {
    reason = 0;
    try {
        field = file_pool::instance().open_impl(text.c_str(), mode.c_str());
    } catch (file_error const& e) {
        field = nullptr;
        reason = e.reason();
    }
    return field != nullptr;
}

configure_error unknown(const char* word) {
    const std::string buf = sea::format_message("ERROR: unknown argument '%s'\n", word);
    return configure_error(buf);
}

// Each candidate is followed by one blank; the candidates come from an unordered_map, so their
// order is unspecified.
void unexpected_value(std::string const& value, std::string const& option,
                      std::vector<std::string> const& candidates) {
    std::string text;
    string_writer w(&text);
    w("unexpected value '%s' of '%s'\ncandidates are:\n\t", value.c_str(), option.c_str());
    for (auto const& word : candidates) w.write(word.c_str()).write(' ');
    w.write('\n');
    error_manager::get().raise(configure_error(text));
}

// Digits with at most one point, where the point is followed by a digit or ends the text: "0.5",
// ".5" and "5." pass, while "1.2.3", "-1" and "1e3" fail. Empty text passes, and the positive
// check then rejects it.
bool is_decimal(std::string const& text) {
    bool seen_point = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c >= '0' && c <= '9') continue;
        if (c == '.' && !seen_point) {
            seen_point = true;
            if (i + 1 == text.size()) continue;
            if (text[i + 1] >= '0' && text[i + 1] <= '9') {
                ++i;
                continue;
            }
        }
        return false;
    }
    return true;
}

namespace {

bool in_list(std::string const& word, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (word == list[i]) return true;
    return false;
}

// Digits only, not zero and not above the thread limit (which also keeps the value from
// wrapping when it is cut to 32 bits).
bool is_thread_count(std::string const& text) {
    if (text.empty()) return false;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max_thread_num) return false;
    }
    return value != 0;
}

// "-d" and the precisions are error targets, and "--c-ratio" a share of the
// self capacitance; 0 (or text that converts to 0) could never be met and
// would leave the run on another criterion without a word.
bool is_positive_real(std::string const& text) {
    double const v = std::strtod(text.c_str(), nullptr);
    return v > 0;
}

[[noreturn]] void invalid(const char* format, std::string const& word, std::string const& value) {
    throw fatal_error(format_message(format, word.c_str(), value.c_str()));
}

}  // namespace

namespace pub {

// Words match exactly, so "TRUE" or "yes" is reported through unexpected_value.
std::unique_ptr<mapped_argument<bool>> make_bool_arg(std::string const& name, bool& field) {
    return make_mapped_arg<bool>(name, field, "enable", true, "true", true, "on", true, "1", true, "disable",
                                 false, "false", false, "off", false, "0", false);
}

// Only pointers and references are kept, so every argument must outlive the manager.
configure_manager::configure_manager(std::vector<base_argument*> const& list) {
    for (base_argument* arg : list) {
        arguments.push_back(arg);
        by_name.emplace(arg->option_word, *arg);
    }
}

base_argument* configure_manager::find(std::string const& word) const {
    auto it = by_name.find(word);
    return it == by_name.end() ? nullptr : &it->second;
}

void configure_manager::parse_command_line(int argc, char** argv) {
    static const char* const invalid_value = "ERROR: (parameter) invalid value for parameter: %s: %s .\n";
    if (argc <= 1) return;
    std::vector<std::string> seen;
    int i = 1;
    while (i < argc) {
        std::string const w = argv[i];
        // A word without a leading dash, or a lone "-", is not an option; this includes a second
        // value after a word written with "=".
        if (w.empty() || w[0] != '-' || w == "-") {
            // Returns only when a registered handler took the error; the word is then skipped.
            error_manager::get().raise(unknown(w.c_str()));
            ++i;
            continue;
        }

        std::string word, value;
        bool consumes_next = false;
        size_t const eq = w.find('=');
        // The split is at the first "=", so "--out-file=a=b" gives the value "a=b". Without "=",
        // the next argument is taken as the value even when it starts with a dash, and the checks
        // below reject that for most words.
        if (eq != std::string::npos) {
            word = w.substr(0, eq);
            value = w.substr(eq + 1);
        } else {
            word = w;
            if (i + 1 < argc) {
                value = argv[i + 1];
                consumes_next = true;
            }
        }

        bool const double_dash = w.compare(0, 2, "--") == 0;
        bool const allowed =
            double_dash ? in_list(word, __static__parameter__, 4) : in_list(word, _static_parameter_, 9);
        if (!allowed) {
            std::string const text =
                format_message("ERROR: (parameter) Unknow Argument: %s .\n", word.c_str());
            std::puts(text.c_str());
            print_usage();
            throw fatal_error(text);
        }

        // For example, "-p 0.005" gives the word "-p" and the value "0.005", and consumes both
        // arguments.
        bool const empty_or_blank = value.empty() || value[0] == ' ';
        if (double_dash) {
            if (empty_or_blank || value[0] == '-') invalid(invalid_value, word, value);
            if (word == "--c-ratio" && !(is_decimal(value) && is_positive_real(value)))
                invalid("ERROR: (Parameter) invalid value for parameter: %s: %s .\n", word, value);
        } else if (word == "-c" || word == "-p" || word == "-pb" || word == "-cb") {
            if (!is_decimal(value) || !is_positive_real(value)) invalid(invalid_value, word, value);
        } else if (word == "-n") {
            if (!is_thread_count(value)) invalid(invalid_value, word, value);
        } else if (word == "-spice") {
            // Any following argument is left to be scanned on its own, so in "-spice 0" the word
            // still stores "1" and "0" is then reported as unknown.
            value.assign(1, '1');  // "-spice" takes no value: its presence means on
            consumes_next = false;
        } else {
            // The remaining single-dash words, such as "-f" and "-d", need a value that does not
            // start with a dash.
            if (empty_or_blank) invalid(invalid_value, word, value);
            if (value[0] == '-')
                invalid("ERROR: (parameter) invalid value for parameter: %s: %s.\n", word, value);
            if (word == "-d" && !is_positive_real(value)) invalid(invalid_value, word, value);
        }

        // Repeats are compared on the whole argument as written, including any "=value" part. The
        // argument is stored either way, and a non-appending argument keeps the last text.
        bool const repeated = std::find(seen.begin(), seen.end(), w) != seen.end();
        if (repeated) {
            // Written before the logger exists, so on the standard output.
            if (double_dash)
                std::puts(format_message("WARNING: (Parameter) parameter duplicate definition. %s . \n",
                                         word.c_str())
                              .c_str());
            else
                std::puts(
                    format_message("WARNING: (parameter) parameter duplicate definition:%s .\n", word.c_str())
                        .c_str());
        } else {
            seen.push_back(w);
        }

        // A word that passes the filter but was never registered is raised here as unknown.
        base_argument* arg = find(word);
        if (arg == nullptr)
            error_manager::get().raise(unknown(word.c_str()));
        else
            arg->store(value);

        i += consumes_next ? 2 : 1;
    }
}

// An argument already converted is left alone, so a value given on the command line and processed
// wins over the default; storing also marks the argument as given.
bool configure_manager::set_default_value(base_argument& argument, std::string text) {
    if (argument.processed) return false;
    argument.store(text);
    argument.processed = argument.process_impl();
    return argument.processed;
}

// Arguments that were never given keep their fields until set_default_value is called; a mapped
// argument with an unknown word reports it here.
void configure_manager::process_all() {
    for (base_argument* arg : arguments)
        if (arg->given) arg->processed = arg->process_impl();
}

}  // namespace pub

}  // namespace tolvar::sea::config_impl
