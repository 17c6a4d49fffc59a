// Bad input seen from outside: small variants of the two-net example, each
// run by the built program, must end with the right status and say what is
// wrong in their first message; a variant that describes the same layout in
// other words must give the same capacitances.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/cap3d_binary_writer.h"
#include "run_harness.h"

namespace {

using namespace tolvar::testing;
using tolvar::testing_support::cap3d_binary_writer;

const std::string example = std::string(TOLVAR_SOURCE_DIR) + "/examples/two_nets_over_ground.cap3d";
const std::string data = TOLVAR_TEST_DATA;

// One walking thread keeps the walks, and so the capacitances, the same from
// run to run; the looser target keeps each run short.
const std::vector<std::string> quick = {"-n", "1", "-p", "0.05"};

// The first line that says something is wrong: the first line of the
// standard error, else the first error or warning line of the standard
// output (errors before the log opens go there), else empty.
std::string first_message(const outcome& o) {
    if (!o.err.empty()) return o.err.substr(0, o.err.find('\n'));
    for (std::size_t at = 0; at < o.out.size();) {
        const std::size_t end = o.out.find('\n', at);
        const std::string line = o.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// The program run on `layout`, written as case.cap3d into a fresh working
// directory, with `args` after its name.
outcome run_case(const std::string& layout, const std::vector<std::string>& args) {
    const std::string dir = make_scratch();
    write_file(dir + "/case.cap3d", layout);
    std::vector<std::string> all = {"-f", "case.cap3d"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, dir);
}

// The example with each `from` replaced once by its `to`; every `from` must
// be found.
std::string variant(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = read_file(example);
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// Every length of the example times `scale`: the window corners, the block
// vectors and base points, and the plate tops.
std::string scaled(double scale) {
    const std::string text = read_file(example);
    const std::regex lengths(R"(((?:v1|v2|basepoint|hvector)\()([^,]+), ([^,]+), ([^)]+)\)|(z_top +)(\S+))");
    auto times = [scale](const std::string& word) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", std::stod(word) * scale);
        return std::string(buf);
    };
    std::string out;
    auto at = text.cbegin();
    for (std::sregex_iterator m(text.begin(), text.end(), lengths), end; m != end; ++m) {
        out.append(at, (*m)[0].first);
        if ((*m)[1].matched)
            out += (*m)[1].str() + times((*m)[2]) + ", " + times((*m)[3]) + ", " + times((*m)[4]) + ")";
        else
            out += (*m)[5].str() + times((*m)[6]);
        at = (*m)[0].second;
    }
    return out.append(at, text.cend());
}

// The example (or `text`) moved by `side` along x and y and by `up` along z:
// the window corners, the base points and the plate tops.
std::string shifted(double side, double up, const std::string& text = read_file(example)) {
    const std::regex places(R"(((?:v1|v2|basepoint)\()([^,]+), ([^,]+), ([^)]+)\)|(z_top +)(\S+))");
    const std::size_t window_end = text.find("</window>");
    auto plus = [](const std::string& word, double by) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", std::stod(word) + by);
        return std::string(buf);
    };
    std::string out;
    auto at = text.cbegin();
    for (std::sregex_iterator m(text.begin(), text.end(), places), end; m != end; ++m) {
        out.append(at, (*m)[0].first);
        const bool corner = (*m)[1].matched && ((*m)[1].str() == "basepoint(" ||
                                                static_cast<std::size_t>(m->position()) < window_end);
        if (corner)
            out += (*m)[1].str() + plus((*m)[2], side) + ", " + plus((*m)[3], side) + ", " +
                   plus((*m)[4], up) + ")";
        else if ((*m)[1].matched)
            out += (*m)[0].str();
        else
            out += (*m)[5].str() + plus((*m)[6], up);
        at = (*m)[0].second;
    }
    return out.append(at, text.cend());
}

// The example with wire_a given as a polygon: a flat ellipse of 1,000
// vertices round its footprint, which the reader cuts into thin slivers.
std::string ellipse_wire_a() {
    std::string coords;
    char pair[64];
    for (int k = 0; k < 1000; ++k) {
        const double a = 2 * M_PI * k / 1000;
        std::snprintf(pair, sizeof pair, "%.9f %.9f ", 5 + 5 * std::cos(a), 3.5 + 0.5 * std::sin(a));
        coords += pair;
    }
    return variant(
        {{"<block>\n      name      wire_a\n      layer     1\n      basepoint(0, 3, 1.0)\n"
          "      v1(10, 0, 0)\n      v2(0, 1, 0)\n      hvector(0, 0, 0.6)\n    </block>",
          "<poly>\n      name pa\n      layer 1\n      basepoint(0, 0, 1.0)\n      hvector(0, 0, 0.6)\n"
          "      <coord> " +
              coords + "</coord>\n    </poly>"}});
}

// The example with a dielectric medium of one box, of permittivity `eps`,
// from `corner` with extents (2, 2, 0.2).
std::string with_medium_box(const std::string& layout, const char* eps, const char* corner) {
    std::string text = layout;
    const std::string medium = std::string("  <medium>\n    name  filler\n    diel  ") + eps +
                               "\n    <block> name f basepoint(" + corner +
                               ") v1(2, 0, 0) v2(0, 2, 0) hvector(0, 0, 0.2) </block>\n  </medium>\n\n";
    text.insert(text.find("  <layer>"), medium);
    return text;
}

// The example's stack of two plate media.
const std::string plate_media =
    "  <plate_medium>\n    name  oxide_low\n    diel  3.9\n    z_top 2.0\n  </plate_medium>\n"
    "  <plate_medium>\n    name  oxide_high\n    diel  2.7\n    z_top 8.0\n  </plate_medium>\n";

// Two wires in a stack to z = 10 without a window; the window generated
// round them ends at z = 6.5. With `z_top` for the upper plate medium's top.
std::string stack_beyond_window(const char* z_top = "10") {
    std::string text = read_file(data + "/stack_beyond_window.cap3d");
    const std::size_t at = text.find("z_top 10");
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, 8, std::string("z_top ") + z_top);
}

struct bad_input_case {
    const char* what;
    std::string layout;             // the text of the input file
    std::vector<std::string> args;  // after "-f input"
    int status;
    std::string first;  // first message line; empty when there is none
};

TEST(BadInputEndToEnd, StatusAndFirstMessage) {
    const std::string none;
    const bad_input_case cases[] = {
        // Block vectors.
        {"ground vectors in the other order",
         variant({{"v1(20, 0, 0)\n      v2(0, 20, 0)", "v1(0, 20, 0)\n      v2(20, 0, 0)"}}), quick, 0, none},
        {"negative extent",
         variant(
             {{"basepoint(0, 3, 1.0)\n      v1(10, 0, 0)", "basepoint(10, 3, 1.0)\n      v1(-10, 0, 0)"}}),
         quick, 0, none},
        {"zero extent", variant({{"hvector(0, 0, 0.5)", "hvector(0, 0, 0)"}}), quick, 1,
         "ERROR: (Geometry) block \"plane\" has a zero extent: v1(20, 0, 0) v2(0, 20, 0) hvector(0, 0, 0)."},
        {"skewed vector",
         variant({{"basepoint(0, 3, 1.0)\n      v1(10, 0, 0)", "basepoint(0, 3, 1.0)\n      v1(10, 2, 0)"}}),
         quick, 0,
         "WARNING: (Geometry) block \"wire_a\" is not an axis-aligned box: v1(10, 2, 0) v2(0, 1, 0) "
         "hvector(0, 0, 0.6); it is read as the box of extents 10, 1 and 0.6 along x, y and z."},
        // Elements left open.
        {"missing </conductor>", variant({{"    </block>\n  </conductor>", "    </block>"}}), quick, 1,
         "ERROR: (Syntax) \"<conductor>\". The <conductor> before it has no </conductor>."},
        {"missing </medium>",
         variant({{"</task>\n</cap3d>", "</task>\n  <medium> name fill diel 2\n</cap3d>"}}), quick, 1,
         "ERROR: (Syntax) \"</cap3d>\". The <medium> before it has no </medium>."},
        // Tasks.
        {"task naming no net",
         variant({{"<capacitance> net_b </capacitance>",
                   "<capacitance> net_b </capacitance>\n    <capacitance> net_c </capacitance>"}}),
         quick, 0, "WARNING: (Syntax) task \"net_c\" names no conductor net; it is not extracted."},
        // The micrometre scale: a layout of thin conductors is walked larger
        // and runs as the example does; the bounds hold for it as walked.
        {"scaled by 1e-6", scaled(1e-6), quick, 0, none},
        {"scaled by 1e-3", scaled(1e-3), quick, 0, none},
        {"scaled by 1e-2", scaled(1e-2), quick, 0, none},
        {"scaled by 1e-2 and moved sideways to x = 2e7", shifted(2e7, 0, scaled(1e-2)), quick, 1,
         "ERROR: (Geometry) the layout reaches 2e+07 um from x = 0. Walk space ends at -1e+07 and 1e+07 um, "
         "which also stand for nowhere, so every x and y must lie between them. The layout is walked at 100 "
         "times its size, which its thinnest conductor needs, and these ends are those of walk space at "
         "that size. Lengths are micrometres; give x and y from near 0."},
        {"scaled by 1e9", scaled(1e9), quick, 1,
         "ERROR: (Geometry) the layout reaches the height 8e+09 um from z = 0. The dielectric stack ends at "
         "the heights -1e+09 and 1e+09 um, which also stand for nowhere, so every height must lie between "
         "them. Lengths are micrometres; give the heights from near z = 0."},
        {"scaled by 32768: the window reaches 524,288", scaled(32768), quick, 0, none},
        {"moved up to z = 1e9", shifted(0, 1e9), quick, 1,
         "ERROR: (Geometry) the layout reaches the height 1e+09 um from z = 0. The dielectric stack ends at "
         "the heights -1e+09 and 1e+09 um, which also stand for nowhere, so every height must lie between "
         "them. Lengths are micrometres; give the heights from near z = 0."},
        {"moved sideways to x = 1e9", shifted(1e9, 0), quick, 1,
         "ERROR: (Geometry) the layout reaches 1e+09 um from x = 0. Walk space ends at -1e+09 and 1e+09 um, "
         "which also stand for nowhere, so every x and y must lie between them. Lengths are micrometres; "
         "give x and y from near 0."},
        {"moved sideways by 1e16", shifted(1e16, 0), quick, 1,
         "ERROR: (Geometry) the layout reaches 1e+16 um from x = 0. Walk space ends at -1e+09 and 1e+09 um, "
         "which also stand for nowhere, so every x and y must lie between them. Lengths are micrometres; "
         "give x and y from near 0."},
        // Conductors crossing the reflecting window of the file: a master
        // is refused, any other conductor is cut at the window.
        {"a master's wire beyond the window",
         variant({{"basepoint(0, 3, 1.0)\n      v1(10, 0, 0)", "basepoint(0, 3, 1.0)\n      v1(22, 0, 0)"}}),
         quick, 1,
         "ERROR: (Geometry) block wire_a of net net_a reaches beyond the window \"box\": the block spans (0, "
         "3, 1) to (22, 4, 1.6), the window (-6, -6, 0) to (16, 16, 8). Walks are reflected at this window, "
         "so the part of a master beyond it would take no charge; widen the window."},
        {"the ground plane beyond the window", variant({{"v1(20, 0, 0)", "v1(22, 0, 0)"}}), quick, 0,
         "WARNING: (Geometry) block plane of net GROUND reaches beyond the reflecting window \"box\" and is "
         "cut at it. Walks are reflected at this window and never meet the part beyond."},
        {"the ground plane below the window", variant({{"basepoint(-5, -5, 0)", "basepoint(-5, -5, -2)"}}),
         quick, 0,
         "WARNING: (Geometry) block plane of net GROUND lies wholly outside the reflecting window \"box\" "
         "and is dropped. Net GROUND has no block left inside the window and is no part of the run. Walks "
         "are reflected at this window and never meet the part beyond."},
        // A stratified stack is cut at the window; one that ends inside it
        // leaves part of the window without a dielectric.
        {"a stack beyond the generated window", stack_beyond_window(), quick, 0, none},
        {"a stack that ends inside the generated window", stack_beyond_window("6"), quick, 1,
         "ERROR: (Geometry) the top stratified dielectric does not full of the window top."},
        // The contrast limit, on the media a walk can meet.
        {"permittivities 4.1 and 820: a contrast of exactly 1:200",
         variant({{"diel  3.9", "diel  4.1"}, {"diel  2.7", "diel  820"}}),
         {"-n", "1", "-p", "0.3", "-c", "0.5"},
         0,
         none},
        {"a block of 300 in the vacuum round a layout without a stack",
         with_medium_box(variant({{plate_media, ""}}), "300", "2, 4.4, 1.7"), quick, 1,
         "ERROR: (Dielectric) media vacuum (permittivity 1) and filler (permittivity 300): their contrast "
         "1:300 exceeds 1:200, the largest the on-line tables are trusted with."},
        {"one block 5e-9 wide among the others: thinner than any scale makes whole",
         variant({{"hvector(0, 0, 0.6)\n    </block>\n  </conductor>\n\n  <parameter>",
                   "hvector(0, 0, 0.6)\n    </block>\n    <block>\n      name sliver\n      basepoint(0, 8, "
                   "1.0)\n"
                   "      v1(10, 0, 0)\n      v2(0, 0.000000005, 0)\n      hvector(0, 0, 0.6)\n    </block>\n"
                   "  </conductor>\n\n  <parameter>"}}),
         quick, 0,
         "WARNING: (Geometry) block sliver of net net_b is 5e-09 um thin. Lengths are micrometres, and walks "
         "reach a conductor at 1e-10 um, which biases the capacitance of blocks thinner than 1e-08 um."},
        {"a flat ellipse of 1,000 vertices",
         ellipse_wire_a(),
         {"-n", "1", "-p", "0.3", "-c", "0.5"},
         0,
         none},
        // Stop criteria that could never be met.
        {"-p 0",
         read_file(example),
         {"-n", "1", "-p", "0"},
         1,
         "ERROR: (parameter) invalid value for parameter: -p: 0 ."},
        {"-c 0",
         read_file(example),
         {"-n", "1", "-c", "0"},
         1,
         "ERROR: (parameter) invalid value for parameter: -c: 0 ."},
        {"self-precision 0 in the file",
         variant({{"self-precision     0.01", "self-precision     0"}}),
         {"-n", "1"},
         1,
         "ERROR: (Syntax) \"0\". The value must be positive."},
        // The binary form refuses what the text form refuses, at the record's offset.
        {"binary self-precision 0",
         cap3d_binary_writer().parameter(cap3d_binary_writer().items().number(4, 0.0f)).contents(), quick, 1,
         "ERROR: Syntax error in cap3d file. The record at offset 13 gives self-precision 0; the value must "
         "be "
         "positive."},
        {"binary conductor never ended",
         cap3d_binary_writer().conductor_begin(false, "n").block(0, 0, 0, 1, 1, 1, 0, "b").contents(), quick,
         1,
         "ERROR: Syntax error in cap3d file. The record at offset 13 begins the conductor \"n\", which no "
         "end "
         "record closes."},
        {"binary end record of another name",
         cap3d_binary_writer().conductor_begin(false, "n").conductor_end(false, "m").contents(), quick, 1,
         "ERROR: Syntax error in cap3d file. The record at offset 18 ends the conductor \"m\", but the "
         "conductor open is \"n\", begun by the record at offset 13."},
        {"binary record length 0", cap3d_binary_writer().length(0).contents(), quick, 1,
         "ERROR: Syntax error in cap3d file. The record at offset 13 gives the length 0; a record is at "
         "least "
         "its 2 length bytes."},
        {"binary signature and flag only", cap3d_binary_writer().contents(), quick, 1,
         "ERROR: Syntax error in cap3d file. The file ends at offset 13, after its signature and byte-order "
         "flag, without a record."},
        // A master without a result.
        {"a master still touched after the removal", read_file(data + "/prep_touching.cap3d"), quick, 1,
         "WARNING: (Geometry) Conductor contact."},
    };
    for (const bad_input_case& c : cases) {
        SCOPED_TRACE(c.what);
        const outcome o = run_case(c.layout, c.args);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_EQ(first_message(o), c.first) << o.out << o.err;
        std::filesystem::remove_all(o.dir);
    }
}

// The same layout in other words gives the same capacitances; a run with a
// master left without a result still writes the results it has.
TEST(BadInputEndToEnd, SameLayoutSameCapacitancesAndPartialResultsKept) {
    auto capacitances_of = [](const std::string& layout) {
        const outcome o = run_case(layout, quick);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        std::string lines = capacitance_lines(o.dir + "/case.cap3d.out");
        std::filesystem::remove_all(o.dir);
        return lines;
    };
    const std::string straight = capacitances_of(read_file(example));
    ASSERT_NE(straight, "");
    EXPECT_EQ(capacitances_of(variant({{"v1(20, 0, 0)\n      v2(0, 20, 0)\n      hvector(0, 0, 0.5)",
                                        "v1(0, 0, 0.5)\n      v2(20, 0, 0)\n      hvector(0, 20, 0)"}})),
              straight);
    EXPECT_EQ(
        capacitances_of(variant({{"basepoint(0, 3, 1.0)\n      v1(10, 0, 0)\n      v2(0, 1, 0)\n      "
                                  "hvector(0, 0, 0.6)",
                                  "basepoint(10, 4, 1.6)\n      v1(-10, 0, 0)\n      v2(0, -1, 0)\n      "
                                  "hvector(0, 0, -0.6)"}})),
        straight);

    // The ground plane past the reflecting window on five faces is the plane
    // cut at the window by hand.
    EXPECT_EQ(capacitances_of(variant({{"basepoint(-5, -5, 0)\n      v1(20, 0, 0)\n      v2(0, 20, 0)\n"
                                        "      hvector(0, 0, 0.5)",
                                        "basepoint(-8, -8, -1)\n      v1(26, 0, 0)\n      v2(0, 26, 0)\n"
                                        "      hvector(0, 0, 1.5)"}})),
              capacitances_of(variant({{"basepoint(-5, -5, 0)\n      v1(20, 0, 0)\n      v2(0, 20, 0)\n"
                                        "      hvector(0, 0, 0.5)",
                                        "basepoint(-6, -6, 0)\n      v1(22, 0, 0)\n      v2(0, 22, 0)\n"
                                        "      hvector(0, 0, 0.5)"}})));
    // A stack beyond the window is the stack cut at it by hand: at the
    // generated window's top, and at the top of the example's reflecting one.
    EXPECT_EQ(capacitances_of(stack_beyond_window()), capacitances_of(stack_beyond_window("6.5")));
    EXPECT_EQ(capacitances_of(variant({{"z_top 8.0", "z_top 12.0"}})), straight);

    // Lengths are micrometres wherever the layout lies: moved sideways by
    // 600,000 um it gives the same numbers.
    EXPECT_EQ(capacitances_of(shifted(600000, 0)), straight);

    // A medium no walk can meet, however strong its contrast, is no part of
    // the run: wholly outside the window, or inside the ground plane.
    EXPECT_EQ(capacitances_of(with_medium_box(read_file(example), "1000", "20, 20, 1")), straight);
    EXPECT_EQ(capacitances_of(with_medium_box(read_file(example), "1000", "0, 0, 0.1")), straight);
    // Beyond the reflecting window, touching its face x = 16.
    EXPECT_EQ(capacitances_of(with_medium_box(read_file(example), "1000", "16, 0, 1")), straight);
    // Inside the ground plane written as two halves that abut at x = 5.
    const std::string halves = variant({{"basepoint(-5, -5, 0)\n      v1(20, 0, 0)",
                                         "basepoint(-5, -5, 0)\n      v1(10, 0, 0)\n      v2(0, 20, 0)\n"
                                         "      hvector(0, 0, 0.5)\n    </block>\n    <block>\n"
                                         "      name      plane_right\n      layer     0\n"
                                         "      basepoint(5, -5, 0)\n      v1(10, 0, 0)"}});
    EXPECT_EQ(capacitances_of(with_medium_box(halves, "1000", "4, 0, 0.1")), capacitances_of(halves));

    // Layers given in other words: a block without a layer among blocks of
    // the only <layer> id; layer ids in a file that names no layer.
    EXPECT_EQ(capacitances_of(variant({{"id    1\n    type", "id    2\n    type"},
                                       {"      layer     0\n", ""},
                                       {"layer     1", "layer     2"},
                                       {"layer     1", "layer     2"}})),
              straight);
    std::string unnamed = read_file(example);
    unnamed.erase(unnamed.find("  <layer>"), unnamed.rfind("</layer>\n") + 9 - unnamed.find("  <layer>"));
    ASSERT_EQ(unnamed.find("<layer>"), std::string::npos);
    EXPECT_EQ(capacitances_of(unnamed), straight);

    const std::string dir = make_scratch();
    std::vector<std::string> args = {"-f", data + "/prep_touching.cap3d"};
    args.insert(args.end(), quick.begin(), quick.end());
    const outcome o = run(args, dir);
    EXPECT_EQ(o.status, 1);
    const std::string out = read_file(dir + "/prep_touching.cap3d.out");
    EXPECT_NE(out.find("Capacitance on net_a = "), std::string::npos) << out;
    EXPECT_NE(out.find("Failed cases:\n"), std::string::npos) << out;
    EXPECT_NE(o.err.find("ERROR: No result for 1 of the nets to extract; see the failed cases.\n"),
              std::string::npos)
        << o.err;
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A reader that stops on a fault says, after its message, in which file and
// on which line (no line in the binary form, whose messages give offsets).
TEST(BadInputEndToEnd, ReaderFaultsNameTheFileAndTheLine) {
    struct located_case {
        const char* what;
        std::string layout;
        std::vector<std::string> args;
        std::string report;  // the lines the run ends with, on either stream
    };
    const std::string failed = "ERROR: Failed to parse cap3d file.\n";
    const located_case cases[] = {
        {"a word out of place", variant({{"name net_a", "name net_a bogus"}}), quick,
         failed + "ERROR: The fault is in \"case.cap3d\" at line 50.\n"},
        {"a number that is none", variant({{"z_top 2.0", "z_top two"}}), quick,
         failed + "ERROR: The fault is in \"case.cap3d\" at line 17.\n"},
        // The grammar reader takes a <layer>'s "id" before its "type" only.
        {"the grammar reader keeps its own text",
         variant({{"id    1\n    type  interconnect", "type  interconnect\n    id    1"}}),
         {"--using-parser", "0"},
         "syntax error at 33 with id\nERROR: The fault is in \"case.cap3d\" at line 33.\n"},
        {"a binary record", cap3d_binary_writer().length(1).contents(), quick,
         failed + "ERROR: The fault is in \"case.cap3d\".\n"},
    };
    for (const located_case& c : cases) {
        SCOPED_TRACE(c.what);
        const outcome o = run_case(c.layout, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE((o.out + o.err).find(c.report), std::string::npos) << o.out << o.err;
        std::filesystem::remove_all(o.dir);
    }
}

}  // namespace
