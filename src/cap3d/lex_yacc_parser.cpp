// The grammar of the grammar reader, read by recursive descent with one token
// of lookahead, and what each element adds to the raw store. The lookahead is
// read only when a decision needs it, so an element's effect (and any error
// it raises) comes before the scanner looks at the text after it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cap3d/lex_yacc.h"
#include "geometry/convex_decomposition.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar::lex_yacc {

namespace {

// Generated names are numbered per read.
std::uint64_t generated_names = 0;

// Half side of the square with the area of a disc of radius 1: sqrt(pi) / 2.
constexpr double disc_square_half_side = 0.886226925452759;

// Shapes made for one element, until the raw store takes them.
struct shape_list {
    std::vector<shape_t> shapes;
    shape_list() = default;
    shape_list(const shape_list&) = delete;
    shape_list& operator=(const shape_list&) = delete;
    void clear() { shapes.clear(); }
};

void add_box(shape_list& out, double x0, double y0, double z0, double x1, double y1, double z1) {
    out.shapes.emplace_back(cuboid_t{point3{x0, y0, z0}, point3{x1, y1, z1}});
}

void add_prism(shape_list& out, const nprism_large_t& polygon) {
    out.shapes.emplace_back(polygon.to_nprism());
}

struct point {
    double x = 0.0, y = 0.0, z = 0.0;
};

// "basepoint" v1 v2 "hvector": the box from the base point with x extent from
// v1, y extent from v2 and z extent from the hvector.
struct header {
    double x0 = 0.0, y0 = 0.0, z0 = 0.0;
    double a = 0.0, b = 0.0, c = 0.0;
};

// Prints a geometry message on the standard output and ends the read.
[[noreturn]] void piece_error(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    throw sea::fatal_error("GEOMETRY ERROR. \n");
}

// The refusal of a prism with an unusable number of vertices.
[[noreturn]] void vertex_count_error() {
    (*logger::instance().both[logger::error])("ERROR: vertex number not supported.").write('\n').flush();
    throw sea::fatal_error("GEOMETRY ERROR.\n");
}

class grammar_reader {
public:
    void file() {
        expect(root_open);
        for (;;) {
            switch (peek()) {
                case layer_open:
                    layer_element();
                    break;
                case window_open:
                    window_element();
                    break;
                case plate_open:
                    plate_element();
                    break;
                case medium_open:
                    medium_element();
                    break;
                case conductor_open:
                    conductor_element();
                    break;
                case task_open:
                    task_element();
                    break;
                case parameter_open:
                    parameter_element();
                    break;
                case root_close:
                    shift();
                    expect(end_of_input);
                    return;
                default:
                    yyerror("syntax error");
            }
        }
    }

private:
    int lookahead_ = -1;  // -1: not read yet

    int peek() {
        if (lookahead_ < 0) lookahead_ = yylex();
        return lookahead_;
    }
    void shift() { lookahead_ = -1; }
    bool accept(int token) {
        if (peek() != token) return false;
        shift();
        return true;
    }
    void expect(int token) {
        if (peek() != token) yyerror("syntax error");
        shift();
    }

    double number() {
        // An overflowing number converts to infinity, which no coordinate or
        // value can use.
        if (peek() != NUMBER || !std::isfinite(yynumber)) yyerror("syntax error");
        const double value = yynumber;
        shift();
        return value;
    }

    // A number truncated toward zero; one whose truncation does not fit in
    // [lowest, highest] is refused like a token that fits no production.
    long integer(long lowest, long highest) {
        if (peek() != NUMBER) yyerror("syntax error");
        const double t = std::trunc(yynumber);
        if (!(t >= static_cast<double>(lowest) && t <= static_cast<double>(highest))) yyerror("syntax error");
        shift();
        return static_cast<long>(t);
    }

    std::string name() {
        if (peek() != NAME) yyerror("syntax error");
        std::string text(yytext);
        shift();
        return text;
    }

    point read_point3() {
        point p;
        expect('(');
        p.x = number();
        expect(',');
        p.y = number();
        expect(',');
        p.z = number();
        expect(')');
        return p;
    }

