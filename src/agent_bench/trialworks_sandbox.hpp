#pragma once
// Worker sandboxes of the agent benchmark. The starter bundle: the three
// embedded web files every worker workspace starts from, their digests and
// the bundle digest by which the suite recognises them. Then the batches of
// worker workspaces made from it, their commands, and the hand-out of a
// private copy of one workspace to a run.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder.hpp"
#include "core/folder_write.hpp"
#include "core/json_value.hpp"
#include "core/store_lock.hpp"

namespace korvanta::agent_bench {

struct StarterFile {
    std::string_view name;             // the plain file name, also its name in the bundle digest
    std::string_view content;          // ASCII, LF line ends
    std::string_view expected_sha256;  // of the normalised content
};

struct StarterBundle {
    std::span<const StarterFile> files;  // "game.js", "index.html", "styles.css"
    std::string_view bundle_sha256;
};

// Every CR LF replaced by LF, then every lone CR by LF.
std::string normalize_newlines(std::string_view text);

// The compiled bundle, read-only.
const StarterBundle& starter_bundle();

// sha256_hex of the normalised content.
std::string starter_file_digest(std::string_view content);

// The bundle digest of the files' computed digests: the lines
// "PREFIXNAME:DIGEST" in byte order, each ending with LF, hashed.
std::string bundle_digest(std::string_view prefix, std::span<const StarterFile> files);

// bundle_digest with the prefix "starter/".
std::string starter_bundle_digest(std::span<const StarterFile> files);

// Recomputes the four digests of `bundle` and answers the bundle digest, or
// "Starter TrialWorks embarque altere: NAME." (first file in order) or
// "Empreinte du bundle TrialWorks embarque incoherente.".
std::expected<std::string, std::string> verify_starter_bundle(const StarterBundle& bundle);
std::expected<std::string, std::string> verify_starter_bundle();

// ---- Worker sandbox batches ----
//
// Under the data folder, "trialworks-worker-sandboxes-v1" holds "active.json"
// (the active manifest, replaced whole) and one folder per batch:
// "manifest.json" and "workspaces/<sandbox id>/" with the three starter
// files and ".korvanta-run-contract.json". A batch is built as
// ".tmp-<batch id>" and moved to its name without replacing anything. Each
// folder is opened once, level by level without following a link, and
// written through its descriptor; the commands hold the lock
// "trialworks-worker-sandboxes-v1.lock" beside the root for their whole
// read, change and write ("active.json.bak" is only read, when an earlier
// version left one).

inline constexpr std::string_view kSandboxRootName = "trialworks-worker-sandboxes-v1";
inline constexpr std::string_view kActiveManifestName = "active.json";
inline constexpr std::string_view kActiveBackupName = "active.json.bak";
inline constexpr std::string_view kRunContractName = ".korvanta-run-contract.json";
inline constexpr std::string_view kSandboxContractVersion = "2026-07-13";
inline constexpr std::string_view kSandboxBenchmarkId = "dezize-dara-v1";
inline constexpr std::string_view kRunContractSchema = "korvanta.trialworks_worker_run_contract.v1";
inline constexpr std::string_view kSandboxReceiptSchema = "korvanta.trialworks_worker_sandbox_receipt.v1";
inline constexpr std::string_view kSandboxManifestSchema = "korvanta.trialworks_worker_sandbox_manifest.v1";
inline constexpr std::string_view kSandboxStatusSchema = "korvanta.trialworks_worker_sandbox_status.v1";
inline constexpr std::string_view kSandboxPrepareRequestSchema =
    "korvanta.trialworks_worker_sandbox_prepare_request.v1";
inline constexpr std::string_view kSandboxPrepareResultSchema = "korvanta.trialworks_worker_sandbox_prepare_result.v1";
inline constexpr std::string_view kWorkspacesLockUnavailable = "Verrou des workspaces TrialWorks indisponible.";

// The `request` of prepare_trialworks_worker_sandbox: an object by member
// name (unknown members ignored) or an array of exactly these three.
struct PrepareTrialWorksWorkerSandboxRequest {
    std::string schema;
    core::JsonValue trialworks_result;
    std::optional<bool> replace_existing;  // none: false
};

std::expected<PrepareTrialWorksWorkerSandboxRequest, std::string> parse_prepare_sandbox_request(
    const nlohmann::json& value);

// The prepare command's answer, written in this order.
struct PrepareTrialWorksWorkerSandboxResult {
    std::string schema{kSandboxPrepareResultSchema};
    std::string contract_version{kSandboxContractVersion};
    bool prepared = true;
    bool replaced = false;
    bool worker_started = false;
    bool command_executed = false;
    bool paths_returned = false;
    core::JsonValue receipt;
};

nlohmann::ordered_json to_json(const PrepareTrialWorksWorkerSandboxResult& result);

// What a batch is made from (built by the prepare command from a checked
// compile result; trusted by prepare_sandbox_batch).
struct SandboxBatchPlan {
    std::string experiment_id;
    std::string experiment_digest;
    std::string protocol_digest;
    std::string benchmark_version;
    std::vector<std::string> candidate_stacks;
    std::vector<std::uint64_t> public_seeds;
    core::JsonValue public_task;
    core::JsonValue visible_checks;
    core::JsonValue viewports;
    core::JsonValue budgets;
    core::JsonValue permissions;
};

// A private copy of one workspace of the active batch, and what it belongs to.
struct PreparedPilotWorkspace {
    std::string batch_id;
    std::string experiment_digest;
    std::string protocol_digest;
    std::string stack_key;
    std::uint64_t public_seed = 0;
};

nlohmann::ordered_json to_json(const PreparedPilotWorkspace& workspace);

// ---- The workspaces lock ----

// The process-wide guard of the sandbox root folder, held while it lives:
// its mutex first; the commands add the lock beside the root, for other
// processes, after it. A holder that leaves by an exception makes the guard
// unusable for the rest of the process.
// Waits for the lock; kWorkspacesLockUnavailable once it is unusable. The
// prepare, status and clear commands and the pilot hand-out take it (each
// once, never nested); a caller that holds it must not call them. The
// reference pilot calls the hand-out while holding its own guard: the only
// nesting.
std::expected<core::StoreGuard, std::string> lock_trialworks_workspaces();

// ---- Identifiers ----

bool is_valid_experiment_id(std::string_view text);
std::optional<std::string> is_valid_batch_id(const std::optional<std::string>& text);
std::optional<std::string> is_valid_sandbox_id(const std::optional<std::string>& text);
std::optional<std::string> known_stack_key(const std::optional<std::string>& text);
bool is_known_stack_key(std::string_view text);

// The seeds of a JSON array, in order; "Seed public TrialWorks invalide."
// for the first element that is not an integer in 0..2^64-1.
std::expected<std::vector<std::uint64_t>, std::string> collect_public_seeds(const nlohmann::json& array);

// ---- Files and documents ----

// data_dir / "trialworks-worker-sandboxes-v1" (not created).
std::filesystem::path sandbox_root_path(const std::filesystem::path& data_dir);
// The same in the application data folder, or "Dossier applicatif TrialWorks
// indisponible: ...".
std::expected<std::filesystem::path, std::string> sandbox_root_path();

// Accepts an existing plain folder, creates a missing one (with parents),
// and opens it; a file or a link at the path itself is refused.
std::expected<core::OpenFolder, std::string> ensure_sandbox_folder(const std::filesystem::path& path);

// The refusal of a new file of a sandbox folder (core::place_new_file_in's
// fault), in the suite's words.
std::string new_sandbox_file_refusal(const core::PlaceFault& fault);
// The value pretty-printed (two spaces, no final line feed), placed as a new
// file `name` of the folder (core::place_new_file_in).
std::expected<void, std::string> place_new_json_file(const core::OpenFolder& folder, std::string_view name,
                                                     const nlohmann::json& value);

// Of a folder holding exactly the four workspace files as regular files.
std::expected<std::string, std::string> compute_workspace_digest(const core::OpenFolder& workspace);
std::expected<std::string, std::string> compute_workspace_digest(const std::filesystem::path& workspace);

std::expected<nlohmann::json, std::string> seal_sandbox_document(nlohmann::json value);
// The stored digest, or "Empreinte " + label + " absente ou invalide." /
// " incoherente.".
std::expected<std::string, std::string> check_sandbox_document_integrity(const nlohmann::json& document,
                                                                         std::string_view label);

std::expected<void, std::string> validate_sandbox_receipt(const nlohmann::json& receipt);

// ---- Batches and the active manifest (callers hold the workspaces lock) ----

// Builds the batch in `root` and answers its sealed manifest; a refusal
// leaves no part of it.
std::expected<nlohmann::json, std::string> prepare_sandbox_batch(const core::OpenFolder& root,
                                                                 const SandboxBatchPlan& plan,
                                                                 std::span<const std::uint8_t, 16> nonce,
                                                                 std::uint64_t created_at_ms);

// "workspaces/<sandbox id>" to the sandbox id, or "Chemin relatif du
// workspace invalide.".
std::expected<std::string, std::string> parse_workspace_relative(std::string_view relative);

// The manifest against its digests and the disk (the batch folder, its
// "workspaces" and each workspace opened without following a link); a copy
// of its receipt.
std::expected<nlohmann::json, std::string> check_sandbox_manifest(const core::OpenFolder& root,
                                                                  const nlohmann::json& manifest);

// Nothing, the checked active manifest, or the message; restores
// "active.json" from a valid backup.
std::expected<std::optional<nlohmann::json>, std::string> load_active_sandbox_manifest(const core::OpenFolder& root);

// Replaces "active.json" whole with the manifest.
std::expected<void, std::string> activate_sandbox_manifest(const core::OpenFolder& root,
                                                           const nlohmann::json& manifest);

nlohmann::json build_sandbox_status(const std::optional<nlohmann::json>& receipt);

// The first run entry of that stack key (the first entry with none).
const nlohmann::json* find_run_by_stack_key(const nlohmann::json& runs, const std::optional<std::string>& stack_key);

// ---- Commands ----

// On a given data folder and, for prepare, a given clock and nonce.
std::expected<PrepareTrialWorksWorkerSandboxResult, std::string> prepare_worker_sandbox_in(
    const std::filesystem::path& data_dir, const PrepareTrialWorksWorkerSandboxRequest& request, std::uint64_t now_ms,
    std::span<const std::uint8_t, 16> nonce);
std::expected<nlohmann::json, std::string> worker_sandbox_status_in(const std::filesystem::path& data_dir);
std::expected<nlohmann::json, std::string> clear_worker_sandbox_in(const std::filesystem::path& data_dir);

// The commands on the application data folder (nonce from the system
// random source, the wall clock).
std::expected<PrepareTrialWorksWorkerSandboxResult, std::string> prepare_trialworks_worker_sandbox(
    const PrepareTrialWorksWorkerSandboxRequest& request);
std::expected<nlohmann::json, std::string> get_trialworks_worker_sandbox_status();
std::expected<nlohmann::json, std::string> clear_trialworks_worker_sandbox();

// ---- Pilot hand-out ----

// Takes the workspaces lock, re-checks the active batch and copies one run's
// four files into `destination`, which must not exist yet; the first run,
// or the first run of `stack_key`. The copy is the caller's afterwards.
std::expected<PreparedPilotWorkspace, std::string> prepare_pilot_workspace_in(const std::filesystem::path& data_dir,
                                                                              const std::filesystem::path& destination,
                                                                              std::optional<std::string> stack_key);
// The same on the application data folder.
std::expected<PreparedPilotWorkspace, std::string> prepare_pilot_workspace(const std::filesystem::path& destination,
                                                                           std::optional<std::string> stack_key);

}  // namespace korvanta::agent_bench
