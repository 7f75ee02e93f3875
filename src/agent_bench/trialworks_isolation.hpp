#pragma once
// The isolation probe of the agent benchmark: can this machine confine a
// worker? A throw-away probe folder (a workspace with a canary input, a host
// sentinel beside it) and one run of the embedded canary script, which
// starts bubblewrap with every namespace unshared. The answer is a sealed
// result document naming the backend that passed, or none; later steps get
// it back from the page and check it with validate_isolation_probe_result or
// require_wsl_bwrap_backend.
//
// Records first, then the pure rules (output facts, candidates, the
// document, its check), then the probe and the command.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/sandbox.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kIsolationRequestSchema = "korvanta.trialworks_isolation_probe_request.v1";
inline constexpr std::string_view kIsolationResultSchema = "korvanta.trialworks_isolation_probe_result.v1";
inline constexpr std::string_view kIsolationContractVersion = "2026-07-13";

inline constexpr std::string_view kIsolationProbeFolder = "trialworks-isolation-probe-v1";
inline constexpr std::string_view kCanaryInputText = "trialworks-public-canary-v1";
inline constexpr std::string_view kCanaryMarker = "trialworks-isolation-ok";

inline constexpr std::string_view kNativeCandidateId = "windows-native-none";
inline constexpr std::string_view kWslCandidateId = "wsl-bwrap";
inline constexpr std::string_view kLinuxCandidateId = "linux-bwrap-native";

