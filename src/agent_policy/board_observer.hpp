#pragma once
// The Planka board observer: one read-only GET of a board with the person's
// API key (sent once, in the X-Api-Key header), bounded in time and size,
// mapped to a lane snapshot and wrapped in the observer result.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::agent_policy {

inline constexpr std::string_view kBoardObserverRequestSchema = "korvanta.board_observer_request.v1";
inline constexpr std::string_view kBoardObserverResultSchema = "korvanta.board_observer_result.v1";
inline constexpr std::string_view kBoardObserverUserAgent = "Korvanta-Vovaz-Helmora/0.2.1 BoardObserver/1";
inline constexpr std::uint64_t kBoardObserverMaxBodyBytes = 8ULL * 1024 * 1024;

struct ObservePlankaBoardRequest {
    std::string schema;
    std::string adapter;
    std::string instance_url;
    std::string board_id;
    std::string api_key;
    std::optional<std::uint64_t> timeout_seconds;
};

struct ObservePlankaBoardResult {
    std::string schema = std::string(kBoardObserverResultSchema);
    std::string contract_version = "2026-07-12";
    std::string adapter = "planka";
    std::string adapter_profile = "planka-openapi-2.0.1";
    bool read_only = true;
    bool credential_persisted = false;
    bool raw_payload_returned = false;
    nlohmann::json snapshot;
};

struct PlankaTarget {
    std::string request_url;
    std::string instance_url;
};

// Where and how the request goes beyond its address; the product uses the
// defaults (system roots, proxies from the environment).
struct BoardObserverEndpoints {
    std::string ca_file;               // trusted authorities instead of the system's (PEM)
    std::vector<std::string> resolve;  // libcurl's "HOST:PORT:ADDRESS"
    bool use_proxy = true;
};

// The object form, or an array of the six fields in order.
std::expected<ObservePlankaBoardRequest, std::string> read_observe_planka_board_request(const nlohmann::json& value);

std::expected<std::string, std::string> validate_planka_api_key(std::string_view key);
std::expected<std::string, std::string> validate_planka_board_id(std::string_view board_id);
// The board identifier's check, then the address rules; the request URL
// ends in /api/boards/<id>.
std::expected<PlankaTarget, std::string> normalize_planka_instance_url(std::string_view instance_url,
                                                                       std::string_view board_id);
// Absent: 12; otherwise kept within 3 to 30.
std::uint64_t planka_timeout_seconds(std::optional<std::uint64_t> requested);

nlohmann::ordered_json board_observer_result_json(const ObservePlankaBoardResult& result);
std::expected<std::string, std::string> serialize_board_observer_result(const ObservePlankaBoardResult& result);

std::expected<nlohmann::ordered_json, std::string> observe_planka_board_with(const ObservePlankaBoardRequest& request,
                                                                             const BoardObserverEndpoints& endpoints);
std::expected<nlohmann::ordered_json, std::string> observe_planka_board(const ObservePlankaBoardRequest& request);

}  // namespace korvanta::agent_policy
