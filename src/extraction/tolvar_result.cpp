#include "extraction/tolvar_result.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tolvar {

void tolvar_result::reduce_synonyms() {
    unmerged_block_items = block_items;
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < unmerged_block_items.size(); ++i)
        groups[{unmerged_block_items[i].src, unmerged_block_items[i].dest}].push_back(i);

    block_items.clear();
    for (std::size_t i = 0; i < unmerged_block_items.size(); ++i) {
        block_item& first = unmerged_block_items[i];
        std::vector<std::size_t> const& group = groups[{first.src, first.dest}];
        if (group.front() != i) continue;
        if (group.size() == 1) {
            block_items.push_back(first);
            continue;
        }
        // The pieces' own errors are independent; the normaliser's share
        // is one factor of them all and scales their sum.
        double const r2 = normaliser_rel_err * normaliser_rel_err;
        double value = 0.0, square = 0.0;
        for (auto it = group.rbegin(); it != group.rend(); ++it) {
            block_item const& b = unmerged_block_items[*it];
            value += b.value;
            double const own = std::max(b.rel_err * b.rel_err - r2, 0.0);
            square += own * b.value * b.value;
        }
        square += r2 * value * value;
        // A sum of zero leaves the relative error infinite or undefined, as
        // it is.
        block_item& last = unmerged_block_items[group.back()];
        last.value = value;
        last.rel_err = std::sqrt(square) / std::fabs(value);
        block_items.push_back({first.src, first.dest, last.value, last.rel_err});
    }
}

const tolvar_result::item* tolvar_result::master_item() const {
    for (item const& i : items)
        if (i.name == master_name) return &i;
    return nullptr;
}

}  // namespace tolvar
