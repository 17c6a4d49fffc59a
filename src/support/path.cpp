/*
 * Joins a directory and a name into one path, adding a slash only when one is missing.
 */
#include "support/path.h"

namespace tolvar::sea::path {

std::string join(std::string const& directory, std::string const& name) {
    if (directory.empty()) return name;
    // An absolute name ignores the directory: join("out", "/tmp/a") gives "/tmp/a".
    if (!name.empty() && name.front() == '/') return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace tolvar::sea::path
