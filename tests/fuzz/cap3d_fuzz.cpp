// libFuzzer harness of the CAP3D reader. Any bytes must give a result or a
// geometry error, never a read outside the input or a crash; and every input
// is read twice, in two ways that must give the same layout, result and
// error line. The build picks what the bytes are:
// - TOLVAR_FUZZ_MODE_text: a file as it is. Text is read in small chunks and
//   in whole ones, since the layout must not depend on the chunk size, and
//   through a pipe; a file that begins with the binary signature is read as
//   binary files are below.
// - TOLVAR_FUZZ_MODE_binary: the records of a binary file (the signature is
//   put in front unless the bytes begin with it). The file is read with and
//   without its text translation, which must not change the layout, and
//   through a pipe.
// - TOLVAR_FUZZ_MODE_segments: the body of a text layout (what lies between
//   "<cap3d>" and "</cap3d>" when the bytes hold them), repeated to a file of
//   at least 2 MiB, read in one pass and in segments on two threads.
// The input lives in an anonymous memory file, so the harness leaves no file
// behind. Not built by the regular build; run_cap3d_fuzz.sh builds and runs
// it with clang.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    long line = 0;
    std::string listing;
};

struct read_options {
    std::size_t chunk_size = Cap3dParser::CHUNK_SIZE;
    std::string ascii;  // the translation of a binary file, when not empty
    int threads = 1;
    std::size_t segment_size = Cap3dParser::SEGMENT_SIZE;
    // Bytes to read through a pipe, as a stream that cannot seek, instead of
    // the file at the path (which still names it).
    const std::string* piped = nullptr;
};

outcome read(const std::string& path, bool approximate, const read_options& options) {
    outcome o;
    circuit_layout layout;
    // Two slices at most keep a fuzzed side_tan from making many boxes.
    Cap3dParser parser(layout.raw, 2, true, approximate);
    parser.set_chunk_size(options.chunk_size);
    parser.set_threads(options.threads);
    parser.set_segment_size(options.segment_size);
    try {
        if (options.piped && options.piped->size() <= 65536) {
            // Such an input fits in a pipe's buffer: all is written before the
            // read.
            int ends[2];
            if (::pipe(ends) != 0) std::abort();
            const std::string& bytes = *options.piped;
            if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                std::abort();
            ::close(ends[1]);
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fdopen(ends[0], "rb"), &std::fclose);
            if (!stream) std::abort();
            o.ok = parser.parse(stream.get(), path, options.ascii);
        } else {
            o.ok = parser.parse(path, options.ascii);
        }
    } catch (const sea::fatal_error&) {
        o.geometry_error = true;  // geometry errors of polygon pieces end a read by design
    }
    o.line = parser.error_line();
    if (o.ok) {
        logger& log = logger::instance();
        sea::string_writer text(&o.listing);
        sea::writer* saved = log.both[logger::info];
        log.both[logger::info] = &text;
        circuit_layout::printRaw(layout.raw);
        log.both[logger::info] = saved;
        const auto& r = layout.raw;
        text("%d %d %d %d %d %.17g %.17g %zu %zu %zu %s|%s|", r.window.boundary, r.seed, r.spice,
             r.thread_num, r.walk_type, r.self_precision, r.outmincap, r.tasks.size(), r.layer_names.size(),
             r.plate_media.size(), r.log_file.c_str(), r.out_file.c_str());
        for (const wire_block& b : r.block_store) text("%s:%d ", b.name.c_str(), b.layer);
    }
    return o;
}

// Stops the fuzzer when two reads of one input differ.
void compare(const char* how, const outcome& a, const outcome& b) {
    if (a.ok == b.ok && a.geometry_error == b.geometry_error && a.line == b.line && a.listing == b.listing)
        return;
    std::fprintf(stderr, "%s reads differently: ok %d/%d, geometry %d/%d, line %ld/%ld\n%s\n----\n%s\n", how,
                 a.ok, b.ok, a.geometry_error, b.geometry_error, a.line, b.line, a.listing.c_str(),
                 b.listing.c_str());
    std::abort();
}

// Puts `bytes` into the memory file; false when it cannot.
bool store(int fd, const void* bytes, std::size_t size) {
    return fd >= 0 && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size);
}

// A binary file read with and without its translation, and through a pipe.
[[maybe_unused]] void read_binary(const std::string& path, const std::string& bytes, bool approximate) {
    // Geometry errors of the binary form print on the standard output.
    read_options translated;
    translated.ascii = "/dev/null";
    read_options piped;
    piped.piped = &bytes;
    const outcome plain = read(path, approximate, {});
    compare("the translation", plain, read(path, approximate, translated));
    compare("a pipe", plain, read(path, approximate, piped));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = [] {
        logger::instance().initialize(0, nullptr);  // quiet: every channel discards
        return ::memfd_create("tolvar_cap3d_fuzz", 0);
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const bool approximate = size % 2 == 0;
    [[maybe_unused]] const bool signed_binary = size >= 12 && std::memcmp(data, "CAP3D_BINARY", 12) == 0;

#if defined(TOLVAR_FUZZ_MODE_binary)
    std::string file(reinterpret_cast<const char*>(data), size);
    if (!signed_binary) file.insert(0, "CAP3D_BINARY");
    if (!store(fd, file.data(), file.size())) return 0;
    read_binary(path, file, approximate);
#elif defined(TOLVAR_FUZZ_MODE_segments)
    // The body, repeated to at least two segments of the default size; the
    // first byte picks smaller segments, up to 16 of them.
    std::string body(reinterpret_cast<const char*>(data), size);
    const std::size_t open = body.find("<cap3d>");
    if (open != std::string::npos) {
        const std::size_t close = body.rfind("</cap3d>");
        body = body.substr(
            open + 7, close == std::string::npos || close < open + 7 ? std::string::npos : close - open - 7);
    }
    body += '\n';
    const std::size_t least = 2 * Cap3dParser::SEGMENT_SIZE;
    std::string file = "<cap3d>\n";
    file.reserve(least + body.size() + 16);
    while (file.size() < least) file += body;
    file += "</cap3d>\n";
    if (!store(fd, file.data(), file.size())) return 0;
    read_options segmented;
    segmented.threads = 2;
    segmented.segment_size = least / (2 + (size > 0 ? data[0] % 15 : 0));
    compare("the segmented read", read(path, approximate, {}), read(path, approximate, segmented));
#else
    if (!store(fd, data, size)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (signed_binary) {
        read_binary(path, bytes, approximate);
        return 0;
    }
    // The small chunks must hold the longest run of non-separator bytes: a
    // word longer than a chunk is refused by design.
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        run = Cap3dParser::isSeparator(static_cast<char>(data[i])) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    read_options pieces;
    pieces.chunk_size = std::max<std::size_t>(longest + 2, size > 0 ? 2 + data[0] % 48 : 2);
    const outcome whole = read(path, approximate, {});
    compare("a small chunk size", whole, read(path, approximate, pieces));
    // Through a pipe, in the small chunks: what a chunk leaves for the next
    // is kept, not read again, and lines are counted on the way.
    pieces.piped = &bytes;
    compare("a pipe", whole, read(path, approximate, pieces));
#endif
    return 0;
}
