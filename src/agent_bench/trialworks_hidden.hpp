#pragma once
// The hidden holdout of the agent benchmark: the pure checks of its proof
// (shape and fixed values, then agreement with the sealed suite it used),
// the check of the sealed-suite material a holdout run starts from, and the
// run's nonce and attestation token.
//
// The checks read only their arguments and may run on any thread; the run
// blocks its caller's thread and takes no lock.
#include <array>
#include <chrono>
#include <filesystem>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_bench/trialworks_browser.hpp"
#include "agent_bench/trialworks_vault.hpp"

namespace korvanta::agent_bench {

namespace holdout_msg {
inline constexpr std::string_view kMaterialInvalid = "Materiel holdout TrialWorks invalide.";
inline constexpr std::string_view kProofAbsent = "Preuve holdout absente.";
inline constexpr std::string_view kProofFields = "Champs de preuve holdout inattendus.";
inline constexpr std::string_view kProofIncoherent = "Preuve holdout TrialWorks incoherente.";
inline constexpr std::string_view kProofVaultMismatch = "Preuve holdout et vault TrialWorks incoherents.";
inline constexpr std::string_view kNotFresh = "Le dossier holdout TrialWorks doit etre neuf.";
inline constexpr std::string_view kCreateFailed = "Creation du holdout TrialWorks impossible: ";
inline constexpr std::string_view kWriteFailed = "Ecriture du holdout TrialWorks impossible: ";
inline constexpr std::string_view kTimedOut = "L'evaluateur holdout TrialWorks a depasse son timeout.";
inline constexpr std::string_view kChromiumMissing =
    "Chromium headless manque dans Linux/WSL pour le holdout TrialWorks.";
inline constexpr std::string_view kBubblewrapMissing =
    "Bubblewrap manque dans Linux/WSL. Le holdout ne sera pas execute sans isolation.";
inline constexpr std::string_view kRefusedWith = "L'evaluateur holdout TrialWorks a refuse la soumission: ";
inline constexpr std::string_view kRefused = "L'evaluateur holdout TrialWorks a refuse la soumission.";
inline constexpr std::string_view kLabel = "L'evaluateur holdout TrialWorks";
}  // namespace holdout_msg

inline constexpr std::string_view kHoldoutFolder = "hidden-evaluation";
inline constexpr std::string_view kHoldoutWriteTestName = ".korvanta-hidden-write-test";
inline constexpr std::string_view kHoldoutMarker = "trialworks-hidden-browser-evaluator-ok";
inline constexpr std::string_view kHoldoutRunLabel = "evaluateur holdout du candidat Ollama";
inline constexpr std::chrono::milliseconds kHoldoutTimeLimit{55'000};

inline constexpr std::string_view kHoldoutProofKind = "chromium_hidden_holdout_gate_v1";
inline constexpr std::string_view kHoldoutControllerKind = "trusted_local_holdout_controller_v1";
inline constexpr std::uint64_t kHoldoutPrivateChecks = 5;
inline constexpr std::uint64_t kHoldoutViewports = 3;
inline constexpr std::size_t kHoldoutMinSeeds = 3;

// The 31 members of a holdout proof, in the order they are written and tested.
inline constexpr std::array<std::string_view, 31> kHoldoutProofKeys = {
    "kind",
    "controller_kind",
    "browser_family",
    "browser_origin",
    "started",
    "succeeded",
    "timed_out",
    "duration_ms",
    "independent_process",
    "workspace_read_only",
    "execution_copy_ephemeral",
    "network_namespace_enforced",
    "worker_generation_completed_before_suite_read",
    "vault_file_mounted",
    "runtime_seed_inputs_injected",
    "check_families_public_in_source",
    "vault_encrypted_at_rest",
    "same_user_process_isolation_enforced",
    "suite_id",
    "suite_digest",
    "hidden_seeds_total",
    "private_checks_total",
    "private_checks_passed",
    "viewports_total",
    "observations_returned",
    "screenshots_returned",
    "hidden_seeds_returned",
    "private_check_ids_returned",
    "paths_returned",
    "attestation_digest",
    "submission_digest",
};

// "hs-" then ASCII letters, digits, "_" and "-", 3 to 64 characters.
bool is_hidden_suite_id(std::string_view id);

// What a holdout run needs before it touches a file: a submission digest of
// 64 hex digits (either case), suite and receipt digests likewise, at least
// 3 hidden seeds and 5 private checks. kMaterialInvalid otherwise.
std::expected<void, std::string> check_holdout_material(std::string_view submission_digest,
                                                        const HiddenSuiteMaterial& material);

// Nothing when the proof is an object of exactly the 31 members, each with
// its required value, for that submission digest (byte for byte); else
// kProofAbsent, kProofFields or kProofIncoherent.
std::expected<void, std::string> validate_holdout_proof(const nlohmann::json& proof,
                                                        std::string_view expected_submission_digest);

// validate_holdout_proof, then the proof's suite id, suite digest (byte for
// byte), seed count and check count against the material that was used;
// kProofVaultMismatch when they differ.
std::expected<void, std::string> check_holdout_against_vault(const nlohmann::json& proof,
                                                             std::string_view submission_digest,
                                                             const HiddenSuiteMaterial& material);

// A new controller nonce or attestation token: 16 bytes of `source` as 32
// lower-case hex digits.
std::string new_holdout_nonce(const RandomBytesSource& source = system_random_bytes);

// ---- The run ----

// The hidden controller with the shared board rules of the visible one put
// in, before its four placeholders are replaced.
std::string hidden_controller_template();

// The template with, in this order, the nonce, the attestation token, the
// visible contract and the seeds (a compact JSON array) put in.
std::string hidden_controller_text(std::string_view nonce, std::string_view token, std::string_view seeds_json);

// The script: the sandbox layer's options, the browser's search (errors
// named "hidden_error="), the submission read-only at /submission,
// "hidden-evaluation" writable at /evaluation and the three viewport runs.
std::string holdout_evaluation_script();

// The message of a run that did not pass: the time-out, a bound of the
// sandbox, a missing Chromium, a missing bubblewrap, else kRefused with
// " Cause : " and browser_failure_cause.
std::string map_holdout_error(const core::ProcessOutput& output);

struct HoldoutEvaluationEndpoints {
    core::SandboxShellEndpoints shell;
    std::chrono::milliseconds time_limit = core::sandbox_step_time_limit(kHoldoutTimeLimit);
    RandomBytesSource random = system_random_bytes;
};

// The hidden holdout of the submission in `run_folder`/workspace on the
// material's private seeds: checks the material, creates
// "hidden-evaluation" (one mkdir; it must not exist), writes the nonce, the
// token, the seed count, the prelude and the controller there, runs the
// three viewports in one sandbox (55 s), checks the script's ten lines and
// the write test, and returns the 31-member proof once
// check_holdout_against_vault accepts it. The folder is removed on every
// return after its creation, without following links; the submission is
// never written. Blocking.
std::expected<nlohmann::json, std::string> run_hidden_holdout_evaluation(
    const std::filesystem::path& run_folder, std::string_view submission_digest, const HiddenSuiteMaterial& material,
    const HoldoutEvaluationEndpoints& endpoints = {});

}  // namespace korvanta::agent_bench
