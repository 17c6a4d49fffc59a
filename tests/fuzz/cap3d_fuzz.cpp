// libFuzzer harness of the CAP3D reader. Any bytes must give a result or a
// geometry error, never a read outside the input or a crash. Every input is
// read twice and the two results are compared: a text file in small chunks
// and in whole ones, since the layout must not depend on the chunk size; a
// binary file with and without its text translation, since the layout must
// not depend on the translation either. The input lives in an anonymous
// memory file, so the harness leaves no file behind. Not built by the
// regular build; run_cap3d_fuzz.sh builds and runs it with clang.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cap3d/cap3d_parser.h"
#include "layout/circuit_layout.h"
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

outcome read(const std::string& path, std::size_t chunk_size, bool approximate,
             const std::string& ascii = "") {
    outcome o;
    circuit_layout layout;
    // Two slices at most keep a fuzzed side_tan from making many boxes.
    Cap3dParser parser(layout.raw, 2, true, approximate);
    parser.set_chunk_size(chunk_size);
    try {
        o.ok = parser.parse(path, ascii);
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
    static const int fd = [] {
        logger::instance().initialize(0, nullptr);  // quiet: every channel discards
        return ::memfd_create("tolvar_cap3d_fuzz", 0);
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;

    const bool approximate = size % 2 == 0;
    const bool binary = size >= 12 && std::memcmp(data, "CAP3D_BINARY", 12) == 0;
    if (binary) {
        // Geometry errors of the binary form print on the standard output.
        outcome plain = read(path, Cap3dParser::CHUNK_SIZE, approximate);
        outcome translated = read(path, Cap3dParser::CHUNK_SIZE, approximate, "/dev/null");
        if (plain.ok != translated.ok || plain.geometry_error != translated.geometry_error ||
            plain.listing != translated.listing) {
            std::fprintf(stderr,
                         "the translation changes the layout: ok %d/%d, geometry %d/%d\n%s\n----\n%s\n",
                         plain.ok, translated.ok, plain.geometry_error, translated.geometry_error,
                         plain.listing.c_str(), translated.listing.c_str());
            std::abort();
        }
        return 0;
    }

    // The small chunks must hold the longest run of non-separator bytes: a
    // word longer than a chunk is refused by design.
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        run = Cap3dParser::isSeparator(static_cast<char>(data[i])) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    const std::size_t small = std::max<std::size_t>(longest + 2, size > 0 ? 2 + data[0] % 48 : 2);

    outcome whole = read(path, Cap3dParser::CHUNK_SIZE, approximate);
    outcome pieces = read(path, small, approximate);
    if (whole.ok != pieces.ok || whole.geometry_error != pieces.geometry_error ||
        whole.listing != pieces.listing) {
        std::fprintf(stderr, "chunk size %zu reads differently: ok %d/%d, geometry %d/%d\n%s\n----\n%s\n",
                     small, whole.ok, pieces.ok, whole.geometry_error, pieces.geometry_error,
                     whole.listing.c_str(), pieces.listing.c_str());
        std::abort();
    }
    return 0;
}