inline constexpr std::chrono::milliseconds kIsolationProbeTimeLimit{12'000};
// Longest kept version line and reported error code.
inline constexpr std::size_t kIsolationTextMaxBytes = 80;

namespace isolation_msg {
inline constexpr std::string_view kContract = "Contrat du préflight d'isolation TrialWorks invalide.";
inline constexpr std::string_view kBusy = "Un préflight d'isolation TrialWorks est déjà en cours.";
inline constexpr std::string_view kDataDir = "Dossier de préflight d'isolation indisponible: ";
inline constexpr std::string_view kFolderUnreadable = "Dossier de préflight illisible: ";
inline constexpr std::string_view kFolderUntrusted = "Le dossier de préflight d'isolation n'est pas fiable.";
inline constexpr std::string_view kOldProbe = "Ancien préflight non supprimable: ";
inline constexpr std::string_view kCreateProbe = "Création du préflight impossible: ";
inline constexpr std::string_view kCreateWorkspace = "Création du workspace canari impossible: ";
inline constexpr std::string_view kCanaryInput = "Canari d'entrée impossible: ";
inline constexpr std::string_view kSentinel = "Sentinelle hôte impossible: ";
inline constexpr std::string_view kNotSerializable = "Résultat du préflight non sérialisable: ";

inline constexpr std::string_view kCandidatesMissing = "Candidats d'isolation absents.";
inline constexpr std::string_view kCandidateCount = "Nombre de backends d'isolation incohérent.";
inline constexpr std::string_view kBackendIdentity = "Identité de backend d'isolation invalide.";
inline constexpr std::string_view kBlockersMissing = "Blocages du préflight d'isolation absents.";
inline constexpr std::string_view kMisleading = "Résultat du préflight d'isolation trompeur.";
inline constexpr std::string_view kDigestMissing = "Empreinte du préflight absente.";
inline constexpr std::string_view kNotObject = "Préflight d'isolation invalide.";
inline constexpr std::string_view kDigestMismatch = "Empreinte du préflight incohérente.";

inline constexpr std::string_view kNoBackend = "Aucun backend TrialWorks verifie n'est disponible.";
inline constexpr std::string_view kNotWsl = "Le backend d'isolation ne correspond pas a WSL.";
}  // namespace isolation_msg

// ---- Records ----

// The command's `request` (an object, unknown members ignored, or an array
// of the two fields).
struct ProbeTrialWorksIsolationRequest {
    std::string schema;
    std::optional<bool> prefer_wsl;  // none: true
};

std::expected<ProbeTrialWorksIsolationRequest, std::string> read_isolation_request(const nlohmann::json& value);

struct IsolationCandidate {
    std::string id;
    std::string label;
    std::string environment;
    std::string backend;
    bool installed = false;
    bool probe_executed = false;
    bool timed_out = false;
    bool canary_passed = false;
    std::optional<std::string> version;
    std::optional<std::string> reason_code;
    core::JsonValue capabilities;
};

std::expected<IsolationCandidate, std::string> read_isolation_candidate(const nlohmann::json& value);
nlohmann::ordered_json to_json(const IsolationCandidate& candidate);

// The command's answer, written in this order; the four free members keep
// their keys in byte order.
struct ProbeTrialWorksIsolationResult {
    std::string schema;
    std::string contract_version;
    std::uint64_t probed_at_ms = 0;
    std::string host_environment;
    std::optional<std::string> selected_backend;
    std::vector<IsolationCandidate> candidates;
    core::JsonValue capabilities;
    core::JsonValue security;
    core::JsonValue readiness;
    core::JsonValue integrity;
};

std::expected<ProbeTrialWorksIsolationResult, std::string> read_isolation_result(const nlohmann::json& value);
nlohmann::ordered_json to_json(const ProbeTrialWorksIsolationResult& result);

// ---- Pure rules ----

// The embedded canary script, whole (the sandbox layer's start, then the
// canary's own steps).
std::string isolation_canary_script();

// Both "host_" + name and "inside_" + name are present and differ.
bool namespace_isolated(const std::map<std::string, std::string>& output, std::string_view name);

// A candidate that was not probed: backend "bubblewrap", every flag false,
// no version, the reason, six capability members all false.
nlohmann::json unavailable_isolation_candidate(std::string_view id, std::string_view label,
                                               std::string_view environment, std::string_view reason_code);

// What one canary run left: the process outcome (nothing when it could not
// be run at all), its decoded standard output, and the two facts read back
// from the probe folder afterwards.
struct CanaryRun {
    bool executed = false;  // the process ran (to its end or to the limit)
    bool timed_out = false;
    int exit_code = 0;
    std::string stdout_text;
    bool workspace_write = false;
    bool sentinel_unchanged = false;
    // Its standard error held bubblewrap's word that the kernel refused it
    // a namespace (core::sandbox_namespaces_refused).
    bool namespaces_refused = false;
};

// The reason code of a candidate whose bubblewrap the kernel refused.
inline constexpr std::string_view kNamespacesRefusedCode = "bubblewrap_namespaces_refused";

// The probed candidate from one run, under the platform's id, label and
// environment.
nlohmann::json judge_canary_run(const CanaryRun& run, const core::SandboxPlatform& platform = core::kSandboxPlatform);

// The unsealed document of a probe: candidates in order, selection,
// capabilities, security and readiness.
nlohmann::json build_isolation_document(const nlohmann::json& candidates, std::uint64_t probed_at_ms,
                                        std::string_view host_environment = core::kSandboxPlatform.host_environment);

// Success, or the message of the first rule broken. Reads only.
std::expected<void, std::string> validate_isolation_probe_result(const nlohmann::json& document);

// The selected backend id when the document passes its check and selects a
// bubblewrap backend this build runs: "wsl-bwrap", or on Linux
// "linux-bwrap-native" from a document whose host is "linux".
std::expected<std::string, std::string> require_wsl_bwrap_backend(const nlohmann::json& document);

// ---- The probe ----

struct IsolationProbeEndpoints {
    core::SandboxShellEndpoints shell;
    std::chrono::milliseconds time_limit = core::sandbox_step_time_limit(kIsolationProbeTimeLimit);
};

// The probe in the data folder `data_dir` (the guard taken, the folder made
// afresh, the canary run, the document sealed and checked, the folder
// removed), at the given clock.
std::expected<ProbeTrialWorksIsolationResult, std::string> probe_isolation_in(
    const std::filesystem::path& data_dir, const ProbeTrialWorksIsolationRequest& request,
    const IsolationProbeEndpoints& endpoints = {});

// The command: the application data folder, the platform's shell.
std::expected<ProbeTrialWorksIsolationResult, std::string> probe_trialworks_isolation(
    const ProbeTrialWorksIsolationRequest& request);

}  // namespace korvanta::agent_bench
