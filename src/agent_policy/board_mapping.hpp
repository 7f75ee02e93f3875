#pragma once
// A Planka board answer (the board under `item`, its lists, cards, labels and
// task lists under `included`) mapped to the read-only lane snapshot
// "korvanta.board_snapshot.v1".
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::agent_policy {

inline constexpr std::string_view kBoardSnapshotSchema = "korvanta.board_snapshot.v1";
inline constexpr std::string_view kBoardContractVersion = "2026-07-12";
inline constexpr std::string_view kPlankaAdapter = "planka";
inline constexpr std::string_view kPlankaAdapterProfile = "planka-openapi-2.0.1";

// Lower case (full Unicode), the French accents à â ä ç è é ê ë î ï ô ö ù û ü
// folded, every run of characters that are neither Alphabetic nor Numeric
// turned into one space, and the ends trimmed.
std::string normalize_board_text(std::string_view text);

// The permission flag a label name stands for, if any.
std::optional<std::string_view> label_permission_flag(std::string_view label_name);

// The snapshot of one board answer, or the French refusal of its shape.
// `observed_at_ms` is read from the clock when not given.
std::expected<nlohmann::json, std::string> observe_planka_board_body(const nlohmann::json& response,
                                                                     std::string_view board_id,
                                                                     std::string_view instance_url,
                                                                     std::string_view response_sha256,
                                                                     std::optional<std::uint64_t> observed_at_ms = {});

}  // namespace korvanta::agent_policy
