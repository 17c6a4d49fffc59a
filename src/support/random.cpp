#include "support/random.h"

#include <mutex>

namespace tolvar::Sea {

std::uint32_t Random::seed = 5489u;

void mt19937_engine::load(std::uint32_t const (&words)[n]) noexcept {
    for (int i = 0; i < n; ++i) state_[i] = words[i];
    seeded();
}

void mt19937_engine::seeded() noexcept {
    // An all-zero state would only ever give zeros.
    std::uint32_t rest = state_[0] & 0x80000000u;
    for (int i = 1; i < n; ++i) rest |= state_[i];
    if (rest == 0) state_[0] = 0x80000000u;
    index_ = n;
}

void mt19937_engine::twist() noexcept {
    constexpr std::uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
    auto mix = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        std::uint32_t const y = (a & upper) | (b & lower);
        return c ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
    };
    auto temper = [](std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    };
    // Three runs, so no index needs a modulo; each word is tempered as it
    // is made, while it is at hand.
    int k = 0;
    for (; k < n - m; ++k) tempered_[k] = temper(state_[k] = mix(state_[k], state_[k + 1], state_[k + m]));
    for (; k < n - 1; ++k)
        tempered_[k] = temper(state_[k] = mix(state_[k], state_[k + 1], state_[k + m - n]));
    tempered_[n - 1] = temper(state_[n - 1] = mix(state_[n - 1], state_[0], state_[m - 1]));
    index_ = 0;
}

namespace {

// Subtract-with-carry generator of 24-bit words, short lag 10, long lag 24.
class subtract_with_carry {
public:
    explicit subtract_with_carry(std::uint64_t v) {
        std::uint64_t z = v == 0 ? 19780503u : v % 2147483563u;
        if (z == 0) z = 1;
        for (auto& word : w_) {
            z = (40014u * z) % 2147483563u;
            word = static_cast<std::uint32_t>(z % (1u << 24));
        }
        carry_ = w_[23] == 0 ? 1 : 0;
    }

    std::uint32_t operator()() {
        int ps = p_ - 10;
        if (ps < 0) ps += 24;
        std::uint32_t x;
        if (w_[ps] >= w_[p_] + carry_) {
            x = w_[ps] - w_[p_] - carry_;
            carry_ = 0;
        } else {
            x = (1u << 24) - w_[p_] - carry_ + w_[ps];
            carry_ = 1;
        }
        w_[p_] = x;
        p_ = (p_ + 1) % 24;
        return x;
    }

private:
    std::uint32_t w_[24];
    std::uint32_t carry_ = 0;
    int p_ = 0;
};

// Four 32-bit words, one per lane; arithmetic runs lane by lane.
using word4 = std::uint32_t __attribute__((vector_size(16)));

// Seed-sequence expansion of five 32-bit values into the n words of the
// twister's state. W is a word, or words of independent lanes expanded at
// once: the expansion is a chain of dependent steps, and four lanes run side
// by side take about twice the time of one. Indices run modulo n; each loop is cut
// where an index wraps, so no step wraps one by hand, as consistency mode
// reseeds a walker every few walks.
template <class W>
void expand(W const (&o)[5], W* const b) {
    constexpr std::uint32_t n = mt19937_engine::n, c = 5;
    constexpr std::uint32_t t = 11, p = (n - t) / 2, q = p + t;
    static_assert(n > t && c < n - q);
    W const none{};
    auto T = [](W x) { return x ^ (x >> 27); };
    for (std::uint32_t k = 0; k < n; ++k) b[k] = none + 0x8b8b8b8bu;
    // The word before k is the one the step before wrote last: it stays in
    // `last`, which keeps one load off the chain of dependent steps.
    W last = b[n - 1];

    // With c + 1 <= n the first pass runs over k = 0 .. n - 1, and the
    // second over k = n .. 2n - 1, whose remainders are k - n.
    auto first = [&](std::uint32_t k, std::uint32_t kp, std::uint32_t kq, W add) {
        W const r1 = T(b[k] ^ b[kp] ^ last) * 1664525u;
        W const r2 = r1 + add;
        b[kp] += r1;
        b[kq] += r2;
        b[k] = last = r2;
    };
    auto second = [&](std::uint32_t k, std::uint32_t kp, std::uint32_t kq) {
        W const r3 = T(b[k] + b[kp] + last) * 1566083941u;
        W const r4 = r3 - k;
        b[kp] ^= r3;
        b[kq] ^= r4;
        b[k] = last = r4;
    };
    first(0, p, q, none + c);
    for (std::uint32_t k = 1; k <= c; ++k) first(k, k + p, k + q, o[k - 1] + k);
    std::uint32_t k = c + 1;
    for (; k < n - q; ++k) first(k, k + p, k + q, none + k);
    for (; k < n - p; ++k) first(k, k + p, k + q - n, none + k);
    for (; k < n; ++k) first(k, k + p - n, k + q - n, none + k);

    for (k = 0; k < n - q; ++k) second(k, k + p, k + q);
    for (; k < n - p; ++k) second(k, k + p, k + q - n);
    for (; k < n; ++k) second(k, k + p - n, k + q - n);
}

// The five values a seed expands from: a 24-bit subtract-with-carry generator
// started from s * 2654435761, with the high bits of s mixed into three.
void seed_values(long long s, std::uint32_t (&o)[5]) {
    std::uint64_t const v = static_cast<std::uint64_t>(s) * 2654435761u;
    subtract_with_carry g(v);
    for (auto& x : o) x = g();
    o[0] ^= static_cast<std::uint32_t>(s >> 16);
    o[1] ^= static_cast<std::uint32_t>(s >> 32);
    o[2] ^= static_cast<std::uint32_t>(s >> 48);
}

}  // namespace

void Random::set_seed(long long s) {
    std::uint32_t o[5];
    seed_values(s, o);
    expand(o, engine.state_);
    engine.seeded();
}

void Random::seed_group(const long long (&seeds)[group], mt19937_engine* const (&engines)[group]) {
    static_assert(group == sizeof(word4) / sizeof(std::uint32_t));
    word4 o[5];
    for (int l = 0; l < group; ++l) {
        std::uint32_t lane[5];
        seed_values(seeds[l], lane);
        for (int i = 0; i < 5; ++i) o[i][l] = lane[i];
    }
    word4 b[mt19937_engine::n];
    expand(o, b);
    for (int l = 0; l < group; ++l) {
        mt19937_engine& e = *engines[l];
        for (int k = 0; k < mt19937_engine::n; ++k) e.state_[k] = b[k][l];
        e.seeded();
    }
}

Random::Random() {
    static std::mutex mut;
    std::lock_guard<std::mutex> guard(mut);
    set_seed(static_cast<long long>(seed));
    seed *= 3u;
}

}  // namespace tolvar::Sea
