#pragma once
// The scalar of every coordinate, length and permittivity: a double whose
// comparisons carry the absolute tolerance 1e-10, so that coordinates that
// went through different arithmetic but name the same place compare equal.

#include <concepts>
#include <type_traits>

namespace tolvar::sea {

// Absolute tolerance of every geometric comparison (micrometres).
inline constexpr double epsilon = 1e-10;

struct double_wrapper {
    double value;

    // Trivial default construction keeps points and prisms cheap to declare in
    // per-hop code and lets the plane payloads share one union; write `{}` for
    // a zero.
    double_wrapper() = default;
    constexpr double_wrapper(double v) : value(v) {}

    // Arithmetic is plain double arithmetic through this conversion.
    constexpr operator double() const { return value; }

    constexpr double_wrapper& operator+=(double d) {
        value += d;
        return *this;
    }
    constexpr double_wrapper& operator-=(double d) {
        value -= d;
        return *this;
    }
    constexpr double_wrapper& operator*=(double d) {
        value *= d;
        return *this;
    }
    constexpr double_wrapper& operator/=(double d) {
        value /= d;
        return *this;
    }
};

namespace detail {
template <class T>
concept wrapped = std::same_as<std::remove_cvref_t<T>, double_wrapper>;
template <class T>
concept tolerant_operand = wrapped<T> || std::is_arithmetic_v<std::remove_cvref_t<T>>;
template <class A, class B>
concept tolerant_pair = tolerant_operand<A> && tolerant_operand<B> &&(wrapped<A> || wrapped<B>);

constexpr double raw(double_wrapper d) { return d.value; }
template <class T>
requires std::is_arithmetic_v<T>
constexpr double raw(T d) { return static_cast<double>(d); }
}  // namespace detail

// The comparison operators are templates so that a wrapper meets an int or a
// double without ambiguity against the built-in double comparisons. The
// tolerance applies whenever one side is a wrapper: to compare against an
// explicit margin such as `b - epsilon`, compare `.value`s instead, or the
// margin is counted twice.
template <class A, class B>
requires detail::tolerant_pair<A, B>
constexpr bool operator<(const A& a, const B& b) { return detail::raw(a) < detail::raw(b) - epsilon; }
template <class A, class B>
requires detail::tolerant_pair<A, B>
constexpr bool operator>(const A& a, const B& b) { return detail::raw(a) - epsilon > detail::raw(b); }
template <class A, class B>
requires detail::tolerant_pair<A, B>
constexpr bool operator<=(const A& a, const B& b) { return detail::raw(a) <= detail::raw(b) + epsilon; }
template <class A, class B>
requires detail::tolerant_pair<A, B>
constexpr bool operator>=(const A& a, const B& b) { return detail::raw(a) + epsilon >= detail::raw(b); }
template <class A, class B>
requires detail::tolerant_pair<A, B>
constexpr bool operator==(const A& a, const B& b) {
    double d = detail::raw(a) - detail::raw(b);
    return (d < 0 ? -d : d) < epsilon;
}
template <class A, class B>
requires detail::tolerant_pair<A, B>
constexpr bool operator!=(const A& a, const B& b) { return !(a == b); }

// Tolerant maximum: b only when it exceeds a by more than epsilon, so the
// first argument wins ties (this is what std::max does with the operators
// above). Folding several values from the first lets an earlier one win.
constexpr double_wrapper tolerant_max(double_wrapper a, double_wrapper b) {
    return b.value - epsilon > a.value ? b : a;
}
// Tolerant minimum: b only when it is below a by more than epsilon.
constexpr double_wrapper tolerant_min(double_wrapper a, double_wrapper b) {
    return b.value < a.value - epsilon ? b : a;
}
template <class... Rest>
constexpr double_wrapper tolerant_max(double_wrapper a, double_wrapper b, Rest... rest) {
    return tolerant_max(tolerant_max(a, b), double_wrapper(rest)...);
}
template <class... Rest>
constexpr double_wrapper tolerant_min(double_wrapper a, double_wrapper b, Rest... rest) {
    return tolerant_min(tolerant_min(a, b), double_wrapper(rest)...);
}
// Tolerant absolute value: values within epsilon of zero become exactly 0.
constexpr double_wrapper tolerant_abs(double_wrapper x) {
    if (x.value > epsilon) return x;
    if (x.value < -epsilon) return -x.value;
    return 0.0;
}

// The free max and min break ties the other way from tolerant_max and
// tolerant_min: the second argument wins when the two are equal within
// epsilon. Nothing in a run relies on them; call them qualified.
constexpr double_wrapper max(double_wrapper a, double_wrapper b) {
    return a.value - epsilon > b.value ? a : b;
}
constexpr double_wrapper min(double_wrapper a, double_wrapper b) {
    return b.value - epsilon > a.value ? a : b;
}

}  // namespace tolvar::sea
