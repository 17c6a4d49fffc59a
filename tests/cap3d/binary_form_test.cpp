// The binary form: records written by the test writer read to the layout of
// the equivalent text, in either byte order; framing and malformed records;
// the text translation written while reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cap3d/layout_loader.h"
#include "common/cap3d_binary_writer.h"
#include "reader_support.h"
#include "support/configure.h"
#include "support/errors.h"

namespace tolvar {
namespace {

using testing_support::cap3d_binary_writer;
using testing_support::channel_capture;
using testing_support::read_file;
using testing_support::read_outcome;
using testing_support::read_text;
using testing_support::temp_file;

// The bare message the reader gives, with no offset, for the record kinds 12 and 16 and up and for
// the parameter tags 0 and 15 in the cases below; the tests compare whole error texts against it,
// newline included.
const std::string syntax_error = "ERROR: Syntax error in cap3d file.\n";

// Writes the writer's bytes to a temporary file and reads that file by its path, the same way as
// any file on disk, so the reader has to recognize the binary form from its signature.
read_outcome read_binary(const cap3d_binary_writer& file, circuit_layout& layout,
                         testing_support::reader_options options = {}) {
    temp_file f(file.contents());
    return read_file(f.path(), layout, options);
}

// Everything a reader puts into the raw store, as text: the listing of the
// store, then what the listing leaves out.
std::string describe(const circuit_layout& layout) {
    const struct circuit_layout::raw& r = layout.raw;
    std::string text;
    {
        // printRaw writes to the info channel and returns nothing, so its output is captured
        // inside this block and copied out before the capture ends.
        channel_capture info(logger::info);
        circuit_layout::printRaw(r);
        text = info.text;
    }
    std::ostringstream out;
    // Seventeen significant digits make two doubles print alike only when they are equal, so
    // comparing descriptions compares values such as 0.015625 or 0.25 exactly.
    out.precision(17);
    out << "boundary " << r.window.boundary << "\n";
    // Each block line gives its net's name, or "-" for none, so a block that lost its net
    // describes differently from one that kept it.
    for (const wire_block& b : r.block_store)
        out << "block " << b.name << " layer " << b.layer << " floating " << b.floating << " continues "
            << b.continues_written_block << " net " << (b.net ? b.net->name : "-") << "\n";
    for (const medium_block& b : r.medium_block_store)
        out << "medium block value " << b.value << " medium " << (b.medium ? b.medium->name : "-") << "\n";
    for (const auto& p : r.plate_media) out << "plate " << p.name << " " << p.z_top << " " << p.diel << "\n";
    // The task names are sorted first, so the listing does not depend on the order the task store
    // iterates in.
    std::vector<std::string> tasks(r.tasks.begin(), r.tasks.end());
    std::sort(tasks.begin(), tasks.end());
    for (const std::string& t : tasks) out << "task '" << t << "'\n";
    for (const auto& [id, name] : r.layer_names) out << "layer id " << id << " " << name << "\n";
    out << "parameters " << r.c_ratio << " " << r.b_ratio << " " << r.b_net_ratio << " " << r.self_precision
        << " " << r.coupling_precision << " " << r.blk_self_precision << " " << r.blk_coupling_precision
        << " " << r.seed << " " << r.thread_num << " " << r.spice << " " << r.walk_type << " " << r.log_file
        << " " << r.out_file << " " << r.outmincap << "\n";
    // The printed listing comes first and the extra lines follow; without_lines can strip lines
    // from either part by their prefix.
    return text + out.str();
}

// Removes the lines that start with `prefix`.
std::string without_lines(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string line, out;
    // rfind with start position 0 can only match at the start, so a line is dropped only when it
    // begins with prefix; each kept line gets a newline, the last one too.
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) != 0) out += line + "\n";
    return out;
}

// A layout that uses every record kind; the byte order is the writer's.
cap3d_binary_writer every_record(bool swapped) {
    // A writer with no records already holds 13 bytes, the signature and the byte-order flag; each
    // chained call adds one record, and swapped flips the byte order of the numbers.
    cap3d_binary_writer w(swapped);
    // The window byte 2 reads as Neumann; the record kinds 0, 13, 14 and 15 are skipped;
    // polygon(3, 0.5, ...) becomes the poly with basepoint z 3 and hvector z 0.5 in the text
    // below; the parameter tags 1 to 7, 12, 13 and 14 map to c-ratio through outmincap in the
    // text's order.
    w.window(-5, -5, 0, 15, 15, 10, 2, "box")
        .plate_medium(2.0, 3.5f, "ox_plate")
        .length(2)  // an empty record
        .layer(0, 1, 1, 0.25, 0.5, "M1")
        .layer(1, 3, 0, 0.0, 0.0, "SUB")
        .record(0, "kind 0 is skipped")
        .parameter(w.items()
                       .number(1, 0.5f)
                       .number(2, 0.25f)
                       .number(3, 0.125f)
                       .number(4, 0.015625f)
                       .number(5, 0.0625f)
                       .number(6, 0.75f)
                       .number(7, 1.5f)
                       .seed(-123456)
                       .thread_num(3)
                       .spice(1)
                       .walk_type(2)
                       .file(12, "run.log")
                       .file(13, "run.out")
                       .number(14, 0.03125f))
        .task("n1")
        .task("n2")
        .record(13, std::string("\x00\x01\x02", 3))
        .medium_begin(4.0f, "conf")
        .block(0, 0, 5, 1, 1, 1, 0, "m")
        .medium_end(4.0f, "conf")
        .conductor_begin(false, "n1")
        .block(0, 0, 1, 2, 0.5, 0.25, 0, "w1")
        .polygon(3, 0.5, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0, "ell")
        .conductor_end(false, "n1")
        .record(14, "")
        .conductor_begin(true, "n2")
        .block(4, 4, 1, 1, 1, 1, 1, "w2")
        .conductor_end(true, "n2")
        // A block before any begin record waits for the next end record.
        .block(8, 8, 1, 1, 1, 1, 0, "lone")
        .conductor_end(false, "n3")
        .record(15, "x");
    return w;
}

