#include "spatial/simple_grid_spacemgr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

#include "geometry/distance.h"
#include "spatial/footprint_cells.h"
#include "support/thread_pool.h"

namespace tolvar {

namespace {

constexpr double eps = sea::epsilon;

// De-duplication of query results in order of first appearance. Results are
// usually a handful of blocks, so the result list itself is searched; past
// `linear_limit` entries a hash set takes over.
template <class P>
class seen_set {
public:
    explicit seen_set(const std::vector<P>& result) : result_(result) {}

    bool contains(P p) const {
        if (!hashed_) return std::find(result_.begin(), result_.end(), p) != result_.end();
        return set_.count(p) != 0;
    }
    // Call after appending p to the result.
    void added(P p) {
        if (hashed_) {
            set_.insert(p);
        } else if (result_.size() > linear_limit) {
            set_.insert(result_.begin(), result_.end());
            hashed_ = true;
        }
    }

private:
    static constexpr std::size_t linear_limit = 32;
    const std::vector<P>& result_;
    std::unordered_set<P> set_;
    bool hashed_ = false;
};

double axis_gap(const cuboid_t& b, const point3& p, int a) {
    const double low = b.min.coord[a] - p.coord[a], high = p.coord[a] - b.max.coord[a];
    return high - eps > low ? high : low;
}

}  // namespace

template <class T, int N>
std::uint64_t simple_grid_spacemgr<T, N>::max_cells(std::size_t objects) {
    constexpr std::uint64_t floor_cells = std::uint64_t{1} << 16;
    constexpr std::uint64_t ceiling_cells = std::uint64_t{1} << 22;
    const std::uint64_t wanted = 64 * static_cast<std::uint64_t>(objects);
    return std::clamp(wanted, floor_cells, ceiling_cells);
}

template <class T, int N>
void simple_grid_spacemgr<T, N>::initialize(const std::vector<const T*>& objects, const cuboid_t& box, int lo,
                                            int hi) {
    double extent[3];
    for (int a = 0; a < 3; ++a) extent[a] = box.max.coord[a] - box.min.coord[a];
    double shortest = extent[0];
    if (shortest - eps > extent[1]) shortest = extent[1];
    if (shortest - eps > extent[2]) shortest = extent[2];
    if (!(shortest > eps)) {
        // A flat box: size the cells by its shortest real edge instead of
        // dividing by a zero one.
        shortest = 0.0;
        for (double e : extent)
            if (e > eps && (shortest == 0.0 || e < shortest)) shortest = e;
        if (shortest == 0.0) shortest = 1.0;
    }
    const int q = static_cast<int>(objects.size()) / N;
    const int divisor = std::max(1, std::max(lo, std::min(q, hi)));
    double length = shortest / divisor;

    const auto cells_along = [&](double e, double l) { return std::max(1.0, std::ceil(e / l)); };
    const auto count_for = [&](double l) {
        return cells_along(extent[0], l) * cells_along(extent[1], l) * cells_along(extent[2], l);
    };
    const double cap = static_cast<double>(max_cells(objects.size()));
    for (double cells = count_for(length); cells > cap; cells = count_for(length)) {
        int spread = 0;
        for (double e : extent) spread += cells_along(e, length) > 1.0 ? 1 : 0;
        const double factor = std::pow(cells / cap, 1.0 / std::max(spread, 1));
        length *= std::max(factor, 1.0 + 1e-6);
    }

    const auto set_cells = [&](double l) {
        cell_length = l;
        nx = static_cast<std::uint64_t>(cells_along(extent[0], l));
        ny = static_cast<std::uint64_t>(cells_along(extent[1], l));
        nz = static_cast<std::uint64_t>(cells_along(extent[2], l));
        cell_count = nx * ny * nz;
        const std::uint64_t n[3] = {nx, ny, nz};
        for (int a = 0; a < 3; ++a) {
            const double margin = (static_cast<double>(n[a]) * l - extent[a]) * 0.5;
            grid_box.min.coord[a] = box.min.coord[a] - margin;
            grid_box.max.coord[a] = box.max.coord[a] + margin;
        }
    };
    // Objects much larger than the cells they are entered in are entered in
    // thousands of cells each; past a budget of entries, far above what
    // blocks of about a cell's size make, the cells grow until the entries
    // fit. The budget also keeps the entry count within the cells' 32-bit
    // offsets.
    const double entry_cap =
        std::min(std::max(4.0 * cap, 16.0 * static_cast<double>(objects.size())), 4294967295.0);
    // Parts of the object list for the counts, of the cells for the filling.
    const std::size_t parts = threads > 1 ? 4 * static_cast<std::size_t>(threads) : 1;
    const auto entries_for = [&](double l) {
        set_cells(l);
        // Whole counts per part, summed in part order: the same sum for any
        // number of parts.
        std::vector<std::uint64_t> sums(parts, 0);
        for_each_part(objects.size(), parts, [&](std::size_t part) {
            const std::size_t first = objects.size() * part / parts,
                              last = objects.size() * (part + 1) / parts;
            std::uint64_t sum = 0;
            for (std::size_t k = first; k < last; ++k)
                for_each_cell_of(*objects[k], [&](std::uint64_t) { ++sum; });
            sums[part] = sum;
        });
        double sum = 0.0;
        for (std::uint64_t s : sums) sum += static_cast<double>(s);
        return sum;
    };
    for (double n = entries_for(length); n > entry_cap; n = entries_for(length))
        length *= std::max(std::sqrt(n / entry_cap), 1.0 + 1e-6);
    set_cells(length);

    // Two passes: count the entries of every cell, then place them, so each
    // cell keeps the objects in the order given. Each part of the cells, a
    // range of x planes, is counted and filled by one thread from the
    // objects that reach its planes. While placing, offsets[i] serves as cell
    // i's cursor and ends at the start of cell i + 1; a shift by one then
    // restores the starts, with no second array of cursors.
    offsets.assign(cell_count + 1, 0);
    entries.clear();
    entries.shrink_to_fit();
    entry_ranks.clear();
    entry_ranks.shrink_to_fit();
    objects_.clear();
    objects_.shrink_to_fit();
    unplaced.clear();
    object_count_ = objects.size();
    const std::size_t planes = std::min<std::size_t>(parts, nx);
    const std::uint64_t plane = ny * nz;
    // The x planes [first, end) each object reaches; none when it lies
    // outside the grid.
    std::vector<std::uint32_t> x_first(objects.size()), x_end(objects.size());
    for_each_part(objects.size(), parts, [&](std::size_t part) {
        const std::size_t first = objects.size() * part / parts, last = objects.size() * (part + 1) / parts;
        for (std::size_t k = first; k < last; ++k) {
            const range r = cells_of_object(objects[k]->shape.outer);
            x_first[k] = r.empty() ? 0 : static_cast<std::uint32_t>(r.first[0]);
            x_end[k] = r.empty() ? 0 : static_cast<std::uint32_t>(r.end[0]);
        }
    });
    // The objects that reach each part's planes, in order.
    std::vector<std::uint32_t> part_of(nx);
    for (std::size_t part = 0; part < planes; ++part)
        for (std::uint64_t x = nx * part / planes; x < nx * (part + 1) / planes; ++x)
            part_of[x] = static_cast<std::uint32_t>(part);
    std::vector<std::vector<std::uint32_t>> reaching(planes);
    for (std::size_t k = 0; k < objects.size(); ++k) {
        if (x_first[k] >= x_end[k]) {
            unplaced.emplace_back(static_cast<std::uint32_t>(k), objects[k]);
            continue;
        }
        for (std::uint32_t part = part_of[x_first[k]]; part <= part_of[x_end[k] - 1]; ++part)
            reaching[part].push_back(static_cast<std::uint32_t>(k));
    }
    std::vector<std::uint32_t>().swap(x_first);
    std::vector<std::uint32_t>().swap(x_end);
    // Calls enter(k, cell) for each cell of the part's planes that object k
    // is entered in, objects in order.
    const auto each_entry = [&](std::size_t part, auto&& enter) {
        const std::uint64_t low = nx * part / planes * plane, high = nx * (part + 1) / planes * plane;
        for (const std::uint32_t k : reaching[part])
            for_each_cell_of(*objects[k], [&](std::uint64_t cell) {
                if (cell >= low && cell < high) enter(k, cell);
            });
    };
    for_each_part(objects.size(), planes, [&](std::size_t part) {
        each_entry(part, [&](std::size_t, std::uint64_t cell) { ++offsets[cell + 1]; });
    });
    for (std::uint64_t i = 0; i < cell_count; ++i) offsets[i + 1] += offsets[i];
    entry_ranks.resize(offsets[cell_count]);
    if constexpr (keeps_pointers)
        entries.resize(offsets[cell_count]);
    else
        objects_ = objects;
    for_each_part(objects.size(), planes, [&](std::size_t part) {
        each_entry(part, [&](std::size_t k, std::uint64_t cell) {
            const std::uint32_t at = offsets[cell]++;
            entry_ranks[at] = static_cast<std::uint32_t>(k);
            if constexpr (keeps_pointers) entries[at] = objects[k];
        });
    });
    for (std::uint64_t i = cell_count; i > 0; --i) offsets[i] = offsets[i - 1];
    offsets[0] = 0;
}

template <class T, int N>
template <class Work>
void simple_grid_spacemgr<T, N>::for_each_part(std::size_t objects, std::size_t parts, Work&& work) const {
    // A team costs more than it saves on a small grid.
    constexpr std::size_t team_objects = 20000;
    if (threads <= 1 || parts <= 1 || objects < team_objects) {
        for (std::size_t part = 0; part < parts; ++part) work(part);
        return;
    }
    std::atomic<std::size_t> next{0};
    sea::thread_pool::temporary_run(std::min<int>(threads, static_cast<int>(parts)), [&](int) {
        for (std::size_t part = next++; part < parts; part = next++) work(part);
    });
}

template <class T, int N>
void simple_grid_spacemgr<T, N>::initialize_without(const simple_grid_spacemgr& whole,
                                                    const std::vector<std::int32_t>& groups,
                                                    std::int32_t left_out) {
    enter_by_footprint = whole.enter_by_footprint;
    cell_length = whole.cell_length;
    nx = whole.nx;
    ny = whole.ny;
    nz = whole.nz;
    cell_count = whole.cell_count;
    grid_box = whole.grid_box;
    object_count_ = whole.object_count_;
    objects_ = whole.objects_;
    const auto kept = [&](std::uint32_t rank) { return rank >= groups.size() || groups[rank] != left_out; };
    offsets.assign(cell_count + 1, 0);
    entries.clear();
    entry_ranks.clear();
    for (std::uint64_t i = 0; i < cell_count; ++i) {
        for (std::uint64_t k = whole.offsets[i]; k < whole.offsets[i + 1]; ++k)
            if (kept(whole.entry_ranks[k])) {
                if constexpr (keeps_pointers) entries.push_back(whole.entries[k]);
                entry_ranks.push_back(whole.entry_ranks[k]);
            }
        offsets[i + 1] = static_cast<std::uint32_t>(entry_ranks.size());
    }
    entries.shrink_to_fit();
    entry_ranks.shrink_to_fit();
    unplaced.clear();
    for (const auto& u : whole.unplaced)
        if (kept(u.first)) unplaced.push_back(u);
}

template <class T, int N>
template <class Visit>
void simple_grid_spacemgr<T, N>::for_each_cell_of(const T& object, Visit&& visit) const {
    const range r = cells_of_object(object.shape.outer);
    if (r.empty()) return;
    point2 plan[nprism_t::max_vertices];
    std::size_t corners = 0;
    if (enter_by_footprint) corners = detail::footprint(object.shape, plan);
    if (corners < 3) {
        for (std::uint64_t x = r.first[0]; x < r.end[0]; ++x)
            for (std::uint64_t y = r.first[1]; y < r.end[1]; ++y)
                for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z) visit(index(x, y, z));
        return;
    }
    const plan_grid g{{grid_box.min.coord[0], grid_box.min.coord[1]}, cell_length};
    for_each_footprint_column(plan, corners, g, nx, r.first[0], r.end[0], r.first[1], r.end[1],
                              [&](std::uint64_t x, std::uint64_t first_y, std::uint64_t end_y) {
                                  for (std::uint64_t y = first_y; y < end_y; ++y)
                                      for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z)
                                          visit(index(x, y, z));
                              });
}

