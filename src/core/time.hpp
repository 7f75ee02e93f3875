#pragma once
// Clock helpers: instants are milliseconds since the Unix epoch.
#include <chrono>
#include <cstdint>

namespace korvanta::core {

using u128 = unsigned __int128;

// Wall clock in milliseconds since 1970-01-01T00:00:00 UTC; 0 before it.
u128 now_ms();
// Milliseconds of a monotonic duration: whole seconds x 1000 plus the
// truncated milliseconds of the sub-second part.
u128 duration_ms(std::chrono::steady_clock::duration d);
// JSON numbers hold 64 bits: larger values (never met in practice) saturate.
std::uint64_t to_json_u64(u128 value);

}  // namespace korvanta::core
