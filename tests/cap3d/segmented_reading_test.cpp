// A text file read in segments on several threads gives the layout, the
// messages and the place of a fault of the one-pass read, wherever the
// segments end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cap3d/cap3d_parser.h"
#include "common/address_space.h"
#include "layout/circuit_layout.h"
#include "reader_support.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;
using testing_support::temp_file;

// Everything a read puts into the raw store, in store order, with the links
// between blocks and their nets checked on the way.
std::string listing(const struct circuit_layout::raw& r) {
    // Seventeen significant digits print each double so that it reads back to the same bits, so a
    // read that rounds differently shows in the listing.
    std::ostringstream out;
    out.precision(17);
    // Prints the index of the primitive's alternative and the outer bounding box, not the
    // primitive itself.
    const auto box = [&out](const shape_t& s) {
        out << " kind " << s.primitive.index() << " [" << s.outer.min.x() << ' ' << s.outer.min.y() << ' '
            << s.outer.min.z() << ' ' << s.outer.max.x() << ' ' << s.outer.max.y() << ' ' << s.outer.max.z()
            << "]";
    };
    out << "window " << r.window.name << ' ' << r.window.boundary << ' ' << r.window.window.min.x() << ' '
        << r.window.window.max.z() << '\n';
    for (const auto& p : r.plate_media) out << "plate " << p.name << ' ' << p.z_top << ' ' << p.diel << '\n';
    // Each block of a medium must point back to that medium, so a block joined to the wrong medium
    // fails here and not only in the text.
    for (const medium_net& m : r.medium_store) {
        out << "medium " << m.name << ' ' << m.permittivity << ' ' << m.blocks.size() << '\n';
        for (const medium_block* b : m.blocks) {
            EXPECT_EQ(b->medium, &m);
            out << "  value " << b->value;
            box(b->shape);
            out << '\n';
        }
    }
    // k walks block_store beside the nets: each net's blocks must be the next ones in the store,
    // and at the end k equal to the store size shows that no block lies outside a net.
    std::size_t k = 0;
    for (const wire_net& n : r.net_store) {
        out << "net " << n.name << ' ' << n.floating << ' ' << n.blocks.size() << '\n';
        for (const wire_block* b : n.blocks) {
            EXPECT_EQ(b->net, &n);
            EXPECT_EQ(b, &r.block_store[k++]) << "blocks follow their nets in the store";
            out << "  " << b->name << " layer " << b->layer << ' ' << b->floating << ' '
                << b->convex_subblock;
            box(b->shape);
            out << '\n';
        }
    }
    EXPECT_EQ(k, r.block_store.size());
    for (const std::string& name : r.wire_block_layer_names) out << "layer name " << name << '\n';
    for (const auto& [id, name] : r.layer_names) out << "layer id " << id << ' ' << name << '\n';
    for (double w : r.wmin) out << "wmin " << w << '\n';
    // The tasks are compared as a sorted set, so their order and duplicates do not count.
    const std::set<std::string> tasks(r.tasks.begin(), r.tasks.end());
    for (const std::string& t : tasks) out << "task " << t << '\n';
    out << "params " << r.thread_num << ' ' << r.seed << ' ' << r.c_ratio << '\n';
    return out.str();
}

struct outcome {
    bool ok = false;
    std::string thrown;
    std::string errors, warnings;
    long line = 0;
    std::string layout;
    std::size_t joined = 0;
};

// Reads with two cuts and floating conductors enabled. The parser and the captures live in an
// inner scope, so the listing is taken after the parser is destroyed; messages and the error line
// are collected even when an input_error was thrown.
outcome read(const std::string& path, int threads, std::size_t segment, std::size_t chunk) {
    outcome o;
    circuit_layout layout;
    {
        channel_capture errors(logger::error);
        channel_capture warnings(logger::warn);
        channel_capture info(logger::info);
        Cap3dParser parser(layout.raw, 2, true, false);
        parser.set_threads(threads);
        parser.set_segment_size(segment);
        parser.set_chunk_size(chunk);
        try {
            o.ok = parser.parse(path, "");
        } catch (const sea::input_error& e) {
            o.thrown = e.what();
        }
        o.errors = errors.text;
        o.warnings = warnings.text;
        o.line = parser.error_line();
        o.joined = parser.segments_joined();
    }
    o.layout = listing(layout.raw);
    return o;
}

