/*
 * Checks the seeding, raw output, bounded draws and shuffle of the project's Mersenne Twister. Raw
 * output is compared with fixed numbers, with std::mt19937 and with a JSON fixture; bounded draws
 * are also compared with a loop written out in the test. Generators are plain values, so a test
 * can copy one or seed it again to replay the same stream, and the index field shows how far a
 * stream has been consumed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "decision_quality/rng.hpp"
#include "fixture.hpp"

namespace dq = korvanta::decision_quality;

TEST(Mt19937, FourWordKeyGivesThePublishedOutputs) {
    // mt19937ar.out: init_by_array({0x123, 0x234, 0x345, 0x456}).
    const std::array<std::uint32_t, 4> key{0x123, 0x234, 0x345, 0x456};
    const std::array<std::uint32_t, 10> expected{1067595299u, 955945823u,  477289528u, 4107218783u, 4228976476u,
                                                 3344332714u, 3355579695u, 227628506u, 810200273u,  2591290167u};
    auto gen = dq::seed_mt19937_by_array(key);
    for (std::uint32_t want : expected) EXPECT_EQ(dq::mt19937_next_u32(gen), want);
}

TEST(Mt19937, RegenerationAndTemperingMatchTheStandardEngine) {
    // The standard engine's default seeding, loaded into our state.
    dq::Mt19937 gen;
    gen.state[0] = 5489u;
    for (std::uint32_t i = 1; i < 624; ++i) {
        // Each word depends on the one before it, so the loop must run upwards from state[0].
        // Unsigned 32-bit wraparound is part of the recurrence.
        gen.state[i] = 1812433253u * (gen.state[i - 1] ^ (gen.state[i - 1] >> 30)) + i;
    }
    std::mt19937 standard;
    std::uint32_t last = 0;
    for (int i = 0; i < 10000; ++i) {
        last = dq::mt19937_next_u32(gen);
        ASSERT_EQ(last, standard()) << "output " << i + 1;
    }
    EXPECT_EQ(last, 4123659995u);
}

TEST(Mt19937, SeedsAgreeWithPythonsRandomModule) {
    const auto doc = dq_test::read_fixture("rng_vectors.json");
    ASSERT_GE(doc["seeds"].size(), 8u);
    for (const auto& v : doc["seeds"]) {
        const auto seed = v["seed"].get<std::uint64_t>();
        SCOPED_TRACE(seed);
        auto gen = dq::seed_mt19937(seed);
        // 1249 is 2 * 624 + 1, enough to cross two regenerations: outputs[623] is the last word of
        // the first block, outputs[624] opens the second and outputs[1248] the third.
        std::vector<std::uint32_t> outputs(1249);
        for (auto& o : outputs) o = dq::mt19937_next_u32(gen);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(outputs[i], v["first"][i].get<std::uint32_t>());
        EXPECT_EQ(outputs[623], v["at_624"].get<std::uint32_t>());
        EXPECT_EQ(outputs[624], v["at_625"].get<std::uint32_t>());
        EXPECT_EQ(outputs[1248], v["at_1249"].get<std::uint32_t>());

        for (const auto& [bound, draws] : v["below"].items()) {
            // A fresh generator for each bound, because the fixture's draws start at the beginning
            // of the seed's stream.
            auto g = dq::seed_mt19937(seed);
            const auto n = static_cast<std::uint32_t>(std::stoull(bound));
            for (const auto& want : draws) EXPECT_EQ(dq::draw_below(g, n), want.get<std::uint32_t>()) << "n " << n;
        }

        auto g = dq::seed_mt19937(seed);
        std::vector<int> items(112);
        std::iota(items.begin(), items.end(), 0);
        dq::reference_shuffle(g, std::span(items));
        EXPECT_EQ(items, v["shuffle_112"].get<std::vector<int>>());
        // Matching the next raw word shows that the shuffle consumed the expected number of words,
        // which the order of the items alone would not prove.
        EXPECT_EQ(dq::mt19937_next_u32(g), v["after_shuffle"].get<std::uint32_t>());
    }
}

TEST(Mt19937, SeedWordsMakeTheKey) {
    struct Case {
        std::uint64_t a, b;
    };
    // Both seeds of a pair have the same low 32 bits (0 and 0, 5 and 5), so the states differ only
    // if the high word enters the key.
    for (const Case c : {Case{0, 1ull << 32}, Case{5, (1ull << 32) + 5}}) {
        auto ga = dq::seed_mt19937(c.a);
        auto gb = dq::seed_mt19937(c.b);
        EXPECT_NE(ga.state, gb.state) << c.a << " vs " << c.b;
    }
    const std::array<std::uint32_t, 2> top{0xffffffffu, 0xffffffffu};
    EXPECT_EQ(dq::seed_mt19937(~0ull).state, dq::seed_mt19937_by_array(top).state);
    const std::array<std::uint32_t, 1> zero{0};
    EXPECT_EQ(dq::seed_mt19937(0).state, dq::seed_mt19937_by_array(zero).state);
    EXPECT_EQ(dq::seed_mt19937(0).index, 624u);
}

TEST(DrawBelow, RedrawsOnTheBitLengthOfTheBound) {
    // Each case: bound, bits drawn per attempt.
    struct Case {
        std::uint32_t n;
        unsigned bits;
    };
    // The width is the bit length of n itself, not of n - 1: 8 takes 4 bits, so draws of 8 to 15
    // are rejected.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{7, 3}, Case{8, 4}, Case{16, 5}, Case{17, 5}, Case{1u << 31, 32},
                         Case{0xffffffffu, 32}}) {
        SCOPED_TRACE(c.n);
        // The replay draws by hand; both generators must stay in step.
        auto gen = dq::seed_mt19937(7);
        auto replay = gen;
        std::size_t redraws = 0;
        for (int round = 0; round < 700; ++round) {
            std::uint32_t expected = dq::draw_bits(replay, c.bits);
            while (expected >= c.n) {
                expected = dq::draw_bits(replay, c.bits);
                ++redraws;
            }
            ASSERT_EQ(dq::draw_below(gen, c.n), expected);
            // Equal values could hide a different number of words drawn; equal indexes after each
            // round rule out such a drift.
            ASSERT_EQ(gen.index, replay.index);
        }
        EXPECT_EQ(gen.state, replay.state);
        // With bound 7 a 3-bit draw rejects one value in eight, so 700 rounds are ample. With
        // 0xffffffff just one value in 2^32 is rejected, so a redraw cannot be demanded there.
        if (c.n == 1 || c.n == 7 || c.n == 16 || c.n == 17) {
            EXPECT_GT(redraws, 0u);
        }
    }
}

TEST(ReferenceShuffle, ShortListsDrawNothingOrOnce) {
    auto gen = dq::seed_mt19937(3);
    std::vector<int> one{9};
    dq::reference_shuffle(gen, std::span(one));
    EXPECT_EQ(gen.index, 624u);
    std::vector<int> none;
    dq::reference_shuffle(gen, std::span(none));
    EXPECT_EQ(gen.index, 624u);
    std::vector<int> two{1, 2};
    dq::reference_shuffle(gen, std::span(two));
    EXPECT_GE(gen.index, 1u);
}
