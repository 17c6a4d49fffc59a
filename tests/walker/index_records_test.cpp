// The plain records of this module: the walk record and the record of the
// layered-mode indexes.

#include <gtest/gtest.h>

#include "tables/table_database.h"
#include "walker/multi_layer_index.h"
#include "walker/walk_finish_info.h"
#include "walker/walk_options.h"

namespace tolvar {
namespace {

// The copy is taken while visits holds 2, and the original is then set to 5, so the copy still
// reading 2 shows it has a map of its own. clear_end then empties visits, zeroes hops and nulls
// destination, while drc, weight and trials keep their values.
TEST(WalkFinishInfo, CopyOwnsItsVisitsAndClearingKeepsTheStart) {
    walk_finish_info record;
    record.drc = 4;
    record.weight = -2.5;
    record.trials = 3;
    record.hops = 7;
    // The record's own address serves only as a distinct pointer key; nothing is read through it.
    const auto* net = reinterpret_cast<const wire_net*>(&record);  // only a key
    record.visits[net] = 2;

    const walk_finish_info copy = record;
    record.visits[net] = 5;
    record.clear_end();
    EXPECT_EQ(copy.visits.at(net), 2);
    EXPECT_EQ(copy.hops, 7);
    EXPECT_TRUE(record.visits.empty());
    EXPECT_EQ(record.hops, 0);
    EXPECT_EQ(record.destination, nullptr);
    EXPECT_EQ(record.drc, 4u);
    EXPECT_EQ(record.weight, -2.5);
    EXPECT_EQ(record.trials, 3);
}

// A fresh index starts homogeneous and single, with layer code 20006 (the code of interface 0),
// face 6, bound 1e9 and N slots. The interpolated index's approx2 vectors have the database's own
// addresses, and a weight pushed after construction shows through the index.
TEST(MultiLayerIndex, ConstructionReadsTheDatabaseInPlace) {
    walk_options config;
    dielectric_layers layers;
    table_database tables;
    tables.approx2_index = {3, 4};
    tables.approx2_weight = {0.5, -0.25};
    multi_layer_index<3, false> four(&config, &layers, tables);
    EXPECT_EQ(four.layer_code, 20006u);
    EXPECT_EQ(four.face, 6u);
    EXPECT_EQ(four.max_distance, 1e9);
    EXPECT_EQ(four.kind, transfer_kind::homogeneous);
    EXPECT_TRUE(four.single);
    EXPECT_EQ(four.slots.size(), 3u);

    multi_layer_index<1, true> approx(&config, &layers, tables);
    EXPECT_EQ(approx.slots.size(), 1u);
    EXPECT_EQ(&approx.approx2_index, &tables.approx2_index);
    EXPECT_EQ(&approx.approx2_weight, &tables.approx2_weight);
    tables.approx2_weight.push_back(1.0);
    EXPECT_EQ(approx.approx2_weight.size(), 3u);
}

}  // namespace
}  // namespace tolvar
