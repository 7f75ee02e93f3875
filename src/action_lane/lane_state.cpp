/*
 * Owns the process's single lane state, constructed once, thread-safely, on first use.
 */
#include "action_lane/lane_state.hpp"

namespace korvanta::action_lane {

LaneState& action_lane_state() {
    static LaneState state;
    return state;
}

}  // namespace korvanta::action_lane
