/*
 * Reads the arena run and human review requests by handing a field table for each to
 * core::read_fields_whole. Nothing here compares the schema text or looks inside the nested JSON
 * documents; for a review, record_human_review_at does both.
 */
#include "workstacks/workstack_requests.hpp"

#include <array>

#include "core/record_fields.hpp"

namespace korvanta::workstacks {

using nlohmann::json;

namespace {

using AR = RunWorkstackArenaCodexPilotRequest;
// Members bound with json_field are kept as raw JSON for later checks. The row order is that of
// the array form, so new rows must not shift existing ones.
constexpr std::array kArenaFields = {
    core::field<&AR::schema>("schema"),
    core::json_field<&AR::workstack>("workstack"),
    core::json_field<&AR::capability_routing>("capability_routing"),
    core::json_field<&AR::trialworks_result>("trialworks_result"),
    core::json_field<&AR::reference_pilot_result>("reference_pilot_result"),
    core::json_field<&AR::isolation_result>("isolation_result"),
    core::field<&AR::candidate_id>("candidate_id"),
    core::json_field<&AR::consent>("consent"),
    core::json_field<&AR::budget>("budget"),
};
constexpr core::RecordFields<AR> kArena{"RunWorkstackArenaCodexPilotRequest", kArenaFields};

using HR = RecordWorkstackHumanReviewRequest;
constexpr std::array kReviewFields = {
    core::field<&HR::schema>("schema"),
    core::json_field<&HR::arena_result>("arena_result"),
    core::field<&HR::decision>("decision"),
    core::field<&HR::reason_code>("reason_code"),
    core::json_field<&HR::acknowledgements>("acknowledgements"),
};
// Strict, unlike the arena table: a misspelt or additional key fails the read instead of being
// skipped.
constexpr core::RecordFields<HR> kReview{"RecordWorkstackHumanReviewRequest", kReviewFields, {.strict = true}};

}  // namespace

std::expected<RunWorkstackArenaCodexPilotRequest, std::string> read_arena_run_request(const json& value) {
    return core::read_fields_whole(value, kArena);
}

std::expected<RecordWorkstackHumanReviewRequest, std::string> read_human_review_request(const json& value) {
    return core::read_fields_whole(value, kReview);
}

}  // namespace korvanta::workstacks
