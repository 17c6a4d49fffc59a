#include "layout/dielectric_layers.h"

#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {
// Walk space ends here; the sentinels keep every search inside the arrays.
constexpr double infinity_height = 1e9;
constexpr int sentinel_count = 5;
}  // namespace

void dielectric_layers::initialize(const std::vector<medium_tag>& stack) {
    tops.push_back(-infinity_height);
    for (int i = 0; i < sentinel_count; ++i) {
        eps.push_back(0.0);
        tops.push_back(-infinity_height);
    }
    // Without any layer the whole space is vacuum.
    const std::vector<medium_tag> vacuum{medium_tag(-infinity_height, infinity_height, 1.0)};
    for (const medium_tag& t : stack.empty() ? vacuum : stack) {
        // The first tag meets the sentinel 0 and always opens a layer, however
        // small its permittivity.
        if (same_permittivity(t.permittivity, eps.back()))
            tops.back() = t.top;
        else {
            eps.push_back(t.permittivity);
            tops.push_back(t.top);
        }
    }
    tops.back() = infinity_height;
    for (int i = 0; i < sentinel_count; ++i) {
        eps.push_back(0.0);
        tops.push_back(infinity_height);
    }
}

void dielectric_layers::bad_hint() {
    (*logger::instance().both[logger::error])("DIELECTRIC ERROR: dielectric error.").write('\n').flush();
    throw sea::fatal_error("GEOMETRY ERROR.\n");
}

}  // namespace tolvar
