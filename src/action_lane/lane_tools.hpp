#pragma once
// The preparation endpoint's five tools: three preparations that turn a
// call into a request with a fixed plan from the frozen snapshot alone (no
// probe, process or file), and the read and cancel of one request.
#include <expected>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "action_lane/lane_requests.hpp"
#include "action_lane/lane_start.hpp"

namespace korvanta::action_lane {

inline constexpr std::size_t kMaxLaneRequests = 48;
inline constexpr std::string_view kPlanSchema = "korvanta.local_action_plan.v0";
inline constexpr std::string_view kBenchmarkProtocol = "korvanta.local_action_benchmark.v1";

struct ToolError {
    int code = -32602;
    std::string message;
};

std::expected<void, std::string> check_plan_arguments(const nlohmann::json& arguments,
                                                      std::initializer_list<std::string_view> allowed);
std::expected<ActionModelSnapshot, std::string> resolve_snapshot_model(
    const nlohmann::json& arguments, const std::map<std::string, ActionModelSnapshot>& models, bool installed_only);

// The three plans, members in byte order.
nlohmann::ordered_json install_model_plan(const ActionModelSnapshot& entry);
nlohmann::ordered_json benchmark_model_plan(const ActionModelSnapshot& entry);
nlohmann::ordered_json export_report_plan(const FrozenExportSnapshot& report);

std::expected<LocalActionRequestView, std::string> prepare_local_action(std::string_view session_id,
                                                                        std::string_view tool,
                                                                        const nlohmann::json& arguments);

std::expected<std::string, std::string> parse_request_id_argument(const nlohmann::json& arguments);
std::expected<LocalActionRequestView, std::string> get_local_action_request(std::string_view session_id,
                                                                            std::string_view request_id);
std::expected<LocalActionRequestView, std::string> cancel_local_action_request(std::string_view session_id,
                                                                               std::string_view request_id);

// content (the view as text indented by two), isError false, structuredContent.
nlohmann::json lane_tool_result(const LocalActionRequestView& view);
std::expected<nlohmann::json, ToolError> call_lane_tool(const nlohmann::json* params, std::string_view session_id);

}  // namespace korvanta::action_lane
