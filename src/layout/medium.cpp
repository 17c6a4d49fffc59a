#include "layout/medium.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tolvar {

std::int64_t conformal_priority(const std::string& medium_name) {
    std::size_t at = medium_name.rfind('@');
    std::size_t end = at == std::string::npos ? medium_name.size() : at;
    if (end == 0) return 0;
    std::size_t underscore = medium_name.rfind('_', end - 1);
    if (underscore == std::string::npos) return 0;
    // Reading stops at the first non-digit, so the '@' and what follows it do
    // not count; strtol on the rest of the name gives exactly that.
    const char* digits = medium_name.c_str() + underscore + 1;
    char* stop = nullptr;
    errno = 0;
    long value = std::strtol(digits, &stop, 10);
    if (stop == digits || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
    return value;
}

}  // namespace tolvar
