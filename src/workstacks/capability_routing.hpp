#pragma once
// The capability routing: for one sealed workstack, which detected tool or
// installed local model should plan, work and verify, by declared
// capabilities and local evidence only. Nothing is started; the result says
// so in fixed flags and is sealed with its digest. Then the command that
// checks the request, probes the tools on the blocking pool and routes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workstacks/capability_records.hpp"

namespace korvanta::workstacks {

inline constexpr std::string_view kRouterContractVersion = "2026-07-12";
inline constexpr std::string_view kRouterName = "korvanta-capability-router-v0";
inline constexpr std::size_t kMaxLocalModels = 64;

namespace routing_msg {
inline constexpr std::string_view kContract = "Contrat Zuderorire Rerude invalide.";
inline constexpr std::string_view kObjective = "Type de mission Zuderorire Rerude inconnu.";
inline constexpr std::string_view kTooManyModels = "Trop de modeles locaux dans le contrat Zuderorire Rerude.";
inline constexpr std::string_view kModelRef = "Reference de modele local invalide.";
inline constexpr std::string_view kModelSize = "Taille de modele local invalide.";
inline constexpr std::string_view kResultInvalid = "Resultat Zuderorire Rerude invalide: ";
inline constexpr std::string_view kDetectionInterrupted = "Detection Zuderorire Rerude interrompue.";
}  // namespace routing_msg

// The three roles, in the order they are filled.
inline constexpr std::string_view kRoles[] = {"planner", "worker", "independent_verifier"};

// A candidate's score for one role and the reasons it earned, in order.
struct ScoredEntry {
    const CapabilityCandidate* candidate = nullptr;
    std::int64_t score = 0;
    std::vector<std::string> reasons;
};

// "analysis", "local_inference", "privacy_local", "writing", plus "code" for
// coder, codellama, deepseek or qwen models and "orchestration" and
// "planning" for hermes models; sorted.
std::vector<std::string> local_model_capabilities(std::string_view model_ref);

// The candidate of one installed local model.
CapabilityCandidate router_candidate_facts(std::string id, std::string_view model_ref, std::string_view runtime_id,
                                           std::string_view runtime_label, const LocalModelCapabilityInput& entry);

// Nothing when the candidate is unavailable, not eligible for the role, or
// the role is not one of the three.
std::optional<ScoredEntry> score_role_candidate(std::string_view role, std::string_view objective,
                                                std::string_view priority, const CapabilityCandidate& candidate);

// The request's rules, in the routing's order (schema, workstack,
// objective, priority, local models), without routing: the first message.
std::expected<void, std::string> check_route_request(const RouteWorkstackCapabilitiesRequest& request);

// The sealed result, or the French message of the first rule broken.
// `now_ms` is the document's generated_at_ms.
std::expected<CapabilityRouterResult, std::string> evaluate_capability_routing(
    RouteWorkstackCapabilitiesRequest request, std::vector<CapabilityCandidate> probes, std::uint64_t now_ms);

// 4 seconds when absent, else the value clamped into 2..8 seconds.
std::chrono::seconds probe_time_limit(const std::optional<std::uint64_t>& timeout_seconds);

// The probing the command runs on the blocking pool (the tool probes in the
// product; a stand-in in tests).
using ProbeRun =
    std::function<std::expected<std::vector<CapabilityCandidate>, std::string>(bool include_wsl, std::chrono::seconds)>;

// The command: schema, workstack, then the probes as one job of the task
// runtime's blocking pool, then the routing on the caller's task.
std::expected<nlohmann::ordered_json, std::string> route_workstack_capabilities_with(
    RouteWorkstackCapabilitiesRequest request, const ProbeRun& probe);
std::expected<nlohmann::ordered_json, std::string> route_workstack_capabilities(
    RouteWorkstackCapabilitiesRequest request);

}  // namespace korvanta::workstacks
