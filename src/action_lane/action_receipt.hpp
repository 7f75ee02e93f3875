#pragma once
// The sealed receipt a closed lane request leaves: who asked for what, on
// which plan, what the person decided and through which channel, whether the
// action ran, and that nothing secret or raw was kept.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "action_lane/lane_requests.hpp"
#include "core/time.hpp"

namespace korvanta::action_lane {

inline constexpr std::string_view kLocalActionReceiptSchema = "korvanta.local_action_receipt.v0";

// The single-use capability a request holds, by its times.
struct CapabilityTimes {
    core::u128 issued_at_ms = 0;
    core::u128 expires_at_ms = 0;
    std::optional<core::u128> consumed_at_ms;
};

// What of a closed request its receipt states.
struct ReceiptFacts {
    std::string request_id;
    std::string session_id;
    std::string client_id;
    std::string action;
    std::string state;
    std::string plan_sha256;
    nlohmann::json plan;  // the plan document; its `target` is summarised
    std::optional<CapabilityTimes> capability;
    std::string human_decision;
    std::string decision_channel;
    std::string execution_confirmation_channel = "none";
    nlohmann::json result;  // null when the request has none
};

// The receipt, sealed over its canonical text (no number rewritten).
// `execution_started` is false for a rejection (then `elapsed_ms` is 0).
std::expected<nlohmann::json, std::string> build_local_action_receipt(const ReceiptFacts& facts, bool execution_started,
                                                                      core::u128 elapsed_ms);

}  // namespace korvanta::action_lane
