/*
 * Scans the entries of the option text with the stop manager's reader and stops preparation at the
 * first entry whose leading word matches no master of the layout.
 */
#include "app/coupling_conditions.h"

#include "layout/circuit_layout.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {

void check_coupling_conditions(std::string_view text, const circuit_layout& layout) {
    for (const coupling_condition& c : scan_coupling_conditions(text)) {
        if (c.master == "*" || c.master == "ALL") continue;
        bool named = false;
        // A linear search per entry; names must match exactly, so "all" in lower case or a master
        // spelled in another case is rejected.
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
