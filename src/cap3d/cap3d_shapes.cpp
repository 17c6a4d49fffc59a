// The <block> and <poly> elements of the text form: boxes, boxes with sloped
// side walls as stacked slices, vertical cylinders and polygon prisms, put
// into the pending lists of the open medium or conductor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cap3d/cap3d_parser.h"
#include "cap3d/polygon_pieces.h"
#include "geometry/convex_decomposition.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

bool equal(const char* word, const char* text) { return word[0] == text[0] && std::strcmp(word, text) == 0; }

// Half side of the square with the area of a disc of radius 1: sqrt(pi) / 2.
constexpr double disc_square_half_side = 0.886226925452759;

shape_t box_shape(double x0, double y0, double z0, double x1, double y1, double z1) {
    return shape_t(cuboid_t{point3{x0, y0, z0}, point3{x1, y1, z1}});
}

// The three edge vectors of a box as the file gives them: "v1", "v2",
// "hvector", in this order.
using edge_vectors = double[3][3];

// The extents of the axis-aligned box that three edge vectors describe. Each
// vector is matched to the axis it runs along; the matching is the one whose
// product of matched components is largest, so the vectors may come in any
// order. A negative extent is kept: the box spans from the other corner.
struct box_reading {
    double extent[3] = {0.0, 0.0, 0.0};
    bool skewed = false;  // a component off its vector's axis is not zero
    bool flat = false;    // some axis gets no extent
};

box_reading read_box(const edge_vectors& v) {
    static constexpr int orders[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    const int* best = orders[0];
    double best_volume = -1.0;
    for (const auto& order : orders) {
        const double volume =
            std::fabs(v[0][order[0]]) * std::fabs(v[1][order[1]]) * std::fabs(v[2][order[2]]);
        if (volume > best_volume) {
            best_volume = volume;
            best = order;
        }
    }
    box_reading r;
    r.flat = !(best_volume > 0.0);
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) {
            if (a == best[i])
                r.extent[a] = v[i][a];
            else if (v[i][a] != 0.0)
                r.skewed = true;
        }
    return r;
}

// The three vectors as read, for messages.
void write_vectors(sea::writer& w, const edge_vectors& v) {
    w("v1(%g, %g, %g) v2(%g, %g, %g) hvector(%g, %g, %g)", v[0][0], v[0][1], v[0][2], v[1][0], v[1][1],
      v[1][2], v[2][0], v[2][1], v[2][2]);
}

// The lower end of a span given by its start and a signed extent.
double span_low(double start, double extent) { return extent < 0.0 ? start + extent : start; }

// Writes a geometry error about one polygon piece and ends the read.
[[noreturn]] void piece_error(const char* message, const nprism_large_t& piece) {
    logger& log = logger::instance();
    if (log.both[logger::error]) (*log.both[logger::error])("%s", message).flush();
    if (log.both[logger::info]) {
        piece.write_to(*log.both[logger::info]);
        log.both[logger::info]->write('\n').flush();
    }
    throw sea::fatal_error("GEOMETRY ERROR. \n");
}

}  // namespace

template <class OwnWord>
bool Cap3dParser::parseShapeWords(unsigned& index, const char* closing, shape_words& common,
                                  OwnWord&& own_word) {
    for (; index < words_.size(); ++index) {
        const char* w = words_[index];
        if (equal(w, closing)) break;
        if (equal(w, "name")) {
            const char* value = nullptr;
            if (!nextWord(index, value)) return false;
            common.name = value;
        } else if (equal(w, "basepoint")) {
            if (!nextNumber(index, common.x0) || !nextNumber(index, common.y0) ||
                !nextNumber(index, common.z0))
                return false;
        } else if (equal(w, "side_tan")) {
            if (!nextNumber(index, common.side_tan)) return false;
        } else if (equal(w, "layer")) {
            if (!nextInteger(index, -1, INT16_MAX, common.layer)) return false;
        } else if (!own_word(w)) {
            return false;
        }
    }
    if (index >= words_.size()) return endOfWords();
    return true;
}

