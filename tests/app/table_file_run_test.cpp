// A run whose settings ask for table files: the preparation reads them; the
// four-slab set is walked on, the layered sets of the other modes are not
// yet.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/problem_manager.h"
#include "common/table_files.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing::home_guard;
using testing::layered_name;
using testing::scratch_folder;
using testing::write_layered_file;

struct table_run {
    scratch_folder scratch;
    home_guard home{scratch / "home"};
    configure c;

    explicit table_run(configure::layout_arg::dielectric_mode mode) {
        c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/walker_plates.cap3d";
        c.output.out_file = scratch / "run.out";
        c.logging.enable_log = false;
        c.output.std_output = false;
        c.table.table_online = configure::table_arg::none;
        c.layout.multi_dielectric = mode;
        c.table.table_approx = c.table.table_twolyr = scratch / "tables";
    }

    // Prepares (reading the tables) and extracts; returns the error that ends the run.
    std::string run(const std::function<void(const table_database&)>& loaded) {
        problem_manager_impl m(c);
        EXPECT_TRUE(m.initialize());
        loaded(m.tables);
        try {
            m.extract_all();
        } catch (const sea::base_error& e) {
            m.close_outputs();
            return e.what();
        }
        m.close_outputs();
        return "";
    }
};

TEST(TableFileRun, EachOfflineSettingRunsAWholeExtractionOnTheFourSlabSet) {
    using online = configure::table_arg::online_mode;
    for (const online setting : {online::none, online::online_gft, online::online_wvt}) {
        SCOPED_TRACE(static_cast<int>(setting));
        table_run r(configure::layout_arg::approx);
        r.c.table.table_online = setting;
        testing::write_slab_set(r.scratch / "tables/");
        problem_manager_impl m(r.c);
        ASSERT_TRUE(m.initialize());
        EXPECT_EQ(m.tables.cmpr_equal_layer.order.size(), 13718u);
        EXPECT_EQ(m.tables.cmprz.size(), 444u);
        m.extract_all();
        m.close_outputs();
        ASSERT_EQ(m.results.size(), 1u);
        const tolvar_result& a = m.results.front();
        EXPECT_GT(a.walks, 0);
        EXPECT_GT(a.hops, a.walks);
        ASSERT_FALSE(a.items.empty());
        for (const tolvar_result::item& i : a.items) {
            EXPECT_TRUE(std::isfinite(i.value)) << i.name;
            EXPECT_TRUE(std::isfinite(i.rel_err)) << i.name;
        }
    }
}

TEST(TableFileRun, TheLayeredSetsOfModeTwoAreLoadedAndTheWalksAreRefused) {
    table_run r(configure::layout_arg::two);
    const std::string path = r.scratch / "tables/";
    auto rows = [](std::size_t n, std::size_t values) {
        return std::vector<std::vector<double>>(n, std::vector<double>(values, 1.0));
    };
    // The prepared stack runs 2.7, 3.9, 2.7, 3.9 from the bottom up.
    for (const std::vector<double>& key : {std::vector<double>{2.7, 3.9}, std::vector<double>{3.9, 2.7}}) {
        write_layered_file(layered_name(path, "GFT/NumGFT_IS", key, 23), 24, rows(66, 3174));
        write_layered_file(layered_name(path, "GFT/NumGFT", key, 23), 24, rows(22, 3174));
        write_layered_file(layered_name(path, "WVT/NumWVT_IS", key, 23), 24, rows(22, 3));
        write_layered_file(layered_name(path, "GFT/hNumGFT_IS", key, 23), 24, rows(3, 3456));
        write_layered_file(layered_name(path, "GFT/hNumGFT", key, 23), 24, rows(1, 3456));
        write_layered_file(layered_name(path, "WVT/hNumWVT_IS", key, 23), 24, rows(1, 3));
    }
    const std::string error = r.run([](const table_database& tables) {
        EXPECT_EQ(tables.two_layer.groups.size(), 2u);
        EXPECT_EQ(tables.two_layer.order.size(), 3u);
        EXPECT_EQ(tables.half_layer.order.size(), 3u);
    });
    EXPECT_NE(error.find("are not supported yet"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolvar
