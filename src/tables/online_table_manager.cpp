#include "tables/online_table_manager.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#include "support/logger.h"

namespace tolvar {

namespace {

// Each thread counts itself in one reader slot, handed out round robin on
// its first read.
int reader_slot_of_this_thread() {
    static std::atomic<unsigned> next{0};
    thread_local const int slot = static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) %
                                                   online_table_manager::table_lock::slots);
    return slot;
}

// Keys up to this many pairs are shown in the report's histograms.
void pair_histogram(sea::writer& ch, const std::vector<std::size_t>& counts, int shown) {
    for (int k = 1; k <= shown; ++k) ch("%d:%d ", k, static_cast<int>(counts[static_cast<std::size_t>(k)]));
    ch.write('\n');
}

template <class Map>
std::vector<std::size_t> pair_counts(const Map& map) {
    std::vector<std::size_t> counts(25, 0);
    for (const auto& entry : map) {
        const std::size_t pairs = entry.first.size() / online_table_manager::table_key::pair_bytes;
        if (pairs < counts.size()) ++counts[pairs];
    }
    return counts;
}

}  // namespace

// ---- table lock -------------------------------------------------------------------

void online_table_manager::table_lock::lock_shared() noexcept {
    std::atomic<std::int32_t>& mine = reader_slots[reader_slot_of_this_thread()].readers;
    for (;;) {
        // Count first, then check: a writer that raised its flag and then
        // found this slot empty is certain that this reader will back out.
        mine.fetch_add(1, std::memory_order_seq_cst);
        if (writer.load(std::memory_order_seq_cst) == 0) return;
        mine.fetch_sub(1, std::memory_order_release);
        while (writer.load(std::memory_order_relaxed) != 0) sched_yield();
    }
}

void online_table_manager::table_lock::unlock_shared() noexcept {
    reader_slots[reader_slot_of_this_thread()].readers.fetch_sub(1, std::memory_order_release);
}

void online_table_manager::table_lock::lock() noexcept {
    while (writer.exchange(1, std::memory_order_seq_cst) != 0) sched_yield();
    for (auto& slot : reader_slots)
        while (slot.readers.load(std::memory_order_seq_cst) > 0) sched_yield();
}

void online_table_manager::table_lock::unlock() noexcept { writer.store(0, std::memory_order_release); }

int online_table_manager::table_lock::readers() const noexcept {
    int n = 0;
    for (const auto& slot : reader_slots) n += slot.readers.load(std::memory_order_relaxed);
    return n;
}

// ---- keys ---------------------------------------------------------------------------

float online_table_manager::table_key::ratio(std::size_t pair) const {
    float r;
    std::memcpy(&r, &bytes[pair_bytes * pair + 1], sizeof r);
    return r;
}

namespace {

// The plane of a layer whose lower boundary lies `cells` above the cube's
// lower face: max(0, floor(cells + u)). Below 2^52 a truncation is the floor
// of a non-negative value, and spares the hop a library call a layer; a
// larger value is its own floor, and a negative one or not a number gives
// plane 0, as the maximum does.
double placed_plane(double cells, double u) {
    const double x = cells + u;
    if (!(x >= 0.0)) return 0.0;
    return x < 0x1p52 ? static_cast<double>(static_cast<std::int64_t>(x)) : x;
}

}  // namespace

double online_table_manager::stack_placement::slabs_at(std::size_t k) const {
    return k < measured ? slabs[k] : (*z)[k] / slab;
}

double online_table_manager::stack_placement::plane_at(std::size_t k) const {
    return k < measured ? planes[k] : placed_plane((*z)[k] / slab, u);
}

void online_table_manager::place(const std::vector<double>& z, const std::vector<double>& eps, double size,
                                 double u, stack_placement& p) {
    p.z = &z;
    p.eps = &eps;
    p.layers = std::min(z.size(), eps.size());
    p.slab = size / 24.0;
    p.u = u;
    p.measured = std::min(p.layers, stack_placement::measured_max);
    for (std::size_t k = 0; k < p.measured; ++k) {
        p.slabs[k] = z[k] / p.slab;
        p.planes[k] = placed_plane(p.slabs[k], u);
    }
}

void online_table_manager::key_of(const std::vector<double>& z, const std::vector<double>& eps, double size,
                                  double u, table_key& key) const {
    stack_placement p;
    place(z, eps, size, u, p);
    key_from(p, key);
}

