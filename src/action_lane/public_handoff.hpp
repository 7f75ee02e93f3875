#pragma once
// The public relay a client may bring to a preparation: checked whole (its
// members, its workflow contract, its texts, its time window, its canonical
// digest), then kept as a binding that the local plan embeds. The relay
// authorises nothing. Pure functions: the caller gives the time.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kRelaySchema = "korvanta.local_handoff.v1";
inline constexpr std::string_view kRelayContractVersion = "2026-08-15.candidate.2";
inline constexpr std::string_view kRelayTargetAnyMachine = "machine locale";
inline constexpr core::u128 kRelayFutureSkewMs = 300000;

struct PublicWorkflowContract {
    std::string_view observation_tool;
    std::string_view authorization_channel;
    std::vector<std::string_view> evidence_kinds;
    std::optional<std::string_view> preparation_tool;
    std::optional<std::string_view> control_tool;
};

// The contract of a workflow name; none for an unknown name.
std::optional<PublicWorkflowContract> public_workflow_contract(std::string_view workflow);

struct PublicHandoffBinding {
    std::string handoff_id;
    std::string public_plan_sha256;
    std::string workflow;
    std::string objective_sha256;
    std::string target_sha256;
    std::string expires_at;
    // Compared with the local target, never written out.
    std::string target_text;
};

nlohmann::json public_relay_input_schema();

// nullopt when no relay was given (relay null pointer); a JSON null is a
// relay, refused.
std::expected<std::optional<PublicHandoffBinding>, std::string> validate_public_relay(const nlohmann::json* relay,
                                                                                      std::string_view workflow,
                                                                                      std::string_view tool,
                                                                                      core::u128 now_ms);
std::expected<void, std::string> check_relay_target(const PublicHandoffBinding& binding, std::string_view local_target);
// Declared order.
nlohmann::ordered_json serialize_public_handoff_binding(const PublicHandoffBinding& binding);

std::expected<core::u128, std::string> parse_relay_timestamp(std::string_view text);
std::expected<void, std::string> reject_sensitive_relay_text(std::string_view text, std::size_t min_chars,
                                                             std::size_t max_chars, std::string_view label);

}  // namespace korvanta::action_lane
