/*
 * Runs a canary in a fresh folder and turns what it leaves into a sealed JSON verdict on whether
 * bubblewrap confines a process here. In probe_isolation_in the run's output fills a CanaryRun,
 * judge_canary_run makes a candidate of it, and build_isolation_document picks the first passing
 * candidate and derives the flags. The document is then sealed, checked and read into the typed
 * result. Builder and check share the same constant tables, so a change to a table moves both.
 * Sealing must follow the last edit and precede the check, which demands a matching digest. One
 * process-wide mutex keeps two probes out of the folder.
 */
#include "agent_bench/trialworks_isolation.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent_bench/trialworks.hpp"
#include "agent_bench/trialworks_contract.hpp"
#include "core/app_paths.hpp"
#include "core/canonical_json.hpp"
#include "core/document_checks.hpp"
#include "core/file_write.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"

namespace korvanta::agent_bench {

// src/agent_bench/assets/isolation-canary.sh, embedded at build time.
extern const std::string_view kIsolationCanaryBody;

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// ---- Records ----

using RQ = ProbeTrialWorksIsolationRequest;
constexpr std::array kIsolationRequestFields = {
    core::field<&RQ::schema>("schema"),
    core::field<&RQ::prefer_wsl>("prefer_wsl"),
};
constexpr core::RecordFields<RQ> kIsolationRequest{"ProbeTrialWorksIsolationRequest", kIsolationRequestFields};

using IC = IsolationCandidate;
// These names must match the keys that judge_canary_run and unavailable_isolation_candidate write,
// because their JSON is read back through this table at the end of a probe. A key renamed on one
// side has to be renamed on the other.
constexpr std::array kIsolationCandidateFields = {
    core::field<&IC::id>("id"),
    core::field<&IC::label>("label"),
    core::field<&IC::environment>("environment"),
    core::field<&IC::backend>("backend"),
    core::field<&IC::installed>("installed"),
    core::field<&IC::probe_executed>("probe_executed"),
    core::field<&IC::timed_out>("timed_out"),
    core::field<&IC::canary_passed>("canary_passed"),
    core::field<&IC::version>("version"),
    core::field<&IC::reason_code>("reason_code"),
    core::json_field<&IC::capabilities>("capabilities"),
};
constexpr core::RecordFields<IC> kIsolationCandidate{"IsolationCandidate", kIsolationCandidateFields};

}  // namespace

// Also the element reader that kIsolationResultFields passes to nested_field, so it reads the
// entries of "candidates" inside a result as well as a lone candidate.
std::expected<IsolationCandidate, std::string> read_isolation_candidate(const json& value) {
    return core::read_fields_whole(value, kIsolationCandidate);
}

nlohmann::ordered_json to_json(const IsolationCandidate& candidate) {
    return core::write_fields(candidate, kIsolationCandidate);
}