// every_record written as text; the skipped kinds and the empty record have no text, and the lone
// block pending before the end record of n3 becomes that conductor's only block.
const std::string every_record_text = R"(<cap3d>
<window> name box v1(-5,-5,0) v2(15,15,10) neumann </window>
<plate_medium> name ox_plate diel 3.5 z_top 2 </plate_medium>
<layer> name M1 type interconnect id 0 wmin 0.25 flat MIN thickness 0.5 </layer>
<layer> name SUB type substrate id 1 </layer>
<parameter>
  c-ratio 0.5 b-ratio 0.25 b-net-ratio 0.125 self-precision 0.015625 coupling-precision 0.0625
  blk-self-precision 0.75 blk-coupling-precision 1.5 seed -123456 thread-num 3 spice on walk-type 2
  log-file run.log out-file run.out outmincap 0.03125
</parameter>
<task> <capacitance> n1 </capacitance> <capacitance> n2 </capacitance> </task>
<medium> name conf diel 4
  <block> name m layer 0 basepoint(0,0,5) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>
</medium>
<conductor> name n1
  <block> name w1 layer 0 basepoint(0,0,1) v1(2,0,0) v2(0,0.5,0) hvector(0,0,0.25) </block>
  <poly> name ell layer 0 basepoint(0,0,3) hvector(0,0,0.5) <coord> 0 0 2 0 2 1 1 1 1 2 0 2 </coord> </poly>
</conductor>
<conductor> name n2 floating
  <block> name w2 layer 1 basepoint(4,4,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>
</conductor>
<conductor> name n3
  <block> name lone layer 0 basepoint(8,8,1) v1(1,0,0) v2(0,1,0) hvector(0,0,1) </block>
</conductor>
</cap3d>
)";

TEST(Cap3dBinaryForm, BothByteOrdersReadTheLayoutOfTheEquivalentText) {
    circuit_layout native, swapped, text;
    const read_outcome a = read_binary(every_record(false), native);
    const read_outcome b = read_binary(every_record(true), swapped);
    const read_outcome c = read_text(every_record_text, text);
    ASSERT_TRUE(a.ok) << a.errors;
    ASSERT_TRUE(b.ok) << b.errors;
    ASSERT_TRUE(c.ok) << c.errors;
    // A message from either binary read shows up here even when the read succeeded.
    EXPECT_EQ(a.errors + b.errors, "");
    // The two byte orders give different bytes, so the equal descriptions that follow show that
    // the swapped file is decoded, not that the same bytes were read twice.
    EXPECT_NE(every_record(false).contents(), every_record(true).contents());
    EXPECT_EQ(describe(native), describe(swapped));
    // A layer record always adds its minimum width, also 0; a text layer
    // without "wmin" adds none.
    EXPECT_EQ(describe(text), without_lines(describe(native), "layer wmin: 0.000000000000"));
    // One wmin entry per layer record, in record order; the SUB layer adds 0.
    EXPECT_EQ(native.raw.wmin, (std::vector<double>{0.25, 0.0}));

    EXPECT_EQ(native.raw.block_store.size(), 5u);  // w1, two pieces of the L, w2, lone
    // Nets n1, n2 and n3, in the order of their end records; n3 has no begin record, only its end
    // record.
    EXPECT_EQ(native.raw.net_store.size(), 3u);
    // n2 was begun and ended with the floating flag set.
    EXPECT_TRUE(native.raw.net_store[1].floating);
    EXPECT_EQ(native.raw.net_store[2].name, "n3");
    EXPECT_EQ(native.raw.seed, -123456);
}

TEST(Cap3dBinaryForm, BinaryOnlyMeaningsOfRecords) {
    // Block names are used whole; a medium polygon is split like a conductor
    // one; blocks pending at a medium end make a medium of that record's name;
    // a window byte other than 1 is Neumann; an empty task name counts.
    cap3d_binary_writer w;
    // The layer record makes id 0 a defined layer for the block; the window byte 7 and the empty
    // task, medium and polygon names are the edge values under test.
    w.layer(0, 1, 0, 0, 0, "M1")
        .window(0, 0, 0, 9, 9, 9, 7, "")
        .task("")
        .conductor_begin(false, "n")
        .block(0, 0, 1, 1, 1, 1, 0, "a@M9")
        .conductor_end(true, "n")
        .medium_begin(2.0f, "")
        .polygon(0, 1, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0, "")
        .medium_end(2.0f, "")
        .polygon(0, 1, {{0, 0}, {1, 0}, {1, 1}}, 0, "")
        .medium_end(3.0f, "late");
    circuit_layout l;
    const read_outcome r = read_binary(w, l);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(l.raw.block_store.at(0).name, "a@M9");
    EXPECT_FALSE(l.raw.block_store.at(0).floating);  // the begin record's flag
    // The byte 7 gives boundary 2, like the byte 2 in every_record, while the byte 1 in
    // small_layout gives boundary 1.
    EXPECT_EQ(l.raw.window.boundary, 2);
    EXPECT_EQ(l.raw.tasks.count(""), 1u);
    // One medium from the begin and end pair with the empty name, and "late", made from the
    // triangle still pending at the last end record.
    ASSERT_EQ(l.raw.medium_store.size(), 2u);
    EXPECT_EQ(l.raw.medium_store[0].name, "");
    // The L has a concave corner at (1,1), so it is split into at least two pieces.
    EXPECT_GE(l.raw.medium_store[0].blocks.size(), 2u);
    EXPECT_EQ(l.raw.medium_store[1].name, "late");
    // With no begin record, the permittivity comes from the end record's 3.0.
    EXPECT_EQ(l.raw.medium_store[1].permittivity, 3.0);
    EXPECT_EQ(l.raw.medium_store[1].blocks.size(), 1u);
    // Every medium block is read with the value 0.
    for (const medium_block& b : l.raw.medium_block_store) EXPECT_EQ(b.value, 0.0);
}

