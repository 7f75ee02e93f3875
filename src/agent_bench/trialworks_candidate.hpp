#pragma once
// The local Ollama candidate run: the command's request and checks, the
// process-wide slot, the run identity and folder under
// "trialworks-ollama-candidate-runs-v1", and the pipeline (a fresh copy of
// the verified pilot workspace, the browser preflight, one generation, the
// three files written and read back, the static gate, the visible
// evaluation, the hidden holdout), whose document the command seals and
// checks once the run folder is gone.
//
// One run at a time: a byte taken by compare-and-swap and released on every
// path, an exception included. The child processes run on the caller's
// thread; only the generation through WSL goes to the blocking pool. The run
// folder is removed without following links whatever the outcome.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_candidate_files.hpp"
#include "agent_bench/trialworks_candidate_generation.hpp"
#include "agent_bench/trialworks_candidate_ollama.hpp"
#include "agent_bench/trialworks_candidate_result.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "agent_bench/trialworks_vault.hpp"
#include "core/json_value.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kCandidateRequestSchema = "korvanta.trialworks_ollama_candidate_request.v3";
inline constexpr std::string_view kCandidateRunsFolder = "trialworks-ollama-candidate-runs-v1";
inline constexpr std::string_view kCandidateStaticGateLabel = "evaluateur statique du candidat Ollama";

namespace candidate_msg {
inline constexpr std::string_view kContract = "Contrat du candidat Ollama invalide.";
inline constexpr std::string_view kNoLocalStack = "La stack Ollama locale n'est pas dans l'experience.";
inline constexpr std::string_view kStackNotReady = "La stack Ollama locale n'est pas prete.";
inline constexpr std::string_view kNoWorker = "Worker Ollama absent de l'experience.";
inline constexpr std::string_view kNoWorkerId = "Identifiant du worker Ollama absent.";
inline constexpr std::string_view kNoEnvironment = "Environnement Ollama absent.";
inline constexpr std::string_view kBadEnvironment = "Environnement du worker Ollama invalide.";
inline constexpr std::string_view kBadReference = "Reference du worker Ollama invalide.";
inline constexpr std::string_view kNoSuiteReference = "Reference Hidden Suite absente de l'experience.";
inline constexpr std::string_view kBadSuiteReference = "Reference Hidden Suite locale invalide.";
inline constexpr std::string_view kSuiteChanged = "La Hidden Suite locale a change depuis la compilation.";
inline constexpr std::string_view kSuiteCleared = "La Hidden Suite locale requise a ete effacee.";
inline constexpr std::string_view kBackendsDiffer =
    "Le pilote de reference et le candidat utilisent des backends differents.";
inline constexpr std::string_view kBusy = "Un candidat Ollama TrialWorks est deja en cours.";
inline constexpr std::string_view kRunsDirUnavailable = "Dossier du runner Ollama indisponible: ";
inline constexpr std::string_view kCreateRoot = "Creation de la racine Ollama impossible: ";
inline constexpr std::string_view kRootUnreadable = "Racine du run Ollama illisible: ";
inline constexpr std::string_view kRootUntrusted = "La racine du runner Ollama n'est pas fiable.";
inline constexpr std::string_view kFolderNotNew = "Le dossier du run Ollama doit etre neuf.";
inline constexpr std::string_view kCreateFolder = "Creation du run Ollama impossible: ";
inline constexpr std::string_view kNotRemoved = "Le workspace temporaire du candidat Ollama n'a pas pu etre supprime.";
inline constexpr std::string_view kWrongStack = "Le workspace ne correspond pas a la stack Ollama.";
inline constexpr std::string_view kNoExperimentDigest = "Empreinte de l'experience absente.";
inline constexpr std::string_view kNoProtocolDigest = "Empreinte du protocole absente.";
inline constexpr std::string_view kOtherBatch = "Le candidat ne correspond pas au batch pilote verifie.";
inline constexpr std::string_view kStaticRefused = "L'evaluateur statique a refuse la soumission Ollama.";
inline constexpr std::string_view kNoPilotDigest = "Empreinte du pilote de reference absente.";
}  // namespace candidate_msg

// ---- The request ----

// The command's `request`: an object (other members ignored) or an array of
// the six fields in this order.
struct RunTrialWorksOllamaCandidateRequest {
    std::string schema;
    core::JsonValue trialworks_result;
    core::JsonValue reference_pilot_result;
    core::JsonValue isolation_result;
    core::JsonValue consent;
    core::JsonValue budget;
};

std::expected<RunTrialWorksOllamaCandidateRequest, std::string> read_candidate_request(const nlohmann::json& value);

