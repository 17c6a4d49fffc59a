/*
 * Works in place on a list of per-net results, each a master name with items that name a net, a
 * value and a relative error. symmetrize_capacitance_matrix numbers the nets and files every
 * coupling between two results under one slot keyed by the ordered index pair, so the second
 * estimate merges into the first. It then writes the merged value into both rows and rebuilds each
 * total from the slots. network_reduction sorts the items into blocks by whether row and column
 * are masters, reduced nets or other nets, and subtracts the reduced nets' share from the master
 * blocks. It reads the items as they stand, so after symmetrisation the two coupling blocks it
 * reads agree.
 */
#include "extraction/network_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "extraction/tolvar_mat.h"
#include "layout/circuit_layout.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

using tolvar_mat::matrix;

// Confidence in an estimate of relative error e (a fraction): 1 up to 50,
// falling to 0 at 100. A NaN error counts as confident.
double confidence(double e) {
    // NaN fails the comparison and so takes full confidence, as does any error up to 50.
    if (!(e > 50)) return 1.0;
    if (e >= 100) return 0.0;
    // A log curve from log(e) = 1 at 50 down to log(1) = 0 at 100; for example e = 75 gives
    // log(2.718 - 0.859) = log(1.859), about 0.62.
    return std::log(2.71828183 - (e - 50) / 50 * 1.71828183);
}

// Reduced couplings this far below the total are dropped.
constexpr double keep_ratio = 1e-6;

// On a repeated name the first position stays, since emplace leaves an existing key alone.
std::unordered_map<std::string, std::size_t> positions(const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::size_t> map;
    for (std::size_t i = 0; i < names.size(); ++i) map.emplace(names[i], i);
    return map;
}