// Each convex piece of a conductor polygon is marked as one, whether the
// polygon comes inside its conductor or is held until the conductor's end
// record names its net, so that every piece gets a Gaussian box of its own;
// each piece after the first continues the polygon.
TEST(Cap3dBinaryForm, PolygonPiecesAreMarkedAndAreBoxesUnderTheBoxApproximation) {
    // An L of six vertices whose concave corner at (1,1) forces a split into convex pieces.
    const auto ell = {std::pair<double, double>{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    cap3d_binary_writer inside;
    inside.layer(0, 1, 0, 0, 0, "M1")
        .conductor_begin(false, "n")
        .polygon(1, 2, ell, 0, "ell")
        .conductor_end(false, "n");
    cap3d_binary_writer held;
    // Here the polygon comes before any begin record and waits until the end record names n.
    held.layer(0, 1, 0, 0, 0, "M1").polygon(1, 2, ell, 0, "ell").conductor_end(false, "n");
    for (const cap3d_binary_writer* w : {&inside, &held}) {
        for (bool approximate : {false, true}) {
            SCOPED_TRACE(std::string(w == &inside ? "inside" : "held") +
                         (approximate ? ", boxes" : ", prisms"));
            circuit_layout l;
            testing_support::reader_options options;
            // The box approximation is switched per read, so each of the two files is read once
            // with prisms and once with boxes.
            options.manhattan_approximation = approximate;
            const read_outcome r = read_binary(*w, l, options);
            ASSERT_TRUE(r.ok) << r.errors;
            ASSERT_GE(l.raw.block_store.size(), 2u);
            for (const wire_block& b : l.raw.block_store) {
                // With the approximation each piece is a cuboid; without it, each piece is a
                // prism.
                EXPECT_TRUE(approximate ? b.shape.cuboid() != nullptr : b.shape.prism() != nullptr);
                // polygon(1, 2, ...) gives base z 1 and height 2, so every piece spans z from 1 to
                // 3.
                EXPECT_EQ(b.shape.outer.min.z().value, 1.0);
                EXPECT_EQ(b.shape.outer.max.z().value, 3.0);
                EXPECT_TRUE(b.convex_subblock);
                // The address comparison expects false only for the first stored block, which
                // starts the polygon, and true for each later piece.
                EXPECT_EQ(b.continues_written_block, &b != &l.raw.block_store.front());
            }
        }
    }
}

// Files whose framing ends the read, and what the reader writes about them,
// in both byte orders.
TEST(Cap3dBinaryForm, FramingAndRecordKinds) {
    using make = cap3d_binary_writer (*)(bool swapped);
    // One file per case, built by a function so that each byte order gets its own writer; ok and
    // errors are the expected outcome for both orders.
    struct framing_case {
        const char* what;
        make file;
        bool ok;
        std::string errors;
    };
    // One layer record, so that the failing record is not the first.
    const auto length_error = [](int length) {
        // Offset 38 is 13 bytes of signature and flag plus the 25 bytes of the layer record "M1".
        return "ERROR: Syntax error in cap3d file. The record at offset 38 gives the length " +
               std::to_string(length) + "; a record is at least its 2 length bytes.\n";
    };
    // Declared static so that the lambdas below can call it without capturing anything and still
    // convert to the make pointer.
    static auto layer = [](bool s) { return cap3d_binary_writer(s).layer(0, 1, 0, 0, 0, "M1"); };
    // Lengths below 2 are refused, -7 included, so the length counts its own two bytes and is read
    // signed; records of length 2 hold nothing and read, while a file with no record after the
    // flag does not.
    const framing_case cases[] = {
        {"no record after the flag", [](bool s) { return cap3d_binary_writer(s); }, false,
         "ERROR: Syntax error in cap3d file. The file ends at offset 13, after its signature and byte-order "
         "flag, without a record.\n"},
        {"length 1", [](bool s) { return layer(s).length(1).bytes("xyz"); }, false, length_error(1)},
        {"length 0", [](bool s) { return layer(s).length(0); }, false, length_error(0)},
        {"negative length", [](bool s) { return layer(s).length(-7).bytes("xyz"); }, false, length_error(-7)},
        {"empty records only", [](bool s) { return cap3d_binary_writer(s).length(2).length(2); }, true, ""},
        {"skipped kinds",
         [](bool s) {
             // Kinds 0, 13, 14 and 15 are skipped whatever their payload, up to the 300 bytes
             // here.
             return cap3d_binary_writer(s).record(0, "").record(13, "abc").record(14, "").record(
                 15, std::string(300, 'x'));
         },
         true, ""},
        {"kind 12, twice", [](bool s) { return layer(s).record(12, "abc").record(12, "abc"); }, false,
         syntax_error},
        {"kind 16", [](bool s) { return layer(s).record(16, ""); }, false, syntax_error},
        {"kind 255", [](bool s) { return layer(s).record(255, "abcdef"); }, false, syntax_error},
        {"parameter tag 15",
         [](bool s) {
             cap3d_binary_writer w(s);
             // The unknown tag 15 comes after a valid seed item, so the refusal does not depend on
             // the item's position.
             return w.parameter(w.items().seed(3).tagged(15).put(std::int32_t(0)));
         },
         false, syntax_error},
        {"parameter tag 0", [](bool s) { return cap3d_binary_writer(s).record(4, std::string(1, '\0')); },
         false, syntax_error},
    };
    for (const framing_case& c : cases) {
        for (bool swapped : {false, true}) {
            circuit_layout l;
            const read_outcome r = read_binary(c.file(swapped), l);
            // Both byte orders must give the same outcome and the same message, including the
            // offsets.
            EXPECT_EQ(r.ok, c.ok) << c.what << (swapped ? " (swapped)" : "");
            EXPECT_EQ(r.errors, c.errors) << c.what << (swapped ? " (swapped)" : "");
        }
    }
}

TEST(Cap3dBinaryForm, ASignatureWithoutFlagAndATooShortSignature) {
    circuit_layout a, b;
    // The twelve signature bytes with nothing after them: the signature is recognized, but the
    // flag is missing.
    temp_file bare("CAP3D_BINARY");
    const read_outcome r = read_file(bare.path(), a);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "ERROR: Syntax error in cap3d file. The file ends before its byte-order flag.\n");
    // Eleven signature bytes are text, and not CAP3D text.
    temp_file short_signature("CAP3D_BINAR");
    // Only the result is checked, since this file is read as text and the text reader's message is
    // not under test.
    EXPECT_FALSE(read_file(short_signature.path(), b).ok);
}

// Records that do not hold what their kind needs are refused with the
// record's offset before any field is read; the first record starts at 13.
TEST(Cap3dBinaryForm, MalformedRecordsAreRefusedWithTheirOffset) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const cap3d_binary_writer base;
    const std::string at13 = "ERROR: Syntax error in cap3d file. The record at offset 13 ";
    const std::string at38 =
        "ERROR: Syntax error in cap3d file. The record at offset 38 ";  // after one layer "M1"
    const cap3d_binary_writer layer = cap3d_binary_writer().layer(0, 1, 0, 0, 0, "M1");
    // Six doubles of 8 bytes each, 48 bytes, as the corner and extent fields of a block record.
    const std::string block_fields = base.fields(0.0, 0.0, 0.0, 1.0, 1.0, 1.0);
    struct malformed_case {
        const char* what;
        cap3d_binary_writer file;
        std::string error;
    };
    // A polygon's fixed fields are two doubles and a count byte, 17 bytes, then 16 bytes per
    // vertex and 2 more: 3 vertices need 17 + 48 + 2 = 67, so 51 and 65 fall short. Length 60
    // promises 58 bytes after the length, but only 49 follow. Offset 43 is 38 plus 5 for the begin
    // record "n"; offset 21 is 13 plus 8 for the medium begin "m". In the overflow case each field
    // is finite, yet the record is refused as not finite.
    const malformed_case cases[] = {
        {"block of 40 payload bytes", cap3d_binary_writer(layer).record(10, std::string(40, '\0')),
         at38 + "holds 40 payload bytes; kind 10 needs at least 50.\n"},
        {"record cut by the end of the file",
         cap3d_binary_writer(layer).length(60).bytes("\x0a" + block_fields),
         at38 + "of 60 bytes is cut short by the end of the file.\n"},
        {"one stray byte after the last record", cap3d_binary_writer(layer).bytes("\x05"),
         at38 + "is cut short by the end of the file.\n"},
        {"string of 1024 bytes", cap3d_binary_writer().task(std::string(1024, 'a')),
         at13 + "holds a string of 1024 bytes; at most 1023 are allowed.\n"},
        {"file-name length byte 0x80",
         cap3d_binary_writer().parameter(base.items().tagged(12).put(std::int8_t(-128)).put('x')),
         at13 + "gives the file-name length byte 128, which is no size (0 to 127).\n"},
        {"file name past the record's end",
         cap3d_binary_writer().parameter(base.items().tagged(13).put(std::int8_t(9)).put('a')),
         at13 + "has parameter item 1 (tag 13) running past its end.\n"},
        {"float item past the record's end",
         cap3d_binary_writer().parameter(base.items().seed(1).tagged(4).put(std::int16_t(0))),
         at13 + "has parameter item 2 (tag 4) running past its end.\n"},
        {"seed item past the record's end", cap3d_binary_writer().parameter(base.items().tagged(8).put('a')),
         at13 + "has parameter item 1 (tag 8) running past its end.\n"},
        {"64 polygon vertices",
         cap3d_binary_writer().record(
             11, base.fields(0.0, 1.0, std::uint8_t(64)) + std::string(16 * 64 + 2, '\0')),
         at13 + "gives 64 polygon vertices; at most 63 are allowed.\n"},
        {"vertices beyond the record",
         cap3d_binary_writer().record(11,
                                      base.fields(0.0, 1.0, std::uint8_t(3)) + std::string(16 * 2 + 2, '\0')),
         at13 + "holds 51 payload bytes; a polygon of 3 vertices needs at least 67.\n"},
        {"polygon without its layer id",
         cap3d_binary_writer().record(11, base.fields(0.0, 1.0, std::uint8_t(3)) + std::string(16 * 3, '\0')),
         at13 + "holds 65 payload bytes; a polygon of 3 vertices needs at least 67.\n"},
        {"NaN block corner",
         cap3d_binary_writer(layer).conductor_begin(false, "n").block(nan, 0, 0, 1, 1, 1, 0, ""),
         "ERROR: Syntax error in cap3d file. The record at offset 43 holds a number that is not finite.\n"},
        {"block whose far corner overflows",
         cap3d_binary_writer().medium_begin(1, "m").block(1.7e308, 0, 0, 1.7e308, 1, 1, 0, ""),
         "ERROR: Syntax error in cap3d file. The record at offset 21 holds a number that is not finite.\n"},
        {"infinite plate height", cap3d_binary_writer().plate_medium(inf, 1, "p"),
         at13 + "holds a number that is not finite.\n"},
        {"NaN permittivity", cap3d_binary_writer().medium_begin(std::numeric_limits<float>::quiet_NaN(), "m"),
         at13 + "holds a number that is not finite.\n"},
        {"infinite parameter", cap3d_binary_writer().parameter(base.items().number(5, HUGE_VALF)),
         at13 + "holds a number that is not finite.\n"},
        {"NaN polygon vertex", cap3d_binary_writer().polygon(0, 1, {{0, 0}, {nan, 0}, {1, 1}}, 0, ""),
         at13 + "holds a number that is not finite.\n"},
        {"NaN window corner", cap3d_binary_writer().window(0, 0, 0, 1, nan, 1, 1, ""),
         at13 + "holds a number that is not finite.\n"},
        {"NaN layer width", cap3d_binary_writer().layer(0, 1, 0, nan, 0, "M1"),
         at13 + "holds a number that is not finite.\n"},
        {"layer id -2 in a layer", cap3d_binary_writer().layer(-2, 1, 0, 0, 0, "M1"),
         at13 + "gives the layer id -2, which is out of range.\n"},
        {"layer id -300 in a block", cap3d_binary_writer().block(0, 0, 0, 1, 1, 1, -300, "b"),
         at13 + "gives the layer id -300, which is out of range.\n"},
        {"layer id -2 in a polygon", cap3d_binary_writer().polygon(0, 1, {{0, 0}, {1, 0}, {1, 1}}, -2, ""),
         at13 + "gives the layer id -2, which is out of range.\n"},
        {"spice 2", cap3d_binary_writer().parameter(base.items().spice(2)),
         at13 + "gives spice 2; only 0 (off) and 1 (on) are allowed.\n"},
        {"conductor block of an undefined layer",
         cap3d_binary_writer(layer)
             .conductor_begin(false, "n")
             .block(0, 0, 0, 1, 1, 1, 4, "b")
             .conductor_end(false, "n"),
         "ERROR: (Syntax) layer 4 of block \"b\" in conductor \"n\" is not a defined layer id.\n"},
    };
    for (const malformed_case& c : cases) {
        circuit_layout l;
        const read_outcome r = read_binary(c.file, l);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.errors, c.error) << c.what;
    }

    // Every kind refuses a payload one byte shorter than its fixed fields.
    const int fixed[] = {12, 20, 49, 0, 1, 4, 4, 1, 1, 50, 17};
    for (int kind = 1; kind <= 11; ++kind) {
        if (fixed[kind - 1] == 0) continue;
        circuit_layout l;
        // For kind 1, for example, an 11-byte payload must be refused as needing at least 12.
        const int payload = fixed[kind - 1] - 1;
        const read_outcome r = read_binary(
            cap3d_binary_writer().record(static_cast<std::uint8_t>(kind), std::string(payload, '\0')), l);
        EXPECT_FALSE(r.ok) << kind;
        EXPECT_EQ(r.errors, at13 + "holds " + std::to_string(payload) + " payload bytes; kind " +
                                std::to_string(kind) + " needs at least " + std::to_string(fixed[kind - 1]) +
                                ".\n");
    }
}

