#include "walker/random_walker.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "tables/table_database.h"
#include "walker/default_walker.h"

namespace tolvar {

// The walkers a build can make. The multi-layer indexes have none yet.
template class default_walker<equal_layer_index, default_transfer_domain<true>>;
template class default_walker<equal_layer_index, default_transfer_domain<false>>;

namespace {

template <class Index>
void create_helper(random_walker& handle, const resource_package& package, const gaussian_surface& surface,
                   circuit_layout::window_def window) {
    std::unique_ptr<random_walker_interface> made;
    if (package.config->rotated_cube)
        made = std::make_unique<default_walker<Index, default_transfer_domain<true>>>(package, surface,
                                                                                      std::move(window));
    else
        made = std::make_unique<default_walker<Index, default_transfer_domain<false>>>(package, surface,
                                                                                       std::move(window));
    // The old walker goes only once the new one is complete: a failed build
    // leaves the handle as it was.
    handle.walker.swap(made);
}

[[noreturn]] void refuse_mode(const char* text) {
    logger::instance().both[logger::error]->write(text).flush();
    throw sea::fatal_error(text);
}

}  // namespace

void random_walker::initialize(const resource_package& package, const gaussian_surface& surface,
                               circuit_layout::window_def window) {
    switch (package.config->layout.multi_dielectric) {
        case configure::layout_arg::approx:
            create_helper<equal_layer_index>(*this, package, surface, std::move(window));
            return;
        case configure::layout_arg::two:
        case configure::layout_arg::four:
        case configure::layout_arg::approx2:
        case configure::layout_arg::approx2_es:
            refuse_mode(
                "ERROR: (Parameter) walks in the dielectric modes two, four, approx2 and approx2_es are not "
                "supported yet; "
                "use approx.\n");
        default:
            refuse_mode("ERROR: (Parameter) dielectric mode off has no walker; use approx.\n");
    }
}

bool warn_capped_walks(const resource_package& package, const wire_net& master) {
    const std::int64_t n = package.tally.capped.exchange(0, std::memory_order_relaxed);
    if (n == 0) return false;
    (*logger::instance().both[logger::warn])(
        "WARNING: %lld walks of master %s were ended after %lld steps without reaching a conductor.\n",
        static_cast<long long>(n), master.name.c_str(), static_cast<long long>(max_walk_steps))
        .flush();
    return true;
}

bool warn_floating_failures(const resource_package& package, const wire_net& master) {
    const std::int64_t n = package.tally.floating_failed.exchange(0, std::memory_order_relaxed);
    if (n == 0) return false;
    (*logger::instance().both[logger::warn])(
        "WARNING: %lld walks of master %s were ended on a floating conductor: no point of its floating "
        "surface "
        "inside the window was found in %lld tries.\n",
        static_cast<long long>(n), master.name.c_str(), static_cast<long long>(max_floating_attempts))
        .flush();
    return true;
}

}  // namespace tolvar