void online_table_manager::key_from(const stack_placement& p, table_key& key) {
    key.length = 0;
    const std::size_t n = p.layers;
    if (n == 0) return;
    const std::vector<double>& eps = *p.eps;
    // Planes and permittivities first, then the ratios to the largest kept.
    int planes[table_key::max_pairs];
    std::size_t count = 0;
    std::size_t i = 0;
    double t = p.plane_at(0);
    while (i < n && count < table_key::max_pairs) {
        if (!(t <= 23.0)) break;  // this layer and all above begin at or above the top face
        std::size_t j = i;
        double next = t;
        while (j + 1 < n && (next = p.plane_at(j + 1)) == t) ++j;
        i = j + 1;
        const double plane = t;
        // The plane of layer i, when there is one.
        t = next;
        if (count > 0 && eps[j] == key.eps[count - 1]) continue;  // the interface disappears
        planes[count] = static_cast<int>(plane);
        key.eps[count++] = eps[j];
    }
    double largest = 0.0;
    for (std::size_t k = 0; k < count; ++k) largest = std::max(largest, key.eps[k]);
    std::size_t kept = 0;
    float last = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
        const float r = static_cast<float>(key.eps[k] / largest);
        if (kept > 0 && r == last) continue;
        std::uint8_t* at = &key.bytes[table_key::pair_bytes * kept];
        at[0] = static_cast<std::uint8_t>(planes[k]);
        std::memcpy(at + 1, &r, sizeof r);
        key.eps[kept++] = key.eps[k];
        last = r;
    }
    key.length = table_key::pair_bytes * kept;
}

double online_table_manager::centre_permittivity(const table_key& key) {
    // The centre lies on plane 12; the layer below it fills slab 11.
    std::size_t run = 0;
    for (std::size_t p = 1; p < key.pairs() && key.plane(p) < 12; ++p) run = p;
    return key.eps[run];
}

double online_table_manager::placement_residual(const gft_solver::layered_response& r,
                                                const stack_placement& p, double& span) {
    const std::size_t n = p.layers;
    const std::vector<double>& eps = *p.eps;
    double residual = 0.0;
    double bottom = 0.0;
    span = 0.0;
    // 1 / eps of the layer below the interface, carried up from the last one.
    double below = n > 0 ? 1.0 / eps[0] : 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        // The interface at the bottom of layer k, as given and as placed.
        // Both stacks end at the cube's faces: an interface placed on plane
        // 24 or beyond is cut off, and one below the bottom face goes to
        // plane 0.
        const double given = std::clamp(p.slabs_at(k), 0.0, 24.0);
        span += (given - bottom) / eps[k - 1];
        bottom = given;
        const double above = 1.0 / eps[k];
        const double placed = std::min(p.plane_at(k), 24.0);
        if (given != placed)
            residual +=
                (below - above) * (gft_solver::response_at(r, given) - gft_solver::response_at(r, placed));
        below = above;
    }
    if (n > 0) span += (24.0 - bottom) / eps[n - 1];
    return residual;
}

void online_table_manager::decode(const table_key& key, std::vector<int>& planes,
                                  std::vector<double>& layer_eps) {
    planes.clear();
    layer_eps.clear();
    for (std::size_t p = 0; p < key.pairs(); ++p) {
        if (p > 0) planes.push_back(key.plane(p));
        layer_eps.push_back(key.ratio(p));
    }
}

// ---- look-up, solve and merge --------------------------------------------------------

template <class T>
const T* online_table_manager::find_or_solve(const table_key& key, gft_solver::solver_code code,
                                             T gft_solver::*result) {
    using database = online_table_database<T>;
    const absl::string_view k = key.view();
    auto& shared = database::instance();
    table_lock& lock = database::lock_instance();
    auto const find_shared = [&]() -> const T* {
        lock.lock_shared();
        const auto it = shared.find(k);
        const T* hit = (it != shared.end()) ? &it->second : nullptr;
        lock.unlock_shared();
        return hit;
    };
    if (const T* hit = find_shared()) return hit;

    // A miss: solve the key unless another walker is solving it, in which
    // case wait for its table. Under `solving.mutex` the shared cache is
    // looked up again, as the solver of the key may have stored it since.
    typename database::solving& solving = database::solving_instance();
    {
        std::unique_lock<std::mutex> held(solving.mutex);
        for (;;) {
            if (const T* hit = find_shared()) return hit;
            if (std::find(solving.keys.begin(), solving.keys.end(), k) == solving.keys.end()) break;
            solving.done.wait(held);
        }
        solving.keys.emplace_back(k);
    }
    // The key is released however the solve ends, so no waiter waits forever.
    struct release_key {
        typename database::solving& solving;
        absl::string_view key;
        ~release_key() {
            {
                std::lock_guard<std::mutex> held(solving.mutex);
                solving.keys.erase(std::find(solving.keys.begin(), solving.keys.end(), key));
            }
            solving.done.notify_all();
        }
    };
    const release_key release{solving, k};

    std::vector<int> planes;
    std::vector<double> layer_eps;
    decode(key, planes, layer_eps);
    const auto start = std::chrono::steady_clock::now();
    solver.solve_pack(code, planes, layer_eps);
    const auto stop = std::chrono::steady_clock::now();
    solve_time += std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count() / 1e9;
    // Into the shared cache at once: a solve costs far more than the write
    // lock.
    struct write_guard {
        table_lock& held;
        ~write_guard() { held.unlock(); }
    };
    lock.lock();
    const write_guard guard{lock};
    return &shared.try_emplace(std::string(k), solver.*result).first->second;
}

