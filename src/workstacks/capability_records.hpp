#pragma once
// The capability router's records: the request the page sends, its local
// model entries, one detected executor (a coding-agent tool in one
// environment, or a local model), the role record of the routing document
// and the sealed result, with their readers (object or array form) and
// writers.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::workstacks {

inline constexpr std::string_view kRouterRequestSchema = "korvanta.capability_router_request.v1";
inline constexpr std::string_view kRouterResultSchema = "korvanta.capability_router_result.v1";
inline constexpr std::string_view kRoutingSchema = "korvanta.capability_routing.v1";

struct LocalModelCapabilityInput {
    std::string model_ref;
    std::optional<std::string> runtime;
    std::optional<double> size_gb;
};

struct RouteWorkstackCapabilitiesRequest {
    std::string schema;
    nlohmann::json workstack;  // null counts as present
    std::optional<std::string> objective_kind;
    std::optional<std::vector<LocalModelCapabilityInput>> installed_models;
    std::optional<bool> include_wsl;
    std::optional<std::uint64_t> timeout_seconds;
};

struct CapabilityCandidate {
    std::string id;
    std::string provider;
    std::string label;
    std::string kind;
    std::string environment;
    bool available = false;
    std::optional<std::string> version;
    std::string executable;
    std::vector<std::string> capabilities;
    std::string access_mode;
    std::string cost_mode;
    nlohmann::json auth;
    nlohmann::json evidence;
};

// Written only, inside the routing document.
struct RoleAssignment {
    std::string role;
    std::string candidate_id;
    std::string candidate_label;
    std::int64_t score = 0;
    std::string confidence;
    std::vector<std::string> reasons;
    bool task_execution_started = false;
};

struct CapabilityRouterResult {
    std::string schema;
    std::string contract_version;
    std::string router;
    std::uint64_t generated_at_ms = 0;
    bool dry_run = true;
    bool execution_started = false;
    bool credentials_read = false;
    bool repository_scanned = false;
    bool repository_modified = false;
    bool network_called = false;
    nlohmann::json workstack_ref;
    std::string objective_kind;
    std::vector<CapabilityCandidate> candidates;
    nlohmann::json routing;
    nlohmann::json policy;
    nlohmann::json privacy;
    nlohmann::json integrity;
};

// Readers: an object (unknown keys skipped, a missing required key reported
// first in declared order) or an array of exactly the record's members in
// declared order; anything else is refused with the reader's text.
std::expected<RouteWorkstackCapabilitiesRequest, std::string> read_route_request(const nlohmann::json& value);
std::expected<LocalModelCapabilityInput, std::string> read_local_model_input(const nlohmann::json& value);
std::expected<CapabilityCandidate, std::string> read_candidate(const nlohmann::json& value);
std::expected<CapabilityRouterResult, std::string> read_router_result(const nlohmann::json& value);
// A JSON array of candidates, each in either form; the first refusal wins.
std::expected<std::vector<CapabilityCandidate>, std::string> read_candidate_list(const nlohmann::json& value);

// Writers. Records in declared order (a missing version as null); the value
// forms hold the same members with their keys in byte order.
nlohmann::ordered_json to_json(const CapabilityCandidate& candidate);
nlohmann::ordered_json to_json(const CapabilityRouterResult& result);
nlohmann::json candidate_value(const CapabilityCandidate& candidate);
nlohmann::json role_assignment_value(const RoleAssignment& assignment);

// "capability:" + name for each name, in order.
std::vector<std::string> capability_reason_texts(const std::vector<std::string>& capabilities);

}  // namespace korvanta::workstacks