template <class T, int N>
typename simple_grid_spacemgr<T, N>::range simple_grid_spacemgr<T, N>::cells_of(const cuboid_t& box,
                                                                                double widen) const {
    range r;
    const std::uint64_t n[3] = {nx, ny, nz};
    for (int a = 0; a < 3; ++a) {
        const double origin = grid_box.min.coord[a];
        const double f = std::floor((box.min.coord[a] - widen - origin) / cell_length);
        const double c = std::ceil((box.max.coord[a] + widen - origin) / cell_length);
        const double top = static_cast<double>(n[a]);
        r.first[a] = f > 0.0 ? (f < top ? static_cast<std::uint64_t>(f) : n[a]) : 0;
        r.end[a] = c > 0.0 ? (c < top ? static_cast<std::uint64_t>(c) : n[a]) : 0;
    }
    return r;
}

template <class T, int N>
typename simple_grid_spacemgr<T, N>::range simple_grid_spacemgr<T, N>::cells_of_object(
    const cuboid_t& box) const {
    range r;
    const std::uint64_t n[3] = {nx, ny, nz};
    for (int a = 0; a < 3; ++a) {
        const double origin = grid_box.min.coord[a];
        const double f = std::floor((box.min.coord[a] - origin) / cell_length);
        double c = std::ceil((box.max.coord[a] - origin) / cell_length);
        if (c <= f) c = f + 1.0;
        const double top = static_cast<double>(n[a]);
        r.first[a] = f > 0.0 ? (f < top ? static_cast<std::uint64_t>(f) : n[a]) : 0;
        r.end[a] = c > 0.0 ? (c < top ? static_cast<std::uint64_t>(c) : n[a]) : 0;
    }
    return r;
}

