#pragma once
// basic_point<T, N>: N coordinates of type T in the order x, y, z. Positions
// and polygon vertices use sea::double_wrapper, solver vectors plain double,
// grid cells integers.

#include <cstddef>

#include "geometry/double_wrapper.h"

namespace tolvar {

namespace sea {
class writer;
}

template <class T, std::size_t N>
struct basic_point {
    T coord[N];

    constexpr T& operator[](std::size_t i) { return coord[i]; }
    constexpr const T& operator[](std::size_t i) const { return coord[i]; }

    constexpr T& x() { return coord[0]; }
    constexpr const T& x() const { return coord[0]; }
    constexpr T& y() requires(N >= 2) { return coord[1]; }
    constexpr const T& y() const requires(N >= 2) { return coord[1]; }
    constexpr T& z() requires(N >= 3) { return coord[2]; }
    constexpr const T& z() const requires(N >= 3) { return coord[2]; }

    static constexpr std::size_t size() { return N; }

    // "(" x ", " y ", " z ")" with every number "%.12f"; defined for the
    // 3-D position type only.
    void write_to(sea::writer& w) const;
};

using point2 = basic_point<sea::double_wrapper, 2>;
using point3 = basic_point<sea::double_wrapper, 3>;

template <>
void basic_point<sea::double_wrapper, 3>::write_to(sea::writer& w) const;

// r[i] = f(a[i], b[i]).
template <class T, std::size_t N, class F>
constexpr basic_point<T, N> operate(const basic_point<T, N>& a, const basic_point<T, N>& b, F&& f) {
    basic_point<T, N> r;
    for (std::size_t i = 0; i < N; ++i) r.coord[i] = f(a.coord[i], b.coord[i]);
    return r;
}

// Linear interpolation a + (b - a) * t; bind t to interpolate points with
// `operate`.
constexpr sea::double_wrapper middle_helper(sea::double_wrapper a, sea::double_wrapper b, double t) {
    return a.value + (b.value - a.value) * t;
}

// Component-wise tolerant minimum and maximum of two vertices; the first
// argument wins ties.
constexpr point2 minimal(const point2& a, const point2& b) {
    return {sea::tolerant_min(a.coord[0], b.coord[0]), sea::tolerant_min(a.coord[1], b.coord[1])};
}
constexpr point2 maximal(const point2& a, const point2& b) {
    return {sea::tolerant_max(a.coord[0], b.coord[0]), sea::tolerant_max(a.coord[1], b.coord[1])};
}

// Plain component-wise vector arithmetic.
template <class T, std::size_t N>
constexpr basic_point<T, N> operator+(const basic_point<T, N>& a, const basic_point<T, N>& b) {
    basic_point<T, N> r;
    for (std::size_t i = 0; i < N; ++i) r.coord[i] = a.coord[i] + b.coord[i];
    return r;
}
template <class T, std::size_t N>
constexpr basic_point<T, N> operator-(const basic_point<T, N>& a, const basic_point<T, N>& b) {
    basic_point<T, N> r;
    for (std::size_t i = 0; i < N; ++i) r.coord[i] = a.coord[i] - b.coord[i];
    return r;
}
template <class T, std::size_t N>
constexpr basic_point<T, N> operator-(const basic_point<T, N>& a) {
    basic_point<T, N> r;
    for (std::size_t i = 0; i < N; ++i) r.coord[i] = -a.coord[i];
    return r;
}
template <class T, std::size_t N>
constexpr basic_point<T, N> operator*(const basic_point<T, N>& a, double s) {
    basic_point<T, N> r;
    for (std::size_t i = 0; i < N; ++i) r.coord[i] = a.coord[i] * s;
    return r;
}
template <class T, std::size_t N>
constexpr double dot(const basic_point<T, N>& a, const basic_point<T, N>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        s += static_cast<double>(a.coord[i]) * static_cast<double>(b.coord[i]);
    return s;
}
// Equality per coordinate with T's own comparison (tolerant for wrappers).
template <class T, std::size_t N>
constexpr bool operator==(const basic_point<T, N>& a, const basic_point<T, N>& b) {
    for (std::size_t i = 0; i < N; ++i)
        if (!(a.coord[i] == b.coord[i])) return false;
    return true;
}

}  // namespace tolvar
