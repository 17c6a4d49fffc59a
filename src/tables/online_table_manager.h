#pragma once

#include <absl/container/node_hash_map.h>
#include <absl/strings/string_view.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tables/gft_solver.h"

namespace tolvar {

// Sampling tables of cubes cut by horizontal dielectric interfaces, computed
// on demand. A cube's layer stack is reduced to a short byte string, the
// table key; the key is looked up in a process-wide cache shared by every
// walker thread, then in the manager's own cache, and only on a miss does the
// manager's `gft_solver` compute the table, which goes into the shared cache
// at once; a walker that needs a table another is solving waits for it, so
// no table is solved twice. Three
// families, each with its own pair of caches: the Green's function table, and
// the z and x weight tables. The homogeneous-cube tables are solved once per
// process.
//
// One manager per walker, used by that walker's thread only.
class online_table_manager {
public:
    // Reader/writer spin lock of one process-wide cache. A reader counts
    // itself in its thread's slot, each slot on its own cache line, so that
    // readers on different cores never write to the same line and hits do
    // not serialise; a writer raises `writer` and waits until every slot is
    // empty. A reader first counts itself and then checks the flag, backing
    // out while it is set, so that no reader slips in after a writer found
    // the slots empty.
    struct table_lock {
        static constexpr int slots = 64;
        struct alignas(64) reader_slot {
            std::atomic<std::int32_t> readers{0};
        };

        reader_slot reader_slots[slots];
        alignas(64) std::atomic<std::uint8_t> writer{0};

        void lock_shared() noexcept;
        void unlock_shared() noexcept;
        void lock() noexcept;
        void unlock() noexcept;
        // Readers inside, summed over the slots.
        int readers() const noexcept;
    };

    // The process-wide cache of one family: entries are never removed or
    // replaced while the process runs and never move in memory, so a pointer
    // to one stays valid after the lock is released.
    template <class T>
    struct online_table_database {
        using map_type = absl::node_hash_map<std::string, T>;
        static map_type& instance() {
            static map_type map;
            return map;
        }
        static table_lock& lock_instance() {
            static table_lock lock;
            return lock;
        }
        // Keys being solved, so that a walker that needs one of them waits
        // for that solve (without spinning) instead of repeating it.
        struct solving {
            std::mutex mutex;
            std::condition_variable done;
            std::vector<std::string> keys;
        };
        static solving& solving_instance() {
            static solving keys;
            return keys;
        }
    };

    // A table key: pairs (plane, ratio), five bytes a pair. The plane (0..23)
    // is the horizontal plane of the cube divided into 24 slabs where a
    // material begins; the ratio its permittivity over the largest one in
    // the key, a float, so that a table is solved for the permittivities the
    // layout has. Planes strictly ascend, the first is 0, consecutive ratios
    // differ; one pair is a homogeneous cube. Built in this fixed buffer so
    // that a cache hit allocates nothing; a key is built once, by `key_of`
    // into a fresh table_key. `eps` keeps each pair's
    // permittivity as given; it is not part of the key.
    struct table_key {
        static constexpr std::size_t pair_bytes = 5;
        static constexpr std::size_t max_pairs = 24;
        std::array<std::uint8_t, pair_bytes * max_pairs> bytes{};
        std::array<double, max_pairs> eps{};
        std::size_t length = 0;

