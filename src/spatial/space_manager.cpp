/*
 * Chooses a pairing of conductor managers for the layout and builds it. `choose` resolves an
 * "auto" setting from the prism and cuboid counts, the total block count, the volume ratio, TSVs
 * and the critical box. `initialize` drops any previous pairing and dispatches through the
 * generated list of pairings to `build`. `build` logs the manager's name, initializes the concrete
 * `space_pairing_t` and hands it to the holder; the built setting is recorded only once a pairing
 * is held.
 */
#include "spatial/space_manager.h"

#include <memory>

#include "layout/circuit_layout.h"
#include "spatial/space_pairings.h"
#include "support/logger.h"

namespace tolvar {

namespace {

using spacemgr_kind = kinds::spacemgr_kind;

template <spacemgr_kind K>
void build(std::unique_ptr<space_manager_interface>& held, const index_options& config,
           const circuit_layout& layout, const char* line) {
    (*logger::instance().both[0])("%s", line);
    // The pairing is fully initialized before it is moved into `held`. If `initialize` throws, the
    // `unique_ptr` frees it and `held`, already reset by the caller, stays empty.
    auto pairing = std::make_unique<space_pairing_t<K>>();
    pairing->initialize(config, layout);
    held = std::move(pairing);
}

}  // namespace

space_manager::kind space_manager::choose(const index_options& config, const circuit_layout& layout) {
    const kind setting = config.spacemgr_type;
    if (setting != kinds::auto_kind) return setting;
    const long long prisms = layout.prism_count, cuboids = layout.cuboid_count;
    const long long blocks = static_cast<long long>(layout.all_blocks.size());
    (*logger::instance().both[0])("prism size: %d, cuboid size: %d", layout.prism_count, layout.cuboid_count)
        .write('\n')
        .flush();
    // Fewer than 50 blocks in all, say 30 prisms and 19 cuboids, take the simple pairing.
    if (prisms + cuboids <= 49) return kinds::simple_none;
    // Prisms far outnumbering cuboids pick the grid pairing, as do very many blocks, a volume
    // ratio above 0.5 or TSVs: 900 prisms with 1 cuboid exceed 80 × 11 = 880.
    if (prisms > 80 * (cuboids + 10) || prisms > 50000 || blocks > 10000 ||
        layout.volume_ratio - sea::epsilon > 0.5 || layout.has_tsv)
        return kinds::grid_none_nd;
    // With 500 prisms and 100 cuboids, 110 < 500 gives the hybrid grid.
    if (cuboids + 10 < prisms || prisms > 10000) return kinds::hybrid_grid;
    if (blocks >= 200) return kinds::hybrid_none;
    const cuboid_t& box = layout.raw.window.critical_box;
    const double smallest = box.minlen();
    const double largest = size_of(box);
    // Here there are fewer than 200 blocks. In a long thin box the simple pairing wins: 100 blocks
    // × shortest edge 1 < longest edge 200.
    if (static_cast<double>(blocks) * smallest < largest - sea::epsilon) return kinds::simple_none;
    return kinds::hybrid_none;
}

void space_manager::initialize(const index_options& config, const circuit_layout& layout) {
    const kind chosen = choose(config, layout);
    // An out-of-range setting returns before the reset, so the current pairing stays.
    if (chosen < 0 || chosen >= kinds::auto_kind) return;
    // The old pairing goes first, so that a rebuild never holds two indexes.
    held.reset();
    // Cleared together with `held`, so `pairing()` reads `no_pairing` if no case builds.
    built = no_pairing;
    switch (chosen) {
#define TOLVAR_BUILD_PAIRING(setting, word, manager_a, manager_b)                      \
    case kinds::setting:                                                               \
        build<kinds::setting>(held, config, layout, "using " word " space manager\n"); \
        break;
        TOLVAR_SPACE_PAIRINGS(TOLVAR_BUILD_PAIRING)
#undef TOLVAR_BUILD_PAIRING
        default:
            return;
    }
    built = chosen;
}

}  // namespace tolvar
