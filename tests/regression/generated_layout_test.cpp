// The benchmarks' generated interconnect reads back as the layout it claims
// to be; and runs of it on several threads repeat exactly: walker k of a
// master draws from the run's seed times 3^k whichever thread runs it, and
// the masters' walkers may share the threads in any order.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cap3d/layout_loader.h"
#include "common/captured_channels.h"
#include "common/in_process_run.h"
#include "common/scratch_dir.h"
#include "layout/circuit_layout.h"
#include "layout_generator.h"
#include "support/configure.h"
#include "support/result_printer.h"

namespace tolvar::regression {
namespace {

TEST(GeneratedLayout, ReadsBackWithTheBlocksNetsAndMastersItClaims) {
    struct row {
        long long blocks;
        int layers, masters;
    };
    const row rows[] = {{1000, 2, 200}, {200, 3, 7}, {2, 1, 1}};
    for (const row& r : rows) {
        bench::layout_settings s;
        s.blocks = r.blocks;
        s.wire_layers = r.layers;
        s.masters = r.masters;
        s.stack = {3.9, 2.5, 7.0};
        test_support::scratch_dir dir;
        std::string const path = dir / "generated.cap3d";
        bench::layout_summary const m = bench::write_layout_file(path, s);
        EXPECT_EQ(m.blocks, 1 + static_cast<long long>(m.nets) * m.segments_per_wire);
        EXPECT_GE(m.nets, r.masters);
        EXPECT_NEAR(static_cast<double>(m.blocks), static_cast<double>(r.blocks), 0.1 * r.blocks + 2);

        configure c;
        c.input.input_name = path;
        circuit_layout layout{&c};
        result_printer printer;
        test_support::captured_channels quiet;
        ASSERT_TRUE(run_layout_pipeline(layout, printer));
        EXPECT_EQ(static_cast<long long>(layout.all_blocks.size()), m.blocks) << r.blocks;
        EXPECT_EQ(static_cast<int>(layout.masters.size()), r.masters) << r.blocks;
        // GROUND and every wire.
        EXPECT_EQ(static_cast<int>(layout.all_nets.size()), m.nets + 1) << r.blocks;
    }
}

TEST(GeneratedLayout, RefusesSettingsThatMakeNoLayout) {
    auto const refused = [](auto change) {
        bench::layout_settings s;
        change(s);
        EXPECT_THROW(bench::plan_layout(s), std::invalid_argument);
    };
    refused([](bench::layout_settings& s) { s.width = s.pitch; });
    refused([](bench::layout_settings& s) { s.wire_layers = 0; });
    refused([](bench::layout_settings& s) { s.stack.clear(); });
    refused([](bench::layout_settings& s) {
        s.wires_per_layer = 3;
        s.masters = 7;  // two layers of three wires
    });
}

test_support::run_record run_threads(const std::string& input, int threads, int tasks) {
    return test_support::run_in_process(input, threads,
                                        {[tasks](configure& c) { c.spacemgr.ntask = tasks; }, {}});
}

TEST(GeneratedLayout, RunsOnSeveralThreadsRepeatExactly) {
    bench::layout_settings s;
    s.wire_layers = 2;
    s.wires_per_layer = 3;
    s.segments_per_wire = 2;
    s.masters = 4;
    s.self_precision = 0.05;
    s.seed = 4242;
    test_support::scratch_dir dir;
    std::string const path = dir / "bus.cap3d";
    bench::write_layout_file(path, s);

    test_support::run_record const first = run_threads(path, 4, 1);
    ASSERT_EQ(first.results.size(), 4u);
    // Again, and with the walkers of two masters at a time on twice the threads.
    for (int tasks : {1, 2}) {
        test_support::run_record const again = run_threads(path, 4, tasks);
        EXPECT_EQ(again.walks, first.walks) << tasks;
        EXPECT_EQ(again.hops, first.hops) << tasks;
        ASSERT_EQ(again.results.size(), first.results.size());
        for (std::size_t i = 0; i < first.results.size(); ++i) {
            tolvar_result const &a = first.results[i], &b = again.results[i];
            EXPECT_EQ(b.master_name, a.master_name) << tasks;
            EXPECT_EQ(b.walks, a.walks) << a.master_name;
            ASSERT_EQ(b.items.size(), a.items.size()) << a.master_name;
            for (std::size_t j = 0; j < a.items.size(); ++j) {
                EXPECT_EQ(b.items[j].name, a.items[j].name) << a.master_name;
                // Bit for bit: the same walks, summed in the same order.
                EXPECT_EQ(b.items[j].value, a.items[j].value) << a.master_name << " " << a.items[j].name;
                EXPECT_EQ(b.items[j].rel_err, a.items[j].rel_err) << a.master_name << " " << a.items[j].name;
            }
        }
    }
}

}  // namespace
}  // namespace tolvar::regression
