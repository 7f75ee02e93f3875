#pragma once
// MCP over JSON-RPC 2.0 on both lane endpoints, one message per POST: the
// message checks, the method table, both initialize answers, the lane's
// tool catalogue, and every lane answer's hardened headers.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kLaneProtocolVersion = "2025-11-25";
inline constexpr std::string_view kLaneServerVersion = "0.1.0";
inline constexpr std::string_view kLaneRealm = "korvanta-local-action";

inline constexpr std::array<std::string_view, 5> kLaneToolNames = {
    "korvanta_prepare_model_install", "korvanta_prepare_benchmark", "korvanta_prepare_report_export",
    "korvanta_get_action_request", "korvanta_cancel_action_request"};
inline constexpr std::array<std::string_view, 3> kControlToolNames = {
    "korvanta_action_go", "korvanta_get_action_execution", "korvanta_cancel_pending_action"};

// A complete lane answer: compact JSON body, the lane's headers, the bearer
// realm when asked.
std::string lane_cors_response(std::uint16_t status, std::string_view reason, const nlohmann::json& body, bool realm);

nlohmann::json mcp_tool_descriptor(std::string_view name, std::string_view title, std::string_view description,
                                   nlohmann::json input_schema, bool read_only);
nlohmann::json lane_tool_catalog();
nlohmann::json control_tool_catalog();
nlohmann::json lane_initialize_result(const nlohmann::json* params);
nlohmann::json control_initialize_result(const nlohmann::json* params);

std::string handle_lane_jsonrpc(std::string_view body, std::string_view session_id);
std::string handle_control_jsonrpc(std::string_view body, std::string_view session_id, core::AppHandle* app);

}  // namespace korvanta::action_lane
