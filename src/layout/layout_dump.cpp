// The layout dump: the processed layout written back as tagged text in the
// dialect of the grammar reader (root "<brask>", closers of the form
// "[/window]"), optionally tiled into copies and turned about the z axis.
// Asking for a dump ends the run: a written dump ends it with status 1 after
// "dump layout finished.", a dump that could not be written with an error.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/distance.h"
#include "layout/circuit_layout.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

using preprocessing::channel;

namespace {

// The dump text, collected in a buffer that goes to the writer in large
// pieces. A dump of a large layout is millions of numbers: they are
// converted with std::to_chars, which gives the text of "%.12f" at a
// fraction of printf's cost.
class dump_text {
public:
    explicit dump_text(sea::writer& w) : w_(w) { buffer_.reserve(spill_size + 1024); }
    ~dump_text() { spill(); }
    dump_text(const dump_text&) = delete;
    dump_text& operator=(const dump_text&) = delete;

    dump_text& operator<<(const char* s) {
        buffer_ += s;
        return *this;
    }
    dump_text& operator<<(const std::string& s) {
        buffer_ += s;
        return *this;
    }
    // One number with twelve decimals.
    dump_text& operator<<(double v) {
        char digits[400];
        const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 12);
        buffer_.append(digits, r.ptr);
        if (buffer_.size() >= spill_size) spill();
        return *this;
    }
    void point(double x, double y, double z) { *this << "(" << x << ", " << y << ", " << z << ")"; }

private:
    static constexpr std::size_t spill_size = 1 << 16;

    void spill() {
        if (buffer_.empty()) return;
        w_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    sea::writer& w_;
    std::string buffer_;
};

void write_box_lines(dump_text& t, double x, double y, double z, double dx, double dy, double dz) {
    t << "\t\tbasepoint ";
    t.point(x, y, z);
    t << "\n\t\tv1 (" << dx << ", 0, 0)\n\t\tv2 (0, " << dy << ", 0)\n\t\thvector (0, 0, " << dz << ")\n";
}

// The head of a prism element up to the opening of its vertex line.
void open_poly(dump_text& t, double z0, double z1) {
    t << "\t<poly>\n\t\tbasepoint (0, 0, " << z0 << ")\n\t\tv1 (1,0,0)\n\t\tv2 (0,1,0)\n\t\thvector (0, 0, "
      << z1 - z0 << ")\n\t\t<coord>\n\t\t\t";
}

void close_poly(dump_text& t) { t << "\n\t\t[/coord]\n\t[/poly]\n"; }

void write_vertex(dump_text& t, const point2& p) { t << "(" << p.x().value << ", " << p.y().value << ") "; }

// The x-y frame of the dump: the identity for the plain dump, a turn about
// the z axis for the rotated one.
struct plan_frame {
    bool turned = false;
    double angle = 0.0;  // radians

