#pragma once
// The lane's one clock: session and capability expiry, preparation times
// and the relay's windows all read it. Tests move it.
#include <cstdint>

#include "core/time.hpp"

namespace korvanta::action_lane {

// Milliseconds since the Unix epoch, plus the tests' shift.
core::u128 lane_now_ms();

namespace testing {
// Moves the lane's clock by ms from the wall clock (0 puts it back).
void shift_lane_clock(std::int64_t ms);
}  // namespace testing

}  // namespace korvanta::action_lane
