#pragma once
// Writes binary CAP3D files for tests: the signature, the byte-order flag and
// then one record per call, described by its fields. With `swapped` every
// int16 and int32 field (the record lengths included) is stored with its
// bytes reversed and the flag says so; floating-point fields never are.
// `record` and `bytes` add anything else, for malformed files.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvar::testing_support {

class cap3d_binary_writer {
public:
    explicit cap3d_binary_writer(bool swapped = false) : swapped_(swapped) {
        file_ = "CAP3D_BINARY";
        file_.push_back(swapped ? '\x01' : '\x00');
    }

    // The items of one parameter record, each a tag and its value.
    class parameters {
    public:
        explicit parameters(bool swapped) : swapped_(swapped) {}
        parameters& number(std::uint8_t tag, float value) { return tagged(tag).put(value); }
        parameters& seed(std::int32_t value) { return tagged(8).put(value); }
        parameters& thread_num(std::int16_t value) { return tagged(9).put(value); }
        parameters& spice(std::int8_t value) { return tagged(10).put(value); }
        parameters& walk_type(std::int8_t value) { return tagged(11).put(value); }
        // Tag 12 is the log file, tag 13 the out file.
        parameters& file(std::uint8_t tag, const std::string& name) {
            tagged(tag).put(static_cast<std::int8_t>(name.size()));
            payload.append(name);
            return *this;
        }
        parameters& tagged(std::uint8_t tag) {
            payload.push_back(static_cast<char>(tag));
            return *this;
        }
        template <class T>
        parameters& put(T value) {
            append_value(payload, value, swapped_);
            return *this;
        }
        std::string payload;

    private:
        bool swapped_;
    };
    parameters items() const { return parameters(swapped_); }

    cap3d_binary_writer& plate_medium(double z_top, float permittivity, const std::string& name) {
        return record(1, fields(z_top, permittivity) + name);
    }
    cap3d_binary_writer& layer(std::int16_t id, std::uint8_t type, std::uint8_t flat, double wmin,
                               double thickness, const std::string& name) {
        return record(2, fields(id, type, flat, wmin, thickness) + name);
    }
    cap3d_binary_writer& window(double x0, double y0, double z0, double x1, double y1, double z1,
                                std::uint8_t boundary, const std::string& name) {
        return record(3, fields(x0, y0, z0, x1, y1, z1, boundary) + name);
    }
    cap3d_binary_writer& parameter(const parameters& p) { return record(4, p.payload); }
    cap3d_binary_writer& task(const std::string& net) { return record(5, fields(std::uint8_t{0}) + net); }
    cap3d_binary_writer& medium_begin(float permittivity, const std::string& name) {
        return record(6, fields(permittivity) + name);
    }
    cap3d_binary_writer& medium_end(float permittivity, const std::string& name) {
        return record(7, fields(permittivity) + name);
    }
    cap3d_binary_writer& conductor_begin(bool floating, const std::string& name) {
        return record(8, fields(std::uint8_t{floating}) + name);
    }
    cap3d_binary_writer& conductor_end(bool floating, const std::string& name) {
        return record(9, fields(std::uint8_t{floating}) + name);
    }
    cap3d_binary_writer& block(double x0, double y0, double z0, double dx, double dy, double dz,
                               std::int16_t layer, const std::string& name) {
        return record(10, fields(x0, y0, z0, dx, dy, dz, layer) + name);
    }
    cap3d_binary_writer& polygon(double z0, double height,
                                 std::initializer_list<std::pair<double, double>> vertices,
                                 std::int16_t layer, const std::string& name) {
        std::string payload = fields(z0, height, static_cast<std::uint8_t>(vertices.size()));
        for (const auto& [x, y] : vertices) payload += fields(x, y);
        return record(11, payload + fields(layer) + name);
    }

    // One record of any kind: its length (payload + 3), the kind, the payload.
    cap3d_binary_writer& record(std::uint8_t kind, const std::string& payload) {
        append_value(file_, static_cast<std::int16_t>(payload.size() + 3), swapped_);
        file_.push_back(static_cast<char>(kind));
        file_ += payload;
        return *this;
    }
    // Raw bytes after the records so far.
    cap3d_binary_writer& bytes(const std::string& raw) {
        file_ += raw;
        return *this;
    }
    // An int16 as the file stores it (a bare record length, for example).
    cap3d_binary_writer& length(std::int16_t value) {
        append_value(file_, value, swapped_);
        return *this;
    }

    // Payload bytes of fixed fields in the file's byte order.
    template <class... T>
    std::string fields(T... values) const {
        std::string out;
        (append_value(out, values, swapped_), ...);
        return out;
    }

    const std::string& contents() const { return file_; }
    void save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << file_;
    }

private:
    template <class T>
    static void append_value(std::string& out, T value, bool swapped) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        // Only integers of two or four bytes follow the byte-order flag.
        constexpr bool swappable = std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4);
        if (swappable && swapped)
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        out.append(raw, sizeof(T));
    }

    bool swapped_;
    std::string file_;
};

}  // namespace tolvar::testing_support