        std::size_t pairs() const { return length / pair_bytes; }
        int plane(std::size_t pair) const { return bytes[pair_bytes * pair]; }
        float ratio(std::size_t pair) const;
        // Debian's Abseil has its own string_view; the caches look keys up by it.
        absl::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), length}; }
    };

    online_table_manager() = default;
    online_table_manager(const online_table_manager&) = delete;
    online_table_manager& operator=(const online_table_manager&) = delete;

    // The cube's stack, one entry per horizontal layer it meets, bottom up:
    // z[k] the height of layer k's lower boundary above the cube's lower face
    // (z[0] = 0, non-decreasing), eps[k] its permittivity (positive); `size`
    // the cube's full side; `u` a uniform draw in [0, 1) that places the
    // interfaces on the tables' planes (see `key_of`). The result is never
    // null, owned elsewhere, and lives until process exit. Compare with
    // `get_single_*` to tell a homogeneous table from a layered one.
    //
    // A table is exact for the layered potential of the stack it was solved
    // for, whose interfaces lie on planes; an interface between two planes
    // is not where the table has it, whichever plane it goes to. The
    // transition table is corrected on that potential for the heights the
    // stack really has: `bottom_shift` is the share to move from the top
    // face to the bottom face (0 for a stack without interfaces).
    // The homogeneous cube, most hops' case, is answered here; a layered one
    // by `layered_GFT`.
    const gft_solver::PDFGFT* get_GFT(const std::vector<double>& z, const std::vector<double>& eps,
                                      double size, double u, double& bottom_shift) {
        ++gft_calls;
        bottom_shift = 0.0;
        if (eps.size() < 2) return get_single_gft();
        return layered_GFT(z, eps, size, u, bottom_shift);
    }
    // The table alone, for callers that look at the tables themselves.
    const gft_solver::PDFGFT* get_GFT(const std::vector<double>& z, const std::vector<double>& eps,
                                      double size, double u);
    // Also set the permittivity of the layer that holds the slab just below
    // the cube centre, on every path: the z table takes its derivative there.
    // The z table is corrected as the transition table is: `flux_scale` is
    // the factor on its weights that makes its flux of the stack's layered
    // potential exact (1 for a stack without interfaces or with every
    // interface on a plane).
    const gft_solver::PDFWVTz* get_WVTz(const std::vector<double>& z, const std::vector<double>& eps,
                                        double size, double u, double& centre_eps, double& flux_scale);
    const gft_solver::PDFWVTz* get_WVTz(const std::vector<double>& z, const std::vector<double>& eps,
                                        double size, double u, double& centre_eps);
    const gft_solver::PDFWVTx* get_WVTx(const std::vector<double>& z, const std::vector<double>& eps,
                                        double size, double u, double& centre_eps);
    // The homogeneous-cube tables; the first call of any of them solves all three.
    const gft_solver::PDFGFT* get_single_gft() {
        if (!homogeneous_gft) solve_single_tables();
        return homogeneous_gft;
    }
    const gft_solver::PDFWVTz* get_single_wvtz() {
        if (!homogeneous_wvtz) solve_single_tables();
        return homogeneous_wvtz;
    }
    const gft_solver::PDFWVTx* get_single_wvtx() {
        if (!homogeneous_wvtx) solve_single_tables();
        return homogeneous_wvtx;
    }

    // Statistics of the manager and of the shared caches on the info channel.
    void report();

    // The key of a stack. An interface t slabs above the bottom face goes to
    // plane floor(t + u): to the plane above it with the probability of its
    // fraction of a slab, so that over the draws a table's interface lies
    // where the layout's does, and one draw places every interface of the
    // cube (no two change order, and a layer keeps its thickness on
    // average). Layers placed on the same plane collapse onto the topmost of
    // them; layers from plane 24 up are cut off; an interface between equal
    // permittivities disappears.
    void key_of(const std::vector<double>& z, const std::vector<double>& eps, double size, double u,
                table_key& key) const;
    // The permittivity of the key's layer that holds slab 11, just below the
    // centre plane.
    static double centre_permittivity(const table_key& key);
    // The stack the key stands for: interface planes of every pair but the
    // first, permittivity ratios bottom up.
    static void decode(const table_key& key, std::vector<int>& planes, std::vector<double>& layer_eps);

    double solve_time = 0.0;  // seconds inside gft_solver::solve_pack
    // The process's homogeneous tables, once this manager has asked for them.
    const gft_solver::PDFGFT* homogeneous_gft = nullptr;
    const gft_solver::PDFWVTz* homogeneous_wvtz = nullptr;
    const gft_solver::PDFWVTx* homogeneous_wvtx = nullptr;
    std::uint64_t gft_calls = 0;
    std::uint64_t wvtz_calls = 0;
    std::uint64_t wvtx_calls = 0;
    gft_solver solver;

    // The tables this manager's walker has used lately, by the stack as one
    // draw placed it: each layer's plane (those from 24 up alike, as the key
    // cuts them all off) and permittivity, which decide the key and so the
    // table. A small direct-mapped cache in front of the shared one, so that
    // a hop whose placed stack the walker met before builds no key, takes no
    // lock and hashes no string. Stacks of more than `max_layers` layers
    // always build their key. Entries point into the shared cache or at the
    // homogeneous tables, which never move, so a slot stays valid for the
    // process's life. A walk over a bus meets a few hundred placed stacks:
    // 64 slots missed one look-up in six, 256 miss one in thirteen, and
    // more slots gain little while they crowd the memory caches.
    template <class T>
    struct recent_tables {
        static constexpr std::size_t slot_count = 256;
        static constexpr std::size_t max_layers = 4;
        struct slot {
            std::uint64_t planes;  // a byte a layer, bottom first, and the layer count in the top byte
            std::uint64_t eps_bits[max_layers];  // zero past the layer count
            const T* table;                      // null: empty
            double centre_eps;                   // of the key: see centre_permittivity
        };
        std::array<slot, slot_count> slots{};
    };