// What the text form refuses the binary form refuses too, with the offset of
// the record at fault: stop criteria of 0 or below, and media and conductors
// that nest, are never ended, or end under another kind, name or
// permittivity than they began with.
TEST(Cap3dBinaryForm, RefusesWhatTheTextFormRefuses) {
    const cap3d_binary_writer base;
    // Offset 13 is the first record, right after the signature and the flag.
    const std::string at13 = "ERROR: Syntax error in cap3d file. The record at offset 13 ";
    // A conductor "n" with one block: 13 + 5 (begin) + 54 (block) = 72.
    const cap3d_binary_writer conductor =
        cap3d_binary_writer().conductor_begin(false, "n").block(0, 0, 0, 1, 1, 1, -1, "b");
    const std::string at72 = "ERROR: Syntax error in cap3d file. The record at offset 72 ";
    struct refused_case {
        const char* what;
        cap3d_binary_writer file;
        std::string error;
    };
    // Each refusal is tied to the first record that breaks the rule, and only the text after the
    // offset varies; for a medium ended with the wrong permittivity that is the end record at 21,
    // 13 plus 8 for the begin record.
    const refused_case cases[] = {
        {"self-precision 0", cap3d_binary_writer().parameter(base.items().number(4, 0.0f)),
         at13 + "gives self-precision 0; the value must be positive.\n"},
        {"coupling-precision -1", cap3d_binary_writer().parameter(base.items().number(5, -1.0f)),
         at13 + "gives coupling-precision -1; the value must be positive.\n"},
        {"c-ratio 0 after a seed", cap3d_binary_writer().parameter(base.items().seed(7).number(1, 0.0f)),
         at13 + "gives c-ratio 0; the value must be positive.\n"},
        {"conductor never ended", cap3d_binary_writer(conductor),
         at13 + "begins the conductor \"n\", which no end record closes.\n"},
        {"medium never ended", cap3d_binary_writer().medium_begin(2.0f, "m"),
         at13 + "begins the medium \"m\", which no end record closes.\n"},
        {"conductor begun inside a conductor", cap3d_binary_writer(conductor).conductor_begin(false, "o"),
         at72 + "begins a conductor while the conductor \"n\" begun by the record at offset 13 is open.\n"},
        {"medium begun inside a conductor", cap3d_binary_writer(conductor).medium_begin(2.0f, "m"),
         at72 + "begins a medium while the conductor \"n\" begun by the record at offset 13 is open.\n"},
        {"conductor ended by a medium end", cap3d_binary_writer(conductor).medium_end(2.0f, "n"),
         at72 + "ends a medium while the conductor \"n\" begun by the record at offset 13 is open.\n"},
        {"conductor ended under another name", cap3d_binary_writer(conductor).conductor_end(false, "other"),
         at72 + "ends the conductor \"other\", but the conductor open is \"n\", begun by the record at "
                "offset 13.\n"},
        {"medium ended under another permittivity",
         cap3d_binary_writer().medium_begin(2.0f, "m").medium_end(4.0f, "m"),
         "ERROR: Syntax error in cap3d file. The record at offset 21 ends the medium \"m\" with the "
         "permittivity 4, but it began with 2.\n"},
    };
    for (const refused_case& c : cases) {
        // Each case is read twice, once without a translation path and once with a path in the
        // test's temporary directory; the error text must be the same both times.
        for (const std::string& ascii :
             {std::string(), ::testing::TempDir() + "tolvar_refused_ascii.cap3d"}) {
            circuit_layout l;
            temp_file f(c.file.contents());
            channel_capture errors(logger::error);
            Cap3dParser parser(l.raw, 1, true, false);
            EXPECT_FALSE(parser.parse(f.path(), ascii)) << c.what;
            EXPECT_EQ(errors.text, c.error) << c.what << (ascii.empty() ? "" : " (translated)");
            // Removes the translation file so that the next case starts without one.
            if (!ascii.empty()) std::remove(ascii.c_str());
        }
    }
    // The same elements ended as they began read.
    circuit_layout l;
    // Begin and end records that match read; outmincap 0 (tag 14) is accepted too, because only
    // the stop criteria must be positive.
    const read_outcome r = read_binary(cap3d_binary_writer()
                                           .layer(0, 1, 0, 0, 0, "M1")
                                           .conductor_begin(false, "n")
                                           .block(0, 0, 0, 1, 1, 1, 0, "b")
                                           .conductor_end(false, "n")
                                           .medium_begin(2.0f, "m")
                                           .block(0, 0, 0, 1, 1, 1, -1, "")
                                           .medium_end(2.0f, "m")
                                           .parameter(base.items().number(4, 0.01f).number(14, 0.0f)),
                                       l);
    EXPECT_TRUE(r.ok) << r.errors;
}

