/*
 * Turns an owner's five-axis rating of a run into a sealed receipt, and checks such receipts. A
 * JSON request is read into records, validated together with the run it carries, confirmed in a
 * native dialog, then built, sealed and checked once more before it is returned. The builder and
 * the receipt checks share their name lists and the band rule but repeat the fixed texts, so a
 * change to the receipt's shape has to be made on both sides. No state is kept between calls, and
 * the receipt goes back to the caller rather than being stored here.
 */
#include "agent_bench/trialworks_finish_review.hpp"

#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_stack_documents.hpp"
#include "agent_bench/trialworks_stack_evaluation.hpp"
#include "agent_bench/trialworks_stack_kit.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/french_figures.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/task_runtime.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

using json = nlohmann::json;

namespace finish_review_detail {

// ---- Request records ----

// An integer 0..255, written without fraction or exponent.
std::uint8_t read_axis(core::RecordReader& reader, std::string_view key) {
    const json& value = *reader.raw(key);
    // nlohmann counts its signed and unsigned kinds both as integers, while 3.0 is a float and is
    // refused rather than converted.
    if (!value.is_number_integer()) {
        reader.fail(core::invalid_type_text(value, "u8"));
        return 0;
    }
    // Each kind is read through its own type, because a value above the signed 64-bit maximum
    // would come out negative as int64. The range is that of the storage type, not of the rating
    // scale: 200 passes here and is refused later by validate_finish_review_request with its own
    // message.
    const bool in_range = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= 255
                              : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
    if (!in_range) {
        reader.fail("invalid value: " + core::describe_json_value_type(value) + ", expected u8");
        return 0;
    }
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
}
nlohmann::ordered_json write_axis(const std::uint8_t& value) { return nlohmann::ordered_json(value); }

using FR = FinishRubricInput;
constexpr std::array kRubricFields = {
    core::field_with<&FR::visual_coherence, write_axis, read_axis>("visual_coherence"),
    core::field_with<&FR::interaction_clarity, write_axis, read_axis>("interaction_clarity"),
    core::field_with<&FR::desktop_finish, write_axis, read_axis>("desktop_finish"),
    core::field_with<&FR::mobile_finish, write_axis, read_axis>("mobile_finish"),
    core::field_with<&FR::perceived_responsiveness, write_axis, read_axis>("perceived_responsiveness"),
};
constexpr core::RecordFields<FR> kRubric{"FinishRubricInput", kRubricFields, {.strict = true}};

using FA = FinishAcknowledgementsInput;
// Reading accepts false for these members; validate_finish_review_request is what demands that
// they be true.
constexpr std::array kAcknowledgementFields = {
    core::field<&FA::artifact_opened_by_owner>("artifact_opened_by_owner"),
    core::field<&FA::desktop_view_checked>("desktop_view_checked"),
    core::field<&FA::mobile_view_checked>("mobile_view_checked"),
    core::field<&FA::subjective_non_blind_review_understood>("subjective_non_blind_review_understood"),
    core::field<&FA::objective_score_unchanged>("objective_score_unchanged"),
};
constexpr core::RecordFields<FA> kAcknowledgements{
    "FinishAcknowledgementsInput", kAcknowledgementFields, {.strict = true}};

std::expected<FinishRubricInput, std::string> read_rubric(const json& value) {
    return core::read_fields_whole(value, kRubric);
}
std::expected<FinishAcknowledgementsInput, std::string> read_acknowledgements(const json& value) {
    return core::read_fields_whole(value, kAcknowledgements);
}

using RQ = RecordTrialWorksFinishReviewRequest;
constexpr std::array kRequestFields = {
    core::field<&RQ::schema>("schema"),
    core::json_field<&RQ::run_result>("run_result"),
    core::nested_field<&RQ::rubric, read_rubric>("rubric"),
    core::nested_field<&RQ::acknowledgements, read_acknowledgements>("acknowledgements"),
};
constexpr core::RecordFields<RQ> kRequest{"RecordTrialWorksFinishReviewRequest", kRequestFields, {.strict = true}};

// ---- Record pieces ----

std::array<std::uint8_t, 5> axis_values(const FinishRubricInput& rubric) {
    // The order must follow kFinishAxes, since axes_object pairs the two by position. Swapping two
    // members here would file one axis's rating under another's name, and the mean would not
    // reveal it because the sum stays the same.
    return {rubric.visual_coherence, rubric.interaction_clarity, rubric.desktop_finish, rubric.mobile_finish,
            rubric.perceived_responsiveness};
}

// Serves both the receipt and the seed of finish_review_id, so renaming an axis also changes the
// ids derived for the same ratings.
json axes_object(const FinishRubricInput& rubric) {
    json axes = json::object();
    const auto values = axis_values(rubric);
    for (std::size_t i = 0; i < kFinishAxes.size(); ++i) {
        axes[std::string(kFinishAxes[i])] = static_cast<std::uint64_t>(values[i]);
    }
    return axes;
}

// Copies only identifiers, digests and check counts, never the run itself. A member the run lacks
// becomes null instead of stopping the build; values_hold then refuses the receipt if it is one of
// the members tested there. The digest is passed in because the caller has already made sure that
// it is a text.
json source_reference(const json& run, std::string_view run_digest) {
    const auto at = [&run](std::string_view pointer) { return json_copy_or_null(json_at(run, pointer)); };
    return json{{"schema", at("/schema")},
                {"run_id", at("/run_id")},
                {"run_integrity_digest", run_digest},
                {"plan_id", at("/plan_ref/plan_id")},
                {"plan_digest", at("/plan_ref/plan_digest")},
                {"artifact_digest", at("/artifact/digest")},
                {"benchmark_id", at("/benchmark/id")},
                {"task_id", at("/task/id")},
                {"task_family", at("/task/task_family")},
                {"objective_checks_passed", at("/quality/objective_checks_passed")},
                {"objective_checks_total", at("/quality/objective_checks_total")}};
}

// The three inspection flags are constants because record_finish_review validates the request
// first, and that refuses any missing acknowledgement. Mean and band come from the same tenths, so
// they cannot disagree. A new member must also go into kAssessmentFields, or the finished receipt
// fails its own shape check.
json assessment_block(const FinishRubricInput& rubric) {
    const std::uint64_t tenths = finish_mean_tenths(rubric);
    return json{{"scope", "owner_observed_artifact_finish_v1"},
                {"reviewer_role", "local_owner"},
                {"method", "structured_non_blind_owner_review"},
                {"scale", {{"minimum", 0}, {"maximum", 4}, {"meaning", "owner_observed_finish_not_objective_quality"}}},
                {"axes", axes_object(rubric)},
                {"owner_finish_mean_tenths", tenths},
                {"owner_finish_band", finish_band(tenths)},
                {"artifact_visual_inspected", true},
                {"desktop_checked", true},
                {"mobile_checked", true},
                {"blind_review", false},
                {"independent_reviewer", false},
                {"repeated_review", false}};
}

// This one list drives three places: flags_block writes every name as false, kShapeSteps requires
// exactly these members, and values_hold requires each of them to be false.
constexpr std::array<std::string_view, 8> kConsequences = {"objective_score_modified", "scoreboard_quality_modified",
                                                           "comparison_eligible",      "pareto_eligible",
                                                           "scientific_eligible",      "winner_declared",
                                                           "delivery_authorized",      "publish_authorized"};

constexpr std::string_view kNativeConfirmationRecorded = "native_confirmation_recorded";
constexpr std::array<std::string_view, 10> kSecurity = {
    "source_result_stored", "raw_artifact_stored",      "screenshot_stored", "code_stored",
    "free_text_stored",     "personal_path_stored",     "credentials_read",  "network_used",
    "execution_started",    kNativeConfirmationRecorded};

// Every flag is false except the native confirmation. That one is written true without asking
// anybody here: the dialog belongs to record_trialworks_stack_finish_review, which shows it before
// the record is built.
json flags_block(std::span<const std::string_view> names) {
    json block = json::object();
    for (std::string_view name : names) block[std::string(name)] = name == kNativeConfirmationRecorded;
    return block;
}

// ---- Receipt checks ----

constexpr std::array<std::string_view, 9> kDocumentFields = {"schema",         "contract_version", "review_id",
                                                             "recorded_at_ms", "source_ref",       "assessment",
                                                             "consequences",   "security",         "integrity"};
// Must name the same members as source_reference writes.
constexpr std::array<std::string_view, 11> kSourceFields = {"schema",
                                                            "run_id",
                                                            "run_integrity_digest",
                                                            "plan_id",
                                                            "plan_digest",
                                                            "artifact_digest",
                                                            "benchmark_id",
                                                            "task_id",
                                                            "task_family",
                                                            "objective_checks_passed",
                                                            "objective_checks_total"};
constexpr std::array<std::string_view, 13> kAssessmentFields = {"scope",
                                                                "reviewer_role",
                                                                "method",
                                                                "scale",
                                                                "axes",
                                                                "owner_finish_mean_tenths",
                                                                "owner_finish_band",
                                                                "artifact_visual_inspected",
                                                                "desktop_checked",
                                                                "mobile_checked",
                                                                "blind_review",
                                                                "independent_reviewer",
                                                                "repeated_review"};
constexpr std::array<std::string_view, 3> kScaleFields = {"minimum", "maximum", "meaning"};
constexpr std::array<std::string_view, 6> kIntegrityFields = {"algorithm", "canonicalization",        "scope", "digest",
                                                              "kind",      "provenance_authenticated"};

// Each step gives a JSON pointer, the exact members expected there and the French label for the
// message. The empty pointer is the whole document, and each parent stands before its children, so
// a missing block is met at its parent first.
constexpr std::array<core::ExactFields, 8> kShapeSteps = {{
    {"", kDocumentFields, "recu de finition"},
    {"/source_ref", kSourceFields, "source de finition"},
    {"/assessment", kAssessmentFields, "evaluation de finition"},
    {"/assessment/scale", kScaleFields, "echelle de finition"},
    {"/assessment/axes", kFinishAxes, "axes de finition"},
    {"/consequences", kConsequences, "consequences de finition"},
    {"/security", kSecurity, "securite de finition"},
    {"/integrity", kIntegrityFields, "integrite de finition"},
}};

constexpr std::string_view kReceiptLabel = "de finition";

// The id and the family are tested as a pair: the greenfield id with the maintenance track is
// refused although each value is known by itself. A missing or non-text member fails too.
bool is_expected_task(const json* id, const json* family) {
    const auto task = json_text(id);
    const auto track = json_text(family);
    if (!task || !track) return false;
    return (*task == kGreenfieldTaskId && *track == kGreenfieldTrack) ||
           (*task == kRepairTaskId && *track == kMaintenanceTrack);
}

// Steps 10 to 27, given the band expected from the axes that count.
bool values_hold(const json& document) {
    // A pointer that leads nowhere needs no separate test below, since the readers treat a missing
    // member like a wrong value.
    const auto at = [&document](std::string_view pointer) { return json_at(document, pointer); };

    // The sum is recomputed from the receipt's own axes so that the stored mean and band can be
    // compared with it. An enormous axis value could wrap the unsigned sum, but axes_valid is
    // false by then and the receipt fails anyway.
    std::uint64_t sum = 0;
    bool axes_valid = true;
    for (std::string_view axis : kFinishAxes) {
        const auto value = json_unsigned(at("/assessment/axes/" + std::string(axis)));
        if (value) {
            sum += *value;
            axes_valid = axes_valid && *value <= kFinishAxisMax;
        } else {
            axes_valid = false;
        }
    }
    // Same formula as finish_mean_tenths, which takes a rubric rather than JSON; the two must
    // change together, or freshly built receipts would be refused.
    const std::uint64_t tenths = 2 * sum;

    const auto review_id = json_text(at("/review_id"));
    const auto recorded_at = json_unsigned(at("/recorded_at_ms"));
    // The expected length has to equal the prefix plus the 24 digest characters that
    // finish_review_id appends. A recording time of zero is refused.
    const bool header = json_is_text(at("/schema"), kFinishReviewSchema) &&
                        json_is_text(at("/contract_version"), kStackContractVersion) && review_id &&
                        review_id->size() == kFinishReviewIdLength && review_id->starts_with(kFinishReviewIdPrefix) &&
                        recorded_at && *recorded_at != 0;
    const auto run_id = json_text(at("/source_ref/run_id"));
    // Only a run that passed 51 of 51 objective checks can carry a finish receipt; 50 of 51 fails
    // here however good the ratings are. The run's own digest, its plan's and its artifact's must
    // each have the form of a digest.
    const bool source =
        json_is_text(at("/source_ref/schema"), kStackRunResultSchema) && run_id &&
        run_id->starts_with(kStackRunIdPrefix) && json_is_hex_digest(at("/source_ref/run_integrity_digest")) &&
        json_is_hex_digest(at("/source_ref/plan_digest")) && json_is_hex_digest(at("/source_ref/artifact_digest")) &&
        json_is_text(at("/source_ref/benchmark_id"), kBenchmarkId) &&
        is_expected_task(at("/source_ref/task_id"), at("/source_ref/task_family")) &&
        json_unsigned_is(at("/source_ref/objective_checks_passed"), 51) &&
        json_unsigned_is(at("/source_ref/objective_checks_total"), 51);
    // The texts and the 0 to 4 scale repeat those of assessment_block and must match them exactly.
    // The stored mean and band must be those the axes give: axes summing to 17 need 34 and
    // "polished", so 34 with "excellent" is refused.
    const bool assessment =
        json_is_text(at("/assessment/scope"), "owner_observed_artifact_finish_v1") &&
        json_is_text(at("/assessment/reviewer_role"), "local_owner") &&
        json_is_text(at("/assessment/method"), "structured_non_blind_owner_review") &&
        json_unsigned_is(at("/assessment/scale/minimum"), 0) && json_unsigned_is(at("/assessment/scale/maximum"), 4) &&
        json_is_text(at("/assessment/scale/meaning"), "owner_observed_finish_not_objective_quality") && axes_valid &&
        json_unsigned_is(at("/assessment/owner_finish_mean_tenths"), tenths) &&
        json_is_text(at("/assessment/owner_finish_band"), finish_band(tenths)) &&
        json_is_true(at("/assessment/artifact_visual_inspected")) && json_is_true(at("/assessment/desktop_checked")) &&
        json_is_true(at("/assessment/mobile_checked")) && json_is_false(at("/assessment/blind_review")) &&
        json_is_false(at("/assessment/independent_reviewer")) && json_is_false(at("/assessment/repeated_review"));
    bool flags = true;
    for (std::string_view name : kConsequences)
        flags = flags && json_is_false(at("/consequences/" + std::string(name)));
    // The expected value follows the same name comparison as in flags_block, so the confirmation
    // flag must be true and the others false.
    for (std::string_view name : kSecurity) {
        const json* value = at("/security/" + std::string(name));
        flags = flags && json_is_bool(value, name == kNativeConfirmationRecorded);
    }
    // Covers the fixed members of the seal only. The digest itself is left to
    // verify_stack_document_integrity, which validate_finish_review_receipt calls afterwards.
    const bool integrity = json_is_text(at("/integrity/algorithm"), core::kIntegrityAlgorithm) &&
                           json_is_text(at("/integrity/canonicalization"), core::kIntegrityCanonicalization) &&
                           json_is_text(at("/integrity/scope"), core::kIntegrityScope) &&
                           json_is_text(at("/integrity/kind"), kStackIntegrityKind) &&
                           json_is_false(at("/integrity/provenance_authenticated"));
    return header && source && assessment && flags && integrity;
}

}  // namespace finish_review_detail

