#pragma once
// Draws from cumulative tables: the lower-bound search every kernel runs once
// or more per hop, and the guard for a draw that the table does not reach.
//
// A draw u lies in [0, 1 - 2^-32]. A cumulative table ends in 1 by contract,
// but a single-precision table may end a few ulps short of 1, and a table that
// was never filled ends in 0. A search that finds no entry is therefore
// settled here: to the last panel that carries probability when the table has
// any, and as an error that names the table when it has none.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tolvar {

// The table a draw came from, for the error text only; no string is built
// unless the error is raised.
struct table_name {
    const char* family = "";
    long long group = -1;  // position in its group database, -1 when none
    long long row = -1;    // row inside the group, -1 when none
};

// Throws sea::fatal_error naming the table: it holds no probability at all.
[[noreturn]] void refuse_empty_table(const table_name& name);

// The first index i in [0, n) with cdf[i] >= u, entries widened to double; n
// when every entry is below u. Ties go to the lower index, so a zero-probability
// cell is never chosen except cell 0 for u = 0. The search halves the range
// with a conditional add instead of a branch: the draws are random, so a
// branch would be mispredicted half of the time.
template <class T>
inline std::size_t lower_bound_cdf(const T* cdf, std::size_t n, double u) noexcept {
    const T* first = cdf;
    while (n > 1) {
        const std::size_t half = n / 2;
        first += static_cast<double>(first[half - 1]) < u ? half : 0;
        n -= half;
    }
    return static_cast<std::size_t>(first - cdf) + (n == 1 && static_cast<double>(*first) < u);
}

// The same search for the unit draw u = w 2^-32 of a 32-bit word w, as the
// random source makes it, begun where a guide says: `start[k]` the first
// index whose value is at least k / G, so that a draw in [k / G, (k + 1) / G)
// selects it or one of the few after it, which are stepped over one by one.
// With a guide G times finer than the mean cell the step is rarely taken. u
// lies in [0, 1) by construction, and with G a power of two its bucket
// floor(u G) is the word's top bits, so the start is read without a product,
// a conversion or a range test. The start is trusted only when the entry
// before it lies below the draw; otherwise (a guide not built from this
// table) the whole table is searched, so the answer is always that of
// lower_bound_cdf on a non-decreasing table.
template <class T, class Index, std::size_t G>
inline std::size_t lower_bound_guided_word(const T* cdf, std::size_t n, const std::array<Index, G>& start,
                                           std::uint32_t w) noexcept {
    static_assert(G >= 2 && G <= (std::size_t{1} << 16) && std::has_single_bit(G));
    constexpr int shift = 32 - std::countr_zero(G);
    const double u = static_cast<double>(w) * 0x1p-32;
    std::size_t i = start[w >> shift];
    if (i > n || (i > 0 && !(static_cast<double>(cdf[i - 1]) < u))) [[unlikely]]
        return lower_bound_cdf(cdf, n, u);
    while (i < n && static_cast<double>(cdf[i]) < u) ++i;
    return i;
}

// The same over the blend (1 - t) a + t b, computed in double at the probed
// entries only.
template <class T>
inline std::size_t lower_bound_blend(const T* a, const T* b, std::size_t n, double t, double u) noexcept {
    std::size_t first = 0;
    const auto value = [&](std::size_t i) {
        return (1.0 - t) * static_cast<double>(a[i]) + t * static_cast<double>(b[i]);
    };
    while (n > 1) {
        const std::size_t half = n / 2;
        first += value(first + half - 1) < u ? half : 0;
        n -= half;
    }
    return first + (n == 1 && value(first) < u);
}

// A draw above the last value of a table of n >= 1 entries takes the last
// cell that carries probability (the first entry equal to the last value);
// a table whose last value is not positive (zero filled, or not a number) is
// refused.
template <class T>
inline std::size_t draw_past_end(const T* cdf, std::size_t n, const table_name& name) {
    const double last = static_cast<double>(cdf[n - 1]);
    if (!(last > 0.0)) refuse_empty_table(name);
    return lower_bound_cdf(cdf, n, last);
}

// The cell a draw selects from a table of n >= 1 entries (see
// `draw_past_end` for a draw above the last value).
template <class T>
inline std::size_t draw_cdf(const T* cdf, std::size_t n, double u, const table_name& name) {
    const std::size_t i = lower_bound_cdf(cdf, n, u);
    if (i < n) [[likely]]
        return i;
    return draw_past_end(cdf, n, name);
}

template <class T, class Index, std::size_t G>
inline std::size_t draw_cdf_guided_word(const T* cdf, std::size_t n, const std::array<Index, G>& start,
                                        std::uint32_t w, const table_name& name) {
    const std::size_t i = lower_bound_guided_word(cdf, n, start, w);
    if (i < n) [[likely]]
        return i;
    return draw_past_end(cdf, n, name);
}

template <class T>
inline std::size_t draw_blend(const T* a, const T* b, std::size_t n, double t, double u,
                              const table_name& name) {
    const std::size_t i = lower_bound_blend(a, b, n, t, u);
    if (i < n) [[likely]]
        return i;
    const double last = (1.0 - t) * static_cast<double>(a[n - 1]) + t * static_cast<double>(b[n - 1]);
    if (!(last > 0.0)) refuse_empty_table(name);
    return lower_bound_blend(a, b, n, t, last);
}

}  // namespace tolvar
