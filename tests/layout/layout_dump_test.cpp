// The layout dump: the plain and the turned text of a processed layout, the
// tile copies, the stack clipped to the window, and the end of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

// A degrees value of exactly 0 selects the plain writer; any other value, including 360, goes
// through write_rotated_dump.
std::string text_of(const circuit_layout& layout, double degrees = 0) {
    std::string text;
    sea::string_writer w(&text);
    if (degrees == 0)
        layout.write_dump(w);
    else
        layout.write_rotated_dump(w, degrees);
    return text;
}

// Binary mode keeps the bytes as written, so the file can be compared character for character with
// plain_text.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file under the test's temporary folder, removed at the end.
struct scratch_file {
    std::string path;
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    explicit scratch_file(const char* stem)
        : path(::testing::TempDir() + "tolvar_dump_" + std::to_string(::getpid()) + "_" + stem) {}
    // std::remove only returns an error when the file was never made, so the destructor is
    // harmless in that case.
    ~scratch_file() { std::remove(path.c_str()); }
};

// A box on net a, a cylinder and a triangular prism on net b, over one plate
// medium, in a reflecting (Neumann) window; run through the dielectric step.
struct three_shapes : layout_fixture {
    three_shapes() {
        // Boundary 2 is the reflecting window; its z range 0..5 is the height the single medium
        // block fills in the dump.
        window(box_of(-1, -1, 0, 10, 10, 5), 2);
        // The plate's top of 5.0 and permittivity 3.9 show up as hvector (0, 0, 5) and diel 3.9 in
        // plain_text.
        plate("ox_plate", 5.0, 3.9);
        wire_net& a = net("a");
        box(a, box_of(1, 1, 1, 3, 2, 1.5));
        wire_net& b = net("b");
        cylinder(b, 6, 6, 1.5, 0.5, 0.25);
        // The prism spans z 1..2, which gives basepoint z 1 and hvector 1; the dump lists its
        // vertices in reverse order.
        prism(b, {{0, 4}, {1, 4}, {1, 5}}, 1, 2);
        // This task gives the <task> section its single capacitance entry for a.
        layout.raw.tasks.insert("a");
        captured_channels log;
        // Any exception is swallowed and reported with the captured error text, so the fixture
        // still finishes building and the exact-text expectations can show what differs.
        try {
            run_through_window();
            layout.process_layers(printer);
        } catch (...) {
            ADD_FAILURE() << log.error();
        }
    }
};

// The medium block runs from the window's lower corner: v1 is 11 = 10 - (-1) wide, and hvector is
// the plate top 5 minus the window bottom 0. Zero components of the axis vectors print bare as 0.
const std::string plain_text =
    "<brask>\n"
    "<window>\n"
    "\tv1 (-1.000000000000, -1.000000000000, 0.000000000000)\n"
    "\tv2 (10.000000000000, 10.000000000000, 5.000000000000)\n"
    "[/window]\n"
    "<medium>\n"
    "\t<block>\n"
    "\t\tbasepoint (-1.000000000000, -1.000000000000, 0.000000000000)\n"
    "\t\tv1 (11.000000000000, 0, 0)\n"
    "\t\tv2 (0, 11.000000000000, 0)\n"
    "\t\thvector (0, 0, 5.000000000000)\n"
    "\t[/block]\n"
    "\tdiel 3.900000000000\n"
    "[/medium]\n"
    "<conductor>\n"
    "\tname a\n"
    "\t<block>\n"
    "\t\tbasepoint (1.000000000000, 1.000000000000, 1.000000000000)\n"
    "\t\tv1 (2.000000000000, 0, 0)\n"
    "\t\tv2 (0, 1.000000000000, 0)\n"
    "\t\thvector (0, 0, 0.500000000000)\n"
    "\t[/block]\n"
    "[/conductor]\n"
    "<conductor>\n"
    "\tname b\n"
    "\t<block>\n"
    "\t\tbasepoint (6.000000000000, 6.000000000000, 1.500000000000)\n"
    "\t\tradius 0.500000000000\n"
    "\t\theight 0.500000000000\n"
    "\t[/block]\n"
    "\t<poly>\n"
    "\t\tbasepoint (0, 0, 1.000000000000)\n"
    "\t\tv1 (1,0,0)\n"
    "\t\tv2 (0,1,0)\n"
    "\t\thvector (0, 0, 1.000000000000)\n"
    "\t\t<coord>\n"
    "\t\t\t(1.000000000000, 5.000000000000) (1.000000000000, 4.000000000000) (0.000000000000, "
    "4.000000000000) \n"
    "\t\t[/coord]\n"
    "\t[/poly]\n"
    "[/conductor]\n"
    "<task>\n"
    "\t<capacitance>\n"
    "\ta\n"
    "\t[/capacitance]\n"
    "[/task]\n"
    "[/brask]\n";

