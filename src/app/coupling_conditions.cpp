#include "app/coupling_conditions.h"

#include <cctype>
#include <cstdlib>

#include "layout/circuit_layout.h"
#include "support/errors.h"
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
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    at += static_cast<std::size_t>(end - begin);
    return true;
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
        if (!read_word(copy, at, c.master) || !read_word(copy, at, c.net) || !read_real(copy, at, c.first) ||
            !read_real(copy, at, c.second))
            break;
        entries.push_back(std::move(c));
    }
    return entries;
}

void check_coupling_conditions(std::string_view text, const circuit_layout& layout) {
    for (const coupling_condition& c : scan_coupling_conditions(text)) {
        if (c.master == "*" || c.master == "ALL") continue;
        bool named = false;
        for (const wire_net* m : layout.masters)
            if (m->name == c.master) {
                named = true;
                break;
            }
        if (named) continue;
        const char* const message = "Coupling stop condition must start with a master name or *";
        logger::instance().both[logger::error]->write("ERROR: ").write(message).write('\n').flush();
        throw sea::basic_error(message);
    }
}

}  // namespace tolvar
