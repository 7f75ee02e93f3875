#pragma once
// The stack arena's evaluation of one timed attempt: the import of the final
// folder into a private run folder (the three files copied beside a sealed
// run contract), its checks (submission reader, browser preflight, static
// gate, visible evaluation, hidden holdout), the run result or failure
// receipt that ends it, and the body of the command that asks for the
// folder and a confirmation first.
//
// One import at a time in the process: a try-lock, never waited for,
// released on every path. The child processes run on the caller's thread;
// only the two dialogs go to the blocking pool. The person's folder is only
// read (no link followed, regular files only, never past the submission
// budget); the run folder is removed without following links before any
// answer exists.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_candidate_files.hpp"
#include "agent_bench/trialworks_hidden.hpp"
#include "agent_bench/trialworks_stack_documents.hpp"
#include "core/app_handle.hpp"
#include "core/json_value.hpp"

namespace korvanta::agent_bench {

inline constexpr std::string_view kStackArtifactPickerTitle =
    "Choisir le dossier final: index.html, styles.css et game.js";
inline constexpr std::string_view kStackArrangementFallbackLabel = "cet arrangement";
inline constexpr std::string_view kRunWorkspaceFolder = "workspace";
inline constexpr std::string_view kRunEvaluationFolder = "evaluation";

// The final folder's three files, in the order they are copied.
inline constexpr std::array<std::string_view, 3> kArtifactFileNames = {kCandidateGameJs, kCandidateIndexHtml,
                                                                       kCandidateStylesCss};

namespace stack_eval_msg {
inline constexpr std::string_view kImportContractInvalid = "Contrat d'import TrialWorks invalide.";
inline constexpr std::string_view kSuiteNotSealed = "Scelle d'abord la suite cachee locale.";
inline constexpr std::string_view kImportCancelled = "Import TrialWorks annulé.";
inline constexpr std::string_view kDialogInterrupted = "Dialogue natif TrialWorks interrompu.";
inline constexpr std::string_view kEvaluationCancelled = "Évaluation TrialWorks annulée.";
inline constexpr std::string_view kImportBusy = "Un import TrialWorks est deja en cours.";
inline constexpr std::string_view kRunFolderNotRemoved = "Le workspace temporaire du ring n'a pas pu etre supprime.";
}  // namespace stack_eval_msg

// ---- The import ----

// The evaluation report {submission_digest, submission_bytes,
// static_duration_ms, browser, hidden}, or the failure.
using ArtifactImportOutcome = std::expected<core::JsonValue, ArtifactImportFailure>;

// Filled as soon as the submission reader accepted the copy, so that every
// later failure carries them; `detail` is the reader's message when it
// refused the copy, or the refusal of the judge that stopped the run (the
// preflight, the static gate's bound, the browser, the holdout: a bound of
// the sandbox named), cut as echoed text, for the answer only.
struct ArtifactImportSlots {
    std::optional<std::string> submission_digest;
    std::optional<std::uint64_t> submission_bytes;
    std::optional<std::string> detail;
};

// The member of a failure receipt's answer that holds the reader's or the
// judge's message.
// It sits beside the sealed members, outside the digest: the receipt the
// page keeps and hands on is the answer without it.
inline constexpr std::string_view kStackFailureDetailKey = "detail";

// The evaluators' shells and limits; only tests change them.
struct StackEvaluationEndpoints {
    BrowserPreflightEndpoints preflight;
    StaticGateEndpoints static_gate;
    BrowserEvaluationEndpoints browser;
    HoldoutEvaluationEndpoints holdout;
};

// The one process-wide import lock, taken only with try_lock.
std::mutex& artifact_import_guard();

// A refusal of the submission reader as an import failure: what could not
// be read is the temporary workspace's (inconclusive), anything else the
// submission's contract (conclusive).
ArtifactImportFailure classify_submission_error(const SubmissionFault& fault);

// The import of `artifact_folder` into `run_folder` (which exists and is
// empty) and its checks, in order: the workspace and evaluation folders, the
// folder's exactly three regular files copied (a file, or the three
// together, above the submission budget ends it unread), the run contract,
// the submission reader, the preflight, the static gate, the sealed suite
// against the plan, the visible evaluation, the holdout and both proofs.
// Never a message: the first failure's stage, reason and flag. `data_dir`
// holds the Hidden Suite. Blocks its thread while the children run.
ArtifactImportOutcome run_artifact_static_evaluation(const std::filesystem::path& run_folder,
                                                     const std::filesystem::path& artifact_folder,
                                                     const EvaluateTrialWorksStackArtifactRequest& request,
                                                     std::string_view run_id, const std::filesystem::path& data_dir,
                                                     ArtifactImportSlots& slots,
                                                     const StackEvaluationEndpoints& endpoints = {});

// ---- The evaluation ----

// Lets a test act while the guard is held: before the import starts (the
// run folder made and empty) and once it has answered, before the run
// folder is removed.
struct StackEvaluationSeam {
    std::function<void(const std::filesystem::path& run_folder)> before_import;
    std::function<void(const std::filesystem::path& run_folder)> before_cleanup;
};

// One attempt under `data_dir`: the plan, the consent and the observations,
// then the guard ("Un import TrialWorks est deja en cours."), the guided
// runs folder, the run id and its private run folder, the import, the
// removal of the run folder ("Le workspace temporaire du ring n'a pas pu
// etre supprime." when it stays), then the sealed run result or failure
// receipt (with `detail` beside it when the submission reader or a judge
// refused). A refused request leaves nothing on disk.
std::expected<nlohmann::json, std::string> evaluate_stack_artifact_in(
    const std::filesystem::path& data_dir, const EvaluateTrialWorksStackArtifactRequest& request,
    const std::filesystem::path& artifact_folder, const StackEvaluationEndpoints& endpoints = {},
    const StackEvaluationSeam& seam = {});

// The same under the application data folder.
std::expected<nlohmann::json, std::string> evaluate_stack_artifact(
    const EvaluateTrialWorksStackArtifactRequest& request, const std::filesystem::path& artifact_folder);

// ---- The command ----

// The plan's /arrangement/label when it is a text, else "cet arrangement".
std::string stack_arrangement_label(const nlohmann::json& plan);

// Every check that can refuse the request (schema, plan, consent, the
// sealed suite and the plan's reference to it, the observations), then the
// folder chooser ("Import TrialWorks annulé."), the confirmation naming the
// arrangement ("Évaluation TrialWorks annulée."), then the evaluation: its
// run result, failure receipt or message.
std::expected<nlohmann::json, std::string> evaluate_trialworks_stack_artifact(
    core::AppHandle& app, const EvaluateTrialWorksStackArtifactRequest& request);

}  // namespace korvanta::agent_bench
