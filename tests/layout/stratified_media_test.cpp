/*
 * Checks process_layers, the dielectric step. It turns plate media and medium blocks into a stack
 * of interface heights and permittivities padded with sentinel entries at both ends. It also sorts
 * the remaining blocks into conformal ones with priorities and indices, and records where
 * dielectrics and the stack end. Each test fills a layout_fixture with a window, plates, blocks or
 * conductors, runs the step, then reads the stack or, for refused input, the fatal text and the
 * captured error channel. stack_of runs a written stack through the step and gathers what it
 * leaves into a stack_outcome, so a stack reaching past the window can be compared whole with the
 * same stack cut at it.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "layout_fixture.h"

namespace tolvar {
namespace {

using namespace layout_testing;

// Strips the wrapper type so stack values compare as plain doubles in EXPECT_EQ.
std::vector<double> plain(const std::vector<sea::double_wrapper>& v) { return {v.begin(), v.end()}; }

// The stack's inner interfaces and layer permittivities, without sentinels.
std::vector<double> interfaces(const dielectric_layers& layers) {
    // Drops six sentinel entries from each end of tops and five from each end of eps.
    return {layers.tops.begin() + 6, layers.tops.end() - 6};
}
std::vector<double> permittivities(const dielectric_layers& layers) {
    return {layers.eps.begin() + 5, layers.eps.end() - 5};
}

// A window from (0, 0, 0) to (10, 10, top); by default of no kind, so that
// the stack is neither mirrored nor explained as generated.
layout_fixture& windowed(layout_fixture& f, double top = 10.0, int boundary = 0) {
    f.window(box_of(0, 0, 0, 10, 10, top), boundary);
    return f;
}

TEST(DielectricStep, WithoutStratifiedMediaTheSpaceIsVacuum) {
    captured_channels channels;
    layout_fixture f;
    windowed(f);
    f.layout.process_layers(f.printer);
    // Vacuum alone gives one layer: eps holds five zeros, 1.0 and five zeros, and no interface
    // remains between the sentinels.
    EXPECT_EQ(interfaces(f.layout.layers), std::vector<double>{});
    EXPECT_EQ(plain(f.layout.layers.eps), (std::vector<double>{0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(f.layout.has_conformal);
    // No dielectric top: far below any layout, wherever it lies.
    EXPECT_EQ(f.layout.dielectric_top, -1e9);
    EXPECT_EQ(f.layout.stratified_top, -1e9);
    EXPECT_NE(
        channels.debug().find("the number of stratified medium: 0\nthe number of non-stratified medium: 0\n"),
        std::string::npos);
}

TEST(DielectricStep, PlateMediaStackUpFromTheWindowBottom) {
    captured_channels channels;
    layout_fixture f;
    windowed(f);
    // Each plate reaches from the top of the one before, or the window bottom for the first, up to
    // its own top: sub covers 0..1 and top 1..10, giving one interface at 1.0.
    f.plate("sub", 1.0, 3.9);
    f.plate("top", 10.0, 2.5);
    f.layout.process_layers(f.printer);
    const dielectric_layers& layers = f.layout.layers;
    EXPECT_EQ(interfaces(layers), std::vector<double>{1.0});
    EXPECT_EQ(permittivities(layers), (std::vector<double>{3.9, 2.5}));
    // A z on the interface gives back locate's second argument; 2e-10 above or below lands in the
    // layer on that side, the two indices one apart, and 0.5 lies inside the lower layer.
    EXPECT_EQ(layers.locate(1.0, 20006), 20006u);
    EXPECT_EQ(layers.locate(1.0 + 2e-10, 20006), 10006u);
    EXPECT_EQ(layers.locate(1.0 - 2e-10, 20006), 10005u);
    EXPECT_EQ(layers.locate(0.5, 20006), 10005u);
    EXPECT_EQ(f.layout.dielectric_top, 10.0);
    EXPECT_EQ(f.layout.stratified_top, 10.0);
    // Plate media are kept in media, the first written first.
    ASSERT_EQ(f.layout.media.size(), 2u);
    EXPECT_EQ(f.layout.media[0]->name, "sub");

    // Adjacent plates of equal permittivity merge into one layer, so no interface stays at 4.0 and
    // locate puts 4.0 inside that single layer.
    layout_fixture same;
    windowed(same);
    same.plate("a", 4.0, 3.9);
    same.plate("b", 10.0, 3.9);
    same.layout.process_layers(same.printer);
    EXPECT_EQ(interfaces(same.layout.layers), std::vector<double>{});
    EXPECT_EQ(same.layout.layers.locate(4.0), 10005u);  // the common top is inside one layer
}

TEST(DielectricStep, PlateMediaWhoseTopsDoNotRiseAreRefused) {
    // A plate top must lie strictly above the one written before it: 3.0 is below 5.0 and 5.0
    // equals it, and both are refused whatever follows.
    for (double second_top : {3.0, 5.0}) {
        SCOPED_TRACE(second_top);
        captured_channels channels;
        layout_fixture f;
        windowed(f);
        f.plate("low", 5.0, 3.9);
        f.plate("lower", second_top, 2.5);
        f.plate("top", 10.0, 4.0);
        EXPECT_EQ(fatal_text([&] { f.layout.process_layers(f.printer); }), "GEOMETRY ERROR.\n");
        // The message prints the offending top with twelve decimals, as %.12f gives it.
        char expected[256];
        std::snprintf(
            expected, sizeof expected,
            "ERROR: (Geometry) plate medium lower: z_top %.12f does not lie above z_top 5.000000000000 of "
            "plate medium low, listed before it; plate media are stacked from the bottom up in file "
            "order.\n",
            second_top);
        EXPECT_EQ(channels.error(), expected);
    }
}

// A permittivity must be above 0, and between 1e-100 and 1e100: capacitances
// scale with it, and the run squares numbers that do; beyond those ends they
// leave the normal range of doubles (1e-308 makes every capacitance 0, and
// the inverse of a subnormal 1e-310 is infinite).
TEST(DielectricStep, PermittivitiesOutOfRangeAreRefused) {
    // Builds the out-of-range line for a medium name and its permittivity as the step prints it,
    // in short form: 0.99e-100 appears as 9.9e-101 and 1e300 as 1e+300.
    auto out_of_range = [](const char* medium, const char* eps) {
        return std::string("ERROR: (Geometry) medium ") + medium + ": permittivity " + eps +
               " lies outside 1e-100 to 1e+100, where the capacitances it gives, and the squares the run "
               "forms of them, leave the normal range of doubles; give permittivities relative to vacuum.\n";
    };
    struct {
        const char* what;
        void (*fill)(layout_fixture&);
        std::string error;  // empty: the step passes
    } const rows[] = {
        {"plate of 0", [](layout_fixture& f) { f.plate("oxide", 10.0, 0.0); },
         "ERROR: (Geometry) medium oxide: permittivity 0 is not above 0.\n"},
        {"plate below 0", [](layout_fixture& f) { f.plate("oxide", 10.0, -2.0); },
         "ERROR: (Geometry) medium oxide: permittivity -2 is not above 0.\n"},
        {"conformal block below 0",
         [](layout_fixture& f) { f.dielectric_box(f.medium("fill_3", -0.5), box_of(1, 1, 1, 2, 2, 3)); },
         "ERROR: (Geometry) medium fill_3: permittivity -0.5 is not above 0.\n"},
        {"plate of 1e-308", [](layout_fixture& f) { f.plate("oxide", 10.0, 1e-308); },
         out_of_range("oxide", "1e-308")},
        {"plate of a subnormal 1e-310", [](layout_fixture& f) { f.plate("oxide", 10.0, 1e-310); },
         out_of_range("oxide", "1e-310")},
        {"plate just below 1e-100", [](layout_fixture& f) { f.plate("oxide", 10.0, 0.99e-100); },
         out_of_range("oxide", "9.9e-101")},
        {"conformal block of 1.01e100",
         [](layout_fixture& f) { f.dielectric_box(f.medium("fill_3", 1.01e100), box_of(1, 1, 1, 2, 2, 3)); },
         out_of_range("fill_3", "1.01e+100")},
        {"plate of 1e300", [](layout_fixture& f) { f.plate("oxide", 10.0, 1e300); },
         out_of_range("oxide", "1e+300")},
        {"plates of 1e-100 and 1e100",
         [](layout_fixture& f) {
             // Exactly 1e-100 and 1e100 pass, so both ends of the accepted range are inclusive.
             f.plate("low", 5.0, 1e-100);
             f.plate("high", 10.0, 1e100);
         },
         ""},
    };
    // Each row gets a fresh fixture; a row with an empty error must pass and leave the error
    // channel empty, the others must stop with the geometry fatal and write exactly their line.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        captured_channels channels;
        layout_fixture f;
        windowed(f);
        r.fill(f);
        if (r.error.empty()) {
            EXPECT_NO_THROW(f.layout.process_layers(f.printer));
        } else {
            EXPECT_EQ(fatal_text([&] { f.layout.process_layers(f.printer); }), "GEOMETRY ERROR.\n");
        }
        EXPECT_EQ(channels.error(), r.error);
    }
    // A medium no block uses changes nothing and passes.
    for (const double eps : {0.0, 1e-310}) {
        captured_channels channels;
        layout_fixture f;
        windowed(f);
        f.medium("unused", eps);
        EXPECT_NO_THROW(f.layout.process_layers(f.printer));
    }
}

TEST(DielectricStep, StratifiedBlocksJoinThePlatesAndOtherBlocksAreConformal) {
    captured_channels channels;
    layout_fixture f;
    windowed(f);
    f.plate("sub", 2.0, 3.9);
    // The conformal blocks get indices 1, 2, 3 in the order written, passing over the stratified
    // one, which keeps 0; their priorities 3, 0 and 12 match the number after the underscore in
    // fill_3 and oxide_12, and box_plate has none.
    medium_block& conformal_a = f.dielectric_box(f.medium("fill_3@m1", 7.0), box_of(1, 1, 1, 2, 2, 3));
    // ild_plate spans the whole window from 2 to 10, so it joins the stack above sub and gives one
    // interface at 2.0.
    medium_block& strat = f.dielectric_box(f.medium("ild_plate", 2.5), box_of(0, 0, 2, 10, 10, 10));
    medium_block& conformal_b = f.dielectric_box(f.medium("box_plate@m2", 1.0), box_of(4, 4, 4, 5, 5, 12));
    medium_block& conformal_c = f.dielectric_box(f.medium("oxide_12", 4.0), box_of(6, 6, 1, 7, 7, 2));
    f.layout.process_layers(f.printer);

    EXPECT_EQ(interfaces(f.layout.layers), std::vector<double>{2.0});
    EXPECT_EQ(permittivities(f.layout.layers), (std::vector<double>{3.9, 2.5}));
    EXPECT_TRUE(strat.stratified);
    EXPECT_FALSE(conformal_b.stratified);  // an '@' makes any name conformal
    EXPECT_EQ(conformal_a.priority, 3);
    EXPECT_EQ(conformal_b.priority, 0);
    EXPECT_EQ(conformal_c.priority, 12);
    EXPECT_EQ(conformal_a.conformal_index, 1u);
    EXPECT_EQ(strat.conformal_index, 0u);
    EXPECT_EQ(conformal_b.conformal_index, 2u);
    EXPECT_EQ(conformal_c.conformal_index, 3u);
    // Here medium_blocks lists the conformal blocks last-written first and the stratified block at
    // the end.
    EXPECT_EQ(f.layout.medium_blocks,
              (std::vector<medium_block const*>{&conformal_c, &conformal_b, &conformal_a, &strat}));
    EXPECT_TRUE(f.layout.has_conformal);
    // The vacuum box reaches highest but is no dielectric.
    EXPECT_EQ(f.layout.dielectric_top, 10.0);
    EXPECT_EQ(f.layout.stratified_top, 10.0);
    // Two stratified media, the plate and ild_plate, and three conformal ones are counted.
    EXPECT_NE(
        channels.debug().find("the number of stratified medium: 2\nthe number of non-stratified medium: 3\n"),
        std::string::npos);
}

TEST(DielectricStep, SmallGapsAreClosedAndWiderOnesRefused) {
    struct {
        const char* name;
        double block_bottom;  // the plate below ends at 4
        double block_top;     // the window top is 10
        const char* error;    // empty when the stack is accepted
    } cases[] = {
        {"gap of 5e-5 below the block", 4.0 + 5e-5, 10.0, ""},
        {"overlap of 5e-5", 4.0 - 5e-5, 10.0, ""},
        {"top 5e-5 below the window top", 4.0, 10.0 - 5e-5, ""},
        {"gap of 2e-4 below the block", 4.0 + 2e-4, 10.0,
         "ERROR: (Geometry) Gap or overlap exists between stratified dielectircs.\nnext bt: 4.000200000000; "
         "last "
         "tp: 4.000000000000\n"},
        {"top 2e-4 below the window top", 4.0, 10.0 - 2e-4,
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\n"},
        {"top 2e-4 above the window top, cut at it", 4.0, 10.0 + 2e-4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        layout_fixture f;
        windowed(f);
        f.plate("sub", 4.0, 3.9);
        f.dielectric_box(f.medium("ild_plate", 2.5), box_of(0, 0, c.block_bottom, 10, 10, c.block_top));
        // Refused cases must stop with the geometry fatal and write exactly the expected error;
        // the gap message reports both heights with twelve decimals.
        if (*c.error) {
            EXPECT_EQ(fatal_text([&] { f.layout.process_layers(f.printer); }), "GEOMETRY ERROR.\n");
            EXPECT_EQ(channels.error(), c.error);
            continue;
        }
        f.layout.process_layers(f.printer);
        ASSERT_EQ(interfaces(f.layout.layers).size(), 1u);
        // A closed gap or overlap puts the interface at the block's bottom, not at the plate's
        // top: 4 + 5e-5 gives 4.00005 and 4 - 5e-5 gives 3.99995.
        EXPECT_NEAR(interfaces(f.layout.layers)[0], c.block_bottom, 1e-12);
        EXPECT_EQ(permittivities(f.layout.layers), (std::vector<double>{3.9, 2.5}));
        EXPECT_EQ(channels.error(), "");
    }
}

TEST(DielectricStep, ASingleLayerMustFillTheWindowHeight) {
    captured_channels channels;
    layout_fixture f;
    windowed(f);
    // With no plate below, a lone stratified block starting at 0.5 leaves 0..0.5 empty, which the
    // bottom check refuses.
    f.dielectric_box(f.medium("ox_plate", 3.9), box_of(0, 0, 0.5, 10, 10, 10));
    EXPECT_EQ(fatal_text([&] { f.layout.process_layers(f.printer); }), "GEOMETRY ERROR.\n");
    EXPECT_EQ(channels.error(),
              "ERROR: (Geometry) the bottom stratified dielectric does not full of the window bottom.\n");
}

TEST(DielectricStep, StratifiedBlocksMustBeFullWindowCuboids) {
    struct {
        const char* name;
        bool prism;
        cuboid_t box;
        const char* error;
    } cases[] = {
        {"prism", true, box_of(0, 0, 0, 10, 10, 10),
         "ERROR: (Geometry) stratified dielectrics must be cuboid.\n"},
        {"short of the window on the left", false, box_of(0.5, 0, 0, 10, 10, 10),
         "ERROR: (Geometry) stratified dielectrics left bottom point does not lay on window boundary.\n"},
        {"short of the window at the back", false, box_of(0, 0, 0, 10, 9, 10),
         "ERROR: (Geometry) stratified dielectrics right top point does not lay on window boundary.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        layout_fixture f;
        windowed(f);
        medium_net& m = f.medium("ild_plate", 2.5);
        // A prism covering the whole window is still refused, since stratified blocks must be
        // cuboids.
        if (c.prism) {
            nprism_t p;
            for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {0.0, 10.0}})
                p.vertices[p.count++] = point2{x, y};
            p.z0 = 0;
            p.z1 = 10;
            f.dielectric(m, shape_t(p));
        } else {
            f.dielectric_box(m, c.box);
        }
        // Invalid stratified input fails whatever the dielectric mode.
        f.settings.layout.multi_dielectric = configure::layout_arg::off;
        EXPECT_EQ(fatal_text([&] { f.layout.process_layers(f.printer); }), "GEOMETRY ERROR.\n");
        EXPECT_EQ(channels.error(), c.error);
        // The info channel must begin by naming the offending medium and its shape.
        EXPECT_EQ(channels.info().rfind("medium name: ild_plate\nmedium shape: ", 0), 0u) << channels.info();
    }
}

TEST(DielectricStep, ModeOffLeavesVacuumAndNoConformalBlocks) {
    captured_channels channels;
    layout_fixture f;
    windowed(f);
    f.plate("sub", 4.0, 3.9);
    f.plate("top", 10.0, 2.5);
    f.dielectric_box(f.medium("fill", 7.0), box_of(1, 1, 1, 2, 2, 2));
    // With the dielectric mode off the stack is one vacuum layer of 1.0 and no conformal block is
    // kept, despite the plates and the fill block.
    f.settings.layout.multi_dielectric = configure::layout_arg::off;
    f.layout.process_layers(f.printer);
    EXPECT_EQ(interfaces(f.layout.layers), std::vector<double>{});
    EXPECT_EQ(permittivities(f.layout.layers), std::vector<double>{1.0});
    EXPECT_TRUE(f.layout.medium_blocks.empty());
    EXPECT_FALSE(f.layout.has_conformal);
}

TEST(DielectricStep, AReflectingWindowMirrorsTheStack) {
    captured_channels channels;
    layout_fixture f;
    const double zmin = 1.0, z1 = 3.0, zmax = 10.0;
    f.window(box_of(0, 0, zmin, 10, 10, zmax), 2);
    f.plate("p1", z1, 3.9);
    f.plate("p2", zmax, 2.5);
    f.layout.process_layers(f.printer);
    // Boundary 2 mirrors the stack in both window faces. With zmin 1, z1 3 and zmax 10, p1's image
    // below 1 merges with p1 into 3.9 from -1 to 3, and p2's image above 10 merges with p2 into
    // 2.5 from 3 to 17. Beyond those lie p2's image below -1 and p1's above 17, hence 2.5, 3.9,
    // 2.5, 3.9.
    EXPECT_EQ(interfaces(f.layout.layers), (std::vector<double>{2 * zmin - z1, z1, 2 * zmax - z1}));
    EXPECT_EQ(permittivities(f.layout.layers), (std::vector<double>{2.5, 3.9, 2.5, 3.9}));

    layout_fixture absorbing;
    absorbing.window(box_of(0, 0, zmin, 10, 10, zmax), 1);
    absorbing.plate("p1", z1, 3.9);
    absorbing.plate("p2", zmax, 2.5);
    absorbing.layout.process_layers(absorbing.printer);
    // Boundary 1 leaves the stack as written, with its single interface.
    EXPECT_EQ(interfaces(absorbing.layout.layers), std::vector<double>{z1});
}

// The stack ends at the dielectric top (bottom) only where nothing but
// empty vacuum lies beyond it; elsewhere at the window's face. A layout and
// its mirror image end alike.
TEST(DielectricStep, TheStackEndsWhereOnlyEmptyVacuumLiesBeyond) {
    struct plate_layer {
        double top, permittivity;
    };
    struct row {
        const char* what;
        std::vector<plate_layer> plates;
        double block_bottom, block_top;                     // a conformal dielectric of 3.9; none when equal
        std::vector<std::pair<double, double>> conductors;  // z ranges
        double top, bottom;
    };
    // Permittivity 1 is vacuum. Plates of 3.9 to 4 and vacuum to 10, with conductors only at 1..2,
    // end the stack at 4; a conductor at 6..7 in that vacuum keeps it at the window top. A
    // conformal liner from 2 to 5 in vacuum bounds the stack to 2..5.
    const row rows[] = {
        {"dielectrics fill the window", {{4, 3.9}, {10, 2.5}}, 0, 0, {{1, 2}}, 10, 0},
        {"vacuum above the conductors", {{4, 3.9}, {10, 1}}, 0, 0, {{1, 2}}, 4, 0},
        {"a conductor in the vacuum above", {{4, 3.9}, {10, 1}}, 0, 0, {{1, 2}, {6, 7}}, 10, 0},
        {"vacuum below the conductors", {{6, 1}, {10, 3.9}}, 0, 0, {{8, 9}}, 10, 6},
        {"a conductor in the vacuum below", {{6, 1}, {10, 3.9}}, 0, 0, {{8, 9}, {3, 4}}, 10, 0},
        {"a conformal block in vacuum", {{10, 1}}, 2, 5, {{3, 4}}, 5, 2},
        {"vacuum alone", {{10, 1}}, 0, 0, {{3, 4}}, 10, 0},
    };
    // The same layouts moved down (wholly below z = 0) and up end where
    // they do, moved alike.
    for (const double up : {0.0, -30.0, 250.0})
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(up);
            captured_channels channels;
            layout_fixture f;
            // The window moves with the layout, so every expected height shifts by up; -30 puts
            // the whole window below z = 0.
            f.window(box_of(0, 0, up, 10, 10, 10 + up), 0);
            const char* names[] = {"lower", "upper"};
            std::size_t n = 0;
            for (const plate_layer& p : r.plates) f.plate(names[n++], p.top + up, p.permittivity);
            if (r.block_top > r.block_bottom)
                f.dielectric_box(f.medium("liner", 3.9),
                                 box_of(2, 2, r.block_bottom + up, 8, 8, r.block_top + up));
            wire_net& net = f.net("n");
            for (const auto& [z0, z1] : r.conductors)
                f.layout.all_blocks.push_back(&f.box(net, box_of(1, 1, z0 + up, 2, 2, z1 + up)));
            f.layout.process_layers(f.printer);
            EXPECT_EQ(f.layout.stack_top, r.top + up);
            EXPECT_EQ(f.layout.stack_bottom, r.bottom + up);
            // The loop keeps the top of the last plate above permittivity 1, or -1e9 when every
            // plate is vacuum; stratified_top must equal it, and so must dielectric_top when no
            // conformal block exists.
            double plates_top = -1e9;
            for (const plate_layer& p : r.plates)
                if (p.permittivity > 1) plates_top = p.top + up;
            EXPECT_EQ(f.layout.stratified_top, plates_top);
            if (r.block_top <= r.block_bottom) {
                EXPECT_EQ(f.layout.dielectric_top, plates_top);
            }
        }
}

TEST(DielectricStep, ConformalBoxAndFillRatio) {
    captured_channels channels;
    layout_fixture f;
    windowed(f);
    medium_net& m = f.medium("fill", 4.0);
    f.dielectric_box(m, box_of(1, 1, 1, 2, 2, 2));
    f.dielectric_box(m, box_of(2, 1, 2, 3, 2, 3));
    f.dielectric_box(f.medium("ild_plate", 2.5), box_of(0, 0, 0, 10, 10, 10));
    f.layout.process_layers(f.printer);
    // The conformal box bounds both fill blocks: (1,1,1)-(2,2,2) and (2,1,2)-(3,2,3) give
    // (1,1,1)-(3,2,3) of volume 2 x 1 x 2 = 4, which their volumes 1 + 1 fill by half; the
    // stratified ild_plate plays no part.
    const cuboid_t& box = f.layout.conformal_box;
    EXPECT_EQ(
        std::vector<double>({box.min.x(), box.min.y(), box.min.z(), box.max.x(), box.max.y(), box.max.z()}),
        std::vector<double>({1, 1, 1, 3, 2, 3}));
    EXPECT_DOUBLE_EQ(f.layout.conformal_ratio, 0.5);

    // Flat conformal blocks make a box without volume: 0, not 0 / 0.
    layout_fixture flat;
    windowed(flat);
    medium_net& sheet = flat.medium("sheet", 4.0);
    flat.dielectric_box(sheet, box_of(1, 1, 2, 2, 2, 2));
    flat.dielectric_box(sheet, box_of(3, 1, 2, 4, 2, 2));
    flat.layout.process_layers(flat.printer);
    EXPECT_EQ(flat.layout.conformal_ratio, 0.0);
}

TEST(DielectricStep, AGeneratedWindowThatTheStackDoesNotFillIsExplained) {
    struct {
        const char* name;
        bool plate_block;
        const char* first_line;
    } cases[] = {
        {"plate media end below the generated window top", false,
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\n"},
        {"a plate block spans the window of the file only", true,
         "ERROR: (Geometry) stratified dielectrics left bottom point does not lay on window boundary.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured_channels channels;
        layout_fixture f;
        // Two conductors of nets a and b with only a as a task; run_through_window replaces the
        // written window with one generated around the conductors, reported in the error as
        // (0,0,-9) to (30,26,12).
        f.box(f.net("a"), box_of(10, 10, 1, 20, 11, 2));
        f.box(f.net("b"), box_of(10, 15, 1, 20, 16, 2));
        f.layout.raw.tasks = {"a"};
        f.window(box_of(-5, -5, 0, 35, 35, 5), 1);  // replaced by the window step
        // Either a plate block sized to the written window, which no longer matches the generated
        // one, or a plate medium ending at 5, below the generated top of 12.
        if (c.plate_block)
            f.dielectric_box(f.medium("ild_plate", 3.9), box_of(-5, -5, 0, 35, 35, 5));
        else
            f.plate("ild", 5.0, 3.9);
        f.run_through_window();
        EXPECT_EQ(fatal_text([&] { f.layout.process_layers(f.printer); }), "GEOMETRY ERROR.\n");
        const std::string& error = channels.error();
        // The first line is the usual stack error; the lines after it describe the generated
        // window and how to give a window that is not replaced.
        EXPECT_EQ(error.rfind(c.first_line, 0), 0u) << error;
        EXPECT_NE(error.find("The window was generated around the conductors, from (0.000000000000, "
                             "0.000000000000, -9.000000000000) to (30.000000000000, 26.000000000000, "
                             "12.000000000000)"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("give it without \"dirichlet\" (Neumann kind) and run without --auto-window"),
                  std::string::npos);
        // Only the plate-medium case reports how far the stratified dielectrics reach, from -9 to
        // 5.
        if (!c.plate_block) {
            EXPECT_NE(
                error.find("The stratified dielectrics reach from z = -9.000000000000 to z = 5.000000000000; "
                           "the window from z = -9.000000000000 to z = 12.000000000000.\n"),
                std::string::npos)
                << error;
        }
    }
}

// One stratified layer as a file writes it: a plate medium up to `top` (from
// the top of the plate medium before it), or a "_plate" block from `bottom`
// to `top` over the whole window.
struct written_layer {
    const char* name;
    // bottom is read only for a _plate block; a plate medium starts where the one before it ends.
    double bottom, top, permittivity;
};
using written_stack = std::vector<written_layer>;

// What the dielectric step leaves for the later steps and the walks.
struct stack_outcome {
    // tops and eps are kept in full, sentinels included, so comparing outcomes checks the whole
    // stack.
    std::vector<double> tops, eps;
    double dielectric_top, stratified_top, dielectric_bottom, stack_top, stack_bottom;
    std::vector<std::string> media;
    // The defaulted comparison checks every field in declaration order, media names included.
    bool operator==(const stack_outcome&) const = default;
};

// gtest calls this overload to print a stack_outcome when an EXPECT_EQ on two of them fails.
void PrintTo(const stack_outcome& o, std::ostream* os) {
    *os << "tops";
    for (double t : o.tops) *os << ' ' << t;
    *os << "; eps";
    for (double e : o.eps) *os << ' ' << e;
    *os << "; dielectric top " << o.dielectric_top << ", stratified top " << o.stratified_top
        << ", dielectric bottom " << o.dielectric_bottom << ", stack " << o.stack_bottom << " to "
        << o.stack_top << "; media";
    for (const std::string& m : o.media) *os << ' ' << m;
}

// The window is (0, 0, 0) to (10, 10, 10); a name ending in "_plate" makes
// a block, any other a plate medium.
stack_outcome stack_of(const written_stack& layers, int boundary) {
    layout_fixture f;
    windowed(f, 10.0, boundary);
    // Layers are added in the written order, which for plate media is also their stacking order.
    for (const written_layer& l : layers) {
        if (std::string(l.name).ends_with("_plate"))
            f.dielectric_box(f.medium(l.name, l.permittivity), box_of(0, 0, l.bottom, 10, 10, l.top));
        else
            f.plate(l.name, l.top, l.permittivity);
    }
    f.layout.process_layers(f.printer);
    const circuit_layout& c = f.layout;
    stack_outcome o{plain(c.layers.tops), plain(c.layers.eps), c.dielectric_top, c.stratified_top,
                    c.dielectric_bottom,  c.stack_top,         c.stack_bottom,   {}};
    for (const medium_net* m : c.media) o.media.push_back(m->name);
    return o;
}

// No walk goes beyond the window: it ends at the faces of a generated
// window and folds back at those of a reflecting one. A stack that reaches
// beyond is the stack written cut at the window's bottom and top, with the
// layers wholly outside left out, media among them.
TEST(DielectricStep, AStackBeyondTheWindowIsTheStackCutAtIt) {
    struct row {
        const char* what;
        int boundary;
        written_stack beyond, cut;
        std::vector<double> interfaces, permittivities;
    };
    // Cutting drops layers wholly outside the window together with their media, such as cap,
    // deep_plate and sky_plate. In the reflecting row the faces are 0 and 10, so p1 up to 3 and p2
    // cut at 10 give interfaces -3, 3 and 17.
    const row rows[] = {
        {"plate media past a generated window's top",
         1,
         {{"sub", 0, 2, 3.9}, {"ild", 0, 15, 2.7}},
         {{"sub", 0, 2, 3.9}, {"ild", 0, 10, 2.7}},
         {2},
         {3.9, 2.7}},
        {"a plate medium wholly above, on vacuum up to the top",
         1,
         {{"sub", 0, 2, 3.9}, {"air", 0, 10, 1.0}, {"cap", 0, 15, 7.0}},
         {{"sub", 0, 2, 3.9}, {"air", 0, 10, 1.0}},
         {2},
         {3.9, 1.0}},
        {"a plate medium wholly above, on vacuum past the top",
         0,
         {{"sub", 0, 2, 3.9}, {"air", 0, 12, 1.0}, {"cap", 0, 15, 7.0}},
         {{"sub", 0, 2, 3.9}, {"air", 0, 10, 1.0}},
         {2},
         {3.9, 1.0}},
        {"blocks past the bottom and the top",
         0,
         {{"low_plate", -5, 4, 3.9}, {"high_plate", 4, 20, 2.5}},
         {{"low_plate", 0, 4, 3.9}, {"high_plate", 4, 10, 2.5}},
         {4},
         {3.9, 2.5}},
        {"blocks wholly below and wholly above",
         1,
         {{"deep_plate", -8, -3, 7.0},
          {"low_plate", -3, 4, 3.9},
          {"high_plate", 4, 12, 2.5},
          {"sky_plate", 12, 20, 9.0}},
         {{"low_plate", 0, 4, 3.9}, {"high_plate", 4, 10, 2.5}},
         {4},
         {3.9, 2.5}},
        {"a top 5e-5 past the window top",
         0,
         {{"sub", 0, 4, 3.9}, {"ild", 0, 10 + 5e-5, 2.5}},
         {{"sub", 0, 4, 3.9}, {"ild", 0, 10, 2.5}},
         {4},
         {3.9, 2.5}},
        // Mirrored in the faces of the window, not in the stack's ends.
        {"plate media past a reflecting window's top",
         2,
         {{"p1", 0, 3, 3.9}, {"p2", 0, 15, 2.5}},
         {{"p1", 0, 3, 3.9}, {"p2", 0, 10, 2.5}},
         {-3, 3, 17},
         {2.5, 3.9, 2.5, 3.9}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        captured_channels channels;
        const stack_outcome beyond = stack_of(r.beyond, r.boundary);
        // The stack written beyond the window must leave exactly what the cut stack leaves, in
        // every field of stack_outcome.
        EXPECT_EQ(beyond, stack_of(r.cut, r.boundary));
        EXPECT_EQ((std::vector<double>{beyond.tops.begin() + 6, beyond.tops.end() - 6}), r.interfaces);
        EXPECT_EQ((std::vector<double>{beyond.eps.begin() + 5, beyond.eps.end() - 5}), r.permittivities);
    }
}

// A stack that ends inside the window leaves part of it without a
// dielectric, whatever it does beyond the other face; one that lies wholly
// outside fills none of it; a gap is refused wherever it lies.
TEST(DielectricStep, AStackThatEndsInsideTheWindowIsRefused) {
    const std::string bottom =
        "ERROR: (Geometry) the bottom stratified dielectric does not full of the window bottom.\n";
    const std::string top =
        "ERROR: (Geometry) the top stratified dielectric does not full of the window top.\n";
    struct row {
        const char* what;
        written_stack layers;
        std::string error;
    };
    // A stack cut at the window must still cover it. Ending at 9 misses the top, starting at 0.5
    // misses the bottom, and layers wholly above or below fill nothing. The gap from 12 to 13 lies
    // above the window yet is still refused.
    const row rows[] = {
        {"past the bottom, ending below the top",
         {{"low_plate", -5, 4, 3.9}, {"high_plate", 4, 9, 2.5}},
         top},
        {"past the top, starting above the bottom",
         {{"low_plate", 0.5, 4, 3.9}, {"high_plate", 4, 20, 2.5}},
         bottom},
        {"one layer wholly above", {{"sky_plate", 12, 20, 3.9}}, bottom},
        {"two layers wholly below", {{"deep_plate", -8, -3, 3.9}, {"low_plate", -3, -1, 2.5}}, top},
        {"a gap beyond the window",
         {{"low_plate", 0, 10, 3.9}, {"high_plate", 10, 12, 2.5}, {"sky_plate", 13, 20, 3.9}},
         "ERROR: (Geometry) Gap or overlap exists between stratified dielectircs.\nnext bt: 13.000000000000; "
         "last tp: 12.000000000000\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        captured_channels channels;
        // Every row runs with boundary 0 and must stop with the geometry fatal and its own error
        // line.
        EXPECT_EQ(fatal_text([&] { stack_of(r.layers, 0); }), "GEOMETRY ERROR.\n");
        EXPECT_EQ(channels.error(), r.error);
    }
}

}  // namespace
}  // namespace tolvar
