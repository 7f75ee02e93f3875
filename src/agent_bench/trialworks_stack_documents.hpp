#pragma once
// The stack arena's attempt documents: the evaluation and scoreboard request
// records with their observations and bounds, the guided run consent and
// contract, the hidden-suite checks of a plan, the autonomy and cost blocks,
// the failure receipt and the run result with their validators.
//
// Everything here is pure: no file, no lock, no state. The clock and the
// random source are read only where a name says so (new_stack_run_id) or
// passed in (recorded_at_ms).
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_bench/trialworks_stack_arena.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/json_value.hpp"

namespace korvanta::agent_bench {

// ---- Schema ids and fixed texts ----
inline constexpr std::string_view kStackRunRequestSchema = "korvanta.trialworks_stack_run_request.v1";
inline constexpr std::string_view kStackScoreboardRequestSchema = "korvanta.trialworks_stack_scoreboard_request.v2";
inline constexpr std::string_view kGuidedRunContractSchema = "korvanta.trialworks_guided_run_contract.v1";
inline constexpr std::string_view kGuidedRunConsentScope = "guided_stack_artifact_import_v1";
inline constexpr std::string_view kRunContractFileName = ".korvanta-run-contract.json";
inline constexpr std::string_view kStackRunIdPrefix = "twsr-";
inline constexpr std::string_view kStackFailureIdPrefix = "twsf-";
inline constexpr std::size_t kStackRunIdLength = 29;
inline constexpr std::string_view kStopwatchSource = "korvanta_guided_stopwatch";
inline constexpr std::string_view kAutonomyIndexPolicy =
    "100-minus-15-per-semantic-intervention-minus-25-per-manual-edit";

// Bounds of the person's observations.
inline constexpr std::uint64_t kStopwatchMinMs = 1000;
inline constexpr std::uint64_t kStopwatchMaxMs = 28'800'000;
inline constexpr std::uint64_t kMaxSemanticInterventions = 100;
inline constexpr std::uint64_t kMaxManualEdits = 100;
inline constexpr std::uint64_t kMaxPermissionClicks = 1000;
inline constexpr double kMaxQuota = 1'000'000'000;
inline constexpr double kMaxApiOverageEur = 10000;
inline constexpr double kMaxLocalEnergyWh = 1'000'000;
inline constexpr double kMaxElectricityEurPerKwh = 10;
inline constexpr std::array<std::string_view, 6> kQuotaUnits = {"unknown", "percent",  "credits",
                                                                "minutes", "messages", "requests"};
inline constexpr std::string_view kQuotaUnitUnknown = "unknown";

// Outcome statuses, stages and reason codes.
inline constexpr std::string_view kConclusiveFailure = "conclusive_artifact_failure";
inline constexpr std::string_view kInconclusiveFailure = "inconclusive_evaluation_failure";
inline constexpr std::string_view kStageArtifactImport = "artifact_import";
inline constexpr std::string_view kStageArtifactContract = "artifact_contract";
inline constexpr std::string_view kStageStaticChecks = "static_checks";
inline constexpr std::string_view kStageTemporaryWorkspace = "temporary_workspace";
inline constexpr std::string_view kStageBrowserPreflight = "browser_preflight";
inline constexpr std::string_view kStageVisibleGameplay = "visible_gameplay";
inline constexpr std::string_view kStageHiddenHoldout = "hidden_holdout";
inline constexpr std::string_view kReasonFolderContractInvalid = "artifact_folder_contract_invalid";
inline constexpr std::string_view kReasonSubmissionContractInvalid = "artifact_submission_contract_invalid";
inline constexpr std::string_view kReasonStaticChecksFailed = "static_checks_failed";
inline constexpr std::string_view kReasonFolderUnreadable = "artifact_folder_unreadable";
inline constexpr std::string_view kReasonWorkspaceUnavailable = "temporary_workspace_unavailable";
inline constexpr std::string_view kReasonStaticEvaluatorUnavailable = "static_evaluator_unavailable";
inline constexpr std::string_view kReasonPreflightUnavailable = "browser_preflight_unavailable";
inline constexpr std::string_view kReasonVisibleInconclusive = "visible_evaluator_inconclusive";
inline constexpr std::string_view kReasonHiddenInconclusive = "hidden_evaluator_inconclusive";

// ---- Messages ----
inline constexpr std::string_view kGuidedConsentInvalid = "Consentement du ring guide absent ou trop large.";
inline constexpr std::string_view kSuiteChangedSinceSeal = "La suite cachee a change depuis le scellement de la stack.";
inline constexpr std::string_view kStopwatchInvalid = "Chronometre TrialWorks invalide.";
inline constexpr std::string_view kAutonomyCountersInvalid = "Compteurs d'autonomie invalides.";
inline constexpr std::string_view kQuotaUnitInvalid = "Unite de quota invalide.";
inline constexpr std::string_view kQuotaIncoherent = "Observation de quota incoherente.";
inline constexpr std::string_view kApiOverageLabel = "Depassement API";
inline constexpr std::string_view kLocalEnergyLabel = "Energie locale";
inline constexpr std::string_view kElectricityTariffLabel = "Tarif electrique";
inline constexpr std::string_view kEnergyWithoutTariff = "Energie et tarif electrique doivent etre fournis ensemble.";

inline constexpr std::string_view kRunTaskMissing = "Tache du run TrialWorks absente.";
inline constexpr std::string_view kRunResultMisleading = "Recu TrialWorks Stack Arena trompeur.";
inline constexpr std::string_view kRunAutonomyMissing = "Mesure d'autonomie absente.";

inline constexpr std::string_view kReceiptTaskMissing = "Tache du recu TrialWorks absente.";
inline constexpr std::string_view kReceiptMisleading = "Recu d'echec TrialWorks Stack Arena trompeur.";
inline constexpr std::string_view kReceiptAutonomyMissing = "Mesure d'autonomie du recu d'echec absente.";
inline constexpr std::string_view kReceiptNotSerializable = "Recu d'echec TrialWorks non serialisable.";
inline constexpr std::string_view kReceiptRawData = "Le recu d'echec TrialWorks contient une donnee brute.";

// ---- Request records ----
// Each reads a JSON object (members by exact name, unknown ones skipped, the
// first missing required one named) or an array of exactly all its fields in
// declared order ("invalid length N, expected struct <Name> with K
// elements", or "... expected fewer elements in array"); anything else is
// the reader's wrong-type message. A repeated member never gets this far:
// the command channel's parser refuses it.

struct TimingObservation {
    std::uint64_t started_at_ms = 0;
    std::uint64_t ended_at_ms = 0;
};

struct AutonomyObservation {
    std::uint64_t semantic_interventions = 0;
    std::uint64_t manual_edits = 0;
    std::uint64_t permission_clicks = 0;
};

// Optional numbers: none when absent or null ("not observed", never 0).
struct CostObservation {
    std::string quota_unit;
    std::optional<double> quota_before;
    std::optional<double> quota_after;
    std::optional<double> api_overage_eur;
    std::optional<double> local_energy_wh;
    std::optional<double> electricity_eur_per_kwh;
};

struct EvaluateTrialWorksStackArtifactRequest {
    std::string schema;
    core::JsonValue stack_plan;  // any JSON value, checked by the command
    TimingObservation timing;
    AutonomyObservation autonomy;
    CostObservation cost_observation;
    core::JsonValue consent;  // any JSON value, checked by the command
};

struct CompileTrialWorksStackScoreboardRequest {
    std::string schema;
    std::vector<core::JsonValue> runs;  // each kept as read
};

std::expected<TimingObservation, std::string> read_timing_observation(const nlohmann::json& value);
std::expected<AutonomyObservation, std::string> read_autonomy_observation(const nlohmann::json& value);
std::expected<CostObservation, std::string> read_cost_observation(const nlohmann::json& value);
std::expected<EvaluateTrialWorksStackArtifactRequest, std::string> read_stack_run_request(const nlohmann::json& value);
std::expected<CompileTrialWorksStackScoreboardRequest, std::string> read_stack_scoreboard_request(
    const nlohmann::json& value);

// ---- Observations ----

// What the person's observations become once checked.
struct StackObservations {
    std::uint64_t elapsed_ms = 0;
    // {quota_unit, quota_before, quota_after, quota_delta, api_overage_eur,
    // local_energy_wh, electricity_eur_per_kwh}: values or null, money,
    // energy and the delta rounded to four decimals, the quota readings not.
    core::JsonValue normalized_cost;
};

// Stopwatch, counters, quota unit, quota readings, money and energy ranges,
// the energy pair, in that order; the first breach's message
// ("Chronometre TrialWorks invalide.", "Compteurs d'autonomie invalides.",
// "Unite de quota invalide.", "Observation de quota incoherente.",
// "<label> invalide.", "Energie et tarif electrique doivent etre fournis
// ensemble."). The plan and consent are checked before, by the caller.
std::expected<StackObservations, std::string> check_stack_observations(
    const EvaluateTrialWorksStackArtifactRequest& request);

// ---- The guided run contract ----

// Nothing when `consent` is an object with exactly the nine values of the
// import scope (other members not looked at), else "Consentement du ring
// guide absent ou trop large.".
std::expected<void, std::string> validate_guided_run_consent(const nlohmann::json& consent);

// validate_hidden_suite_receipt's message, else the plan's hidden_suite_ref
// against the receipt (status, id, digests byte for byte, totals as
// integers): "La suite cachee a change depuis le scellement de la stack.".
std::expected<void, std::string> check_plan_hidden_suite_receipt(const nlohmann::json& plan,
                                                                 const nlohmann::json& receipt);
// The same reference against the loaded material (seed total = the number
// of its seeds).
std::expected<void, std::string> check_plan_hidden_suite_material(const nlohmann::json& plan,
                                                                  const HiddenSuiteMaterial& material);

// The sealed "korvanta.trialworks_guided_run_contract.v1" of one attempt,
// or seal_stack_document's message. Writing it (pretty, sorted keys) is the
// caller's step: guided_run_contract_text gives those bytes.
std::expected<nlohmann::json, std::string> build_guided_run_contract(const nlohmann::json& plan,
                                                                     std::string_view run_id,
                                                                     std::uint64_t started_at_ms);
// Two-space indentation, keys in byte order at every depth, no final line
// feed.
std::string guided_run_contract_text(const nlohmann::json& contract);

// ---- Run ids ----

// "twsr-" + the first 24 hex digits of the canonical digest of
// {plan_digest (the plan's /integrity/digest as found, or null),
// started_at_ms, entropy_sha256 (sha256_hex of 16 fresh random bytes)}.
std::string new_stack_run_id(const nlohmann::json& plan, std::uint64_t started_at_ms);
// The same with the 16 bytes given.
std::string stack_run_id_from_entropy(const nlohmann::json& plan, std::uint64_t started_at_ms,
                                      std::span<const std::uint8_t, 16> entropy);
// The run id with its first "twsr-" replaced by "twsf-".
std::string stack_failure_attempt_id(std::string_view run_id);

// ---- Autonomy and cost blocks ----

// {semantic_interventions, manual_edits, permission_clicks,
// permission_clicks_penalized false, classification, exploratory_index,
// index_policy}; the index is 100 - 15 s - 25 m floored at 0, overflow
// included.
nlohmann::json compute_autonomy(const AutonomyObservation& observation);

// The cost block from the plan's lane and cost profile and the normalised
// cost observation; never changes its inputs.
nlohmann::json build_cost_observation(const nlohmann::json& plan, const nlohmann::json& normalized_cost);

// ---- Failure receipt ----

struct ArtifactImportFailure {
    std::string stage;
    std::string reason_code;
    bool inconclusive = false;
};

// True for the nine (status, stage, reason_code) triples only.
bool is_known_failure_outcome(std::string_view status, std::string_view stage, std::string_view reason_code);

// The sealed "korvanta.trialworks_stack_failure_receipt.v1", checked by
// validate_stack_failure_receipt before it is returned, or that message.
// The request's stack_plan, timing and autonomy are read.
std::expected<nlohmann::json, std::string> build_stack_failure_receipt(
    const EvaluateTrialWorksStackArtifactRequest& request, std::string_view run_id, std::uint64_t elapsed_ms,
    std::uint64_t evaluation_ms, const nlohmann::json& normalized_cost,
    const std::optional<std::string>& submission_digest, std::optional<std::uint64_t> submission_bytes,
    const ArtifactImportFailure& failure, std::uint64_t recorded_at_ms);

// Nothing for a coherent, intact receipt, else the first failing step's
// message (task, shape, autonomy, raw data, integrity).
std::expected<void, std::string> validate_stack_failure_receipt(const nlohmann::json& receipt);

// ---- Run result ----

// The sealed "korvanta.trialworks_stack_run_result.v1" of an accepted
// attempt, checked by validate_stack_run_result before it is returned, or
// that message. `report` is the import's evaluation report
// {submission_digest, submission_bytes, static_duration_ms, browser,
// hidden}; absent members read as null / 0.
std::expected<nlohmann::json, std::string> build_stack_run_result(
    const nlohmann::json& plan, const TimingObservation& timing, std::string_view run_id, std::uint64_t evaluation_ms,
    const nlohmann::json& report, const nlohmann::json& cost_block, const nlohmann::json& autonomy_block,
    std::uint64_t recorded_at_ms);

// Nothing for a coherent, intact run result, else the first failing step's
// message. Besides the document's own rules it requires 7/7 static checks,
// 39/39 visible checks over 3 viewports and 5/5 hidden checks ("Recu
// TrialWorks Stack Arena trompeur.").
std::expected<void, std::string> validate_stack_run_result(const nlohmann::json& result);

}  // namespace korvanta::agent_bench
