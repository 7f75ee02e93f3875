#pragma once
// The bridge payload the page sends to open the local MCP server, and the
// capability passport inside it: the read-only contract the core checks, and
// the passport's coherence checksum re-derived over the passport exactly as
// received.
#include <array>
#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvanta::mcp_bridge {

inline constexpr std::string_view kBridgeSchema = "korvanta.local_capability_bridge.v1";
inline constexpr std::string_view kBridgeContractVersion = "2026-07-27";
inline constexpr std::string_view kPassportSchema = "korvanta.ai_capability_passport.v1";
inline constexpr std::string_view kMcpProtocolVersion = "2025-11-25";
inline constexpr std::string_view kMcpServerVersion = "0.1.0";
inline constexpr std::string_view kMcpServerName = "Korvanta Vovaz Helmora";
// The web view layer that seals the passport; the page writes the same value.
inline constexpr std::string_view kPassportProducerLayer = "webkitgtk_webview";
inline constexpr std::size_t kMaxPayloadBytes = 1048576;

inline constexpr std::array<std::string_view, 8> kToolNames = {
    "korvanta_get_helmora_status",      "korvanta_get_machine_profile",      "korvanta_get_hardware_doctor",
    "korvanta_list_installed_models",   "korvanta_get_model_recommendation", "korvanta_get_benchmark_proofs",
    "korvanta_get_capability_passport", "korvanta_get_vantrel_handoff",
};

// Nothing when `pointer` resolves to the boolean `expected`; else
// "Contrat local invalide: POINTER doit valoir true|false.".
std::expected<void, std::string> require_contract_bool(const nlohmann::json& value, std::string_view pointer,
                                                       bool expected);
std::expected<void, std::string> validate_passport_semantics(const nlohmann::json& passport);
std::expected<void, std::string> validate_passport_integrity(const nlohmann::json& passport);
// The payload's compact text (keys in byte order at every depth), at most
// 1 MiB, or the first failure's French message.
std::expected<std::string, std::string> validate_bridge_payload(const nlohmann::json& payload);

}  // namespace korvanta::mcp_bridge
