// The binary form of a CAP3D layout: the 12-byte signature, one byte-order
// flag and then length-prefixed records up to the end of the file. Each
// record adds to the raw store what the matching text element adds; while a
// translation path is given, the text of every record is written to it as
// the record takes effect.
//
// A record is checked against the fixed size of its kind before any field is
// read, so a short or cut record is refused with its file offset instead of
// being read past its end.
#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cap3d/cap3d_parser.h"
#include "cap3d/polygon_pieces.h"
#include "geometry/convex_decomposition.h"
#include "support/errors.h"
#include "support/file_pool.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

namespace {

// Largest string field; longer ones are refused, not cut.
constexpr std::size_t max_string = 1023;
// Largest vertex count of a polygon record.
constexpr unsigned max_vertices = 63;

// Payload bytes of the fixed fields of kinds 0 to 15 (the polygon's vertices
// and closing fields are checked once its count is known; skipped kinds and
// the parameter items need none).
constexpr short fixed_payload[16] = {0, 12, 20, 49, 0, 1, 4, 4, 1, 1, 50, 17, 0, 0, 0, 0};

// Field readers. Integers are stored in the writer's byte order and swapped
// when the file's flag says it differs from ours; floating-point fields are
// never swapped.
std::uint8_t read_uint8(const char*& cursor) {
    const auto v = static_cast<std::uint8_t>(*cursor);
    cursor += 1;
    return v;
}

std::int16_t read_int16(const char*& cursor, bool swap) {
    std::uint16_t v;
    std::memcpy(&v, cursor, sizeof v);
    cursor += sizeof v;
    if (swap) v = __builtin_bswap16(v);
    return static_cast<std::int16_t>(v);
}

std::int32_t read_int32(const char*& cursor, bool swap) {
    std::uint32_t v;
    std::memcpy(&v, cursor, sizeof v);
    cursor += sizeof v;
    if (swap) v = __builtin_bswap32(v);
    return static_cast<std::int32_t>(v);
}

double read_float32(const char*& cursor) {
    float v;
    std::memcpy(&v, cursor, sizeof v);
    cursor += sizeof v;
    return v;
}

double read_float64(const char*& cursor) {
    double v;
    std::memcpy(&v, cursor, sizeof v);
    cursor += sizeof v;
    return v;
}

const char* layer_type_word(unsigned code) {
    static const char* const words[] = {"dielectric", "interconnect", "via", "substrate"};
    return code < 4 ? words[code] : nullptr;
}

const char* flat_word(unsigned code) {
    static const char* const words[] = {"MIN", "MAX", "OFF"};
    return code >= 1 && code <= 3 ? words[code - 1] : nullptr;
}

shape_t binary_box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return shape_t(cuboid_t{point3{x0, y0, z0}, point3{x1, y1, z1}});
}

// A polygon piece that breaks the prism rules ends the read. The binary form
// prints the message itself on the standard output.
[[noreturn]] void binary_piece_error(const char* message, const nprism_large_t& piece) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    if (sea::writer* info = logger::instance().both[logger::info]) {
        piece.write_to(*info);
        info->write('\n').flush();
    }
    throw sea::fatal_error("GEOMETRY ERROR. \n");
}

