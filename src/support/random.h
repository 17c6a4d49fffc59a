#pragma once

#include <cstdint>

namespace tolvar::Sea {

// The 32-bit Mersenne Twister (MT19937, standard parameters and tempering). Kept here
// rather than taken from <random> so that the draw is a plain inline function on a
// fixed array, and the seeding below is under this code's own control.
class mt19937_engine {
public:
    static constexpr int n = 624;
    static constexpr int m = 397;

    // A draw reads a word tempered in advance: the walks take several draws
    // a hop, and tempering the whole state at once runs four words to an
    // instruction where one draw at a time runs one.
    std::uint32_t operator()() noexcept {
        if (index_ >= n) twist();
        return tempered_[index_++];
    }

    // Loads a full state; the next draw regenerates it.
    void load(std::uint32_t const (&words)[n]) noexcept;

private:
    friend class Random;  // seeds the state in place

    // After the state was written in place: the next draw regenerates it.
    void seeded() noexcept;
    // Regenerates the state and tempers every word of it into `tempered_`.
    void twist() noexcept;

    std::uint32_t state_[n] = {};
    std::uint32_t tempered_[n] = {};  // the outputs of `state_`, in order
    int index_ = n;
};

// The random source of one walker. Its seeding is fixed by the process-wide `seed`, so a
// run repeats exactly: the k-th source built after `seed` was set to s0 is seeded with
// s0 * 3^k (mod 2^32).
class Random {
public:
    // Takes `seed` and triples it, atomically with respect to other constructions.
    Random();

    // Reseeds from s: a 24-bit subtract-with-carry generator started from s * 2654435761
    // gives five words, the high bits of s are mixed into three of them, and a seed-sequence
    // expansion of the five fills the twister's state.
    void set_seed(long long s);

    // Seeds `group` engines, each as set_seed would seed a source's engine from its seed. The
    // expansion is a long chain of dependent steps: the group's expansions run side by side, in
    // about twice the time of one. For whoever reseeds every few walks.
    static constexpr int group = 4;
    static void seed_group(const long long (&seeds)[group], mt19937_engine* const (&engines)[group]);

    // The unit draw: the next 32-bit output times 2^-32, in [0, 1).
    double operator()() noexcept { return static_cast<double>(engine()) * 2.3283064365386963e-10; }
    std::uint32_t next() noexcept { return engine(); }

    static std::uint32_t seed;

    mt19937_engine engine;
};

}  // namespace tolvar::Sea
