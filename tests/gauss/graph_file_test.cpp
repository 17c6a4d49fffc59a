// The Gaussian-surface graph: one line per box of a surface, on the graph
// writer of the run's report writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gauss_fixture.h"
#include "support/result_printer.h"

namespace tolvar::gauss_testing {
namespace {

// Boxes placed by hand: the text depends on the boxes, not on how a surface
// chooses them.
TEST(GraphFile, OneLinePerBoxInQueueOrder) {
    layout_fixture f;
    f.finish();
    gaussian_surface s = f.surface();
    s.boxes.emplace_back(box_of(-1, -2, -3, 1.5, 2, 3.25), nullptr);
    nprism_t tri;
    tri.count = 3;
    tri.vertices[0] = {0.0, 0.0}, tri.vertices[1] = {2.0, 0.0}, tri.vertices[2] = {0.0, 2.5};
    tri.z0 = -0.5;
    tri.z1 = 1.0;
    s.boxes.emplace_back(tri, nullptr);

    std::string text;
    result_printer printer;
    printer.writers[result_printer::gauss_graph] = new sea::string_writer(&text);
    s.write_g(printer);
    EXPECT_EQ(text,
              "cuboid: (-1.000000000000, -2.000000000000, -3.000000000000) "
              "(1.500000000000, 2.000000000000, 3.250000000000)\n"
              "nprism: (0.000000000000, 0.000000000000) (2.000000000000, 0.000000000000) "
              "(0.000000000000, 2.500000000000) -0.500000000000 1.000000000000\n");

    // No graph writer (a run without input file): nothing to write to.
    result_printer none;
    EXPECT_NO_THROW(s.write_g(none));
}

// A surface built for a master writes one line for each of its boxes.
TEST(GraphFile, ABuiltSurfaceWritesEveryBox) {
    layout_fixture f;
    wire_net& master = f.net("m");
    f.box(master, box_of(0, 0, 0, 1, 1, 1));
    f.prism(master, {{3, 0}, {5, 0}, {3, 2}}, 0, 1);
    f.box(f.net("other"), box_of(0, 5, 0, 1, 6, 1));
    f.finish();
    master.construct_gauss_blocks();
    gaussian_surface s = f.surface();
    captured_channels quiet;
    s.initialize(&master);
    ASSERT_TRUE(s.valid);

    std::string text;
    result_printer printer;
    printer.writers[result_printer::gauss_graph] = new sea::string_writer(&text);
    s.write_g(printer);
    std::size_t lines = 0, prisms = 0;
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++lines;
    for (std::size_t at = 0; (at = text.find("nprism: ", at)) != std::string::npos; ++at) ++prisms;
    EXPECT_EQ(lines, s.boxes.size()) << text;
    EXPECT_EQ(prisms, 1u) << text;
    EXPECT_EQ(text.rfind("cuboid: (", 0), 0u) << text;
}

// Writers report nothing themselves; a graph file that lost text is an error.
TEST(GraphFile, AFailedWriteIsAnError) {
    layout_fixture f;
    f.finish();
    gaussian_surface s = f.surface();
    s.boxes.emplace_back(box_of(0, 0, 0, 1, 1, 1), nullptr);

    // A stream opened for reading only: every write to it fails.
    const std::string path = ::testing::TempDir() + "tolvar_graph_" + std::to_string(::getpid());
    std::fclose(std::fopen(path.c_str(), "w"));
    FILE* stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);

    result_printer printer;
    printer.writers[result_printer::gauss_graph] = new sea::file_writer(stream);
    captured_channels log;
    std::string what;
    try {
        s.write_g(printer);
    } catch (const sea::file_error& e) {
        what = e.what();
    }
    // The printer's writer flushes its stream when deleted; it is closed here.
    static_cast<sea::file_writer*>(printer.writers[result_printer::gauss_graph])->set_stream(nullptr);
    std::fclose(stream);
    std::remove(path.c_str());
    EXPECT_EQ(what, "ERROR: the Gaussian-surface graph could not be written: Bad file descriptor.\n");
    EXPECT_EQ(log.error(), "ERROR: the Gaussian-surface graph could not be written: Bad file descriptor.\n");
}

}  // namespace
}  // namespace tolvar::gauss_testing
