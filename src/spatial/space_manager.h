#pragma once
// The conductor index of a run: for a point of walk space, the nearest
// conductor block in the cube (L-infinity) distance, that distance, and how
// far the answer stays valid. One pair of managers answers behind the
// abstract interface; the pairing is chosen once per build from the
// configuration and the layout. After the build the index is read-only and
// shared by every walker thread; all per-query state lives in the caller's
// two caches.

#include <memory>

#include "geometry/shapes.h"
#include "spatial/candidate_list.h"
#include "spatial/index_options.h"
#include "spatial/nearest_info.h"
#include "support/space_pairing_list.h"

namespace tolvar {

class circuit_layout;

class space_manager_interface {
public:
    // The nearest block to `point` searched no farther than `max`. Cache `a`
    // serves manager A and cache `b` manager B; both belong to the calling
    // thread, start zero-initialised and are kept between queries.
    virtual nearest_info nearest(const point3& point, sea::double_wrapper max, candidate_list_cache& a,
                                 candidate_list_cache& b) const = 0;
    // The box the managers cover.
    virtual const cuboid_t& space() const = 0;
    virtual ~space_manager_interface() = default;
};

class space_manager {
public:
    using kind = kinds::spacemgr_kind;

    // Builds (or rebuilds) the index over the layout's `all_blocks`; the
    // previous pairing is destroyed first. A type above "auto" builds nothing.
    void initialize(const index_options& config, const circuit_layout& layout);

    // The pairing that "auto" selects for the layout; any other setting is
    // returned as it is. Writes the block counts it reads on the debug
    // channel when it decides.
    static kind choose(const index_options& config, const circuit_layout& layout);

    bool empty() const { return held == nullptr; }
    const space_manager_interface& get() const { return *held; }
    // The setting whose pairing `get` holds; `no_pairing` while empty.
    static constexpr kind no_pairing = kinds::auto_kind;
    // Every setting that names a pairing, in the order of their list.
    static constexpr kind every_pairing[] = {
#define TOLVAR_PAIRING_SETTING(setting, word, manager_a, manager_b) kinds::setting,
        TOLVAR_SPACE_PAIRINGS(TOLVAR_PAIRING_SETTING)
#undef TOLVAR_PAIRING_SETTING
    };
    kind pairing() const { return built; }

    nearest_info nearest(const point3& point, sea::double_wrapper max, candidate_list_cache& a,
                         candidate_list_cache& b) const {
        return held->nearest(point, max, a, b);
    }
    const cuboid_t& space() const { return held->space(); }

private:
    std::unique_ptr<space_manager_interface> held;
    kind built = no_pairing;
};

}  // namespace tolvar
