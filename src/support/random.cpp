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
    // Three runs, so no index needs a modulo.
    int k = 0;
    for (; k < n - m; ++k) state_[k] = mix(state_[k], state_[k + 1], state_[k + m]);
    for (; k < n - 1; ++k) state_[k] = mix(state_[k], state_[k + 1], state_[k + m - n]);
    state_[n - 1] = mix(state_[n - 1], state_[0], state_[m - 1]);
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

// Seed-sequence expansion of the c 32-bit values of each lane (c < n) into
// the n words of that lane's twister state. Indices run modulo n; each loop
// is cut where an index wraps, so no step wraps one by hand, as consistency
// mode reseeds a walker every few walks. The lanes are independent: run in
// one loop, their chains of dependent steps overlap.
template <int lanes, std::uint32_t c>
void expand(std::uint32_t const (&o)[lanes][c], std::uint32_t* const (&b)[lanes]) {
    constexpr std::uint32_t n = mt19937_engine::n;
    constexpr std::uint32_t t = 11, p = (n - t) / 2, q = p + t;
    static_assert(n > t && c < n - q);
    auto T = [](std::uint32_t x) { return x ^ (x >> 27); };
    for (int l = 0; l < lanes; ++l)
        for (std::uint32_t k = 0; k < n; ++k) b[l][k] = 0x8b8b8b8bu;
    // The word before k is the one the step before wrote last: it stays in
    // `last`, which keeps one load off the chain of dependent steps.
    std::uint32_t last[lanes];
    for (int l = 0; l < lanes; ++l) last[l] = b[l][n - 1];

    // With c + 1 <= n the first pass runs over k = 0 .. n - 1, and the
    // second over k = n .. 2n - 1, whose remainders are k - n.
    auto first = [&](std::uint32_t k, std::uint32_t kp, std::uint32_t kq, std::uint32_t const* add) {
        for (int l = 0; l < lanes; ++l) {
            std::uint32_t* const w = b[l];
            std::uint32_t const r1 = 1664525u * T(w[k] ^ w[kp] ^ last[l]);
            std::uint32_t const r2 = r1 + (add ? add[l] : k);
            w[kp] += r1;
            w[kq] += r2;
            w[k] = last[l] = r2;
        }
    };
    auto second = [&](std::uint32_t k, std::uint32_t kp, std::uint32_t kq) {
        for (int l = 0; l < lanes; ++l) {
            std::uint32_t* const w = b[l];
            std::uint32_t const r3 = 1566083941u * T(w[k] + w[kp] + last[l]);
            std::uint32_t const r4 = r3 - k;
            w[kp] ^= r3;
            w[kq] ^= r4;
            w[k] = last[l] = r4;
        }
    };
    std::uint32_t add[lanes];
    for (int l = 0; l < lanes; ++l) add[l] = c;
    first(0, p, q, add);
    for (std::uint32_t k = 1; k <= c; ++k) {
        for (int l = 0; l < lanes; ++l) add[l] = k + o[l][k - 1];
        first(k, k + p, k + q, add);
    }
    std::uint32_t k = c + 1;
    for (; k < n - q; ++k) first(k, k + p, k + q, nullptr);
    for (; k < n - p; ++k) first(k, k + p, k + q - n, nullptr);
    for (; k < n; ++k) first(k, k + p - n, k + q - n, nullptr);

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
    std::uint32_t o[1][5];
    seed_values(s, o[0]);
    std::uint32_t* const b[1] = {engine.state_};
    expand(o, b);
    engine.seeded();
}

void Random::seed_pair(long long s0, long long s1, mt19937_engine& e0, mt19937_engine& e1) {
    std::uint32_t o[2][5];
    seed_values(s0, o[0]);
    seed_values(s1, o[1]);
    std::uint32_t* const b[2] = {e0.state_, e1.state_};
    expand(o, b);
    e0.seeded();
    e1.seeded();
}

Random::Random() {
    static std::mutex mut;
    std::lock_guard<std::mutex> guard(mut);
    set_seed(static_cast<long long>(seed));
    seed *= 3u;
}

}  // namespace tolvar::Sea
