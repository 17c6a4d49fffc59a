#pragma once
// The result of one master: its total capacitance and its couplings to other
// nets (farads, with relative errors), block-pair capacitances at block
// level, and the cost of the task. A plain value: the run keeps one per
// master in a vector that the reports sort and rewrite in place.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

struct tolvar_result {
    struct item {
        std::string name;      // net name
        double value = 0.0;    // farads: the master's total >= 0, couplings <= 0
        double rel_err = 0.0;  // fraction; -1 when undefined (zero mean)
    };
    struct block_item {
        std::string src;     // start-block name
        std::string dest;    // end-block name
        double value = 0.0;  // farads, signed as the mean weight
        double rel_err = 0.0;
    };

    std::string master_name;
    std::vector<item> items;  // the master's total first, then the couplings
    std::vector<block_item> block_items;
    std::vector<block_item> unmerged_block_items;  // work copy of reduce_synonyms
    double walk_time = 0.0;                        // seconds
    double init_time = 0.0;                        // seconds
    std::int64_t walks = 0;
    std::int64_t hops = 0;
    // The share of every item's relative error that the start points'
    // normaliser brings: one factor of all the master's capacitances, so
    // this part of their errors is common to all of them.
    double normaliser_rel_err = 0.0;

    // Merges the block items that share both names into one, in order of
    // first appearance: values add, absolute errors add in quadrature.
    void reduce_synonyms();

    // The item of the master's own total, found by name (the reports sort
    // the items by magnitude, and a coupling may outweigh it); null when the
    // result holds none.
    const item* master_item() const;
};

}  // namespace tolvar