// Turned by 90 degrees: (x, y) becomes (y, -x), the box becomes a prism of
// its four corners, and the angle's cosine is a small negative number, so a
// zero x prints with a minus sign.
const std::string turned_text =
    "<brask>\n"
    "<window>\n"
    "\tv1 (-1.000000000000, -10.000000000000, 0.000000000000)\n"
    "\tv2 (10.000000000000, 1.000000000000, 5.000000000000)\n"
    "[/window]\n"
    "<medium>\n"
    "\t<block>\n"
    "\t\tbasepoint (-1.000000000000, -10.000000000000, 0.000000000000)\n"
    "\t\tv1 (11.000000000000, 0, 0)\n"
    "\t\tv2 (0, 11.000000000000, 0)\n"
    "\t\thvector (0, 0, 5.000000000000)\n"
    "\t[/block]\n"
    "\tdiel 3.900000000000\n"
    "[/medium]\n"
    "<conductor>\n"
    "\tname a\n"
    "\t<poly>\n"
    "\t\tbasepoint (0, 0, 1.000000000000)\n"
    "\t\tv1 (1,0,0)\n"
    "\t\tv2 (0,1,0)\n"
    "\t\thvector (0, 0, 0.500000000000)\n"
    "\t\t<coord>\n"
    "\t\t\t(1.000000000000, -1.000000000000) (2.000000000000, -1.000000000000) (2.000000000000, "
    "-3.000000000000) (1.000000000000, -3.000000000000) \n"
    "\t\t[/coord]\n"
    "\t[/poly]\n"
    "[/conductor]\n"
    "<conductor>\n"
    "\tname b\n"
    "\t<block>\n"
    "\t\tbasepoint (6.000000000000, -6.000000000000, 1.500000000000)\n"
    "\t\tradius 0.500000000000\n"
    "\t\theight 0.500000000000\n"
    "\t[/block]\n"
    "\t<poly>\n"
    "\t\tbasepoint (0, 0, 1.000000000000)\n"
    "\t\tv1 (1,0,0)\n"
    "\t\tv2 (0,1,0)\n"
    "\t\thvector (0, 0, 1.000000000000)\n"
    "\t\t<coord>\n"
    "\t\t\t(5.000000000000, -1.000000000000) (4.000000000000, -1.000000000000) (4.000000000000, "
    "-0.000000000000) \n"
    "\t\t[/coord]\n"
    "\t[/poly]\n"
    "[/conductor]\n"
    "<task>\n"
    "\t<capacitance>\n"
    "\ta\n"
    "\t[/capacitance]\n"
    "[/task]\n"
    "[/brask]\n";

// Both comparisons are on the whole text, so any change in number format, tag order or tab depth
// fails them.
TEST(LayoutDump, PlainAndTurnedText) {
    three_shapes f;
    EXPECT_EQ(text_of(f.layout), plain_text);
    EXPECT_EQ(text_of(f.layout, 90), turned_text);
}

