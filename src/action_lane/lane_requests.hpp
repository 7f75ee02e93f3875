#pragma once
// One prepared action: its record, its single-use capability, its view
// "korvanta.local_action_request.v0", the expiry pass over a list of them
// and the capability's issue. Pure: the lane state holds the lists.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kRequestViewSchema = "korvanta.local_action_request.v0";
inline constexpr std::string_view kLaneContractVersion = "2026-07-28-native-consent-v1";
inline constexpr core::u128 kCapabilityTtlMs = 120000;

inline constexpr std::string_view kStateAwaitingHuman = "awaiting_human";
inline constexpr std::string_view kStateApproved = "approved";
inline constexpr std::string_view kStateExecuting = "executing";
inline constexpr std::string_view kStateCancelled = "cancelled";
inline constexpr std::string_view kStateExpired = "expired";

struct LocalCapability {
    std::string capability_id;
    std::string binding_sha256;
    core::u128 issued_at_ms = 0;
    core::u128 expires_at_ms = 0;
    std::optional<core::u128> consumed_at_ms;
    std::string plan_sha256;
    std::string session_id;
    std::string client_id;
};

struct LocalActionRequest {
    std::string request_id;
    std::string session_id;
    std::string client_id;
    std::string client_label;
    std::string action;
    std::string state;
    core::u128 created_at_ms = 0;
    core::u128 updated_at_ms = 0;
    nlohmann::ordered_json plan;
    std::string plan_sha256;
    std::string human_decision;
    std::string decision_channel;
    std::string execution_confirmation_channel;
    std::optional<nlohmann::ordered_json> result;
    std::optional<LocalCapability> capability;
};

struct LocalActionRequestView {
    std::string request_id;
    std::string session_id;
    std::string client_id;
    std::string client_label;
    std::string action;
    std::string state;
    core::u128 created_at_ms = 0;
    core::u128 updated_at_ms = 0;
    nlohmann::ordered_json plan;
    std::string plan_sha256;
    std::string human_decision;
    std::string decision_channel;
    std::string execution_confirmation_channel;
    std::optional<core::u128> capability_expires_at_ms;
    bool capability_consumed = false;
    std::optional<nlohmann::ordered_json> result;
};

// Whether the state is one no operation leaves again.
bool is_final_state(std::string_view state);

LocalActionRequestView build_local_action_request(const LocalActionRequest& request);
// Declared order; the privacy block in byte order.
nlohmann::ordered_json serialize_local_action_request_view(const LocalActionRequestView& view);
std::string serialize_local_action_request(const LocalActionRequestView& view);

// Approved requests whose capability has reached its expiry become "expired".
void expire_lapsed_capabilities(std::vector<LocalActionRequest>& requests, core::u128 now_ms);
// A fresh capability for the request, valid 120 s from now; its secret is
// hashed and dropped at once.
void bind_local_capability(LocalActionRequest& request, core::u128 now_ms);

}  // namespace korvanta::action_lane
