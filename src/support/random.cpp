#include "support/random.h"

#include <mutex>

namespace tolvar::Sea {

std::uint32_t Random::seed = 5489u;

void mt19937_engine::load(std::uint32_t const (&words)[n]) noexcept {
    bool all_zero = (words[0] & 0x80000000u) == 0;
    for (int i = 0; i < n; ++i) {
        state_[i] = words[i];
        if (i > 0 && words[i] != 0) all_zero = false;
    }
    // An all-zero state would only ever give zeros.
    if (all_zero) state_[0] = 0x80000000u;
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

// Seed-sequence expansion of c 32-bit values (c < n) into the n words of the
// twister's state. Indices run modulo n; they are kept wrapped by hand,
// without a division per step, as consistency mode reseeds a walker every few
// walks.
void expand(std::uint32_t const* o, std::uint32_t c, std::uint32_t (&b)[mt19937_engine::n]) {
    constexpr std::uint32_t n = mt19937_engine::n;
    static_assert(n > 11);
    auto T = [](std::uint32_t x) { return x ^ (x >> 27); };
    for (auto& word : b) word = 0x8b8b8b8bu;
    std::uint32_t const t = 11, p = (n - t) / 2, q = p + t;
    // With c + 1 <= n the first loop runs over k = 0 .. n - 1, and the second
    // over k = n .. 2n - 1, whose remainders are k - n.
    // The word before k is the one the step before wrote last: it stays in
    // `last`, which keeps one load off the chain of dependent steps.
    std::uint32_t kp = p, kq = q, last = b[n - 1];
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t const r1 = 1664525u * T(b[k] ^ b[kp] ^ last);
        std::uint32_t r2 = r1;
        if (k == 0)
            r2 += c;
        else if (k <= c)
            r2 += k + o[k - 1];
        else
            r2 += k;
        b[kp] += r1;
        b[kq] += r2;
        b[k] = last = r2;
        if (++kp == n) kp = 0;
        if (++kq == n) kq = 0;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t const r3 = 1566083941u * T(b[k] + b[kp] + last);
        std::uint32_t const r4 = r3 - k;
        b[kp] ^= r3;
        b[kq] ^= r4;
        b[k] = last = r4;
        if (++kp == n) kp = 0;
        if (++kq == n) kq = 0;
    }
}

}  // namespace

void Random::set_seed(long long s) {
    std::uint64_t const v = static_cast<std::uint64_t>(s) * 2654435761u;
    subtract_with_carry g(v);
    std::uint32_t o[5];
    for (auto& x : o) x = g();
    o[0] ^= static_cast<std::uint32_t>(s >> 16);
    o[1] ^= static_cast<std::uint32_t>(s >> 32);
    o[2] ^= static_cast<std::uint32_t>(s >> 48);
    std::uint32_t b[mt19937_engine::n];
    expand(o, 5, b);
    engine.load(b);
}

Random::Random() {
    static std::mutex mut;
    std::lock_guard<std::mutex> guard(mut);
    set_seed(static_cast<long long>(seed));
    seed *= 3u;
}

}  // namespace tolvar::Sea