namespace {

using IR = ProbeTrialWorksIsolationResult;
// "integrity" has no counterpart in build_isolation_document: sealing adds it. A document
// therefore has to be sealed before it is read through this table.
constexpr std::array kIsolationResultFields = {
    core::field<&IR::schema>("schema"),
    core::field<&IR::contract_version>("contract_version"),
    core::field<&IR::probed_at_ms>("probed_at_ms"),
    core::field<&IR::host_environment>("host_environment"),
    core::field<&IR::selected_backend>("selected_backend"),
    core::nested_field<&IR::candidates, read_isolation_candidate>("candidates"),
    core::json_field<&IR::capabilities>("capabilities"),
    core::json_field<&IR::security>("security"),
    core::json_field<&IR::readiness>("readiness"),
    core::json_field<&IR::integrity>("integrity"),
};
constexpr core::RecordFields<IR> kIsolationResult{"ProbeTrialWorksIsolationResult", kIsolationResultFields};

// ---- Document pieces ----

constexpr std::array<std::string_view, 6> kProbedFlagNames = {"user_namespace", "mount_namespace", "network_namespace",
                                                              "pid_namespace",  "workspace_write", "host_root_hidden"};

// The document's seven capability flags that follow the selection, with the
// candidate member each copies (none: readiness itself).
struct SelectedFlag {
    std::string_view document_name;
    std::string_view candidate_name;
};
// The builder uses both columns and the check uses the first. A candidate name has to be a
// capability key written by judge_canary_run, or the flag cannot come out true and a ready
// document fails its own check. host_sentinel_unchanged has no row here, yet it still counts,
// since a candidate cannot pass without it.
constexpr std::array<SelectedFlag, 7> kSelectedFlags = {{
    {"user_namespace_available", "user_namespace"},
    {"mount_namespace_available", "mount_namespace"},
    {"network_namespace_available", "network_namespace"},
    {"pid_namespace_available", "pid_namespace"},
    {"workspace_write_canary_passed", "workspace_write"},
    {"host_root_hidden_in_canary", "host_root_hidden"},
    {"hidden_vault_not_mounted_by_policy", ""},
}};

// Written as false under "security" by the builder and required to be false by the check, so a
// document that claims one of these took place is refused.
constexpr std::array<std::string_view, 6> kNeverDone = {
    "worker_started", "worker_command_executed",        "credentials_read",
    "paths_returned", "hidden_suite_contents_returned", "source_repository_mounted"};

constexpr std::string_view kBlockerNoBackend = "verified_isolation_backend_unavailable";
// Put in the blockers of each document, with or without a backend. They go with
// worker_execution_ready, which the builder writes as false: a ready backend alone does not make a
// worker runnable.
constexpr std::array<std::string_view, 3> kFixedBlockers = {
    "worker_runner_not_implemented", "worker_process_not_started", "isolated_evaluator_not_implemented"};

// The ids the check accepts, for failed candidates as well as the passing one. The backend_id of
// the build's sandbox platform has to be listed, or its probe ends in kBackendIdentity.
constexpr std::array<std::string_view, 4> kKnownIds = {kWslCandidateId, kLinuxCandidateId, kNativeCandidateId,
                                                       "unsupported-platform"};

// 1 to 80 bytes.
bool short_text(std::string_view text) { return !text.empty() && text.size() <= kIsolationTextMaxBytes; }

// 1 to 80 ASCII letters, digits, "_" and "-".
bool is_reason_code(std::string_view text) { return !text.empty() && is_prefixed_id(text, "", kIsolationTextMaxBytes); }

// The pointer leads into the map, so it is valid while the map lives and the entry stays in it.
// Null means the key was not printed, which callers treat as a fact not proven. The key is copied
// because this map's find takes a std::string.
const std::string* output_value(const std::map<std::string, std::string>& output, std::string_view key) {
    auto it = output.find(std::string(key));
    return it == output.end() ? nullptr : &it->second;
}

bool output_is(const std::map<std::string, std::string>& output, std::string_view key, std::string_view expected) {
    const std::string* value = output_value(output, key);
    return value != nullptr && *value == expected;
}

// ---- The guard ----

std::mutex& isolation_probe_guard() {
    // A function-local static gives all callers in the process the same mutex. It does not hold
    // back another process that uses the same data folder.
    static std::mutex guard;
    return guard;
}

}  // namespace

std::expected<ProbeTrialWorksIsolationRequest, std::string> read_isolation_request(const json& value) {
    return core::read_fields_whole(value, kIsolationRequest);
}

std::expected<ProbeTrialWorksIsolationResult, std::string> read_isolation_result(const json& value) {
    return core::read_fields_whole(value, kIsolationResult);
}

nlohmann::ordered_json to_json(const ProbeTrialWorksIsolationResult& result) {
    return core::write_fields(result, kIsolationResult);
}

// ---- Pure rules ----

std::string isolation_canary_script() { return core::sandbox_script(kIsolationCanaryBody); }