// Nets A (a box) and B (a cylinder and a prism) in a window whose conductor
// box, the tile pitch, is 4 x 3 x 2.
struct two_nets : layout_fixture {
    wire_net* a;
    wire_net* b;
    two_nets() {
        // Boundary 2 again; the extended box set next equals the window, so each tile is moved by
        // 4, 3 and 2 along x, y and z.
        window(box_of(0, 0, 0, 4, 3, 2), 2);
        layout.raw.window.extended_box = box_of(0, 0, 0, 4, 3, 2);
        a = &net("A");
        box(*a, box_of(1, 1, 0.5, 2, 2, 1));
        b = &net("B", true);
        cylinder(*b, 3, 1, 1, 0.25, 0.5);
        prism(*b, {{0, 0}, {1, 0}, {1, 1}}, 0, 1);
        // The lists are filled by hand in net order, A then B, so copies appended by tiling come
        // after both sources.
        for (wire_net* n : {a, b}) {
            layout.all_nets.push_back(n);
            for (wire_block* blk : n->blocks) layout.all_blocks.push_back(blk);
        }
        // Only A is a master; the tiling test checks that copying adds no masters.
        layout.masters.push_back(a);
        // An empty stack initialises the layers with no media given.
        layout.layers.initialize({});
    }
    void counts(int nx, int ny, int nz) {
        // tile_case reads these three counts; ACountBelowOneIsRefused shows each must be at least
        // 1.
        settings.layout.dump_tile_nx = nx;
        settings.layout.dump_tile_ny = ny;
        settings.layout.dump_tile_nz = nz;
    }
};

std::vector<std::string> net_names(const circuit_layout& layout) {
    std::vector<std::string> names;
    // Names come out in all_nets order, which is the order the tiling tests compare.
    for (const wire_net* n : layout.all_nets) names.push_back(n->name);
    return names;
}

TEST(LayoutTiling, TwoCopiesOnXNameTheCopiesMoveTheBlocksAndGrowTheWindow) {
    two_nets f;
    f.counts(2, 1, 1);
    captured_channels log;
    f.layout.tile_case();
    // With counts 2, 1, 1 the window's max x doubles from 4 to 8, while y and z stay at 3 and 2.
    EXPECT_EQ(log.debug(), "tile layout, nx: 2 ny: 1 nz: 1\n");
    EXPECT_EQ(net_names(f.layout),
              (std::vector<std::string>{"A", "B", "tilex1x0x0xconductor1", "tilex1x0x0xconductor2"}));
    const cuboid_t& window = f.layout.raw.window.window;
    EXPECT_EQ(window.min.x().value, 0.0);
    EXPECT_EQ(window.max.x().value, 8.0);
    EXPECT_EQ(window.max.y().value, 3.0);
    EXPECT_EQ(window.max.z().value, 2.0);

    // The copies sit at indices 2 and 3: copy 1 of A, then copy 2 of B. The conductor number runs
    // on across nets rather than restarting per tile.
    const wire_net& a1 = *f.layout.all_nets[2];
    const wire_net& b1 = *f.layout.all_nets[3];
    EXPECT_FALSE(a1.floating);
    EXPECT_TRUE(b1.floating);
    ASSERT_EQ(a1.blocks.size(), 1u);
    ASSERT_EQ(b1.blocks.size(), 2u);
    // There are 6 blocks: A's box plus B's cylinder and prism, then one copy of each.
    EXPECT_EQ(f.layout.all_blocks.size(), 6u);
    EXPECT_EQ(f.layout.raw.net_store.size(), 4u);
    EXPECT_EQ(f.layout.masters.size(), 1u);

    const wire_block& box = *a1.blocks[0];
    EXPECT_EQ(box.net, &a1);
    EXPECT_EQ(box.name, "b");
    // The box copy is moved by the x pitch of 4, from 1..2 to 5..6; its z of 0.5 is unchanged.
    EXPECT_EQ(box.shape.outer.min.x().value, 5.0);
    EXPECT_EQ(box.shape.outer.max.x().value, 6.0);
    EXPECT_EQ(box.shape.outer.min.z().value, 0.5);
    const cylinder_t& post = *b1.blocks[0]->shape.cylinder();
    EXPECT_EQ(post.x, 7.0);
    EXPECT_EQ(post.y, 1.0);
    EXPECT_FALSE(b1.blocks[0]->floating);
    const nprism_t& tri = *b1.blocks[1]->shape.prism();
    // The prism vertex at (1, 1) moves to (5, 1).
    EXPECT_EQ(tri.vertices[2].x().value, 5.0);
    EXPECT_EQ(tri.vertices[2].y().value, 1.0);
    // The copy's inner box is the vertex mean widened by 1e-4.
    EXPECT_NEAR(b1.blocks[1]->shape.inner.min.x().value, 4.0 + 2.0 / 3.0 - 1e-4, 1e-12);

    // The sources stay where they were.
    EXPECT_EQ(f.a->blocks[0]->shape.outer.min.x().value, 1.0);
    EXPECT_EQ(f.b->blocks[0]->shape.cylinder()->x, 3.0);

    // The copies follow the sources in the dump.
    const std::string text = text_of(f.layout);
    // B is written with a floating line after its name, and so is its copy; copy 1 of A has none
    // and starts at the moved x of 5.
    const auto b_at = text.find("\tname B\n\tfloating\n");
    const auto copy_at =
        text.find("\tname tilex1x0x0xconductor1\n\t<block>\n\t\tbasepoint (5.000000000000, ");
    const auto floating_copy_at = text.find("\tname tilex1x0x0xconductor2\n\tfloating\n");
    EXPECT_NE(b_at, std::string::npos) << text;
    EXPECT_LT(b_at, copy_at) << text;
    EXPECT_LT(copy_at, floating_copy_at) << text;
    EXPECT_NE(floating_copy_at, std::string::npos) << text;
}

