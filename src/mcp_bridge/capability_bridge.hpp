#pragma once
// The capability bridge's life: the start command (payload check, consent
// dialog, then listener, token and server thread), the status and stop
// commands, and the one process-wide bridge state.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app_handle.hpp"

namespace korvanta::mcp_bridge {

inline constexpr std::uint64_t kDefaultTtlSeconds = 900;
inline constexpr std::uint64_t kMinTtlSeconds = 60;
inline constexpr std::uint64_t kMaxTtlSeconds = 1800;
inline constexpr std::string_view kBridgeCancelled =
    "local_capability_bridge_cancelled_by_user: serveur MCP local non ouvert";

struct LocalCapabilityBridgeRequest {
    nlohmann::json payload;
    std::optional<std::uint64_t> ttl_seconds;
};

std::expected<LocalCapabilityBridgeRequest, std::string> read_local_capability_bridge_request(
    const nlohmann::json& value);

// The time-to-live: 900 when absent, else clamped to 60..1800.
std::uint64_t bridge_ttl_seconds(const std::optional<std::uint64_t>& asked);

struct BridgeConsent {
    std::string title;
    std::string text;
    std::string accept_label;
    std::string cancel_label;
};
// The payload check first (its message ends it), then the dialog's texts.
std::expected<BridgeConsent, std::string> bridge_consent_message(const LocalCapabilityBridgeRequest& request);

// Without the dialog: documents, listener, token, session, server thread.
std::expected<nlohmann::ordered_json, std::string> start_capability_bridge(const LocalCapabilityBridgeRequest& request);

std::expected<nlohmann::ordered_json, std::string> start_local_capability_bridge(core::AppHandle& app,
                                                                                 LocalCapabilityBridgeRequest request);
std::expected<nlohmann::ordered_json, std::string> get_local_capability_bridge_status();
std::expected<nlohmann::ordered_json, std::string> stop_local_capability_bridge();

namespace testing {
// Called by the start between storing the session and starting its thread.
void set_after_session_stored(std::function<void()> hook);
}  // namespace testing

}  // namespace korvanta::mcp_bridge