private:
    // A stack as one draw places it: the lower boundary of each layer in
    // slabs above the cube's lower face, as given and as placed on a plane.
    // Measured once a request, for its key and again for the correction of
    // its table; layers past `measured_max` (no layout stacks so many in one
    // cube) are measured where they are read, with the same arithmetic.
    struct stack_placement {
        static constexpr std::size_t measured_max = 64;
        const std::vector<double>* z = nullptr;
        const std::vector<double>* eps = nullptr;
        std::size_t layers = 0;
        double slab = 1.0;  // the cube's side over 24
        double u = 0.0;
        std::size_t measured = 0;
        double slabs[measured_max];
        double planes[measured_max];

        double slabs_at(std::size_t k) const;
        double plane_at(std::size_t k) const;
    };
    static void place(const std::vector<double>& z, const std::vector<double>& eps, double size, double u,
                      stack_placement& p);
    static void key_from(const stack_placement& p, table_key& key);
    // How far the mean, under a table of response `r`, of the stack's layered
    // potential (per cell, zero at the centre) lies from the mean of the
    // potential of the placed stack: exactly 0 when every interface lies on
    // a plane. `span` is that potential's rise from the bottom face to the
    // top one.
    static double placement_residual(const gft_solver::layered_response& r, const stack_placement& p,
                                     double& span);
    const gft_solver::PDFGFT* layered_GFT(const std::vector<double>& z, const std::vector<double>& eps,
                                          double size, double u, double& bottom_shift);
    // The request's placement and key, kept here so that a request does not
    // clear them anew.
    stack_placement request_placement;
    table_key request_key;

    template <class T>
    const T* find_or_solve(const table_key& key, gft_solver::solver_code code, T gft_solver::*result);
    // The table of the request's placed stack and the permittivity at the
    // centre of its key: from `recent` when it holds the stack, else from
    // the key (`single()` for a key of one pair, the shared cache or the
    // solver for any other), and then kept in `recent`.
    template <class T, class Single>
    const T* find_recent(recent_tables<T>& recent, Single single, gft_solver::solver_code code,
                         T gft_solver::*result, double& centre_eps);

    recent_tables<gft_solver::PDFGFT> recent_gft;
    recent_tables<gft_solver::PDFWVTz> recent_wvtz;
    recent_tables<gft_solver::PDFWVTx> recent_wvtx;
    void solve_single_tables();
};

}  // namespace tolvar
