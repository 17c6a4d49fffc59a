#include "support/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace tolvar::Sea {
namespace {

// The same seeding composed from the standard library's engines.
std::mt19937 standard_composition(long long s) {
    std::ranlux24_base g(static_cast<std::uint64_t>(s) * 2654435761u);
    std::uint32_t o[5];
    for (auto& x : o) x = static_cast<std::uint32_t>(g());
    o[0] ^= static_cast<std::uint32_t>(s >> 16);
    o[1] ^= static_cast<std::uint32_t>(s >> 32);
    o[2] ^= static_cast<std::uint32_t>(s >> 48);
    std::seed_seq seq(o, o + 5);
    return std::mt19937(seq);
}

class SeedGuard : public ::testing::Test {
protected:
    void SetUp() override { saved_ = Random::seed; }
    void TearDown() override { Random::seed = saved_; }
    std::uint32_t saved_ = 0;
};

TEST(MersenneTwister, TenThousandthOutputOfTheDefaultSeed) {
    // The standard's check value for MT19937 seeded with 5489 by the linear initialisation.
    std::uint32_t words[mt19937_engine::n];
    words[0] = 5489u;
    for (std::uint32_t i = 1; i < mt19937_engine::n; ++i)
        words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
    mt19937_engine e;
    e.load(words);
    std::uint32_t x = 0;
    for (int i = 0; i < 5000; ++i) x = e();
    // A copy taken between two regenerations of the state draws on as the
    // engine it was copied from.
    mt19937_engine copy = e;
    for (int i = 5000; i < 10000; ++i) x = e();
    EXPECT_EQ(x, 4123659995u);
    for (int i = 5000; i < 10000; ++i) x = copy();
    EXPECT_EQ(x, 4123659995u);
}

TEST(Random, SequenceMatchesTheStandardComposition) {
    for (long long s : {0LL, 1LL, 5489LL, 16467LL, 4294967295LL, 4294967296LL + 5489, -1LL, -123456789012LL,
                        0x7fffffffffffffffLL}) {
        Random r;
        r.set_seed(s);
        std::mt19937 reference = standard_composition(s);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.next(), reference()) << "seed " << s << " draw " << i;
    }
}

TEST(Random, SeedingInAGroupGivesTheEnginesOfSetSeed) {
    // Seeds near each other, the consistency mode's kind (chunk << 30 ^ offset ^ base), far apart,
    // negative and equal (the last lane repeats the first, as a short group does): every engine of
    // a group draws as the standard composition does, over more than one regeneration of the state.
    std::vector<long long> seeds;
    for (long long s = -40; s < 200; ++s) seeds.push_back(s);
    for (long long chunk = 0; chunk < 1250; chunk += 37)
        seeds.push_back((chunk << 30) ^ (2500 + chunk) ^ 5489);
    for (long long s : {4294967295LL, 4294967296LL + 5489, -123456789012LL, 0x7fffffffffffffffLL})
        seeds.push_back(s);
    std::size_t const size = seeds.size();
    for (std::size_t i = 0; i < size; ++i) {
        long long const group[Random::group] = {seeds[i], seeds[(i * 7919 + 1) % size],
                                                seeds[(i * 31 + 7) % size], seeds[i]};
        mt19937_engine e[Random::group];
        Random::seed_group(group, {&e[0], &e[1], &e[2], &e[3]});
        int const draws = i % 16 == 0 ? 1500 : 30;
        for (int l = 0; l < Random::group; ++l) {
            std::mt19937 reference = standard_composition(group[l]);
            for (int d = 0; d < draws; ++d)
                ASSERT_EQ(e[l](), reference()) << "seed " << group[l] << " draw " << d;
        }
    }
    // A source that takes a ready engine draws as one reseeded.
    Random reseeded, taken;
    reseeded.set_seed(77);
    mt19937_engine e[Random::group];
    long long const group[Random::group] = {78, 77, 79, 80};
    Random::seed_group(group, {&e[0], &e[1], &e[2], &e[3]});
    taken.engine = e[1];
    for (int d = 0; d < 700; ++d) ASSERT_EQ(taken.next(), reseeded.next()) << d;
}

TEST(Random, HighBitsOfTheSeedMatter) {
    Random a, b, c;
    a.set_seed(5489);
    b.set_seed(5489 + (1LL << 32));
    c.set_seed(5489);
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        std::uint32_t const x = a.next();
        same += x == b.next();
        EXPECT_EQ(x, c.next());
    }
    EXPECT_LT(same, 3);
}

TEST(Random, UnitDrawIsBelowOne) {
    mt19937_engine e;
    // A state whose first tempered output is the maximal word is hard to build; check the scaling itself.
    double const top = static_cast<double>(0xffffffffu) * 2.3283064365386963e-10;
    EXPECT_LT(top, 1.0);
    EXPECT_DOUBLE_EQ(top, 0.9999999997671694);
    Random r;
    r.set_seed(42);
    for (int i = 0; i < 100000; ++i) {
        double const u = r();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    (void)e;
}

TEST_F(SeedGuard, EachConstructionTriplesTheProcessSeed) {
    Random::seed = 5489u;
    Random first;
    EXPECT_EQ(Random::seed, 16467u);
    Random second;
    EXPECT_EQ(Random::seed, 49401u);

    std::mt19937 r1 = standard_composition(5489), r2 = standard_composition(16467);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(first.next(), r1());
        EXPECT_EQ(second.next(), r2());
    }
    // The multiplication wraps modulo 2^32.
    Random::seed = 2863311531u;
    Random third;
    EXPECT_EQ(Random::seed, 1u);
}

TEST_F(SeedGuard, ConcurrentConstructionsTakeDistinctSeeds) {
    Random::seed = 7u;
    constexpr int threads = 8;
    std::vector<std::uint32_t> first_draw(threads);
    std::vector<std::thread> team;
    for (int k = 0; k < threads; ++k) team.emplace_back([&, k] { first_draw[k] = Random().next(); });
    for (auto& t : team) t.join();
    // Whatever the order, the k-th construction took 7 * 3^k.
    std::vector<std::uint32_t> expected;
    std::uint32_t s = 7u;
    for (int k = 0; k < threads; ++k, s *= 3u) expected.push_back(standard_composition(s)());
    std::sort(first_draw.begin(), first_draw.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first_draw, expected);
    EXPECT_EQ(Random::seed, s);
}

}  // namespace
}  // namespace tolvar::Sea
