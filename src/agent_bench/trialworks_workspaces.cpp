// Worker sandbox batches, their commands and the pilot hand-out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_sandbox.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/sandbox.hpp"
#include "core/scope_exit.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"

namespace korvanta::agent_bench {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Cap of every file read back from the sandbox root (manifests, contracts,
// starter files): far above what a batch writes.
constexpr std::size_t kSandboxReadCap = 1'048'576;

// A batch id is also the folder's name directly under the sandbox root. Staging folders start with
// ".tmp-" instead, so the sweep of leftover batches and the sweep of leftover staging folders pick
// different entries.
constexpr std::string_view kBatchIdPrefix = "twsb-";
// A batch is built in ".tmp-<batch id>", then moved to its name.
constexpr std::string_view kStagingPrefix = ".tmp-";
// A sandbox id names one run's folder under "workspaces" and is repeated in the manifest's run
// entry and in the run contract, and check_run compares the two.
constexpr std::string_view kSandboxIdPrefix = "tws-";
constexpr std::string_view kExperimentIdPrefix = "tw-";
// This is both the folder's name inside a batch and the first segment of each stored
// workspace_relative. parse_workspace_relative accepts no other first segment, so changing it
// makes manifests already on disk fail their check.
constexpr std::string_view kWorkspacesFolder = "workspaces";
// The manifest's copy inside the batch folder. Status, prepare and hand-out load the one at the
// root, under kActiveManifestName.
constexpr std::string_view kManifestName = "manifest.json";
// Used when the protocol has no benchmark_version, or one that is not text.
constexpr std::string_view kDefaultBenchmarkVersion = "1.0.0-exploratory";

// receipt_of writes all of these, and validate_sandbox_receipt requires each of them to be
// present. Adding a code here therefore makes receipts sealed before the change fail their check.
constexpr std::array<std::string_view, 5> kReceiptBlockers = {
    "worker_process_not_started", "process_isolation_not_enforced", "network_isolation_not_enforced",
    "hidden_suite_not_worker_inaccessible", "isolated_evaluator_not_implemented"};

// The workspace files, in copy order.
constexpr std::array<std::string_view, 4> kWorkspaceFiles = {"game.js", "index.html", "styles.css", kRunContractName};

std::string read_error_text(const core::StoreError& error) { return error.message; }

// The file `name` of a folder of the tree, read capped.
std::expected<std::string, core::StoreError> read_tree_file(const core::OpenFolder& folder, std::string_view name) {
    return core::Store::at(folder, name).read(kSandboxReadCap);
}

// The refusal of a new file of a sandbox folder, in the suite's words.
std::string new_file_refusal(const core::StoreError& fault) {
    // Only the `exists` kind means that the name was already taken; the other kinds are reported
    // as write failures.
    return (fault.kind == core::StoreError::Kind::exists ? "Creation exclusive du fichier sandbox impossible: "
                                                         : "Ecriture du sandbox impossible: ") +
           fault.message;
}

// ---- Lock ----

core::StoreMutex& workspaces_mutex() {
    // A function-local static gives the whole process one mutex, built on first use, and the
    // language makes that first construction safe between threads.
    static core::StoreMutex mutex;
    return mutex;
}

// Runs the body under the workspaces' guard; an exception from it breaks the
// guard and answers the lock's message.
template <class F>
auto under_workspaces_lock(F&& body) -> decltype(body(std::declval<core::StoreGuard&>())) {
    // The try covers taking the lock as well as the body, so an exception from either ends in the
    // same refusal.
    try {
        // The guard is declared inside the try block, so unwinding destroys it before the catch
        // answers. A refused lock is no exception: KVH_TRY returns its message as it is.
        auto guard = KVH_TRY(lock_trialworks_workspaces());
        return body(guard);
    } catch (...) {
        // The exception's own text is not passed on.
        return refusal(kWorkspacesLockUnavailable);
    }
}

// ---- SandboxRequest ----

using SandboxRequest = PrepareTrialWorksWorkerSandboxRequest;
// trialworks_result stays raw JSON at this stage, because plan_from_request checks it member by
// member with a message for each fault.
constexpr std::array kSandboxRequestFields = {
    core::field<&SandboxRequest::schema>("schema"),
    core::json_field<&SandboxRequest::trialworks_result>("trialworks_result"),
    core::field<&SandboxRequest::replace_existing>("replace_existing"),
};
constexpr core::RecordFields<SandboxRequest> kSandboxRequest{"PrepareTrialWorksWorkerSandboxRequest",
                                                             kSandboxRequestFields};

using PrepareResult = PrepareTrialWorksWorkerSandboxResult;
// prepare_locked sets only `replaced` and `receipt`; the other members go out with the defaults
// their record gives them.
constexpr std::array kPrepareResultFields = {
    core::field<&PrepareResult::schema>("schema"),
    core::field<&PrepareResult::contract_version>("contract_version"),
    core::field<&PrepareResult::prepared>("prepared"),
    core::field<&PrepareResult::replaced>("replaced"),
    core::field<&PrepareResult::worker_started>("worker_started"),
    core::field<&PrepareResult::command_executed>("command_executed"),
    core::field<&PrepareResult::paths_returned>("paths_returned"),
    core::json_field<&PrepareResult::receipt>("receipt"),
};
constexpr core::RecordFields<PrepareResult> kPrepareResult{"PrepareTrialWorksWorkerSandboxResult",
                                                           kPrepareResultFields};

// The hand-out's answer identifies the run by batch, digests, stack and seed. It holds neither the
// destination nor the path of the source workspace.
constexpr std::array kPilotWorkspaceFields = {
    core::field<&PreparedPilotWorkspace::batch_id>("batch_id"),
    core::field<&PreparedPilotWorkspace::experiment_digest>("experiment_digest"),
    core::field<&PreparedPilotWorkspace::protocol_digest>("protocol_digest"),
    core::field<&PreparedPilotWorkspace::stack_key>("stack_key"),
    core::field<&PreparedPilotWorkspace::public_seed>("public_seed"),
};
constexpr core::RecordFields<PreparedPilotWorkspace> kPilotWorkspace{"PreparedPilotWorkspace", kPilotWorkspaceFields};

// ---- Documents ----

json integrity_block(std::string digest) {
    // The scope has to match how documents are hashed: seal_sandbox_document and
    // check_sandbox_document_integrity both remove `integrity` before computing the digest. A
    // block inside its own hash could never be filled in consistently.
    return json{{"algorithm", "SHA-256"},
                {"canonicalization", "recursive-key-sort-json-v1"},
                {"scope", "canonical_document_without_integrity"},
                {"digest", std::move(digest)}};
}

// prepare_sandbox_batch and check_sandbox_manifest share this function, so the hashed shape cannot
// differ between writing and checking. Each run entry carries its contract and workspace digests,
// so the result depends on the content of every workspace file. The arguments are JSON values so
// that the check can pass null for an absent member and get a mismatch instead of an exception.
std::string batch_digest_of(const json& batch_id, const json& experiment_digest, const json& protocol_digest,
                            const json& runs) {
    return core::canonical_json_digest(json{{"batch_id", batch_id},
                                            {"experiment_digest", experiment_digest},
                                            {"protocol_digest", protocol_digest},
                                            {"runs", runs}});
}

// This text goes into each run contract, so changing a word changes the contract and workspace
// digests of batches built from then on. Batches already on disk keep passing, because check_run
// compares a stored contract with its recorded digests and not with this text.
json public_task() {
    return json{{"objective",
                 "Construire un mini-jeu web deterministe dans lequel le joueur relie trois sources de signal a "
                 "leurs recepteurs correspondants."},
                {"rules", json::array({"Le plateau est une grille 9 x 9 generee depuis un seed entier.",
                                       "Trois paires source-recepteur utilisent trois couleurs distinctes.",
                                       "Un chemin ne traverse ni un obstacle ni un autre chemin.",
                                       "Une partie est gagnee lorsque les trois paires sont reliees.",
                                       "Nouvelle partie et Reinitialiser restaurent un etat deterministe.",
                                       "Clavier, souris et tactile doivent rester jouables sans dependance reseau."})}};
}

// Returns the contract without its integrity block; the caller seals it before writing. check_run
// later requires the schema, sandbox id, stack key and seed to match the run entry, and refuses a
// contract whose hidden_suite_included, credentials_included or worker_started is not false.
json run_contract(const SandboxBatchPlan& plan, const std::string& sandbox_id, const std::string& stack_key,
                  std::uint64_t seed, const std::string& bundle_sha256) {
    return json{
        {"schema", kRunContractSchema},
        {"contract_version", kSandboxContractVersion},
        {"sandbox_id", sandbox_id},
        {"benchmark",
         {{"id", kSandboxBenchmarkId}, {"version", plan.benchmark_version}, {"starter_bundle_sha256", bundle_sha256}}},
        {"experiment_ref",
         {{"experiment_id", plan.experiment_id},
          {"experiment_digest", plan.experiment_digest},
          {"protocol_digest", plan.protocol_digest}}},
        {"stack_key", stack_key},
        {"public_seed", seed},
        {"public_task", plan.public_task.get()},
        {"visible_checks", plan.visible_checks.get()},
        {"viewports", plan.viewports.get()},
        {"budgets", plan.budgets.get()},
        {"permissions", plan.permissions.get()},
        {"execution",
         {{"worker_started", false},
          {"command_executed", false},
          {"network_called", false},
          {"repository_modified", false}}},
        {"privacy",
         {{"hidden_suite_included", false},
          {"vault_path_included", false},
          {"credentials_included", false},
          {"source_repository_included", false}}},
    };
}

// Returns the receipt unsealed. Many of its flags are fixed by validate_sandbox_receipt, which
// runs on it right after sealing: setting process_isolation_enforced to true here, for example,
// would make each prepare refuse its own receipt. `workspaces` must equal stacks times seeds, so 3
// stacks and 2 seeds need 6.
json receipt_of(const SandboxBatchPlan& plan, const std::string& batch_id, std::size_t workspaces,
                const std::string& bundle_sha256, const std::string& batch_digest, std::uint64_t created_at_ms) {
    return json{
        {"schema", kSandboxReceiptSchema},
        {"contract_version", kSandboxContractVersion},
        {"batch_id", batch_id},
        {"benchmark_id", kSandboxBenchmarkId},
        {"experiment_id", plan.experiment_id},
        {"experiment_digest", plan.experiment_digest},
        {"protocol_digest", plan.protocol_digest},
        {"candidate_stacks_total", plan.candidate_stacks.size()},
        {"public_seeds_total", plan.public_seeds.size()},
        {"workspaces_total", workspaces},
        {"starter_bundle_sha256", bundle_sha256},
        {"batch_digest", batch_digest},
        {"created_at_ms", created_at_ms},
        {"paths_returned", false},
        {"security",
         {{"fresh_workspace_per_run", true},
          {"workspace_outside_source_repository", true},
          {"starter_digest_verified", true},
          {"hidden_suite_material_copied", false},
          {"credentials_copied", false},
          {"source_repository_mounted", false},
          {"process_isolation_enforced", false},
          {"network_isolation_enforced", false},
          {"hidden_suite_access_blocked", false}}},
        {"execution",
         {{"worker_started", false},
          {"command_executed", false},
          {"network_called", false},
          {"repository_modified", false},
          {"api_spend_eur", 0}}},
        {"readiness",
         {{"workspace_batch_prepared", true},
          {"worker_execution_ready", false},
          {"scientific_eligible", false},
          {"blockers", kReceiptBlockers}}},
    };
}

// ---- Files ----

// Whether something is at the path, links followed.
bool exists_following_links(const fs::path& path) {
    // A failure of any kind answers false, so a dangling link or a path that cannot be reached
    // counts as absent. The caller uses this for an early refusal, and the mkdir in
    // make_destination decides.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whether nothing at all is at the path (a dangling link is something).
bool nothing_at(const fs::path& path) {
    // Only ENOENT counts as nothing. Any other failure, such as a refused permission, answers
    // false, so the caller goes on to open the folder and reports the real reason.
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether an entry is at `name` in the folder, the link itself when it is
// one (`follow`: what it points at).
bool entry_exists_in(const core::OpenFolder& folder, std::string_view name, bool follow = false) {
    // The name is copied because a string_view need not end with the zero byte that fstatat
    // expects. The temporary lives until the call returns. As with stat, any failure answers
    // false.
    struct stat st {};
    return ::fstatat(folder.fd(), std::string(name).c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// The entry `name` as the system reaches it through the folder's open
// descriptor, never through the folder's path again: so core's removal of
// a tree works in this folder even once its path leads elsewhere.
fs::path through_descriptor(const core::OpenFolder& folder, std::string_view name) {
    // With descriptor 7 and the name "tws-a" this gives "/proc/self/fd/7/tws-a". The path relies
    // on Linux's /proc and means this folder only while the folder stays open, so it must not be
    // kept longer than the folder.
    return fs::path("/proc/self/fd") / std::to_string(folder.fd()) / std::string(name);
}

// Removes the tree `name` of the folder (a link inside it removed, never
// followed), best effort.
void drop_tree(const core::OpenFolder& folder, std::string_view name) {
    (void)core::remove_tree(through_descriptor(folder, name));
}

// What prepares killed while they built a batch left: only a holder of the
// store lock builds one, so no staging folder is in use while it is held.
void drop_stale_staging(const core::OpenFolder& root) {
    auto entries = core::list_folder(root.fd());
    // The sweep is housekeeping: a root that cannot be listed is left as it is, and the command
    // goes on.
    if (!entries) return;
    // The prefix is ".tmp-twsb-", so other entries whose names merely start with ".tmp-" are left
    // alone.
    const std::string prefix = std::string(kStagingPrefix).append(kBatchIdPrefix);
    for (const core::FolderEntry& entry : *entries)
        if (entry.name.starts_with(prefix) && S_ISDIR(entry.status.st_mode)) drop_tree(root, entry.name);
}

// The batch folders but `kept` (the one the active manifest names, or the
// one being placed): what prepares killed between placing a batch and
// activating it, or before removing the previous one, left. Only a holder
// of the store lock places one.
void drop_unnamed_batches(const core::OpenFolder& root, const std::optional<std::string>& kept) {
    // As in the staging sweep, a failed listing removes nothing and stops nothing.
    auto entries = core::list_folder(root.fd());
    if (!entries) return;
    // Comparing a name with an empty optional always gives "different", so when `kept` is empty
    // every batch folder goes. That is right only when no active manifest was found, which is why
    // prepare_locked loads the manifest first.
    for (const core::FolderEntry& entry : *entries)
        if (S_ISDIR(entry.status.st_mode) && is_valid_batch_id(entry.name) && entry.name != kept)
            drop_tree(root, entry.name);
}

// A new folder of the batch being built.
std::expected<core::OpenFolder, std::string> make_batch_folder(const core::OpenFolder& parent, std::string_view name) {
    // A name that already exists is an error like any other here: the batch folder has just been
    // made, so nothing in it should be there before.
    auto made = core::make_new_child_folder(parent, name);
    if (!made) return refusal("Creation du dossier sandbox impossible: ", made.error().message);
    return std::move(*made);
}

// The folder `name` of `parent`, never through a link: `missing` and the
// reason when nothing is there, `untrusted` and the reason that names it
// for a link, a file, a FIFO or anything else that is no plain folder.
std::expected<core::OpenFolder, std::string> open_plain_child(const core::OpenFolder& parent, std::string_view name,
                                                              std::string_view missing, std::string_view untrusted) {
    // The open itself decides. The second look after a failure only chooses the message, and since
    // it does not follow links, a dangling link is reported as untrusted and not as missing.
    auto opened = core::open_child_folder(parent, name, core::FolderMode::existing);
    if (opened) return opened;
    if (!entry_exists_in(parent, name)) return refusal(missing, opened.error());
    return std::unexpected(core::with_reason(untrusted, opened.error()));
}

// A JSON file of an open folder, its bytes as stored and its value.
struct StoredJson {
    // The exact text is kept beside the value so that load_active_sandbox_manifest can write a
    // backup back byte for byte instead of serializing it again.
    std::string text;
    json value;
};

// Takes the outcome of a read and not a file name, so the same steps serve a file of the tree and
// a manifest's backup. The two prefixes let each caller word its refusals.
std::expected<StoredJson, std::string> stored_json(std::expected<std::string, core::StoreError> text,
                                                   std::string_view read_prefix, std::string_view parse_prefix) {
    if (!text) return refusal(read_prefix, read_error_text(text.error()));
    auto parsed = core::parse_json_strict(*text);
    // The fault and its place, never what the file holds.
    if (!parsed) return refusal(parse_prefix, core::stored_file_fault(parsed.error()));
    return StoredJson{std::move(*text), std::move(*parsed)};
}

// The entries of a workspace, links not followed.
std::expected<std::vector<core::FolderEntry>, std::string> folder_entries(const core::OpenFolder& folder) {
    auto entries = core::list_folder(folder.fd());
    if (entries) return std::move(*entries);
    const core::ListFault& fault = entries.error();
    // A failure to open the folder, a failure while reading it and a failure on one entry get
    // different texts.
    switch (fault.step) {
        case core::ListFault::Step::open:
            return refusal("Workspace TrialWorks illisible: ", core::file_fault_text(folder.path(), fault.error));
        case core::ListFault::Step::read:
            return refusal("Entree de workspace illisible: ", core::file_fault_text(folder.path(), fault.error));
        case core::ListFault::Step::entry: break;
    }
    // Reached for a fault on a single entry, which is described by a general label in place of a
    // path.
    return refusal("Entree de workspace illisible: ", core::fault_text("une entrée du workspace", fault.error));
}

// The folders of a batch, each opened in the one above it: the batch folder
// in the root, its "workspaces", one run's workspace.
std::expected<core::OpenFolder, std::string> open_run_workspace(const core::OpenFolder& workspaces,
                                                                std::string_view sandbox_id) {
    // The id has to be a plain name already accepted by is_valid_sandbox_id; both callers get it
    // from parse_workspace_relative.
    return open_plain_child(workspaces, sandbox_id, "Workspace sandbox absent: ", "Workspace sandbox non fiable.");
}

std::expected<core::OpenFolder, std::string> open_batch_workspaces(const core::OpenFolder& batch) {
    return open_plain_child(batch, kWorkspacesFolder, "Workspaces du batch sandbox absents: ",
                            "Workspaces du batch sandbox non fiables.");
}

// The caller passes an id that already went through is_valid_batch_id, either directly or through
// the receipt's check, so a separator or ".." from a stored document does not reach the open.
std::expected<core::OpenFolder, std::string> open_batch_folder(const core::OpenFolder& root,
                                                               std::string_view batch_id) {
    return open_plain_child(root, batch_id, "Batch sandbox absent: ", "Dossier du batch sandbox non fiable.");
}

// Compares one run entry of the manifest with what is on disk: first the entry's own fields, then
// the starter files, then the contract, then the digest of the whole folder. `ids` and `pairs`
// belong to the caller and collect what earlier runs used, so one call alone cannot find a
// duplicate.
std::expected<void, std::string> check_run(const core::OpenFolder& workspaces, const json& run,
                                           std::set<std::string>& ids,
                                           std::set<std::pair<std::string, std::uint64_t>>& pairs) {
    // The validators take and return an optional, so an absent member, a member that is not text
    // and a malformed id all end in the same refusal.
    const std::optional<std::string> sandbox_id =
        is_valid_sandbox_id(std::optional<std::string>(json_text(core::json_member(run, "sandbox_id"))));
    if (!sandbox_id) return refusal("Identifiant de run sandbox invalide.");
    const std::optional<std::string> stack_key =
        known_stack_key(std::optional<std::string>(json_text(core::json_member(run, "stack_key"))));
    if (!stack_key) return refusal("Stack de run sandbox invalide.");
    const std::optional<std::uint64_t> seed = json_unsigned(core::json_member(run, "public_seed"));
    if (!seed) return refusal("Seed public de run sandbox invalide.");
    // insert answers false in `second` when the value was already there. Two runs with different
    // sandbox ids are still refused when they share a stack and a seed, since each combination may
    // have one workspace only.
    if (!ids.insert(*sandbox_id).second || !pairs.insert({*stack_key, *seed}).second) {
        return refusal("Run sandbox duplique.");
    }
    const std::optional<std::string> relative(json_text(core::json_member(run, "workspace_relative")));
    if (!relative) return refusal("Workspace relatif absent.");
    // The folder opened is the one the path names, not the one sandbox_id names. The contract
    // inside must then carry this run's sandbox_id, so an entry pointing at another run's folder
    // is refused below.
    const std::string id = KVH_TRY(parse_workspace_relative(*relative));
    const core::OpenFolder workspace = KVH_TRY(open_run_workspace(workspaces, id));

    // These files are compared with the digests of starter_bundle() and not with the manifest's,
    // so a starter file that changed together with its recorded digests still fails here.
    for (const StarterFile& file : starter_bundle().files) {
        auto bytes = read_tree_file(workspace, file.name);
        if (!bytes) return refusal("Starter du workspace illisible: ", read_error_text(bytes.error()));
        if (core::sha256_hex(*bytes) != file.expected_sha256) {
            return refusal("Starter du workspace modifie: " + std::string(file.name) + ".");
        }
    }
    const json contract =
        KVH_TRY(stored_json(read_tree_file(workspace, kRunContractName),
                            "Contrat du run sandbox illisible: ", "Contrat du run sandbox invalide: "))
            .value;
    // Both sides of the later comparison are optionals and `seed` has a value by now, so a
    // contract without a usable seed counts as different.
    const std::optional<std::uint64_t> contract_seed = json_unsigned(core::json_member(contract, "public_seed"));
    if (!json_is_text(core::json_member(contract, "schema"), kRunContractSchema) ||
        !json_is_text(core::json_member(contract, "sandbox_id"), *sandbox_id) ||
        !json_is_text(core::json_member(contract, "stack_key"), *stack_key) || contract_seed != seed ||
        !json_is_false(core::json_at(contract, "/privacy/hidden_suite_included")) ||
        !json_is_false(core::json_at(contract, "/privacy/credentials_included")) ||
        !json_is_false(core::json_at(contract, "/execution/worker_started"))) {
        return refusal("Contrat du run sandbox trompeur.");
    }
    // The contract has to match its own digest, and that digest has to be the one the manifest
    // recorded. The first test alone would accept a contract that was changed and then sealed
    // again.
    const std::string contract_digest = KVH_TRY(check_sandbox_document_integrity(contract, "du contrat run sandbox"));
    if (!json_is_text(core::json_member(run, "run_contract_digest"), contract_digest)) {
        return refusal("Empreinte du workspace sandbox incoherente.");
    }
    // This comes last because it covers the whole folder: it also refuses an extra or missing
    // file, which the checks by name above would not notice.
    const std::string digest = KVH_TRY(compute_workspace_digest(workspace));
    if (!json_is_text(core::json_member(run, "workspace_digest"), digest))
        return refusal("Empreinte du workspace sandbox incoherente.");
    return {};
}

// ---- The sandbox store ----

// The sandbox root's store in the data folder, opened once, with the lock
// beside the root added to the command's guard for the rest of the command:
// another process on the same data folder waits.
std::expected<core::Store, std::string> lock_sandbox_store(core::StoreGuard& guard, const fs::path& data_dir,
                                                           core::LockUse use = core::LockUse::change) {
    // The data folder is both the starting point and the target, so it is opened itself and its
    // descriptor becomes the store's folder.
    auto data = core::open_folder_within(data_dir, data_dir);
    if (!data) return refusal("Dossier applicatif TrialWorks indisponible: ", data.error());
    // The store lives in the data folder and is only named after the sandbox root. Its lock is
    // therefore outside the tree, and clear_locked can remove the whole root while still holding
    // it.
    auto store = core::Store::in(std::move(*data), kSandboxRootName);
    KVH_TRY(store.lock_in(guard, use));
    return store;
}

// The sandbox root of the data folder, each level opened without following
// a link; a link, a file or a device there is refused.
std::expected<core::OpenFolder, std::string> open_sandbox_root(const core::OpenFolder& data, core::FolderMode mode) {
    // This look gives a link or a file its own message. When nothing is there, the code goes on,
    // and `mode` decides whether the open makes the folder or fails.
    struct stat st {};
    if (::fstatat(data.fd(), std::string(kSandboxRootName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode)) {
        return refusal("Le dossier sandbox est un lien ou un fichier non autorise.");
    }
    auto root = core::open_folder_within(data.path(), data / kSandboxRootName, mode);
    if (!root) {
        return refusal(mode == core::FolderMode::make ? "Creation du dossier sandbox impossible: "
                                                      : "Dossier sandbox illisible: ",
                       root.error());
    }
    return root;
}

// The prepare request's rules (steps before the lock): the plan.
std::expected<SandboxBatchPlan, std::string> plan_from_request(const SandboxRequest& request) {
    // The function reads only the request and built-in tables and writes nothing, so it can run
    // before any lock is taken, and twice within one command.
    if (request.schema != kSandboxPrepareRequestSchema) {
        return refusal("Contrat de preparation du sandbox TrialWorks invalide.");
    }
    const json& result = request.trialworks_result.get();
    // The compile result is validated as a whole first; the checks after it pick out the parts a
    // batch is built from and add the sandbox's own limits.
    KVH_TRY(validate_trialworks_compile_result(result));
    const json* experiment = core::json_member(result, "experiment");
    if (experiment == nullptr) return refusal("Experience TrialWorks absente.");
    // A compile result can be valid while its protocol is not ready, so readiness is asked for
    // separately.
    if (!json_is_true(core::json_at(*experiment, "/readiness/protocol_ready"))) {
        return refusal("Le protocole TrialWorks doit etre pret avant le sandbox.");
    }
    const std::optional<std::string> experiment_id(json_text(core::json_member(*experiment, "experiment_id")));
    if (!experiment_id || !is_valid_experiment_id(*experiment_id)) {
        return refusal("Identifiant d'experience TrialWorks invalide.");
    }
    const json* experiment_digest = core::json_at(*experiment, "/integrity/digest");
    if (!json_is_hex_digest(experiment_digest)) return refusal("Empreinte d'experience TrialWorks absente.");
    const json* protocol_digest = core::json_member(*experiment, "protocol_digest");
    if (!json_is_hex_digest(protocol_digest)) return refusal("Empreinte de protocole TrialWorks absente.");
    const json* protocol = core::json_member(*experiment, "protocol");
    if (protocol == nullptr) return refusal("Protocole TrialWorks absent.");
    // The workspaces are filled from this program's own starter bundle. A protocol that names
    // another bundle would describe files that the batch does not contain.
    if (!json_is_text(core::json_at(*protocol, "/starter/bundle_sha256"), starter_bundle().bundle_sha256)) {
        return refusal("Starter TrialWorks non reconnu par le sandbox.");
    }
    const json* seeds_json = core::json_member(*protocol, "seeds");
    if (seeds_json == nullptr || !seeds_json->is_array()) return refusal("Seeds publics TrialWorks absents.");
    std::vector<std::uint64_t> seeds = KVH_TRY(collect_public_seeds(*seeds_json));
    // The set is there to find repeats: the seeds [7, 7] give a size of 2 but only 1 distinct
    // value, and are refused. A repeated seed would produce the same stack and seed pair twice,
    // which check_run refuses.
    const std::set<std::uint64_t> distinct_seeds(seeds.begin(), seeds.end());
    if (seeds.empty() || seeds.size() > 3 || distinct_seeds.size() != seeds.size()) {
        return refusal("Seeds publics TrialWorks non bornes.");
    }
    const json* stacks_json = core::json_member(*experiment, "candidate_stacks");
    if (stacks_json == nullptr || !stacks_json->is_array()) return refusal("Stacks TrialWorks absentes.");
    std::vector<std::string> stacks;
    for (const json& entry : *stacks_json) {
        // One stack that is unavailable or already started refuses the whole request; it is not
        // skipped, as the batch must cover the full selection.
        if (!json_is_true(core::json_member(entry, "available")) ||
            !json_is_false(core::json_member(entry, "execution_started"))) {
            return refusal("Une stack TrialWorks n'est pas prete pour un workspace.");
        }
        const std::optional<std::string> key =
            known_stack_key(std::optional<std::string>(json_text(core::json_member(entry, "key"))));
        if (!key) return refusal("Cle de stack TrialWorks invalide.");
        stacks.push_back(*key);
    }
    const std::set<std::string> distinct_stacks(stacks.begin(), stacks.end());
    // With at most 4 stacks and 3 seeds a batch has at most 12 workspaces, the same limit
    // validate_sandbox_receipt applies. The bounds in both places have to change together.
    if (stacks.size() < 2 || stacks.size() > 4 || distinct_stacks.size() != stacks.size()) {
        return refusal("Selection de stacks TrialWorks invalide.");
    }

    // The fallback replaces an absent member only. A member that is present but null is copied as
    // null.
    const auto copy_or = [&](std::string_view key, json fallback) {
        const json* value = core::json_member(*protocol, key);
        return value == nullptr ? fallback : *value;
    };
    const std::optional<std::string> version(json_text(core::json_member(*protocol, "benchmark_version")));
    // The plan owns copies of all it needs, so it does not depend on the request afterwards.
    // public_task comes from the fixed text above and not from the protocol, unlike the checks,
    // viewports, budgets and permissions.
    return SandboxBatchPlan{
        .experiment_id = *experiment_id,
        .experiment_digest = experiment_digest->get<std::string>(),
        .protocol_digest = protocol_digest->get<std::string>(),
        .benchmark_version = version.value_or(std::string(kDefaultBenchmarkVersion)),
        .candidate_stacks = std::move(stacks),
        .public_seeds = std::move(seeds),
        .public_task = public_task(),
        .visible_checks = copy_or("visible_checks", json::array()),
        .viewports = copy_or("viewports", json::array()),
        .budgets = copy_or("budgets", nullptr),
        .permissions = copy_or("permissions", nullptr),
    };
}

// The prepare command's steps after the request's rules, for a holder of
// the lock.
std::expected<PrepareTrialWorksWorkerSandboxResult, std::string> prepare_locked(
    core::StoreGuard& guard, const fs::path& data_dir, const SandboxBatchPlan& plan, bool replace_existing,
    std::uint64_t now_ms, std::span<const std::uint8_t, 16> nonce) {
    // The order of the steps protects the batch in use: lock, sweep leftovers, load the active
    // manifest, build and check the new batch, activate it, and only then remove the previous
    // folder. Until the activation the old manifest still names a folder that exists.
    const core::Store data = KVH_TRY(lock_sandbox_store(guard, data_dir));
    const core::OpenFolder root = KVH_TRY(open_sandbox_root(data.folder(), core::FolderMode::make));
    drop_stale_staging(root);
    // A damaged manifest that no backup can replace stops the prepare here, even when replacement
    // was confirmed. clear_locked does not read the manifest, so it can still remove such a
    // sandbox.
    const std::optional<json> active = KVH_TRY(load_active_sandbox_manifest(root));
    std::optional<std::string> previous_batch;
    if (active) {
        // The id is read from a manifest that has just passed its check. If it stayed empty, the
        // sweep below would take the active batch for a leftover.
        const std::optional<std::string> named(json_text(core::json_at(*active, "/receipt/batch_id")));
        previous_batch = is_valid_batch_id(named);
    }
    drop_unnamed_batches(root, previous_batch);
    // The sweeps have already run at this point, so a prepare without confirmation still removes
    // leftovers but leaves the active batch as it was.
    if (active && !replace_existing) return refusal("Un batch sandbox existe deja. Confirmez son remplacement.");
    const json manifest = KVH_TRY(prepare_sandbox_batch(root, plan, nonce, now_ms));
    // The new batch is read back from disk and checked like any stored one before the active
    // manifest names it. The receipt returned to the caller is the one that passed this check.
    json receipt = KVH_TRY(check_sandbox_manifest(root, manifest));
    const std::string batch_id = receipt["batch_id"].get<std::string>();
    // The id passed the receipt check: a plain name under the root.
    core::ScopeExit drop_batch([&] { drop_tree(root, batch_id); });
    // If this is refused, the scope exit removes the new batch, and the previous batch folder has
    // not been touched yet.
    KVH_TRY(activate_sandbox_manifest(root, manifest));
    // This must directly follow the activation. From then on the manifest names this folder, and
    // dropping it would leave the manifest pointing at nothing.
    drop_batch.keep();
    // The previous batch folder, now that the manifest names this one.
    drop_unnamed_batches(root, batch_id);
    // A backup an earlier version left names an older batch.
    core::Store::at(root, kActiveManifestName).drop_backup();
    core::sync_folder(root);
    PrepareTrialWorksWorkerSandboxResult result;
    // Reaching this point with an active batch means that replace_existing was true, so this says
    // whether a batch was really replaced and not merely whether the caller allowed it.
    result.replaced = active.has_value();
    result.receipt = std::move(receipt);
    return result;
}

std::expected<json, std::string> status_locked(core::StoreGuard& guard, const fs::path& data_dir) {
    const fs::path root_path = sandbox_root_path(data_dir);
    // Answered before the data folder is opened or locked, so asking for the status of a sandbox
    // that was never made has no effect on disk.
    if (nothing_at(root_path)) return build_sandbox_status(std::nullopt);
    // Read under a shared lock, which a read-only data folder grants. A
    // backup left beside the manifest may have to be restored: a change,
    // under the change's lock.
    const core::Store data = KVH_TRY(lock_sandbox_store(guard, data_dir, core::LockUse::read));
    // The result is kept as an expected and not unwrapped at once, because a failure may only mean
    // that the root has gone, which is a normal answer below.
    auto root = open_sandbox_root(data.folder(), core::FolderMode::existing);
    // Links are followed here just as load_active_sandbox_manifest does, so a dangling backup
    // link, which that function ignores, does not ask for the stronger lock.
    if (root && entry_exists_in(*root, kActiveBackupName, true)) {
        // `changing` ends with this block, but its lock belongs to `guard` and stays held. The
        // root is opened again because another process may have removed or rebuilt it while this
        // one waited for the lock.
        const core::Store changing = KVH_TRY(lock_sandbox_store(guard, data_dir));
        root = open_sandbox_root(changing.folder(), core::FolderMode::existing);
    }
    if (!root) {
        // Removed meanwhile by another process's clear.
        if (nothing_at(root_path)) return build_sandbox_status(std::nullopt);
        return std::unexpected(std::move(root).error());
    }
    const std::optional<json> manifest = KVH_TRY(load_active_sandbox_manifest(*root));
    if (!manifest) return build_sandbox_status(std::nullopt);
    // Each status call checks the batch on disk again and hashes the workspace files, so a file
    // changed since the prepare makes the status fail instead of returning the old receipt.
    return build_sandbox_status(KVH_TRY(check_sandbox_manifest(*root, *manifest)));
}

// Neither the manifest nor the batches are read, so a sandbox too damaged for the other commands
// can still be cleared.
std::expected<json, std::string> clear_locked(core::StoreGuard& guard, const fs::path& data_dir) {
    if (nothing_at(sandbox_root_path(data_dir))) return build_sandbox_status(std::nullopt);
    const core::Store store = KVH_TRY(lock_sandbox_store(guard, data_dir));
    const core::OpenFolder& data = store.folder();
    struct stat st {};
    // Looked at again now that the lock is held: another process may have cleared the root since
    // the first test, and that counts as success.
    if (::fstatat(data.fd(), std::string(kSandboxRootName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return build_sandbox_status(std::nullopt);
        return refusal("Dossier sandbox illisible: ", core::file_fault_text(data / kSandboxRootName, errno));
    }
    // A link or a file under the root's name is refused and left in place; only a real folder is
    // removed.
    if (!S_ISDIR(st.st_mode)) return refusal("Le dossier sandbox refuse la suppression de securite.");
    KVH_TRY_PREFIXED("Suppression du sandbox impossible: ",
                     core::remove_tree(through_descriptor(data, kSandboxRootName)));
    // The removed entry belonged to the data folder, so that is the folder to sync.
    core::sync_folder(data);
    return build_sandbox_status(std::nullopt);
}

// The pilot's folder, which must be new: made with one mkdir in its parent
// (made first when missing), and opened.
struct PilotDestination {
    // The parent stays open so that a failed hand-out can remove `name` through the parent's
    // descriptor even if the path has changed meanwhile. Only that folder is removed; parents that
    // were made on the way stay.
    core::OpenFolder parent;
    std::string name;
    core::OpenFolder folder;
};

std::expected<PilotDestination, std::string> make_destination(const fs::path& destination) {
    fs::path target = destination.lexically_normal();
    // "out/run/" keeps its trailing slash when normalized and so has no file name; its parent_path
    // is "out/run", which is the folder meant.
    if (!target.has_filename()) target = target.parent_path();
    // A bare name such as "run" has no parent path and is made in the current folder.
    auto parent = core::open_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
    if (!parent) return refusal("Creation du dossier sandbox impossible: ", parent.error());
    std::string name = target.filename().string();
    auto made = core::make_new_child_folder(*parent, name);
    if (!made) {
        // An existing folder is refused even when it is empty. The mkdir tests and creates in one
        // step, so no other process can slip in between the two.
        if (made.error().exists) return refusal("Le workspace pilote doit etre neuf.");
        return refusal("Creation du dossier sandbox impossible: ", made.error().message);
    }
    return PilotDestination{std::move(*parent), std::move(name), std::move(*made)};
}

std::expected<PreparedPilotWorkspace, std::string> hand_out_locked(core::StoreGuard& guard, const fs::path& data_dir,
                                                                   const fs::path& destination,
                                                                   const std::optional<std::string>& stack_key) {
    // An early look that spares the lock and the check of the batch when the destination is
    // plainly taken.
    if (exists_following_links(destination)) return refusal("Le workspace pilote doit etre neuf.");
    const core::Store data = KVH_TRY(lock_sandbox_store(guard, data_dir));
    // The root is made when missing. On a data folder without a sandbox the command then ends at
    // the absent manifest just below.
    const core::OpenFolder root = KVH_TRY(open_sandbox_root(data.folder(), core::FolderMode::make));
    const std::optional<json> manifest = KVH_TRY(load_active_sandbox_manifest(root));
    if (!manifest) return refusal("Aucun batch TrialWorks verifie n'est disponible.");
    // The whole batch is checked before any file is copied, not just the run to hand out, so
    // damage in another workspace also stops the hand-out.
    const json receipt = KVH_TRY(check_sandbox_manifest(root, *manifest));
    // A key that is not a known stack is told apart from a known stack without a run in this
    // batch, which gets its own message below.
    if (stack_key && !is_known_stack_key(*stack_key)) return refusal("Stack du workspace TrialWorks invalide.");
    const json* runs = core::json_member(*manifest, "runs");
    // Without a stack key the first run of the manifest is taken.
    const json* run = runs != nullptr && runs->is_array() ? find_run_by_stack_key(*runs, stack_key) : nullptr;
    if (run == nullptr) return refusal("Aucun workspace TrialWorks n'est disponible pour le pilote.");
    const std::optional<std::string> run_stack =
        known_stack_key(std::optional<std::string>(json_text(core::json_member(*run, "stack_key"))));
    if (!run_stack) return refusal("Stack du workspace pilote absente.");
    const std::optional<std::string> batch_id =
        is_valid_batch_id(std::optional<std::string>(json_text(core::json_member(receipt, "batch_id"))));
    if (!batch_id) return refusal("Identifiant du batch TrialWorks invalide.");
    const std::optional<std::string> relative(json_text(core::json_member(*run, "workspace_relative")));
    if (!relative) return refusal("Workspace pilote relatif absent.");
    const std::string sandbox_id = KVH_TRY(parse_workspace_relative(*relative));
    const core::OpenFolder batch = KVH_TRY(open_batch_folder(root, *batch_id));
    const core::OpenFolder workspaces = KVH_TRY(open_batch_workspaces(batch));
    const core::OpenFolder source = KVH_TRY(open_run_workspace(workspaces, sandbox_id));

    // Made only after the source folders are open, so the refusals above leave no new folder at
    // the destination.
    const PilotDestination copy = KVH_TRY(make_destination(destination));
    // Any refusal from here on leaves no copy behind.
    core::ScopeExit drop_destination([&] { drop_tree(copy.parent, copy.name); });
    // The files are copied by their fixed names and not from a listing, so nothing else found in
    // the source could be carried over.
    for (std::string_view name : kWorkspaceFiles) {
        struct stat st {};
        // The entry is examined without following links, so a link, a folder or a FIFO under one
        // of these names is refused before it is read.
        if (::fstatat(source.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return refusal("Fichier pilote source illisible: ", core::file_fault_text(source / name, errno));
        if (!S_ISREG(st.st_mode)) return refusal("Le starter pilote contient une entree non fiable.");
        auto bytes = read_tree_file(source, name);
        if (!bytes) return refusal("Lecture du starter pilote impossible: ", read_error_text(bytes.error()));
        if (auto placed = core::Store::at(copy.folder, name).place_new(*bytes); !placed)
            return std::unexpected(new_file_refusal(placed.error()));
    }
    // Computed over the copy and compared with the manifest's digest. This catches a faulty write
    // as well as a source that changed after the batch was checked.
    const std::string digest = KVH_TRY(compute_workspace_digest(copy.folder));
    if (!json_is_text(core::json_member(*run, "workspace_digest"), digest)) {
        return refusal("La copie du workspace pilote est incoherente.");
    }
    const json* experiment_digest = core::json_member(receipt, "experiment_digest");
    if (!json_is_hex_digest(experiment_digest)) return refusal("Empreinte d'experience pilote absente.");
    const json* protocol_digest = core::json_member(receipt, "protocol_digest");
    if (!json_is_hex_digest(protocol_digest)) return refusal("Empreinte de protocole pilote absente.");
    const std::optional<std::uint64_t> seed = json_unsigned(core::json_member(*run, "public_seed"));
    if (!seed) return refusal("Seed public du pilote absent.");
    // Kept only after the last check that can refuse. The checks on the digests and the seed come
    // after the copying, and a refusal there must still remove the copy.
    drop_destination.keep();
    // The members are given by position, and the two digests are both strings, so swapping them
    // would compile without a warning.
    return PreparedPilotWorkspace{*batch_id, experiment_digest->get<std::string>(), protocol_digest->get<std::string>(),
                                  *run_stack, *seed};
}

// core::app_data_dir can throw; turning that into a refusal here lets the commands pass it on with
// KVH_TRY like other errors.
std::expected<fs::path, std::string> application_data_dir() {
    try {
        return core::app_data_dir();
    } catch (const std::exception& error) {
        return refusal("Dossier applicatif TrialWorks indisponible: ", error.what());
    }
}

}  // namespace

// ---- Lock ----

std::expected<core::StoreGuard, std::string> lock_trialworks_workspaces() {
    // This takes only the turn within this process. The lock that other processes respect is added
    // to the same guard later, by lock_sandbox_store.
    return core::Store::process_turn(workspaces_mutex(), kWorkspacesLockUnavailable);
}

// ---- Records ----

std::expected<PrepareTrialWorksWorkerSandboxRequest, std::string> parse_prepare_sandbox_request(
    const nlohmann::json& value) {
    return core::read_fields_whole(value, kSandboxRequest);
}

// ordered_json keeps the members in the order they are written, whereas plain json would sort them
// by key.
nlohmann::ordered_json to_json(const PrepareTrialWorksWorkerSandboxResult& result) {
    return core::write_fields(result, kPrepareResult);
}

nlohmann::ordered_json to_json(const PreparedPilotWorkspace& workspace) {
    return core::write_fields(workspace, kPilotWorkspace);
}

// ---- Identifiers ----

bool is_valid_experiment_id(std::string_view text) { return is_prefixed_id(text, kExperimentIdPrefix); }

// Takes an optional so that the result of json_text can be passed straight in; absent text gives
// nothing, just like a malformed id.
std::optional<std::string> is_valid_batch_id(const std::optional<std::string>& text) {
    if (!text || !is_prefixed_id(*text, kBatchIdPrefix)) return std::nullopt;
    return text;
}

std::optional<std::string> is_valid_sandbox_id(const std::optional<std::string>& text) {
    if (!text || !is_prefixed_id(*text, kSandboxIdPrefix)) return std::nullopt;
    return text;
}

// The comparison is exact, including case, and kStacks is the only list of accepted keys.
bool is_known_stack_key(std::string_view text) {
    return std::ranges::any_of(kStacks, [&](const StackDefinition& stack) { return stack.key == text; });
}

std::optional<std::string> known_stack_key(const std::optional<std::string>& text) {
    if (!text || !is_known_stack_key(*text)) return std::nullopt;
    return text;
}

// One element that is not an unsigned number refuses the whole array. An empty array gives an
// empty list; plan_from_request then applies the limits on count and repeats.
std::expected<std::vector<std::uint64_t>, std::string> collect_public_seeds(const nlohmann::json& array) {
    std::vector<std::uint64_t> seeds;
    if (!array.is_array()) return refusal("Seed public TrialWorks invalide.");
    for (const json& element : array) {
        const std::optional<std::uint64_t> seed = json_unsigned(&element);
        if (!seed) return refusal("Seed public TrialWorks invalide.");
        seeds.push_back(*seed);
    }
    return seeds;
}

// ---- Files and documents ----

fs::path sandbox_root_path(const fs::path& data_dir) { return data_dir / kSandboxRootName; }

std::expected<fs::path, std::string> sandbox_root_path() { return sandbox_root_path(KVH_TRY(application_data_dir())); }

std::expected<core::OpenFolder, std::string> ensure_sandbox_folder(const fs::path& path) {
    struct stat st {};
    // When lstat fails the code goes on, since a missing folder is the normal case and is made
    // below. lstat looks at the link itself, so a link to a folder is refused too.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return refusal("Le dossier sandbox est un lien ou un fichier non autorise.");
    }
    // Its parents may be links; the folder itself is opened without following one.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto folder = core::open_folder_within(parent, path);
    if (!folder) return refusal("Creation du dossier sandbox impossible: ", folder.error());
    return folder;
}

std::string new_sandbox_file_refusal(const core::PlaceFault& fault) {
    return new_file_refusal(core::store_error(fault));
}

std::expected<void, std::string> place_new_json_file(const core::OpenFolder& folder, std::string_view name,
                                                     const nlohmann::json& value) {
    std::string text;
    // dump throws on a string that is not valid UTF-8. The text is built in full before the file
    // is created, so such a failure leaves no file behind.
    try {
        text = value.dump(2);
    } catch (const std::exception& error) {
        return refusal("Serialisation du sandbox impossible: ", core::json_parse_error_text(error));
    }
    if (auto placed = core::Store::at(folder, name).place_new(text); !placed)
        return std::unexpected(new_file_refusal(placed.error()));
    return {};
}

// Each file gives a line of the form "game.js:" followed by its SHA-256 in hex; the sorted lines,
// each ended by a newline, are joined and hashed again. The folder must hold exactly the four
// expected files, so the digest fixes both the names and the contents.
std::expected<std::string, std::string> compute_workspace_digest(const core::OpenFolder& workspace) {
    std::vector<std::string> names;
    for (core::FolderEntry& entry : KVH_TRY(folder_entries(workspace))) {
        // A subfolder or a link is refused and not skipped; skipping it would let a workspace hold
        // something that the digest does not show.
        if (!S_ISREG(entry.status.st_mode)) return refusal("Le workspace contient une entree non autorisee.");
        if (!core::is_strict_utf8(entry.name)) return refusal("Nom de fichier sandbox non UTF-8.");
        names.push_back(std::move(entry.name));
    }
    std::ranges::sort(names);
    std::vector<std::string> expected(kWorkspaceFiles.begin(), kWorkspaceFiles.end());
    std::ranges::sort(expected);
    // Both lists are sorted because a folder is listed in no fixed order. Comparing them whole
    // finds a missing file and an extra one alike.
    if (names != expected) return refusal("Contenu du workspace TrialWorks inattendu.");
    std::vector<std::string> lines;
    for (std::string_view name : kWorkspaceFiles) {
        auto bytes = read_tree_file(workspace, name);
        if (!bytes) return refusal("Fichier du workspace illisible: ", read_error_text(bytes.error()));
        lines.push_back(std::string(name) + ":" + core::sha256_hex(*bytes));
    }
    // Sorting makes the digest independent of the order of kWorkspaceFiles, so reordering that
    // array does not invalidate stored digests.
    std::ranges::sort(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return core::sha256_hex(text);
}

std::expected<std::string, std::string> compute_workspace_digest(const fs::path& workspace) {
    // Opened in `existing` mode, so asking for a digest does not create a missing folder.
    auto folder = core::open_folder(workspace, core::FolderMode::existing);
    if (!folder) return refusal("Workspace TrialWorks illisible: ", folder.error());
    return compute_workspace_digest(*folder);
}

std::expected<nlohmann::json, std::string> seal_sandbox_document(nlohmann::json value) {
    if (!value.is_object()) return refusal("Document sandbox TrialWorks invalide.");
    // An earlier block is removed before hashing, so sealing an already sealed document again
    // gives the same digest. Erasing an absent member does nothing.
    value.erase("integrity");
    std::string digest = core::canonical_json_digest(value);
    value["integrity"] = integrity_block(std::move(digest));
    return value;
}

std::expected<std::string, std::string> check_sandbox_document_integrity(const nlohmann::json& document,
                                                                         std::string_view label) {
    // Repeats the computation of seal_sandbox_document on a copy and leaves the document as it
    // was. An absent or malformed digest is told apart from one that does not match.
    const json* stored = core::json_at(document, "/integrity/digest");
    if (!json_is_hex_digest(stored)) return refusal("Empreinte " + std::string(label) + " absente ou invalide.");
    json copy = document;
    copy.erase("integrity");
    if (core::canonical_json_digest(copy) != stored->get_ref<const std::string&>()) {
        return refusal("Empreinte " + std::string(label) + " incoherente.");
    }
    // The verified digest is returned so that check_run can also compare it with the one recorded
    // in the manifest.
    return stored->get<std::string>();
}

// Works on the document alone and reads no file. Identity and flags come first, then the counters,
// the blockers and the digest, and the first group that fails gives the message.
std::expected<void, std::string> validate_sandbox_receipt(const nlohmann::json& receipt) {
    const json* batch_id = core::json_member(receipt, "batch_id");
    const json* experiment_id = core::json_member(receipt, "experiment_id");
    // The order of the operands matters: json_text has to find text in experiment_id before
    // get_ref reads it as a string. The flags are also held to fixed values, so a receipt claiming
    // isolation or a started worker is refused even when its digest is right.
    const bool shape =
        json_is_text(core::json_member(receipt, "schema"), kSandboxReceiptSchema) &&
        json_is_text(core::json_member(receipt, "benchmark_id"), kSandboxBenchmarkId) &&
        is_valid_batch_id(std::optional<std::string>(json_text(batch_id))).has_value() &&
        json_text(experiment_id).has_value() && is_valid_experiment_id(experiment_id->get_ref<const std::string&>()) &&
        json_is_hex_digest(core::json_member(receipt, "experiment_digest")) &&
        json_is_hex_digest(core::json_member(receipt, "protocol_digest")) &&
        json_is_text(core::json_member(receipt, "starter_bundle_sha256"), starter_bundle().bundle_sha256) &&
        json_is_false(core::json_member(receipt, "paths_returned")) &&
        json_is_true(core::json_at(receipt, "/security/fresh_workspace_per_run")) &&
        json_is_true(core::json_at(receipt, "/security/workspace_outside_source_repository")) &&
        json_is_true(core::json_at(receipt, "/security/starter_digest_verified")) &&
        json_is_false(core::json_at(receipt, "/security/hidden_suite_material_copied")) &&
        json_is_false(core::json_at(receipt, "/security/process_isolation_enforced")) &&
        json_is_false(core::json_at(receipt, "/security/network_isolation_enforced")) &&
        json_is_false(core::json_at(receipt, "/security/hidden_suite_access_blocked")) &&
        json_is_false(core::json_at(receipt, "/execution/worker_started")) &&
        json_is_false(core::json_at(receipt, "/execution/command_executed")) &&
        json_is_true(core::json_at(receipt, "/readiness/workspace_batch_prepared")) &&
        json_is_false(core::json_at(receipt, "/readiness/worker_execution_ready")) &&
        json_is_false(core::json_at(receipt, "/readiness/scientific_eligible"));
    if (!shape) return refusal("Recu de sandbox TrialWorks trompeur ou invalide.");
    // A missing or unusable counter becomes 0, which lies outside the allowed range, so it needs
    // no separate test.
    const std::uint64_t stacks = json_unsigned(core::json_member(receipt, "candidate_stacks_total")).value_or(0);
    const std::uint64_t seeds = json_unsigned(core::json_member(receipt, "public_seeds_total")).value_or(0);
    const std::uint64_t workspaces = json_unsigned(core::json_member(receipt, "workspaces_total")).value_or(0);
    // For 2 stacks and 3 seeds the receipt must say 6 workspaces. The ranges are tested before the
    // product, so it is at most 4 x 3 = 12 and cannot overflow.
    if (stacks < 2 || stacks > 4 || seeds < 1 || seeds > 3 || workspaces != stacks * seeds || workspaces > 12) {
        return refusal("Compteurs du sandbox TrialWorks incoherents.");
    }
    const json* blockers = core::json_at(receipt, "/readiness/blockers");
    // Each known limit has to be listed; further codes in the receipt are accepted.
    if (blockers == nullptr || !blockers->is_array() ||
        !std::ranges::all_of(kReceiptBlockers,
                             [&](std::string_view code) { return core::json_array_contains_str(*blockers, code); })) {
        return refusal("Limites du sandbox TrialWorks incompletes.");
    }
    KVH_TRY(check_sandbox_document_integrity(receipt, "du recu sandbox"));
    return {};
}

// ---- Batches and the active manifest ----

std::expected<nlohmann::json, std::string> prepare_sandbox_batch(const core::OpenFolder& root,
                                                                 const SandboxBatchPlan& plan,
                                                                 std::span<const std::uint8_t, 16> nonce,
                                                                 std::uint64_t created_at_ms) {
    // The bundle is verified before anything is written, and the digest returned here is repeated
    // in each contract, each run and the receipt.
    const std::string bundle_sha256 = KVH_TRY(verify_starter_bundle());
    // The nonce gives two prepares of the same experiment different ids. The same plan with the
    // same nonce gives the same id again, which ends as a collision below. Only the nonce's hash
    // enters the id.
    const std::string batch_id =
        derived_id(kBatchIdPrefix, core::canonical_json_digest(json{{"experiment_digest", plan.experiment_digest},
                                                                    {"protocol_digest", plan.protocol_digest},
                                                                    {"nonce_sha256", core::sha256_hex(nonce)}}));
    const std::string staging = std::string(kStagingPrefix) + batch_id;
    // Both the staging name and the final name are tested now, so a collision is found before the
    // workspaces are built and not at the final move.
    if (entry_exists_in(root, batch_id) || entry_exists_in(root, staging)) {
        return refusal("Collision de batch sandbox TrialWorks.");
    }
    // One mkdir: a folder that appeared meanwhile is a collision too.
    auto made = core::make_new_child_folder(root, staging);
    if (!made) {
        if (made.error().exists) return refusal("Collision de batch sandbox TrialWorks.");
        return refusal("Creation du dossier sandbox impossible: ", made.error().message);
    }
    const core::OpenFolder batch = std::move(*made);
    // Any refusal from here on leaves no part of the batch behind.
    core::ScopeExit drop_staging([&] { drop_tree(root, staging); });
    const core::OpenFolder workspaces = KVH_TRY(make_batch_folder(batch, kWorkspacesFolder));

    json runs = json::array();
    // Counts across both loops, the stacks outside and the seeds inside: with stacks A and B and
    // two seeds, A gets 0 and 1, B gets 2 and 3. It enters each sandbox id, so the order of the
    // plan's lists affects the ids.
    std::uint64_t ordinal = 0;
    for (const std::string& stack_key : plan.candidate_stacks) {
        for (const std::uint64_t seed : plan.public_seeds) {
            const std::string sandbox_id = derived_id(
                kSandboxIdPrefix,
                core::canonical_json_digest(json{
                    {"batch_id", batch_id}, {"stack_key", stack_key}, {"public_seed", seed}, {"ordinal", ordinal}}));
            ++ordinal;
            const core::OpenFolder workspace = KVH_TRY(make_batch_folder(workspaces, sandbox_id));
            // Line endings are normalized before writing, because check_run compares the stored
            // bytes with expected_sha256.
            for (const StarterFile& file : starter_bundle().files) {
                if (auto placed = core::Store::at(workspace, file.name).place_new(normalize_newlines(file.content));
                    !placed)
                    return std::unexpected(new_file_refusal(placed.error()));
            }
            const json contract =
                KVH_TRY(seal_sandbox_document(run_contract(plan, sandbox_id, stack_key, seed, bundle_sha256)));
            KVH_TRY(place_new_json_file(workspace, kRunContractName, contract));
            // Must come after the contract is placed: the digest requires all four files and is
            // computed from what was written to disk.
            const std::string workspace_digest = KVH_TRY(compute_workspace_digest(workspace));
            runs.push_back(json{{"sandbox_id", sandbox_id},
                                {"workspace_relative", std::string(kWorkspacesFolder) + "/" + sandbox_id},
                                {"stack_key", stack_key},
                                {"public_seed", seed},
                                {"starter_bundle_sha256", bundle_sha256},
                                {"run_contract_digest", contract["integrity"]["digest"]},
                                {"workspace_digest", workspace_digest}});
        }
    }
    core::sync_folder(workspaces);
    // Computed once the list of runs is complete, and before the receipt, which has to contain it.
    const std::string batch_digest = batch_digest_of(batch_id, plan.experiment_digest, plan.protocol_digest, runs);
    const json receipt = KVH_TRY(
        seal_sandbox_document(receipt_of(plan, batch_id, runs.size(), bundle_sha256, batch_digest, created_at_ms)));
    // The receipt is held to the same rules as a stored one. A plan with a single stack, for
    // example, is refused here, and the scope exit removes the staging folder.
    KVH_TRY(validate_sandbox_receipt(receipt));
    // The receipt goes in with its own integrity block, so the manifest's digest covers the sealed
    // receipt. Changing the receipt means sealing both again, from the inside out.
    const json manifest = KVH_TRY(seal_sandbox_document(json{
        {"schema", kSandboxManifestSchema},
        {"contract_version", kSandboxContractVersion},
        {"receipt", receipt},
        {"runs", runs},
        {"privacy",
         {{"hidden_suite_stored", false},
          {"hidden_seed_stored", false},
          {"credential_stored", false},
          {"source_repository_path_stored", false}}},
    }));
    // Placed beside "workspaces" and not inside a run's folder, where it would break the exact
    // list of files that compute_workspace_digest expects.
    KVH_TRY(place_new_json_file(batch, kManifestName, manifest));
    // The batch appears under its final name in one step and complete. If that name has been taken
    // since the first test, the move is refused and nothing is overwritten.
    if (auto moved = core::rename_no_replace_in(root, staging, root, batch_id); !moved) {
        return refusal("Activation du batch sandbox impossible: ", moved.error().message);
    }
    // After the move the staging name no longer exists, so there is nothing left to drop.
    drop_staging.keep();
    core::sync_folder(root);
    // The batch is in place but not yet in use: it becomes the active one when the caller passes
    // this manifest to activate_sandbox_manifest.
    return manifest;
}

// "workspaces/" followed by a valid sandbox id gives that id; any other form is refused. Callers
// open the folder by the returned id and do not use the stored path as a path.
std::expected<std::string, std::string> parse_workspace_relative(std::string_view relative) {
    const std::size_t slash = relative.find('/');
    if (slash == std::string_view::npos || relative.substr(0, slash) != kWorkspacesFolder) {
        return refusal("Chemin relatif du workspace invalide.");
    }
    const std::string id(relative.substr(slash + 1));
    if (!is_valid_sandbox_id(id)) return refusal("Chemin relatif du workspace invalide.");
    return id;
}

// Checks the manifest document first and then the batch on disk, from the cheap tests to the ones
// that read files, and returns the embedded receipt. It writes nothing, so it serves new, active
// and backup manifests alike.
std::expected<nlohmann::json, std::string> check_sandbox_manifest(const core::OpenFolder& root,
                                                                  const nlohmann::json& manifest) {
    if (!json_is_text(core::json_member(manifest, "schema"), kSandboxManifestSchema) ||
        !json_is_false(core::json_at(manifest, "/privacy/hidden_suite_stored")) ||
        !json_is_false(core::json_at(manifest, "/privacy/hidden_seed_stored")) ||
        !json_is_false(core::json_at(manifest, "/privacy/credential_stored")) ||
        !json_is_false(core::json_at(manifest, "/privacy/source_repository_path_stored"))) {
        return refusal("Manifeste sandbox TrialWorks invalide.");
    }
    KVH_TRY(check_sandbox_document_integrity(manifest, "du manifeste sandbox"));
    const json* receipt = core::json_member(manifest, "receipt");
    if (receipt == nullptr) return refusal("Recu sandbox absent.");
    KVH_TRY(validate_sandbox_receipt(*receipt));
    const std::optional<std::string> batch_id(json_text(core::json_member(*receipt, "batch_id")));
    if (!batch_id) return refusal("Identifiant du batch sandbox absent.");
    const core::OpenFolder batch = KVH_TRY(open_batch_folder(root, *batch_id));
    const json* runs = core::json_member(manifest, "runs");
    if (runs == nullptr || !runs->is_array()) return refusal("Runs du sandbox absents.");
    // The receipt has passed its own check, so the expected number equals stacks times seeds. A
    // run removed from the list or added to it is noticed before any workspace is opened.
    if (runs->size() != json_unsigned(core::json_member(*receipt, "workspaces_total")).value_or(0)) {
        return refusal("Nombre de runs sandbox incoherent.");
    }
    const core::OpenFolder workspaces = KVH_TRY(open_batch_workspaces(batch));
    // Shared by all calls of the loop, so that check_run can find an id or a stack and seed pair
    // used twice.
    std::set<std::string> ids;
    std::set<std::pair<std::string, std::uint64_t>> pairs;
    for (const json& run : *runs) KVH_TRY(check_run(workspaces, run, ids, pairs));
    const auto or_null = [&](std::string_view key) {
        const json* value = core::json_member(*receipt, key);
        return value == nullptr ? json(nullptr) : *value;
    };
    // Recomputed from the stored runs and compared with the receipt's value. This ties the
    // receipt, which is passed on without the runs, to this exact list.
    const std::string digest =
        batch_digest_of(*batch_id, or_null("experiment_digest"), or_null("protocol_digest"), *runs);
    if (!json_is_text(core::json_member(*receipt, "batch_digest"), digest))
        return refusal("Empreinte du batch sandbox incoherente.");
    return *receipt;
}

// An intact main manifest is returned and the backup is ignored. With no main file, a checked
// backup is restored, or the answer is empty if there is none. With a main file whose content is
// bad, a checked backup replaces it. This can write, so the caller needs the lock for changes
// whenever a backup exists.
std::expected<std::optional<nlohmann::json>, std::string> load_active_sandbox_manifest(const core::OpenFolder& root) {
    using Answer = std::expected<std::optional<json>, std::string>;
    const core::Store active = core::Store::at(root, kActiveManifestName);
    // A lambda, so the backup is read only on the two paths that need it.
    const auto read_backup = [&] {
        return stored_json(active.read_backup(kSandboxReadCap),
                           "Backup sandbox illisible: ", "Backup sandbox invalide: ");
    };
    // A dangling link at either name is nothing to read.
    const bool backup_there = entry_exists_in(root, kActiveBackupName, true);
    if (!entry_exists_in(root, kActiveManifestName, true)) {
        if (!backup_there) return std::optional<json>();
        StoredJson backup = KVH_TRY(read_backup());
        // The backup is checked against the batch folders before it is put back; one that names a
        // batch no longer there is refused and left alone.
        KVH_TRY(check_sandbox_manifest(root, backup.value));
        if (auto restored = active.restore_backup(); !restored) {
            return refusal("Restauration du sandbox impossible: ", restored.error().message);
        }
        return Answer(std::move(backup.value));
    }
    auto text = active.read(kSandboxReadCap);
    // A main file that cannot be read ends here without trying the backup. Only a file that was
    // read and found bad leads to a restore.
    if (!text) return refusal("Manifeste sandbox illisible: ", read_error_text(text.error()));
    // The fault is kept, not returned at once, so that it can still be reported if there is no
    // backup or if the backup is bad too.
    std::string active_error;
    auto parsed = core::parse_json_strict(*text);
    if (!parsed) {
        active_error = "Manifeste sandbox invalide: " + core::stored_file_fault(parsed.error());
    } else if (auto checked = check_sandbox_manifest(root, *parsed); !checked) {
        active_error = checked.error();
    } else {
        return Answer(std::move(*parsed));
    }
    if (!backup_there) return refusal(active_error);
    StoredJson backup = KVH_TRY(read_backup());
    if (auto checked = check_sandbox_manifest(root, backup.value); !checked) {
        return refusal("Sandbox et backup invalides: " + active_error + "; " + checked.error());
    }
    // The damaged manifest is replaced whole, then the backup goes.
    KVH_TRY_PREFIXED("Restauration du backup sandbox impossible: ", active.replace(backup.text));
    // Dropped only after the main file holds the backup's text, so a valid copy exists at every
    // moment.
    active.drop_backup();
    core::sync_folder(root);
    return Answer(std::move(backup.value));
}

// Does not check the manifest it is given; prepare_locked runs check_sandbox_manifest on it first.
std::expected<void, std::string> activate_sandbox_manifest(const core::OpenFolder& root,
                                                           const nlohmann::json& manifest) {
    std::string text;
    // The text is built before the active file is touched, so a failure to serialize leaves the
    // current manifest in place.
    try {
        text = manifest.dump(2);
    } catch (const std::exception& error) {
        return refusal("Serialisation du sandbox impossible: ", core::json_parse_error_text(error));
    }
    KVH_TRY_PREFIXED("Activation du manifeste sandbox impossible: ",
                     core::Store::at(root, kActiveManifestName).replace(text));
    return {};
}

// Without a receipt `exists` is false and `receipt` is null, so both members are present in either
// case. The four flags are constants and do not depend on the receipt.
nlohmann::json build_sandbox_status(const std::optional<nlohmann::json>& receipt) {
    return json{{"schema", kSandboxStatusSchema}, {"contract_version", kSandboxContractVersion},
                {"exists", receipt.has_value()},  {"receipt", receipt ? *receipt : json(nullptr)},
                {"paths_returned", false},        {"hidden_suite_contents_returned", false},
                {"worker_started", false},        {"command_executed", false}};
}

// The pointer leads into `runs` and is valid only while the caller keeps that document unchanged.
// Runs are stored stack by stack, so a key gives that stack's run for the plan's first seed, and
// no key gives the first stack's.
const nlohmann::json* find_run_by_stack_key(const nlohmann::json& runs, const std::optional<std::string>& stack_key) {
    if (!runs.is_array()) return nullptr;
    for (const json& run : runs) {
        if (!stack_key || json_is_text(core::json_member(run, "stack_key"), *stack_key)) return &run;
    }
    return nullptr;
}

// ---- Commands ----

std::expected<PrepareTrialWorksWorkerSandboxResult, std::string> prepare_worker_sandbox_in(
    const fs::path& data_dir, const PrepareTrialWorksWorkerSandboxRequest& request, std::uint64_t now_ms,
    std::span<const std::uint8_t, 16> nonce) {
    const SandboxBatchPlan plan = KVH_TRY(plan_from_request(request));
    // Without the member the answer is false: an existing batch is never replaced unless the
    // request says so.
    const bool replace = request.replace_existing.value_or(false);
    return under_workspaces_lock(
        [&](core::StoreGuard& guard) { return prepare_locked(guard, data_dir, plan, replace, now_ms, nonce); });
}

std::expected<nlohmann::json, std::string> worker_sandbox_status_in(const fs::path& data_dir) {
    return under_workspaces_lock([&](core::StoreGuard& guard) { return status_locked(guard, data_dir); });
}

std::expected<nlohmann::json, std::string> clear_worker_sandbox_in(const fs::path& data_dir) {
    return under_workspaces_lock([&](core::StoreGuard& guard) { return clear_locked(guard, data_dir); });
}

std::expected<PrepareTrialWorksWorkerSandboxResult, std::string> prepare_trialworks_worker_sandbox(
    const PrepareTrialWorksWorkerSandboxRequest& request) {
    // The request's rules come first: nothing is resolved or drawn before.
    KVH_TRY(plan_from_request(request));
    const fs::path data_dir = KVH_TRY(application_data_dir());
    // Drawn anew for each prepare, so preparing the same experiment again gives a new batch id.
    std::array<std::uint8_t, 16> nonce{};
    platform::random_bytes(nonce.data(), nonce.size());
    // This works out the plan from the request once more. The request is unchanged and the rules
    // depend on nothing else, so the result is the same as above.
    return prepare_worker_sandbox_in(data_dir, request, static_cast<std::uint64_t>(core::now_ms()), nonce);
}

std::expected<nlohmann::json, std::string> get_trialworks_worker_sandbox_status() {
    return worker_sandbox_status_in(KVH_TRY(application_data_dir()));
}

std::expected<nlohmann::json, std::string> clear_trialworks_worker_sandbox() {
    return clear_worker_sandbox_in(KVH_TRY(application_data_dir()));
}

// ---- Pilot hand-out ----

std::expected<PreparedPilotWorkspace, std::string> prepare_pilot_workspace_in(const fs::path& data_dir,
                                                                              const fs::path& destination,
                                                                              std::optional<std::string> stack_key) {
    // The lock is held for the whole copy, so a prepare or a clear cannot remove the batch while
    // its files are being read.
    return under_workspaces_lock(
        [&](core::StoreGuard& guard) { return hand_out_locked(guard, data_dir, destination, stack_key); });
}

std::expected<PreparedPilotWorkspace, std::string> prepare_pilot_workspace(const fs::path& destination,
                                                                           std::optional<std::string> stack_key) {
    const fs::path data_dir = KVH_TRY(application_data_dir());
    return prepare_pilot_workspace_in(data_dir, destination, std::move(stack_key));
}

}  // namespace korvanta::agent_bench
