#include "core/time.hpp"

#include <limits>

namespace korvanta::core {

namespace {

// Whole seconds x 1000 plus the truncated milliseconds; negative is 0.
template <class Duration>
u128 to_ms(Duration d) {
    if (d < Duration::zero()) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(d - seconds);
    return static_cast<u128>(seconds.count()) * 1000u + static_cast<u128>(rest.count());
}

}  // namespace

u128 now_ms() { return to_ms(std::chrono::system_clock::now().time_since_epoch()); }

u128 duration_ms(std::chrono::steady_clock::duration d) { return to_ms(d); }

std::uint64_t to_json_u64(u128 value) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    return value > max ? max : static_cast<std::uint64_t>(value);
}

}  // namespace korvanta::core
