#pragma once
// The control endpoint's three tools: the conversational GO that approves
// and starts a waiting request's exact plan, the read of its execution, and
// the cancel of a request that has not started.
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "action_lane/lane_tools.hpp"
#include "core/app_handle.hpp"

namespace korvanta::action_lane {

// tools/list of "/control/mcp", in the catalogue's order.
nlohmann::json action_control_tool_catalog();
// tools/call of "/control/mcp" for the lane session that serves it.
std::expected<nlohmann::json, ToolError> call_action_control_tool(const nlohmann::json* params,
                                                                  std::string_view session_id, core::AppHandle* app);

}  // namespace korvanta::action_lane
