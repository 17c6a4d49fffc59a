/*
 * Checks a freshly built problem_manager_impl and the way result_printer is torn down. The manager
 * copies the configuration it is given and points each view member at its own member. It starts
 * with an empty index, grid, printer table and counters, and extract_all with nothing prepared
 * changes none of them. The printer test fills the writer slots with probes that log flushes and
 * deletions, then checks the log once the printer leaves scope.
 */
#include "app/problem_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/writer.h"

namespace tolvar {
namespace {

TEST(ProblemManager, KeepsItsOwnCopyAndStableViews) {
    configure c;
    c.spacemgr.thread_num = 3;
    c.output.out_file = "x.out";
    problem_manager_impl m(c);
    // Changed after construction; the view below still reads "x.out", which proves the manager
    // holds a copy.
    c.output.out_file = "changed";
    EXPECT_EQ(m.config_view, &m.config);
    EXPECT_EQ(m.layout_view, &m.layout);
    EXPECT_EQ(m.index_view, &m.index);
    EXPECT_EQ(m.table_view, &m.tables);
    EXPECT_EQ(m.printer_view, &m.printer);
    EXPECT_EQ(m.wire_grid_view, &m.wire_grid);
    EXPECT_EQ(m.medium_grid_view, &m.medium_grid);
    // The layout reads the run's own copy, not the caller's.
    EXPECT_EQ(m.layout.config, &m.config);
    EXPECT_TRUE(m.index.empty());
    EXPECT_EQ(m.wire_grid.cell_count, 0u);
    EXPECT_EQ(m.config_view->output.out_file, "x.out");
    EXPECT_EQ(m.config_view->spacemgr.thread_num, 3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.printer[i], nullptr);
    EXPECT_TRUE(m.failed_cases.empty() && m.output_paths.empty() && m.output_path_options.empty());
    EXPECT_EQ(m.total_walks, 0);
    EXPECT_EQ(m.total_hops, 0);
    // Nothing to extract yet; the step leaves the object as it was.
    m.extract_all();
    EXPECT_EQ(m.total_walks, 0);
    // The run lock is free again after extract_all, so a later step can take it.
    EXPECT_TRUE(m.run_lock.try_lock());
    m.run_lock.unlock();
}

// Counts flushes and deletions, so the teardown order can be checked.
struct probe : sea::writer {
    // Keeps a reference to the caller's log, which is declared before the printer's scope so that
    // it outlives every probe.
    probe(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~probe() override { log_.push_back("delete " + name_); }
    using sea::writer::write;
    sea::writer& write(char) override { return *this; }
    sea::writer& write(const void*, size_t) override { return *this; }
    sea::writer& vformat(const char*, va_list) override { return *this; }
    sea::writer& flush() override {
        log_.push_back("flush " + name_);
        return *this;
    }
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(ResultPrinter, SlotTwoFlushesTheConsoleAndOutFileWhichAreDeletedOnce) {
    std::vector<std::string> log;
    {
        result_printer p;
        auto* console = new probe(log, "console");
        auto* out = new probe(log, "out");
        p.writers[result_printer::console] = console;
        p.writers[result_printer::out_file] = out;
        // Slot two combines the same console and out probes. The expected log deletes each of them
        // once, so deleting the printer must not free them again through the combined writer.
        p.writers[result_printer::console_and_out_file] = new sea::multi_writer{console, out};
        p.writers[result_printer::spice_self] = new probe(log, "spice_self");
        p.writers[result_printer::block_rc] = new probe(log, "block_rc");
    }
    // Only the console and the out file are flushed, and the flushes come before any deletion; the
    // deletions then follow in this order.
    EXPECT_EQ(log, (std::vector<std::string>{"flush console", "flush out", "delete block_rc", "delete out",
                                             "delete console", "delete spice_self"}));
}

}  // namespace
}  // namespace tolvar