TEST(Cap3dBinaryForm, EdgesOfTheFieldsThatAreAccepted) {
    // A string of 1023 bytes, a file name of 127 bytes, a string cut at its
    // first zero byte, a layer record of id -1 (no id), 63 polygon vertices.
    std::string long_name(1023, 'n');
    std::vector<std::pair<double, double>> ring;
    cap3d_binary_writer w;
    // The polygon payload is built by hand: two doubles and the count 63 here, then the vertices,
    // then an int16 layer id 0 and the name "ring".
    std::string poly = w.fields(0.0, 1.0, std::uint8_t(63));
    for (int k = 0; k < 63; ++k) {
        // The vertices are spaced evenly on the unit circle, giving a convex 63-gon at the vertex
        // limit.
        const double angle = 2 * M_PI * k / 63;
        poly += w.fields(std::cos(angle), std::sin(angle));
    }
    poly += w.fields(std::int16_t(0)) + "ring";
    // The layer of id -1 has type 2, which is read as a via.
    w.layer(0, 1, 0, 0, 0, "M1")
        .layer(-1, 2, 0, 0, 0, "V1")
        .task(long_name)
        .task(std::string("ab\0cd", 5))
        .parameter(w.items().file(12, std::string(127, 'f')))
        .conductor_begin(false, "n")
        .record(11, poly)
        .conductor_end(false, "n");
    circuit_layout l;
    const read_outcome r = read_binary(w, l);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(l.raw.tasks.count(long_name), 1u);
    // The string "ab\0cd" is cut at its first zero byte.
    EXPECT_EQ(l.raw.tasks.count("ab"), 1u);
    EXPECT_EQ(l.raw.log_file, std::string(127, 'f'));
    // Only M1 adds an id entry; the layer of id -1 adds its name and type but no id.
    EXPECT_EQ(l.raw.layer_names.size(), 1u);
    EXPECT_EQ(l.raw.layer_types.at("V1"), "via");
    // The 63-gon is split into more than ten pieces, so every vertex was read.
    EXPECT_GT(l.raw.block_store.size(), 10u);
}