template <class T, int N>
std::vector<const T*> simple_grid_spacemgr<T, N>::search_neighbor_by_cuboid(const cuboid_t& query) const {
    std::vector<const T*> result;
    if (cell_count == 0 || distance(grid_box, query).value > eps) return result;
    const range r = cells_of(query, 2.0 * eps);
    if (r.empty()) return result;
    result.reserve(std::max<std::uint64_t>(4, cell_size(r.first[0], r.first[1], r.first[2])));
    if (enter_by_footprint) {
        // Footprint entries: an object's cells form no box whose corner would
        // tell its first cell, so the objects seen are remembered.
        seen_set<const T*> seen(result);
        for (std::uint64_t x = r.first[0]; x < r.end[0]; ++x)
            for (std::uint64_t y = r.first[1]; y < r.end[1]; ++y)
                for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z)
                    for (std::uint64_t k = offsets[index(x, y, z)]; k < offsets[index(x, y, z) + 1]; ++k) {
                        const T* o = entry_object(k);
                        if (seen.contains(o)) continue;
                        result.push_back(o);
                        seen.added(o);
                    }
        return result;
    }
    // An object is listed at the first cell, in x, y, z order, that it and
    // the query share: the lowest corner of the overlap of their ranges. So
    // it is taken there and skipped in every later cell, with no set of the
    // objects seen, which for large objects in many cells is most of the cost.
    for (std::uint64_t x = r.first[0]; x < r.end[0]; ++x)
        for (std::uint64_t y = r.first[1]; y < r.end[1]; ++y)
            for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z) {
                const bool corner = x == r.first[0] && y == r.first[1] && z == r.first[2];
                for (std::uint64_t k = offsets[index(x, y, z)]; k < offsets[index(x, y, z) + 1]; ++k) {
                    const T* o = entry_object(k);
                    if (!corner) {
                        const range c = cells_of_object(o->shape.outer);
                        if ((x != r.first[0] && c.first[0] != x) || (y != r.first[1] && c.first[1] != y) ||
                            (z != r.first[2] && c.first[2] != z))
                            continue;
                    }
                    result.push_back(o);
                }
            }
    return result;
}

