/*
 * Turns a benchmark attempt's plan, stopwatch, counters and costs into sealed JSON documents, and
 * checks such documents when they come back. A request is read through field tables, its
 * observations are bounded and normalised by check_stack_observations, and the resulting cost
 * object feeds build_cost_observation. From there an attempt ends as a run result or a failure
 * receipt. Both builders seal first and then call their own validator, because validation ends
 * with the integrity check. The functions share no mutable state; new_stack_run_id is the one that
 * draws randomness, and instants are passed in by the caller.
 */
#include "agent_bench/trialworks_stack_documents.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks_contract.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::agent_bench {

using json = nlohmann::json;

namespace stack_documents_detail {

// ---- Request records ----

using TO = TimingObservation;
// The reader is given this table and not the struct itself, so a new member of TimingObservation
// needs an entry here to be read from JSON.
constexpr std::array kTimingFields = {
    core::field<&TO::started_at_ms>("started_at_ms"),
    core::field<&TO::ended_at_ms>("ended_at_ms"),
};
constexpr core::RecordFields<TO> kTiming{"TimingObservation", kTimingFields};

using AO = AutonomyObservation;
constexpr std::array kAutonomyFields = {
    core::field<&AO::semantic_interventions>("semantic_interventions"),
    core::field<&AO::manual_edits>("manual_edits"),
    core::field<&AO::permission_clicks>("permission_clicks"),
};
constexpr core::RecordFields<AO> kAutonomy{"AutonomyObservation", kAutonomyFields};

using CO = CostObservation;
constexpr std::array kCostFields = {
    core::field<&CO::quota_unit>("quota_unit"),
    core::field<&CO::quota_before>("quota_before"),
    core::field<&CO::quota_after>("quota_after"),
    core::field<&CO::api_overage_eur>("api_overage_eur"),
    core::field<&CO::local_energy_wh>("local_energy_wh"),
    core::field<&CO::electricity_eur_per_kwh>("electricity_eur_per_kwh"),
};
constexpr core::RecordFields<CO> kCost{"CostObservation", kCostFields};

// This reader and the two below have to be defined before kRunRequestFields, which names them as
// template arguments for its nested records.
std::expected<TimingObservation, std::string> read_timing(const json& value) {
    return core::read_fields_whole(value, kTiming);
}
std::expected<AutonomyObservation, std::string> read_autonomy(const json& value) {
    return core::read_fields_whole(value, kAutonomy);
}
std::expected<CostObservation, std::string> read_cost(const json& value) {
    return core::read_fields_whole(value, kCost);
}

using RR = EvaluateTrialWorksStackArtifactRequest;
// stack_plan and consent stay raw JSON at this stage. Reading a request therefore says nothing
// about their content; consent has its own check in validate_guided_run_consent.
constexpr std::array kRunRequestFields = {
    core::field<&RR::schema>("schema"),
    core::json_field<&RR::stack_plan>("stack_plan"),
    core::nested_field<&RR::timing, read_timing>("timing"),
    core::nested_field<&RR::autonomy, read_autonomy>("autonomy"),
    core::nested_field<&RR::cost_observation, read_cost>("cost_observation"),
    core::json_field<&RR::consent>("consent"),
};
constexpr core::RecordFields<RR> kRunRequest{"EvaluateTrialWorksStackArtifactRequest", kRunRequestFields};

// `runs`: a JSON array, its elements kept as they are.
std::vector<core::JsonValue> read_runs(core::RecordReader& reader, std::string_view key) {
    // A wrong or missing array is reported through the reader, not through the return value. That
    // is why ok() is asked before the elements are copied; on failure the caller gets an empty
    // list and has to look at the reader to tell it from a request with no runs.
    const json& runs = reader.array(key);
    std::vector<core::JsonValue> out;
    if (!reader.ok()) return out;
    out.reserve(runs.size());
    for (const json& run : runs) out.emplace_back(run);
    return out;
}
nlohmann::ordered_json write_runs(const std::vector<core::JsonValue>& runs) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const core::JsonValue& run : runs) out.push_back(nlohmann::ordered_json(run.get()));
    return out;
}

using SR = CompileTrialWorksStackScoreboardRequest;
// field_with takes the writer first and the reader second. The runs need this pair because each
// element is an arbitrary JSON value with no field table of its own.
constexpr std::array kScoreboardRequestFields = {
    core::field<&SR::schema>("schema"),
    core::field_with<&SR::runs, write_runs, read_runs>("runs"),
};
constexpr core::RecordFields<SR> kScoreboardRequest{"CompileTrialWorksStackScoreboardRequest",
                                                    kScoreboardRequestFields};

// ---- Small value helpers ----

std::string invalid_text(std::string_view label) { return std::string(label) + " invalide."; }

// The value at the pointer when it is a JSON number, else null.
json number_or_null(const json& document, std::string_view pointer) {
    // The number is copied in its JSON form, so an integer stays an integer. known_number below
    // converts to double instead and is the one to use for arithmetic.
    const json* value = json_at(document, pointer);
    return value != nullptr && value->is_number() ? *value : json(nullptr);
}

