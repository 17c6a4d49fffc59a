#include "cap3d/layout_loader.h"

#include "cap3d/cap3d_parser.h"
#include "layout/layer_names.h"
#include "layout/layout_pipeline.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

bool load_layout(circuit_layout& layout) {
    static const configure defaults;
    const configure& settings = layout.config ? *layout.config : defaults;

    // A file without a window leaves it inside out; the window step then
    // generates one around the conductors.
    circuit_layout::window_def& win = layout.raw.window;
    win.boundary = 0;
    win.window.min = point3{1e9, 1e9, 1e9};
    win.window.max = point3{-1e9, -1e9, -1e9};

    if (settings.layout.using_parser == 0) {
        (*logger::instance().both[logger::error])(
            "ERROR: (parameter) The grammar reader (--using-parser 0) is not part of this version; use the "
            "default "
            "reader.")
            .write('\n')
            .flush();
        throw sea::fatal_error("ERROR: Failed to parse cap3d file.\n");
    }

    // The layer-name list is process-wide; names left by an earlier load would
    // stop this layout's ids from being filled from its own layers.
    _WIRE_BLOCK_LAYER_NAME_.clear();
    Cap3dParser parser(layout.raw, settings.layout.ncuts, settings.floating.enable_floating,
                       settings.layout.manhattan_approximation);
    if (!parser.parse(settings.input.input_name, settings.output.ascii_cap3d))
        throw sea::fatal_error("ERROR: Failed to parse cap3d file.\n");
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