namespace frd = finish_review_detail;

std::expected<FinishRubricInput, std::string> read_finish_rubric_input(const json& value) {
    return frd::read_rubric(value);
}
std::expected<FinishAcknowledgementsInput, std::string> read_finish_acknowledgements_input(const json& value) {
    return frd::read_acknowledgements(value);
}
std::expected<RecordTrialWorksFinishReviewRequest, std::string> read_finish_review_request(const json& value) {
    return core::read_fields_whole(value, frd::kRequest);
}

// The mean of five axes times ten is sum / 5 * 10, which is exactly 2 * sum, so no rounding
// occurs. Ratings 4, 3, 3, 4 and 3 sum to 17 and give 34, meaning 3.4 out of 4; five fours give
// 40.
std::uint64_t finish_mean_tenths(const FinishRubricInput& rubric) {
    std::uint64_t sum = 0;
    for (std::uint8_t value : frd::axis_values(rubric)) sum += value;
    return 2 * sum;
}

// Each bound belongs to the band above it: 30 is already "polished" and 36 is "excellent". As the
// tenths are always even, "polished" covers 30, 32 and 34, and "excellent" needs a sum of at least
// 18 out of 20.
std::string_view finish_band(std::uint64_t mean_tenths) {
    if (mean_tenths < 10) return "not_usable";
    if (mean_tenths < 20) return "rough";
    if (mean_tenths < 30) return "acceptable";
    if (mean_tenths < 36) return "polished";
    return "excellent";
}

