/*
 * Takes one pilot request to a sealed receipt. The request is first reduced to the few values the
 * run needs (candidate, time budget, backend), and the first check that fails ends the path with
 * its text. The run then holds an in-process flag while it works in a folder named after its run
 * id, and it removes that folder before it looks at whether the pilot succeeded. The receipt
 * states that the folder is gone, so sealing and validation come after the removal. The command at
 * the end wraps this blocking body in a task.
 */
#include "workstacks/workstack_arena.hpp"

#include <algorithm>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_candidate.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "agent_bench/trialworks_isolation.hpp"
#include "agent_bench/trialworks_runner.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "platform/system.hpp"
#include "workstacks/workstack_arena_rules.hpp"
#include "workstacks/workstack_composer.hpp"

namespace korvanta::workstacks {

namespace fs = std::filesystem;
namespace ab = agent_bench;
using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kCodexEnvironments = {kCodexWslDefault, kCodexLinuxNative,
                                                                kCodexWindowsNative};
// A candidate must list all three: ["code", "tests"] is refused, while extra entries or another
// order change nothing.
constexpr std::array<std::string_view, 3> kCodexCapabilities = {"code", "repository_edit", "tests"};

// Two members equal as JSON values; missing on both sides counts as equal.
bool same_member(const json* a, const json* b) {
    // With a side missing, the pointers themselves are compared: two nulls are equal, one null is
    // not, and neither is dereferenced.
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

// The caller makes sure `array` is an array. Entries that are not text are passed over, since
// get_ref would throw on them.
bool holds_text(const json& array, std::string_view wanted) {
    return std::any_of(array.begin(), array.end(), [&](const json& entry) {
        return entry.is_string() && entry.get_ref<const std::string&>() == wanted;
    });
}

// The first entry with this id wins. The pointer aims into `routing` and lasts no longer than it
// does.
const json* routed_candidate(const json& routing, std::string_view candidate_id) {
    const json* candidates = core::json_member(routing, "candidates");
    if (candidates == nullptr || !candidates->is_array()) return nullptr;
    for (const json& entry : *candidates) {
        if (core::json_is_text(core::json_member(entry, "id"), candidate_id)) return &entry;
    }
    return nullptr;
}

// Copies every text, so the result outlives the request. A missing label or environment gets a
// fallback, but a missing version stays unset for the caller to refuse.
ArenaCandidate arena_candidate(const json& routed, std::string_view candidate_id) {
    ArenaCandidate candidate;
    candidate.id = std::string(candidate_id);
    const auto label = core::json_text(core::json_member(routed, "label"));
    candidate.label =
        label ? std::string(core::utf8_prefix(*label, kArenaLabelMaxScalars)) : std::string(kArenaDefaultLabel);
    candidate.environment = std::string(core::json_text(core::json_member(routed, "environment")).value_or(""));
    if (const auto version = core::json_text(core::json_member(routed, "version"))) {
        candidate.version = std::string(core::utf8_prefix(*version, kArenaVersionMaxScalars));
    }
    return candidate;
}

// Removes the run folder if its scope is left by an exception; the normal
// path calls remove() and looks at the outcome.
struct RunFolderCleanup {
    fs::path folder;
    bool done = false;
    // A destructor has no way to report a failed removal, so the outcome is dropped here; remove()
    // is the path that reports it.
    ~RunFolderCleanup() {
        if (!done) (void)remove_arena_workspace(folder);
    }
    bool remove() {
        // Set before the attempt, so a removal that fails is not tried a second time by the
        // destructor.
        done = true;
        return remove_arena_workspace(folder).has_value();
    }
};

}  // namespace

const json* find_codex_solo_stack(const json* stacks) {
    if (stacks == nullptr || !stacks->is_array()) return nullptr;
    for (const json& stack : *stacks) {
        if (core::json_is_text(core::json_member(stack, "key"), kArenaStackKey)) return &stack;
    }
    return nullptr;
}

std::expected<ArenaRequestChecked, std::string> check_arena_run_request(
    const RunWorkstackArenaCodexPilotRequest& request) {
    using namespace arena_msg;
    const json& workstack = request.workstack;
    const json& routing = request.capability_routing;
    const json& experiment = request.trialworks_result;

    if (request.schema != kArenaRunRequestSchema) return ab::refusal(kContract);
    KVH_TRY(validate_workstack_document(workstack));
    KVH_TRY(ab::validate_router_result(routing));

    const json* workstack_id = core::json_member(workstack, "workstack_id");
    const json* workstack_digest = core::json_at(workstack, "/integrity/digest");
    // The routing must name this workstack by id and by digest: a workstack whose content changed
    // under the same id no longer pairs with it.
    const bool paired = core::json_is_true(core::json_at(workstack, "/readiness/ready")) &&
                        core::json_is_text(core::json_member(workstack, "status"), "ready_for_human_review") &&
                        core::json_is_text(core::json_at(routing, "/routing/status"), "proposal_complete") &&
                        same_member(core::json_at(routing, "/workstack_ref/workstack_id"), workstack_id) &&
                        same_member(core::json_at(routing, "/workstack_ref/integrity_digest"), workstack_digest);
    if (!paired) return ab::refusal(kNotAPair);

    // The experiment must name the digests of both other documents, so one compiled from an
    // earlier routing of the same workstack is refused even though the workstack still matches.
    const bool bound =
        same_member(core::json_at(experiment, "/experiment/workstack_ref/workstack_id"), workstack_id) &&
        same_member(core::json_at(experiment, "/experiment/workstack_ref/integrity_digest"), workstack_digest) &&
        same_member(core::json_at(experiment, "/experiment/capability_routing_ref/integrity_digest"),
                    core::json_at(routing, "/integrity/digest")) &&
        core::json_is_text(core::json_at(experiment, "/experiment/benchmark/id"), kArenaBenchmarkId);
    if (!bound) return ab::refusal(kProofsDisagree);

    // A view into the request, without outer white space; the routing, stack and consent checks
    // below all use this trimmed form.
    const std::string_view candidate_id = core::trim_unicode_white_space(request.candidate_id);
    if (!is_codex_cli_candidate_id(candidate_id)) return ab::refusal(kBadCandidateId);

    KVH_TRY(ab::validate_trialworks_compile_result(experiment));

    const json* routed = routed_candidate(routing, candidate_id);
    if (routed == nullptr) return ab::refusal(kNotRouted);
    const auto environment = core::json_text(core::json_member_of(routed, "environment"));
    if (!environment ||
        std::find(kCodexEnvironments.begin(), kCodexEnvironments.end(), *environment) == kCodexEnvironments.end()) {
        return ab::refusal(kEnvironment);
    }
    // Checked before the capabilities are searched, because holds_text walks its argument without
    // looking at its type.
    const json* capabilities = core::json_member_of(routed, "capabilities");
    if (capabilities == nullptr || !capabilities->is_array()) return ab::refusal(kNoCapabilities);
    const bool codex_cli = core::json_is_true(core::json_member_of(routed, "available")) &&
                           core::json_is_text(core::json_member_of(routed, "provider"), "openai") &&
                           core::json_is_text(core::json_member_of(routed, "kind"), "official_cli") &&
                           core::json_is_text(core::json_member_of(routed, "executable"), "codex") &&
                           std::all_of(kCodexCapabilities.begin(), kCodexCapabilities.end(),
                                       [&](std::string_view name) { return holds_text(*capabilities, name); });
    if (!codex_cli) return ab::refusal(kNotCodexCli);

    const json* stack = find_codex_solo_stack(core::json_at(experiment, "/experiment/candidate_stacks"));
    if (stack == nullptr) return ab::refusal(kNoCodexSolo);
    const json* worker = ab::find_worker_stage(core::json_member_of(stack, "bindings"));
    // The stack must still be an unstarted plan, and its worker must be the candidate chosen in
    // the request, not merely another routed Codex.
    const bool matches =
        core::json_is_true(core::json_member_of(stack, "available")) &&
        core::json_is_false(core::json_member_of(stack, "execution_started")) &&
        core::json_is_text(core::json_member_of(core::json_member_of(worker, "candidate"), "candidate_id"),
                           candidate_id);
    if (!matches) return ab::refusal(kCodexSoloMismatch);

    ArenaRequestChecked checked{.candidate = arena_candidate(*routed, candidate_id)};
    // A tool whose version went unheard (its output lost) seals no run.
    if (!checked.candidate.version) return ab::refusal(kVersionUnknown);
    KVH_TRY(validate_arena_consent(request.consent, candidate_id));
    checked.time_budget = std::chrono::seconds(KVH_TRY(validate_arena_budget(request.budget)));
    KVH_TRY(ab::validate_reference_pilot_result(request.reference_pilot_result));
    checked.backend = KVH_TRY(ab::require_wsl_bwrap_backend(request.isolation_result));
    // The reference pilot must have used the backend just verified, so that both runs stand on the
    // same isolation.
    if (!core::json_is_text(core::json_member(request.reference_pilot_result, "selected_backend"), checked.backend)) {
        return ab::refusal(kBackendsDiffer);
    }
    return checked;
}

// ---- The slot ----

std::atomic<bool>& arena_slot() {
    // One flag for the process, created at the first call; another process has its own and is not
    // held back by it.
    static std::atomic<bool> taken{false};
    return taken;
}

// A moved-from guard has held_ false and leaves the flag alone. Without that, the temporary moved
// into the returned expected would free the slot at once. The release store pairs with the acquire
// in try_acquire_arena_slot.
ArenaSlotGuard::~ArenaSlotGuard() {
    if (held_) arena_slot().store(false, std::memory_order_release);
}

std::expected<ArenaSlotGuard, std::string> try_acquire_arena_slot() {
    bool expected = false;
    // Refuses at once instead of waiting. The strong form matters: the weak one may fail on a free
    // slot and report a pilot that does not exist.
    if (!arena_slot().compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        return ab::refusal(arena_msg::kBusy);
    }
    return ArenaSlotGuard();
}

// ---- The run ----

std::string arena_run_id(std::span<const std::uint8_t> nonce, std::uint64_t started_at_ms,
                         std::string_view candidate_id, std::string_view backend) {
    // The random nonce keeps ids apart for runs of one candidate started in the same millisecond;
    // it enters the seed as a hash.
    const json seed{{"nonce_sha256", core::sha256_hex(nonce)},
                    {"started_at_ms", started_at_ms},
                    {"candidate_id", candidate_id},
                    {"backend", backend}};
    return std::string(kArenaRunIdPrefix) + core::canonical_json_digest(seed).substr(0, 24);
}

std::expected<json, std::string> run_workstack_arena_pilot(const RunWorkstackArenaCodexPilotRequest& request,
                                                           const ArenaPilotEndpoints& endpoints) {
    const ArenaRequestChecked checked = KVH_TRY(check_arena_run_request(request));
    // Taken after the checks, so a bad request gets its own reason even while a pilot runs.
    // Declared before the folder's cleanup, it is destroyed after it: the slot is freed once
    // removal has been tried.
    const ArenaSlotGuard slot = KVH_TRY(try_acquire_arena_slot());

    const fs::path root = KVH_TRY(arena_runs_root());
    KVH_TRY(ensure_arena_root(root));

    std::array<std::uint8_t, kArenaNonceBytes> nonce{};
    if (endpoints.random) {
        endpoints.random(nonce);
    } else {
        platform::random_bytes(nonce.data(), nonce.size());
    }
    const std::string run_id =
        arena_run_id(nonce, core::to_json_u64(core::now_ms()), checked.candidate.id, checked.backend);
    const fs::path run_folder = root / run_id;
    KVH_TRY(create_arena_workspace(run_folder));

    // Declared once the folder has been created, so a failed creation returns without this guard
    // deleting anything at that path.
    RunFolderCleanup cleanup{run_folder};
    const CodexSoloPilotInput input{.workspace = run_folder / kArenaWorkspaceFolder,
                                    .evaluation = run_folder / kArenaEvaluationFolder,
                                    .run_folder = run_folder,
                                    .workstack = request.workstack,
                                    .capability_routing = request.capability_routing,
                                    .trialworks_result = request.trialworks_result,
                                    .reference_pilot_result = request.reference_pilot_result,
                                    .consent = request.consent,
                                    .budget = request.budget,
                                    .candidate = checked.candidate,
                                    .time_budget = checked.time_budget,
                                    .run_id = run_id,
                                    .backend = checked.backend};
    // Kept unopened until the folder is gone: returning a pilot's error here would leave the
    // removal to the destructor, which cannot report a failure.
    auto document = run_codex_solo_pilot(input, endpoints.pilot);
    if (endpoints.before_cleanup) endpoints.before_cleanup(run_folder);
    // A folder that stays behind outranks the pilot's own outcome: even a successful document is
    // dropped, since it would claim a removal that did not happen.
    if (!cleanup.remove()) return ab::refusal(arena_msg::kNotRemoved);
    json produced = KVH_TRY(std::move(document));
    json sealed = KVH_TRY(seal_arena_run_result(std::move(produced)));
    KVH_TRY(validate_workstack_arena_run_result(sealed));
    return sealed;
}

// The task refers to `request` by reference, which relies on block_on returning after the body has
// ended. The outer result tells whether the body finished; the inner one is the pilot's receipt or
// refusal.
std::expected<json, std::string> run_workstack_arena_codex_pilot(RunWorkstackArenaCodexPilotRequest request) {
    auto outcome = core::TaskRuntime::instance().block_on([&] { return run_workstack_arena_pilot(request); });
    if (!outcome) return ab::refusal(arena_msg::kInterrupted);
    return std::move(*outcome);
}

}  // namespace korvanta::workstacks