template <class T, int N>
bool simple_grid_spacemgr<T, N>::first_shared_cell(const T& object, const range& r,
                                                   std::uint64_t& cell) const {
    const range c = cells_of_object(object.shape.outer);
    range both;
    for (int a = 0; a < 3; ++a) {
        both.first[a] = std::max(c.first[a], r.first[a]);
        both.end[a] = std::min(c.end[a], r.end[a]);
    }
    if (c.empty() || both.empty()) return false;
    point2 plan[nprism_t::max_vertices];
    std::size_t corners = 0;
    if (enter_by_footprint) corners = detail::footprint(object.shape, plan);
    if (corners < 3) {
        cell = index(both.first[0], both.first[1], both.first[2]);
        return true;
    }
    bool found = false;
    const plan_grid g{{grid_box.min.coord[0], grid_box.min.coord[1]}, cell_length};
    // The object's own rows (clamped into the grid as when it was entered),
    // then those the range shares.
    for_each_footprint_column(plan, corners, g, nx, both.first[0], both.end[0], c.first[1], c.end[1],
                              [&](std::uint64_t x, std::uint64_t first_y, std::uint64_t end_y) {
                                  first_y = std::max(first_y, both.first[1]);
                                  if (found || first_y >= std::min(end_y, both.end[1])) return;
                                  found = true;
                                  cell = index(x, first_y, both.first[2]);
                              });
    return found;
}

