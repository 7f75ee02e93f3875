/*
 * Builds plain JSON values from literals with fixed ids and times, and seals the two document
 * types last, so the digest covers the finished content. A router result depends on its workstack:
 * `router_result` copies the plan's id, digest, source key and readiness, so the plan has to be
 * sealed and final before it is passed in. The variant lists start from those same builders.
 * `variants_of` applies each `Change` to a fresh copy of the base and then either seals it again
 * or leaves the old digest in place, which decides whether a content rule or the digest rule
 * answers. Functions share no mutable state; each call returns its own values.
 */
#pragma once
// Workstack and capability router documents as their producers write them,
// sealed with the core's seal (numbers as held), and one variant for each
// rule of validate_workstack_document and validate_router_result, with the
// message that rule answers. Shared by the agent benchmark and workstack
// suites; bin/trialworks_fixtures prints them for the page's tests.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/canonical_json.hpp"

namespace korvanta::test::trialworks {

using nlohmann::json;

// Takes the document by value, so the caller's copy keeps its old state unless the result is
// assigned back. Sealing has to be the last step: a member changed afterwards leaves a stale
// digest, which is exactly what the mismatch variants below rely on.
inline json sealed(json document) {
    // Without normalizing, a float such as 8.0 enters the digest as a float.
    // `router_result_with_whole_float` depends on this to differ from the same document rewritten
    // with 8.
    core::seal_integrity(document, /*normalize=*/false);
    return document;
}

// Reaches the router result through the plan's `workstack_id`, not through this constant, so a
// plan with another id gives a reference that still agrees with it.
inline constexpr const char* kWorkstackId = "ws-5d0c1e7a9b2f4c6d8e0a1b3c";

// A workstack as the composer returns it: plan-only, ready unless told.
inline json workstack(bool ready = true) {
    // An explicit array, because a default json value is null.
    json stages = json::array();
    // Columns are id, role, action and status. The order of the rows is the order of the stages,
    // and `workstack_variants` changes stage 1 (plan) by index.
    const char* rows[][4] = {{"scope", "human_owner", "confirm_scope", "required"},
                             {"plan", "planner", "produce_bounded_plan", "not_started"},
                             {"execute", "worker", "produce_isolated_patch_or_artifact", "not_started"},
                             {"verify", "independent_verifier", "rerun_acceptance_checks", "not_started"},
                             {"approve", "human_owner", "approve_merge_or_delivery", "not_started"}};
    // Only the scope stage gets `enabled` true. The `std::string` around the id makes the
    // comparison one of text; two `const char*` would be compared by address.
    for (const auto& row : rows) {
        stages.push_back(json{{"id", row[0]},
                              {"role", row[1]},
                              {"action", row[2]},
                              {"enabled", std::string(row[0]) == "scope"},
                              {"status", row[3]}});
    }
    // The blocker goes with the count of acceptance checks below: a blocked plan has 0 checks and
    // names `acceptance_checks`, a ready one has 3 and an empty list. Change both together.
    json blockers = ready ? json::array() : json::array({"acceptance_checks"});
    // `ready` touches the status, the check count and the readiness block, but neither
    // `execution_enabled` nor the policy. That is why the blocked plan is still listed as accepted
    // in `workstack_variants`.
    return sealed(json{
        {"schema", "korvanta.workstack.v1"},
        {"contract_version", "2026-07-12"},
        {"workstack_id", kWorkstackId},
        {"created_at_ms", 1783000000000},
        {"status", ready ? "ready_for_human_review" : "blocked"},
        {"execution_enabled", false},
        {"source", {{"type", "board_card"}, {"source_key", "planka:card-1042"}, {"adapter", "planka"}}},
        {"objective",
         {{"title", "Construire le mini-jeu Dezize Dara"},
          {"context_mode", "source_reference"},
          {"context_digest", nullptr},
          {"raw_context_included", false},
          {"acceptance_checks_total", ready ? 3 : 0},
          {"permission_boundaries", json::array({"no_network", "workspace_only"})}}},
        {"readiness", {{"ready", ready}, {"blockers", blockers}, {"human_review_required", true}}},
        {"routing",
         {{"priority", "balanced"},
          {"capability_weights_percent",
           {{"quality", 25}, {"reliability", 25}, {"speed", 20}, {"cost", 15}, {"privacy", 15}}},
          {"worker_assignment", "unassigned"},
          {"brand_locked", false}}},
        {"budget",
         {{"max_workers", 2},
          {"max_attempts_per_stage", 1},
          {"max_duration_seconds", 1800},
          {"max_api_cost_eur", 0},
          {"cloud_allowed", false}}},
        {"stages", stages},
        {"policy",
         {{"plan_only", true},
          {"start_agents", false},
          {"create_worktrees", false},
          {"write_board", false},
          {"publish", false},
          {"merge", false},
          {"human_gate_non_delegable", true}}},
        {"privacy",
         {{"raw_context_included", false},
          {"raw_board_description_included", false},
          {"credentials_included", false},
          {"persisted", false}}},
    });
}

// One coding-agent tool candidate as the router probes it.
inline json tool_candidate(const std::string& id, bool available = true, const std::string& provider = "openai") {
    // Label and executable are cut from the id: "codex-cli:linux_native" gives a label starting
    // with "codex-cli" (up to the colon) and the executable "codex" (up to the first dash). The
    // environment does not follow the id; it is `linux_native` for any id. An unavailable tool has
    // a null version and the evidence status `not_found`, so the three members change together.
    return json{{"id", id},
                {"provider", provider},
                {"label", id.substr(0, id.find(':')) + " · Linux"},
                {"kind", "official_cli"},
                {"environment", "linux_native"},
                {"available", available},
                {"version", available ? json("1.4.2") : json(nullptr)},
                {"executable", id.substr(0, id.find('-'))},
                {"capabilities", json::array({"code", "repository_edit", "tests"})},
                {"access_mode", "vendor_cli"},
                {"cost_mode", "subscription_or_vendor_quota_unknown"},
                {"auth",
                 {{"owner", "vendor_cli"},
                  {"status", "not_inspected"},
                  {"credentials_read_by_korvanta", false},
                  {"quota_verified", false}}},
                {"evidence",
                 {{"kind", "bounded_version_command"},
                  {"status", available ? "version_command_succeeded" : "not_found"},
                  {"timeout_ms", 4000},
                  {"network_request_by_korvanta", false},
                  {"credential_files_read_by_korvanta", false},
                  {"command_path_returned", false}}}};
}

// Three parts split by colons: the kind, the runtime and the model reference. The reference holds
// a colon of its own, so code that takes the id apart must not split at the last one.
inline constexpr const char* kOllamaCandidateId = "local-model:ollama_native:qwen3:0.6b";

// A local Ollama model candidate; `size_gb` as the machine scan gives it.
inline json local_model_candidate(const std::string& id = kOllamaCandidateId, json size_gb = 0.5) {
    // Takes what follows the second colon: in "local-model:ollama_native:qwen3:0.6b" the colons
    // are at 11 and 25, so the model is "qwen3:0.6b" with its own colon kept. With fewer than two
    // colons the search returns npos, adding 1 wraps to 0, and the whole id becomes the model.
    const std::string model = id.substr(id.find(':', id.find(':') + 1) + 1);
    // Environment and label name the native runtime whatever the id says. A caller with a WSL id
    // has to overwrite both, as `local_model_named` in the fixtures program does. `size_gb` keeps
    // the JSON number type it came with.
    return json{{"id", id},
                {"provider", "ollama"},
                {"label", model + " · Ollama natif"},
                {"kind", "local_model"},
                {"environment", "ollama_native"},
                {"available", true},
                {"version", nullptr},
                {"executable", "ollama"},
                {"capabilities", json::array({"code", "local_inference", "privacy_local"})},
                {"access_mode", "local_inference"},
                {"cost_mode", "local_energy"},
                {"auth",
                 {{"owner", "local_runtime"},
                  {"status", "not_required"},
                  {"credentials_read_by_korvanta", false},
                  {"quota_verified", false}}},
                {"evidence",
                 {{"kind", "machine_scan_installed_model"},
                  {"status", "reported_installed"},
                  {"size_gb", std::move(size_gb)},
                  {"network_request_by_korvanta", false},
                  {"credential_files_read_by_korvanta", false},
                  {"command_path_returned", false}}}};
}

// Codex, Claude and Hermes available on the host, and one local model.
inline json default_candidates() {
    // The first three ids are the ones `router_result` assigns, so renaming one here means
    // renaming it there. Position counts too: the `candidate_changed` variant edits entry 0 and
    // relies on it being available.
    return json::array({tool_candidate("codex-cli:linux_native"),
                        tool_candidate("claude-code:linux_native", true, "anthropic"),
                        tool_candidate("hermes-agent:linux_native", true, "nous-research"), local_model_candidate()});
}

inline json assignment(const std::string& role, const std::string& candidate_id) {
    // The label simply repeats the id. `task_execution_started` has to be present and false: the
    // router variants expect a refusal both when it is true and when it is missing.
    return json{{"role", role},
                {"candidate_id", candidate_id},
                {"candidate_label", candidate_id},
                {"score", 80},
                {"confidence", "declared_capability_match"},
                {"reasons", json::array({"capability:code", "evidence:available"})},
                {"task_execution_started", false}};
}

// A plan-only router result for the workstack: the three roles assigned
// (planner Hermes, worker Codex, verifier Claude) and routing complete.
inline json router_result(const json& plan, json candidates = default_candidates(),
                          const std::string& status = "proposal_complete") {
    // Order matters, as the router variants reach the worker as entry 1 and the verifier as entry
    // 2. The ids are fixed and do not follow `candidates`, so a caller passing its own list should
    // keep these three in it. The worker and the verifier must be different candidates.
    json assignments =
        json::array({assignment("planner", "hermes-agent:linux_native"), assignment("worker", "codex-cli:linux_native"),
                     assignment("independent_verifier", "claude-code:linux_native")});
    // Points into `plan` rather than copying, and stays null for a plan without a seal, which then
    // gives a null `integrity_digest`. An `integrity` member must hold a `digest`, because reading
    // a missing key of a const json is undefined.
    const json* digest = plan.contains("integrity") ? &plan["integrity"]["digest"] : nullptr;
    // Only the status "proposal_complete" carries assignments; any other text gives an empty list
    // and all three roles unresolved. `workstack_ready` comes from the plan, not from the status,
    // so a blocked plan needs a matching status from the caller, such as "workstack_blocked".
    // Missing members of the plan fall back to null or false, but the plan itself must be an
    // object, or `value` throws.
    return sealed(json{
        {"schema", "korvanta.capability_router_result.v1"},
        {"contract_version", "2026-07-12"},
        {"router", "korvanta-capability-router-v0"},
        {"generated_at_ms", 1783000005000},
        {"dry_run", true},
        {"execution_started", false},
        {"credentials_read", false},
        {"repository_scanned", false},
        {"repository_modified", false},
        {"network_called", false},
        {"workstack_ref",
         {{"workstack_id", plan.value("workstack_id", json(nullptr))},
          {"integrity_digest", digest ? *digest : json(nullptr)},
          {"source_key", plan.value("/source/source_key"_json_pointer, json(nullptr))}}},
        {"objective_kind", "code"},
        {"candidates", std::move(candidates)},
        {"routing",
         {{"schema", "korvanta.capability_routing.v1"},
          {"status", status},
          {"workstack_ready", plan.value("/readiness/ready"_json_pointer, false)},
          {"assignments", status == "proposal_complete" ? assignments : json::array()},
          {"unresolved_roles",
           status == "proposal_complete" ? json::array() : json::array({"planner", "worker", "independent_verifier"})},
          {"brand_locked", false},
          {"independent_verifier_enforced", true},
          {"selection_basis", "declared_capabilities_and_local_evidence_v1"},
          {"performance_benchmark_used", false},
          {"subscription_quota_verified", false}}},
        {"policy",
         {{"detect_only", true},
          {"start_agents", false},
          {"create_worktrees", false},
          {"write_board", false},
          {"modify_repository", false},
          {"spend_api_credit", false},
          {"publish", false},
          {"merge", false},
          {"human_approval_required_before_execution", true}}},
        {"privacy",
         {{"credential_files_read_by_korvanta", false},
          {"tokens_returned", false},
          {"command_paths_returned", false},
          {"raw_task_context_returned", false},
          {"persisted", false}}},
    });
}

// One document breaking one rule (or, with an empty message, one the check
// accepts) and the message the check answers.
struct Variant {
    // Printed next to the document and message by the fixtures program, so a new name changes what
    // readers of that output see.
    std::string name;
    // The final state, after the change and any new seal; it is to be checked as it is.
    json document;
    std::string message;  // empty: accepted
};

// A change of a sealed document; `reseal` seals it again, so that only the
// rule the change aims at can fail.
struct Change {
    // Becomes the name of the variant, so it should be unique within one list.
    std::string name;
    // Edits the document in place and may replace it whole, even with a value that is not an
    // object. It runs inside `variants_of`, after the list is built, so whatever it captures must
    // live until then.
    std::function<void(json&)> apply;
    bool reseal;
    // Passed on unchanged to the variant; empty means the changed document is still accepted.
    std::string message;
};

// Gives one variant for each change, in the same order.
inline std::vector<Variant> variants_of(const json& base, const std::vector<Change>& changes) {
    std::vector<Variant> out;
    for (const Change& change : changes) {
        // A new copy each time, so changes never add up and their order in the list has no effect
        // on the documents.
        json document = base;
        change.apply(document);
        // The seal is written into an object member, so a document that has become an array is
        // left as it is, even if its change asks for a new seal.
        if (change.reseal && document.is_object()) document = sealed(std::move(document));
        out.push_back({change.name, std::move(document), change.message});
    }
    return out;
}

// The stored digest one character short, or in upper case.
inline void shorten_digest(json& document) {
    // Drops the first character, 64 down to 63. The expected answer is the "absent" message, not
    // the mismatch: a digest of the wrong length counts as no digest at all. The document must
    // already be sealed, as the stored text is read back.
    document["integrity"]["digest"] = document["integrity"]["digest"].get<std::string>().substr(1);
}
inline void upper_case_digest(json& document) {
    std::string digest = document["integrity"]["digest"];
    // The cast to unsigned char is needed because `std::toupper` is undefined for negative values.
    // The length stays 64, so the digest passes as present and then fails the comparison, which is
    // case-sensitive.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    document["integrity"]["digest"] = digest;
}

inline std::vector<Variant> workstack_variants() {
    // Each text is the full expected answer, so it has to equal the validator's message character
    // for character, including its missing accents.
    const std::string contract = "Contrat Vodavarur invalide.";
    const std::string executable = "Le Zuderorire Rerude refuse un Vodavarur executable.";
    const std::string policy = "Politique Vodavarur non compatible avec le mode simulation.";
    const std::string absent = "Empreinte Vodavarur absente.";
    const std::string mismatch = "Empreinte Vodavarur incoherente.";
    // The third member decides which rule is reached. Content changes are sealed again, or the
    // stale digest would also be wrong. The `integrity` and digest cases are not, since a new seal
    // would put a good digest back. Edits such as `priority_changed` keep the old digest on
    // purpose to get the mismatch. `blocked` swaps in a plan with its own seal, and
    // `algorithm_changed` is accepted, so the algorithm's name is neither checked nor covered by
    // the digest.
    std::vector<Change> changes = {
        {"as_composed", [](json&) {}, false, ""},
        {"blocked", [](json& d) { d = workstack(false); }, false, ""},
        {"schema_other_version", [](json& d) { d["schema"] = "korvanta.workstack.v2"; }, true, contract},
        {"schema_missing", [](json& d) { d.erase("schema"); }, true, contract},
        {"not_an_object", [](json& d) { d = json::array({d}); }, false, contract},
        {"execution_enabled_true", [](json& d) { d["execution_enabled"] = true; }, true, executable},
        {"execution_enabled_missing", [](json& d) { d.erase("execution_enabled"); }, true, executable},
        {"execution_enabled_text", [](json& d) { d["execution_enabled"] = "false"; }, true, executable},
        {"policy_missing", [](json& d) { d.erase("policy"); }, true, policy},
        {"policy_flag_missing", [](json& d) { d["policy"].erase("merge"); }, true, policy},
        {"integrity_missing", [](json& d) { d.erase("integrity"); }, false, absent},
        {"digest_63", shorten_digest, false, absent},
        {"digest_65", [](json& d) { d["integrity"]["digest"] = d["integrity"]["digest"].get<std::string>() + "0"; },
         false, absent},
        {"digest_number", [](json& d) { d["integrity"]["digest"] = 7; }, false, absent},
        {"priority_changed", [](json& d) { d["routing"]["priority"] = "speed"; }, false, mismatch},
        {"stage_enabled_changed", [](json& d) { d["stages"][1]["enabled"] = true; }, false, mismatch},
        {"created_at_changed", [](json& d) { d["created_at_ms"] = 1783000000001; }, false, mismatch},
        {"digest_upper_case", upper_case_digest, false, mismatch},
        {"unknown_member_added", [](json& d) { d["extra"] = 1; }, false, mismatch},
        {"algorithm_changed", [](json& d) { d["integrity"]["algorithm"] = "SHA-512"; }, false, ""},
    };
    // Holds both flags that must be true (`plan_only`, `human_gate_non_delegable`) and flags that
    // must be false, which is why the change negates the value instead of setting one.
    for (const char* flag : {"plan_only", "start_agents", "create_worktrees", "write_board", "publish", "merge",
                             "human_gate_non_delegable"}) {
        // `flag` is captured by value because the loop variable is gone by the time the change
        // runs. A name absent from the policy would read as null, and `get<bool>` would throw.
        changes.push_back({std::string("policy_") + flag + "_flipped",
                           [flag](json& d) { d["policy"][flag] = !d["policy"][flag].get<bool>(); }, true, policy});
    }
    // The base is the ready plan; a change that needs the blocked one builds it itself.
    return variants_of(workstack(), changes);
}

inline std::vector<Variant> router_variants() {
    // Contract covers the schema and the top-level run flags, policy the flags inside `policy`.
    // The human approval flag sits in `policy` too but has a message of its own, `gate`.
    const std::string contract = "Contrat Zuderorire Rerude non conforme au mode simulation.";
    const std::string policy = "Politique Zuderorire Rerude non conforme.";
    const std::string gate = "Gate humaine Zuderorire Rerude absente.";
    const std::string assignments = "Affectations Zuderorire Rerude absentes.";
    const std::string started = "Une affectation Zuderorire Rerude a demarre une execution.";
    const std::string distinct = "Le worker et le verificateur doivent rester distincts.";
    const std::string absent = "Empreinte Zuderorire Rerude absente.";
    const std::string mismatch = "Empreinte Zuderorire Rerude incoherente.";
    // The assignments are planner, worker, independent verifier, in this order.
    auto assigned = [](json& d, std::size_t role) -> json& { return d["routing"]["assignments"][role]; };
    // An empty assignment list is accepted, while a missing one or an object is refused. The
    // changes that use `assigned` hold it by reference, so this list must not outlive the
    // function.
    std::vector<Change> changes = {
        {"as_routed", [](json&) {}, false, ""},
        {"not_an_object", [](json& d) { d = json::array({d}); }, false, contract},
        {"schema_other", [](json& d) { d["schema"] = "korvanta.capability_router_result.v2"; }, true, contract},
        {"dry_run_false", [](json& d) { d["dry_run"] = false; }, true, contract},
        {"network_called_missing", [](json& d) { d.erase("network_called"); }, true, contract},
        {"policy_missing", [](json& d) { d.erase("policy"); }, true, policy},
        {"human_gate_missing", [](json& d) { d["policy"].erase("human_approval_required_before_execution"); }, true,
         gate},
        {"human_gate_false", [](json& d) { d["policy"]["human_approval_required_before_execution"] = false; }, true,
         gate},
        {"routing_missing", [](json& d) { d.erase("routing"); }, true, assignments},
        {"assignments_object", [](json& d) { d["routing"]["assignments"] = json::object(); }, true, assignments},
        {"assignments_empty", [](json& d) { d["routing"]["assignments"] = json::array(); }, true, ""},
        {"assignment_started_missing", [&](json& d) { assigned(d, 0).erase("task_execution_started"); }, true, started},
        {"assignment_started_true", [&](json& d) { assigned(d, 1)["task_execution_started"] = true; }, true, started},
        {"worker_and_verifier_without_ids",
         [&](json& d) {
             // With both ids gone the two roles compare as equal and the distinct rule refuses
             // them. Removing only the verifier's id, or the whole verifier entry, is accepted,
             // because nothing then equals the worker's "codex-cli:linux_native".
             assigned(d, 1).erase("candidate_id");
             assigned(d, 2).erase("candidate_id");
         },
         true, distinct},
        {"worker_is_verifier", [&](json& d) { assigned(d, 2)["candidate_id"] = "codex-cli:linux_native"; }, true,
         distinct},
        {"verifier_without_id", [&](json& d) { assigned(d, 2).erase("candidate_id"); }, true, ""},
        {"worker_without_verifier", [](json& d) { d["routing"]["assignments"].erase(2); }, true, ""},
        {"integrity_missing", [](json& d) { d.erase("integrity"); }, false, absent},
        {"digest_63", shorten_digest, false, absent},
        {"digest_upper_case", upper_case_digest, false, mismatch},
        {"candidate_changed", [](json& d) { d["candidates"][0]["available"] = false; }, false, mismatch},
    };
    // These flags are top-level members, so they answer with the contract message; the next loop
    // takes the ones inside `policy`.
    for (const char* flag :
         {"execution_started", "credentials_read", "repository_scanned", "repository_modified", "network_called"}) {
        // Indexing creates a missing key, so a misspelt flag would not fail here: it would add an
        // unknown member and leave the real flag false, and the variant would no longer break its
        // rule.
        changes.push_back({std::string(flag) + "_true", [flag](json& d) { d[flag] = true; }, true, contract});
    }
    // Only flags that the fixture holds as false belong here, since setting one that is already
    // true would change nothing.
    for (const char* flag : {"start_agents", "create_worktrees", "write_board", "modify_repository", "spend_api_credit",
                             "publish", "merge"}) {
        changes.push_back(
            {std::string("policy_") + flag + "_true", [flag](json& d) { d["policy"][flag] = true; }, true, policy});
    }
    // Runs the changes while `assigned` is still alive and returns finished documents that no
    // longer refer to it.
    return variants_of(router_result(workstack()), changes);
}

// A router result whose local model's size is a whole float (8.0): valid as
// the core holds it, but a page's JSON writes it 8, and the digest no
// longer matches.
inline json router_result_with_whole_float(const json& plan) {
    // The same candidates as `default_candidates`, apart from the size, so keep the two lists in
    // step. The argument has to be 8.0: a plain 8 would be held as an integer, which reads the
    // same after a page rewrites it. The default of 0.5 has a fraction and keeps its form either
    // way.
    return router_result(plan, json::array({tool_candidate("codex-cli:linux_native"),
                                            tool_candidate("claude-code:linux_native", true, "anthropic"),
                                            tool_candidate("hermes-agent:linux_native", true, "nous-research"),
                                            local_model_candidate(kOllamaCandidateId, 8.0)}));
}

}  // namespace korvanta::test::trialworks
