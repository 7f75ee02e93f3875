#pragma once
// The stack arena's planning core: the integrity block of its documents, the
// task catalogue with its descriptor and benchmark blocks, the arrangement
// rules with the brief and stage cards, the plan compile and its check, and
// the small ordering and selection services of the scoreboard.
//
// Everything here is pure: no file, no lock, no state; every call rebuilds
// its answer from the embedded texts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_bench/trialworks_stack_starters.hpp"

namespace korvanta::agent_bench {

// ---- Schema ids, versions and fixed texts ----
inline constexpr std::string_view kStackPlanSchema = "korvanta.trialworks_stack_plan.v1";
inline constexpr std::string_view kStackPlanCompileRequestSchema = "korvanta.trialworks_stack_plan_compile_request.v1";
inline constexpr std::string_view kStackContractVersion = "2026-07-29";
inline constexpr std::string_view kStackPlanIdPrefix = "twsa-";
inline constexpr std::size_t kStackPlanIdLength = 29;
inline constexpr std::string_view kStackRunResultSchema = "korvanta.trialworks_stack_run_result.v1";
inline constexpr std::string_view kStackFailureReceiptSchema = "korvanta.trialworks_stack_failure_receipt.v1";
inline constexpr std::string_view kMaintenanceTaskSchema = "korvanta.trialworks_maintenance_task.v1";

inline constexpr std::string_view kStackIntegrityKind = "integrity_digest_not_signature";

inline constexpr std::string_view kGreenfieldTaskId = "dezize-dara-greenfield-v1";
inline constexpr std::string_view kRepairTaskId = "dezize-dara-repair-v1";
inline constexpr std::string_view kGreenfieldTrack = "greenfield_browser_game";
inline constexpr std::string_view kMaintenanceTrack = "maintenance_browser_game";
inline constexpr std::string_view kGreenfieldMode = "greenfield";
inline constexpr std::string_view kMaintenanceMode = "maintenance";
inline constexpr std::string_view kStackBenchmarkTrack = "guided_multi_ai_arrangement";

// Lanes.
inline constexpr std::string_view kLaneSubscription = "subscription";
inline constexpr std::string_view kLaneHybrid = "hybrid";
inline constexpr std::string_view kLaneLocal = "local";
inline constexpr std::string_view kLocalProvider = "ollama_local";

// Hidden-suite reference statuses.
inline constexpr std::string_view kSuiteLocallySealed = "locally_sealed";
inline constexpr std::string_view kSuiteNotSealed = "not_sealed";
inline constexpr std::string_view kBlockerSuiteNotSealed = "hidden_suite_not_sealed";

// Stage roles in the order of work (the index is the rank), and providers.
inline constexpr std::array<std::string_view, 5> kStackRoles = {"planner", "builder", "reviewer", "repairer",
                                                                "final_verifier"};
inline constexpr std::array<std::string_view, 8> kStackProviders = {
    "anthropic_claude", "openai_codex", "google_gemini", "moonshot_kimi",
    "xai_grok",         "zai_glm",      "ollama_local",  "other_official"};

// Bounded-text labels and bounds.
inline constexpr std::string_view kStackNameLabel = "Nom de la stack";
inline constexpr std::size_t kStackNameMin = 2;
inline constexpr std::size_t kStackNameMax = 96;
inline constexpr std::string_view kWorkerIdentityLabel = "Identite du worker";
inline constexpr std::size_t kWorkerIdentityMin = 2;
inline constexpr std::size_t kWorkerIdentityMax = 160;
inline constexpr std::string_view kWorkerVersionLabel = "Version du worker";
inline constexpr std::size_t kWorkerVersionMin = 1;
inline constexpr std::size_t kWorkerVersionMax = 96;

// Labels of verify_stack_document_integrity.
inline constexpr std::string_view kStackPlanLabel = "du plan Stack Arena";
inline constexpr std::string_view kStackRunLabel = "du run Stack Arena";
inline constexpr std::string_view kStackFailureReceiptLabel = "du recu d'echec Stack Arena";
inline constexpr std::string_view kStackScoreboardLabel = "du tableau Stack Arena";

// The largest brief a plan may carry, in bytes.
inline constexpr std::size_t kStackBriefMaxBytes = 32768;

// ---- Messages ----
inline constexpr std::string_view kStackDocumentInvalid = "Document TrialWorks Stack Arena invalide.";
inline constexpr std::string_view kUnknownStackTrack = "Piste TrialWorks inconnue.";
inline constexpr std::string_view kTaskIdentityMissing = "Identite de tache TrialWorks absente.";
inline constexpr std::string_view kTaskIdentityAltered = "Identite de tache TrialWorks alteree.";
inline constexpr std::string_view kTaskContractUnreadable = "Contrat de tache TrialWorks illisible.";
inline constexpr std::string_view kStackBenchmarkUnreadable = "Contrat Dezize Dara illisible.";
inline constexpr std::string_view kVisibleContractUnreadable = "Contrat visible Dezize Dara illisible.";
inline constexpr std::string_view kStageCountInvalid = "Une stack guidee doit contenir entre 1 et 5 etapes.";
inline constexpr std::string_view kStageRolesInvalid = "Roles ou fournisseurs de la stack guides invalides.";
inline constexpr std::string_view kStageOrderInvalid = "Les etapes de la stack ne respectent pas l'ordre de travail.";
inline constexpr std::string_view kStageBuilderMissing = "La stack guidee doit contenir un builder.";
inline constexpr std::string_view kStackContractInvalid = "Contrat de stack guidee invalide.";
inline constexpr std::string_view kMonthlyPriceLabel = "Engagement mensuel";
inline constexpr std::string_view kHardwareCostLabel = "Amortissement materiel";
inline constexpr std::string_view kLocalStackSubscription =
    "Une stack entierement locale ne doit pas declarer d'abonnement IA.";
inline constexpr std::string_view kStackPlanMisleading = "Plan TrialWorks Stack Arena trompeur.";
inline constexpr std::string_view kStackNameMissing = "Nom de stack absent.";
inline constexpr std::string_view kStackStagesMissing = "Etapes de stack absentes.";
inline constexpr std::string_view kStackStageCountInvalid = "Nombre d'etapes de stack invalide.";
inline constexpr std::string_view kStackLaneIncoherent = "Lane de stack incoherente.";
inline constexpr std::string_view kStackBriefInvalid = "Brief de stack absent ou trop grand.";
inline constexpr std::string_view kStackHandoffIncoherent = "Handoff de stack incoherent.";
inline constexpr std::string_view kStackCardsOffTask = "Tache des handoffs TrialWorks incoherente.";
inline constexpr std::string_view kStackSuiteRefInvalid = "Reference holdout de stack invalide.";
inline constexpr std::string_view kStackSealedNotReady = "Plan scelle non evaluable.";
inline constexpr std::string_view kStackUnsealedReady = "Plan sans holdout presente comme evaluable.";
inline constexpr std::string_view kStackSuiteStatusInvalid = "Statut holdout de stack invalide.";

// ---- Integrity ----

// Seals a JSON object in place: drops any `integrity`, rewrites integral
// floats as integers (the stored document keeps them), then adds the block
// {algorithm, canonicalization, scope, digest, kind, provenance_authenticated}.
// "Document TrialWorks Stack Arena invalide." for anything but an object,
// which is left unchanged.
std::expected<void, std::string> seal_stack_document(nlohmann::json& document);

// The stored digest when the document is intact, else the first of
// "Empreinte <label> absente.", "Le controle d'integrite <label> ne doit pas
// etre presente comme une signature.", "Document <label> invalide.",
// "Empreinte <label> incoherente.". Never changes the document.
std::expected<std::string, std::string> verify_stack_document_integrity(const nlohmann::json& document,
                                                                        std::string_view label);

// Euros to four decimals: times 10000, rounded to the nearest whole number
// with halves away from zero, divided by 10000.
double round_to_four_decimals(double value);

// The text trimmed of Unicode white space, when its length in scalar values
// lies within [min_chars, max_chars] and it holds no control character, "<"
// or ">"; else "<label> invalide.".
std::expected<std::string, std::string> check_bounded_text(std::string_view text, std::size_t min_chars,
                                                           std::size_t max_chars, std::string_view label);

// A stage's exact version as the seal takes it: ASCII letters, digits and
// "+ - . _ :" only, with at least one digit ("2.1.0", "30b", "K2",
// "4.5-sonnet", "sha256:3f0c"); its length is check_bounded_text's.
bool is_stack_stage_version(std::string_view version);
// "La version de l'etape <ordinal> (<role>) n'est pas une version exacte
// (par exemple 1.2.3, 30b ou K2)."
std::string stack_stage_version_refusal(std::size_t ordinal, std::string_view role);

// ---- Tasks ----

struct StackTask {
    StackStarterFiles files;  // index.html, styles.css, game.js
    std::string id;
    std::string title;
    std::string track;     // written as `task_family`
    std::string mode;      // "greenfield" or "maintenance"
    std::string contract;  // the task's contract document, JSON text
    std::string bundle_sha256;
    std::uint64_t issue_tickets_total = 0;
};

// No id or the greenfield id: the greenfield task; the repair id: the repair
// task, its files derived on this call. Ids compared byte for byte; any other
// "Piste TrialWorks inconnue.", or the derivation's message.
std::expected<StackTask, std::string> stack_task_catalog(const std::optional<std::string>& task_id);

// Checks each file's digest ("Starter TrialWorks <id> altere: <name>."), then
// the bundle digest of the "starter/<name>:<hex>" lines ("Empreinte du bundle
// TrialWorks <id> incoherente."); answers the bundle digest.
std::expected<std::string, std::string> starter_bundle_digest(const StackTask& task);

// The ten-member `task` descriptor of a plan.
std::expected<nlohmann::json, std::string> build_task_descriptor(const StackTask& task);

// The catalogue task a descriptor names, when it equals that task's
// descriptor exactly (4 and 4.0 differ).
std::expected<StackTask, std::string> resolve_task_descriptor(const nlohmann::json& descriptor);

// The seven-member `benchmark` block of plans and scoreboards.
std::expected<nlohmann::json, std::string> stack_benchmark_document();

// ---- Arrangements ----

struct StackStageInput {
    std::string role;
    std::string provider;
    std::string identity;
    std::string version;
};

struct StackCostProfileInput {
    std::optional<double> monthly_subscription_eur;
    std::optional<double> local_hardware_amortization_eur_per_run;
};

// By member name (unknown members ignored) or as an array of exactly 4
// strings / 2 numbers-or-null; the JSON reader's message otherwise.
std::expected<StackStageInput, std::string> read_stack_stage_input(const nlohmann::json& value);
std::expected<std::vector<StackStageInput>, std::string> read_stack_stage_inputs(const nlohmann::json& value);
std::expected<StackCostProfileInput, std::string> read_stack_cost_profile_input(const nlohmann::json& value);

// The stage objects (a JSON array) {ordinal, role, provider, identity,
// version, execution_by_korvanta false}, or the first rule's message.
std::expected<nlohmann::json, std::string> validate_stack_arrangement(std::span<const StackStageInput> stages);

// "local", "hybrid" or "subscription" from the stage objects' providers.
std::string_view derive_stack_lane(const nlohmann::json& stages);

// One "<ordinal>. <role> - <identity> <version> (<provider>)" per stage.
std::vector<std::string> format_stage_lines(const nlohmann::json& stages);

// The Markdown brief, lines joined by LF, no final LF.
std::string compose_stack_brief(std::string_view label, const nlohmann::json& stages, std::uint64_t target_runs,
                                const StackTask& task);

// The thirteen-member card of one stage object.
nlohmann::json build_stage_card(const nlohmann::json& stage, std::string_view label, const StackTask& task);

// The plan's `hidden_suite_ref` from the public receipt, or "not_sealed".
nlohmann::json stack_hidden_suite_reference(const std::optional<nlohmann::json>& receipt);

// ---- The plan ----

struct CompileTrialWorksStackPlanRequest {
    std::string schema;
    std::optional<std::string> task_id;
    std::string label;
    std::uint64_t target_runs = 0;
    std::vector<StackStageInput> stages;
    StackCostProfileInput cost_profile;
};

// By member name (unknown members ignored) or as an array of the six fields
// in this order: schema, task_id, label, target_runs, stages, cost_profile.
std::expected<CompileTrialWorksStackPlanRequest, std::string> read_stack_plan_request(const nlohmann::json& value);

// The sealed plan "korvanta.trialworks_stack_plan.v1", checked by
// validate_stack_plan before it is returned, or the first refusal.
std::expected<nlohmann::json, std::string> compile_stack_plan(const CompileTrialWorksStackPlanRequest& request,
                                                              const std::optional<nlohmann::json>& receipt,
                                                              std::uint64_t now_ms);

// Nothing when the plan is a coherent, intact sealed plan, else one message.
std::expected<void, std::string> validate_stack_plan(const nlohmann::json& plan);

// 29 characters: "twsa-" then ASCII letters, digits and "-".
bool is_valid_stack_plan_id(std::string_view id);

// ---- Ordering and selections ----

// Deep equality with the number kinds kept apart: integers by value
// (signed and unsigned alike), floats by value, an integer never equal to
// a float (4 is not 4.0).
bool same_json_value(const nlohmann::json& a, const nlohmann::json& b);

// Stable, ascending by the `label` string's bytes (no string label: "").
void sort_by_label(std::vector<nlohmann::json>& entries);
// Copies of the entries whose `arcade_ready` is the boolean true.
std::vector<nlohmann::json> select_arcade_ready(std::span<const nlohmann::json> entries);
// Every entry has a number at /cost/monthly_subscription_eur and true at
// /cost/marginal_cost_complete (true for none).
bool all_costs_declared(std::span<const nlohmann::json> entries);
// The documents whose `schema` is the run result's, or the failure
// receipt's, in order; they point into `documents`.
std::vector<const nlohmann::json*> select_stack_run_results(std::span<const nlohmann::json> documents);
std::vector<const nlohmann::json*> select_stack_failure_receipts(std::span<const nlohmann::json> documents);
// True when some card's task_id or task_family is not the expected string.
bool stage_cards_off_task(const nlohmann::json& cards, std::string_view task_id, std::string_view task_family);

}  // namespace korvanta::agent_bench
