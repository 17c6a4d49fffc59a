// A layout dump read back: the dumped text of a processed layout reads into
// the same conductors. The dump is written in the grammar reader's dialect
// ("<brask>", "[/window]"), which that reader takes as it stands; the default
// reader knows the root "<cap3d>" and closers such as "</window>", so for it
// the test renames the root and the closers and changes nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "layout/layout_pipeline.h"
#include "grammar_support.h"
#include "reader_support.h"
#include "support/configure.h"
#include "support/result_printer.h"

namespace tolvar {
namespace {

using testing_support::channel_capture;
using testing_support::grammar_reader;
using testing_support::loaded;
using testing_support::temp_file;
using testing_support::read_text;

// Twelve decimals are written: a coordinate comes back within half a unit of
// the last one, and a length computed from two of them within one.
constexpr double printed = 1.5e-12;

std::string in_default_dialect(const std::string& dump) {
    std::string text = std::regex_replace(dump, std::regex("<brask>"), "<cap3d>");
    text = std::regex_replace(text, std::regex("\\[/brask\\]"), "</cap3d>");
    return std::regex_replace(text, std::regex("\\[/([a-z]+)\\]"), "</$1>");
}

// Reads `text` and runs the preprocessing steps, with the given configuration.
void prepare(const std::string& text, circuit_layout& layout) {
    channel_capture debug(logger::debug), warn(logger::warn);
    const auto read = read_text(text, layout);
    ASSERT_TRUE(read.ok) << read.errors;
    result_printer printer;
    run_preprocessing(layout, printer);
}

void expect_same_point(const point2& a, const point2& b, const std::string& where) {
    EXPECT_NEAR(a.x().value, b.x().value, printed) << where;
    EXPECT_NEAR(a.y().value, b.y().value, printed) << where;
}

void expect_same_box(const cuboid_t& a, const cuboid_t& b, const std::string& where) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.min[i].value, b.min[i].value, printed) << where;
        EXPECT_NEAR(a.max[i].value, b.max[i].value, printed) << where;
    }
}

// The conductors of the processed layout against those read from its dump:
// the same nets in the same order, each with the same blocks.
void expect_same_conductors(const circuit_layout& original, const circuit_layout& back) {
    ASSERT_EQ(back.raw.net_store.size(), original.all_nets.size());
    for (std::size_t n = 0; n < original.all_nets.size(); ++n) {
        const wire_net& a = *original.all_nets[n];
        const wire_net& b = back.raw.net_store[n];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.floating, a.floating) << a.name;
        ASSERT_EQ(b.blocks.size(), a.blocks.size()) << a.name;
        for (std::size_t k = 0; k < a.blocks.size(); ++k) {
            const shape_t& s = a.blocks[k]->shape;
            const shape_t& t = b.blocks[k]->shape;
            const std::string where = a.name + " block " + std::to_string(k);
            ASSERT_EQ(t.primitive.index(), s.primitive.index()) << where;
            expect_same_box(t.outer, s.outer, where);
            if (s.cylinder()) {
                EXPECT_NEAR(t.cylinder()->radius, s.cylinder()->radius, printed) << where;
                EXPECT_NEAR(t.cylinder()->half_height, s.cylinder()->half_height, printed) << where;
            } else if (s.prism()) {
                // The dump lists the vertices clockwise; the reader turns them
                // anticlockwise again, possibly from another first vertex.
                const nprism_t& p = *s.prism();
                const nprism_t& q = *t.prism();
                ASSERT_EQ(q.count, p.count) << where;
                std::size_t shift = 0;
                while (shift < q.count && !(std::fabs(q.vertices[shift].x() - p.vertices[0].x()) < printed &&
                                            std::fabs(q.vertices[shift].y() - p.vertices[0].y()) < printed))
                    ++shift;
                ASSERT_LT(shift, q.count) << where;
                for (std::size_t i = 0; i < p.count; ++i)
                    expect_same_point(q.vertices[(i + shift) % q.count], p.vertices[i], where);
            }
        }
    }
}