// The division is for display only; the receipt keeps the integer tenths, so no floating-point
// value enters the sealed document.
std::string finish_mean_text(std::uint64_t mean_tenths) {
    return core::french_figure(static_cast<double>(mean_tenths) / 10.0, 1, 1);
}

// The id depends on the run's digest, the ratings and the time alone. The same three inputs give
// the same id again, while rating the same run identically at another millisecond gives a
// different one.
std::string finish_review_id(std::string_view run_integrity_digest, const FinishRubricInput& rubric,
                             std::uint64_t recorded_at_ms) {
    const json seed{{"run_integrity_digest", run_integrity_digest},
                    {"rubric", frd::axes_object(rubric)},
                    {"recorded_at_ms", recorded_at_ms}};
    return std::string(kFinishReviewIdPrefix) + core::canonical_json_digest(seed).substr(0, 24);
}

// The checks run from the contract to the run, the axes and the acknowledgements, and the first
// failure decides the message. A request with both an unreadable run and an axis out of scale
// therefore reports the run.
std::expected<void, std::string> validate_finish_review_request(const RecordTrialWorksFinishReviewRequest& request) {
    if (request.schema != kFinishReviewRequestSchema) return refusal(finish_msg::kRequestContractInvalid);
    KVH_TRY(validate_stack_run_result(request.run_result.get()));
    for (std::uint8_t value : frd::axis_values(request.rubric)) {
        if (value > kFinishAxisMax) return refusal(finish_msg::kAxisOutOfScale);
    }
    const FinishAcknowledgementsInput& acks = request.acknowledgements;
    // All five are needed together, because the receipt later states the inspections as facts and
    // has no way to express a partial one.
    if (!(acks.artifact_opened_by_owner && acks.desktop_view_checked && acks.mobile_view_checked &&
          acks.subjective_non_blind_review_understood && acks.objective_score_unchanged)) {
        return refusal(finish_msg::kAcknowledgementsRequired);
    }
    return {};
}

