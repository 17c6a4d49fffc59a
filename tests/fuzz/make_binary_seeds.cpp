// Writes a few binary CAP3D layouts into the directory given as the first
// argument, as starting points for the reader fuzzer: every record kind in
// both byte orders, pending blocks, polygons and a translation-worthy mix.
#include <string>

#include "common/cap3d_binary_writer.h"

using tolvar::testing_support::cap3d_binary_writer;

namespace {

// Builds one writer holding every record kind, with swapped handed to its constructor; main calls
// this once each way, so the two seed files carry the same records.
cap3d_binary_writer every_record(bool swapped) {
    cap3d_binary_writer w(swapped);
    // The chain runs window, plate medium, length, two layers, a record of kind 13, a parameter
    // block and a task, then a medium group and two conductor groups, each holding blocks and
    // polygons; its tail ends a conductor and a medium that were never begun and adds a block with
    // an empty name, so the reader also meets records outside any group.
    w.window(-5, -5, 0, 15, 15, 10, 1, "box")
        .plate_medium(2.0, 3.5f, "ox_plate")
        .length(2)
        .layer(0, 1, 1, 0.25, 0.5, "M1")
        .layer(1, 3, 2, 0.0, 0.0, "SUB")
        .record(13, "skipped")
        .parameter(w.items()
                       .number(1, 0.5f)
                       .number(4, 0.01f)
                       .seed(7)
                       .thread_num(2)
                       .spice(1)
                       .walk_type(2)
                       .file(12, "a.log")
                       .file(13, "a.out")
                       .number(14, 0.03f))
        .task("n1")
        .medium_begin(4.0f, "conf")
        .block(0, 0, 5, 1, 1, 1, 0, "m")
        .polygon(6, 1, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0, "mp")
        .medium_end(4.0f, "conf")
        .conductor_begin(false, "n1")
        .block(0, 0, 1, 2, 0.5, 0.25, 0, "w1")
        .polygon(3, 0.5, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 0, "ell")
        .conductor_end(false, "n1")
        .conductor_begin(true, "n2")
        .block(4, 4, 1, 1, 1, 1, 1, "w2")
        .conductor_end(true, "n2")
        .block(8, 8, 1, 1, 1, 1, 0, "lone")
        .polygon(1, 1, {{9, 9}, {10, 9}, {10, 10}}, 0, "tri")
        .conductor_end(false, "n3")
        .block(8, 8, 3, 1, 1, 1, 0, "")
        .medium_end(2.0f, "late");
    return w;
}

}  // namespace

// Without a directory argument nothing is written and the exit code is 1.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string dir = argv[1];
    // The first two seeds differ only in the swapped flag passed to every_record.
    every_record(false).save(dir + "/binary_every_record");
    every_record(true).save(dir + "/binary_every_record_swapped");
    // A third, minimal seed: one layer and one conductor holding a single block, written with the
    // writer's default constructor.
    cap3d_binary_writer small;
    small.layer(0, 1, 0, 0, 0, "M1")
        .conductor_begin(false, "a")
        .block(0, 0, 0, 1, 1, 1, 0, "b")
        .conductor_end(false, "a");
    small.save(dir + "/binary_small");
    return 0;
}
