#include "action_lane/lane_session.hpp"
#include "app/bindings.hpp"

namespace korvanta::app {

namespace al = action_lane;

// The local action lane's start, status, stop and request list, in catalogue order.
std::vector<CommandBinding> action_lane_bindings() {
    return {
        async_command("start_local_action_lane", al::start_local_action_lane, inject::app,
                      arg::record("request", al::read_start_local_action_lane_request)),
        sync_command("get_local_action_lane_status", al::get_local_action_lane_status),
        sync_command("stop_local_action_lane", al::stop_local_action_lane),
        sync_command("list_local_action_requests", al::list_local_action_requests),
    };
}

}  // namespace korvanta::app
