#pragma once
// The decisions on a lane request: the person's native approval, rejection
// and execution, the client's conversational GO, spending a request's
// single-use capability, and closing a request once its action has run.
// Every decision re-checks the request under the lane lock after its
// dialog; the lock is never held across a dialog or an action.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "action_lane/lane_actions.hpp"
#include "action_lane/lane_execution.hpp"
#include "core/app_handle.hpp"

namespace korvanta::action_lane {

struct ApproveLocalActionRequest {
    std::string schema;
    std::string request_id;
    std::string plan_sha256;
};
struct RejectLocalActionRequest {
    std::string schema;
    std::string request_id;
    std::string plan_sha256;
    std::optional<std::string> reason;
};
struct ExecuteLocalActionRequest {
    std::string schema;
    std::string request_id;
    std::string plan_sha256;
};
// Each as an object or as an array of its members in order.
std::expected<ApproveLocalActionRequest, std::string> read_approve_local_action_request(const nlohmann::json& value);
std::expected<RejectLocalActionRequest, std::string> read_reject_local_action_request(const nlohmann::json& value);
std::expected<ExecuteLocalActionRequest, std::string> read_execute_local_action_request(const nlohmann::json& value);

enum class SpendingChannel { conversation_go, native };

// Records a confirmed approval: the request's view.
std::expected<nlohmann::ordered_json, std::string> approve_local_action(const ApproveLocalActionRequest& request,
                                                                        bool confirmed);
// Records a confirmed rejection: the view and the receipt.
struct RejectedRequest {
    nlohmann::ordered_json view;
    nlohmann::json receipt;
};
std::expected<RejectedRequest, std::string> reject_local_action(const RejectLocalActionRequest& request,
                                                                bool confirmed);
// Spends the request's capability and marks it executing.
std::expected<ApprovedLocalAction, std::string> consume_local_capability(std::string_view request_id,
                                                                         std::string_view plan_sha256,
                                                                         SpendingChannel channel);
// The GO check ("GO" once trimmed), then the spending on the GO channel.
std::expected<ApprovedLocalAction, std::string> accept_conversation_go(std::string_view request_id,
                                                                       std::string_view plan_sha256,
                                                                       std::string_view confirmation);
// Closes the executing request with its outcome and builds its receipt.
std::expected<ClosedRequest, std::string> complete_local_action(const std::string& request_id, bool success,
                                                                core::u128 elapsed_ms, nlohmann::json outcome);
// A request left executing by a closing that was refused: closed as failed,
// the lane freed for its next action. False when nothing was executing
// under that id.
bool release_stuck_action(std::string_view request_id);

// The routine of both roads, with the lane's own steps. On the control road
// a refused closing also writes its line to standard error.
std::expected<nlohmann::json, std::string> execute_local_action_native(core::AppHandle& app,
                                                                       const ApprovedLocalAction& action);
std::expected<nlohmann::json, std::string> execute_local_action_go(core::AppHandle& app,
                                                                   const ApprovedLocalAction& action);
// The control road's detached task.
void spawn_lane_action_task(core::AppHandle& app, ApprovedLocalAction action);

// The three commands.
std::expected<nlohmann::ordered_json, std::string> request_native_local_action_approval(
    core::AppHandle& app, ApproveLocalActionRequest request);
std::expected<nlohmann::ordered_json, std::string> request_native_local_action_rejection(
    core::AppHandle& app, RejectLocalActionRequest request);
std::expected<nlohmann::json, std::string> request_native_local_action_execution(core::AppHandle& app,
                                                                                 ExecuteLocalActionRequest request);

namespace testing {
// In place of the machine's ports (null puts them back).
void set_lane_action_ports(std::function<std::unique_ptr<LaneActionPorts>(core::AppHandle&)> make);
// In place of the closing step, once (null puts it back).
void set_lane_completion(
    std::function<std::expected<ClosedRequest, std::string>(const std::string&, bool, core::u128, nlohmann::json)>
        complete);
}  // namespace testing

}  // namespace korvanta::action_lane