// An empty optional means "not known", which callers must keep apart from a known 0. A text such
// as "3" is not converted and counts as unknown.
std::optional<double> known_number(const json& document, std::string_view pointer) {
    const json* value = json_at(document, pointer);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Absence is written as null and not as 0, in line with the unknown_cost_is_zero = false promise
// of the cost block.
json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// Both bounds are included. NaN and the infinities are refused whatever the bounds are.
bool in_range(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

// Both texts, equal byte for byte.
bool same_text(const json* a, const json* b) {
    // Two values that are both not texts do not match: equality needs a text on each side, so a
    // pair of missing members cannot pass for an agreement.
    const auto left = json_text(a);
    const auto right = json_text(b);
    return left && right && *left == *right;
}

// Both integers of the same value (5.0 is not 5).
bool same_integer(const json* a, const json* b) {
    const auto left = json_unsigned(a);
    const auto right = json_unsigned(b);
    return left && right && *left == *right;
}

// The plan's reference: {plan_id, plan_digest, label, lane, target_runs}.
json plan_reference(const json& plan) {
    // A member the plan lacks becomes null here instead of failing. The gap surfaces later for
    // plan_digest, since both document validators require a hex digest at /plan_ref/plan_digest.
    return json{{"plan_id", json_copy_or_null(json_member(plan, "plan_id"))},
                {"plan_digest", json_copy_or_null(json_at(plan, "/integrity/digest"))},
                {"label", json_copy_or_null(json_at(plan, "/arrangement/label"))},
                {"lane", json_copy_or_null(json_at(plan, "/arrangement/lane"))},
                {"target_runs", json_copy_or_null(json_at(plan, "/run_policy/target_runs"))}};
}

// The elapsed time is a parameter and is not derived here, so the caller must pass the value that
// belongs to the two instants. The validators later check its range.
json timing_block(std::uint64_t started_at_ms, std::uint64_t ended_at_ms, std::uint64_t elapsed_ms,
                  std::uint64_t evaluation_ms) {
    return json{{"started_at_ms", started_at_ms},
                {"ended_at_ms", ended_at_ms},
                {"elapsed_ms", elapsed_ms},
                {"measurement_source", kStopwatchSource},
                {"evaluation_ms", evaluation_ms}};
}

// Fixed statements about how little is proven of the artifact's origin. validate_stack_run_result
// requires these four values as they stand, and the failure validator two of them, so a change
// here must be matched in both.
json provenance_block() {
    return json{{"arrangement_attribution", "user_declared"},
                {"artifact_authorship_verified", false},
                {"handoff_trace_retained", false},
                {"independently_authenticated", false}};
}

// The hidden-suite reference of a plan against one suite's identity.
struct SuiteIdentity {
    // These are borrowed pointers: the JSON values they point to must outlive the call to
    // check_suite_reference. They may come straight from a member lookup, which gives null for a
    // missing member.
    const json* suite_id = nullptr;
    const json* suite_digest = nullptr;
    const json* receipt_digest = nullptr;
    const json* hidden_seeds_total = nullptr;
    const json* private_checks_total = nullptr;
};

// Compares what the plan recorded about its hidden suite with one actual suite. Receipt and
// material both go through this function, so the two routes cannot drift apart in what they
// compare.
std::expected<void, std::string> check_suite_reference(const json& plan, const SuiteIdentity& suite) {
    const json* ref = json_member(plan, "hidden_suite_ref");
    // The status must be the locally sealed one, and the five identity values must agree together.
    // One difference is enough to refuse, for instance the same suite_id with another digest, and
    // the message does not tell which value differed.
    if (!json_is_text(json_member_of(ref, "status"), kSuiteLocallySealed) ||
        !same_text(json_member_of(ref, "suite_id"), suite.suite_id) ||
        !same_text(json_member_of(ref, "suite_digest"), suite.suite_digest) ||
        !same_text(json_member_of(ref, "receipt_digest"), suite.receipt_digest) ||
        !same_integer(json_member_of(ref, "hidden_seeds_total"), suite.hidden_seeds_total) ||
        !same_integer(json_member_of(ref, "private_checks_total"), suite.private_checks_total)) {
        return refusal(kSuiteChangedSinceSeal);
    }
    return {};
}

// What a receipt's compact text must never hold.
constexpr std::array<std::string_view, 7> kRawMarkers = {
    "\"error\":", "\"stdout\":", "\"stderr\":", "C:\\\\Users\\\\", "/home/", "/mnt/", "Bearer ",
};

// One row per (status, stage, reason_code).
struct FailureOutcome {
    std::string_view status;
    std::string_view stage;
    std::string_view reason_code;
};
// The closed list of outcomes a failure receipt may carry. One stage can appear under both
// statuses: static checks that failed are conclusive, an evaluator that was unavailable is not. A
// new reason needs a row here, otherwise the receipt built with it is refused by its own
// validator. Keep the array size equal to the number of rows, because a spare slot would hold
// three empty texts and match them.
constexpr std::array<FailureOutcome, 9> kFailureOutcomes = {{
    {kConclusiveFailure, kStageArtifactImport, kReasonFolderContractInvalid},
    {kConclusiveFailure, kStageArtifactContract, kReasonSubmissionContractInvalid},
    {kConclusiveFailure, kStageStaticChecks, kReasonStaticChecksFailed},
    {kInconclusiveFailure, kStageArtifactImport, kReasonFolderUnreadable},
    {kInconclusiveFailure, kStageTemporaryWorkspace, kReasonWorkspaceUnavailable},
    {kInconclusiveFailure, kStageStaticChecks, kReasonStaticEvaluatorUnavailable},
    {kInconclusiveFailure, kStageBrowserPreflight, kReasonPreflightUnavailable},
    {kInconclusiveFailure, kStageVisibleGameplay, kReasonVisibleInconclusive},
    {kInconclusiveFailure, kStageHiddenHoldout, kReasonHiddenInconclusive},
}};

// A text of exactly 29 characters beginning with the prefix.
bool is_attempt_id(const json* value, std::string_view prefix) {
    const auto text = json_text(value);
    // The prefix is what separates a run id from a failure attempt id; the length rule is the same
    // for both.
    if (!text || !text->starts_with(prefix)) return false;
    const auto chars =
        std::ranges::count_if(*text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // UTF-8 continuation bytes (10xxxxxx) were left out of the count, so characters are compared
    // and not bytes. An id made by stack_run_id_from_entropy has 24 digest characters, which
    // leaves five for the prefix to reach 29.
    return static_cast<std::size_t>(chars) == kStackRunIdLength;
}

// Tests that each counter is there, not that it is above zero: a counter of 0 is present and
// passes.
bool autonomy_counters_present(const json& document) {
    return json_unsigned(json_at(document, "/autonomy/semantic_interventions")) &&
           json_unsigned(json_at(document, "/autonomy/manual_edits")) &&
           json_unsigned(json_at(document, "/autonomy/permission_clicks"));
}

}  // namespace stack_documents_detail

namespace sdd = stack_documents_detail;

// ---- Request records ----

std::expected<TimingObservation, std::string> read_timing_observation(const json& value) {
    // The public readers only forward to the detail functions, which exist separately because the
    // request table needs them at compile time.
    return sdd::read_timing(value);
}
std::expected<AutonomyObservation, std::string> read_autonomy_observation(const json& value) {
    return sdd::read_autonomy(value);
}
std::expected<CostObservation, std::string> read_cost_observation(const json& value) { return sdd::read_cost(value); }
std::expected<EvaluateTrialWorksStackArtifactRequest, std::string> read_stack_run_request(const json& value) {
    return core::read_fields_whole(value, sdd::kRunRequest);
}
std::expected<CompileTrialWorksStackScoreboardRequest, std::string> read_stack_scoreboard_request(const json& value) {
    return core::read_fields_whole(value, sdd::kScoreboardRequest);
}

// ---- Observations ----

std::expected<StackObservations, std::string> check_stack_observations(
    const EvaluateTrialWorksStackArtifactRequest& request) {
    const TimingObservation& timing = request.timing;
    // This comparison must precede the subtraction. The instants are unsigned, so a start of 1000
    // and an end of 400 would wrap to a huge elapsed time instead of a negative one.
    if (timing.ended_at_ms < timing.started_at_ms) return refusal(kStopwatchInvalid);
    const std::uint64_t elapsed = timing.ended_at_ms - timing.started_at_ms;
    // Both limits are accepted values. The validators apply the same two constants to
    // /timing/elapsed_ms, so an attempt admitted here is not refused there for its duration.
    if (elapsed < kStopwatchMinMs || elapsed > kStopwatchMaxMs) return refusal(kStopwatchInvalid);

    const AutonomyObservation& autonomy = request.autonomy;
    // Only upper limits are tested, since the counters are unsigned and 0 is an ordinary value. A
    // counter equal to its maximum passes.
    if (autonomy.semantic_interventions > kMaxSemanticInterventions || autonomy.manual_edits > kMaxManualEdits ||
        autonomy.permission_clicks > kMaxPermissionClicks) {
        return refusal(kAutonomyCountersInvalid);
    }

    const CostObservation& cost = request.cost_observation;
    // The unit must equal one entry of kQuotaUnits byte for byte; another letter case is a
    // different unit.
    if (std::ranges::find(kQuotaUnits, cost.quota_unit) == kQuotaUnits.end()) return refusal(kQuotaUnitInvalid);
    // A missing quota passes this test. Whether one may be missing is decided by the pairing rule
    // in the condition below.
    const auto quota_ok = [](const std::optional<double>& v) { return !v || sdd::in_range(*v, 0, kMaxQuota); };
    // The order of these tests matters. The pairing test comes before the last line, which reads
    // quota_after after looking at quota_before alone. Quotas are what remains, so 80 before and
    // 65 after is coherent, while 65 before and 80 after is refused. Two quotas also need a known
    // unit.
    if (!quota_ok(cost.quota_before) || !quota_ok(cost.quota_after) ||
        cost.quota_before.has_value() != cost.quota_after.has_value() ||
        (cost.quota_before && cost.quota_unit == kQuotaUnitUnknown) ||
        (cost.quota_before && *cost.quota_after > *cost.quota_before)) {
        return refusal(kQuotaIncoherent);
    }

    // Absent values pass, present ones must lie between 0 and the given maximum. The label becomes
    // the message, followed by " invalide.".
    const auto bounded = [](const std::optional<double>& v, double high,
                            std::string_view label) -> std::expected<void, std::string> {
        if (v && !sdd::in_range(*v, 0, high)) return std::unexpected(sdd::invalid_text(label));
        return {};
    };
    // The three bounds are checked in this order and the first failure is returned, so the order
    // decides which message a request with several bad values gets.
    KVH_TRY(bounded(cost.api_overage_eur, kMaxApiOverageEur, kApiOverageLabel));
    KVH_TRY(bounded(cost.local_energy_wh, kMaxLocalEnergyWh, kLocalEnergyLabel));
    KVH_TRY(bounded(cost.electricity_eur_per_kwh, kMaxElectricityEurPerKwh, kElectricityTariffLabel));
    // Energy and tariff only give a cost when multiplied, so one without the other is refused in
    // either direction. Giving neither is accepted and leaves the energy cost unknown.
    if (cost.local_energy_wh.has_value() != cost.electricity_eur_per_kwh.has_value()) {
        return refusal(kEnergyWithoutTariff);
    }

    // Rounds a value that is present and keeps an absent one as null, so that a missing amount
    // does not turn into 0.
    const auto rounded = [](const std::optional<double>& v) {
        return v ? json(round_to_four_decimals(*v)) : json(nullptr);
    };
    // Both quotas or neither (checked above).
    const json delta =
        cost.quota_before ? json(round_to_four_decimals(*cost.quota_before - *cost.quota_after)) : json(nullptr);
    // build_cost_observation looks these members up by name, so a rename has to be made in both
    // places. The two quotas are kept as given, while the delta is taken from the unrounded values
    // and rounded once: 12.34567 before and 10 after give 2.3457.
    json normalized{{"quota_unit", cost.quota_unit},
                    {"quota_before", sdd::optional_number(cost.quota_before)},
                    {"quota_after", sdd::optional_number(cost.quota_after)},
                    {"quota_delta", delta},
                    {"api_overage_eur", rounded(cost.api_overage_eur)},
                    {"local_energy_wh", rounded(cost.local_energy_wh)},
                    {"electricity_eur_per_kwh", rounded(cost.electricity_eur_per_kwh)}};
    // The elapsed time is handed on with the cost so that later steps can use the checked value
    // without subtracting again.
    return StackObservations{.elapsed_ms = elapsed, .normalized_cost = core::JsonValue(std::move(normalized))};
}

// ---- The guided run contract ----

std::expected<void, std::string> validate_guided_run_consent(const json& consent) {
    // Permissions the user must have granted explicitly. Each has to be the JSON value true; a
    // text or a number in its place does not count as consent.
    constexpr std::array<std::string_view, 5> kGranted = {"confirmed", "folder_selected_by_user",
                                                          "artifact_copy_allowed", "generated_code_execution_allowed",
                                                          "hidden_holdout_allowed_after_artifact_freeze"};
    // These have to be stated as false, which is stricter than not being true: a consent that says
    // something else about them is refused.
    constexpr std::array<std::string_view, 3> kRefused = {"subscription_automation_allowed", "network_access_allowed",
                                                          "publish_allowed"};
    // The scope ties the consent to guided runs, so a consent given for another scope is refused
    // even when its eight flags are right.
    if (!json_is_text(json_member(consent, "scope"), kGuidedRunConsentScope)) return refusal(kGuidedConsentInvalid);
    for (std::string_view key : kGranted) {
        if (!json_is_true(json_member(consent, key))) return refusal(kGuidedConsentInvalid);
    }
    for (std::string_view key : kRefused) {
        if (!json_is_false(json_member(consent, key))) return refusal(kGuidedConsentInvalid);
    }
    return {};
}

// The receipt is validated on its own before it is compared. Without that step, a plan could be
// matched against values from a malformed receipt.
std::expected<void, std::string> check_plan_hidden_suite_receipt(const json& plan, const json& receipt) {
    KVH_TRY(validate_hidden_suite_receipt(receipt));
    return sdd::check_suite_reference(
        plan, sdd::SuiteIdentity{.suite_id = json_member(receipt, "suite_id"),
                                 .suite_digest = json_member(receipt, "suite_digest"),
                                 .receipt_digest = json_at(receipt, "/integrity/digest"),
                                 .hidden_seeds_total = json_member(receipt, "hidden_seeds_total"),
                                 .private_checks_total = json_member(receipt, "private_checks_total")});
}

std::expected<void, std::string> check_plan_hidden_suite_material(const json& plan,
                                                                  const HiddenSuiteMaterial& material) {
    // The material holds plain C++ values while the shared check compares JSON values, hence these
    // local copies. They have to be named variables, since SuiteIdentity only borrows their
    // addresses until the check returns.
    const json suite_id = material.suite_id;
    const json suite_digest = material.suite_digest;
    const json receipt_digest = material.receipt_digest;
    // The plan records a total, not the seeds, so only the number of seeds is compared here; their
    // content is not looked at in this function.
    const json seeds = static_cast<std::uint64_t>(material.hidden_seeds.size());
    const json checks = material.private_checks_total;
    return sdd::check_suite_reference(plan, sdd::SuiteIdentity{.suite_id = &suite_id,
                                                               .suite_digest = &suite_digest,
                                                               .receipt_digest = &receipt_digest,
                                                               .hidden_seeds_total = &seeds,
                                                               .private_checks_total = &checks});
}

// Builds the contract for a guided run from parts of the plan. Missing plan members become null
// and are not refused here, so the plan must have been checked beforehand. The plan's
// hidden_suite_ref is not copied.
std::expected<json, std::string> build_guided_run_contract(const json& plan, std::string_view run_id,
                                                           std::uint64_t started_at_ms) {
    json contract{
        {"schema", kGuidedRunContractSchema},
        {"contract_version", kStackContractVersion},
        {"run_id", run_id},
        {"started_at_ms", started_at_ms},
        {"benchmark", json_copy_or_null(json_member(plan, "benchmark"))},
        {"task", json_copy_or_null(json_member(plan, "task"))},
        {"plan_ref",
         {{"plan_id", json_copy_or_null(json_member(plan, "plan_id"))},
          {"plan_digest", json_copy_or_null(json_at(plan, "/integrity/digest"))}}},
        {"permissions",
         {{"workspace_write", true}, {"network", false}, {"hidden_suite_read_by_worker", false}, {"publish", false}}},
        {"privacy",
         {{"raw_prompt_included", false}, {"worker_output_included", false}, {"credentials_included", false}}},
    };
    // Sealing comes last because the seal has to cover the finished contract; a member changed
    // afterwards would no longer agree with it.
    KVH_TRY(seal_stack_document(contract));
    return contract;
}

std::string guided_run_contract_text(const json& contract) {
    // Replacement of invalid UTF-8 keeps this total; a sealed contract holds
    // only the plan's texts, which were valid when read.
    return contract.dump(2, ' ', false, json::error_handler_t::replace);
}

// ---- Run ids ----

std::string stack_run_id_from_entropy(const json& plan, std::uint64_t started_at_ms,
                                      std::span<const std::uint8_t, 16> entropy) {
    // The id depends on the plan's digest, the start instant and the entropy, and the same three
    // give the same id again. The entropy enters as its SHA-256, not as raw bytes.
    const json seed{{"plan_digest", json_copy_or_null(json_at(plan, "/integrity/digest"))},
                    {"started_at_ms", started_at_ms},
                    {"entropy_sha256", core::sha256_hex(std::span<const std::uint8_t>(entropy))}};
    // Keeps the first 24 characters of the digest behind the prefix. is_attempt_id counts on the
    // total length, so neither the cut nor the prefix can change alone.
    return std::string(kStackRunIdPrefix) + core::canonical_json_digest(seed).substr(0, 24);
}

// The random part keeps two runs apart when they use the same plan and start in the same
// millisecond. Use stack_run_id_from_entropy where the id must be reproducible.
std::string new_stack_run_id(const json& plan, std::uint64_t started_at_ms) {
    std::array<std::uint8_t, 16> entropy{};
    platform::random_bytes(entropy.data(), entropy.size());
    return stack_run_id_from_entropy(plan, started_at_ms, entropy);
}

// Swaps the run prefix for the failure prefix and keeps the rest, so a failed attempt can still be
// traced to its run id. A text without the run prefix comes back unchanged and does not become a
// valid attempt id through this call.
std::string stack_failure_attempt_id(std::string_view run_id) {
    std::string id(run_id);
    const std::size_t at = id.find(kStackRunIdPrefix);
    if (at != std::string::npos) id.replace(at, kStackRunIdPrefix.size(), kStackFailureIdPrefix);
    return id;
}

// ---- Autonomy and cost blocks ----

json compute_autonomy(const AutonomyObservation& observation) {
    // Needed for the overflow guards below: the function accepts arbitrary 64-bit counters, not
    // only those that passed check_stack_observations.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t s = observation.semantic_interventions;
    const std::uint64_t m = observation.manual_edits;
    // Starts at the worst score, which is also the answer when a product would overflow and the
    // block below is skipped.
    std::uint64_t index = 0;
    // The index is 100 minus 15 per intervention and 25 per manual edit, not going below 0. Two
    // interventions and one edit cost 30 + 25 = 55 and leave 45; seven interventions cost 105 and
    // leave 0. The divisions test for overflow before multiplying.
    if (s <= kMax / 15 && m <= kMax / 25) {
        const std::uint64_t a = 15 * s;
        const std::uint64_t b = 25 * m;
        // The sum can overflow even when both products fit, so it is capped at the maximum, which
        // then yields an index of 0.
        const std::uint64_t sum = a > kMax - b ? kMax : a + b;
        index = sum > 100 ? 0 : 100 - sum;
    }
    // Manual edits take precedence: one edit makes the run manually assisted whatever the
    // interventions. Permission clicks change neither the class nor the index and are only
    // reported.
    const std::string_view classification = m > 0 ? "manually_assisted" : s > 0 ? "guided" : "hands_off_after_start";
    return json{{"semantic_interventions", s},
                {"manual_edits", m},
                {"permission_clicks", observation.permission_clicks},
                {"permission_clicks_penalized", false},
                {"classification", classification},
                {"exploratory_index", index},
                {"index_policy", kAutonomyIndexPolicy}};
}

// Combines the plan's cost profile with the normalised observation. The lane decides which
// components are expected; a lane that is neither subscription nor local is held to all of them.
json build_cost_observation(const json& plan, const json& normalized_cost) {
    const json* lane_value = json_at(plan, "/arrangement/lane");
    const bool subscription = json_is_text(lane_value, kLaneSubscription);
    const bool local = json_is_text(lane_value, kLaneLocal);

    // Amortisation comes from the plan, whereas the three values below come from the observation
    // of this run.
    const std::optional<double> amortization =
        sdd::known_number(plan, "/cost_profile/local_hardware_amortization_eur_per_run");
    const std::optional<double> api = sdd::known_number(normalized_cost, "/api_overage_eur");
    const std::optional<double> energy_wh = sdd::known_number(normalized_cost, "/local_energy_wh");
    const std::optional<double> tariff = sdd::known_number(normalized_cost, "/electricity_eur_per_kwh");

    // Watt-hours become kilowatt-hours before the tariff applies: 500 Wh at 0.25 EUR per kWh cost
    // 0.125 EUR. Without both values the cost stays unknown.
    std::optional<double> energy_cost;
    if (energy_wh && tariff) energy_cost = round_to_four_decimals((*energy_wh / 1000) * *tariff);

    // The sum stays empty when no component is known, which differs from a sum of 0. Otherwise it
    // adds whatever is known, whatever the lane: 0.1 of overage and 0.125 of energy give 0.225
    // even if amortisation is missing. The monthly subscription is reported but not added.
    std::optional<double> known_sum;
    if (api || energy_cost || amortization) {
        double sum = 0;
        if (api) sum += *api;
        if (energy_cost) sum += *energy_cost;
        if (amortization) sum += *amortization;
        known_sum = round_to_four_decimals(sum);
    }

    // Must stay in step with the list below: the cost is complete exactly when no unknown
    // component is listed. A subscription needs only the overage, a local lane needs energy and
    // amortisation, and other lanes need all three.
    const bool complete = subscription ? api.has_value()
                          : local      ? energy_cost.has_value() && amortization.has_value()
                                       : api && energy_cost && amortization;
    json unknown = json::array();
    // An unknown is listed only where the lane calls for that component, so a local run without an
    // overage figure is not reported as incomplete for it.
    if (!local && !api) unknown.push_back("api_overage_or_subscription_quota_value");
    if (!subscription) {
        if (!energy_cost) unknown.push_back("local_energy");
        if (!amortization) unknown.push_back("hardware_amortization");
    }

    // A cost object without a textual unit falls back to the unknown unit, so the block carries a
    // text here in either case.
    const auto unit = json_text(json_member(normalized_cost, "quota_unit"));
    return json{
        {"currency", "EUR"},
        {"monthly_subscription_eur", json_copy_or_null(json_at(plan, "/cost_profile/monthly_subscription_eur"))},
        {"monthly_price_is_not_run_cost", true},
        {"quota",
         {{"unit", unit ? std::string(*unit) : std::string(kQuotaUnitUnknown)},
          {"before", json_copy_or_null(json_member(normalized_cost, "quota_before"))},
          {"after", json_copy_or_null(json_member(normalized_cost, "quota_after"))},
          {"delta", json_copy_or_null(json_member(normalized_cost, "quota_delta"))}}},
        {"api_overage_eur", sdd::number_or_null(normalized_cost, "/api_overage_eur")},
        {"local_energy_wh", sdd::number_or_null(normalized_cost, "/local_energy_wh")},
        {"electricity_eur_per_kwh", sdd::number_or_null(normalized_cost, "/electricity_eur_per_kwh")},
        {"local_energy_cost_eur", sdd::optional_number(energy_cost)},
        {"hardware_amortization_eur_per_run", sdd::optional_number(amortization)},
        {"known_marginal_components_eur", sdd::optional_number(known_sum)},
        {"marginal_cost_complete", complete},
        {"unknown_components", std::move(unknown)},
        {"unknown_cost_is_zero", false},
    };
}

// ---- Failure receipt ----

bool is_known_failure_outcome(std::string_view status, std::string_view stage, std::string_view reason_code) {
    // All three texts must come from the same row. Three values that are each known but belong to
    // different rows are refused, such as a conclusive status with the hidden holdout stage.
    return std::ranges::any_of(sdd::kFailureOutcomes, [&](const sdd::FailureOutcome& outcome) {
        return outcome.status == status && outcome.stage == stage && outcome.reason_code == reason_code;
    });
}

// Expects normalized_cost and elapsed_ms from check_stack_observations, as it does not check the
// request again. Digest and size are optional because an attempt can fail before the files could
// be read; they are then written as null.
std::expected<json, std::string> build_stack_failure_receipt(
    const EvaluateTrialWorksStackArtifactRequest& request, std::string_view run_id, std::uint64_t elapsed_ms,
    std::uint64_t evaluation_ms, const json& normalized_cost, const std::optional<std::string>& submission_digest,
    std::optional<std::uint64_t> submission_bytes, const ArtifactImportFailure& failure, std::uint64_t recorded_at_ms) {
    const json& plan = request.stack_plan.get();
    // This one flag sets the status text, the conclusive member and
    // reliability_denominator_eligible. The validator requires the three to agree, so they must
    // keep a common source.
    const bool conclusive = !failure.inconclusive;
    json receipt{
        {"schema", kStackFailureReceiptSchema},
        {"contract_version", kStackContractVersion},
        {"attempt_id", stack_failure_attempt_id(run_id)},
        {"recorded_at_ms", recorded_at_ms},
        {"plan_ref", sdd::plan_reference(plan)},
        {"benchmark", json_copy_or_null(json_member(plan, "benchmark"))},
        {"task", json_copy_or_null(json_member(plan, "task"))},
        {"artifact",
         {{"expected_files_total", 3},
          {"bytes_total", submission_bytes ? json(*submission_bytes) : json(nullptr)},
          {"digest", submission_digest ? json(*submission_digest) : json(nullptr)},
          {"source_path_returned", false},
          {"raw_files_stored", false}}},
        {"outcome",
         {{"status", conclusive ? kConclusiveFailure : kInconclusiveFailure},
          {"stage", failure.stage},
          {"reason_code", failure.reason_code},
          {"conclusive", conclusive},
          {"raw_error_stored", false}}},
        {"timing",
         sdd::timing_block(request.timing.started_at_ms, request.timing.ended_at_ms, elapsed_ms, evaluation_ms)},
        {"autonomy", compute_autonomy(request.autonomy)},
        {"cost", build_cost_observation(plan, normalized_cost)},
        {"provenance", sdd::provenance_block()},
        {"security",
         {{"folder_selected_by_user", true},
          {"native_execution_confirmed", true},
          {"subscription_automation", false},
          {"external_network_during_evaluation", false},
          {"isolation_bypassed", false},
          {"hidden_suite_mounted_into_worker", false},
          {"raw_prompt_stored", false},
          {"raw_worker_output_stored", false},
          {"credentials_read", false},
          {"personal_path_returned", false},
          {"temporary_workspace_removed", true}}},
        {"readiness",
         {{"comparison_eligible", false},
          {"reliability_denominator_eligible", conclusive},
          {"scientific_eligible", false},
          {"winner_declared", false}}},
    };
    // The seal has to exist before validation, whose last step verifies it. Validating the new
    // receipt also catches a stage and reason pair that is not in the table of outcomes.
    KVH_TRY(seal_stack_document(receipt));
    KVH_TRY(validate_stack_failure_receipt(receipt));
    return receipt;
}

// Checks run from task to shape, counters, raw data and integrity, and the first failure gives the
// message. The one shape message covers many conditions, so it does not tell which member was
// wrong.
std::expected<void, std::string> validate_stack_failure_receipt(const json& receipt) {
    const json* task = json_member(receipt, "task");
    if (task == nullptr) return refusal(kReceiptTaskMissing);
    KVH_TRY(resolve_task_descriptor(*task));

    const auto at = [&](std::string_view pointer) { return json_at(receipt, pointer); };
    const auto status = json_text(at("/outcome/status"));
    const auto stage = json_text(at("/outcome/stage"));
    const auto reason = json_text(at("/outcome/reason_code"));
    // The three texts must be present before the lookup, since reading an empty optional would be
    // undefined behaviour; the && chain ensures that.
    const bool known_outcome = status && stage && reason && is_known_failure_outcome(*status, *stage, *reason);
    const bool status_conclusive = status && *status == kConclusiveFailure;
    // The flag must be a real boolean equal to what the status text implies. A receipt with an
    // inconclusive status that claims a place in the reliability denominator is refused.
    const auto conclusive_matches = [&](const json* value) {
        return value != nullptr && value->is_boolean() && value->get<bool>() == status_conclusive;
    };
    const json* digest = at("/artifact/digest");
    const json* bytes = at("/artifact/bytes_total");
    // Digest and size must be present as members, but may be null when nothing could be measured.
    // A size of 0 is refused: an unknown size has to be null.
    const bool artifact_ok = json_unsigned(at("/artifact/expected_files_total")) && digest != nullptr &&
                             (digest->is_null() || json_is_hex_digest(digest)) && bytes != nullptr &&
                             (bytes->is_null() || json_unsigned(bytes).value_or(0) > 0) &&
                             json_unsigned_is(at("/artifact/expected_files_total"), 3);

    const bool shape_ok =
        json_is_text(at("/schema"), kStackFailureReceiptSchema) &&
        json_is_text(at("/contract_version"), kStackContractVersion) &&
        sdd::is_attempt_id(at("/attempt_id"), kStackFailureIdPrefix) &&
        json_is_hex_digest(at("/plan_ref/plan_digest")) && json_is_text(at("/benchmark/id"), kBenchmarkId) &&
        known_outcome && conclusive_matches(at("/outcome/conclusive")) &&
        json_is_false(at("/outcome/raw_error_stored")) && artifact_ok &&
        json_is_false(at("/artifact/source_path_returned")) && json_is_false(at("/artifact/raw_files_stored")) &&
        json_is_true(at("/security/native_execution_confirmed")) &&
        json_is_false(at("/security/subscription_automation")) &&
        json_is_false(at("/security/external_network_during_evaluation")) &&
        json_is_false(at("/security/isolation_bypassed")) &&
        json_is_true(at("/security/temporary_workspace_removed")) &&
        json_is_text(at("/provenance/arrangement_attribution"), "user_declared") &&
        json_is_false(at("/provenance/artifact_authorship_verified")) &&
        json_is_false(at("/cost/unknown_cost_is_zero")) && json_is_false(at("/readiness/comparison_eligible")) &&
        conclusive_matches(at("/readiness/reliability_denominator_eligible")) &&
        json_is_false(at("/readiness/scientific_eligible")) && json_is_false(at("/readiness/winner_declared")) &&
        json_unsigned_within(at("/timing/elapsed_ms"), kStopwatchMinMs, kStopwatchMaxMs);
    if (!shape_ok) return refusal(kReceiptMisleading);
    if (!sdd::autonomy_counters_present(receipt)) return refusal(kReceiptAutonomyMissing);

    std::string text;
    try {
        // The default dump throws on text that is not valid UTF-8, hence the catch. Replacing bad
        // bytes, as guided_run_contract_text does, would make the scan below read something other
        // than the receipt's own content.
        text = receipt.dump();
    } catch (const json::exception&) {
        return refusal(kReceiptNotSerializable);
    }
    // The markers are written for this compact form: no space follows a key's colon, and
    // backslashes in paths appear doubled. Changing the dump to an indented one would stop the key
    // markers from matching.
    for (std::string_view marker : sdd::kRawMarkers) {
        if (text.find(marker) != std::string::npos) return refusal(kReceiptRawData);
    }
    KVH_TRY(verify_stack_document_integrity(receipt, kStackFailureReceiptLabel));
    return {};
}

// ---- Run result ----

std::expected<json, std::string> build_stack_run_result(const json& plan, const TimingObservation& timing,
                                                        std::string_view run_id, std::uint64_t evaluation_ms,
                                                        const json& report, const json& cost_block,
                                                        const json& autonomy_block, std::uint64_t recorded_at_ms) {
    // Either part may be missing from the report; the count helper below takes a null object and
    // then gives 0.
    const json* browser = json_member(report, "browser");
    const json* hidden = json_member(report, "hidden");
    // A missing count becomes 0 instead of an error. For the gameplay and holdout counts this
    // still leads to a refusal, because the validator requires exact values there.
    const auto count = [](const json* object, std::string_view key) {
        const json* value = json_member_of(object, key);
        return value == nullptr ? json(0) : *value;
    };
    // Reversed instants give 0 and do not wrap around. The validator then judges the value against
    // the stopwatch limits.
    const std::uint64_t elapsed =
        timing.ended_at_ms >= timing.started_at_ms ? timing.ended_at_ms - timing.started_at_ms : 0;
    // The objective totals are literals, not sums made here: 7 static, 39 visible and 5 hidden
    // checks make 51. They hold because the validator accepts a result only with those exact
    // counts, so a change in the number of checks must be made here and in
    // validate_stack_run_result together.
    json result{
        {"schema", kStackRunResultSchema},
        {"contract_version", kStackContractVersion},
        {"run_id", run_id},
        {"recorded_at_ms", recorded_at_ms},
        {"plan_ref", sdd::plan_reference(plan)},
        {"arrangement", json_copy_or_null(json_member(plan, "arrangement"))},
        {"benchmark", json_copy_or_null(json_member(plan, "benchmark"))},
        {"task", json_copy_or_null(json_member(plan, "task"))},
        {"artifact",
         {{"files_total", 3},
          {"bytes_total", count(&report, "submission_bytes")},
          {"digest", json_copy_or_null(json_member(report, "submission_digest"))},
          {"source_path_returned", false},
          {"raw_files_stored", false}}},
        {"timing", sdd::timing_block(timing.started_at_ms, timing.ended_at_ms, elapsed, evaluation_ms)},
        {"autonomy", autonomy_block},
        {"cost", cost_block},
        {"quality",
         {{"objective_checks_total", 51},
          {"objective_checks_passed", 51},
          {"objective_percent", 100},
          {"static_checks", {{"passed", 7}, {"total", 7}, {"duration_ms", count(&report, "static_duration_ms")}}},
          {"visible_gameplay",
           {{"passed", count(browser, "checks_passed")},
            {"total", count(browser, "checks_total")},
            {"viewports", count(browser, "viewports_total")}}},
          {"hidden_holdout",
           {{"passed", count(hidden, "private_checks_passed")},
            {"total", count(hidden, "private_checks_total")},
            {"observations_returned", false}}},
          {"subjective_polish_scored", false}}},
        {"provenance", sdd::provenance_block()},
        {"security",
         {{"folder_selected_by_user", true},
          {"subscription_automation", false},
          {"external_network_during_evaluation", false},
          {"evaluator_isolated", true},
          {"artifact_frozen_before_hidden_suite_evaluation", true},
          {"hidden_suite_mounted_into_worker", false},
          {"raw_prompt_stored", false},
          {"raw_worker_output_stored", false},
          {"credentials_read", false},
          {"personal_path_returned", false},
          {"temporary_workspace_removed", true}}},
        {"readiness",
         {{"run_verified", true},
          {"comparison_eligible", true},
          {"scientific_eligible", false},
          {"winner_declared", false},
          {"blockers", json::array({"single_task_result", "subjective_polish_not_scored"})}}},
    };
    // As with the failure receipt, sealing precedes validation. A report with incomplete counts
    // still gets built and sealed, but the caller receives the refusal and not the document.
    KVH_TRY(seal_stack_document(result));
    KVH_TRY(validate_stack_run_result(result));
    return result;
}

// A result describes only a full success: partial counts are refused here and have no
// representation in this document. The order is task, shape, counters, integrity, and the first
// failure is returned.
std::expected<void, std::string> validate_stack_run_result(const json& result) {
    const json* task = json_member(result, "task");
    if (task == nullptr) return refusal(kRunTaskMissing);
    KVH_TRY(resolve_task_descriptor(*task));

    const auto at = [&](std::string_view pointer) { return json_at(result, pointer); };
    // The counts a genuine result copies from the accepted proofs.
    const bool counts_ok = json_unsigned_is(at("/quality/static_checks/passed"), 7) &&
                           json_unsigned_is(at("/quality/static_checks/total"), 7) &&
                           json_unsigned_is(at("/quality/visible_gameplay/passed"), 39) &&
                           json_unsigned_is(at("/quality/visible_gameplay/total"), 39) &&
                           json_unsigned_is(at("/quality/visible_gameplay/viewports"), 3) &&
                           json_unsigned_is(at("/quality/hidden_holdout/passed"), 5) &&
                           json_unsigned_is(at("/quality/hidden_holdout/total"), 5);
    // Evaluation of the pointers is independent of member order in the document. The flags are
    // compared with the constants build_stack_run_result writes, so a value changed in the builder
    // has to be changed here too, or new results are refused at once.
    const bool shape_ok =
        json_is_text(at("/schema"), kStackRunResultSchema) &&
        json_is_text(at("/contract_version"), kStackContractVersion) &&
        sdd::is_attempt_id(at("/run_id"), kStackRunIdPrefix) && json_is_hex_digest(at("/plan_ref/plan_digest")) &&
        json_is_text(at("/benchmark/id"), kBenchmarkId) && json_unsigned_is(at("/artifact/files_total"), 3) &&
        json_is_hex_digest(at("/artifact/digest")) && json_unsigned_is(at("/quality/objective_checks_total"), 51) &&
        json_unsigned_is(at("/quality/objective_checks_passed"), 51) &&
        json_unsigned_is(at("/quality/objective_percent"), 100) && counts_ok &&
        json_is_false(at("/security/subscription_automation")) &&
        json_is_text(at("/provenance/arrangement_attribution"), "user_declared") &&
        json_is_false(at("/provenance/artifact_authorship_verified")) &&
        json_is_false(at("/provenance/handoff_trace_retained")) &&
        json_is_false(at("/provenance/independently_authenticated")) &&
        json_is_true(at("/security/artifact_frozen_before_hidden_suite_evaluation")) &&
        json_is_true(at("/security/temporary_workspace_removed")) && json_is_false(at("/cost/unknown_cost_is_zero")) &&
        json_is_true(at("/readiness/comparison_eligible")) && json_is_false(at("/readiness/scientific_eligible")) &&
        json_is_false(at("/readiness/winner_declared")) &&
        json_unsigned_within(at("/timing/elapsed_ms"), kStopwatchMinMs, kStopwatchMaxMs);
    if (!shape_ok) return refusal(kRunResultMisleading);
    // Tested apart from the shape so that missing counters get their own message. The index and
    // classification are not recomputed here.
    if (!sdd::autonomy_counters_present(result)) return refusal(kRunAutonomyMissing);
    KVH_TRY(verify_stack_document_integrity(result, kStackRunLabel));
    return {};
}

}  // namespace korvanta::agent_bench