// A missing side counts as not isolated, so truncated or empty output cannot prove anything. For
// "net", host_net=A with inside_net=B gives true; A with A, or host_net alone, gives false.
bool namespace_isolated(const std::map<std::string, std::string>& output, std::string_view name) {
    const std::string* host = output_value(output, "host_" + std::string(name));
    const std::string* inside = output_value(output, "inside_" + std::string(name));
    return host != nullptr && inside != nullptr && *host != *inside;
}

json unavailable_isolation_candidate(std::string_view id, std::string_view label, std::string_view environment,
                                     std::string_view reason_code) {
    json capabilities = json::object();
    // Six members, without the host_sentinel_unchanged that a probed candidate carries: no run
    // took place that could have left the sentinel alone.
    for (std::string_view name : kProbedFlagNames) capabilities[std::string(name)] = false;
    return json{{"id", id},
                {"label", label},
                {"environment", environment},
                {"backend", "bubblewrap"},
                {"installed", false},
                {"probe_executed", false},
                {"timed_out", false},
                {"canary_passed", false},
                {"version", nullptr},
                {"reason_code", reason_code},
                {"capabilities", std::move(capabilities)}};
}

json judge_canary_run(const CanaryRun& run, const core::SandboxPlatform& platform) {
    const auto output = core::parse_key_value_output(run.stdout_text);
    json capabilities{
        {"user_namespace", namespace_isolated(output, "user")},
        {"mount_namespace", namespace_isolated(output, "mnt")},
        {"network_namespace", namespace_isolated(output, "net")},
        {"pid_namespace", namespace_isolated(output, "pid")},
        {"workspace_write", run.workspace_write},
        {"host_root_hidden", output_is(output, "host_root_hidden", "true")},
        {"host_sentinel_unchanged", run.sentinel_unchanged},
    };
    // The marker alone is not enough. The loop below also requires all seven capabilities, so a
    // capability added above becomes a condition for passing with no further change. Each value
    // has to be a boolean, since get<bool> throws on another type.
    bool facts = output_is(output, "marker", kCanaryMarker);
    for (const auto& [name, value] : capabilities.items()) facts = facts && value.get<bool>();

    std::optional<std::string> version;
    // The version comes from the canary's own output and is kept if it has 1 to 80 bytes.
    // "installed" follows from it: an 81-byte line leaves version null and installed false.
    // Neither has a part in whether the canary passes.
    if (const std::string* line = output_value(output, "backend_version"); line != nullptr && short_text(*line)) {
        version = *line;
    }
    std::optional<std::string> probe_error;
    // The script's code goes into the document as it is, so its length and characters are checked
    // first. A code with a space in it is dropped, and the general isolation_canary_failed takes
    // its place below.
    if (const std::string* code = output_value(output, "probe_error"); code != nullptr && is_reason_code(*code)) {
        probe_error = *code;
    }
    // A run that never started keeps exit_code at its default 0, so the exit code alone would look
    // like success; executed has to be tested too.
    const bool failed = !run.executed || run.exit_code != 0 || run.timed_out;
    const bool passes = !failed && facts;
    json reason = nullptr;
    if (!passes) {
        // The most telling cause comes first. A run that timed out after printing a probe_error is
        // reported as probe_timed_out, and a refusal by the kernel also outranks the script's
        // code. A passing candidate keeps a null reason.
        if (run.timed_out) {
            reason = "probe_timed_out";
        } else if (run.namespaces_refused) {
            reason = kNamespacesRefusedCode;
        } else {
            reason = probe_error.value_or("isolation_canary_failed");
        }
    }
    return json{{"id", platform.backend_id},
                {"label", platform.label},
                {"environment", platform.environment},
                {"backend", "bubblewrap"},
                {"installed", version.has_value()},
                {"probe_executed", true},
                {"timed_out", run.timed_out},
                {"canary_passed", passes},
                {"version", version ? json(*version) : json(nullptr)},
                {"reason_code", std::move(reason)},
                {"capabilities", std::move(capabilities)}};
}

