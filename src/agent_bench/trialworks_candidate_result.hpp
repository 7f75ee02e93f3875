#pragma once
// The local Ollama candidate's result document
// "korvanta.trialworks_ollama_candidate_result.v3": what the model was given
// and returned (by digest), how its files were frozen, what the static gate,
// the visible browser evaluation and the hidden holdout found, the privacy
// and cost limits that held, and what may not be claimed from it. Built
// without its seal by the run, sealed and checked before the command
// answers; the evidence ledger checks it again.
//
// Also the candidate's request rules that the document repeats: the model
// reference, the consent block and the budget block.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_sandbox.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/json_value.hpp"

namespace korvanta::agent_bench {

// ---- Names and bounds ----

inline constexpr std::string_view kCandidateResultSchema = "korvanta.trialworks_ollama_candidate_result.v3";
inline constexpr std::string_view kCandidateContractVersion = "2026-07-15";
inline constexpr std::string_view kCandidateRunIdPrefix = "two-";
inline constexpr std::string_view kCandidateTrack = "local_model_hidden_holdout_candidate";
inline constexpr std::string_view kCandidateAdapterKind = "ollama_local_hidden_browser_v3";
inline constexpr std::string_view kCandidateConsentScope = "ollama_local_hidden_holdout_candidate_v3";
inline constexpr std::string_view kCandidateStaticGateKind = "deterministic_visible_static_gate";
inline constexpr std::string_view kCandidateRuntimeWsl = "wsl";
inline constexpr std::string_view kCandidateRuntimeNative = "native";
inline constexpr std::string_view kCandidateEnvironmentWsl = "ollama_wsl";
inline constexpr std::string_view kCandidateEnvironmentNative = "ollama_native";

inline constexpr std::uint64_t kCandidateMinDurationSeconds = 30;
inline constexpr std::uint64_t kCandidateMaxDurationSeconds = 600;
// The model's answer, in characters, and the budget's output bound.
inline constexpr std::uint64_t kCandidateMaxOutput = 524'288;
// What the generation may take beyond the budget's duration.
inline constexpr std::uint64_t kCandidateGenerationGraceMs = 5'000;
inline constexpr std::uint64_t kCandidateStaticChecks = 7;
inline constexpr std::size_t kCandidateModelRefMaxBytes = 180;

// The four claims a candidate result never lifts, in the order written.
inline constexpr std::array<std::string_view, 4> kCandidateBlockers = {
    "peer_candidates_not_run", "local_energy_not_measured", "hidden_check_families_public_in_source",
    "same_user_vault_isolation_not_enforced"};

// ---- Messages ----
namespace candidate_result_msg {
inline constexpr std::string_view kConsent = "Consentement du candidat Ollama absent ou incoherent.";
inline constexpr std::string_view kDuration = "Duree du candidat Ollama invalide.";
inline constexpr std::string_view kBudgetTooWide = "Budget du candidat Ollama trop large.";

inline constexpr std::string_view kSealInvalid = "Resultat candidat Ollama invalide.";
inline constexpr std::string_view kIdentity = "Identite du resultat candidat Ollama invalide.";
inline constexpr std::string_view kReferences = "References du resultat candidat Ollama invalides.";
inline constexpr std::string_view kCandidate = "Candidat Ollama incoherent.";
inline constexpr std::string_view kGeneration = "Preuve de generation Ollama invalide.";
inline constexpr std::string_view kSubmission = "Soumission candidate invalide.";
inline constexpr std::string_view kEvaluator = "Evaluation visible candidate invalide.";
inline constexpr std::string_view kHoldoutReference = "Reference holdout candidate incoherente.";
inline constexpr std::string_view kSecurityWidened = "Perimetre de securite candidat elargi.";
inline constexpr std::string_view kSecurityMissing = "Preuve de securite candidate absente.";
inline constexpr std::string_view kCost = "Mesure de cout candidate trompeuse.";
inline constexpr std::string_view kBlockersMissing = "Blocages candidate absents.";
inline constexpr std::string_view kReadiness = "Readiness candidate trompeuse.";
inline constexpr std::string_view kDigestMissing = "Empreinte candidate absente.";
inline constexpr std::string_view kIntegrityContract = "Contrat d'integrite candidat invalide.";
inline constexpr std::string_view kDigestMismatch = "Empreinte candidate incoherente.";
}  // namespace candidate_result_msg

// ---- Request rules the document repeats ----

// 1 to 180 bytes, not starting with "/", without ".." or "//", only ASCII
// letters, digits and "-", ".", "/", ":", "_".
bool is_valid_model_ref(std::string_view model_ref);

// Exactly the eight members (label "consentement candidat"), each with its
// one allowed value and JSON type; else kConsent.
std::expected<void, std::string> validate_candidate_consent(const nlohmann::json& consent);

// Exactly the four members (label "budget candidat"): the duration first
// (an integer from 30 to 600, else kDuration), then one attempt, no cost
// and 524,288 output bytes (else kBudgetTooWide). The duration on success.
std::expected<std::chrono::seconds, std::string> validate_candidate_budget(const nlohmann::json& budget);

// ---- The document ----

// The local-model worker an experiment names.
struct OllamaCandidateWorker {
    std::string candidate_id;  // "local-model:" + environment + ":" + model_ref
    std::string model_ref;
    std::string runtime;      // "wsl" / "native"
    std::string environment;  // "ollama_wsl" / "ollama_native"
};

// The one call to the model, as the run measured it.
struct CandidateGenerationFacts {
    std::uint64_t duration_ms = 0;
    std::string prompt_sha256;
    std::string_view response;  // digested and counted, never written
    std::uint64_t prompt_eval_count = 0;
    std::uint64_t eval_count = 0;
    std::uint64_t eval_duration_ms = 0;
    std::uint64_t total_duration_ms = 0;
};

// What a run that passed every step hands to the document.
struct CandidateResultFacts {
    std::string run_id;
    std::string host_environment;  // the reference pilot's
    std::string selected_backend;
    PreparedPilotWorkspace workspace;
    core::JsonValue pilot_id;  // the pilot result's member as found (null when absent)
    std::string pilot_integrity_digest;
    const HiddenSuiteMaterial* hidden_suite = nullptr;  // only its ids and counts are written
    OllamaCandidateWorker worker;
    core::JsonValue consent;
    core::JsonValue budget;
    CandidateGenerationFacts generation;
    std::string submission_digest;
    std::uint64_t submission_bytes_total = 0;
    std::uint64_t static_duration_ms = 0;
    core::JsonValue browser_proof;
    core::JsonValue holdout_proof;
};

// The document without `integrity`: every constant as fixed, the facts
// copied, the seed and the response reduced to their digests.
nlohmann::json build_candidate_result(const CandidateResultFacts& facts);

// Replaces `integrity` by the block over the rest, whole floats first
// written as integers; kSealInvalid (document untouched) for a non-object.
std::expected<void, std::string> seal_candidate_result(nlohmann::json& document);

// Nothing when every rule holds, else the first broken rule's message, in
// the order: members, identity, references, candidate, consent, budget,
// generation, submission, static gate, the two proofs, the holdout's suite,
// security, cost, readiness, digests, integrity block, integrity digest
// (byte for byte, so an upper-case digest fails). Reads only.
std::expected<void, std::string> validate_candidate_result(const nlohmann::json& document);

}  // namespace korvanta::agent_bench
