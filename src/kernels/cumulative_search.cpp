/*
 * Formats and throws the fatal error for a sampling table whose cumulative values end in 0, naming
 * its family and any group and row.
 */
#include "kernels/cumulative_search.h"

#include <cstdio>

#include "support/errors.h"
#include "support/format_message.h"

namespace tolvar {

void refuse_empty_table(const table_name& name) {
    std::string where;
    // A negative group or row means none, so only the parts set appear; with both -1 the suffix
    // stays empty.
    if (name.group >= 0 && name.row >= 0)
        where = sea::format_message(" (group %lld, row %lld)", name.group, name.row);
    else if (name.group >= 0)
        where = sea::format_message(" (group %lld)", name.group);
    else if (name.row >= 0)
        where = sea::format_message(" (row %lld)", name.row);
    const std::string text = sea::format_message(
        "ERROR: (Math) the sampling table %s%s holds no probability (its cumulative values "
        "end in 0); no hop can be drawn from it.",
        name.family, where.c_str());
    throw sea::fatal_error(text);
}

}  // namespace tolvar