// The solves below are used only when every entry is finite; any NaN or infinity sends the
// reduction to its singular outcome.
bool all_finite(const matrix& m) {
    for (const std::vector<double>& row : m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// Keeps the masters' results only, in their order.
void keep_masters(std::vector<tolvar_result>& results,
                  const std::unordered_map<std::string, std::size_t>& M) {
    // erase_if keeps the survivors' relative order, so the masters stay in the order the list had.
    std::erase_if(results, [&](const tolvar_result& r) { return M.count(r.master_name) == 0; });
}

void warn(const char* text) { logger::instance().both[logger::warn]->write(text).flush(); }

}  // namespace

double mergeNetCap(double a, double ea, double c, double ec) {
    // A zero estimate counts as no estimate: the other one is returned unchanged, and two zeros
    // give zero.
    if (a == 0 && c == 0) return 0;
    if (a == 0) return c;
    if (c == 0) return a;
    const double wa = confidence(ea), wc = confidence(ec);
    // Squared absolute errors; the weighted mean below equals (a·wa/da + c·wc/dc)/(wa/da + wc/dc),
    // written without dividing by da or dc. Example: a = 10, ea = 0.1 gives da = 1; c = 12, ec =
    // 0.2 gives dc = 5.76; with both weights 1 the result is (57.6 + 12)/6.76, about 10.30, close
    // to the more precise estimate. An estimate with error 0 beside one with a nonzero error wins
    // outright.
    const double da = (a * ea) * (a * ea), dc = (c * ec) * (c * ec);
    const double d = dc * wa + da * wc;
    // Reached when both weighted terms vanish, as when both errors are 0 or both confidences are
    // 0: the plain mean is taken.
    if (d <= 0) return (a + c) * 0.5;
    return (a * dc * wa + c * da * wc) / d;
}

void symmetrize_capacitance_matrix(std::vector<tolvar_result>& results) {
    // Net indices: GROUND 0 when some item names it, the results 1 to N in
    // list order, every other name the next free number.
    std::unordered_map<std::string, std::size_t> index;
    // GROUND gets index 0 only when some item names it, and before any other number is handed out.
    for (const tolvar_result& r : results)
        for (const tolvar_result::item& i : r.items)
            if (i.name == "GROUND") index.emplace("GROUND", 0);
    const std::size_t N = results.size();
    // Result n gets n + 1, so index r stands for results[r - 1].
    for (std::size_t i = 0; i < N; ++i) index[results[i].master_name] = i + 1;
    std::size_t next = N + 1;
    for (const tolvar_result& r : results)
        for (const tolvar_result::item& i : r.items)
            if (i.name != "GROUND" && index.emplace(i.name, next).second) ++next;

    // Pairs between two results under (smaller, larger), a result's pair with
    // GROUND under (result, 0); each slot holds a value and its error.
    struct slot {
        double value;
        double rel_err;
    };
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> pairs;
    std::vector<slot> slots;
    // Items are walked in list order; an item naming an earlier result (1 ≤ k < r) finds the slot
    // that result opened under (k, r) and merges into it, so each pair of results ends with one
    // slot.
    for (std::size_t n = 0; n < N; ++n) {
        const std::size_t r = n + 1;
        for (const tolvar_result::item& i : results[n].items) {
            const std::size_t k = index.at(i.name);
            if (k == r) continue;
            if (k != 0 && k < r) {
                const auto it = pairs.find({k, r});
                if (it != pairs.end()) {
                    slot& s = slots[it->second];
                    s.value = mergeNetCap(s.value, s.rel_err, i.value, i.rel_err);
                    continue;
                }
                // Only the later result reached the earlier one: its estimate
                // stands for both.
            }
            // Every other case opens a new slot: a coupling to a later result or to a net without
            // a result under (r, k), to GROUND under (r, 0), and an earlier result that did not
            // list this one under (k, r). The first element of a key is thus always a result
            // index.
            slots.push_back({i.value, i.rel_err});
            pairs[k != 0 && k < r ? std::make_pair(k, r) : std::make_pair(r, k)] = slots.size() - 1;
        }
    }

    // Both rows of a coupling between two results list it.
    for (const auto& [key, s] : pairs) {
        const auto [p, q] = key;
        // Keys to GROUND (q = 0) or to nets above N are skipped, so those couplings stay in the
        // one row that had them.
        if (p == 0 || q == 0 || p > N || q > N) continue;
        for (const auto& [row, other] : {std::make_pair(p, q), std::make_pair(q, p)}) {
            std::vector<tolvar_result::item>& items = results[row - 1].items;
            const std::string& name = results[other - 1].master_name;
            const bool listed = std::any_of(items.begin(), items.end(),
                                            [&](const tolvar_result::item& i) { return i.name == name; });
            // A row that lacked the coupling receives the slot's value and error, which lets its
            // total count it below.
            if (!listed) items.push_back({name, slots[s].value, slots[s].rel_err});
        }
    }

    // Index 0 is never written: p is always a result, and GROUND or a net without a result has no
    // total here.
    std::vector<double> diagonal(N + 1, 0.0);
    for (const auto& [key, s] : pairs) {
        const auto [p, q] = key;
        if (p == q) continue;
        // Each total becomes minus the sum of its row's couplings. Example: result 1 with -2.3 to
        // result 2 and -1 to GROUND gets 3.3; result 2 subtracts only the -2.3.
        diagonal[p] -= slots[s].value;
        if (q > 0 && q <= N) diagonal[q] -= slots[s].value;
    }

    for (std::size_t n = 0; n < N; ++n) {
        const std::size_t r = n + 1;
        for (tolvar_result::item& i : results[n].items) {
            const std::size_t k = index.at(i.name);
            if (k == r) {
                i.value = diagonal[r];
                continue;
            }
            const auto it = pairs.find({std::min(r, k), std::max(r, k)});
            // Both rows now read the merged value; an item with no slot under this key keeps its
            // value.
            if (it != pairs.end()) i.value = slots[it->second].value;
        }
    }
}

reduction_outcome network_reduction(std::vector<tolvar_result>& results,
                                    const std::vector<std::string>& masters,
                                    const std::vector<std::string>& reduced,
                                    const std::vector<std::string>& all_nets) {
    if (reduced.empty()) return reduction_outcome::nothing_to_reduce;
    const auto M = positions(masters);
    const auto F = positions(reduced);
    std::vector<std::string> others;
    for (const std::string& name : all_nets)
        if (M.count(name) == 0 && F.count(name) == 0) others.push_back(name);
    const auto O = positions(others);
    const std::size_t n = masters.size(), f = reduced.size(), g = others.size();

    const auto zeros = [](std::size_t rows, std::size_t columns) {
        return matrix(rows, std::vector<double>(columns, 0.0));
    };
    matrix C_MM = zeros(n, n), C_MO = zeros(n, g), C_MF = zeros(n, f);
    matrix C_FM = zeros(f, n), C_FO = zeros(f, g), C_FF = zeros(f, f);
    std::vector<bool> has_result(f, false);
    for (const tolvar_result& r : results) {
        const auto m = M.find(r.master_name);
        const auto fr = F.find(r.master_name);
        if (m == M.end() && fr == F.end()) continue;
        // A name in both lists counts as a master.
        const bool master = m != M.end();
        const std::size_t row = master ? m->second : fr->second;
        if (!master) has_result[row] = true;
        // An item whose name is in none of the three lists lands in no block and is ignored.
        for (const tolvar_result::item& i : r.items) {
            if (const auto x = M.find(i.name); x != M.end())
                (master ? C_MM : C_FM)[row][x->second] = i.value;
            else if (const auto y = F.find(i.name); y != F.end())
                (master ? C_MF : C_FF)[row][y->second] = i.value;
            else if (const auto z = O.find(i.name); z != O.end())
                (master ? C_MO : C_FO)[row][z->second] = i.value;
        }
    }

    // A reduced net without a total of its own leaves its row of C_FF empty:
    // the elimination would divide by zero.
    for (std::size_t i = 0; i < f; ++i) {
        // A total that is zero, negative or NaN fails this test as well, not only a missing
        // result.
        if (has_result[i] && C_FF[i][i] > 0) continue;
        const std::string text = sea::format_message(
            "WARNING: (Network reduction) net %s has no capacitance of its own (its task failed), so the "
            "floating nets cannot be eliminated; the capacitances are reported unreduced.\n",
            reduced[i].c_str());
        warn(text.c_str());
        keep_masters(results, M);
        return reduction_outcome::singular;
    }

    // X1 and X2 stand for C_FF's inverse applied to C_FM and C_FO, so that below C_MM becomes C_MM
    // − C_MF·X1 and C_MO becomes C_MO − C_MF·X2, the Schur complement that folds the reduced nets
    // into the masters' couplings.
    const matrix X1 = tolvar_mat::matInverseMultiply(C_FF, C_FM);
    const matrix X2 = tolvar_mat::matInverseMultiply(C_FF, C_FO);
    if (!all_finite(X1) || !all_finite(X2)) {
        warn(
            "WARNING: (Network reduction) the capacitance matrix of the floating nets is singular, so they "
            "cannot be eliminated; the capacitances are reported unreduced.\n");
        keep_masters(results, M);
        return reduction_outcome::singular;
    }
    matrix T;
    tolvar_mat::matMultiply(C_MF, X1, T);
    tolvar_mat::matSubstract(C_MM, T);
    tolvar_mat::matMultiply(C_MF, X2, T);
    tolvar_mat::matSubstract(C_MO, T);

    // Only the masters' results remain (a master whose task failed has none).
    keep_masters(results, M);
    for (tolvar_result& r : results) {
        const std::size_t J = M.at(r.master_name);
        // The reduced total also sets the threshold for the couplings kept below.
        const double s = C_MM[J][J];
        r.items.clear();
        r.items.push_back({masters[J], s, 1.0});
        for (std::size_t j = 0; j < n; ++j)
            if (j != J && -C_MM[J][j] > keep_ratio * s) r.items.push_back({masters[j], C_MM[J][j], 1.0});
        for (std::size_t j = 0; j < g; ++j)
            if (-C_MO[J][j] > keep_ratio * s) r.items.push_back({others[j], C_MO[J][j], 1.0});
        // Sorting from the second item keeps the total first; stability keeps masters before other
        // nets among equal magnitudes.
        std::stable_sort(r.items.begin() + 1, r.items.end(),
                         [](const tolvar_result::item& a, const tolvar_result::item& b) {
                             return std::fabs(a.value) > std::fabs(b.value);
                         });
    }
    return reduction_outcome::reduced;
}

// Turns each of the layout's pointer lists into names and defers to the overload above.
reduction_outcome network_reduction(std::vector<tolvar_result>& results, const circuit_layout& layout) {
    const auto names = [](const std::vector<wire_net*>& nets) {
        std::vector<std::string> out;
        out.reserve(nets.size());
        for (const wire_net* net : nets) out.push_back(net->name);
        return out;
    };
    return network_reduction(results, names(layout.masters), names(layout.reduction_nets),
                             names(layout.all_nets));
}

}  // namespace tolvar
