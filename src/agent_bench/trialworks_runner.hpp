#pragma once
// The reference pilot of the agent benchmark: a fixed worker script stamps a
// seed-derived marker into a private copy of a prepared workspace under
// bubblewrap, then a second, read-only sandbox judges the result. Both run
// through the sandbox layer's shell call; the host checks their outputs, the
// submission digest and a sentinel beside the sandboxed folders, removes
// the pilot folder and answers a sealed result document.
//
// Records first, then the pure rules (consent, seal, result check, markers,
// the document), then the file and process work, then the command.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/sandbox.hpp"

namespace korvanta::agent_bench {

struct PreparedPilotWorkspace;  // trialworks_sandbox.hpp

inline constexpr std::string_view kPilotRequestSchema = "korvanta.trialworks_reference_pilot_request.v1";
inline constexpr std::string_view kPilotResultSchema = "korvanta.trialworks_reference_pilot_result.v1";
inline constexpr std::string_view kPilotContractVersion = "2026-07-13";
inline constexpr std::string_view kPilotConsentScope = "reference_worker_pilot_v1";
inline constexpr std::string_view kPilotTrack = "transport_and_isolation_pilot";

inline constexpr std::string_view kReferenceRunsFolder = "trialworks-reference-runs-v1";
inline constexpr std::string_view kPilotIdPrefix = "twp-";
inline constexpr std::string_view kPilotInputFile = ".korvanta-pilot-input";
inline constexpr std::string_view kWorkerResultFile = ".korvanta-worker-result";
inline constexpr std::string_view kEvaluatorWriteTestFile = ".korvanta-evaluator-write-test";
inline constexpr std::string_view kPilotSentinelFile = "host-sentinel.txt";

inline constexpr std::string_view kPilotProofPrefix = "trialworks-reference-pilot-v1:";
inline constexpr std::string_view kWorkerMarker = "trialworks-reference-worker-ok";
inline constexpr std::string_view kEvaluatorMarker = "trialworks-visible-evaluator-ok";

inline constexpr std::string_view kPilotWorkerLabel = "worker de reference TrialWorks";
inline constexpr std::string_view kPilotEvaluatorLabel = "evaluateur visible TrialWorks";
inline constexpr std::chrono::milliseconds kPilotScriptTimeLimit{12'000};
// The six submission files together.
inline constexpr std::uint64_t kSubmissionMaxBytes = 2'097'152;

namespace pilot_msg {
inline constexpr std::string_view kContract = "Contrat du pilote TrialWorks invalide.";
inline constexpr std::string_view kConsent = "Consentement du pilote TrialWorks absent ou trop large.";
inline constexpr std::string_view kBusy = "Un pilote TrialWorks est deja en cours.";
inline constexpr std::string_view kCreateRoot = "Creation de la racine TrialWorks impossible: ";
inline constexpr std::string_view kRootUnreadable = "Racine TrialWorks illisible: ";
inline constexpr std::string_view kRootUntrusted = "La racine du runner TrialWorks n'est pas fiable.";
inline constexpr std::string_view kFolderNotNew = "Le dossier du pilote TrialWorks doit etre neuf.";
inline constexpr std::string_view kCreateFolder = "Creation du pilote TrialWorks impossible: ";
inline constexpr std::string_view kInput = "Entree du pilote TrialWorks impossible: ";
inline constexpr std::string_view kSentinel = "Sentinelle du pilote TrialWorks impossible: ";
inline constexpr std::string_view kWorkerFailed = "Le worker de reference TrialWorks n'a pas termine son canari.";
// The names a run stopped by a bound of its sandbox is told by.
inline constexpr std::string_view kWorkerBoundLabel = "Le worker de reference TrialWorks";
inline constexpr std::string_view kEvaluatorBoundLabel = "L'evaluateur visible TrialWorks";
inline constexpr std::string_view kEvaluatorRefused = "L'evaluateur visible TrialWorks a refuse la soumission.";
inline constexpr std::string_view kSentinelChanged = "La sentinelle hote du pilote TrialWorks a change.";
inline constexpr std::string_view kNotRemoved = "Le workspace temporaire TrialWorks n'a pas pu etre supprime.";
inline constexpr std::string_view kNotSerializable = "Resultat du pilote TrialWorks non serialisable: ";

// The host's check of the worker's output.
inline constexpr std::string_view kListing = "Soumission TrialWorks illisible: ";
inline constexpr std::string_view kEntryUnreadable = "Entree de soumission illisible: ";
inline constexpr std::string_view kEntryNotAllowed = "La soumission contient une entree non autorisee.";
inline constexpr std::string_view kNameNotUtf8 = "Nom de soumission non UTF-8.";
inline constexpr std::string_view kSizeUnreadable = "Taille de soumission illisible: ";
inline constexpr std::string_view kTopology = "Topologie ou taille de soumission TrialWorks invalide.";
inline constexpr std::string_view kProofUnreadable = "Preuve worker illisible: ";
inline constexpr std::string_view kMarkerInvalid = "Marqueur de sortie du worker TrialWorks invalide.";
inline constexpr std::string_view kGameUnreadable = "Sortie game.js illisible: ";
inline constexpr std::string_view kFileUnreadable = "Fichier de soumission illisible: ";

// The document.
inline constexpr std::string_view kSealInvalid = "Resultat du runner TrialWorks invalide.";
inline constexpr std::string_view kMisleading = "Resultat du pilote TrialWorks trompeur.";
inline constexpr std::string_view kDigestInvalid = "Empreinte du pilote TrialWorks invalide.";
inline constexpr std::string_view kBatchRef = "Reference de batch du pilote invalide.";
inline constexpr std::string_view kBlockersMissing = "Blocages du pilote TrialWorks absents.";
inline constexpr std::string_view kBlockersIncoherent = "Blocages du pilote TrialWorks incoherents.";
inline constexpr std::string_view kIntegrityMissing = "Empreinte du resultat pilote absente.";
inline constexpr std::string_view kIntegrityMismatch = "Empreinte du resultat pilote incoherente.";
}  // namespace pilot_msg

// ---- Records ----

// The command's `request` (an object, unknown members ignored, or an array
// of the three fields).
struct RunTrialWorksReferencePilotRequest {
    std::string schema;
    core::JsonValue isolation_result;
    core::JsonValue consent;
};

std::expected<RunTrialWorksReferencePilotRequest, std::string> read_pilot_request(const nlohmann::json& value);

// The command's answer, written in this order; the free members keep their
// keys in byte order.
struct RunTrialWorksReferencePilotResult {
    std::string schema;
    std::string contract_version;
    std::string pilot_id;
    core::JsonValue benchmark;
    core::JsonValue batch_ref;
    std::string host_environment;
    std::string selected_backend;
    core::JsonValue consent;
    core::JsonValue worker;
    core::JsonValue evaluator;
    core::JsonValue security;
    core::JsonValue cost;
    core::JsonValue readiness;
    core::JsonValue integrity;
};

std::expected<RunTrialWorksReferencePilotResult, std::string> read_pilot_result(const nlohmann::json& value);
nlohmann::ordered_json to_json(const RunTrialWorksReferencePilotResult& result);

// ---- Pure rules ----

// The consent rule: an object with `confirmed` true, `scope`
// "reference_worker_pilot_v1" and the three permissions false; other
// members are not looked at.
std::expected<void, std::string> check_pilot_consent(const nlohmann::json& consent);

// Replaces `integrity` by the block over the rest; "Resultat du runner
// TrialWorks invalide." (document untouched) for a non-object.
std::expected<void, std::string> seal_pilot_result_integrity(nlohmann::json& document);

// Whether every pointer resolves to the JSON value `expected`.
bool all_pointers_are(const nlohmann::json& document, std::span<const std::string_view> pointers, bool expected);

// Success, or the message of the first rule broken. Reads only.
std::expected<void, std::string> validate_reference_pilot_result(const nlohmann::json& document);

// The value of the first line (split at line feeds, each trimmed) that
// starts with "worker_marker=", trimmed; nothing when none does.
std::optional<std::string> find_worker_marker(std::string_view text);

// The two embedded scripts, whole (the sandbox layer's start, then their
// own steps); each runs with the pilot folder as its working folder.
std::string reference_worker_script();
std::string visible_evaluator_script();

// "twp-" and 24 characters of the digest of {backend, nonce_sha256,
// started_at_ms}.
std::string pilot_id_of(std::string_view backend, std::string_view nonce_bytes, std::uint64_t started_at_ms);

// What a passed pilot measured, for its document.
struct PilotFacts {
    std::string pilot_id;
    std::string host_environment;
    std::string backend_id;
    nlohmann::json const* consent = nullptr;
    std::string batch_id;
    std::string experiment_digest;
    std::string protocol_digest;
    std::string public_seed_sha256;
    std::uint64_t worker_duration_ms = 0;
    std::uint64_t evaluator_duration_ms = 0;
    std::uint64_t output_bytes = 0;
    std::string submission_digest;
};

// The unsealed document of a passed pilot.
nlohmann::json build_pilot_document(const PilotFacts& facts);

// ---- Files and processes ----

// One mkdir of the folder: "Le dossier du pilote TrialWorks doit etre
// neuf." when anything is there, "Creation du pilote TrialWorks impossible:
// " + the system's text otherwise.
std::expected<void, std::string> new_pilot_folder(const std::filesystem::path& folder);

struct SubmissionCheck {
    std::string submission_digest;  // 64 lower-case hex characters
    std::uint64_t total_bytes = 0;
};

// The host's check of the worker's output in the workspace: exactly the six
// regular files within the budget, the proof file and game.js carrying the
// seed's marker, and the digest of the six "name:sha256" lines. Every file
// is read without following links, regular files only, under a cap.
std::expected<SubmissionCheck, std::string> check_pilot_worker_output(const std::filesystem::path& workspace,
                                                                      std::uint64_t public_seed);

// The programs that run the two scripts and their limits; only tests
// change them.
struct PilotEndpoints {
    core::SandboxShellEndpoints worker_shell;
    core::SandboxShellEndpoints evaluator_shell;
    std::chrono::milliseconds worker_time_limit = core::sandbox_step_time_limit(kPilotScriptTimeLimit);
    std::chrono::milliseconds evaluator_time_limit = core::sandbox_step_time_limit(kPilotScriptTimeLimit);
};

// The pilot's three places.
struct PilotFolders {
    std::filesystem::path pilot;       // the pilot folder, the scripts' working folder
    std::filesystem::path workspace;   // pilot / "workspace"
    std::filesystem::path evaluation;  // pilot / "evaluation"
};
PilotFolders pilot_folders(const std::filesystem::path& pilot_folder);

// Everything after the hand-out, on a workspace that holds the four files:
// the evaluation folder, the pilot input and the sentinel, the worker and
// its checks, the evaluator and its checks, the sentinel check. The
// unsealed document, or the first failure's message. Removes nothing.
std::expected<nlohmann::json, std::string> run_pilot_on_workspace(
    const PilotFolders& folders, const PreparedPilotWorkspace& prepared, std::string_view pilot_id,
    std::string_view backend_id, const nlohmann::json& consent, const PilotEndpoints& endpoints = {});

// The hand-out into the workspace folder, then run_pilot_on_workspace.
std::expected<nlohmann::json, std::string> run_reference_pilot(const std::filesystem::path& data_dir,
                                                               const PilotFolders& folders, std::string_view pilot_id,
                                                               std::string_view backend_id,
                                                               const nlohmann::json& consent,
                                                               const PilotEndpoints& endpoints = {});

// ---- The command ----

// The pilot in the data folder `data_dir`: the request rules, the guard,
// the root, a new pilot folder, the run, the removal, the seal and the
// check.
std::expected<RunTrialWorksReferencePilotResult, std::string> run_reference_pilot_in(
    const std::filesystem::path& data_dir, const RunTrialWorksReferencePilotRequest& request,
    const PilotEndpoints& endpoints = {});

// The command: the application data folder, the platform's shell.
std::expected<RunTrialWorksReferencePilotResult, std::string> run_trialworks_reference_pilot(
    const RunTrialWorksReferencePilotRequest& request);

}  // namespace korvanta::agent_bench
