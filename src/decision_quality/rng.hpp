#pragma once
// The bench's only random source: MT19937 seeded by array from the words of a
// 64-bit seed, with its three draws (top bits, bounded integer, shuffle).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace korvanta::decision_quality {

struct Mt19937 {
    static constexpr std::size_t kWords = 624;
    std::array<std::uint32_t, kWords> state{};
    // kWords: the words are regenerated before the next output.
    std::size_t index = kWords;
};

// The reference init-by-array seeding with any key (at least one word).
Mt19937 seed_mt19937_by_array(std::span<const std::uint32_t> key);
// Key [low] below 2^32, [low, high] otherwise.
Mt19937 seed_mt19937(std::uint64_t seed);

std::uint32_t mt19937_next_u32(Mt19937& gen);
// 1 <= k <= 32: the top k bits of one output.
std::uint32_t draw_bits(Mt19937& gen, unsigned k);
// 1 <= n: rejection on draws of the bit length of n.
std::uint32_t draw_below(Mt19937& gen, std::uint32_t n);

template <typename T>
void reference_shuffle(Mt19937& gen, std::span<T> items) {
    for (std::size_t i = items.size(); i > 1; --i) {
        std::size_t j = draw_below(gen, static_cast<std::uint32_t>(i));
        std::swap(items[i - 1], items[j]);
    }
}

}  // namespace korvanta::decision_quality