    point2 operator()(const point2& p) const { return turned ? coord_transfer(p, angle) : p; }
};

void write_block(dump_text& t, const shape_t& shape, const plan_frame& frame) {
    visit_primitive(shape, overloaded{
                               [&](const cuboid_t&) {
                                   const cuboid_t& b = shape.outer;
                                   if (!frame.turned) {
                                       t << "\t<block>\n";
                                       write_box_lines(t, b.min.x(), b.min.y(), b.min.z(),
                                                       b.max.x() - b.min.x(), b.max.y() - b.min.y(),
                                                       b.max.z() - b.min.z());
                                       t << "\t[/block]\n";
                                       return;
                                   }
                                   // A turned box is no longer axis-aligned: it becomes a four-vertex prism.
                                   open_poly(t, b.min.z(), b.max.z());
                                   const point2 corners[4] = {{b.min.x(), b.min.y()},
                                                              {b.min.x(), b.max.y()},
                                                              {b.max.x(), b.max.y()},
                                                              {b.max.x(), b.min.y()}};
                                   for (const point2& c : corners) write_vertex(t, frame(c));
                                   close_poly(t);
                               },
                               [&](const cylinder_t& c) {
                                   const point2 centre = frame(point2{c.x, c.y});
                                   t << "\t<block>\n\t\tbasepoint ";
                                   t.point(centre.x(), centre.y(), c.z);
                                   t << "\n\t\tradius " << c.radius << "\n\t\theight " << 2.0 * c.half_height
                                     << "\n\t[/block]\n";
                               },
                               [&](const nprism_t& p) {
                                   open_poly(t, p.z0, p.z1);
                                   // Stored anticlockwise, listed from the last vertex to the first.
                                   const std::size_t n = std::min(p.count, nprism_t::max_vertices);
                                   for (std::size_t i = n; i-- > 0;) write_vertex(t, frame(p.vertices[i]));
                                   close_poly(t);
                               },
                           });
}

// The whole dump in the given frame: window, one medium per stratified layer
// over the window, the conductors, the task.
void write_layout(sea::writer& w, const circuit_layout& layout, const plan_frame& frame) {
    const cuboid_t& window = layout.raw.window.window;
    const double z0 = window.min.z(), z1 = window.max.z();
    double x0 = window.min.x(), y0 = window.min.y(), x1 = window.max.x(), y1 = window.max.y();
    if (frame.turned) {
        // The window of the turned dump is the bounding rectangle of the
        // turned window.
        const point2 corners[4] = {frame(point2{x0, y0}), frame(point2{x0, y1}), frame(point2{x1, y1}),
                                   frame(point2{x1, y0})};
        x0 = x1 = corners[0].x();
        y0 = y1 = corners[0].y();
        for (const point2& c : corners) {
            x0 = std::min(x0, c.x().value);
            y0 = std::min(y0, c.y().value);
            x1 = std::max(x1, c.x().value);
            y1 = std::max(y1, c.y().value);
        }
    }

    dump_text t(w);
    t << "<brask>\n<window>\n\tv1 ";
    t.point(x0, y0, z0);
    t << "\n\tv2 ";
    t.point(x0 + (x1 - x0), y0 + (y1 - y0), z0 + (z1 - z0));
    t << "\n[/window]\n";

    // The stack holds sentinel heights around its layers; layer k has the
    // permittivity eps[5 + k] and the top tops[6 + k] (1e9 for the highest).
    // Each layer is clipped to the window: a layer wholly below or above it
    // is left out, so no medium gets a negative or empty height.
    const dielectric_layers& stack = layout.layers;
    const std::size_t count = stack.eps.size() >= 10 ? stack.eps.size() - 10 : 0;
    double bottom = z0;
    for (std::size_t k = 0; k < count && 6 + k < stack.tops.size(); ++k) {
        const double top_height = stack.tops[6 + k];
        const double top = top_height < z1 - sea::epsilon ? top_height : z1;
        if (!(top - bottom > sea::epsilon)) continue;
        t << "<medium>\n\t<block>\n";
        write_box_lines(t, x0, y0, bottom, x1 - x0, y1 - y0, top - bottom);
        t << "\t[/block]\n\tdiel " << stack.eps[5 + k].value << "\n[/medium]\n";
        bottom = top;
    }

    for (const wire_net* net : layout.all_nets) {
        t << "<conductor>\n\tname " << net->name << "\n";
        if (net->floating) t << "\tfloating\n";
        for (const wire_block* b : net->blocks) write_block(t, b->shape, frame);
        t << "[/conductor]\n";
    }
    if (!layout.masters.empty())
        t << "<task>\n\t<capacitance>\n\t" << layout.masters.front()->name << "\n\t[/capacitance]\n[/task]\n";
    t << "[/brask]\n";
}

// Everything written to the dump stream must have reached it: a dump that
// lost text is an error, never a finished dump.
void check_dump_written(FILE* stream) {
    int reason = 0;
    if (sea::flush_and_check(stream, reason)) return;
    const std::string text = sea::format_message("ERROR: the layout dump could not be written: %s.",
                                                 reason != 0 ? std::strerror(reason) : "write error");
    channel(logger::error).write(text.c_str()).write('\n').flush();
    throw sea::file_error(text + "\n");
}

void flush_logger() {
    logger& log = logger::instance();
    for (int level = logger::debug; level <= logger::error; ++level)
        for (sea::writer* w : {log.both[level], log.console[level], log.log[level]})
            if (w) w->flush();
}

}  // namespace

void circuit_layout::write_dump(sea::writer& w) const { write_layout(w, *this, plan_frame{}); }

void circuit_layout::write_rotated_dump(sea::writer& w, double degrees) const {
    write_layout(w, *this, plan_frame{true, 3.1415926535898 * degrees / 180.0});
}

