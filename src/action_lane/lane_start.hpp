#pragma once
// The lane's start request and the two snapshots it freezes: the allowed
// models (keyed by lower-cased name and runtime) and at most one Markdown
// report. Every check runs before the consent dialog.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::action_lane {

inline constexpr std::string_view kLaneStartSchema = "korvanta.local_action_lane_start.v0";
inline constexpr std::size_t kMaxLaneModels = 96;
inline constexpr std::size_t kMaxExportBytes = 2097152;
inline constexpr std::size_t kMaxClientLabelChars = 100;
inline constexpr std::uint64_t kDefaultLaneTtlSeconds = 900;
inline constexpr std::uint64_t kMinLaneTtlSeconds = 60;
inline constexpr std::uint64_t kMaxLaneTtlSeconds = 1800;
inline constexpr std::uint64_t kDefaultBenchmarkTimeoutSeconds = 45;

struct ActionLaneClient {
    std::string id;
    std::string label;
};

struct ActionModelSnapshot {
    std::string model;
    std::string runtime;
    bool installed = false;
    std::optional<double> estimated_download_gb;
    std::optional<double> estimated_upper_gb;
    std::optional<double> required_free_gb;
    std::optional<std::uint64_t> benchmark_timeout_seconds;
};

struct ActionExportSnapshot {
    std::string format;
    std::string filename;
    std::string destination;
    std::string content;
};

struct StartLocalActionLaneRequest {
    std::string schema;
    ActionLaneClient client;
    std::vector<ActionModelSnapshot> allowed_models;
    std::optional<ActionExportSnapshot> export_snapshot;
    std::optional<std::uint64_t> ttl_seconds;
};

struct FrozenExportSnapshot {
    std::string format;
    std::string filename;
    std::string destination;
    std::string content;
    std::string content_sha256;
};

struct CheckedLaneStart {
    std::string client_id;
    std::string client_label;
    std::optional<FrozenExportSnapshot> export_snapshot;
    // Checked entries: trimmed name, "native" or "wsl", a benchmark time-out.
    std::map<std::string, ActionModelSnapshot> allowed_models;
    std::uint64_t ttl_seconds = kDefaultLaneTtlSeconds;
};

// Each record as an object or as an array of all its members in order.
std::expected<StartLocalActionLaneRequest, std::string> read_start_local_action_lane_request(
    const nlohmann::json& value);

std::expected<CheckedLaneStart, std::string> parse_lane_start_request(const StartLocalActionLaneRequest& request);
std::expected<FrozenExportSnapshot, std::string> check_export_snapshot(const ActionExportSnapshot& snapshot);
// "native" or "wsl".
std::expected<std::string, std::string> normalize_lane_runtime(std::string_view runtime);
// The trimmed text of 1..80 bytes of letters, digits, ".", "_", "-"; else
// the label followed by " invalide.".
std::expected<std::string, std::string> check_lane_identifier(std::string_view text, std::string_view label);
// Lower-cased name, "::", runtime.
std::string lane_model_key(std::string_view model, std::string_view runtime);

}  // namespace korvanta::action_lane