    point read_point2() {
        point p;
        expect('(');
        p.x = number();
        expect(',');
        p.y = number();
        expect(')');
        return p;
    }

    // NAME, NUMBER NAME or NUMBER; a number counts by its value truncated
    // toward zero, written in decimal.
    std::string name_value() {
        if (peek() == NAME) return name();
        const long number_part = integer(INT32_MIN, INT32_MAX);
        std::string text = std::to_string(number_part);
        if (peek() == NAME) text += name();
        return text;
    }

    std::optional<std::string> name_opt() {
        if (!accept(kw_name)) return std::nullopt;
        return name_value();
    }

    header rest_of_header(const point& base) {
        header h;
        h.x0 = base.x;
        h.y0 = base.y;
        h.z0 = base.z;
        expect(kw_v1);
        h.a = read_point3().x;
        expect(kw_v2);
        h.b = read_point3().y;
        expect(kw_hvector);
        h.c = read_point3().z;
        return h;
    }

    header full_header() {
        expect(kw_basepoint);
        return rest_of_header(read_point3());
    }

    // "<coord>" vertices "</coord>", the opener not yet shifted.
    std::vector<point> coord_list() {
        expect(coord_open);
        std::vector<point> vertices;
        while (peek() == '(') vertices.push_back(read_point2());
        expect(coord_close);
        return vertices;
    }

    void layer_element() {
        shift();
        const std::optional<std::string> given = name_opt();
        std::optional<long> id;
        std::optional<double> wmin;
        std::string type;
        if (accept(kw_id)) {
            id = integer(INT16_MIN, INT16_MAX);
            expect(kw_type);
            type = name();
            if (accept(kw_wmin)) {
                wmin = number();
                if (accept(kw_flat)) {
                    name();
                    expect(kw_thickness);
                    number();
                }
            }
        } else {
            expect(kw_type);
            type = name();
            if (accept(kw_wmin)) wmin = number();
            if (accept(kw_thickness)) {
                number();
                if (accept(kw_flat)) name();
            } else if (accept(kw_flat)) {
                name();
                if (accept(kw_thickness)) number();
            }
        }
        expect(layer_close);

        const std::string layer_name = ensure_name(given);
        yyraw->layer_types.emplace(layer_name, type);
        if (id) yyraw->layer_names.emplace(static_cast<std::int16_t>(*id), layer_name);
        if (wmin) yyraw->wmin.push_back(*wmin);
    }

    void window_element() {
        shift();
        const std::optional<std::string> given = name_opt();
        expect(kw_v1);
        const point v1 = read_point3();
        expect(kw_v2);
        const point v2 = read_point3();
        int boundary = 2;
        if (accept(kw_dirichlet))
            boundary = 1;
        else
            accept(kw_neumann);
        expect(window_close);

        circuit_layout::window_def& w = yyraw->window;
        w.boundary = boundary;
        w.window.min = point3{v1.x, v1.y, v1.z};
        w.window.max = point3{v2.x, v2.y, v2.z};
        if (w.name.empty()) w.name = ensure_name(given);
    }

    void plate_element() {
        shift();
        const std::optional<std::string> given = name_opt();
        expect(kw_diel);
        const double diel = number();
        expect(kw_z_top);
        const double z_top = number();
        expect(plate_close);

        const std::string plate_name = ensure_name(given);
        yyraw->plate_media.push_back(circuit_layout::plate_medium{plate_name, z_top, diel});
        yyraw->medium_store.emplace_back(plate_name, diel);
    }

    void medium_element() {
        shift();
        const std::optional<std::string> given = name_opt();
        std::size_t parts = 0;
        do {
            if (peek() != block_open) yyerror("syntax error");
            medium_part();
            ++parts;
        } while (peek() == block_open);
        expect(kw_diel);
        const double diel = number();
        expect(medium_close);

        medium_net& net = yyraw->medium_store.emplace_back(ensure_name(given), diel);
        auto& store = yyraw->medium_block_store;
        for (std::size_t k = store.size() - parts; k < store.size(); ++k) {
            store[k].medium = &net;
            net.blocks.push_back(&store[k]);
        }
    }

