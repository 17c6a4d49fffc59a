// A whole run of a binary layout: the crossing-wires example written as
// binary records gives the out file of its text form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "common/cap3d_binary_writer.h"
#include "run_harness.h"

namespace {

using namespace tolvar::testing;
using tolvar::testing_support::cap3d_binary_writer;

// examples/crossing_wires.cap3d, record by record.
// `plane_layer` is the ground plane's layer id, -1 for none.
cap3d_binary_writer crossing_wires(int plane_layer = 2) {
    cap3d_binary_writer w;
    w.window(-4, -4, 0, 14, 14, 7, 2, "bus")
        .plate_medium(1.8, 4.1f, "ild1")
        .plate_medium(7.0, 3.0f, "ild2")
        .layer(0, 1, 0, 0.3, 0, "M1")
        .layer(1, 1, 0, 0.3, 0, "M2")
        .layer(2, 3, 0, 0, 0, "SUBSTRATE")
        .conductor_begin(false, "GROUND")
        .block(-3, -3, 0, 16, 16, 0.4, static_cast<std::int16_t>(plane_layer), "plane")
        .conductor_end(false, "GROUND");
    for (int k = 0; k < 3; ++k) {
        const std::string net = "x" + std::to_string(k);
        w.conductor_begin(false, net)
            .block(0, 2 + 2.5 * k, 1.0, 10, 0.5, 0.5, 0, net + "_wire")
            .conductor_end(false, net);
    }
    for (int k = 0; k < 3; ++k) {
        const std::string net = "y" + std::to_string(k);
        w.conductor_begin(false, net)
            .block(2 + 2.5 * k, 0, 2.3, 0.5, 10, 0.5, 1, net + "_wire")
            .conductor_end(false, net);
    }
    w.parameter(w.items().number(4, 0.02f).number(5, 0.1f));
    for (const char* net : {"x0", "x1", "x2", "y0", "y1", "y2"}) w.task(net);
    return w;
}

// The out file without the lines that carry times.
std::string without_times(const std::string& text) {
    static const std::regex timed(".*([0-9]+\\.[0-9]{2}sec|Memuse).*\n");
    return std::regex_replace(text, timed, "");
}

// The text and binary forms of one layout, run side by side in `dir`; the
// text form reads `text_form`.
struct both_forms {
    outcome text, binary;
    std::string text_out, binary_out;
};

both_forms run_both(const std::string& dir, const std::string& text_form, const cap3d_binary_writer& binary) {
    const std::string text_dir = dir + "/text", binary_dir = dir + "/binary";
    std::filesystem::create_directories(text_dir);
    std::filesystem::create_directories(binary_dir);
    write_file(text_dir + "/crossing_wires.cap3d", text_form);
    binary.save(binary_dir + "/crossing_wires.cap3d");
    both_forms r;
    r.text = run({"-f", "crossing_wires.cap3d", "-n", "1"}, text_dir);
    r.binary = run({"-f", "crossing_wires.cap3d", "-n", "1"}, binary_dir);
    r.text_out = read_file(text_dir + "/crossing_wires.cap3d.out");
    r.binary_out = read_file(binary_dir + "/crossing_wires.cap3d.out");
    return r;
}

// The crossing-wires example as text, with the permittivities and
// precisions the binary form stores: float32 values, given here exactly.
std::string text_of_binary_crossing_wires() {
    std::string text_form = read_file(std::string(TOLVAR_SOURCE_DIR) + "/examples/crossing_wires.cap3d");
    for (const auto& [given, value] :
         {std::pair{"diel  4.1\n", 4.1f}, std::pair{"0.02\n", 0.02f}, std::pair{"0.1\n", 0.1f}}) {
        const std::size_t at = text_form.find(given);
        EXPECT_NE(at, std::string::npos) << given;
        if (at == std::string::npos) continue;
        char exact[64];
        std::snprintf(exact, sizeof exact, "%s%.17g\n", given[0] == 'd' ? "diel  " : "",
                      static_cast<double>(value));
        text_form.replace(at, std::strlen(given), exact);
    }
    return text_form;
}

TEST(BinaryInputRun, CrossingWiresGivesTheOutFileOfItsTextForm) {
    const std::string dir = make_scratch();
    ASSERT_FALSE(dir.empty());
    const both_forms r = run_both(dir, text_of_binary_crossing_wires(), crossing_wires());
    EXPECT_EQ(r.text.status, 0) << r.text.out << r.text.err;
    EXPECT_EQ(r.binary.status, 0) << r.binary.out << r.binary.err;
    EXPECT_NE(r.text_out.find("Capacitance on x0"), std::string::npos);
    EXPECT_EQ(without_times(r.binary_out), without_times(r.text_out));
    std::filesystem::remove_all(dir);
}

// A binary block of layer -1 has no layer, as a text block that gives none.
TEST(BinaryInputRun, ABlockWithoutALayerReadsAsInTheTextForm) {
    const std::string dir = make_scratch();
    ASSERT_FALSE(dir.empty());
    std::string text_form = text_of_binary_crossing_wires();
    const std::string plane_layer = "      name      plane\n      layer     2\n";
    const std::size_t at = text_form.find(plane_layer);
    ASSERT_NE(at, std::string::npos);
    text_form.replace(at, plane_layer.size(), "      name      plane\n");
    const both_forms r = run_both(dir, text_form, crossing_wires(-1));
    EXPECT_EQ(r.text.status, 0) << r.text.out << r.text.err;
    EXPECT_EQ(r.binary.status, 0) << r.binary.out << r.binary.err;
    EXPECT_NE(r.text_out.find("Capacitance on x0"), std::string::npos);
    EXPECT_EQ(without_times(r.binary_out), without_times(r.text_out));
    std::filesystem::remove_all(dir);
}

}  // namespace