bool same_file(std::FILE* input, const std::string& path) {
    struct stat in, out;
    if (::fstat(fileno(input), &in) != 0 || ::stat(path.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Reads a binary file in blocks of 64 KiB and hands out whole records; a
// record is at most 32767 bytes, so the buffer always holds the next one.
class record_source {
public:
    // The buffer is left uninitialised: only the bytes read into it are
    // ever looked at, and clearing it for every file read would cost more
    // than reading most files.
    explicit record_source(std::FILE* file) : file_(file), buffer_(new char[buffer_size]) {}

    // Makes at least `need` bytes available from the current position;
    // false when the file ends first (available() then says how many).
    bool fill(std::size_t need) {
        if (end_ - begin_ >= need) return true;
        if (begin_ + need > buffer_size) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        while (end_ - begin_ < need) {
            const std::size_t got = std::fread(buffer_.get() + end_, 1, buffer_size - end_, file_);
            if (got == 0) return false;
            end_ += got;
        }
        return true;
    }
    std::size_t available() const { return end_ - begin_; }
    const char* data() const { return buffer_.get() + begin_; }
    void consume(std::size_t n) {
        begin_ += n;
        offset_ += static_cast<long long>(n);
    }
    long long offset() const { return offset_; }  // file offset of data()

private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 16;
    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    long long offset_ = 13;  // the records start after the signature and the flag
};

}  // namespace

// ---------------------------------------------------------------------------
// Messages and checks

bool Cap3dParser::recordError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string detail = sea::vformat_message(format, args);
    va_end(args);
    if (sea::writer* w = logger::instance().both[logger::error])
        (*w)("ERROR: Syntax error in cap3d file. The record at offset %lld %s.", record_offset_,
             detail.c_str())
            .write('\n')
            .flush();
    return false;
}

bool Cap3dParser::checkFinite(double value) {
    if (std::isfinite(value)) return true;
    return recordError("holds a number that is not finite");
}

bool Cap3dParser::layerInRange(std::int16_t layer) {
    if (layer >= -1) return true;
    return recordError("gives the layer id %d, which is out of range", static_cast<int>(layer));
}

bool Cap3dParser::readString(const char*& cursor, short length, std::string& text) {
    text.clear();
    if (length < 1) return true;
    if (static_cast<std::size_t>(length) > max_string)
        return recordError("holds a string of %d bytes; at most %zu are allowed", static_cast<int>(length),
                           max_string);
    text.assign(cursor, strnlen(cursor, static_cast<std::size_t>(length)));
    cursor += length;
    return true;
}

// ---------------------------------------------------------------------------
// Records

bool Cap3dParser::parseBinary(std::FILE* file, const std::string& ascii_path) {
    unsigned char flag = 0;
    if (std::fread(&flag, 1, 1, file) != 1) {
        if (sea::writer* w = logger::instance().both[logger::error])
            (*w)("ERROR: Syntax error in cap3d file. The file ends before its byte-order flag.")
                .write('\n')
                .flush();
        return false;
    }
    byte_order_ = flag & 1;
    state_ = 0;

    if (!ascii_path.empty()) {
        // Writing the translation over the file being read would destroy it.
        if (same_file(file, ascii_path)) {
            if (sea::writer* w = logger::instance().both[logger::error])
                (*w)("ERROR: The translation file \"%s\" is the input file.", ascii_path.c_str())
                    .write('\n')
                    .flush();
            return false;
        }
        std::FILE* stream = sea::file_pool::instance().open_impl(ascii_path.c_str(), "w");
        translation_ = std::make_unique<sea::file_writer>(stream);
        translating_ = true;
        (*translation_)("<cap3d>\n");
    }

    record_source source(file);
    bool result = false;
    bool any = false;
    for (;;) {
        record_offset_ = source.offset();
        if (!source.fill(2)) {
            if (source.available() == 0) break;
            result = recordError("is cut short by the end of the file");
            break;
        }
        const char* head = source.data();
        const short length = read_int16(head, byte_order_);
        any = true;
        if (length <= 1) {
            result = recordError("gives the length %d; a record is at least its 2 length bytes",
                                 static_cast<int>(length));
            break;
        }
        if (!source.fill(static_cast<std::size_t>(length))) {
            result = recordError("of %d bytes is cut short by the end of the file", static_cast<int>(length));
            break;
        }
        result = parseBinRecord(source.data() + 2, length);
        source.consume(static_cast<std::size_t>(length));
        if (!result) break;
    }
    if (std::ferror(file)) {
        if (sea::writer* w = logger::instance().both[logger::error])
            (*w)("ERROR: Failed to read the cap3d file.").write('\n').flush();
        result = false;
    } else if (!any) {
        if (sea::writer* w = logger::instance().both[logger::error])
            (*w)(
                "ERROR: Syntax error in cap3d file. The file ends at offset 13, after its signature and "
                "byte-order flag, without a record.")
                .write('\n')
                .flush();
    } else if (result && (state_ & (medium_bit | conductor_bit))) {
        // The text form refuses a file that ends inside an element; a medium
        // or conductor left open would otherwise lose nothing visibly but
        // the check that its end record names it.
        record_offset_ = open_offset_;
        result = recordError("begins the %s \"%s\", which no end record closes", openContainer(),
                             open_name_.c_str());
    }
    if (translation_) {
        (*translation_)("</cap3d>\n").flush();
        const bool failed = std::ferror(static_cast<sea::file_writer&>(*translation_).stream()) != 0;
        translation_.reset();
        if (failed) {
            if (sea::writer* w = logger::instance().both[logger::error])
                (*w)("ERROR: Failed to write the translation file \"%s\".", ascii_path.c_str())
                    .write('\n')
                    .flush();
            result = false;
        }
    }
    // A file without any record holds no layout.
    return any && result;
}

bool Cap3dParser::parseBinRecord(const char* record, short length) {
    if (length <= 1) return false;
    if (length == 2) return true;
    const unsigned kind = static_cast<unsigned char>(record[0]);
    const short payload = static_cast<short>(length - 3);
    if (kind == 12 || kind > 15) {
        if (sea::writer* w = logger::instance().both[logger::error])
            (*w)("ERROR: Syntax error in cap3d file.").write('\n').flush();
        return false;
    }
    if (payload < fixed_payload[kind])
        return recordError("holds %d payload bytes; kind %u needs at least %d", static_cast<int>(payload),
                           kind, static_cast<int>(fixed_payload[kind]));
    using handler = bool (Cap3dParser::*)(const char*&, short);
    static constexpr handler handlers[] = {
        &Cap3dParser::parseBinPlateMedium,  &Cap3dParser::parseBinLayer,
        &Cap3dParser::parseBinWindow,       &Cap3dParser::parseBinParam,
        &Cap3dParser::parseBinTask,         &Cap3dParser::parseBinMediumBegin,
        &Cap3dParser::parseBinMediumEnd,    &Cap3dParser::parseBinConductorBegin,
        &Cap3dParser::parseBinConductorEnd, &Cap3dParser::parseBinBlock,
        &Cap3dParser::parseBinPoly,
    };
    if (kind == 0 || kind > 11) return true;  // kinds 0, 13, 14 and 15 carry nothing for the layout
    const char* cursor = record + 1;
    return (this->*handlers[kind - 1])(cursor, payload);
}

bool Cap3dParser::parseBinPlateMedium(const char*& cursor, short payload_length) {
    const double z_top = read_float64(cursor);
    const double permittivity = read_float32(cursor);
    std::string name;
    if (!checkFinite(z_top) || !checkFinite(permittivity) ||
        !readString(cursor, static_cast<short>(payload_length - 12), name))
        return false;
    raw_.plate_media.push_back(circuit_layout::plate_medium{name, z_top, permittivity});
    raw_.medium_store.emplace_back(name, permittivity);
    if (translation_)
        (*translation_)("<plate_medium>\n\tname %s\n\tdiel %.6f\n\tz_top %.6f\n</plate_medium>\n",
                        name.c_str(), permittivity, z_top);
    return true;
}

bool Cap3dParser::parseBinLayer(const char*& cursor, short payload_length) {
    const std::int16_t id = read_int16(cursor, byte_order_);
    const unsigned type = read_uint8(cursor);
    const unsigned flat = read_uint8(cursor);
    const double wmin = read_float64(cursor);
    const double thickness = read_float64(cursor);
    std::string name;
    if (!layerInRange(id) || !checkFinite(wmin) || !checkFinite(thickness) ||
        !readString(cursor, static_cast<short>(payload_length - 20), name))
        return false;
    // -1 stands for "no id", as in the text form; it names no layer.
    if (id != -1) raw_.layer_names.emplace(id, name);
    const char* type_word = layer_type_word(type);
    if (type_word) raw_.layer_types.emplace(name, type_word);
    raw_.wmin.push_back(wmin);
    if (translation_) {
        sea::writer& t = *translation_;
        t("<layer>\n\tname %s\n\tid %d\n\ttype %s\n", name.c_str(), static_cast<int>(id),
          type_word ? type_word : "");
        if (wmin > 0) t("\twmin %.6f\n", wmin);
        if (const char* word = flat_word(flat)) t("\tflat %s\n", word);
        if (thickness > 0) t("\tthickness %.6f\n", thickness);
        t("</layer>\n");
    }
    return true;
}

bool Cap3dParser::parseBinWindow(const char*& cursor, short payload_length) {
    double corner[6];
    for (double& c : corner) {
        c = read_float64(cursor);
        if (!checkFinite(c)) return false;
    }
    const unsigned boundary = read_uint8(cursor);
    std::string name;
    if (!readString(cursor, static_cast<short>(payload_length - 49), name)) return false;
    circuit_layout::window_def& win = raw_.window;
    win.boundary = boundary == 1 ? 1 : 2;
    win.window.min = point3{corner[0], corner[1], corner[2]};
    win.window.max = point3{corner[3], corner[4], corner[5]};
    win.name = name;
    if (translation_)
        (*translation_)("<window>\n\tname %s\n\tv1(%.6f,%.6f,%.6f)\n\tv2(%.6f,%.6f,%.6f)\n</window>\n",
                        name.c_str(), corner[0], corner[1], corner[2], corner[3], corner[4], corner[5]);
    return true;
}

bool Cap3dParser::parseBinParam(const char*& cursor, short payload_length) {
    struct number_tag {
        const char* key;
        double circuit_layout::raw::*field;
    };
    // Tags 1 to 7, then 14, all float32.
    static const number_tag number_tags[] = {
        {"c-ratio", &circuit_layout::raw::c_ratio},
        {"b-ratio", &circuit_layout::raw::b_ratio},
        {"b-net-ratio", &circuit_layout::raw::b_net_ratio},
        {"self-precision", &circuit_layout::raw::self_precision},
        {"coupling-precision", &circuit_layout::raw::coupling_precision},
        {"blk-self-precision", &circuit_layout::raw::blk_self_precision},
        {"blk-coupling-precision", &circuit_layout::raw::blk_coupling_precision},
    };
    // Value bytes of tags 1 to 14; 12 and 13 are a length byte and that many
    // bytes more.
    static constexpr unsigned value_size[15] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 2, 1, 1, 1, 1, 4};

    // The translation of the record is written only once the whole record
    // was accepted, so that a refused record leaves no text behind.
    std::string text;
    sea::string_writer t(&text);
    const char* const end = cursor + payload_length;
    unsigned item = 0;
    while (cursor < end) {
        ++item;
        const unsigned tag = read_uint8(cursor);
        if (tag < 1 || tag > 14) {
            if (sea::writer* w = logger::instance().both[logger::error])
                (*w)("ERROR: Syntax error in cap3d file.").write('\n').flush();
            return false;
        }
        if (static_cast<std::size_t>(end - cursor) < value_size[tag])
            return recordError("has parameter item %u (tag %u) running past its end", item, tag);
        if (tag <= 7 || tag == 14) {
            const double value = read_float32(cursor);
            if (!checkFinite(value)) return false;
            // Stop criteria must be positive, as in the text form: one of 0
            // or below could never be met and would leave the run on another
            // criterion without a word.
            if (tag <= 7 && !(value > 0.0))
                return recordError("gives %s %g; the value must be positive", number_tags[tag - 1].key,
                                   value);
            if (tag == 14) {
                raw_.outmincap = value;
                t("\toutmincap %.6f\n", value);
            } else {
                raw_.*number_tags[tag - 1].field = value;
                t("\t%s %.6f\n", number_tags[tag - 1].key, value);
            }
        } else if (tag == 8) {
            raw_.seed = read_int32(cursor, byte_order_);
            t("\tseed %d\n", static_cast<int>(raw_.seed));
        } else if (tag == 9) {
            raw_.thread_num = read_int16(cursor, byte_order_);
            t("\tthread-num %d\n", static_cast<int>(raw_.thread_num));
        } else if (tag == 10) {
            const auto spice = static_cast<std::int8_t>(read_uint8(cursor));
            // The text form knows only "on" and "off".
            if (spice != 0 && spice != 1)
                return recordError("gives spice %d; only 0 (off) and 1 (on) are allowed",
                                   static_cast<int>(spice));
            raw_.spice = spice;
            t(spice ? "\tspice on\n" : "\tspice off\n");
        } else if (tag == 11) {
            raw_.walk_type = static_cast<std::int8_t>(read_uint8(cursor));
            t("\twalk-type %d\n", static_cast<int>(raw_.walk_type));
        } else {
            const unsigned size = read_uint8(cursor);
            if (size >= 0x80)
                return recordError("gives the file-name length byte %u, which is no size (0 to 127)", size);
            if (static_cast<std::size_t>(end - cursor) < size)
                return recordError("has parameter item %u (tag %u) running past its end", item, tag);
            std::string name(cursor, strnlen(cursor, size));
            cursor += size;
            (tag == 12 ? raw_.log_file : raw_.out_file) = name;
            t(tag == 12 ? "\tlog-file %s\n" : "\tout-file %s\n", name.c_str());
        }
    }
    if (translation_) (*translation_)("<parameter>\n").write(text.data(), text.size())("</parameter>\n");
    return true;
}

