// libFuzzer harness of the CAP3D text reader. Any bytes must give a result or
// a geometry error, never a read outside the input or a crash; and the layout
// read must not depend on the chunk size, so every input is read twice, in
// small chunks and in whole ones, and the two results are compared. Not built
// by the regular build; run_cap3d_fuzz.sh builds and runs it with clang.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cap3d/cap3d_parser.h"
#include "layout/circuit_layout.h"
#include "layout/layer_names.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace {

using namespace tolvar;

struct outcome {
    bool ok = false;
    bool geometry_error = false;
    std::string listing;
};

outcome read(const std::string& path, std::size_t chunk_size, bool approximate) {
    outcome o;
    _WIRE_BLOCK_LAYER_NAME_.clear();
    circuit_layout layout;
    // Two slices at most keep a fuzzed side_tan from making many boxes.
    Cap3dParser parser(layout.raw, 2, true, approximate);
    parser.set_chunk_size(chunk_size);
    try {
        o.ok = parser.parse(path, "");
    } catch (const sea::fatal_error&) {
        o.geometry_error = true;  // geometry errors of polygon pieces end a read by design
    }
    if (o.ok) {
        logger& log = logger::instance();
        sea::string_writer text(&o.listing);
        sea::writer* saved = log.both[logger::info];
        log.both[logger::info] = &text;
        circuit_layout::printRaw(layout.raw);
        log.both[logger::info] = saved;
        const auto& r = layout.raw;
        text("%d %d %d %d %d %.17g %.17g %zu %zu %zu %s|%s|", r.window.boundary, r.seed, r.spice, r.thread_num,
             r.walk_type, r.self_precision, r.outmincap, r.tasks.size(), r.layer_names.size(), r.plate_media.size(),
             r.log_file.c_str(), r.out_file.c_str());
        for (const wire_block& b : r.block_store) text("%s:%d ", b.name.c_str(), b.layer);
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The layout file of each input; removed when the fuzzer ends.
    struct scratch_layout {
        std::string path;
        ~scratch_layout() { std::remove(path.c_str()); }
    };
    static const scratch_layout layout_file = [] {
        logger::instance().initialize(0, nullptr);  // quiet: every channel discards
        return scratch_layout{"/tmp/tolvar_cap3d_fuzz_" + std::to_string(::getpid()) + ".cap3d"};
    }();
    const std::string& path = layout_file.path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The small chunks must hold the longest run of non-separator bytes: a
    // word longer than a chunk is refused by design.
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        run = Cap3dParser::isSeparator(static_cast<char>(data[i])) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    const std::size_t small = std::max<std::size_t>(longest + 2, size > 0 ? 2 + data[0] % 48 : 2);
    const bool approximate = size % 2 == 0;

    outcome whole = read(path, Cap3dParser::CHUNK_SIZE, approximate);
    outcome pieces = read(path, small, approximate);
    if (whole.ok != pieces.ok || whole.geometry_error != pieces.geometry_error || whole.listing != pieces.listing) {
        std::fprintf(stderr, "chunk size %zu reads differently: ok %d/%d, geometry %d/%d\n%s\n----\n%s\n", small,
                     whole.ok, pieces.ok, whole.geometry_error, pieces.geometry_error, whole.listing.c_str(),
                     pieces.listing.c_str());
        std::abort();
    }
    return 0;
}