TEST(LayoutTiling, CopyNumbersRunOnAcrossTilesInXYZOrder) {
    struct {
        int nx, ny, nz;
        std::vector<std::string> names;
        double x1, y1, z1;
    } const cases[] = {
        {1, 1, 1, {"A", "B"}, 4, 3, 2},
        {1,
         2,
         2,
         {"A", "B", "tilex0x0x1xconductor1", "tilex0x0x1xconductor2", "tilex0x1x0xconductor3",
          "tilex0x1x0xconductor4", "tilex0x1x1xconductor5", "tilex0x1x1xconductor6"},
         4,
         6,
         4},
    };
    for (const auto& c : cases) {
        two_nets f;
        f.counts(c.nx, c.ny, c.nz);
        captured_channels log;
        f.layout.tile_case();
        EXPECT_EQ(net_names(f.layout), c.names) << c.ny;
        const cuboid_t& window = f.layout.raw.window.window;
        EXPECT_EQ(window.max.x().value, c.x1);
        EXPECT_EQ(window.max.y().value, c.y1);
        EXPECT_EQ(window.max.z().value, c.z1);
    }
}

TEST(LayoutTiling, ACountBelowOneIsRefused) {
    struct {
        int nx, ny, nz;
        const char* error;
    } const cases[] = {
        {0, 1, 1, "ERROR: (User defined) --dump-tile-nx is 0; every tile count must be at least 1.\n"},
        {2, -1, 1, "ERROR: (User defined) --dump-tile-ny is -1; every tile count must be at least 1.\n"},
        {1, 1, 0, "ERROR: (User defined) --dump-tile-nz is 0; every tile count must be at least 1.\n"},
    };
    for (const auto& c : cases) {
        two_nets f;
        f.counts(c.nx, c.ny, c.nz);
        captured_channels log;
        // The message names the option and its value, and the run ends before any copy is made.
        EXPECT_EQ(fatal_text([&] { f.layout.tile_case(); }), c.error);
        EXPECT_EQ(log.error(), std::string(c.error));
        // Nothing changed: no copies and the window as it was.
        EXPECT_EQ(f.layout.all_nets.size(), 2u);
        EXPECT_EQ(f.layout.raw.window.window.max.x().value, 4.0);
    }
}