bool Cap3dParser::parseBinTask(const char*& cursor, short payload_length) {
    read_uint8(cursor);
    std::string name;
    if (!readString(cursor, static_cast<short>(payload_length - 1), name)) return false;
    if (translation_ && !name.empty())
        (*translation_)("<task>\n\t<capacitance>\n\t\t%s\n\t</capacitance>\n</task>\n", name.c_str());
    raw_.tasks.insert(std::move(name));
    return true;
}

bool Cap3dParser::parseBinMediumBegin(const char*& cursor, short payload_length) {
    const double permittivity = read_float32(cursor);
    std::string name;
    if (!checkFinite(permittivity) || !readString(cursor, static_cast<short>(payload_length - 4), name) ||
        !beginBinElement("medium", name, permittivity))
        return false;
    if (translation_) (*translation_)("<medium>\n\tname %s\n", name.empty() ? "noname" : name.c_str());
    raw_.medium_store.emplace_back(std::move(name), permittivity);
    state_ |= medium_bit;
    clearPending();
    return true;
}

bool Cap3dParser::parseBinMediumEnd(const char*& cursor, short payload_length) {
    const double permittivity = read_float32(cursor);
    std::string name;
    if (!checkFinite(permittivity) || !readString(cursor, static_cast<short>(payload_length - 4), name) ||
        !endBinElement(medium_bit, name, permittivity))
        return false;
    if (!pending_shapes_.empty()) {
        if (!(state_ & medium_bit) || raw_.medium_store.empty())
            raw_.medium_store.emplace_back(name, permittivity);
        medium_net& net = raw_.medium_store.back();
        for (const shape_t& shape : pending_shapes_) {
            medium_block& b = raw_.medium_block_store.emplace_back(shape, 0.0);
            net.blocks.push_back(&b);
            b.medium = &net;
        }
        pending_shapes_.clear();
    }
    clearPending();
    state_ &= ~(medium_bit | conductor_bit);
    if (translation_) (*translation_)("\tdiel %.6f\n</medium>\n", permittivity);
    return true;
}

