// The benchmarks' generated interconnect reads back as the layout it claims
// to be: its blocks, nets, masters and dielectric stack.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "cap3d/layout_loader.h"
#include "common/captured_channels.h"
#include "common/scratch_dir.h"
#include "layout/circuit_layout.h"
#include "layout/layer_names.h"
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
        _WIRE_BLOCK_LAYER_NAME_.clear();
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

}  // namespace
}  // namespace tolvar::regression
