#pragma once
// One routine for both roads that start a lane action (the native
// execution command and the conversational GO): run the action, close the
// request, append its receipt to the evidence ledger and answer the
// execution result document.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "action_lane/lane_actions.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kExecutionResultSchema = "korvanta.local_action_execution_result.v0";

// The closed request's view and its receipt.
struct ClosedRequest {
    nlohmann::json view;
    nlohmann::json receipt;
};

// What the routine uses of the lane and the ledger.
struct ExecutionSteps {
    // Closes the request (request id, success, elapsed ms, outcome).
    std::function<std::expected<ClosedRequest, std::string>(const std::string&, bool, core::u128, nlohmann::json)>
        complete;
    // Appends a receipt to the evidence ledger; its append result.
    std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json&)> record;
};

// The ledger member of an execution or rejection result, from the append.
nlohmann::json ledger_summary(const std::expected<nlohmann::json, std::string>& appended);

// Runs the action; the result document, or the closing step's refusal.
std::expected<nlohmann::json, std::string> execute_local_action(LaneActionPorts& ports,
                                                                const ApprovedLocalAction& action,
                                                                const ExecutionSteps& steps);

// The control road's end: a refused closing becomes one line on standard
// error; a result is dropped.
void report_go_execution(const std::expected<nlohmann::json, std::string>& executed);

}  // namespace korvanta::action_lane
