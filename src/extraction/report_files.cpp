/*
 * Formats extraction results as text into writers handed in by the caller. write_out_file prints
 * cost, walk and capacitance lines per result and leaves each result's items sorted by magnitude.
 * write_block_rc merges equal block names in every result before printing block couplings, and
 * write_net_rc numbers the nets and prints a net map followed by coupling lines. write_spice
 * reorders the results by master name and emits self and coupling cards. Lines below a print ratio
 * times the master's total are skipped in the rc files and the coupling netlist, and the rc files
 * omit error percentages after network reduction.
 */
#include "extraction/report_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "layout/circuit_layout.h"
#include "support/format_message.h"

namespace tolvar {

namespace {

// The master's total: found by name, as a coupling may outweigh it after
// sorting. A result without it (none is made so) reads as 0.
double master_value(const tolvar_result& r) {
    const tolvar_result::item* own = r.master_item();
    return own ? own->value : 0.0;
}

// The leading decimal number of a block name, 0 when there is none.
int block_number(const std::string& name) { return static_cast<int>(std::strtol(name.c_str(), nullptr, 10)); }

bool digits_only(const std::string& name) {
    // An empty name passes as well, since all_of is true on an empty range.
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One card, cut to 1023 characters like every message.
void write_card(sea::writer& w, int number, const std::string& from, const std::string& to, double value) {
    // Fields are left-justified: the card number in 8 columns after C, each name in 15 and the
    // value in 15 with five decimals; a longer name widens its field rather than being cut.
    std::string const card =
        sea::format_message("C%-8d%-15s%-15s%-15.5e", number, from.c_str(), to.c_str(), value);
    w.write(card.data(), card.size()).write('\n').flush();
}

}  // namespace

void write_out_file(std::vector<tolvar_result>& results, bool std_error, sea::writer& out) {
    for (tolvar_result& r : results) {
        out.write("Task ")
            .write(r.master_name.c_str())(": initialization cost %.2fsec", r.init_time)
            .write('\n')
            .flush();
        out.write("Task ")
            .write(r.master_name.c_str())(": random walk cost %.2fsec", r.walk_time)
            .write('\n')
            .flush();
        // A result without walks has no hops per walk; 0 rather than nan.
        double const per_walk =
            r.walks > 0 ? static_cast<double>(r.hops) / static_cast<double>(r.walks) : 0.0;
        // Example: 1000 walks with 45000 hops print 45.00 hops/walk.
        out("Tolvar has run %lld walks (%.2f hops/walk)\n\n", static_cast<long long>(r.walks), per_walk);
        // Printed before the sort below; master_value finds the total by name, so item order does
        // not matter here.
        out.write("Master ").write(r.master_name.c_str())(" : %12.3eF\n\n", master_value(r));
        // Equal magnitudes by name, so that a run repeats its report.
        std::sort(r.items.begin(), r.items.end(), [](auto const& a, auto const& b) {
            double const x = std::fabs(a.value), y = std::fabs(b.value);
            return x != y ? x > y : a.name < b.name;
        });
        for (tolvar_result::item const& i : r.items) {
            out.write("Capacitance on ").write(i.name.c_str())(" = %12.6e F", i.value);
            // rel_err is a fraction: 0.0123 prints as 1.23%.
            if (std_error)
                out("  +/- %5.2f%%\n", 100 * i.rel_err);
            else
                out.write("\n");
        }
        out.write("\n\n");
    }
}

void write_block_rc(std::vector<tolvar_result>& results, const circuit_layout& layout, double print_ratio,
                    bool network_reduction, sea::writer& rc) {
    for (tolvar_result& r : results) r.reduce_synonyms();
    std::unordered_set<std::string> names;
    // The count line counts distinct block names in the layout, not the lines printed.
    for (const wire_block* b : layout.all_blocks) names.insert(b->name);

    rc.write("CIRCUIT ").write(layout.raw.window.name.c_str()).write('\n').flush();
    rc("BLOCK NUMBER %u", static_cast<unsigned>(names.size())).write('\n').flush();
    for (tolvar_result const& r : results) {
        double const base = std::fabs(master_value(r));
        for (tolvar_result::block_item const& b : r.block_items) {
            // Strict comparison: an item whose magnitude equals the threshold is kept. With a
            // total of 2e-15 and print_ratio 0.01, magnitudes under 2e-17 are skipped.
            if (base * print_ratio > std::fabs(b.value)) continue;
            // A block name with no leading number prints as 0.
            rc("C %d %d %12.3e", block_number(b.src), block_number(b.dest), b.value);
            if (!network_reduction) rc(" %5.2f%%", 100 * b.rel_err);
            rc.write('\n').flush();
        }
    }
}

void write_net_rc(const std::vector<tolvar_result>& results, const std::string& circuit, double print_ratio,
                  bool network_reduction, sea::writer& rc) {
    rc.write("CIRCUIT ").write(circuit.c_str()).write('\n').flush();

    // GROUND is 0 when some result names it, the masters 1 to n in result
    // order, then every other net in order of first appearance.
    std::unordered_map<std::string, int> number;
    // Slot 0 is a placeholder so that names[k] is the net numbered k; it is never printed.
    std::vector<std::string> names{""};
    bool ground = false;
    for (tolvar_result const& r : results)
        for (tolvar_result::item const& i : r.items)
            if (i.name == "GROUND") ground = true;
    if (ground) number.emplace("GROUND", 0);
    auto const give = [&](const std::string& name) {
        // emplace fails for a name already numbered, so each net is listed once, at its first
        // appearance.
        if (number.emplace(name, static_cast<int>(names.size())).second) names.push_back(name);
    };
    for (tolvar_result const& r : results) {
        // Masters are numbered before any other net, so entries 1 to results.size() are the
        // masters, as CONCERNED_NETS expects. Example: results A and B with items GROUND and X
        // give GROUND 0, A 1, B 2, X 3.
        number.emplace(r.master_name, static_cast<int>(names.size()));
        names.push_back(r.master_name);
    }
    for (tolvar_result const& r : results)
        for (tolvar_result::item const& i : r.items)
            if (i.name != "GROUND") give(i.name);

    rc.write("CONCERNED_NETS");
    for (std::size_t k = 1; k <= results.size(); ++k) rc.write(" ").write(names[k].c_str());
    rc.write('\n').flush();
    rc.write("NET_MAP_BEGIN").write('\n').flush();
    if (ground) rc.write("0 GROUND").write('\n').flush();
    for (std::size_t k = 1; k < names.size(); ++k)
        rc("%d ", static_cast<int>(k)).write(names[k].c_str()).write('\n').flush();
    rc.write("NET_MAP_END").write('\n').flush();

    for (tolvar_result const& r : results) {
        int const row = number.at(r.master_name);
        double const base = std::fabs(master_value(r));
        for (tolvar_result::item const& i : r.items) {
            if (base * print_ratio > std::fabs(i.value)) continue;
            // The master's own item maps to its own number, which gives the diagonal line.
            rc("C %d %d %15.5e", row, number.at(i.name), i.value);
            if (!network_reduction) rc(" %5.2f%%", 100 * i.rel_err);
            rc.write('\n').flush();
        }
    }
}

void write_spice(std::vector<tolvar_result>& results, double print_ratio, sea::writer& self,
                 sea::writer& couple) {
    // The sort is in place; the skip test below relies on every master earlier in this order
    // already being in `written`.
    std::sort(results.begin(), results.end(),
              [](auto const& a, auto const& b) { return a.master_name < b.master_name; });
    int card = 1;
    std::unordered_set<std::string> written;
    for (std::size_t k = 0; k < results.size(); ++k) {
        tolvar_result const& r = results[k];
        const tolvar_result::item* own = r.master_item();
        double const total = own ? own->value : 0.0;
        // Self cards are numbered by position after sorting; coupling cards have their own counter
        // running across all masters.
        write_card(self, static_cast<int>(k + 1), r.master_name, "GND", total);
        double to_node0 = 0;
        for (tolvar_result::item const& i : r.items) {
            if (&i == own) continue;
            // Written already from the other master's side.
            if (i.name <= r.master_name && written.count(i.name)) continue;
            if (digits_only(i.name)) {
                // Digit-only names are summed by magnitude into one card to node 0 instead of one
                // card each.
                to_node0 += std::fabs(i.value);
            } else if (std::fabs(i.value) >= print_ratio * total) {
                // Couplings are written as magnitudes, while the threshold uses the signed total.
                write_card(couple, card++, r.master_name, i.name, std::fabs(i.value));
            }
        }
        if (to_node0 >= print_ratio * total) write_card(couple, card++, r.master_name, "0", to_node0);
        written.insert(r.master_name);
    }
}

}  // namespace tolvar
