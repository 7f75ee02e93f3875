#pragma once
// The requests of the workstack arena pilot and of the human review, with
// their readers (object or array form).
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvanta::workstacks {

inline constexpr std::string_view kArenaRunRequestSchema = "korvanta.workstack_arena_run_request.v1";
inline constexpr std::string_view kHumanReviewRequestSchema = "korvanta.workstack_human_review_request.v1";

struct RunWorkstackArenaCodexPilotRequest {
    std::string schema;
    nlohmann::json workstack;
    nlohmann::json capability_routing;
    nlohmann::json trialworks_result;
    nlohmann::json reference_pilot_result;
    nlohmann::json isolation_result;
    std::string candidate_id;
    nlohmann::json consent;
    nlohmann::json budget;
};

struct RecordWorkstackHumanReviewRequest {
    std::string schema;
    nlohmann::json arena_result;
    std::string decision;
    std::string reason_code;
    nlohmann::json acknowledgements;
};

// Every member required; unknown keys skipped.
std::expected<RunWorkstackArenaCodexPilotRequest, std::string> read_arena_run_request(const nlohmann::json& value);
// Every member required; an unknown key is refused ("unknown field ...",
// listing the five keys).
std::expected<RecordWorkstackHumanReviewRequest, std::string> read_human_review_request(const nlohmann::json& value);

}  // namespace korvanta::workstacks
