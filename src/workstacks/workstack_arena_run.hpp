#pragma once
// One Codex Solo pilot inside its run folder: a verified workspace of the
// "codex-solo" stack copied in and bound to the reference pilot's batch, the
// browser preflight, one run of the Codex CLI on the fixed public prompt,
// the run contract compared before and after, the submission read back, the
// static gate under bubblewrap and the visible evaluation in headless
// Chromium; the unsealed receipt, or the first failing step's message.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_candidate_files.hpp"
#include "workstacks/workstack_arena_result.hpp"
#include "workstacks/workstack_arena_runner.hpp"

namespace korvanta::workstacks {

inline constexpr std::string_view kArenaWorkspaceFolder = "workspace";
inline constexpr std::string_view kArenaEvaluationFolder = "evaluation";
inline constexpr std::string_view kArenaRunContractFile = ".korvanta-run-contract.json";
inline constexpr std::string_view kArenaStaticGateLabel = "evaluateur statique Vodavarur Arena";

// The instruction handed to the tool: ten lines, no line feed after the last.
extern const std::string_view kCodexPilotPrompt;

namespace arena_msg {
inline constexpr std::string_view kNotCodexSoloWorkspace = "Le workspace ne correspond pas a Codex Solo.";
inline constexpr std::string_view kNoExperimentDigest = "Empreinte de l'experience absente.";
inline constexpr std::string_view kNoProtocolDigest = "Empreinte du protocole absente.";
inline constexpr std::string_view kOtherBatch = "Le pilote Codex ne correspond pas au batch verifie.";
inline constexpr std::string_view kContractUnreadable = "Contrat de run Codex illisible: ";
inline constexpr std::string_view kFinalContractUnreadable = "Contrat de run Codex final illisible: ";
inline constexpr std::string_view kOutputBudget = "Codex CLI a depasse le budget de sortie.";
inline constexpr std::string_view kTimeBudget = "Codex CLI a atteint le budget temps.";
inline constexpr std::string_view kSignInRefused = "Codex CLI a refuse le run. Verifie sa connexion dans le terminal.";
inline constexpr std::string_view kRunFailed = "Codex CLI n'a pas termine le pilote. Verifie le CLI puis relance.";
inline constexpr std::string_view kFolderUnreachable =
    "Le shell de connexion (sh -lc) n'a pas pu entrer dans le workspace Vodavarur Arena ni lire l'instruction.";
inline constexpr std::string_view kNotOnLoginPath =
    "Codex CLI introuvable sur le PATH du shell de connexion (sh -lc) : installe-le ou ajoute son dossier au PATH de "
    "ton ~/.profile.";
inline constexpr std::string_view kContractChanged = "Codex a modifie le contrat TrialWorks; soumission refusee.";
inline constexpr std::string_view kStaticRefused = "L'evaluateur statique a refuse la soumission Codex.";
}  // namespace arena_msg

// Where the pilot's children go; only tests change them.
struct CodexSoloEndpoints {
    agent_bench::BrowserPreflightEndpoints preflight;
    agent_bench::StaticGateEndpoints static_gate;
    agent_bench::BrowserEvaluationEndpoints browser;
    CodexRunTimings codex;
    // Replaces the run's time budget handed to the tool's runner.
    std::optional<std::chrono::seconds> codex_budget;
};

// What the command hands over; the documents are borrowed and already checked.
struct CodexSoloPilotInput {
    std::filesystem::path workspace;   // run folder / "workspace", not made yet
    std::filesystem::path evaluation;  // run folder / "evaluation", not made yet
    std::filesystem::path run_folder;
    const nlohmann::json& workstack;
    const nlohmann::json& capability_routing;
    const nlohmann::json& trialworks_result;
    const nlohmann::json& reference_pilot_result;
    const nlohmann::json& consent;
    const nlohmann::json& budget;
    ArenaCandidate candidate;
    std::chrono::seconds time_budget{0};
    std::string run_id;
    std::string backend;  // the verified isolation backend
};

// The outcome of the tool's run as the pilot reads it: nothing when it
// succeeded, else the message (output budget, time budget, sign-in, other).
std::expected<void, std::string> judge_codex_outcome(const CodexRunOutcome& outcome);

// The unsealed receipt or a French message. Leaves the run folder to the caller.
std::expected<nlohmann::json, std::string> run_codex_solo_pilot(const CodexSoloPilotInput& input,
                                                                const CodexSoloEndpoints& endpoints = {});

}  // namespace korvanta::workstacks
