#pragma once
// The agent benchmark's shared vocabulary: the task, the four stacks and
// their roles, the candidate and id rules, the schema ids and the French
// messages of the compile and its checks. Every TrialWorks module reads
// them from here.
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/document_checks.hpp"
#include "core/json_records.hpp"

namespace korvanta::agent_bench {

// A refused request or check: the message, then its detail (a system's or a
// check's text) when there is one.
inline std::unexpected<std::string> refusal(std::string_view message, std::string_view detail = {}) {
    return std::unexpected(std::string(message) + std::string(detail));
}

// ---- Task and documents ----
inline constexpr std::string_view kBenchmarkId = "dezize-dara-v1";
inline constexpr std::string_view kContractVersion = "2026-07-12";
inline constexpr std::string_view kCompilerId = "korvanta-trialworks-v0";

inline constexpr std::string_view kBenchmarkSchema = "korvanta.trialworks_benchmark.v1";
inline constexpr std::string_view kBenchmarkStatus = "exploratory_protocol";
inline constexpr std::string_view kCompileRequestSchema = "korvanta.trialworks_compile_request.v1";
inline constexpr std::string_view kCompileResultSchema = "korvanta.trialworks_compile_result.v1";
inline constexpr std::string_view kExperimentSchema = "korvanta.trialworks_experiment.v1";
inline constexpr std::string_view kProtocolSchema = "korvanta.trialworks_protocol.v1";
inline constexpr std::string_view kScorePolicySchema = "korvanta.trialworks_score_policy.v1";
inline constexpr std::string_view kRouterResultSchema = "korvanta.capability_router_result.v1";

// ---- Roles and stacks ----
inline constexpr std::string_view kRolePlanner = "planner";
inline constexpr std::string_view kRoleWorker = "worker";
inline constexpr std::string_view kRoleVerifier = "independent_verifier";

inline constexpr std::string_view kCodexPrefix = "codex-cli:";
inline constexpr std::string_view kClaudePrefix = "claude-code:";
inline constexpr std::string_view kHermesPrefix = "hermes-agent:";
inline constexpr std::string_view kLocalModelPrefix = "local-model:";
inline constexpr std::string_view kOllamaNativePrefix = "local-model:ollama_native:";
inline constexpr std::string_view kOllamaWslPrefix = "local-model:ollama_wsl:";

// The fixed independent verifier of the solo stacks.
inline constexpr std::string_view kEvaluatorCandidateId = "trialworks:deterministic-evaluator";
inline constexpr std::string_view kEvaluatorLabel = "Évaluateur déterministe TrialWorks";
inline constexpr std::string_view kEvaluatorEnvironment = "isolated_evaluator";
inline constexpr std::string_view kEvaluatorVersion = "2026-07-12";
inline constexpr std::string_view kEvaluatorAuthStatus = "not_required";

inline constexpr std::string_view kStackCodexSolo = "codex-solo";
inline constexpr std::string_view kStackClaudeSolo = "claude-solo";
inline constexpr std::string_view kStackOllamaLocal = "ollama-local";
inline constexpr std::string_view kStackHermesCodexClaude = "hermes-codex-claude";

// Where a role's candidate comes from.
enum class RoleSource {
    router_prefix,  // the smallest available router candidate with the prefix
    evaluator,      // the deterministic evaluator
    local_model,    // the router candidate named by the request's local-model id
};

struct StackRole {
    std::string_view role;
    RoleSource source;
    // The prefix for router_prefix; the evaluator id; kLocalModelPrefix.
    std::string_view expected;
};

struct StackDefinition {
    std::string_view key;
    std::string_view label;
    std::span<const StackRole> roles;  // in binding order
};

inline constexpr std::array kCodexSoloRoles = {
    StackRole{kRoleWorker, RoleSource::router_prefix, kCodexPrefix},
    StackRole{kRoleVerifier, RoleSource::evaluator, kEvaluatorCandidateId},
};
inline constexpr std::array kClaudeSoloRoles = {
    StackRole{kRoleWorker, RoleSource::router_prefix, kClaudePrefix},
    StackRole{kRoleVerifier, RoleSource::evaluator, kEvaluatorCandidateId},
};
inline constexpr std::array kOllamaLocalRoles = {
    StackRole{kRoleWorker, RoleSource::local_model, kLocalModelPrefix},
    StackRole{kRoleVerifier, RoleSource::evaluator, kEvaluatorCandidateId},
};
inline constexpr std::array kHermesCodexClaudeRoles = {
    StackRole{kRolePlanner, RoleSource::router_prefix, kHermesPrefix},
    StackRole{kRoleWorker, RoleSource::router_prefix, kCodexPrefix},
    StackRole{kRoleVerifier, RoleSource::router_prefix, kClaudePrefix},
};

// The four stacks, in the order the contract lists them.
inline constexpr std::array kStacks = {
    StackDefinition{kStackCodexSolo, "Codex CLI seul", kCodexSoloRoles},
    StackDefinition{kStackClaudeSolo, "Claude Code seul", kClaudeSoloRoles},
    StackDefinition{kStackOllamaLocal, "Modèle Ollama local", kOllamaLocalRoles},
    StackDefinition{kStackHermesCodexClaude, "Hermes planifie, Codex construit, Claude verifie",
                    kHermesCodexClaudeRoles},
};

// The stacks compiled when a request names none.
inline constexpr std::array kDefaultStackKeys = {kStackCodexSolo, kStackClaudeSolo, kStackHermesCodexClaude};

inline constexpr std::size_t kMaxStacks = 4;
inline constexpr std::size_t kMaxSeeds = 3;
inline constexpr std::size_t kDefaultSeedCount = 3;

// The stack of that exact key, or nullptr.
const StackDefinition* find_stack(std::string_view key);

// ---- Id rules ----

// A router candidate id: 1 to 320 bytes, not starting with "/", without ".."
// or "//", only ASCII letters, digits and "-", ".", "/", ":", "_".
bool is_candidate_reference(std::string_view id);
// "local-model:ollama_native:" or "local-model:ollama_wsl:" then a model
// reference of 1 to 180 bytes under the candidate-reference rules.
bool is_ollama_candidate_id(std::string_view id);
// `prefix` then ASCII letters, digits, "_" and "-", at most `max_bytes` in
// all (80 for the suite's ids, 64 for "hs-").
bool is_prefixed_id(std::string_view id, std::string_view prefix, std::size_t max_bytes = 80);
// `prefix` then the first 24 characters of a digest: the suite's derived ids.
std::string derived_id(std::string_view prefix, std::string_view digest);

// ---- Value rules of the checks ----
// Core's readers: a member that is missing fails like a wrong value; true
// and false are the JSON booleans; an integer is a non-negative whole number
// written without fraction or exponent (50.0 is not 50); a digest is 64
// hexadecimal digits, either case.
using core::json_at;
using core::json_copy_or_null;
using core::json_flags_are;
using core::json_is_bool;
using core::json_is_false;
using core::json_is_hex_digest;
using core::json_is_present;
using core::json_is_text;
using core::json_is_true;
using core::json_member;
using core::json_member_of;
using core::json_text;
using core::json_unsigned;
using core::json_unsigned_is;
using core::json_unsigned_within;

// ---- Messages ----
namespace msg {

// The compile request, in the order its rules run.
inline constexpr std::string_view kCompileContract = "Contrat de compilation TrialWorks invalide.";
inline constexpr std::string_view kWorkstackIdMissing = "Identifiant Vodavarur absent.";
inline constexpr std::string_view kWorkstackDigestMissing = "Empreinte Vodavarur absente.";
inline constexpr std::string_view kPlanMismatch = "Zuderorire Rerude et Vodavarur ne referencent pas le meme plan.";
inline constexpr std::string_view kBenchmarkUnreadable = "Contrat Dezize Dara illisible: ";
inline constexpr std::string_view kBenchmarkContract = "Contrat Dezize Dara v1 non conforme.";
inline constexpr std::string_view kBenchmarkStarter = "Starter Dezize Dara non scelle.";
inline constexpr std::string_view kBenchmarkSeedsMissing = "Seeds Dezize Dara absents.";
inline constexpr std::string_view kBenchmarkSeedsInvalid = "Seeds Dezize Dara invalides.";
inline constexpr std::string_view kBenchmarkChecksMissing = "Checks visibles Dezize Dara absents.";
inline constexpr std::string_view kBenchmarkChecksTooFew = "Couverture visible Dezize Dara insuffisante.";
inline constexpr std::string_view kScorePolicyMissing = "Politique de score TrialWorks absente.";
inline constexpr std::string_view kBenchmarkScorePolicy = "Politique de score TrialWorks invalide.";
inline constexpr std::string_view kBenchmarkPermissions = "Permissions Dezize Dara trop larges.";
inline constexpr std::string_view kClaimUnknown = "Niveau de preuve TrialWorks inconnu.";
inline constexpr std::string_view kStackSelection = "Selection de stacks TrialWorks invalide.";
inline constexpr std::string_view kStackUnknown = "Stack TrialWorks inconnue.";
inline constexpr std::string_view kStackDuplicated = "Stack TrialWorks dupliquee.";
inline constexpr std::string_view kOllamaCandidateInvalid = "Candidat Ollama TrialWorks absent ou invalide.";
inline constexpr std::string_view kOllamaCandidateWithoutStack = "Candidat Ollama fourni sans stack locale.";
inline constexpr std::string_view kSeedCount = "Nombre de seeds TrialWorks invalide.";
inline constexpr std::string_view kResultUnreadable = "Resultat TrialWorks invalide: ";

// The router result.
inline constexpr std::string_view kRouterContract = "Contrat Zuderorire Rerude non conforme au mode simulation.";
inline constexpr std::string_view kRouterPolicy = "Politique Zuderorire Rerude non conforme.";
inline constexpr std::string_view kRouterHumanGate = "Gate humaine Zuderorire Rerude absente.";
inline constexpr std::string_view kRouterAssignments = "Affectations Zuderorire Rerude absentes.";
inline constexpr std::string_view kRouterStarted = "Une affectation Zuderorire Rerude a demarre une execution.";
inline constexpr std::string_view kRouterSameCandidate = "Le worker et le verificateur doivent rester distincts.";
inline constexpr std::string_view kRouterDigestMissing = "Empreinte Zuderorire Rerude absente.";
inline constexpr std::string_view kRouterDocument = "Document Zuderorire Rerude invalide.";
inline constexpr std::string_view kRouterDigestMismatch = "Empreinte Zuderorire Rerude incoherente.";

// The suite's seal.
inline constexpr std::string_view kSealNotObject = "Document TrialWorks invalide.";
inline constexpr std::string_view kExperimentLabel = "de l'experience TrialWorks";
inline constexpr std::string_view kResultLabel = "du resultat TrialWorks";

// The protocol.
inline constexpr std::string_view kProtocolContract = "Protocole TrialWorks non conforme.";
inline constexpr std::string_view kProtocolStarter = "Empreinte du starter TrialWorks invalide.";
inline constexpr std::string_view kProtocolSeedsMissing = "Seeds TrialWorks absents.";
inline constexpr std::string_view kProtocolSeeds = "Seeds TrialWorks non deterministes.";
inline constexpr std::string_view kProtocolChecksMissing = "Checks visibles TrialWorks absents.";
inline constexpr std::string_view kProtocolChecksTooFew = "Checks visibles TrialWorks insuffisants.";
inline constexpr std::string_view kProtocolWeightsMissing = "Poids TrialWorks absents.";
inline constexpr std::string_view kProtocolScorePolicy = "Politique de score TrialWorks non conforme.";
inline constexpr std::string_view kProtocolPermissions = "Permissions du protocole TrialWorks trop larges.";
inline constexpr std::string_view kHiddenSuiteIncoherent = "Suite cachee TrialWorks incoherente.";
inline constexpr std::string_view kHiddenSuiteNotSealed = "Suite cachee TrialWorks non scellee.";
inline constexpr std::string_view kLocalHiddenSuite = "Suite cachee locale TrialWorks incoherente.";
inline constexpr std::string_view kHiddenSuiteStatus = "Statut de suite cachee TrialWorks invalide.";

// The roster.
inline constexpr std::string_view kRoleCount = "Nombre de roles TrialWorks incoherent.";
inline constexpr std::string_view kRolesDuplicated = "Roles TrialWorks dupliques ou absents.";
inline constexpr std::string_view kRoleMissing = "Role TrialWorks absent: ";                  // + role + "."
inline constexpr std::string_view kCandidateIncoherent = "Candidat TrialWorks incoherent: ";  // + role + "."
inline constexpr std::string_view kCandidateMissing = "Candidat TrialWorks absent: ";         // + role + "."

// The compile result.
inline constexpr std::string_view kResultContract = "Contrat TrialWorks non conforme au preflight.";
inline constexpr std::string_view kExperimentMissing = "Experience TrialWorks absente.";
inline constexpr std::string_view kExperimentExecutable = "Experience TrialWorks executable ou trompeuse.";
inline constexpr std::string_view kProtocolDigestMissing = "Empreinte de protocole TrialWorks absente.";
inline constexpr std::string_view kProtocolMissing = "Protocole TrialWorks absent.";
inline constexpr std::string_view kProtocolDigestMismatch = "Empreinte de protocole TrialWorks incoherente.";
inline constexpr std::string_view kMeasurementTruth = "Equite ou verite de mesure TrialWorks invalide.";
inline constexpr std::string_view kStacksMissing = "Stacks TrialWorks absentes.";
inline constexpr std::string_view kStacksUnfair = "Equite des stacks TrialWorks invalide.";
inline constexpr std::string_view kStackBlockersMissing = "Blocages de stack TrialWorks absents.";
inline constexpr std::string_view kStackBindingsMissing = "Affectations de stack TrialWorks absentes.";
inline constexpr std::string_view kStackBindingsIncoherent = "Affectations de stack TrialWorks incoherentes.";
inline constexpr std::string_view kWorkerIsEvaluator = "Worker et evaluateur TrialWorks doivent etre distincts.";
inline constexpr std::string_view kClaimMissing = "Niveau de preuve TrialWorks absent.";
inline constexpr std::string_view kClaimInvalid = "Niveau de preuve TrialWorks invalide.";
inline constexpr std::string_view kReadinessUnjustified = "Readiness scientifique TrialWorks injustifiee.";
inline constexpr std::string_view kResultPolicy = "Politique TrialWorks non conforme.";
inline constexpr std::string_view kHumanGatePrivacy = "Gate humaine ou confidentialite TrialWorks invalide.";

// The starter bundle.
inline constexpr std::string_view kStarterAltered = "Starter TrialWorks embarque altere: ";  // + name + "."
inline constexpr std::string_view kStarterBundleMismatch = "Empreinte du bundle TrialWorks embarque incoherente.";

// "Empreinte {label} absente ou invalide.", "Document {label} invalide.",
// "Empreinte {label} incoherente.".
std::string integrity_absent(std::string_view label);
std::string integrity_document(std::string_view label);
std::string integrity_mismatch(std::string_view label);

}  // namespace msg

}  // namespace korvanta::agent_bench