template <class T, class Single>
const T* online_table_manager::find_recent(recent_tables<T>& recent, Single single,
                                           gft_solver::solver_code code, T gft_solver::*result,
                                           double& centre_eps) {
    using cache = recent_tables<T>;
    static_assert(std::has_single_bit(cache::slot_count) && cache::max_layers < 8 &&
                  cache::max_layers <= stack_placement::measured_max);
    const stack_placement& p = request_placement;
    const bool fits = p.layers <= cache::max_layers;
    typename cache::slot* s = nullptr;
    std::uint64_t planes = static_cast<std::uint64_t>(p.layers) << 56;
    std::uint64_t eps_bits[cache::max_layers] = {};
    if (fits) {
        for (std::size_t k = 0; k < p.layers; ++k) {
            planes |= static_cast<std::uint64_t>(std::min(p.planes[k], 24.0)) << (8 * k);
            std::memcpy(&eps_bits[k], &(*p.eps)[k], sizeof eps_bits[k]);
        }
        std::uint64_t h = planes * 0x9e3779b97f4a7c15ull;
        for (const std::uint64_t w : eps_bits) h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        s = &recent.slots[static_cast<std::size_t>(h >> (64 - std::countr_zero(cache::slot_count)))];
        bool same = s->table != nullptr && s->planes == planes;
        for (std::size_t k = 0; k < cache::max_layers; ++k) same = same && s->eps_bits[k] == eps_bits[k];
        if (same) {
            centre_eps = s->centre_eps;
            return s->table;
        }
    }
    key_from(p, request_key);
    centre_eps = centre_permittivity(request_key);
    const T* table = request_key.pairs() < 2 ? single() : find_or_solve(request_key, code, result);
    if (s != nullptr) {
        s->planes = planes;
        std::memcpy(s->eps_bits, eps_bits, sizeof eps_bits);
        s->table = table;
        s->centre_eps = centre_eps;
    }
    return table;
}

const gft_solver::PDFGFT* online_table_manager::layered_GFT(const std::vector<double>& z,
                                                            const std::vector<double>& eps, double size,
                                                            double u, double& bottom_shift) {
    place(z, eps, size, u, request_placement);
    double centre_eps = 0.0;
    const gft_solver::PDFGFT* table = find_recent(
        recent_gft, [this] { return get_single_gft(); }, gft_solver::green, &gft_solver::gft_result,
        centre_eps);
    // Moving a share from the top face to the bottom one lowers the mean by
    // that share times the span.
    double span = 0.0;
    const double residual = placement_residual(table->response, request_placement, span);
    if (residual != 0.0) bottom_shift = residual / span;
    return table;
}

const gft_solver::PDFGFT* online_table_manager::get_GFT(const std::vector<double>& z,
                                                        const std::vector<double>& eps, double size,
                                                        double u) {
    double bottom_shift = 0.0;
    return get_GFT(z, eps, size, u, bottom_shift);
}

const gft_solver::PDFWVTz* online_table_manager::get_WVTz(const std::vector<double>& z,
                                                          const std::vector<double>& eps, double size,
                                                          double u, double& centre_eps, double& flux_scale) {
    ++wvtz_calls;
    flux_scale = 1.0;
    if (eps.size() < 2) {
        centre_eps = eps.empty() ? 0.0 : eps[0];
        return get_single_wvtz();
    }
    place(z, eps, size, u, request_placement);
    const gft_solver::PDFWVTz* table = find_recent(
        recent_wvtz, [this] { return get_single_wvtz(); }, gft_solver::weight_z, &gft_solver::wvtz_result,
        centre_eps);
    // The table's flux of its own stack's potential is 1; the residual is
    // per cell, and the table's derivative per half side of 12 cells.
    double span = 0.0;
    const double flux =
        1.0 + centre_eps * placement_residual(table->response, request_placement, span) / 12.0;
    // The flux of a layered potential under a first-hop table stays near 1
    // for any contrast the tables hold; the guard only keeps a broken table
    // from turning every weight's sign.
    if (flux > 0.0) flux_scale = 1.0 / flux;
    return table;
}