// Conductors and media of every kind the reader meets, with the places where
// a segment read ahead must give up: comments that hide closing tags,
// conductors and media that take the name or permittivity of the one before,
// blocks that find their layer id by name, polygons, tasks between elements,
// a block that is read with a warning.
std::string layout_text(int count) {
    // The prelude gives a window, a plate medium, layer M1 with id 1, and a medium with one block;
    // the conductors that follow refer to layer 1 and M1.
    std::ostringstream t;
    t << "// generated\n<cap3d>\n<window> name box v1(-50, -50, 0) v2(500, 50, 20) neumann </window>\n"
         "<plate_medium> name sub diel 3.9 z_top 1 </plate_medium>\n"
         "<layer> name M1 type interconnect id 1 wmin 0.1 </layer>\n"
         "<medium> name ox diel 2.5\n<block> basepoint(0,0,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>\n"
         "</medium>\n";
    for (int i = 0; i < count; ++i) {
        const double x = i * 2.0;
        const std::string block = " basepoint(" + std::to_string(x) +
                                  ", 0, 1) v1(0.5, 0, 0) v2(0, 0.5, 0)"
                                  " hvector(0, 0, 0.5) </block>\n";
        // i % 9 picks the element, so 60 words cover each case six or seven times. Case 1 takes
        // layer names L0 to L4 after '@'. Case 2 is a floating conductor with no name. Case 3 adds
        // a medium that gives only a permittivity.
        switch (i % 9) {
            case 0:
                t << "<conductor> name n" << i << "\n<block> name b" << i << "@M1 layer 1" << block
                  << "</conductor>\n";
                break;
            case 1:
                t << "<conductor> name n" << i << "\n<block> name b@L" << i % 4 << block << "<block> name c@L"
                  << (i + 1) % 5 << block << "</conductor>\n";
                break;
            case 2:
                t << "<conductor> floating\n<block> name u layer 1" << block << "</conductor>\n";
                break;
            case 3:
                t << "<medium> name m" << i << "\n<block> basepoint(" << x
                  << ",0,0) v1(1,0,0) v2(0,1,0) hvector(0,0,1) side_tan 0.5 </block>\n</medium>\n"
                  << "<medium> diel " << i << " </medium>\n";
                break;
            // The closing tags inside the block comment and the line comment must not end the
            // element: a reader that ends it there misses the conductor that follows.
            case 4:
                t << "/* </conductor>\n<conductor> name hidden </conductor>\n*/\n<conductor> name n" << i
                  << "\n<block> name b layer 1" << block << "</conductor>\n";
                break;
            case 5:
                t << "// a note </conductor>\n<conductor> name n" << i << " rho 2\n<block> name p layer 1"
                  << block << "<block> name q layer 1 side_tan 0.1" << block << "</conductor>\n";
                break;
            case 6:
                t << "<conductor> name poly" << i << "\n<poly> name L layer 1 basepoint(" << x
                  << ", 10, 1) hvector(0, 0, 1)\n<coord> (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) </coord>\n"
                     "</poly>\n</conductor>\n";
                break;
            // The task names n(i-7), the case-0 conductor of the same round: i = 16 names n9.
            case 7:
                t << "<task> <capacitance> n" << i - 7 << " </capacitance> </task>\n";
                break;
            // Case 8 is the only one that reaches i = 17, so the warning needs a count above 17;
            // the tests use 40 and 60.
            default:
                t << "<conductor> name n" << i << "\n<block> name w layer 1 basepoint(" << x
                  << ", 5, 1) v1(0.5, 0, 0) v2(0, 0.5, 0) hvector(0, 0, 0.5)";
                // Once, a box whose vectors are not axis-aligned: a warning.
                if (i == 17) t << " v1(0.5, 0.1, 0)";
                t << " </block>\n</conductor>\n";
        }
    }
    t << "</cap3d>\n";
    return t.str();
}

// Compares everything except joined, which is the only thing allowed to differ between a segmented
// read and the one-pass read.
void expect_same(const outcome& one_pass, const outcome& o, const std::string& what) {
    EXPECT_EQ(o.ok, one_pass.ok) << what;
    EXPECT_EQ(o.thrown, one_pass.thrown) << what;
    EXPECT_EQ(o.errors, one_pass.errors) << what;
    EXPECT_EQ(o.warnings, one_pass.warnings) << what;
    EXPECT_EQ(o.line, one_pass.line) << what;
    EXPECT_EQ(o.layout, one_pass.layout) << what;
}

// Two thread counts, five segment sizes and two chunk sizes give twenty segmented reads. The
// one-pass read uses one thread and the default sizes, and it must both succeed and warn.
TEST(SegmentedReading, AnyThreadCountAndSegmentSizeGivesTheOnePassLayout) {
    temp_file file(layout_text(60));
    const outcome one_pass = read(file.path(), 1, Cap3dParser::SEGMENT_SIZE, Cap3dParser::CHUNK_SIZE);
    ASSERT_TRUE(one_pass.ok) << one_pass.errors;
    ASSERT_NE(one_pass.warnings, "");
    std::size_t joined = 0;
    for (int threads : {2, 4})
        for (std::size_t segment : {40, 97, 256, 700, 2000})
            for (std::size_t chunk : {std::size_t{61}, Cap3dParser::CHUNK_SIZE}) {
                const outcome o = read(file.path(), threads, segment, chunk);
                expect_same(one_pass, o,
                            "threads " + std::to_string(threads) + ", segments of " +
                                std::to_string(segment) + ", chunks of " + std::to_string(chunk));
                joined += o.joined;
            }
    // Most segments are taken from their reads ahead, not read again.
    EXPECT_GT(joined, 100u);
}

