#pragma once

#include <string>

namespace tolvar::sea::path {

// directory/name, with exactly the separators needed: an empty name makes sure the
// directory ends in '/', and an absolute name stands alone.
std::string join(std::string const& directory, std::string const& name);

}  // namespace tolvar::sea::path