bool Cap3dParser::parseBlock(unsigned& index) {
    shape_words common;
    edge_vectors vectors = {};  // "v1", "v2", "hvector" as read
    double radius = -1.0;
    double half_height = -1.0;
    bool height_given = false;
    const bool in_conductor = state_ & conductor_bit;
    const bool read = parseShapeWords(index, "</block>", common, [&](const char* w) {
        if (equal(w, "v1") || equal(w, "v2") || equal(w, "hvector")) {
            double* vector = vectors[w[0] == 'h' ? 2 : w[1] - '1'];
            return nextNumber(index, vector[0]) && nextNumber(index, vector[1]) &&
                   nextNumber(index, vector[2]);
        }
        if (equal(w, "rho")) {
            if (!in_conductor) return syntaxError("rho");
            return skipWords(index, 1);
        }
        if (equal(w, "radius")) {
            if (!in_conductor) return syntaxError("radius");
            return nextNumber(index, radius);
        }
        if (equal(w, "height")) {
            if (!in_conductor) return syntaxError("height");
            double height = 0.0;
            if (!nextNumber(index, height)) return false;
            half_height = height * 0.5;
            height_given = true;
            return true;
        }
        return unknownWord(w, "block");
    });
    if (!read) return false;
    const auto& [name, base_x, base_y, base_z, side_tan, layer] = common;
    if (!(state_ & (medium_bit | conductor_bit))) return syntaxError("</block>");

    const bool has_radius = (state_ & conductor_bit) && !(std::abs(radius + 1.0) < 1e-10);
    double x0 = base_x, y0 = base_y, z0 = base_z;
    double dx = 0.0, dy = 0.0, dz = 0.0;
    if (!has_radius) {
        const box_reading box = read_box(vectors);
        if (box.flat) {
            if (sea::writer* w = channel(logger::error)) {
                (*w)("ERROR: (Geometry) block \"%s\" has a zero extent: ", name.c_str());
                write_vectors(*w, vectors);
                w->write(".").write('\n').flush();
            }
            return false;
        }
        if (box.skewed) {
            if (ahead_) return false;
            if (sea::writer* w = channel(logger::warn)) {
                (*w)("WARNING: (Geometry) block \"%s\" is not an axis-aligned box: ", name.c_str());
                write_vectors(*w, vectors);
                (*w)("; it is read as the box of extents %g, %g and %g along x, y and z.",
                     std::fabs(box.extent[0]), std::fabs(box.extent[1]), std::fabs(box.extent[2]))
                    .write('\n')
                    .flush();
            }
        }
        // A negative extent spans the same box from its other corner.
        x0 = span_low(base_x, box.extent[0]);
        y0 = span_low(base_y, box.extent[1]);
        z0 = span_low(base_z, box.extent[2]);
        dx = std::fabs(box.extent[0]);
        dy = std::fabs(box.extent[1]);
        dz = std::fabs(box.extent[2]);
    }

    const auto layer_id = static_cast<std::int16_t>(layer);
    if (state_ & medium_bit) {
        // In a medium the slope is carried as the block's value only.
        pend(box_shape(x0, y0, z0, x0 + dx, y0 + dy, z0 + dz), name, layer_id, side_tan);
        return true;
    }
    if (!has_radius && side_tan == 0.0) {
        pend(box_shape(x0, y0, z0, x0 + dx, y0 + dy, z0 + dz), name, layer_id, 0.0);
    } else if (!has_radius) {
        // Sloped side walls: ncuts stacked slices, each inset by side_tan
        // times (mid-height of the block - mid-height of the slice), so the
        // given width holds at mid-height.
        const int n = ncuts_;
        for (int j = 1; j <= n; ++j) {
            const double zlo = z0 + (j - 1) * dz / n;
            const double zhi = zlo + dz / n;
            const double inset = (n - 2 * j + 1) * dz * side_tan / (2.0 * n);
            pend(box_shape(x0 + inset, y0 + inset, zlo, x0 + dx - inset, y0 + dy - inset, zhi), name,
                 layer_id, 0.0, false, j > 1);
        }
    } else {
        if (!height_given) return syntaxError("</block>", "A cylinder needs its \"height\".");
        // A negative height spans the same cylinder: the basepoint is its middle.
        half_height = std::fabs(half_height);
        if (!(radius > 0.0) || half_height == 0.0) {
            if (sea::writer* w = channel(logger::error))
                (*w)("ERROR: (Geometry) block \"%s\" has a zero extent: radius %g height %g.", name.c_str(),
                     radius, 2.0 * half_height)
                    .write('\n')
                    .flush();
            return false;
        }
        if (manhattan_approximation_) {
            // The square of the disc's area about the centre.
            const double s = radius * disc_square_half_side;
            pend(box_shape(x0 - s, y0 - s, z0 - half_height, x0 + s, y0 + s, z0 + half_height), name,
                 layer_id, 0.0);
        } else {
            // The basepoint is the middle of the cylinder, not its bottom.
            pend(shape_t(cylinder_t{x0, y0, z0, radius, half_height}), name, layer_id, 0.0);
        }
    }
    return true;
}