// Reads `file` while translating it to a scratch file; returns the text.
struct translation {
    bool ok = false;
    std::string text, errors;
};

// Captures the error channel and reads the translation file whole, whatever the parse result, so
// tests can check the text left by a failed read.
translation translate(const cap3d_binary_writer& file, circuit_layout& layout) {
    translation t;
    temp_file input(file.contents());
    temp_file output("");
    channel_capture errors(logger::error);
    Cap3dParser parser(layout.raw, 1, true, false);
    // parse returns whether the read succeeded; the output path gets the translation.
    t.ok = parser.parse(input.path(), output.path());
    t.errors = errors.text;
    std::ifstream in(output.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    t.text = s.str();
    return t;
}

cap3d_binary_writer small_layout() {
    cap3d_binary_writer w;
    // The window byte 1 gives a Dirichlet window, which the text does not mark; type 9 writes an
    // empty type; the two parameter records each write their own block; the empty task name is not
    // written, and the medium's empty name is written as "noname".
    w.window(-1, -2, 0, 10, 11, 5.5, 1, "win")
        .plate_medium(1.5, 4.0f, "sub_plate")
        .layer(0, 1, 2, 0.125, 0.75, "M1")
        .layer(1, 9, 0, 0.0, 0.0, "X")
        .parameter(w.items().number(4, 0.5f).seed(42).thread_num(2).spice(0).walk_type(1).file(13, "o.out"))
        .parameter(w.items()
                       .number(1, 0.25f)
                       .number(2, 0.125f)
                       .number(3, 0.0625f)
                       .number(5, 0.75f)
                       .number(6, 1.5f)
                       .number(7, 2.5f)
                       .spice(1)
                       .file(12, "o.log")
                       .number(14, 0.5f))
        .task("a")
        .task("")
        .medium_begin(2.5f, "")
        .block(0, 0, 2, 1, 1, 1, 0, "")
        .medium_end(2.5f, "")
        .conductor_begin(true, "a")
        .block(1, 2, 3, 0.5, 0.25, 0.125, 0, "wire")
        .polygon(2, 0.5, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, "sq")
        .conductor_end(true, "a");
    return w;
}

// The translation prints most numbers with six decimals, vector components that are 0 as a bare 0,
// and a medium's diel after its blocks; the poly gets basepoint x and y 0 and unit v1 and v2.
const char* const small_layout_text =
    "<cap3d>\n"
    "<window>\n\tname "
    "win\n\tv1(-1.000000,-2.000000,0.000000)\n\tv2(10.000000,11.000000,5.500000)\n</window>\n"
    "<plate_medium>\n\tname sub_plate\n\tdiel 4.000000\n\tz_top 1.500000\n</plate_medium>\n"
    "<layer>\n\tname M1\n\tid 0\n\ttype interconnect\n\twmin 0.125000\n\tflat MAX\n\tthickness "
    "0.750000\n</layer>\n"
    "<layer>\n\tname X\n\tid 1\n\ttype \n</layer>\n"
    "<parameter>\n\tself-precision 0.500000\n\tseed 42\n\tthread-num 2\n\tspice off\n\twalk-type 1\n"
    "\tout-file o.out\n</parameter>\n"
    "<parameter>\n\tc-ratio 0.250000\n\tb-ratio 0.125000\n\tb-net-ratio 0.062500\n\tcoupling-precision "
    "0.750000\n"
    "\tblk-self-precision 1.500000\n\tblk-coupling-precision 2.500000\n\tspice on\n\tlog-file o.log\n"
    "\toutmincap 0.500000\n</parameter>\n"
    "<task>\n\t<capacitance>\n\t\ta\n\t</capacitance>\n</task>\n"
    "<medium>\n\tname noname\n"
    "\t<block>\n\t\tlayer "
    "0\n\t\tbasepoint(0.000000,0.000000,2.000000)\n\t\tv1(1.000000,0,0)\n\t\tv2(0,1.000000,0)\n"
    "\t\thvector(0,0,1.000000)\n\t</block>\n"
    "\tdiel 2.500000\n</medium>\n"
    "<conductor>\n\tname a\n\tfloating\n"
    "\t<block>\n\t\tname wire\n\t\tlayer 0\n\t\tbasepoint(1.000000,2.000000,3.000000)\n\t\tv1(0.500000,0,0)\n"
    "\t\tv2(0,0.250000,0)\n\t\thvector(0,0,0.125000)\n\t</block>\n"
    "\t<poly>\n\t\tname sq\n\t\tlayer 0\n\t\tbasepoint(0,0,2.000000)\n\t\tv1(1,0,0)\n\t\tv2(0,1,0)\n"
    "\t\thvector(0,0,0.500000)\n\t\t<coord>\n"
    "\t\t\t(0.000000,0.000000)(1.000000,0.000000)(1.000000,1.000000)(0.000000,1.000000)\n\t\t</coord>\n\t</"
    "poly>\n"
    "</conductor>\n"
    "</cap3d>\n";

TEST(Cap3dBinaryTranslation, EachRecordWritesItsText) {
    circuit_layout binary;
    // Reads small_layout while it is being translated, so both the text and the layout can be
    // checked.
    const translation t = translate(small_layout(), binary);
    ASSERT_TRUE(t.ok) << t.errors;
    EXPECT_EQ(t.text, small_layout_text);

    // The layout does not depend on the translation.
    circuit_layout plain;
    ASSERT_TRUE(read_binary(small_layout(), plain).ok);
    // A read with translation and a plain read of the same bytes must store the same layout.
    EXPECT_EQ(describe(binary), describe(plain));

    // Read back, the text gives the same layout but for what the text does
    // not carry: the Dirichlet window, the layer without a type, the width 0,
    // the empty task name and the medium's empty name.
    circuit_layout back;
    std::string text = small_layout_text;
    // "\ttype \n" is 7 characters; it becomes "\ttype via\n" so that the text reader accepts the
    // layer X.
    text.replace(text.find("\ttype \n"), 7, "\ttype via\n");
    const read_outcome r = read_text(text, back);
    ASSERT_TRUE(r.ok) << r.errors;
    // The text has no "neumann", yet it reads back as boundary 2, while the binary read has 1.
    EXPECT_EQ(back.raw.window.boundary, 2);
    EXPECT_EQ(binary.raw.window.boundary, 1);
    // Strips the lines that differ only because the text cannot carry them: zero widths, the
    // boundary, the layer X, the empty task and the medium's net and blocks.
    auto comparable = [](const circuit_layout& l) {
        std::string d = without_lines(describe(l), "layer wmin: 0.0000");
        d = without_lines(d, "boundary ");
        d = without_lines(d, "layer: X,");
        d = without_lines(d, "task ''");
        d = without_lines(d, "medium net:(");
        return without_lines(d, "medium block value 0 medium ");
    };
    EXPECT_EQ(comparable(back), comparable(binary));
    // The medium's empty name is read back from the text as "noname".
    EXPECT_EQ(back.raw.medium_store.back().name, "noname");
}

TEST(Cap3dBinaryTranslation, ARefusedRecordLeavesTheTextOfTheRecordsBeforeIt) {
    cap3d_binary_writer w;
    // The parameter record holds a seed and then the refused tag 15, so the read stops before the
    // task "b".
    w.task("a").parameter(w.items().seed(1).tagged(15)).task("b");
    circuit_layout l;
    const translation t = translate(w, l);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.errors, syntax_error);
    // The text of the first task is kept and the closing tag is still written; nothing of "b"
    // appears.
    EXPECT_EQ(t.text, "<cap3d>\n<task>\n\t<capacitance>\n\t\ta\n\t</capacitance>\n</task>\n</cap3d>\n");
}