// ---- The experiment ----

// The first object of the array whose `role` is "worker"; none when `entries`
// is absent, not an array or holds none.
const nlohmann::json* find_worker_stage(const nlohmann::json* entries);

// The compile result checked, then its "ollama-local" stack ready and its
// worker's identity, environment and model reference.
std::expected<OllamaCandidateWorker, std::string> resolve_candidate_stack(const nlohmann::json& trialworks_result);

// The shape of /experiment/protocol/hidden_suite.
std::expected<void, std::string> check_candidate_hidden_suite(const nlohmann::json& trialworks_result);

// The shape, then the reference equal to the sealed suite's material.
std::expected<void, std::string> experiment_hidden_suite_matches(const nlohmann::json& trialworks_result,
                                                                 const HiddenSuiteMaterial& material);

// ---- The slot and the folders ----

// The process-wide flag; 1 while a run holds the slot.
std::atomic<std::uint8_t>& candidate_running();
// kBusy when the flag is already 1. The caller releases it (CandidateSlot).
std::expected<void, std::string> try_acquire_candidate_slot();

// Releases the slot when it leaves scope, however it leaves.
class CandidateSlot {
public:
    static std::expected<CandidateSlot, std::string> acquire();
    CandidateSlot(CandidateSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    CandidateSlot(const CandidateSlot&) = delete;
    CandidateSlot& operator=(const CandidateSlot&) = delete;
    CandidateSlot& operator=(CandidateSlot&&) = delete;
    ~CandidateSlot();

private:
    CandidateSlot() = default;
    bool held_ = true;
};

std::filesystem::path candidate_runs_dir(const std::filesystem::path& data_dir);
// Created when missing (with its parents), then a plain folder and not a link.
std::expected<void, std::string> ensure_candidate_runner_root(const std::filesystem::path& root);
// Must not exist; made then.
std::expected<void, std::string> create_candidate_run_folder(const std::filesystem::path& folder);
std::string_view digest_prefix_24(std::string_view digest);

// "two-" and the first 24 characters of the canonical digest of the seed
// {nonce_sha256, started_at_ms, candidate_id, backend}.
std::string candidate_run_id(std::string_view nonce, std::uint64_t started_at_ms, std::string_view candidate_id,
                             std::string_view backend);

// ---- The static gate ----

// The gate's duration in milliseconds, "L'evaluateur statique a refuse la
// soumission Ollama." for a refusal, or the runner's message.
std::expected<std::uint64_t, std::string> run_candidate_static_evaluation(const std::filesystem::path& run_folder,
                                                                          std::string_view submission_digest,
                                                                          const StaticGateEndpoints& endpoints = {});

// ---- The run ----

// Where the run's children and calls go; only tests change them.
struct CandidateEndpoints {
    BrowserPreflightEndpoints preflight;
    StaticGateEndpoints static_gate;
    BrowserEvaluationEndpoints browser;
    HoldoutEvaluationEndpoints holdout;
    CandidateNativeEndpoints native;
    CandidateOllamaEndpoints wsl;
    // Lets a test act once the model has answered, and before the run
    // folder is removed.
    std::function<void()> after_generation;
    std::function<void(const std::filesystem::path& run_folder)> before_cleanup;
};

struct CandidateRunContext {
    std::filesystem::path data_dir;
    std::filesystem::path workspace;
    const nlohmann::json* experiment = nullptr;  // the compile result
    const nlohmann::json* reference_pilot = nullptr;
    const nlohmann::json* consent = nullptr;
    const nlohmann::json* budget = nullptr;
    std::filesystem::path evaluation;
    std::filesystem::path run_folder;
    OllamaCandidateWorker worker;
    std::chrono::seconds time_limit{0};
    std::string run_id;
    std::string selected_backend;
};

// The unsealed result document, or the first failing step's message.
std::expected<nlohmann::json, std::string> run_ollama_candidate_pipeline(const CandidateRunContext& context,
                                                                         const CandidateEndpoints& endpoints = {});

// The whole command under `data_dir`.
std::expected<nlohmann::json, std::string> run_ollama_candidate_in(const std::filesystem::path& data_dir,
                                                                   const RunTrialWorksOllamaCandidateRequest& request,
                                                                   const CandidateEndpoints& endpoints = {});

// The command: the application data folder, the real shells and Ollama.
std::expected<nlohmann::json, std::string> run_trialworks_ollama_candidate(
    const RunTrialWorksOllamaCandidateRequest& request);

}  // namespace korvanta::agent_bench
