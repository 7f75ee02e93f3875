#include "action_lane/lane_clock.hpp"

#include <atomic>

namespace korvanta::action_lane {

namespace {
std::atomic<std::int64_t> clock_shift{0};
}  // namespace

core::u128 lane_now_ms() {
    const core::u128 now = core::now_ms();
    const std::int64_t shift = clock_shift.load();
    if (shift < 0) {
        const auto back = static_cast<core::u128>(-shift);
        return now > back ? now - back : 0;
    }
    return now + static_cast<core::u128>(shift);
}

namespace testing {
void shift_lane_clock(std::int64_t ms) { clock_shift.store(ms); }
}  // namespace testing

}  // namespace korvanta::action_lane