bool Cap3dParser::parseBinConductorBegin(const char*& cursor, short payload_length) {
    const bool floating = read_uint8(cursor) != 0;
    std::string name;
    if (!readString(cursor, static_cast<short>(payload_length - 1), name) ||
        !beginBinElement("conductor", name, 0.0))
        return false;
    if (translation_) {
        (*translation_)("<conductor>\n\tname %s\n", name.c_str());
        if (floating) (*translation_)("\tfloating\n");
    }
    raw_.net_store.emplace_back(std::move(name), floating);
    state_ |= conductor_bit;
    clearPending();
    return true;
}

bool Cap3dParser::parseBinConductorEnd(const char*& cursor, short payload_length) {
    const bool floating = read_uint8(cursor) != 0;
    std::string name;
    if (!readString(cursor, static_cast<short>(payload_length - 1), name) ||
        !endBinElement(conductor_bit, name, 0.0))
        return false;
    if (!pending_shapes_.empty()) {
        if (!(state_ & conductor_bit) || raw_.net_store.empty()) raw_.net_store.emplace_back(name, floating);
        wire_net& net = raw_.net_store.back();
        for (std::size_t j = 0; j < pending_shapes_.size(); ++j) {
            wire_block& b = raw_.block_store.emplace_back(std::move(pending_names_[j]), pending_shapes_[j],
                                                          pending_layers_[j], pending_pieces_[j]);
            b.continues_written_block = pending_continues_[j];
            net.blocks.push_back(&b);
            b.net = &net;
            b.floating = floating;
        }
        pending_shapes_.clear();
    }
    clearPending();
    state_ &= ~(medium_bit | conductor_bit);
    if (translation_) (*translation_)("</conductor>\n");
    return true;
}