// A reflecting window continues its stack with mirror images below and above
// it; the dump writes only what lies inside the window.
TEST(LayoutDump, AMirroredStackIsClippedToTheWindow) {
    layout_fixture f;
    // The window spans z 0..6. The low plate fills 0..1.5 with 3.9, and the high plate fills
    // 1.5..6 with 2.7, which is the 4.5 hvector expected below.
    f.window(box_of(0, 0, 0, 4, 4, 6), 2);
    f.plate("low", 1.5, 3.9);
    f.plate("high", 6.0, 2.7);
    wire_net& a = f.net("a");
    f.box(a, box_of(1, 1, 2, 2, 2, 3));
    // A second conductor on net b, so the dump has more than the task net's conductor.
    f.box(f.net("b"), box_of(3, 1, 2, 3.5, 2, 3));
    f.layout.raw.tasks.insert("a");
    {
        captured_channels log;
        try {
            f.run_through_window();
            f.layout.process_layers(f.printer);
        } catch (...) {
            ADD_FAILURE() << log.error();
        }
    }
    const std::string text = text_of(f.layout);
    // Only the span from the first medium to the first conductor is compared, so the mirror images
    // below 0 and above 6 must not be written.
    const auto begin = text.find("<medium>");
    const auto end = text.find("<conductor>");
    ASSERT_NE(begin, std::string::npos) << text;
    EXPECT_EQ(text.substr(begin, end - begin),
              "<medium>\n"
              "\t<block>\n"
              "\t\tbasepoint (0.000000000000, 0.000000000000, 0.000000000000)\n"
              "\t\tv1 (4.000000000000, 0, 0)\n"
              "\t\tv2 (0, 4.000000000000, 0)\n"
              "\t\thvector (0, 0, 1.500000000000)\n"
              "\t[/block]\n"
              "\tdiel 3.900000000000\n"
              "[/medium]\n"
              "<medium>\n"
              "\t<block>\n"
              "\t\tbasepoint (0.000000000000, 0.000000000000, 1.500000000000)\n"
              "\t\tv1 (4.000000000000, 0, 0)\n"
              "\t\tv2 (0, 4.000000000000, 0)\n"
              "\t\thvector (0, 0, 4.500000000000)\n"
              "\t[/block]\n"
              "\tdiel 2.700000000000\n"
              "[/medium]\n");
}

TEST(LayoutDump, WithoutADumpFileNothingHappens) {
    two_nets f;
    f.counts(2, 1, 1);
    captured_channels log;
    // With no dump file set, dump returns before tiling: the net count stays 2 despite nx 2, and
    // nothing is logged.
    f.layout.dump();
    EXPECT_EQ(f.layout.all_nets.size(), 2u);
    EXPECT_EQ(log.debug(), "");
}

// A written dump is the whole run: after the closing message, with what the
// logger held on its way out, it unwinds as a run_end that gives status 1.
TEST(LayoutDump, AWrittenDumpEndsTheRunWithStatusOne) {
    three_shapes f;
    scratch_file dump("plain.brask");
    // Opened by the test, so the test closes it after dump returns or throws.
    f.settings.output.dump_layout = std::fopen(dump.path.c_str(), "w");
    ASSERT_NE(f.settings.output.dump_layout, nullptr);
    captured_channels log;
    ::testing::internal::CaptureStdout();
    int status = 0;
    std::string text;
    try {
        // The dump tiles with the default counts of 1, writes the file, prints the closing message
        // to stdout and then throws run_end instead of returning.
        f.layout.dump();
    } catch (const sea::run_end& e) {
        status = e.status();
        text = e.what();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::fclose(f.settings.output.dump_layout);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "dump layout finished.\n");
    // The file holds exactly the text text_of produces for the same layout.
    EXPECT_EQ(file_text(dump.path), plain_text);
    EXPECT_EQ(log.debug(), "tile layout, nx: 1 ny: 1 nz: 1\n");
    EXPECT_EQ(out, "dump layout finished.\n");
}

// A dump that cannot reach its file is an error, not a finished dump.
TEST(LayoutDump, AFailedWriteIsAnError) {
    three_shapes f;
    scratch_file dump("read_only.brask");
    // The file is created empty so that the read-only open below succeeds.
    std::fclose(std::fopen(dump.path.c_str(), "w"));
    // Both the plain writer (0) and the rotated writer (45) must turn the failed write into the
    // same file_error.
    for (double degrees : {0.0, 45.0}) {
        // Opened for reading only: every write to it fails.
        f.settings.output.dump_layout = std::fopen(dump.path.c_str(), "r");
        ASSERT_NE(f.settings.output.dump_layout, nullptr);
        f.settings.output.dump_rotate_degree = degrees;
        captured_channels log;
        std::string what;
        try {
            f.layout.dump();
        } catch (const sea::file_error& e) {
            what = e.what();
        }
        std::fclose(f.settings.output.dump_layout);
        // The message carries the system's text for the write error on a stream opened only for
        // reading, so the expected wording depends on that text.
        EXPECT_EQ(what, "ERROR: the layout dump could not be written: Bad file descriptor.\n") << degrees;
        EXPECT_EQ(log.error(), "ERROR: the layout dump could not be written: Bad file descriptor.\n");
    }
}

}  // namespace
}  // namespace tolvar
