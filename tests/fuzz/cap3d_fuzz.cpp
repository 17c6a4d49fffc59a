// libFuzzer harness of the CAP3D text reader: any bytes must give a result or
// a geometry error, never a read outside the input or a crash. Not built by
// the regular build; run_cap3d_fuzz.sh builds and runs it with clang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cap3d/cap3d_parser.h"
#include "layout/circuit_layout.h"
#include "layout/layer_names.h"
#include "support/errors.h"
#include "support/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvar;
    static const std::string path = [] {
        logger::instance().initialize(0, nullptr);  // quiet: every channel discards
        return "/tmp/tolvar_cap3d_fuzz_" + std::to_string(::getpid()) + ".cap3d";
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    _WIRE_BLOCK_LAYER_NAME_.clear();
    circuit_layout layout;
    // Small slice counts keep a fuzzed side_tan from making millions of boxes.
    Cap3dParser parser(layout.raw, 2, true, size % 2 == 0);
    try {
        parser.parse(path, "");
    } catch (const sea::fatal_error&) {
        // Geometry errors of polygon pieces end a read by design.
    }
    return 0;
}