template <class T, int N>
std::vector<const T*> simple_grid_spacemgr<T, N>::search_neighbor_among(
    const cuboid_t& query, const std::vector<const T*>& candidates) const {
    std::vector<const T*> result;
    if (cell_count == 0 || distance(grid_box, query).value > eps) return result;
    const range r = cells_of(query, 2.0 * eps);
    if (r.empty()) return result;
    // A query lists each object at the first cell, in x, y, z order, that
    // both cover. Objects of one cell keep the order they were entered in.
    std::vector<std::pair<std::uint64_t, const T*>> found;
    for (const T* o : candidates) {
        std::uint64_t cell = 0;
        if (first_shared_cell(*o, r, cell)) found.emplace_back(cell, o);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    result.reserve(found.size());
    for (const auto& f : found) result.push_back(f.second);
    return result;
}

template <class T, int N>
std::vector<const T*> simple_grid_spacemgr<T, N>::search_boxes_near(const cuboid_t& query, double reach,
                                                                    const std::vector<std::int32_t>* groups,
                                                                    std::int32_t left_out) const {
    std::vector<const T*> result;
    if (cell_count == 0 || distance(grid_box, query).value > eps) return result;
    const range r = cells_of(query, 2.0 * eps);
    if (r.empty()) return result;
    // Every object entered within reach, once, by its place in the order
    // the grid was built from.
    const range w = cells_of(query.grown(std::max(reach, 0.0)), 2.0 * eps);
    // Each thread marks the objects a query has met with the query's number,
    // so that one met in many cells is taken once at the cost of a look-up.
    thread_local std::vector<std::uint32_t> marks;
    thread_local std::uint32_t query_number = 0;
    if (marks.size() < object_count_) marks.resize(object_count_, 0);
    if (++query_number == 0) {
        std::fill(marks.begin(), marks.end(), 0);
        query_number = 1;
    }
    const std::int32_t* group =
        groups != nullptr && left_out >= 0 && groups->size() >= object_count_ ? groups->data() : nullptr;
    std::vector<std::pair<std::uint32_t, const T*>> near;
    for (std::uint64_t x = w.first[0]; x < w.end[0]; ++x)
        for (std::uint64_t y = w.first[1]; y < w.end[1]; ++y)
            for (std::uint64_t z = w.first[2]; z < w.end[2]; ++z) {
                const std::uint64_t i = index(x, y, z);
                for (std::uint64_t k = offsets[i]; k < offsets[i + 1]; ++k) {
                    if (group != nullptr && group[entry_ranks[k]] == left_out) continue;
                    std::uint32_t& mark = marks[entry_ranks[k]];
                    if (mark == query_number) continue;
                    mark = query_number;
                    near.emplace_back(entry_ranks[k], entry_object(k));
                }
            }
    std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A grid of bounding boxes lists an object at the lowest corner of the
    // overlap of its box's cells with the query's.
    std::vector<std::pair<std::uint64_t, const T*>> listed;
    for (const auto& [order, o] : near) {
        const range c = cells_of_object(o->shape.outer);
        std::uint64_t first[3];
        bool meets = !c.empty();
        for (int a = 0; a < 3 && meets; ++a) {
            first[a] = std::max(c.first[a], r.first[a]);
            meets = first[a] < std::min(c.end[a], r.end[a]);
        }
        if (meets) listed.emplace_back(index(first[0], first[1], first[2]), o);
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    result.reserve(listed.size());
    for (const auto& l : listed) result.push_back(l.second);
    return result;
}

template <class T, int N>
std::vector<const T*> simple_grid_spacemgr<T, N>::search_neighbor_in_order(const cuboid_t& query) const {
    std::vector<std::pair<std::uint32_t, const T*>> found(unplaced);
    if (cell_count > 0) {
        // Unlike cells_of, a query beyond the grid keeps the border cells, so
        // that objects reaching out of the grid towards it are still found.
        range r;
        const std::uint64_t n[3] = {nx, ny, nz};
        for (int a = 0; a < 3; ++a) {
            const double origin = grid_box.min.coord[a];
            const double top = static_cast<double>(n[a]);
            const double f = std::floor((query.min.coord[a] - 2.0 * eps - origin) / cell_length);
            const double c = std::ceil((query.max.coord[a] + 2.0 * eps - origin) / cell_length);
            const double first = std::clamp(f, 0.0, top - 1.0);
            r.first[a] = static_cast<std::uint64_t>(first);
            r.end[a] = static_cast<std::uint64_t>(std::clamp(c, first + 1.0, top));
        }
        for (std::uint64_t x = r.first[0]; x < r.end[0]; ++x)
            for (std::uint64_t y = r.first[1]; y < r.end[1]; ++y)
                for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z) {
                    const std::uint64_t i = index(x, y, z);
                    for (std::uint64_t k = offsets[i]; k < offsets[i + 1]; ++k)
                        found.emplace_back(entry_ranks[k], entry_object(k));
                }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const T*> result;
    result.reserve(found.size());
    for (std::size_t k = 0; k < found.size(); ++k)
        if (k == 0 || found[k].first != found[k - 1].first) result.push_back(found[k].second);
    return result;
}

template <class T, int N>
std::vector<const T*> simple_grid_spacemgr<T, N>::search_intersect_by_cube(
    const cube_t& cube) const requires std::is_same_v<T, medium_block> {
    std::vector<const T*> result;
    search_intersect_by_cube(cube, result);
    return result;
}

template <class T, int N>
void simple_grid_spacemgr<T, N>::search_intersect_by_cube(
    const cube_t& cube, std::vector<const T*>& out) const requires std::is_same_v<T, medium_block> {
    out.clear();
    if (cell_count == 0) return;
    const point3& p = cube.centre;
    const double h = cube.half_side;
    // Cubes outside the grid are answered before any cell is read.
    double dist = axis_gap(grid_box, p, 0);
    for (int a = 1; a < 3; ++a) {
        const double g = axis_gap(grid_box, p, a);
        if (g - eps > dist) dist = g;
    }
    if (dist - h - eps > 0.0) return;
    cuboid_t box;
    for (int a = 0; a < 3; ++a) {
        box.min.coord[a] = p.coord[a] - h;
        box.max.coord[a] = p.coord[a] + h;
    }
    const range r = cells_of(box, 2.0 * eps);
    if (r.empty()) return;
    out.reserve(std::max<std::uint64_t>(4, cell_size(r.first[0], r.first[1], r.first[2])));
    seen_set<const T*> seen(out);
    static constexpr int axes[3] = {2, 0, 1};
    for (std::uint64_t x = r.first[0]; x < r.end[0]; ++x)
        for (std::uint64_t y = r.first[1]; y < r.end[1]; ++y)
            for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z)
                for (const T* const* o = cell_begin(x, y, z); o != cell_end(x, y, z); ++o) {
                    if (seen.contains(*o)) continue;
                    const cuboid_t& b = (*o)->shape.outer;
                    bool apart = false;
                    for (int a : axes)
                        if (axis_gap(b, p, a) - eps > h) {
                            apart = true;
                            break;
                        }
                    // A block that misses the cube is tested again if met in
                    // another cell.
                    if (apart) continue;
                    out.push_back(*o);
                    seen.added(*o);
                }
}

template <class T, int N>
std::vector<const T*> simple_grid_spacemgr<T, N>::search_intersect_by_shape(
    const shape_t& shape) const requires std::is_same_v<T, medium_block> {
    std::vector<const T*> result;
    if (cell_count == 0 || !(distance(grid_box, shape.outer).value < -eps)) return result;
    const range r = cells_of(shape.outer, 2.0 * eps);
    if (r.empty()) return result;
    point2 footprint[nprism_t::max_vertices];
    const std::size_t count = detail::footprint(shape, footprint);
    seen_set<const T*> seen(result);
    for (std::uint64_t x = r.first[0]; x < r.end[0]; ++x)
        for (std::uint64_t y = r.first[1]; y < r.end[1]; ++y)
            for (std::uint64_t z = r.first[2]; z < r.end[2]; ++z)
                for (const T* const* o = cell_begin(x, y, z); o != cell_end(x, y, z); ++o) {
                    if (seen.contains(*o)) continue;
                    const shape_t& other = (*o)->shape;
                    if (!(distance(other.outer, shape.outer).value < -eps)) continue;
                    point2 other_footprint[nprism_t::max_vertices];
                    const std::size_t other_count = detail::footprint(other, other_footprint);
                    if (!isIntersect(other_footprint, other_count, footprint, count)) continue;
                    result.push_back(*o);
                    seen.added(*o);
                }
    return result;
}

template class simple_grid_spacemgr<wire_block, 1800>;
template class simple_grid_spacemgr<medium_block, 1800>;

}  // namespace tolvar