// The fault goes into conductor n37, where 37 % 9 = 1, so it sits inside a two-block conductor
// near the end. For the file cut short, the 9 dropped characters are exactly the closing
// "</cap3d>\n".
TEST(SegmentedReading, AFaultAnywhereIsReportedAsByTheOnePassRead) {
    const std::string text = layout_text(40);
    // Near the end, so that it lies in a later segment.
    const std::size_t late = text.rfind("<conductor> name n37");
    ASSERT_NE(late, std::string::npos);
    const std::size_t block = text.find("<block>", late);
    struct row {
        const char* what;
        std::string text;
    };
    // The number fault swallows the original "<block>" (7 characters) and puts a header with
    // basepoint(x, 0, 0) in its place. The unclosed comment and the unclosed conductor both start
    // just before n37.
    const row rows[] = {
        {"an unknown word", text.substr(0, block) + "bogus " + text.substr(block)},
        {"a word that is no number",
         text.substr(0, block) + "<block> name z layer 1 basepoint(x, 0, 0) " + text.substr(block + 7)},
        {"a block of no extent", text.substr(0, block) +
                                     "<block> name z layer 1 basepoint(0, 0, 0) v1(0, 0, 0) v2(0, 1, 0) "
                                     "hvector(0, 0, 1) </block>\n" +
                                     text.substr(block)},
        {"a file cut short", text.substr(0, text.size() - 9)},
        {"a tag after the root's end", text + "</medium>\n"},
        {"words after the root's end", text + "left over\n"},
        {"a comment never closed", text.substr(0, late) + "/* " + text.substr(late)},
        {"a conductor never closed", text.substr(0, late) + "<conductor> name open\n" + text.substr(late)},
    };
    for (const row& r : rows) {
        temp_file file(r.text);
        const outcome one_pass = read(file.path(), 1, Cap3dParser::SEGMENT_SIZE, Cap3dParser::CHUNK_SIZE);
        // Each faulty file is read with three threads at three segment sizes, and each read must
        // fail exactly as the one-pass read failed.
        for (std::size_t segment : {50, 300, 1100}) {
            const outcome o = read(file.path(), 3, segment, Cap3dParser::CHUNK_SIZE);
            expect_same(one_pass, o, std::string(r.what) + ", segments of " + std::to_string(segment));
        }
    }
}

// (i * 7) % 11 gives the layer names out of numeric order: i = 0, 1, 2 give L0, L7, L3.
TEST(SegmentedReading, ALayerIdGivenByNameFollowsTheFileOrder) {
    // The names after '@' fill the layer-name list in the order the blocks
    // come in the file, even when later segments are read first.
    std::string text = "<cap3d>\n";
    for (int i = 0; i < 30; ++i)
        text += "<conductor> name n" + std::to_string(i) + " <block> name b@L" +
                std::to_string((i * 7) % 11) + " basepoint(" + std::to_string(i) +
                ", 0, 0) v1(1, 0, 0) v2(0, 1, 0) hvector(0, 0, 1) </block> </conductor>\n";
    text += "</cap3d>\n";
    temp_file file(text);
    const outcome one_pass = read(file.path(), 1, Cap3dParser::SEGMENT_SIZE, Cap3dParser::CHUNK_SIZE);
    ASSERT_TRUE(one_pass.ok);
    // Each conductor line is longer than 64 bytes, so the file splits into many segments, and more
    // than 10 of them must be joined from their reads ahead.
    const outcome o = read(file.path(), 4, 64, Cap3dParser::CHUNK_SIZE);
    EXPECT_GT(o.joined, 10u);
    expect_same(one_pass, o, "layer names");
    EXPECT_NE(one_pass.layout.find("layer name L7\n"), std::string::npos) << one_pass.layout;
}

TEST(SegmentedReadingDeath, AReadingTeamTheSystemCannotStartIsNoFaultOfTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a bounded address space";
#else
    // A fresh process, whose address space has room for one more thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_file file(layout_text(60));
    // The output must be exactly one line, the base_error's text. An input_error or a read that
    // succeeds would add "an input error" or "read" and fail the match. std::exit does not unwind
    // the stack, so the child's temp_file is removed by hand.
    EXPECT_EXIT(
        {
            testing::leave_room_for_stacks(1);
            const char* text = "read\n";
            try {
                circuit_layout layout;
                Cap3dParser parser(layout.raw, 2, true, false);
                parser.set_threads(4);
                parser.set_segment_size(64);
                parser.parse(file.path(), "");
            } catch (const sea::input_error&) {
                text = "an input error\n";
            } catch (const sea::base_error& e) {
                std::fputs(e.what(), stderr);
                text = "";
            }
            std::remove(file.path().c_str());
            std::fputs(text, stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^ERROR: \\(Thread\\) only 2 of 4 threads could be started: [^\n]*\n$");
#endif
}

}  // namespace
}  // namespace tolvar