bool Cap3dParser::parsePoly(unsigned& index) {
    shape_words common;
    double height[3] = {0.0, 0.0, 0.0};  // "hvector" as read; its third number is the height
    std::vector<double> coords;
    const bool in_conductor = state_ & conductor_bit;
    const bool read = parseShapeWords(index, "</poly>", common, [&](const char* w) {
        if (equal(w, "v1") || equal(w, "v2")) return skipWords(index, 3);
        if (equal(w, "hvector"))
            return nextNumber(index, height[0]) && nextNumber(index, height[1]) &&
                   nextNumber(index, height[2]);
        if (equal(w, "<coord>")) {
            // Several vertex lists in one polygon are joined.
            for (;;) {
                const char* value = nullptr;
                if (!nextWord(index, value)) return false;
                if (equal(value, "</coord>")) break;
                if (isTag(value)) return unclosedError(value, "coord");
                double number = 0.0;
                if (!toNumber(value, number)) return false;
                coords.push_back(number);
            }
            if (coords.size() % 2 != 0) return syntaxError("</coord>");
            return true;
        }
        if (equal(w, "rho") && in_conductor) return skipWords(index, 1);
        return unknownWord(w, "poly");
    });
    if (!read) return false;
    const auto& [name, x0, y0, base_z, side_tan, layer] = common;
    if (!(state_ & (medium_bit | conductor_bit))) return true;  // a polygon outside both adds nothing

    // A prism is vertical: only the height counts, and a negative height
    // spans the same prism from its top.
    if (height[2] == 0.0) {
        if (sea::writer* w = channel(logger::error))
            (*w)("ERROR: (Geometry) polygon \"%s\" has a zero extent: hvector(%g, %g, %g).", name.c_str(),
                 height[0], height[1], height[2])
                .write('\n')
                .flush();
        return false;
    }
    if (height[0] != 0.0 || height[1] != 0.0) {
        if (ahead_) return false;
        if (sea::writer* w = channel(logger::warn))
            (*w)(
                "WARNING: (Geometry) polygon \"%s\" is not a vertical prism: hvector(%g, %g, %g); it is read "
                "as the "
                "prism of height %g.",
                name.c_str(), height[0], height[1], height[2], std::fabs(height[2]))
                .write('\n')
                .flush();
    }
    const double z0 = span_low(base_z, height[2]);
    const double dz = std::fabs(height[2]);

    const auto layer_id = static_cast<std::int16_t>(layer);
    const std::size_t pairs = coords.size() / 2;
    if (state_ & conductor_bit) {
        // The decomposition writes its own warnings.
        if (ahead_) return false;
        // Vertices are relative to the base point; the decomposition drops
        // repeated vertices, orients the outline anticlockwise and splits it
        // into convex pieces, each of which becomes one block. The pieces
        // share the polygon's name but are marked as pieces: grouped by name
        // they would share one Gaussian box drawn round one piece's outline.
        nprism_large_t polygon;
        polygon.vertices.reserve(pairs);
        for (std::size_t i = 0; i < pairs; ++i)
            polygon.vertices.push_back(point2{x0 + coords[2 * i], y0 + coords[2 * i + 1]});
        polygon.count = polygon.vertices.size();
        polygon.z0 = z0;
        polygon.z1 = z0 + dz;
        bool first = true;
        for (shape_t& piece : conductor_pieces(polygon, manhattan_approximation_, piece_error)) {
            pend(std::move(piece), name, layer_id, side_tan, true, !first);
            first = false;
        }
        return true;
    }
    if (state_ & medium_bit) {
        // A dielectric polygon is one four-vertex prism, neither decomposed
        // nor tested for orientation.
        nprism_large_t polygon;
        polygon.vertices.assign(4, point2{0.0, 0.0});
        for (std::size_t i = 0; i < pairs && i < 4; ++i)
            polygon.vertices[i] = point2{x0 + coords[2 * i], y0 + coords[2 * i + 1]};
        if (pairs == 3) polygon.vertices[3] = polygon.vertices[0];
        // The walks measure distances to a prism on the outer side of an
        // anticlockwise outline: a clockwise one would put every point
        // outside its slanted sides on the inside.
        if (!is_anticlock(polygon.vertices.data(), 4))
            std::reverse(polygon.vertices.begin(), polygon.vertices.end());
        polygon.count = 4;
        polygon.z0 = z0;
        polygon.z1 = z0 + dz;
        pend(shape_t(polygon.to_nprism()), name, layer_id, side_tan);
    }
    return true;
}

}  // namespace tolvar
