/*
 * Builds a CAP3D benchmark layout of crossing wire layers over a ground plane. plan_layout checks
 * the settings and derives wires per layer, segments per wire, net and block counts and the square
 * extent. write_layout calls it first, then streams the window, the dielectric layers, the ground
 * block, one conductor per wire made of segment blocks, the optional parameters and a task naming
 * the masters. The `text` buffer formats numbers with to_chars and is written out and cleared per
 * wire, so it holds one conductor at a time. write_layout_file wraps this for a file and checks
 * the stream after flushing.
 */
#include "layout_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tolvar::bench {

namespace {

// Appends numbers and text to a line buffer; ten significant digits keep a
// coordinate exact to far below the walks' 1e-4 resolution at any size.
struct text {
    std::string s;

    text& operator<<(const char* t) {
        s += t;
        return *this;
    }
    text& operator<<(const std::string& t) {
        s += t;
        return *this;
    }
    text& operator<<(double v) {
        char digits[32];
        // General format at ten significant digits writes the shortest form that fits, e.g. 0.25
        // as "0.25" and 1e-5 as "1e-05".
        auto const r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 10);
        s.append(digits, r.ptr);
        return *this;
    }
    text& operator<<(long long v) {
        char digits[24];
        auto const r = std::to_chars(digits, digits + sizeof digits, v);
        s.append(digits, r.ptr);
        return *this;
    }
    text& operator<<(int v) { return *this << static_cast<long long>(v); }
};

// Gives names such as "L1W3"; the task section rebuilds them from a flat net index, so both must
// use this one function.
std::string net_name(int layer, int wire) {
    text t;
    t << "L" << layer << "W" << wire;
    return t.s;
}

// Bottom of wire layer k.
double wire_bottom(const layout_settings& s, int k) {
    // With the defaults (ground 0.4, gap 0.8, thickness 0.5), k = 0 gives 1.2 and k = 1 gives 2.5.
    return s.ground_thickness + s.gap + k * (s.thickness + s.gap);
}

}  // namespace

layout_summary plan_layout(const layout_settings& s) {
    if (s.wire_layers < 1) throw std::invalid_argument("at least one wire layer is needed");
    if (!(s.pitch > 0) || !(s.width > 0) || !(s.width < s.pitch))
        throw std::invalid_argument("the wire width must be above 0 and below the pitch");
    if (!(s.thickness > 0) || !(s.gap > 0) || !(s.ground_thickness > 0))
        throw std::invalid_argument("thicknesses and gaps must be above 0");
    if (s.stack.empty()) throw std::invalid_argument("the dielectric stack needs a permittivity");
    for (double eps : s.stack)
        if (!(eps > 0)) throw std::invalid_argument("permittivities must be above 0");
    layout_summary m;
    // The ground plane is one block, so it is left out; the defaults (1000 blocks, 2 layers) give
    // 499 by integer division.
    long long const per_layer = (s.blocks - 1) / s.wire_layers;
    if (s.wires_per_layer > 0) {
        m.wires_per_layer = s.wires_per_layer;
    } else {
        // About square, with enough wires to give every master its own.
        m.wires_per_layer = static_cast<int>(std::lround(std::sqrt(static_cast<double>(per_layer))));
        m.wires_per_layer = std::max(m.wires_per_layer, (s.masters + s.wire_layers - 1) / s.wire_layers);
        m.wires_per_layer = std::max(m.wires_per_layer, 1);
    }
    m.segments_per_wire =
        s.segments_per_wire > 0
            ? s.segments_per_wire
            : static_cast<int>(std::lround(static_cast<double>(per_layer) / m.wires_per_layer));
    if (m.segments_per_wire < 1) m.segments_per_wire = 1;
    m.nets = s.wire_layers * m.wires_per_layer;
    m.blocks = 1 + static_cast<long long>(m.nets) * m.segments_per_wire;
    // Checked only now, because the upper bound is the net count just derived.
    if (s.masters < 1 || s.masters > m.nets) {
        text t;
        t << "the master count must be between 1 and the number of wires (" << m.nets << ")";
        throw std::invalid_argument(t.s);
    }
    m.masters = s.masters;
    m.extent = m.wires_per_layer * s.pitch;
    return m;
}

