#pragma once
// The account's updates and the beta feedback (desktop token), and the
// service's public manifest and content signals (anonymous).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/service_client.hpp"
#include "inspection/machine_records.hpp"

namespace korvanta::account {

inline constexpr std::string_view kUpdatesPath = "/api/desktop/updates";
inline constexpr std::string_view kFeedbackPath = "/api/desktop/feedback";
inline constexpr std::string_view kManifestPath = "/api/desktop/manifest";
inline constexpr std::string_view kContentSignalsPath = "/api/local-ai/content-signals";
inline constexpr std::string_view kUpdatesPrefix = "Impossible de charger les updates Korvanta: ";
inline constexpr std::string_view kFeedbackPrefix = "Impossible d'envoyer le feedback beta: ";
inline constexpr std::string_view kManifestPrefix = "Impossible de charger le manifeste desktop: ";
inline constexpr std::string_view kContentSignalsPrefix = "Impossible de charger les signaux contenus: ";
inline constexpr std::string_view kFeedbackDefaultCategory = "detection";

struct FeedbackRequest {
    std::optional<std::uint64_t> machine_id;
    std::optional<std::string> category;
    std::string message;
    std::optional<inspection::MachineScan> scan;
    std::optional<nlohmann::json> compatibility;  // null reads as none
    std::optional<nlohmann::json> context;
};

// An object, or an array of exactly the six values in declared order.
std::expected<FeedbackRequest, std::string> read_feedback_request(const nlohmann::json& value);

// The body sent: its keys in name order, the defaults filled in.
nlohmann::json feedback_body(const FeedbackRequest& request);

std::expected<nlohmann::json, std::string> fetch_desktop_updates_with_token(const ServiceEndpoints& endpoints = {});
std::expected<nlohmann::json, std::string> send_feedback_with_token(const FeedbackRequest& request,
                                                                    const ServiceEndpoints& endpoints = {});
std::expected<nlohmann::json, std::string> fetch_desktop_manifest(const ServiceEndpoints& endpoints = {});
std::expected<nlohmann::json, std::string> fetch_content_signals(const ServiceEndpoints& endpoints = {});

}  // namespace korvanta::account
