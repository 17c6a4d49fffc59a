// The <block> and <poly> elements of the text form: boxes, boxes with sloped
// side walls as stacked slices, vertical cylinders and polygon prisms, put
// into the pending lists of the open medium or conductor.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cap3d/cap3d_parser.h"
#include "geometry/convex_decomposition.h"
#include "support/errors.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

bool equal(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

// Half side of the square with the area of a disc of radius 1: sqrt(pi) / 2.
constexpr double disc_square_half_side = 0.886226925452759;

shape_t box_shape(double x0, double y0, double z0, double x1, double y1, double z1) {
    auto box = std::make_unique<cuboid_t>();
    box->min = point3{x0, y0, z0};
    box->max = point3{x1, y1, z1};
    shape_t shape(box.get());
    box.release();
    return shape;
}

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
    double extent[3] = {0.0, 0.0, 0.0};  // dx from "v1", dy from "v2", dz from "hvector"
    double radius = -1.0;
    double half_height = -1.0;
    bool height_given = false;
    const bool in_conductor = state_ & conductor_bit;
    const bool read = parseShapeWords(index, "</block>", common, [&](const char* w) {
        if (equal(w, "v1") || equal(w, "v2") || equal(w, "hvector")) {
            // Each vector gives one extent; its other two numbers are read
            // and ignored.
            const int used = w[0] == 'h' ? 2 : w[1] - '1';
            for (int k = 0; k < 3; ++k) {
                double value = 0.0;
                if (!nextNumber(index, value)) return false;
                if (k == used) extent[k] = value;
            }
            return true;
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
        return syntaxError(w);
    });
    if (!read) return false;
    const auto& [name, x0, y0, z0, side_tan, layer] = common;

    const double dx = extent[0], dy = extent[1], dz = extent[2];
    const auto layer_id = static_cast<std::int16_t>(layer);
    if (state_ & medium_bit) {
        // In a medium the slope is carried as the block's value only.
        pend(box_shape(x0, y0, z0, x0 + dx, y0 + dy, z0 + dz), name, layer_id, side_tan);
        return true;
    }
    if (!(state_ & conductor_bit)) return syntaxError("</block>");

    const bool has_radius = !(std::abs(radius + 1.0) < 1e-10);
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
            pend(box_shape(x0 + inset, y0 + inset, zlo, x0 + dx - inset, y0 + dy - inset, zhi), name, layer_id, 0.0);
        }
    } else {
        if (!height_given) return syntaxError("</block>", "A cylinder needs its \"height\".");
        if (manhattan_approximation_) {
            // The square of the disc's area about the centre.
            const double s = radius * disc_square_half_side;
            pend(box_shape(x0 - s, y0 - s, z0 - half_height, x0 + s, y0 + s, z0 + half_height), name, layer_id, 0.0);
        } else {
            // The basepoint is the middle of the cylinder, not its bottom.
            auto cylinder = std::make_unique<cylinder_t>(cylinder_t{x0, y0, z0, radius, half_height});
            shape_t shape(cylinder.get());
            cylinder.release();
            pend(std::move(shape), name, layer_id, 0.0);
        }
    }
    return true;
}

bool Cap3dParser::parsePoly(unsigned& index) {
    shape_words common;
    double dz = 0.0;
    std::vector<double> coords;
    const bool in_conductor = state_ & conductor_bit;
    const bool read = parseShapeWords(index, "</poly>", common, [&](const char* w) {
        if (equal(w, "v1") || equal(w, "v2")) return skipWords(index, 3);
        if (equal(w, "hvector")) {
            double ignored = 0.0;
            return nextNumber(index, ignored) && nextNumber(index, ignored) && nextNumber(index, dz);
        }
        if (equal(w, "<coord>")) {
            // Several vertex lists in one polygon are joined.
            for (;;) {
                const char* value = nullptr;
                if (!nextWord(index, value)) return false;
                if (equal(value, "</coord>")) break;
                double number = 0.0;
                if (!toNumber(value, number)) return false;
                coords.push_back(number);
            }
            if (coords.size() % 2 != 0) return syntaxError("</coord>");
            return true;
        }
        if (equal(w, "rho") && in_conductor) return skipWords(index, 1);
        return syntaxError(w);
    });
    if (!read) return false;
    const auto& [name, x0, y0, z0, side_tan, layer] = common;

    const auto layer_id = static_cast<std::int16_t>(layer);
    const std::size_t pairs = coords.size() / 2;
    if (state_ & conductor_bit) {
        // Vertices are relative to the base point; the decomposition drops
        // repeated vertices, orients the outline anticlockwise and splits it
        // into convex pieces, each of which becomes one block. The pieces
        // share the polygon's name but are marked as pieces: grouped by name
        // they would share one Gaussian box drawn round one piece's outline.
        nprism_large_t polygon;
        polygon.vertices.reserve(pairs);
        for (std::size_t i = 0; i < pairs; ++i) polygon.vertices.push_back(point2{x0 + coords[2 * i], y0 + coords[2 * i + 1]});
        polygon.count = polygon.vertices.size();
        polygon.z0 = z0;
        polygon.z1 = z0 + dz;
        std::vector<nprism_large_t> pieces;
        convex_decomposition(polygon, pieces);
        for (const nprism_large_t& piece : pieces) {
            if (!is_anticlock(piece.vertices.data(), static_cast<long>(piece.vertices.size())))
                piece_error("ERROR: (Geometry) convex vertex should be anticlock.\n", piece);
            if (piece.vertices.size() > 4) piece_error("ERROR: (Geometry) convex sides should less than 5.\n", piece);
            std::unique_ptr<nprism_t> prism(piece.to_nprism());
            if (manhattan_approximation_) {
                point2 lo = prism->vertices[0];
                point2 hi = prism->vertices[0];
                for (std::size_t k = 1; k < prism->count; ++k) {
                    lo = minimal(lo, prism->vertices[k]);
                    hi = maximal(hi, prism->vertices[k]);
                }
                pend(box_shape(lo.x(), lo.y(), prism->z0, hi.x(), hi.y(), prism->z1), name, layer_id,
                     side_tan, true);
            } else {
                shape_t shape(prism.get());
                prism.release();
                pend(std::move(shape), name, layer_id, side_tan, true);
            }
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
        polygon.count = 4;
        polygon.z0 = z0;
        polygon.z1 = z0 + dz;
        std::unique_ptr<nprism_t> prism(polygon.to_nprism());
        shape_t shape(prism.get());
        prism.release();
        pend(std::move(shape), name, layer_id, side_tan);
    }
    // A polygon outside a medium or conductor adds nothing.
    return true;
}

}  // namespace tolvar
