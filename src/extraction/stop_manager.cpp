/*
 * Reads the coupling-error conditions of the options and turns them into one master's stop
 * criteria: a list of items, each a net with a target and a ratio. scan_coupling_conditions splits
 * the text into quadruples of master, net, target and ratio. initialize rebuilds the item list
 * from either the uniform coupling error or those quadruples, logging each item it adds at debug
 * level.
 */
#include "extraction/stop_manager.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "layout/circuit_layout.h"
#include "support/logger.h"

namespace tolvar {

namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next word after white space; false at the end of the text.
bool read_word(const std::string& text, std::size_t& at, std::string& word) {
    while (at < text.size() && blank(text[at])) ++at;
    std::size_t const begin = at;
    while (at < text.size() && !blank(text[at])) ++at;
    if (at == begin) return false;
    word.assign(text, begin, at - begin);
    return true;
}

// The next real after white space; false when none can be read there.
bool read_real(const std::string& text, std::size_t& at, double& value) {
    const char* const begin = text.c_str() + at;
    char* end = nullptr;
    // strtod skips leading white space itself and also reads forms such as inf and nan; when
    // nothing is read, `at` is left where it was.
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    at += static_cast<std::size_t>(end - begin);
    return true;
}

bool every(const std::string& word) { return word == "*" || word == "ALL"; }

void add_item(std::vector<stop_manager::Item>& items, const wire_net* net, double target, double ratio) {
    logger::instance().both[logger::debug]->format("criterion of %s: %g %g\n", net->name.c_str(), target,
                                                   ratio);
    items.push_back({net, target, ratio});
}

}  // namespace

std::vector<coupling_condition> scan_coupling_conditions(std::string_view text) {
    // A terminated copy: the real reader needs one, and an embedded NUL ends
    // the text as it ends any C string.
    const std::string copy(text.substr(0, text.find('\0')));
    std::vector<coupling_condition> entries;
    std::size_t at = 0;
    for (;;) {
        coupling_condition c;
        // Scanning stops at the first incomplete or malformed quadruple, keeping those before it.
        // Example: "* VDD 0.02 0.1 A B x" yields one condition.
        if (!read_word(copy, at, c.master) || !read_word(copy, at, c.net) || !read_real(copy, at, c.first) ||
            !read_real(copy, at, c.second))
            break;
        entries.push_back(std::move(c));
    }
    return entries;
}

void stop_manager::initialize(const stop_options& options, const circuit_layout& layout,
                              const wire_net* master) {
    // Cleared first, so a second call replaces the criteria rather than adding to them.
    items.clear();
    // A positive uniform error takes precedence: every non-floating net except the master gets it
    // with ratio 0, and the condition text is not read.
    if (options.coupling_error > 0) {
        for (const wire_net* net : layout.all_nets)
            if (net != master && !net->floating) add_item(items, net, options.coupling_error, 0.0);
        return;
    }
    for (const coupling_condition& c : scan_coupling_conditions(options.set_coupling_error)) {
        if (!every(c.master) && c.master != master->name) continue;
        // Written as a negation so that a NaN target is rejected along with zero and negative
        // ones.
        if (!(c.first > 0)) {
            logger::instance()
                .both[logger::warn]
                ->format(
                    "WARNING: (Parameter) the coupling error target %g of \"%s %s\" can never be met; "
                    "the condition is ignored.\n",
                    c.first, c.master.c_str(), c.net.c_str())
                .flush();
            continue;
        }
        for (const wire_net* net : layout.all_nets)
            if (!net->floating && (every(c.net) || net->name == c.net))
                add_item(items, net, c.first, c.second);
    }
}

}  // namespace tolvar
