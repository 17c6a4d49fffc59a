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
cap3d_binary_writer crossing_wires() {
    cap3d_binary_writer w;
    w.window(-4, -4, 0, 14, 14, 7, 2, "bus")
        .plate_medium(1.8, 4.1f, "ild1")
        .plate_medium(7.0, 3.0f, "ild2")
        .layer(0, 1, 0, 0.3, 0, "M1")
        .layer(1, 1, 0, 0.3, 0, "M2")
        .layer(2, 3, 0, 0, 0, "SUBSTRATE")
        .conductor_begin(false, "GROUND")
        .block(-3, -3, 0, 16, 16, 0.4, 2, "plane")
        .conductor_end(false, "GROUND");
    for (int k = 0; k < 3; ++k) {
        const std::string net = "h" + std::to_string(k);
        w.conductor_begin(false, net)
            .block(0, 2 + 2.5 * k, 1.0, 10, 0.5, 0.5, 0, net + "_wire")
            .conductor_end(false, net);
    }
    for (int k = 0; k < 3; ++k) {
        const std::string net = "v" + std::to_string(k);
        w.conductor_begin(false, net)
            .block(2 + 2.5 * k, 0, 2.3, 0.5, 10, 0.5, 1, net + "_wire")
            .conductor_end(false, net);
    }
    w.parameter(w.items().number(4, 0.02f).number(5, 0.1f));
    for (const char* net : {"h0", "h1", "h2", "v0", "v1", "v2"}) w.task(net);
    return w;
}

// The out file without the lines that carry times.
std::string without_times(const std::string& text) {
    static const std::regex timed(".*([0-9]+\\.[0-9]{2}sec|Memuse).*\n");
    return std::regex_replace(text, timed, "");
}

TEST(BinaryInputRun, CrossingWiresGivesTheOutFileOfItsTextForm) {
    const std::string dir = make_scratch();
    ASSERT_FALSE(dir.empty());
    const std::string text_dir = dir + "/text", binary_dir = dir + "/binary";
    std::filesystem::create_directories(text_dir);
    std::filesystem::create_directories(binary_dir);
    // The binary form stores permittivities and precisions as float32, so its
    // text form gives them as the float32 values they become.
    std::string text_form = read_file(std::string(TOLVAR_SOURCE_DIR) + "/examples/crossing_wires.cap3d");
    for (const auto& [given, value] :
         {std::pair{"diel  4.1\n", 4.1f}, std::pair{"0.02\n", 0.02f}, std::pair{"0.1\n", 0.1f}}) {
        const std::size_t at = text_form.find(given);
        ASSERT_NE(at, std::string::npos) << given;
        char exact[64];
        std::snprintf(exact, sizeof exact, "%s%.17g\n", given[0] == 'd' ? "diel  " : "",
                      static_cast<double>(value));
        text_form.replace(at, std::strlen(given), exact);
    }
    write_file(text_dir + "/crossing_wires.cap3d", text_form);
    crossing_wires().save(binary_dir + "/crossing_wires.cap3d");

    const outcome text = run({"-f", "crossing_wires.cap3d", "-n", "1"}, text_dir);
    const outcome binary = run({"-f", "crossing_wires.cap3d", "-n", "1"}, binary_dir);
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_EQ(binary.status, 0) << binary.out << binary.err;
    const std::string text_out = read_file(text_dir + "/crossing_wires.cap3d.out");
    const std::string binary_out = read_file(binary_dir + "/crossing_wires.cap3d.out");
    EXPECT_NE(text_out.find("Capacitance on h0"), std::string::npos);
    EXPECT_EQ(without_times(binary_out), without_times(text_out));
    std::filesystem::remove_all(dir);
}

}  // namespace