bool Cap3dParser::beginBinElement(const char* kind, const std::string& name, double permittivity) {
    // Elements do not nest, as in the text form: a begin record inside an
    // open element means the element before it was never ended.
    if (const char* open = openContainer())
        return recordError("begins a %s while the %s \"%s\" begun by the record at offset %lld is open", kind,
                           open, open_name_.c_str(), open_offset_);
    open_name_ = name;
    open_offset_ = record_offset_;
    open_permittivity_ = permittivity;
    return true;
}

bool Cap3dParser::endBinElement(std::uint32_t bit, const std::string& name, double permittivity) {
    const char* kind = bit == medium_bit ? "medium" : "conductor";
    const char* open = openContainer();
    // An end record outside any element closes the blocks pending before it.
    if (open == nullptr) return true;
    if (!(state_ & bit))
        return recordError("ends a %s while the %s \"%s\" begun by the record at offset %lld is open", kind,
                           open, open_name_.c_str(), open_offset_);
    if (name != open_name_)
        return recordError(
            "ends the %s \"%s\", but the %s open is \"%s\", begun by the record at offset %lld", kind,
            name.c_str(), kind, open_name_.c_str(), open_offset_);
    // The translation writes the end record's permittivity, the layout keeps
    // the begin record's: they must be one.
    if (bit == medium_bit && permittivity != open_permittivity_)
        return recordError("ends the medium \"%s\" with the permittivity %.9g, but it began with %.9g",
                           name.c_str(), permittivity, open_permittivity_);
    return true;
}