    // One block of a medium, stored at once; its name and layer are read and
    // not used.
    void medium_part() {
        shift();
        name_opt();
        if (accept(kw_layer)) number();
        const header h = full_header();
        shape_list shape;
        double value = 0.0;
        if (accept(kw_side_tan)) {
            value = number();
            add_box(shape, h.x0, h.y0, h.z0, h.x0 + h.a, h.y0 + h.b, h.z0 + h.c);
        } else if (peek() == coord_open) {
            // Absolute vertices; a triangle from three, a quadrilateral from
            // the first four of more. Fewer than three make no prism.
            const std::vector<point> vertices = coord_list();
            nprism_large_t polygon;
            const std::size_t used = vertices.size() > 3 ? 4 : vertices.size();
            for (std::size_t i = 0; i < used; ++i)
                polygon.vertices.push_back(point2{vertices[i].x, vertices[i].y});
            polygon.count = polygon.vertices.size();
            // Distances to a prism are measured on the outer side of an
            // anticlockwise outline.
            if (!is_anticlock(polygon.vertices.data(), static_cast<long>(polygon.count)))
                std::reverse(polygon.vertices.begin(), polygon.vertices.end());
            polygon.z0 = h.z0;
            polygon.z1 = h.z0 + h.c;
            add_prism(shape, polygon);
        } else {
            add_box(shape, h.x0, h.y0, h.z0, h.x0 + h.a, h.y0 + h.b, h.z0 + h.c);
        }
        expect(block_close);

        yyraw->medium_block_store.emplace_back(shape.shapes.front(), value);
        shape.clear();
    }

    void conductor_element() {
        shift();
        const std::optional<std::string> given = name_opt();
        const bool floating = accept(kw_floating);
        std::size_t blocks = 0;
        do {
            if (peek() != block_open) yyerror("syntax error");
            blocks += conductor_part();
        } while (peek() == block_open);
        if (accept(kw_rho)) number();
        expect(conductor_close);

        const bool is_floating = floating && yyconfig->floating.enable_floating;
        wire_net& net = yyraw->net_store.emplace_back(ensure_name(given), is_floating);
        auto& store = yyraw->block_store;
        for (std::size_t k = store.size() - blocks; k < store.size(); ++k) {
            store[k].net = &net;
            store[k].floating = is_floating;
            net.blocks.push_back(&store[k]);
        }
    }

    // One block of a conductor; the number of layout blocks it made.
    std::size_t conductor_part() {
        shift();
        const std::optional<std::string> given = name_opt();
        std::optional<long> layer;
        if (accept(kw_layer)) layer = integer(INT16_MIN, INT16_MAX);
        shape_list shapes;
        bool pieces = false;  // more shapes may come from one element
        expect(kw_basepoint);
        const point base = read_point3();
        if (accept(kw_radius)) {
            const double radius = number();
            expect(kw_height);
            const double height = number();
            cylinder_shape(shapes, base, radius, height);
        } else {
            const header h = rest_of_header(base);
            std::optional<double> side_tan;
            if (accept(kw_side_tan)) side_tan = number();
            if (peek() == coord_open) {
                // A polygon takes its origin and height from the plain box of
                // its header; a side_tan written there shapes nothing.
                polygon_shape(shapes, h, coord_list());
                pieces = true;
            } else if (side_tan) {
                slab_shapes(shapes, h, *side_tan);
                pieces = true;
            } else {
                add_box(shapes, h.x0, h.y0, h.z0, h.x0 + h.a, h.y0 + h.b, h.z0 + h.c);
            }
        }
        if (accept(kw_rho)) number();
        expect(block_close);

        std::string block_name = ensure_name(given);
        std::int16_t layer_id = -1;
        if (layer) {
            layer_id = static_cast<std::int16_t>(*layer);
        } else {
            const std::size_t at = block_name.find('@');
            const std::string layer_name =
                at == std::string::npos ? std::string() : block_name.substr(at + 1);
            if (at != std::string::npos) block_name.resize(at);
            layer_id = layer_id_of(layer_name);
        }
        for (std::size_t k = 0; k < shapes.shapes.size(); ++k)
            yyraw->block_store.emplace_back(block_name, shapes.shapes[k], layer_id, pieces)
                .continues_written_block = pieces && k > 0;
        const std::size_t made = shapes.shapes.size();
        shapes.clear();
        return made;
    }

