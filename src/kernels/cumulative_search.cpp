#include "kernels/cumulative_search.h"

#include <cstdio>

#include "support/errors.h"

namespace tolvar {

void refuse_empty_table(const table_name& name) {
    char where[96] = "";
    if (name.group >= 0 && name.row >= 0)
        std::snprintf(where, sizeof where, " (group %lld, row %lld)", name.group, name.row);
    else if (name.group >= 0)
        std::snprintf(where, sizeof where, " (group %lld)", name.group);
    else if (name.row >= 0)
        std::snprintf(where, sizeof where, " (row %lld)", name.row);
    char text[384];
    std::snprintf(text, sizeof text,
                  "ERROR: (Math) the sampling table %s%s holds no probability (its cumulative values "
                  "end in 0); no hop can be drawn from it.",
                  name.family, where);
    throw sea::fatal_error(text);
}

}  // namespace tolvar