json build_isolation_document(const json& candidates, std::uint64_t probed_at_ms, std::string_view host_environment) {
    // Points into the caller's array and stays null when no candidate passed. The first passing
    // one wins, so the order of the array decides the selection.
    const json* selected = nullptr;
    for (const json& candidate : candidates) {
        if (json_is_true(json_member(candidate, "canary_passed"))) {
            selected = &candidate;
            break;
        }
    }
    const bool ready = selected != nullptr;
    json capabilities{{"isolation_backend_ready", ready}, {"outbound_network_request_attempted", false}};
    for (const auto& [document_name, candidate_name] : kSelectedFlags) {
        // "ready" is tested before selected is dereferenced, because selected is null without a
        // backend. The row with an empty candidate name takes readiness itself. With no backend
        // all seven flags are therefore false.
        const bool value =
            candidate_name.empty()
                ? ready
                : ready && json_is_true(json_at(*selected, "/capabilities/" + std::string(candidate_name)));
        capabilities[std::string(document_name)] = value;
    }
    json security{{"probe_attempted", true}, {"canary_command_succeeded", ready}};
    for (std::string_view name : kNeverDone) security[std::string(name)] = false;
    json blockers = json::array();
    // The list is never empty: three codes with a backend, four without, the missing backend then
    // coming first.
    if (!ready) blockers.push_back(kBlockerNoBackend);
    for (std::string_view code : kFixedBlockers) blockers.push_back(code);
    return json{{"schema", kIsolationResultSchema},
                {"contract_version", kIsolationContractVersion},
                {"probed_at_ms", probed_at_ms},
                {"host_environment", host_environment},
                {"selected_backend", ready ? (*selected)["id"] : json(nullptr)},
                {"candidates", candidates},
                {"capabilities", std::move(capabilities)},
                {"security", std::move(security)},
                {"readiness",
                 {{"isolation_backend_ready", ready},
                  {"worker_execution_ready", false},
                  {"scientific_eligible", false},
                  {"blockers", std::move(blockers)}}}};
}

