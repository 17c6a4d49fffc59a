#include "cap3d/layout_loader.h"

#include <cstdio>
#include <memory>

#include "cap3d/cap3d_parser.h"
#include "cap3d/lex_yacc.h"
#include "layout/layout_pipeline.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

// The grammar reader reads the stream the run opened for "-f" (the shared one
// when the run does not use its own), or the named file when no stream is
// open. Its failures leave as sea::fatal_error with their own texts.
bool read_with_grammar(circuit_layout& layout, const configure& settings) {
    std::FILE* stream =
        settings.use_input_file ? settings.input.input_file : settings.input.shared_input.get();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, &std::fclose);
    if (stream == nullptr) {
        opened.reset(std::fopen(settings.input.input_name.c_str(), "rb"));
        if (!opened) {
            (*logger::instance().both[logger::error])("ERROR: Failed to open \"%s\".",
                                                      settings.input.input_name.c_str())
                .write('\n')
                .flush();
            throw sea::input_error("ERROR: Failed to parse cap3d file.\n", settings.input.input_name, 0);
        }
        stream = opened.get();
    }
    lex_yacc::yyraw = &layout.raw;
    lex_yacc::yylayer = &layout.raw.wire_block_layer_names;
    lex_yacc::yyconfig = &settings;
    lex_yacc::yyin = stream;
    struct scanner_release {
        ~scanner_release() {
            lex_yacc::yylex_destroy();
            lex_yacc::yyin = nullptr;
        }
    } release;
    try {
        lex_yacc::yyparse();
    } catch (const sea::input_error&) {
        throw;
    } catch (const sea::fatal_error& e) {
        // The scanner still holds the line it reached.
        throw sea::input_error(e.what(), settings.input.input_name, lex_yacc::yylineno);
    }
    return true;
}

}  // namespace

bool load_layout(circuit_layout& layout) {
    static const configure defaults;
    const configure& settings = layout.config ? *layout.config : defaults;

    // A file without a window leaves it inside out; the window step then
    // generates one around the conductors.
    circuit_layout::window_def& win = layout.raw.window;
    win.boundary = 0;
    win.window.min = point3{1e9, 1e9, 1e9};
    win.window.max = point3{-1e9, -1e9, -1e9};

    // Names left by an earlier load into the same layout would stop its ids
    // from being filled from its own layers.
    layout.raw.wire_block_layer_names.clear();
    if (settings.layout.using_parser == 0) return read_with_grammar(layout, settings);

    Cap3dParser parser(layout.raw, settings.layout.ncuts, settings.floating.enable_floating,
                       settings.layout.manhattan_approximation);
    // The layout's own thread count is not known before it is read.
    parser.set_threads(settings.spacemgr.thread_num);
    // The stream the run opened for "-f" is read when there is one: a pipe
    // or FIFO cannot be opened a second time for what it already gave.
    std::FILE* stream =
        settings.use_input_file ? settings.input.input_file : settings.input.shared_input.get();
    const bool read = stream ? parser.parse(stream, settings.input.input_name, settings.output.ascii_cap3d)
                             : parser.parse(settings.input.input_name, settings.output.ascii_cap3d);
    if (!read)
        throw sea::input_error("ERROR: Failed to parse cap3d file.\n", parser.error_file(),
                               parser.error_line());
    if (parser.binary() && parser.result() && !settings.output.ascii_cap3d.empty()) {
        (*logger::instance().both[logger::info])("Translate binary cap3d to ascii cap3d successfully.\n")
            .flush();
        return false;
    }
    return true;
}

bool run_layout_pipeline(circuit_layout& layout, const result_printer& printer) {
    if (!load_layout(layout)) return false;
    run_preprocessing(layout, printer);
    return true;
}

}  // namespace tolvar
