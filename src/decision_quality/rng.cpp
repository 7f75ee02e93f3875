/*
 * Expands a seed into the 624-word state, then hands out tempered words from it, regenerating the
 * whole block when it is used up. Each draw advances the generator passed in, so the same seed
 * gives the same results only if the draws are made in the same order.
 */
#include "decision_quality/rng.hpp"

#include <bit>

namespace korvanta::decision_quality {

Mt19937 seed_mt19937_by_array(std::span<const std::uint32_t> key) {
    Mt19937 gen;
    auto& s = gen.state;
    constexpr std::size_t n = Mt19937::kWords;
    s[0] = 19650218u;
    for (std::size_t i = 1; i < n; ++i) {
        s[i] = 1812433253u * (s[i - 1] ^ (s[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    }
    std::size_t i = 1;
    std::size_t j = 0;
    // Runs for the longer of state and key, so every word of both takes part; a shorter key is
    // reused from its start.
    for (std::size_t k = n > key.size() ? n : key.size(); k > 0; --k) {
        s[i] = (s[i] ^ ((s[i - 1] ^ (s[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        // The next step reads s[i - 1], so s[0] must hold the last word before i returns to 1.
        if (i >= n) {
            s[0] = s[n - 1];
            i = 1;
        }
        if (j >= key.size()) j = 0;
    }
    for (std::size_t k = n - 1; k > 0; --k) {
        s[i] = (s[i] ^ ((s[i - 1] ^ (s[i - 1] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= n) {
            s[0] = s[n - 1];
            i = 1;
        }
    }
    s[0] = 0x80000000u;
    gen.index = n;
    return gen;
}

Mt19937 seed_mt19937(std::uint64_t seed) {
    const std::array<std::uint32_t, 2> key{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    // Seed 5 gives the key [5], not [5, 0], which would produce another sequence.
    return seed_mt19937_by_array(std::span(key.data(), seed >> 32 == 0 ? 1 : 2));
}

std::uint32_t mt19937_next_u32(Mt19937& gen) {
    constexpr std::size_t n = Mt19937::kWords;
    auto& s = gen.state;
    if (gen.index >= n) {
        // Works in place in ascending order: from k = 227 on, (k + 397) % n reads words already
        // renewed in this pass.
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t y = (s[k] & 0x80000000u) | (s[(k + 1) % n] & 0x7fffffffu);
            s[k] = s[(k + 397) % n] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
        }
        gen.index = 0;
    }
    std::uint32_t y = s[gen.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

std::uint32_t draw_bits(Mt19937& gen, unsigned k) { return mt19937_next_u32(gen) >> (32 - k); }

// Rejection keeps the values equally likely, where a modulo would favour some. For n = 6, three
// bits give 0 to 7, and 6 or 7 is drawn again, so the number of outputs consumed varies.
std::uint32_t draw_below(Mt19937& gen, std::uint32_t n) {
    if (n == 0) return 0;
    const unsigned k = static_cast<unsigned>(std::bit_width(n));
    std::uint32_t r = draw_bits(gen, k);
    while (r >= n) r = draw_bits(gen, k);
    return r;
}

}  // namespace korvanta::decision_quality