const gft_solver::PDFWVTz* online_table_manager::get_WVTz(const std::vector<double>& z,
                                                          const std::vector<double>& eps, double size,
                                                          double u, double& centre_eps) {
    double flux_scale = 1.0;
    return get_WVTz(z, eps, size, u, centre_eps, flux_scale);
}

const gft_solver::PDFWVTx* online_table_manager::get_WVTx(const std::vector<double>& z,
                                                          const std::vector<double>& eps, double size,
                                                          double u, double& centre_eps) {
    ++wvtx_calls;
    if (eps.size() < 2) {
        centre_eps = eps.empty() ? 0.0 : eps[0];
        return get_single_wvtx();
    }
    place(z, eps, size, u, request_placement);
    return find_recent(
        recent_wvtx, [this] { return get_single_wvtx(); }, gft_solver::weight_x, &gft_solver::wvtx_result,
        centre_eps);
}

// ---- homogeneous tables ------------------------------------------------------------

namespace {

// The homogeneous-cube tables are one set for the whole process, solved by
// the first manager that needs them.
struct homogeneous_tables {
    gft_solver::PDFGFT gft;
    gft_solver::PDFWVTz wvtz;
    gft_solver::PDFWVTx wvtx;

    static const homogeneous_tables& instance() {
        static const homogeneous_tables tables = [] {
            auto solver = std::make_unique<gft_solver>();
            solver->solve_single();
            return homogeneous_tables{solver->gft_result, solver->wvtz_result, solver->wvtx_result};
        }();
        return tables;
    }
};

}  // namespace

void online_table_manager::solve_single_tables() {
    const homogeneous_tables& tables = homogeneous_tables::instance();
    homogeneous_gft = &tables.gft;
    homogeneous_wvtz = &tables.wvtz;
    homogeneous_wvtx = &tables.wvtx;
}

// ---- report ------------------------------------------------------------------------

void online_table_manager::report() {
    sea::writer& ch = *logger::instance().both[1];
    // Every solved table goes to the shared caches at once: a manager holds
    // none of its own, and its lines count none.
    const std::vector<std::size_t> none(25, 0);
    ch("gft stat: %d/%llu", 0, static_cast<unsigned long long>(gft_calls)).write('\n');
    pair_histogram(ch, none, 19);
    ch("wvtz stat: %d/%llu", 0, static_cast<unsigned long long>(wvtz_calls)).write('\n');
    pair_histogram(ch, none, 9);
    ch("wvtx stat: %d/%llu", 0, static_cast<unsigned long long>(wvtx_calls)).write('\n');
    pair_histogram(ch, none, 19);

    // Other walkers may be merging into the shared caches: read them under
    // their locks.
    auto shared_counts = [](auto tag, unsigned long& size) {
        using T = typename decltype(tag)::type;
        table_lock& lock = online_table_database<T>::lock_instance();
        lock.lock_shared();
        const auto& map = online_table_database<T>::instance();
        size = static_cast<unsigned long>(map.size());
        std::vector<std::size_t> counts = pair_counts(map);
        lock.unlock_shared();
        return counts;
    };
    unsigned long gft_size = 0, wvtz_size = 0, wvtx_size = 0;
    const auto gft_counts = shared_counts(std::type_identity<gft_solver::PDFGFT>{}, gft_size);
    const auto wvtz_counts = shared_counts(std::type_identity<gft_solver::PDFWVTz>{}, wvtz_size);
    const auto wvtx_counts = shared_counts(std::type_identity<gft_solver::PDFWVTx>{}, wvtx_size);
    ch("GLOBAL::: %lu/%lu/%lu", gft_size, wvtz_size, wvtx_size).write('\n');
    ch("GLOBAL gft stat:").write('\n');
    pair_histogram(ch, gft_counts, 19);
    ch("GLOBAL wvtz stat:").write('\n');
    pair_histogram(ch, wvtz_counts, 19);
    ch("GLOBAL wvtx stat:").write('\n');
    pair_histogram(ch, wvtx_counts, 19);
    ch("solving time ");
    ch("%.12f", solve_time).write('\n').flush();
}

}  // namespace tolvar