// Validates for itself, so it does not rely on the caller having done so. It takes the time as an
// argument instead of reading the clock, which makes the receipt reproducible for given inputs.
std::expected<json, std::string> record_finish_review(const RecordTrialWorksFinishReviewRequest& request,
                                                      std::uint64_t recorded_at_ms) {
    KVH_TRY(validate_finish_review_request(request));
    const json& run = request.run_result.get();
    const auto run_digest = json_text(json_at(run, "/integrity/digest"));
    if (!run_digest) return refusal(finish_msg::kRunDigestMissing);

    // The id and recorded_at_ms must come from the same time value, since the id is derived from
    // it. The integrity block is absent at this point and is added by the seal.
    json record{{"schema", kFinishReviewSchema},
                {"contract_version", kStackContractVersion},
                {"review_id", finish_review_id(*run_digest, request.rubric, recorded_at_ms)},
                {"recorded_at_ms", recorded_at_ms},
                {"source_ref", frd::source_reference(run, *run_digest)},
                {"assessment", frd::assessment_block(request.rubric)},
                {"consequences", frd::flags_block(frd::kConsequences)},
                {"security", frd::flags_block(frd::kSecurity)}};
    // Sealing comes after the last member is set; anything changed later would no longer match the
    // digest.
    KVH_TRY(seal_stack_document(record));
    // The new receipt goes through the same check as a received one. If the builder and the checks
    // drift apart, or the run lacks a required reference, the caller gets an error and no record.
    KVH_TRY(validate_finish_review_receipt(record));
    return record;
}