    // The index of the last entry of the layer-name list equal to `name`;
    // a new name is appended and gets its own place, so that every block of
    // one layer name carries one id. Ids are 16-bit: a list too long for the
    // index is refused rather than wrapped into another id.
    // No name is no layer (-1), as in the other reader; an empty entry would
    // stop the list from being filled from the file's <layer> ids.
    std::int16_t layer_id_of(const std::string& name) {
        if (name.empty()) return -1;
        std::deque<std::string>& list = *yylayer;
        for (std::size_t k = list.size(); k > 0; --k) {
            if (list[k - 1] != name) continue;
            if (k - 1 > static_cast<std::size_t>(INT16_MAX)) yyerror("syntax error");
            return static_cast<std::int16_t>(k - 1);
        }
        if (list.size() > static_cast<std::size_t>(INT16_MAX)) yyerror("syntax error");
        list.push_back(name);
        return static_cast<std::int16_t>(list.size() - 1);
    }

    void cylinder_shape(shape_list& out, const point& centre, double radius, double height) {
        const double half = height / 2.0;
        if (yyconfig->layout.manhattan_approximation) {
            // The square of the disc's area about the centre.
            const double s = radius * disc_square_half_side;
            add_box(out, centre.x - s, centre.y - s, centre.z - half, centre.x + s, centre.y + s,
                    centre.z + half);
            return;
        }
        out.shapes.emplace_back(cylinder_t{centre.x, centre.y, centre.z, radius, half});
    }

    // Sloped side walls: ncuts stacked slabs, each inset so that the given
    // width holds at mid-height.
    void slab_shapes(shape_list& out, const header& h, double side_tan) {
        const int n = yyconfig->layout.ncuts;
        for (int j = 1; j <= n; ++j) {
            const double z_low = h.z0 + (j - 1) * h.c / n;
            const double inset = (n - 2 * j + 1) * h.c * side_tan / (2.0 * n);
            add_box(out, h.x0 + inset, h.y0 + inset, z_low, h.x0 + h.a - inset, h.y0 + h.b - inset,
                    z_low + h.c / n);
        }
    }

    // Vertices relative to the base point, split into convex pieces.
    void polygon_shape(shape_list& out, const header& h, const std::vector<point>& vertices) {
        nprism_large_t polygon;
        polygon.vertices.reserve(vertices.size());
        for (const point& v : vertices) polygon.vertices.push_back(point2{h.x0 + v.x, h.y0 + v.y});
        polygon.count = polygon.vertices.size();
        polygon.z0 = h.z0;
        polygon.z1 = h.z0 + h.c;
        std::vector<nprism_large_t> pieces;
        convex_decomposition(polygon, pieces);
        for (const nprism_large_t& piece : pieces) {
            if (!is_anticlock(piece.vertices.data(), static_cast<long>(piece.vertices.size())))
                piece_error("ERROR: (Geometry) convex vertex should be anticlock.\n");
            if (piece.vertices.size() > 4)
                piece_error("ERROR: (Geometry) convex sides should less than 5.\n");
            if (!yyconfig->layout.manhattan_approximation) {
                add_prism(out, piece);  // refuses fewer than 3 or more than 8 vertices
                continue;
            }
            if (piece.vertices.size() < 3) vertex_count_error();
            point2 low = piece.vertices[0];
            point2 high = piece.vertices[0];
            for (const point2& v : piece.vertices) {
                low = minimal(low, v);
                high = maximal(high, v);
            }
            add_box(out, low.x().value, low.y().value, piece.z0.value, high.x().value, high.y().value,
                    piece.z1.value);
        }
    }

