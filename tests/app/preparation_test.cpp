// Run preparation inside the test process: the configuration settled from the
// command line and the layout's parameters, and a whole preparation of a
// layout with touching conductors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/problem_manager.h"
#include "run_harness.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing::make_scratch;

// Gives true when stat succeeds on the path; the staging check uses it to confirm that a result's
// temporary file exists on disk while the run is still open.
bool exists(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

// The layout parameters a case gives; negative numbers and spice 2 mean absent.
struct layout_parameters {
    // Every number starts at -1, so a row that leaves a field unset shows the default initConfig
    // supplies. For example, the first row settles outmincap to 1e-6 and threads to 1.
    double self = -1, coupling = -1, blk_self = -1, blk_coupling = -1, outmincap = -1;
    int threads = -1, walk = -1, spice = 2;
};

// Holds what a row expects to find in the manager's configuration after initConfig. walk is an int
// so that kinds outside the named ones, such as 9, can also be expected.
struct settled {
    double self, coupling, blk_self, blk_coupling, outmincap;
    int threads, walk, spice;
    bool start_sampling, auto_walk;
};

// For each row, the test applies the command line to a fresh configure, writes the layout's
// parameters straight into the raw layout, adds one master, and runs initConfig. It then compares
// every settled field and checks which result files were staged.
TEST(RunPreparation, ConfigurationComesFromTheCommandLineThenTheLayout) {
    const std::string dir = make_scratch();
    using W = configure::walk_arg;
    // command_line is a lambda with no capture, so it converts to this function pointer; the rows
    // that give nothing use an empty body.
    struct row {
        const char* what;
        void (*command_line)(configure&);
        layout_parameters layout;
        settled expected;
    };
    // The walk rows follow the layout's walk-type. With kind 8 on the command line, layout 0 gives
    // SS, and layout 1 gives P16 with start_sampling off. No layout value gives kind 9 with
    // auto_walk_type on, the same as asking for 9 directly.
    const row rows[] = {
        {"nothing given", [](configure&) {}, {}, {-1, -1, -1, -1, 1e-6, 1, W::SS, 0, true, false}},
        {"layout fills what the command line left unset",
         [](configure&) {},
         {0.01, 0.05, 0.02, 0.06, 1e-3, 6, -1, 1},
         {0.01, 0.05, 0.02, 0.06, 1e-3, 6, W::SS, 1, true, false}},
        {"command line wins",
         [](configure& c) {
             c.self_precision = 0.2;
             c.coupling_precision = 0.3;
             c.blk_self_precision = 0.4;
             c.blk_coupling_precision = 0.5;
             c.spacemgr.thread_num = 2;
             c.output.spice = 0;
         },
         {0.01, 0.05, 0.02, 0.06, -1, 6, -1, 1},
         {0.2, 0.3, 0.4, 0.5, 1e-6, 2, W::SS, 0, true, false}},
        // "-p 0" stays, "-c 0" and "-cb 0" are replaced, "-n 0" stays.
        {"zeros",
         [](configure& c) {
             c.self_precision = 0;
             c.coupling_precision = 0;
             c.blk_self_precision = 0;
             c.blk_coupling_precision = 0;
             c.spacemgr.thread_num = 0;
         },
         {0.01, 0.05, 0.02, 0.06, -1, 6, -1, 2},
         {0, 0.05, 0, 0.06, 1e-6, 0, W::SS, 0, true, false}},
        {"layout thread-num 0 gives one thread",
         [](configure&) {},
         {.threads = 0},
         {-1, -1, -1, -1, 1e-6, 1, W::SS, 0, true, false}},
        {"-spice",
         [](configure& c) { c.output.spice = 1; },
         {.spice = 0},
         {-1, -1, -1, -1, 1e-6, 1, W::SS, 1, true, false}},
        {"layout walk-type 0",
         [](configure& c) { c.walk.walk_type = static_cast<W::walk_kind>(8); },
         {.walk = 0},
         {-1, -1, -1, -1, 1e-6, 1, W::SS, 0, true, false}},
        {"layout walk-type 1",
         [](configure& c) { c.walk.walk_type = static_cast<W::walk_kind>(8); },
         {.walk = 1},
         {-1, -1, -1, -1, 1e-6, 1, W::P16, 0, false, false}},
        {"no layout walk-type",
         [](configure& c) { c.walk.walk_type = static_cast<W::walk_kind>(8); },
         {},
         {-1, -1, -1, -1, 1e-6, 1, 9, 0, true, true}},
        {"IS",
         [](configure& c) { c.walk.walk_type = W::IS; },
         {.walk = 1},
         {-1, -1, -1, -1, 1e-6, 1, W::IS, 0, false, false}},
        {"task decides",
         [](configure& c) { c.walk.walk_type = static_cast<W::walk_kind>(9); },
         {},
         {-1, -1, -1, -1, 1e-6, 1, 9, 0, true, true}},
    };
    // Numbers each row's out file, case0.out, case1.out and so on, so no two rows stage the same
    // path in the shared scratch directory.
    int n = 0;
    for (const row& r : rows) {
        configure c;
        r.command_line(c);
        // The manager copies the configuration when it is built (the other test checks that later
        // edits to the caller's copy are not seen), so the command-line edits must come first.
        problem_manager_impl m(c);
        auto& raw = m.layout.raw;
        raw.self_precision = r.layout.self;
        raw.coupling_precision = r.layout.coupling;
        raw.blk_self_precision = r.layout.blk_self;
        raw.blk_coupling_precision = r.layout.blk_coupling;
        raw.outmincap = r.layout.outmincap;
        raw.thread_num = r.layout.threads;
        raw.walk_type = r.layout.walk;
        raw.spice = r.layout.spice;
        // initConfig refuses a layout with no master (the next test shows this), so every row adds
        // one net to the store and lists its address as a master.
        m.layout.masters.push_back(&raw.net_store.emplace_back("master", false));
        const std::string out = dir + "/case" + std::to_string(n++) + ".out";
        // The first entry is the input path and the second the out file that initConfig opens and
        // stages.
        m.output_paths = {"input", out};

        m.initConfig();
        const configure& s = m.config;
        const settled& e = r.expected;
        EXPECT_DOUBLE_EQ(s.self_precision, e.self) << r.what;
        EXPECT_DOUBLE_EQ(s.coupling_precision, e.coupling) << r.what;
        EXPECT_DOUBLE_EQ(s.blk_self_precision, e.blk_self) << r.what;
        EXPECT_DOUBLE_EQ(s.blk_coupling_precision, e.blk_coupling) << r.what;
        EXPECT_DOUBLE_EQ(s.output.outmincap, e.outmincap) << r.what;
        EXPECT_EQ(s.spacemgr.thread_num, e.threads) << r.what;
        EXPECT_EQ(static_cast<int>(s.walk.walk_type), e.walk) << r.what;
        EXPECT_EQ(s.start_sampling, e.start_sampling) << r.what;
        EXPECT_EQ(s.auto_walk_type, e.auto_walk) << r.what;
        EXPECT_EQ(s.output.spice, e.spice) << r.what;
        EXPECT_NE(s.output.out_stream, nullptr) << r.what;
        // Drops the 4 characters of ".out": "<dir>/case3.out" becomes "<dir>/case3", the stem of
        // the two SPICE file names.
        const std::string stem = out.substr(0, out.size() - 4);
        EXPECT_EQ(s.output.spice_self_stream != nullptr, e.spice == 1) << r.what;
        // Opened under a temporary name beside their own until the run ends.
        auto const staged = [&m](std::string const& path) {
            return std::any_of(m.staged_results.begin(), m.staged_results.end(), [&path](auto const& f) {
                return f->path() == path && exists(f->temp_name());
            });
        };
        // Both SPICE files are staged exactly when spice settles to 1, whether that came from the
        // command line or from the layout.
        EXPECT_EQ(staged(stem + "_c_self.net") && staged(stem + "_c_couple.net"), e.spice == 1) << r.what;
        EXPECT_TRUE(staged(out)) << r.what;
        // No block rc file is named in any row, so extract_level stays off; the next test shows
        // that naming one turns it on.
        EXPECT_FALSE(s.extract_level) << r.what;
    }
}

// Checks three outcomes of initConfig: a block rc file turns on extract_level, a layout walk-type
// of 2 ends with a fatal_error, and a layout with no master conductor ends with a fatal_error too.
TEST(RunPreparation, BlockRcFileAndBadLayoutWalkType) {
    const std::string dir = make_scratch();
    configure c;
    c.output.brc = "blocks.rc";
    // Kind 8 with a layout walk-type of 0 settles without error, as in the rows above, so the
    // first scope tests only the block rc file.
    c.walk.walk_type = static_cast<configure::walk_arg::walk_kind>(8);
    {
        problem_manager_impl m(c);
        m.layout.masters.push_back(&m.layout.raw.net_store.emplace_back("master", false));
        m.layout.raw.walk_type = 0;
        m.output_paths = {"input", dir + "/a.out"};
        m.initConfig();
        EXPECT_TRUE(m.config.extract_level);
    }
    problem_manager_impl m(c);
    m.layout.masters.push_back(&m.layout.raw.net_store.emplace_back("master", false));
    // The same command line meets walk-type 2 here, which initConfig refuses with the argument
    // error instead of settling a kind.
    m.layout.raw.walk_type = 2;
    m.output_paths = {"input", dir + "/b.out"};
    try {
        m.initConfig();
        ADD_FAILURE() << "walk-type 2 accepted";
    } catch (const sea::fatal_error& e) {
        EXPECT_STREQ(e.what(), "ARGUMENT ERROR. \n");
    }
    // No master at all.
    problem_manager_impl none(configure{});
    none.output_paths = {"input", dir + "/c.out"};
    try {
        none.initConfig();
        ADD_FAILURE() << "no master accepted";
    } catch (const sea::fatal_error& e) {
        EXPECT_STREQ(e.what(), "no master conductor. \n");
    }
}

// Linear search by name that returns nullptr when no block matches, so an EXPECT_EQ against
// nullptr means the block is not listed.
const wire_block* block_named(const std::vector<wire_block*>& blocks, const std::string& name) {
    for (const wire_block* b : blocks)
        if (b->name == name) return b;
    return nullptr;
}

// Runs a whole initialize on a layout file whose conductors touch. It checks the printers and
// output paths, then checks that block b1 leaves all_blocks and its net's block list, and that the
// rebuilt grid and index no longer find it.
TEST(RunPreparation, TouchingBlocksLeaveTheLayoutIndexAndGrid) {
    const std::string dir = make_scratch();
    configure c;
    c.use_input_file = false;
    c.input.input_name = std::string(TOLVAR_TEST_DATA) + "/prep_touching.cap3d";
    c.output.out_file = dir + "/touching.out";
    c.logging.enable_log = false;
    c.output.std_output = false;
    problem_manager_impl m(c);
    ASSERT_TRUE(m.initialize());

    EXPECT_NE(m.config.input.shared_input, nullptr);
    EXPECT_EQ(m.output_paths, (std::vector<std::string>{c.input.input_name, c.output.out_file, "", ""}));
    // Slots 0 to 2 are filled for this run, while the gauss_graph slot stays empty.
    for (int slot : {0, 1, 2}) EXPECT_NE(m.printer[slot], nullptr) << slot;
    EXPECT_EQ(m.printer[result_printer::gauss_graph], nullptr);
    EXPECT_FALSE(m.config.network_reduction);  // no floating net to reduce

    // b1 (net_b keeps b2) is gone; c1, the only block of net_c, stays.
    const wire_block* b1 = nullptr;
    for (const wire_block& b : m.layout.raw.block_store)
        if (b.name == "b1") b1 = &b;
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(block_named(m.layout.all_blocks, "b1"), nullptr);
    EXPECT_NE(block_named(m.layout.all_blocks, "c1"), nullptr);
    EXPECT_NE(block_named(m.layout.all_blocks, "a1"), nullptr);
    // Six blocks remain listed once b1 is gone.
    EXPECT_EQ(m.layout.all_blocks.size(), 6u);
    ASSERT_EQ(b1->net->blocks.size(), 1u);
    EXPECT_EQ(b1->net->blocks[0]->name, "b2");

    // The rebuilt grid covers the window and no longer lists b1.
    const cuboid_t& window = m.layout.raw.window.window;
    // For each of the three axes, the grid box must contain the window, allowing 1e-9 for
    // rounding.
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(m.wire_grid.grid_box.min.coord[a].value, window.min.coord[a].value + 1e-9);
        EXPECT_GE(m.wire_grid.grid_box.max.coord[a].value, window.max.coord[a].value - 1e-9);
    }
    // Searching around b1's own outer cuboid finds the touching block a1 but not b1, which shows
    // b1 was left out when the grid was rebuilt.
    const std::vector<const wire_block*> near_b1 = m.wire_grid.search_neighbor_by_cuboid(b1->shape.outer);
    EXPECT_EQ(std::count(near_b1.begin(), near_b1.end(), b1), 0);
    EXPECT_NE(
        std::find_if(near_b1.begin(), near_b1.end(), [](const wire_block* b) { return b->name == "a1"; }),
        near_b1.end());

    // The rebuilt index answers from inside b1 with another block.
    candidate_list_cache first{}, second{};
    // A point inside b1. The nearest block the index returns must be another block, more than 0.3
    // away.
    const point3 inside_b1{15, 3.5, 1.3};
    const nearest_info hit = m.index.nearest(inside_b1, 100, first, second);
    ASSERT_NE(hit.block, nullptr);
    EXPECT_NE(hit.block, b1);
    EXPECT_GT(hit.distance.value, 0.3);
}

}  // namespace
}  // namespace tolvar