std::expected<void, std::string> validate_finish_review_receipt(const json& document) {
    // The shape comes first, so that an extra or missing member is reported under the label of its
    // block. values_hold can only answer yes or no and gives one common message for every wrong
    // value.
    KVH_TRY(core::require_exact_fields_at(document, frd::kShapeSteps));
    // Checked apart from the digest, because a matching digest shows only that the document agrees
    // with itself: a receipt claiming "blind_review" true could be resealed and would still be
    // refused here.
    if (!frd::values_hold(document)) return refusal(finish_msg::kReceiptMisleading);
    // The digest's form, then its recomputation over the integer-normalised
    // document: "Empreinte de finition absente." / "... incoherente.".
    KVH_TRY(verify_stack_document_integrity(document, frd::kReceiptLabel));
    return {};
}

// There are three outcomes: true for a confirmation, false for a refusal by the user, and a
// DialogFault when the dialog gave no answer. The caller turns the last two into different
// messages.
std::expected<bool, core::DialogFault> confirm_finish_review_dialog(core::AppHandle& app, std::string_view label,
                                                              std::uint64_t mean_tenths) {
    core::ConfirmationRequest request;
    request.title = "Enregistrer cette finition observée ?";
    // The 51 in this text is the count that values_hold requires, so both have to change together.
    request.message = "Enregistrer votre revue de finition de « " + std::string(label) + " » (" +
                      finish_mean_text(mean_tenths) +
                      "/4) ? Cette observation est subjective, non aveugle et séparée des 51 checks objectifs. Elle "
                      "ne modifie ni le classement ni le Pareto.";
    request.ok_label = "Enregistrer localement";
    request.cancel_label = "Annuler";
    return app.dialogs().confirm(request);
}