const std::string conductors =
    "<conductor> name GROUND <block> name g basepoint(-4, -4, 0) v1(13, 0, 0) v2(0, 13, 0) hvector(0, 0, "
    "0.5) "
    "</block> </conductor>\n"
    "<conductor> name a <block> name a1 basepoint(0.125, 0.1, 1) v1(2.3, 0, 0) v2(0, 0.7, 0) hvector(0, 0, "
    "0.45) </block>\n"
    "  <poly> name a2 basepoint(4, 0, 1) hvector(0, 0, 0.5) <coord> 0 0 1.5 0 0 1.25 </coord> </poly> "
    "</conductor>\n"
    "<conductor> name b <block> name b1 basepoint(2, 5, 1.5) radius 0.3 height 1 </block> </conductor>\n"
    "<conductor> name f floating <block> name f1 basepoint(6, 6, 1) v1(1, 0, 0) v2(0, 1, 0) hvector(0, 0, 1) "
    "</block> </conductor>\n"
    "<task> <capacitance> a </capacitance> </task>\n";

TEST(LayoutDumpReadBack, AVacuumLayout) {
    configure settings;
    circuit_layout original(&settings);
    prepare("<cap3d>\n<window> name w v1(-5, -5, 0) v2(10, 10, 4) </window>\n" + conductors + "</cap3d>\n",
            original);
    std::string dump;
    sea::string_writer w(&dump);
    original.write_dump(w);

    circuit_layout back;
    const auto read = read_text(in_default_dialect(dump), back);
    ASSERT_TRUE(read.ok) << read.errors << dump;
    expect_same_conductors(original, back);
    // The window comes back without its name, as a reflecting window.
    EXPECT_EQ(back.raw.window.boundary, 2);
    expect_same_box(back.raw.window.window, original.raw.window.window, "window");
    EXPECT_EQ(back.raw.tasks, (std::unordered_set<std::string>{"a"}));
    // Vacuum is one medium of permittivity 1 over the whole window.
    ASSERT_EQ(back.raw.medium_block_store.size(), 1u);
    EXPECT_EQ(back.raw.medium_store.front().permittivity, 1.0);
    expect_same_box(back.raw.medium_block_store.front().shape.outer, original.raw.window.window, "medium");
}

TEST(LayoutDumpReadBack, AOneLayerLayout) {
    configure settings;
    circuit_layout original(&settings);
    prepare(
        "<cap3d>\n<window> name w v1(-5, -5, 0) v2(10, 10, 4) </window>\n"
        "<plate_medium> name ox diel 3.9 z_top 4 </plate_medium>\n" +
            conductors + "</cap3d>\n",
        original);
    std::string dump;
    sea::string_writer w(&dump);
    original.write_dump(w);

    circuit_layout back;
    const auto read = read_text(in_default_dialect(dump), back);
    ASSERT_TRUE(read.ok) << read.errors << dump;
    expect_same_conductors(original, back);
    ASSERT_EQ(back.raw.medium_block_store.size(), 1u);
    EXPECT_NEAR(back.raw.medium_store.front().permittivity, 3.9, printed);
    expect_same_box(back.raw.medium_block_store.front().shape.outer, original.raw.window.window, "medium");
}

TEST(LayoutDumpReadBack, TheGrammarReaderTakesTheDumpAsItStands) {
    for (const std::string media : {"", "<plate_medium> name ox diel 3.9 z_top 4 </plate_medium>\n"}) {
        SCOPED_TRACE(media.empty() ? "vacuum" : "one layer");
        configure settings;
        circuit_layout original(&settings);
        prepare("<cap3d>\n<window> name w v1(-5, -5, 0) v2(10, 10, 4) </window>\n" + media + conductors +
                    "</cap3d>\n",
                original);
        std::string dump;
        sea::string_writer w(&dump);
        original.write_dump(w);

        temp_file file(dump);
        loaded back(file.path(), grammar_reader);
        ASSERT_TRUE(back.ok) << back.failure << back.errors << dump;
        expect_same_conductors(original, back.layout);
        ASSERT_EQ(back.layout.raw.medium_block_store.size(), 1u);
        EXPECT_NEAR(back.layout.raw.medium_store.front().permittivity, media.empty() ? 1.0 : 3.9, printed);
    }
}

}  // namespace
}  // namespace tolvar