void Cap3dParser::placeBinShape(shape_t shape, const std::string& name, std::int16_t layer,
                                bool polygon_piece, bool continues) {
    if ((state_ & medium_bit) && !raw_.medium_store.empty()) {
        medium_block& b = raw_.medium_block_store.emplace_back(shape, 0.0);
        medium_net& net = raw_.medium_store.back();
        net.blocks.push_back(&b);
        b.medium = &net;
    } else if ((state_ & conductor_bit) && !raw_.net_store.empty()) {
        wire_block& b = raw_.block_store.emplace_back(name, shape, layer, polygon_piece);
        b.continues_written_block = continues;
        wire_net& net = raw_.net_store.back();
        net.blocks.push_back(&b);
        b.net = &net;
        b.floating = net.floating;
    } else {
        pend(std::move(shape), name, layer, 0.0, polygon_piece, continues);
    }
}

bool Cap3dParser::parseBinBlock(const char*& cursor, short payload_length) {
    double v[6];  // x0, y0, z0, dx, dy, dz
    for (double& x : v) {
        x = read_float64(cursor);
        if (!checkFinite(x)) return false;
    }
    const std::int16_t layer = read_int16(cursor, byte_order_);
    std::string name;
    if (!layerInRange(layer) || !readString(cursor, static_cast<short>(payload_length - 50), name))
        return false;
    const double x1 = v[0] + v[3], y1 = v[1] + v[4], z1 = v[2] + v[5];
    if (!checkFinite(x1) || !checkFinite(y1) || !checkFinite(z1)) return false;
    placeBinShape(binary_box(v[0], v[1], v[2], x1, y1, z1), name, layer);
    if (translation_) {
        sea::writer& t = *translation_;
        t("\t<block>\n");
        if (!name.empty()) t("\t\tname %s\n", name.c_str());
        t("\t\tlayer "
          "%d\n\t\tbasepoint(%.6f,%.6f,%.6f)\n\t\tv1(%.6f,0,0)\n\t\tv2(0,%.6f,0)\n\t\thvector(0,0,%.6f)\n"
          "\t</block>\n",
          static_cast<int>(layer), v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    return true;
}

bool Cap3dParser::parseBinPoly(const char*& cursor, short payload_length) {
    const double z0 = read_float64(cursor);
    const double height = read_float64(cursor);
    const unsigned count = read_uint8(cursor);
    if (count > max_vertices)
        return recordError("gives %u polygon vertices; at most %u are allowed", count, max_vertices);
    const int fixed = 19 + 16 * static_cast<int>(count);
    if (payload_length < fixed)
        return recordError("holds %d payload bytes; a polygon of %u vertices needs at least %d",
                           static_cast<int>(payload_length), count, fixed);
    nprism_large_t polygon;
    polygon.vertices.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
        const double x = read_float64(cursor);
        const double y = read_float64(cursor);
        if (!checkFinite(x) || !checkFinite(y)) return false;
        polygon.vertices.push_back(point2{x, y});
    }
    const std::int16_t layer = read_int16(cursor, byte_order_);
    std::string name;
    if (!checkFinite(z0) || !checkFinite(height) || !checkFinite(z0 + height) || !layerInRange(layer) ||
        !readString(cursor, static_cast<short>(payload_length - fixed), name))
        return false;
    polygon.count = polygon.vertices.size();
    polygon.z0 = z0;
    polygon.z1 = z0 + height;

    // A polygon that cannot be split (after the decomposition's own warning)
    // adds nothing, as in the text form.
    bool first = true;
    for (shape_t& piece : conductor_pieces(polygon, manhattan_approximation_, binary_piece_error)) {
        placeBinShape(std::move(piece), name, layer, true, !first);
        first = false;
    }
    if (translation_) {
        sea::writer& t = *translation_;
        t("\t<poly>\n");
        if (!name.empty()) t("\t\tname %s\n", name.c_str());
        t("\t\tlayer "
          "%d\n\t\tbasepoint(0,0,%.6f)\n\t\tv1(1,0,0)\n\t\tv2(0,1,0)\n\t\thvector(0,0,%.6f)\n\t\t<coord>\n"
          "\t\t\t",
          static_cast<int>(layer), z0, height);
        for (const point2& p : polygon.vertices) t("(%.6f,%.6f)", p.x().value, p.y().value);
        t("\n\t\t</coord>\n\t</poly>\n");
    }
    return true;
}

}  // namespace tolvar