std::expected<json, std::string> record_trialworks_stack_finish_review(
    core::AppHandle& app, const RecordTrialWorksFinishReviewRequest& request) {
    // Runs before the dialog, so that the owner is never asked to confirm a request that would be
    // refused anyway.
    KVH_TRY(validate_finish_review_request(request));
    // Makes an owned copy, which the task's lambda below can copy in turn. A run without a label
    // text still gets a dialog, with the fallback label.
    const std::string label(
        json_text(json_at(request.run_result.get(), "/plan_ref/label")).value_or(kStackArrangementFallbackLabel));
    const std::uint64_t tenths = finish_mean_tenths(request.rubric);

    if (!app.has_main_window()) return refusal(kStackNativeWindowUnavailable);
    // A default-constructed value holds false, which would read as a cancellation, so both
    // branches below must assign it or return.
    std::expected<bool, core::DialogFault> confirmed;
    // On the thread that owns the dialogs the call is made directly; from any other thread it is
    // handed to the task runtime and this thread waits for the answer.
    if (app.dialogs().owns_calling_thread()) {
        confirmed = confirm_finish_review_dialog(app, label, tenths);
    } else {
        auto outcome = core::TaskRuntime::instance().block_on(
            [&app, label, tenths] { return confirm_finish_review_dialog(app, label, tenths); });
        // The result has two layers: the outer one tells whether the task finished, the inner one
        // is the dialog's own answer or fault. Only the inner one is kept for the tests below.
        if (!outcome) return refusal(finish_msg::kDialogInterrupted);
        confirmed = std::move(*outcome);
    }
    // A fault has to be ruled out before the answer is read, as *confirmed is valid only when a
    // value is present.
    if (!confirmed) {
        // The window went while the dialog was shown.
        if (confirmed.error().kind == core::DialogFault::Kind::no_window) return refusal(kStackNativeWindowUnavailable);
        return refusal(finish_msg::kDialogInterrupted);
    }
    if (!*confirmed) return refusal(finish_msg::kReviewCancelled);

    // The clock is read after the confirmation, so the receipt carries the moment of recording and
    // not the time spent in front of the dialog.
    return record_finish_review(request, core::to_json_u64(core::now_ms()));
}

}  // namespace korvanta::agent_bench