TEST(Cap3dBinaryTranslation, TheInputFileIsNeverOverwritten) {
    const std::string contents = small_layout().contents();
    temp_file input(contents);
    // The directory part of the path, up to and including its last slash.
    const std::string dir = input.path().substr(0, input.path().rfind('/') + 1);
    // A second name in the same directory, with a dot in front of the file's name, made into a
    // symlink to the input.
    const std::string other_name = dir + "." + input.path().substr(dir.size());
    ASSERT_EQ(::symlink(input.path().c_str(), other_name.c_str()), 0);
    // Three names for the input file: its own path, the symlink and the path with "./" added. Each
    // must be recognized as the input file.
    for (const std::string& ascii :
         {input.path(), other_name, dir + "./" + input.path().substr(dir.size())}) {
        circuit_layout l;
        channel_capture errors(logger::error);
        Cap3dParser parser(l.raw, 1, true, false);
        EXPECT_FALSE(parser.parse(input.path(), ascii)) << ascii;
        EXPECT_EQ(errors.text, "ERROR: The translation file \"" + ascii + "\" is the input file.\n");
        // After each refused parse, the input must still hold exactly the bytes it was written
        // with.
        std::ifstream in(input.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), contents) << ascii;
    }
    // The symlink was made by this test, so it is removed here.
    std::remove(other_name.c_str());
}