layout_summary write_layout(std::ostream& out, const layout_settings& s) {
    layout_summary const m = plan_layout(s);
    // The window reaches two pitches past the wires on each side in x and y, and three gaps above
    // the top wires.
    double const margin = 2 * s.pitch;
    double const lo = -margin, hi = m.extent + margin;
    double const top_wires = wire_bottom(s, s.wire_layers - 1) + s.thickness;
    double const window_top = top_wires + 3 * s.gap;

    text t;
    t << "<cap3d>\n<window> name generated v1(" << lo << ", " << lo << ", 0) v2(" << hi << ", " << hi << ", "
      << window_top << ") neumann </window>\n";
    // One dielectric layer round each wire layer, its top halfway up the gap
    // above the wires, and one more up to the window's top.
    for (int k = 0; k <= s.wire_layers; ++k) {
        // With the defaults, layer 0 tops out at 1.2 + 0.5 + 0.4 = 2.1; a stack shorter than the
        // layer count is reused cyclically.
        double const z_top = k < s.wire_layers ? wire_bottom(s, k) + s.thickness + 0.5 * s.gap : window_top;
        t << "<plate_medium> name d" << k << " diel " << s.stack[static_cast<std::size_t>(k) % s.stack.size()]
          << " z_top " << z_top << " </plate_medium>\n";
    }
    t << "<conductor> name GROUND\n  <block> name ground basepoint(" << lo << ", " << lo << ", 0) v1("
      << hi - lo << ", 0, 0) v2(0, " << hi - lo << ", 0) hvector(0, 0, " << s.ground_thickness
      << ") </block>\n</conductor>\n";
    out << t.s;

    // Segments tile the whole extent with no gaps, so neighbouring blocks of one wire touch.
    double const segment = m.extent / m.segments_per_wire;
    for (int k = 0; k < s.wire_layers; ++k) {
        bool const along_x = k % 2 == 0;
        double const z = wire_bottom(s, k);
        for (int j = 0; j < m.wires_per_layer; ++j) {
            t.s.clear();
            std::string const net = net_name(k, j);
            // Centres the wire in its pitch cell: pitch 1, width 0.5 and j = 0 give an offset of
            // 0.25.
            double const across = j * s.pitch + 0.5 * (s.pitch - s.width);
            t << "<conductor> name " << net << "\n";
            for (int i = 0; i < m.segments_per_wire; ++i) {
                double const along = i * segment;
                double const x = along_x ? along : across, y = along_x ? across : along;
                double const dx = along_x ? segment : s.width, dy = along_x ? s.width : segment;
                t << "  <block> name " << net << "S" << i << " basepoint(" << x << ", " << y << ", " << z
                  << ") v1(" << dx << ", 0, 0) v2(0, " << dy << ", 0) hvector(0, 0, " << s.thickness
                  << ") </block>\n";
            }
            t << "</conductor>\n";
            out << t.s;
        }
    }

    t.s.clear();
    // The parameter element is written only when it has something in it.
    if (s.self_precision > 0 || s.seed > 0) {
        t << "<parameter>";
        if (s.self_precision > 0) t << " self-precision " << s.self_precision;
        if (s.seed > 0) t << " seed " << static_cast<long long>(s.seed);
        t << " </parameter>\n";
    }
    t << "<task>\n";
    for (int i = 0; i < m.masters; ++i) {
        // Evenly spread over the nets, which run layer by layer.
        long long const index = static_cast<long long>(i) * m.nets / m.masters;
        t << "  <capacitance> "
          << net_name(static_cast<int>(index / m.wires_per_layer),
                      static_cast<int>(index % m.wires_per_layer))
          << " </capacitance>\n";
    }
    t << "</task>\n</cap3d>\n";
    out << t.s;
    return m;
}

layout_summary write_layout_file(const std::string& path, const layout_settings& s) {
    // Binary mode keeps "\n" untranslated; trunc replaces any earlier file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot open " + path + " for writing");
    layout_summary const m = write_layout(out, s);
    // Flushing first makes buffered write failures show up in the state check below.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
    return m;
}

}  // namespace tolvar::bench
