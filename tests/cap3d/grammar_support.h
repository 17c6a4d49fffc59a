#pragma once
// Helpers of the grammar-reader tests: read a layout through the loader with
// either reader and list everything the read stored, so two reads can be
// compared as text.
#include <algorithm>
#include <string>
#include <vector>

#include "cap3d/layout_loader.h"
#include "layout/circuit_layout.h"
#include "reader_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::testing_support {

constexpr int grammar_reader = 0;
constexpr int default_reader = 1;

inline std::string listing(const struct circuit_layout::raw& r);

// One read of a file through load_layout with the chosen reader.
struct loaded {
    configure settings;
    circuit_layout layout{&settings};
    bool ok = false;
    std::string failure;  // the text of the error that ended the read
    std::string errors;   // the error channel

    loaded(const std::string& path, int reader, const reader_options& options = {}) {
        settings.input.input_name = path;
        settings.layout.using_parser = reader;
        settings.layout.ncuts = options.ncuts;
        settings.floating.enable_floating = options.enable_floating;
        settings.layout.manhattan_approximation = options.manhattan_approximation;
        channel_capture error_channel(logger::error);
        channel_capture info_channel(logger::info);
        channel_capture warn_channel(logger::warn);
        try {
            ok = load_layout(layout);
        } catch (const sea::base_error& e) {
            failure = e.what();
        }
        errors = error_channel.text;
        // The layer-name list is process-wide: list it before another read.
        if (ok) list = listing(layout.raw);
    }
    std::string list;
};

inline std::string shape_text(const shape_t& s) {
    std::string text;
    sea::string_writer w(&text);
    if (s.cylinder()) {
        const cylinder_t& c = *s.cylinder();
        w("cylinder %.12g %.12g %.12g r %.12g h %.12g", c.x, c.y, c.z, c.radius, c.half_height);
    } else if (s.prism()) {
        const nprism_t& p = *s.prism();
        w("prism");
        for (std::size_t i = 0; i < p.count; ++i)
            w(" (%.12g, %.12g)", p.vertices[i].x().value, p.vertices[i].y().value);
        w(" z %.12g %.12g", p.z0.value, p.z1.value);
    } else {
        w("box (%.12g, %.12g, %.12g) (%.12g, %.12g, %.12g)", s.outer.min.x().value, s.outer.min.y().value,
          s.outer.min.z().value, s.outer.max.x().value, s.outer.max.y().value, s.outer.max.z().value);
    }
    return text;
}

// The raw listing of the layout (circuit_layout::printRaw) followed by what
// it leaves out: block names, layer ids and flags, exact shapes, block values,
// plate media, layer maps, the layer-name list, tasks and parameters. The
// sub-block flag is left out: the two readers set it differently. Whether a
// block continues the one before is listed: both cut a block into the same
// pieces.
inline std::string listing(const struct circuit_layout::raw& r) {
    std::string text;
    {
        channel_capture info(logger::info);
        circuit_layout::printRaw(r);
        text = info.text;
    }
    sea::string_writer w(&text);
    w("window boundary %d\n", r.window.boundary);
    for (const auto& p : r.plate_media)
        w("plate %s z_top %.12g diel %.12g\n", p.name.c_str(), p.z_top, p.diel);
    for (const medium_net& m : r.medium_store) {
        w("medium %s eps %.12g\n", m.name.c_str(), m.permittivity);
        for (const medium_block* b : m.blocks)
            w("  %s value %.12g\n", shape_text(b->shape).c_str(), b->value);
    }
    for (const wire_net& n : r.net_store) {
        w("net %s floating %d\n", n.name.c_str(), n.floating ? 1 : 0);
        for (const wire_block* b : n.blocks)
            w("  block %s layer %d floating %d continues %d owner %s %s\n", b->name.c_str(), b->layer,
              b->floating ? 1 : 0, b->continues_written_block ? 1 : 0, b->net ? b->net->name.c_str() : "-",
              shape_text(b->shape).c_str());
    }
    std::vector<std::string> sorted(r.tasks.begin(), r.tasks.end());
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& t : sorted) w("task %s\n", t.c_str());
    std::vector<std::pair<std::string, std::string>> types(r.layer_types.begin(), r.layer_types.end());
    std::sort(types.begin(), types.end());
    for (const auto& [name, type] : types) w("layer type %s %s\n", name.c_str(), type.c_str());
    for (const auto& [id, name] : r.layer_names) w("layer id %d %s\n", id, name.c_str());
    for (const std::string& name : r.wire_block_layer_names) w("layer list %s\n", name.c_str());
    w("parameters %.12g %.12g %.12g %.12g %.12g %.12g %.12g %d %d %d %d %.12g [%s] [%s]\n", r.c_ratio,
      r.b_ratio, r.b_net_ratio, r.self_precision, r.coupling_precision, r.blk_self_precision,
      r.blk_coupling_precision, r.thread_num, r.walk_type, r.seed, r.spice, r.outmincap, r.log_file.c_str(),
      r.out_file.c_str());
    return text;
}

}  // namespace tolvar::testing_support