// The translation file is made only once the signature and the flag were
// read: a text file, a bare signature and a file cut inside the signature
// make none.
TEST(Cap3dBinaryTranslation, NoTranslationFileBeforeTheFlag) {
    // A text file, a signature without its flag and a file that ends inside the signature.
    for (const std::string contents : {"<cap3d>\n</cap3d>\n", "CAP3D_BINARY", "CAP3D_BIN"}) {
        temp_file input(contents);
        // The translation path sits beside the input, so any file made there can be found.
        const std::string ascii = input.path() + ".txt";
        circuit_layout l;
        channel_capture errors(logger::error);
        Cap3dParser parser(l.raw, 1, true, false);
        // The result is not checked; only whether a translation file appears matters.
        parser.parse(input.path(), ascii);
        // access with F_OK fails when the file does not exist, which is the expected outcome.
        EXPECT_NE(::access(ascii.c_str(), F_OK), 0) << contents;
        // Removes a file left by a failing case so that it does not affect the next one.
        std::remove(ascii.c_str());
    }
}

// The load step ends the run after a translation, with its message.
TEST(Cap3dBinaryTranslation, TheLoadStepReportsTheTranslation) {
    temp_file input(small_layout().contents());
    temp_file output("");
    configure settings;
    settings.input.input_name = input.path();
    settings.output.ascii_cap3d = output.path();
    circuit_layout layout(&settings);
    channel_capture info(logger::info);
    // After a translation, the load step returns false, so the run ends, and writes its message to
    // the info channel.
    EXPECT_FALSE(load_layout(layout));
    EXPECT_EQ(info.text, "Translate binary cap3d to ascii cap3d successfully.\n");

    // Without a translation path the binary layout is loaded and the run goes on.
    settings.output.ascii_cap3d.clear();
    circuit_layout loaded(&settings);
    // The same settings with the translation path cleared load the layout and return true.
    EXPECT_TRUE(load_layout(loaded));

    // A failed read is the load step's failure, translation or not.
    temp_file bad(cap3d_binary_writer().record(12, "").contents());
    settings.input.input_name = bad.path();
    settings.output.ascii_cap3d = output.path();
    circuit_layout failed(&settings);
    channel_capture errors(logger::error);
    // The failed read surfaces as a thrown fatal_error, even with a translation path set.
    EXPECT_THROW(load_layout(failed), sea::fatal_error);
}

}  // namespace
}  // namespace tolvar
