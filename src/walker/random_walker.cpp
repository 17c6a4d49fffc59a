#include "walker/random_walker.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "support/errors.h"
#include "support/logger.h"
#include "tables/table_database.h"
#include "walker/default_walker.h"

namespace tolvar {

// The walkers a build can make: every layer index over both transfer domains.
template class default_walker<equal_layer_index, default_transfer_domain<true>>;
template class default_walker<equal_layer_index, default_transfer_domain<false>>;
template class default_walker<multi_layer_index<1, false>, default_transfer_domain<true>>;
template class default_walker<multi_layer_index<1, false>, default_transfer_domain<false>>;
template class default_walker<multi_layer_index<3, false>, default_transfer_domain<true>>;
template class default_walker<multi_layer_index<3, false>, default_transfer_domain<false>>;
template class default_walker<multi_layer_index<1, true>, default_transfer_domain<true>>;
template class default_walker<multi_layer_index<1, true>, default_transfer_domain<false>>;

namespace {

template <class Index>
void create_helper(random_walker& handle, const resource_package& package, const gaussian_surface& surface,
                   circuit_layout::window_def window) {
    std::unique_ptr<random_walker_interface> made;
    if (package.walk.rotated_cube)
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

// Whether the table database holds every layered set a walker of the mode
// may draw from: one two-layer and one half-layer group per interface, for
// "four" also one three-layer group per pair and one four-layer group per
// triple of neighbouring interfaces, and for the interpolated modes both
// brackets of every interface. Cubes that meet no interface take the
// homogeneous tables, which every layered mode has.
bool layered_tables_ready(const resource_package& package, kinds::dielectric_mode mode) {
    const std::size_t layers = package.layout->layers.eps.size();
    // Five sentinels on each side of the real layers.
    const std::size_t interfaces = layers > 11 ? layers - 11 : 0;
    if (interfaces == 0) return true;
    const table_database& t = *package.tables;
    if (mode == kinds::approx2 || mode == kinds::approx2_es) {
        if (t.approx2_index.size() < interfaces || t.approx2_weight.size() < interfaces) return false;
        for (std::size_t i = 0; i < interfaces; ++i) {
            const std::uint64_t g = t.approx2_index[i];
            if (g + 1 >= t.two_layer.order.size() || g + 1 >= t.half_layer.order.size()) return false;
        }
        return true;
    }
    if (t.two_layer.order.size() < interfaces || t.half_layer.order.size() < interfaces) return false;
    if (mode != kinds::four) return true;
    return t.three_layer.order.size() + 1 >= interfaces && t.four_layer.order.size() + 2 >= interfaces;
}

}  // namespace

void random_walker::initialize(const resource_package& package, const gaussian_surface& surface,
                               circuit_layout::window_def window) {
    switch (package.walk.dielectric) {
        case kinds::approx:
            create_helper<equal_layer_index>(*this, package, surface, std::move(window));
            return;
        case kinds::two:
        case kinds::four:
        case kinds::approx2:
        case kinds::approx2_es: {
            const auto mode = package.walk.dielectric;
            // A cube cut by an interface draws from the layered table files;
            // without them the first such hop would stop a walk half done.
            if (package.tables == nullptr || !layered_tables_ready(package, mode))
                refuse_mode(
                    "ERROR: (Parameter) the dielectric modes two, four, approx2 and approx2_es walk on "
                    "layered table files, which this run has not loaded (on-line tables only); use "
                    "approx.\n");
            if (mode == kinds::two)
                create_helper<multi_layer_index<1, false>>(*this, package, surface, std::move(window));
            else if (mode == kinds::four)
                create_helper<multi_layer_index<3, false>>(*this, package, surface, std::move(window));
            else
                create_helper<multi_layer_index<1, true>>(*this, package, surface, std::move(window));
            return;
        }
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
