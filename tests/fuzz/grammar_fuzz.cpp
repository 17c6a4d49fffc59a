// libFuzzer harness of the grammar reader ("--using-parser 0"). Any bytes must
// give a layout or one of the reader's errors, never a read outside the input,
// a leak or a crash; and a second read of the same bytes in the same process
// must store the same layout (the reader's process-wide state is reset before
// each read). Not built by the regular build; run_cap3d_fuzz.sh builds and
// runs it with clang.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "cap3d/lex_yacc.h"
#include "layout/circuit_layout.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace {

using namespace tolvar;

struct outcome {
    std::string failure;
    std::string listing;
};

outcome read(const std::uint8_t* data, std::size_t size, const configure& settings) {
    outcome o;
    circuit_layout layout(&settings);
    std::deque<std::string> layer_names;
    // fmemopen refuses an empty buffer; one byte of white space reads alike.
    static const std::uint8_t space = ' ';
    std::unique_ptr<FILE, int (*)(FILE*)> in(
        fmemopen(const_cast<std::uint8_t*>(size ? data : &space), size ? size : 1, "rb"), &fclose);
    if (!in) std::abort();
    lex_yacc::yyraw = &layout.raw;
    lex_yacc::yylayer = &layer_names;
    lex_yacc::yyconfig = &settings;
    lex_yacc::yyin = in.get();
    try {
        lex_yacc::yyparse();
    } catch (const sea::fatal_error& e) {
        o.failure = e.what();
    }
    lex_yacc::yylex_destroy();
    lex_yacc::yyin = nullptr;

    logger& log = logger::instance();
    sea::string_writer text(&o.listing);
    sea::writer* saved = log.both[logger::info];
    log.both[logger::info] = &text;
    circuit_layout::printRaw(layout.raw);
    log.both[logger::info] = saved;
    const auto& r = layout.raw;
    text("%d %d %d %d %d %.17g %.17g %zu %zu %zu %s|%s|", r.window.boundary, r.seed, r.spice, r.thread_num,
         r.walk_type, r.self_precision, r.outmincap, r.tasks.size(), r.layer_names.size(),
         r.plate_media.size(), r.log_file.c_str(), r.out_file.c_str());
    for (const wire_block& b : r.block_store) text("%s:%d:%d ", b.name.c_str(), b.layer, b.convex_subblock);
    for (const std::string& n : layer_names) text("[%s]", n.c_str());
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        logger::instance().initialize(0, nullptr);  // every channel discards
        return true;
    }();
    (void)quiet;
    configure settings;
    // Two slabs at most keep a fuzzed side_tan from making many boxes.
    settings.layout.ncuts = 1 + static_cast<int>(size % 2);
    settings.layout.manhattan_approximation = size % 3 == 0;
    settings.floating.enable_floating = size % 5 != 0;

    const outcome first = read(data, size, settings);
    const outcome second = read(data, size, settings);
    if (first.failure != second.failure || first.listing != second.listing) {
        std::fprintf(stderr, "a second read differs: [%s] / [%s]\n%s\n----\n%s\n", first.failure.c_str(),
                     second.failure.c_str(), first.listing.c_str(), second.listing.c_str());
        std::abort();
    }
    return 0;
}
