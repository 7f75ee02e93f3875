/*
 * Ties the local action lane's commands to their functions. Starting the lane and asking for a
 * decision are async and need the application handle, while status, stop and list are sync and
 * take nothing from the page.
 */
#include "action_lane/lane_decisions.hpp"
#include "action_lane/lane_session.hpp"
#include "app/bindings.hpp"

namespace korvanta::app {

namespace al = action_lane;

// The local action lane's start, status, stop, request list and the three native decisions, in catalogue order.
std::vector<CommandBinding> action_lane_bindings() {
    // inject::app passes the handle as a real argument, unlike unused_app. It stands before the
    // record because values reach the function in the order of their readers; swapping the two
    // would pass the request first.
    return {
        async_command("start_local_action_lane", al::start_local_action_lane, inject::app,
                      arg::record("request", al::read_start_local_action_lane_request)),
        sync_command("get_local_action_lane_status", al::get_local_action_lane_status),
        sync_command("stop_local_action_lane", al::stop_local_action_lane),
        sync_command("list_local_action_requests", al::list_local_action_requests),
        async_command("request_native_local_action_approval", al::request_native_local_action_approval, inject::app,
                      arg::record("request", al::read_approve_local_action_request)),
        async_command("request_native_local_action_rejection", al::request_native_local_action_rejection, inject::app,
                      arg::record("request", al::read_reject_local_action_request)),
        async_command("request_native_local_action_execution", al::request_native_local_action_execution, inject::app,
                      arg::record("request", al::read_execute_local_action_request)),
    };
}

}  // namespace korvanta::app