// Works as the probe's self-check and as the gate for a document handed in later. Structure is
// tested first, then agreement between the parts, then the digest, so an inconsistent document is
// named as such even if its digest is also wrong.
std::expected<void, std::string> validate_isolation_probe_result(const json& document) {
    using namespace isolation_msg;
    const json* candidates = json_member(document, "candidates");
    if (candidates == nullptr || !candidates->is_array()) return refusal(kCandidatesMissing);
    // One or two matches what a probe produces: the native entry, plus the sandbox platform's
    // entry unless the request declined it.
    if (candidates->empty() || candidates->size() > 2) return refusal(kCandidateCount);
    std::vector<std::string_view> passed;
    for (const json& candidate : *candidates) {
        if (json_is_true(json_member(candidate, "canary_passed"))) {
            // The views point into the document, which outlives this call. A passing candidate
            // without a text id is still counted, as an empty entry; the id loop below then
            // refuses it.
            passed.push_back(json_text(json_member(candidate, "id")).value_or(std::string_view()));
        }
    }
    if (passed.size() > 1) return refusal(kBackendIdentity);
    for (const json& candidate : *candidates) {
        auto id = json_text(json_member(candidate, "id"));
        if (!id || std::ranges::find(kKnownIds, *id) == kKnownIds.end()) return refusal(kBackendIdentity);
    }
    const auto selected = json_text(json_member(document, "selected_backend"));
    const bool ready = selected.has_value();
    // The selection must name a candidate that passed, not just one that is listed. Together with
    // the count below this ties both ways: a null selection beside one passed candidate compares 1
    // with 0 and is refused as misleading.
    const bool selection_consistent = !ready || std::ranges::find(passed, *selected) != passed.end();
    const json* blockers = json_at(document, "/readiness/blockers");
    if (blockers == nullptr || !blockers->is_array()) return refusal(kBlockersMissing);

    bool truthful = json_is_text(json_member(document, "schema"), kIsolationResultSchema) &&
                    passed.size() == (ready ? 1u : 0u) && selection_consistent &&
                    json_is_bool(json_at(document, "/readiness/isolation_backend_ready"), ready) &&
                    json_is_false(json_at(document, "/capabilities/outbound_network_request_attempted")) &&
                    json_is_true(json_at(document, "/security/probe_attempted")) &&
                    json_is_bool(json_at(document, "/security/canary_command_succeeded"), ready) &&
                    json_is_false(json_at(document, "/readiness/worker_execution_ready")) &&
                    json_is_false(json_at(document, "/readiness/scientific_eligible"));
    // All seven flags have to equal readiness. A document with a selected backend but
    // pid_namespace_available false is refused, and so is one without a backend where a flag is
    // true.
    for (const auto& flag : kSelectedFlags) {
        truthful =
            truthful && json_is_bool(json_at(document, "/capabilities/" + std::string(flag.document_name)), ready);
    }
    for (std::string_view name : kNeverDone) {
        truthful = truthful && json_is_false(json_at(document, "/security/" + std::string(name)));
    }
    // Tests presence, not order or position, so the blockers need not be in the order the builder
    // writes.
    for (std::string_view code : kFixedBlockers) truthful = truthful && core::json_array_contains_str(*blockers, code);
    if (!ready) truthful = truthful && core::json_array_contains_str(*blockers, kBlockerNoBackend);
    if (!truthful) return refusal(kMisleading);

    if (!json_is_hex_digest(json_at(document, "/integrity/digest"))) return refusal(kDigestMissing);
    if (!document.is_object()) return refusal(kNotObject);
    if (!core::integrity_matches(document, /*normalize=*/false)) return refusal(kDigestMismatch);
    return {};
}

// The full check runs first, so the selected id is not used from a document whose parts disagree.
// The id is returned as a copy, because the view points into the caller's document.
std::expected<std::string, std::string> require_wsl_bwrap_backend(const json& document) {
    KVH_TRY(validate_isolation_probe_result(document));
    const auto selected = json_text(json_member(document, "selected_backend"));
    if (!selected) return refusal(isolation_msg::kNoBackend);
    // The WSL id is accepted whatever host the document names. Other ids need a host and backend
    // pair that the sandbox layer accepts.
    if (*selected == kWslCandidateId) return std::string(*selected);
    const auto host = json_text(json_member(document, "host_environment"));
    if (host && core::sandbox_pair_accepted(*host, *selected)) return std::string(*selected);
    return refusal(isolation_msg::kNotWsl);
}

// ---- The probe ----