    void task_element() {
        shift();
        expect(capacitance_open);
        std::string master = name_value();
        expect(capacitance_close);
        expect(task_close);
        yyraw->tasks.insert(std::move(master));
    }

    void parameter_element() {
        shift();
        for (;;) {
            const int key = peek();
            switch (key) {
                case kw_c_ratio:
                    ratio("c-ratio", yyraw->c_ratio);
                    break;
                case kw_b_ratio:
                    ratio("b-ratio", yyraw->b_ratio);
                    break;
                case kw_b_net_ratio:
                    ratio("b-net-ratio", yyraw->b_net_ratio);
                    break;
                case kw_self_precision:
                    precision("self-precision", yyraw->self_precision);
                    break;
                case kw_coupling_precision:
                    precision("coupling-precision", yyraw->coupling_precision);
                    break;
                case kw_blk_self_precision:
                    precision("blk-self-precision", yyraw->blk_self_precision);
                    break;
                case kw_blk_coupling_precision:
                    precision("blk-coupling-precision", yyraw->blk_coupling_precision);
                    break;
                case kw_thread_num: {
                    shift();
                    const long value = integer(INT32_MIN, INT32_MAX);
                    if (yyraw->thread_num > 0) check_parameter("thread-num", 0);
                    yyraw->thread_num = static_cast<std::int32_t>(value);
                    if (value < 1) check_parameter("thread-num", 1);
                    break;
                }
                case kw_walk_type:
                    shift();
                    yyraw->walk_type = static_cast<std::int32_t>(integer(INT32_MIN, INT32_MAX));
                    break;
                case kw_seed:
                    shift();
                    yyraw->seed = static_cast<std::int32_t>(integer(INT32_MIN, INT32_MAX));
                    break;
                case kw_log_file:
                    file_name("log-file", yyraw->log_file);
                    break;
                case kw_out_file:
                    file_name("out-file", yyraw->out_file);
                    break;
                case kw_spice: {
                    shift();
                    const std::string word = name();
                    if (yyraw->spice != 2) check_parameter("spice", 0);
                    if (word == "ON")
                        yyraw->spice = 1;
                    else if (word == "OFF")
                        yyraw->spice = 0;
                    else
                        check_parameter("spice", 1);
                    break;
                }
                case kw_outmincap:
                    shift();
                    yyraw->outmincap = number();
                    break;
                case parameter_close:
                    shift();
                    return;
                default:
                    yyerror("syntax error");
            }
        }
    }

    // A repeated key is refused only when its first value was positive.
    void ratio(const char* key, double& field) {
        shift();
        const double value = number();
        if (field > 0) check_parameter(key, 0);
        field = value;
        if (value < 0 || value > 1) check_parameter(key, 1);
    }

    void precision(const char* key, double& field) {
        shift();
        const double value = number();
        if (field > 0) check_parameter(key, 0);
        field = value;
        if (value < 0) check_parameter(key, 1);
    }

    void file_name(const char* key, std::string& field) {
        shift();
        std::string value = name();
        if (!field.empty()) check_parameter(key, 0);
        field = std::move(value);
    }
};

}  // namespace

void yyerror(const char* message) {
    const std::string text(yytext);
    const std::string buffer = sea::format_message("%s at %d with %s\n", message, yylineno, text.c_str());
    throw sea::fatal_error(buffer);
}

std::string ensure_name(std::optional<std::string> name) {
    if (name) return std::move(*name);
    return sea::format_message("unnamed%05llx", static_cast<unsigned long long>(generated_names++));
}

void check_parameter(const char* key, int kind) {
    if (kind == 0)
        throw sea::fatal_error(
            sea::format_message("ERROR: (Parameter) Parameter duplicate definition: %s .\n", key));
    throw sea::fatal_error(
        sea::format_message("ERROR: (Parameter) invaild value for parameter in cap3d: %s .\n", key));
}

int yyparse() {
    // Every read starts clean: a read that failed half way, or an earlier
    // layout in the same process, leaves nothing behind.
    yylex_destroy();
    generated_names = 0;
    grammar_reader reader;
    reader.file();
    return 0;
}

}  // namespace tolvar::lex_yacc
