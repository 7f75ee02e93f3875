/*
 * Records a person's decision on an arena run as a sealed document, and checks such documents.
 * Recording validates the run result, the acknowledgements and the decision in turn, copies a few
 * references out of the run result, seals the document and passes it through the same validation
 * that readers use. Both directions look the decision up in one table, so the status and
 * consequences of a valid document are those its decision and reason stand for. The flags for
 * authorization and security are written as false and must be false when read.
 */
#include "workstacks/workstack_review.hpp"

#include <array>
#include <span>

#include "agent_bench/trialworks_contract.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "workstacks/workstack_arena_result.hpp"
#include "workstacks/workstack_arena_rules.hpp"

namespace korvanta::workstacks {

using nlohmann::json;

namespace {

// One permitted pair of decision and reason with what follows from it. Both texts must match the
// same row.
struct DecisionRow {
    std::string_view decision;
    std::string_view reason_code;
    ReviewDecision outcome;
};
// Each row sets exactly one flag to true after the status. A reason does not carry over to another
// row: "reject_run" with "new_public_run_requested" matches nothing.
constexpr std::array<DecisionRow, 3> kDecisions = {{
    {"accept_for_future_comparison", "signed_public_receipt_accepted", {"accepted_for_future_comparison", true}},
    {"request_correction", "new_public_run_requested", {"revision_requested", false, true}},
    {"reject_run", "signed_public_receipt_rejected", {"rejected_by_human", false, false, true}},
}};

// What the reviewer has to confirm in the request. The first two are repeated in the document's
// review section; the other two are checked on the way in and not stored under these names.
constexpr std::array<std::string_view, 4> kAcknowledgementKeys = {"receipt_metrics_reviewed", "limitations_reviewed",
                                                                  "no_visual_artifact_claimed",
                                                                  "no_delivery_or_winner_authorized"};

// These key lists are exact, so a member added to the document built in record_human_review_at
// must be added here as well, or its closing validation refuses the document. "integrity" is the
// one member that the sealing step supplies.
constexpr std::array<std::string_view, 9> kDocumentKeys = {"schema",         "contract_version", "review_id",
                                                           "recorded_at_ms", "source_ref",       "review",
                                                           "consequences",   "security",         "integrity"};
constexpr std::array<std::string_view, 8> kSourceKeys = {"schema",
                                                         "run_id",
                                                         "arena_integrity_digest",
                                                         "workstack_id",
                                                         "candidate_id",
                                                         "submission_digest",
                                                         "static_checks_passed",
                                                         "browser_checks_passed"};
constexpr std::array<std::string_view, 9> kReviewKeys = {"scope",
                                                         "reviewer_role",
                                                         "decision",
                                                         "reason_code",
                                                         "status",
                                                         "receipt_metrics_reviewed",
                                                         "limitations_reviewed",
                                                         "artifact_visual_inspected",
                                                         "artifact_quality_approved"};
// Used both to write these flags as false and to check them. They also appear in kConsequenceKeys,
// which holds these five and the three flags set by the decision; a new flag belongs in both
// lists.
constexpr std::array<std::string_view, 5> kAuthorizedKeys = {
    "delivery_authorized", "winner_authorized", "board_write_authorized", "merge_authorized", "publish_authorized"};
constexpr std::array<std::string_view, 8> kConsequenceKeys = {
    "comparison_eligible", "rerun_recommended",      "run_rejected",     "delivery_authorized",
    "winner_authorized",   "board_write_authorized", "merge_authorized", "publish_authorized"};
// The one list serves the shape check, the writing of the false flags and their check in holds.
constexpr std::array<std::string_view, 6> kSecurityKeys = {"source_result_stored", "raw_cli_output_stored",
                                                           "screenshot_stored",    "free_text_stored",
                                                           "execution_started",    "credentials_read"};
constexpr std::array<std::string_view, 4> kIntegrityKeys = {"algorithm", "canonicalization", "scope", "digest"};
// Where each section sits, the keys it must have, and the label handed to the check. The first row
// is the document itself.
constexpr std::array<core::ExactFields, 6> kShapes = {{
    {"", kDocumentKeys, "resultat de revue humaine"},
    {"/source_ref", kSourceKeys, "source de revue humaine"},
    {"/review", kReviewKeys, "decision de revue humaine"},
    {"/consequences", kConsequenceKeys, "consequences de revue humaine"},
    {"/security", kSecurityKeys, "securite de revue humaine"},
    {"/integrity", kIntegrityKeys, "integrite de revue humaine"},
}};

constexpr std::string_view kReviewScope = "signed_public_receipt_only";
constexpr std::string_view kReviewerRole = "local_human_operator";
// The number must match exactly: the document copies it from the run result's browser_evaluator
// section, and holds refuses 38 as well as 40.
constexpr std::uint64_t kBrowserChecks = 39;

bool ref_id_at(const json& document, std::string_view pointer, std::string_view prefix, std::size_t max_bytes) {
    const auto text = core::json_text(core::json_at(document, pointer));
    return text && is_prefixed_ref_id(*text, prefix, max_bytes);
}

// Tests for the expected boolean itself. Comparing json_is_true with `expected` instead would let
// a text or a number pass as false.
bool is_flag(const json& document, std::string_view pointer, bool expected) {
    const json* value = core::json_at(document, pointer);
    return expected ? core::json_is_true(value) : core::json_is_false(value);
}

// Checks the values that the key lists cannot: fixed texts, id forms, counts, and flags against
// the decision found in the table. The digest is left to the caller, which has separate messages
// for it. An absent or unreadable count gives an empty optional, which equals no number and so
// fails.
bool holds(const json& document, const ReviewDecision& decision) {
    const auto recorded_at = core::json_unsigned(core::json_at(document, "/recorded_at_ms"));
    bool ok =
        core::json_is_text(core::json_at(document, "/schema"), kHumanReviewResultSchema) &&
        core::json_is_text(core::json_at(document, "/contract_version"), kArenaContractVersion) &&
        ref_id_at(document, "/review_id", kReviewIdPrefix, 80) && recorded_at && *recorded_at > 0 &&
        core::json_is_text(core::json_at(document, "/source_ref/schema"), kArenaRunResultSchema) &&
        ref_id_at(document, "/source_ref/run_id", kArenaRunIdPrefix, kArenaRunIdMaxBytes) &&
        ref_id_at(document, "/source_ref/workstack_id", "ws-", 96) &&
        ref_id_at(document, "/source_ref/candidate_id", kCodexCandidatePrefix, kCodexCandidateMaxBytes) &&
        core::json_is_hex_digest(core::json_at(document, "/source_ref/arena_integrity_digest")) &&
        core::json_is_hex_digest(core::json_at(document, "/source_ref/submission_digest")) &&
        core::json_unsigned(core::json_at(document, "/source_ref/static_checks_passed")) == kArenaStaticChecks &&
        core::json_unsigned(core::json_at(document, "/source_ref/browser_checks_passed")) == kBrowserChecks &&
        core::json_is_text(core::json_at(document, "/review/scope"), kReviewScope) &&
        core::json_is_text(core::json_at(document, "/review/reviewer_role"), kReviewerRole) &&
        core::json_is_text(core::json_at(document, "/review/status"), decision.status) &&
        is_flag(document, "/review/receipt_metrics_reviewed", true) &&
        is_flag(document, "/review/limitations_reviewed", true) &&
        is_flag(document, "/review/artifact_visual_inspected", false) &&
        is_flag(document, "/review/artifact_quality_approved", false) &&
        is_flag(document, "/consequences/comparison_eligible", decision.comparison_eligible) &&
        is_flag(document, "/consequences/rerun_recommended", decision.rerun_recommended) &&
        is_flag(document, "/consequences/run_rejected", decision.run_rejected) &&
        core::json_is_text(core::json_at(document, "/integrity/algorithm"), core::kIntegrityAlgorithm) &&
        core::json_is_text(core::json_at(document, "/integrity/canonicalization"), core::kIntegrityCanonicalization) &&
        core::json_is_text(core::json_at(document, "/integrity/scope"), core::kIntegrityScope);
    const json* consequences = core::json_member(document, "consequences");
    // `ok` comes first in each test, so one failure is kept through both loops.
    for (std::string_view key : kAuthorizedKeys)
        ok = ok && core::json_is_false(core::json_member_of(consequences, key));
    const json* security = core::json_member(document, "security");
    for (std::string_view key : kSecurityKeys) ok = ok && core::json_is_false(core::json_member_of(security, key));
    return ok;
}

json false_flags(std::span<const std::string_view> keys) {
    json out = json::object();
    for (std::string_view key : keys) out[std::string(key)] = false;
    return out;
}

}  // namespace

// Compares exactly and gives nothing for an unknown pair. Recording and validation both go through
// it, so a new decision needs only a new row.
std::optional<ReviewDecision> classify_review_decision(std::string_view decision, std::string_view reason_code) {
    for (const DecisionRow& row : kDecisions) {
        if (row.decision == decision && row.reason_code == reason_code) return row.outcome;
    }
    return std::nullopt;
}

// Takes the time as an argument, so the result depends on nothing but its inputs. The checks run
// in the order schema, run result, acknowledgements, decision, and the first failure is the one
// reported.
std::expected<json, std::string> record_human_review_at(const RecordWorkstackHumanReviewRequest& request,
                                                        core::u128 now_ms) {
    if (request.schema != kHumanReviewRequestSchema) return std::unexpected(std::string(review_msg::kContract));
    // Comes before any copying, since the fields taken from the run result below are read on the
    // assumption that it has passed.
    KVH_TRY(validate_workstack_arena_run_result(request.arena_result));
    // Must precede the loop, which sees only the keys that are there: an empty object would give
    // it nothing to refuse.
    KVH_TRY(core::require_exact_fields(request.acknowledgements, kAcknowledgementKeys, "accuses de revue humaine"));
    for (const auto& [key, value] : request.acknowledgements.items()) {
        if (!core::json_is_true(&value)) return std::unexpected(std::string(review_msg::kAcknowledgements));
    }
    const auto decision = classify_review_decision(core::trim_unicode_white_space(request.decision),
                                                   core::trim_unicode_white_space(request.reason_code));
    if (!decision) return std::unexpected(std::string(review_msg::kDecisionUnknown));

    const json& receipt = request.arena_result;
    // Converted once, so that the review id and the document rest on the same number.
    const std::uint64_t recorded_at_ms = core::to_json_u64(now_ms);
    // The source of the review id. The time is part of it, so the same decision recorded a
    // millisecond later gets a different id, whereas a workstack id ignores the time.
    const std::string review_digest = core::canonical_json_digest(json{
        {"arena_integrity_digest", core::json_copy_or_null(core::json_at(receipt, "/integrity/digest"))},
        {"decision", request.decision},
        {"reason_code", request.reason_code},
        {"recorded_at_ms", recorded_at_ms},
    });
    // Starts from the five authorization flags, all false, and adds the three the decision sets,
    // which makes the eight keys of kConsequenceKeys.
    json consequences = false_flags(kAuthorizedKeys);
    consequences["comparison_eligible"] = decision->comparison_eligible;
    consequences["rerun_recommended"] = decision->rerun_recommended;
    consequences["run_rejected"] = decision->run_rejected;
    // json_copy_or_null puts null where the run result lacks a member; such a null does not get
    // out, because the closing validation wants a text or a number in each of those places.
    json document{
        {"schema", kHumanReviewResultSchema},
        {"contract_version", kArenaContractVersion},
        {"review_id", agent_bench::derived_id(kReviewIdPrefix, review_digest)},
        {"recorded_at_ms", recorded_at_ms},
        {"source_ref",
         {{"schema", core::json_copy_or_null(core::json_at(receipt, "/schema"))},
          {"run_id", core::json_copy_or_null(core::json_at(receipt, "/run_id"))},
          {"arena_integrity_digest", core::json_copy_or_null(core::json_at(receipt, "/integrity/digest"))},
          {"workstack_id", core::json_copy_or_null(core::json_at(receipt, "/workstack_ref/workstack_id"))},
          {"candidate_id", core::json_copy_or_null(core::json_at(receipt, "/candidate/id"))},
          {"submission_digest", core::json_copy_or_null(core::json_at(receipt, "/submission/digest"))},
          {"static_checks_passed", core::json_copy_or_null(core::json_at(receipt, "/evaluator/visible_checks_passed"))},
          {"browser_checks_passed",
           core::json_copy_or_null(core::json_at(receipt, "/browser_evaluator/checks_passed"))}}},
        {"review",
         {{"scope", kReviewScope},
          {"reviewer_role", kReviewerRole},
          {"decision", request.decision},
          {"reason_code", request.reason_code},
          {"status", decision->status},
          {"receipt_metrics_reviewed", true},
          {"limitations_reviewed", true},
          {"artifact_visual_inspected", false},
          {"artifact_quality_approved", false}}},
        {"consequences", std::move(consequences)},
        {"security", false_flags(kSecurityKeys)},
    };
    core::seal_integrity(document, /*normalize=*/true);
    // Runs the reader's check on the new document, so a mismatch between the literal above and the
    // rules is returned as an error instead of a document. A time of 0 also ends here, as holds
    // requires one above zero.
    KVH_TRY(validate_human_review_result(document));
    return document;
}

std::expected<json, std::string> record_workstack_human_review(RecordWorkstackHumanReviewRequest request) {
    return record_human_review_at(request, core::now_ms());
}

// Goes from shape to decision to values to digest. A matching digest alone is not enough: a
// document sealed with winner_authorized set to true is still refused, by holds.
std::expected<void, std::string> validate_human_review_result(const json& document) {
    KVH_TRY(core::require_exact_fields_at(document, kShapes));
    // An absent or non-text value becomes empty text, which matches no row and is reported as an
    // unknown decision.
    const auto decision =
        classify_review_decision(core::json_text(core::json_at(document, "/review/decision")).value_or(""),
                                 core::json_text(core::json_at(document, "/review/reason_code")).value_or(""));
    if (!decision) return std::unexpected(std::string(review_msg::kDecisionUnknown));
    if (!holds(document, *decision)) return std::unexpected(std::string(review_msg::kNonCompliant));
    // Tested apart from the comparison below so that a missing or malformed digest gets its own
    // message, distinct from one that does not match.
    if (!core::json_is_hex_digest(core::json_at(document, "/integrity/digest"))) {
        return std::unexpected(std::string(review_msg::kDigestMissing));
    }
    // The document is digested as it stands, without normalizing; the numbers were normalized when
    // it was sealed.
    if (!core::integrity_matches(document, /*normalize=*/false)) {
        return std::unexpected(std::string(review_msg::kDigestMismatch));
    }
    return {};
}

}  // namespace korvanta::workstacks