std::expected<ProbeTrialWorksIsolationResult, std::string> probe_isolation_in(
    const fs::path& data_dir, const ProbeTrialWorksIsolationRequest& request,
    const IsolationProbeEndpoints& endpoints) {
    using namespace isolation_msg;
    // Tested before the lock and before the disk is touched, so a bad request leaves an earlier
    // probe folder as it was.
    if (request.schema != kIsolationRequestSchema) return refusal(kContract);
    // A second probe gets kBusy at once instead of waiting. The lock is held until return, so no
    // other call in this process can remove or refill the folder while the canary runs.
    std::unique_lock guard(isolation_probe_guard(), std::try_to_lock);
    if (!guard.owns_lock()) return refusal(kBusy);

    const fs::path probe = data_dir / kIsolationProbeFolder;
    auto state = KVH_TRY_PREFIXED(kFolderUnreadable, core::examine_folder(probe));
    // Must come before the removal below, so that remove_tree is not let loose on a folder that
    // examine_folder did not accept.
    if (state == core::FolderState::untrusted) return refusal(kFolderUntrusted);
    if (state == core::FolderState::plain_folder) {
        KVH_TRY_PREFIXED(kOldProbe, core::remove_tree(probe));
    }
    KVH_TRY_PREFIXED(kCreateProbe, core::ensure_dir(data_dir));
    if (auto made = core::make_new_folder(probe); !made) return refusal(kCreateProbe, made.error().text);
    const fs::path workspace = probe / "workspace";
    if (auto made = core::make_new_folder(workspace); !made) return refusal(kCreateWorkspace, made.error().text);
    if (auto written = core::write_new_file(workspace / "canary-input.txt", kCanaryInputText); !written)
        return refusal(kCanaryInput, core::new_file_fault_text(written.error()));
    // Placed beside the workspace, not in it: the workspace is the path handed to the sandbox, so
    // a change to this file means that the canary reached outside it.
    const fs::path sentinel = probe / "host-sentinel.txt";
    if (auto written = core::write_new_file(sentinel, core::kHostSentinelText); !written)
        return refusal(kSentinel, core::new_file_fault_text(written.error()));

    json candidates = json::array();
    // This entry can never pass, and it is always present. With prefer_wsl false it stands alone,
    // and the result is still a valid document with no backend selected.
    candidates.push_back(unavailable_isolation_candidate(kNativeCandidateId, "Windows natif", "windows_native",
                                                         "no_supported_native_isolation_backend"));
    if (request.prefer_wsl.value_or(true)) {
        const core::SandboxPlatform& platform = core::kSandboxPlatform;
        // Such a path is reported as an unavailable candidate instead of an error, so the caller
        // still gets a sealed answer with its reason.
        if (!core::is_strict_utf8(workspace.native())) {
            candidates.push_back(unavailable_isolation_candidate(platform.backend_id, platform.label,
                                                                 platform.environment, "workspace_path_not_utf8"));
        } else {
            CanaryRun run;
            auto output = core::run_sandbox_script(workspace, isolation_canary_script(), endpoints.time_limit,
                                                   platform.label, endpoints.shell);
            // When the script could not be run, the CanaryRun keeps its defaults and the candidate
            // fails. Output that cannot be decoded becomes empty text, which proves no facts and
            // also fails.
            if (output) {
                run.executed = true;
                run.timed_out = output->timed_out;
                run.exit_code = output->exit_code;
                run.stdout_text = core::decode_command_output(output->stdout_bytes).value_or("");
                run.namespaces_refused = core::sandbox_namespaces_refused(*output);
            }
            // Both facts are read from the host side after the run, not taken from what the canary
            // printed. They have to be gathered before the folder is removed.
            auto written = core::read_sandbox_file(workspace / "canary-output.txt");
            run.workspace_write = written && *written == kCanaryMarker;
            run.sentinel_unchanged = core::host_sentinel_unchanged(sentinel);
            candidates.push_back(judge_canary_run(run, platform));
        }
    }

    json document = build_isolation_document(candidates, core::to_json_u64(core::now_ms()));
    // The check below requires the digest, so the seal comes first. An edit to the document after
    // this point would make the digest stale.
    KVH_TRY(seal_trialworks_integrity(document));
    // A document that fails its own check leaves the folder for inspection.
    KVH_TRY(validate_isolation_probe_result(document));
    (void)core::remove_tree(probe);
    // The folder is already gone here, even if this reading fails. A failed removal is ignored on
    // purpose: the answer is complete, and the next probe clears a leftover folder before it
    // starts.
    return KVH_TRY_PREFIXED(kNotSerializable, read_isolation_result(document));
}

std::expected<ProbeTrialWorksIsolationResult, std::string> probe_trialworks_isolation(
    const ProbeTrialWorksIsolationRequest& request) {
    return probe_isolation_in(core::app_data_dir(), request);
}

}  // namespace korvanta::agent_bench