void circuit_layout::dump_rotate() {
    const configure& settings = preprocessing::settings_of(*this);
    FILE* stream = settings.output.dump_layout;
    if (!stream) return;
    sea::file_writer w(stream);
    write_rotated_dump(w, settings.output.dump_rotate_degree);
    w.flush();
}

void circuit_layout::tile_case() {
    const configure& settings = preprocessing::settings_of(*this);
    const int counts[3] = {settings.layout.dump_tile_nx, settings.layout.dump_tile_ny,
                           settings.layout.dump_tile_nz};
    const char* const words[3] = {"--dump-tile-nx", "--dump-tile-ny", "--dump-tile-nz"};
    channel(logger::debug)("tile layout, nx: %d ny: %d nz: %d", counts[0], counts[1], counts[2])
        .write('\n')
        .flush();
    // A count below 1 would leave a window whose maximum lies below its minimum.
    for (int a = 0; a < 3; ++a) {
        if (counts[a] >= 1) continue;
        const std::string text = sea::format_message(
            "ERROR: (User defined) %s is %d; every tile count must be at least 1.", words[a], counts[a]);
        channel(logger::error).write(text.c_str()).write('\n').flush();
        throw sea::fatal_error(text + "\n");
    }

    const cuboid_t& extended = raw.window.extended_box;
    const double pitch[3] = {extended.max.x() - extended.min.x(), extended.max.y() - extended.min.y(),
                             extended.max.z() - extended.min.z()};
    for (int a = 0; a < 3; ++a) raw.window.window.max.coord[a] += pitch[a] * (counts[a] - 1);

    const std::vector<wire_net*> sources = all_nets;
    long copy = 0;
    for (int ix = 0; ix < counts[0]; ++ix)
        for (int iy = 0; iy < counts[1]; ++iy)
            for (int iz = 0; iz < counts[2]; ++iz) {
                if (ix == 0 && iy == 0 && iz == 0) continue;
                const double dx = ix * pitch[0], dy = iy * pitch[1], dz = iz * pitch[2];
                for (const wire_net* source : sources) {
                    ++copy;
                    const std::string name = "tilex" + std::to_string(ix) + "x" + std::to_string(iy) + "x" +
                                             std::to_string(iz) + "xconductor" + std::to_string(copy);
                    wire_net& net = raw.net_store.emplace_back(name, source->floating);
                    all_nets.push_back(&net);
                    for (const wire_block* b : source->blocks) {
                        const shape_t shape = visit_primitive(
                            b->shape, overloaded{
                                          [&](cuboid_t c) {
                                              c.min = point3{c.min.x() + dx, c.min.y() + dy, c.min.z() + dz};
                                              c.max = point3{c.max.x() + dx, c.max.y() + dy, c.max.z() + dz};
                                              return shape_t(c);
                                          },
                                          [&](cylinder_t c) {
                                              c.x += dx;
                                              c.y += dy;
                                              c.z += dz;
                                              return shape_t(c);
                                          },
                                          [&](nprism_t p) {
                                              for (std::size_t i = 0;
                                                   i < std::min(p.count, nprism_t::max_vertices); ++i)
                                                  p.vertices[i] =
                                                      point2{p.vertices[i].x() + dx, p.vertices[i].y() + dy};
                                              p.z0 = p.z0 + dz;
                                              p.z1 = p.z1 + dz;
                                              return shape_t(p);
                                          },
                                      });
                        wire_block& copy_block = raw.block_store.emplace_back(b->name, shape, b->layer);
                        copy_block.net = &net;
                        all_blocks.push_back(&copy_block);
                        net.blocks.push_back(&copy_block);
                    }
                }
            }
}

void circuit_layout::dump() {
    const configure& settings = preprocessing::settings_of(*this);
    FILE* stream = settings.output.dump_layout;
    if (!stream) return;
    tile_case();
    if (settings.output.dump_rotate_degree != 0) {
        dump_rotate();
    } else {
        sea::file_writer w(stream);
        write_dump(w);
        w.flush();
    }
    check_dump_written(stream);

    const char* const text = "dump layout finished.\n";
    std::fputs(text, stdout);
    // The dump is the whole run: what the logger and the standard streams
    // hold goes out now, and the run unwinds to its top, which ends it with
    // status 1 and writes no report.
    flush_logger();
    std::fflush(nullptr);
    throw sea::run_end(text, 1);
}

}  // namespace tolvar
