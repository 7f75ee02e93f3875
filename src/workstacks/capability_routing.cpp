/*
 * Turns one workstack request into a sealed JSON proposal that names a candidate for each role, or
 * lists the role as unresolved. The request is checked and its local models become candidates,
 * which join the probed tools in one list sorted by id. Each role then scores that list against a
 * fixed table of capabilities and takes the best entry, and the worker's candidate is barred from
 * the verifier role. The command checks the request before it probes, and the evaluation checks it
 * again because it can also be called on its own.
 */
#include "workstacks/capability_routing.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/canonical_json.hpp"
#include "core/json_records.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "workstacks/agent_cli_probes.hpp"
#include "workstacks/workstack_composer.hpp"

namespace korvanta::workstacks {

using nlohmann::json;

namespace {

// The accepted objective kinds, and each has a worker row in the table below. A kind added here
// without such a row would leave the worker role without a requirement, and so unresolved.
constexpr std::string_view kObjectives[] = {"general", "code", "audit", "writing", "research"};
constexpr std::size_t kMaxModelRefBytes = 256;
constexpr double kMaxModelSizeGb = 10000;

// One row of the routing table. Declaring any one of `eligible` lets a candidate in, and each
// declared entry of `scored` then adds points. The two lists may differ: "orchestration" opens the
// planner role but is not in its scored list.
struct RoleRequirement {
    std::string_view role;
    std::string_view objective;  // empty: any
    std::vector<std::string_view> eligible;
    std::vector<std::string_view> scored;
};

const std::vector<RoleRequirement>& role_requirements() {
    // Built once and kept for the life of the program, so the row pointers handed out by
    // requirement_for stay valid.
    static const std::vector<RoleRequirement> table = {
        {"planner", "", {"planning", "orchestration"}, {"planning", "analysis"}},
        {"worker", "code", {"code"}, {"code", "repository_edit", "tests"}},
        {"worker", "audit", {"audit"}, {"audit", "analysis", "tests"}},
        {"worker", "writing", {"writing"}, {"writing", "analysis"}},
        {"worker", "research", {"research"}, {"research", "analysis", "writing"}},
        {"worker", "general", {"analysis"}, {"analysis", "writing"}},
        {"independent_verifier", "", {"audit", "tests"}, {"audit", "tests", "analysis"}},
    };
    return table;
}

const RoleRequirement* requirement_for(std::string_view role, std::string_view objective) {
    // Only worker rows depend on the objective, so only that role needs the fallback. Requests
    // with an unknown objective are refused earlier; this serves direct calls to
    // score_role_candidate.
    if (role == "worker" && std::ranges::find(kObjectives, objective) == std::end(kObjectives)) objective = "general";
    for (const RoleRequirement& row : role_requirements()) {
        // The first matching row wins. A row with an empty objective would hide later rows of the
        // same role, so put a general row after the specific ones.
        if (row.role == role && (row.objective.empty() || row.objective == objective)) return &row;
    }
    return nullptr;
}

bool declares(const CapabilityCandidate& candidate, std::string_view capability) {
    return std::ranges::find(candidate.capabilities, capability) != candidate.capabilities.end();
}

// Accepts names such as "library/qwen2.5-coder:7b" and refuses "/x", "a//b" and "a/../b". The
// reference goes into the candidate's id and label, so it is held to a short, plain ASCII form.
bool model_ref_is_valid(std::string_view ref) {
    if (ref.empty() || ref.size() > kMaxModelRefBytes || ref.front() == '/') return false;
    if (ref.find("..") != std::string_view::npos || ref.find("//") != std::string_view::npos) return false;
    return std::ranges::all_of(ref, [](char c) {
        // Explicit ranges keep the test independent of the locale and refuse every byte outside
        // ASCII.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return alnum || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    });
}

struct LocalRuntime {
    std::string_view id;
    std::string_view label;
};

LocalRuntime local_runtime(const std::optional<std::string>& runtime) {
    // Case and outer white space do not matter: " WSL " is read as "wsl". An absent or unknown
    // runtime is not an error and falls to the native one below.
    const std::string value = runtime ? core::ascii_lower(core::trim_unicode_white_space(*runtime)) : std::string();
    if (value == "wsl" || value == "ollama-wsl" || value == "wsl_default") return {"ollama_wsl", "Ollama WSL"};
    return {"ollama_native", "Ollama natif"};
}

// Highest score first, equal scores by candidate id (ids are unique, so the
// order is total and a plain sort is stable enough).
void sort_entries(std::vector<ScoredEntry>& entries) {
    std::ranges::sort(entries, [](const ScoredEntry& a, const ScoredEntry& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.candidate->id < b.candidate->id;
    });
}

json workstack_ref(const json& workstack) {
    return json{{"workstack_id", core::json_copy_or_null(core::json_at(workstack, "/workstack_id"))},
                {"integrity_digest", core::json_copy_or_null(core::json_at(workstack, "/integrity/digest"))},
                {"source_key", core::json_copy_or_null(core::json_at(workstack, "/source/source_key"))}};
}

// Constants that no request can alter. They are part of the sealed document, so changing one also
// changes what is sealed.
json routing_policy() {
    return json{{"detect_only", true},
                {"start_agents", false},
                {"create_worktrees", false},
                {"write_board", false},
                {"modify_repository", false},
                {"spend_api_credit", false},
                {"publish", false},
                {"merge", false},
                {"human_approval_required_before_execution", true}};
}

json routing_privacy() {
    return json{{"credential_files_read_by_korvanta", false},
                {"tokens_returned", false},
                {"command_paths_returned", false},
                {"raw_task_context_returned", false},
                {"persisted", false}};
}

}  // namespace

std::vector<std::string> local_model_capabilities(std::string_view model_ref) {
    std::vector<std::string> out = {"analysis", "local_inference", "privacy_local", "writing"};
    const std::string lower = core::ascii_lower(model_ref);
    // The needle may stand anywhere in the reference, including a namespace before the slash.
    auto holds = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    // One test for the whole family, so "Qwen2.5-Coder:7b" gets "code" once although two needles
    // match. Its sorted list is analysis, code, local_inference, privacy_local, writing.
    if (holds("coder") || holds("codellama") || holds("deepseek") || holds("qwen")) out.emplace_back("code");
    if (holds("hermes")) {
        out.emplace_back("orchestration");
        out.emplace_back("planning");
    }
    std::ranges::sort(out);
    return out;
}

// Builds the candidate from the request's own entry, without asking the runtime anything. The
// caller must have checked the reference and the size and made the id unique.
CapabilityCandidate router_candidate_facts(std::string id, std::string_view model_ref, std::string_view runtime_id,
                                           std::string_view runtime_label, const LocalModelCapabilityInput& entry) {
    CapabilityCandidate c;
    c.id = std::move(id);
    c.provider = "ollama";
    c.label = std::string(model_ref) + " \u00b7 " + std::string(runtime_label);
    c.kind = "local_model";
    c.environment = std::string(runtime_id);
    // Being listed as installed is all the evidence there is, and the evidence block below says
    // just that. score_role_candidate drops candidates that are not available.
    c.available = true;
    c.executable = "ollama";
    c.capabilities = local_model_capabilities(model_ref);
    // score_role_candidate compares this exact text to decide who gets the local bonuses, so the
    // two must change together.
    c.access_mode = "local_inference";
    c.cost_mode = "local_energy";
    c.auth = json{{"owner", "local_runtime"},
                  {"status", "not_required"},
                  {"credentials_read_by_korvanta", false},
                  {"quota_verified", false}};
    c.evidence = json{{"kind", "machine_scan_installed_model"},
                      {"status", "reported_installed"},
                      {"size_gb", entry.size_gb ? json(*entry.size_gb) : json(nullptr)},
                      {"network_request_by_korvanta", false},
                      {"credential_files_read_by_korvanta", false},
                      {"command_path_returned", false}};
    return c;
}

// Adds 20 per scored capability, then the role and priority bonuses, then 5. A local model with
// "code" but neither "repository_edit" nor "tests", as worker for "code" under "privacy", gets 20
// + 25 + 5 = 50; under "cost" it gets 20 + 20 + 5 = 45.
std::optional<ScoredEntry> score_role_candidate(std::string_view role, std::string_view objective,
                                                std::string_view priority, const CapabilityCandidate& candidate) {
    if (!candidate.available) return std::nullopt;
    const RoleRequirement* row = requirement_for(role, objective);
    // Eligibility comes before points: a candidate with only "analysis" is no planner, although
    // "analysis" would score for that role.
    if (row == nullptr || std::ranges::none_of(row->eligible, [&](auto cap) { return declares(candidate, cap); })) {
        return std::nullopt;
    }
    // The entry points at the caller's candidate and does not own it, so the candidate must
    // neither move nor be destroyed while the entry is in use.
    ScoredEntry entry{.candidate = &candidate};
    std::vector<std::string> matched;
    // Walking the row and not the candidate keeps the matches in table order, whatever order the
    // candidate declares them in.
    for (std::string_view capability : row->scored) {
        if (!declares(candidate, capability)) continue;
        entry.score += 20;
        matched.emplace_back(capability);
    }
    entry.reasons = capability_reason_texts(matched);
    // Comes on top of the table's points. A planner with "orchestration" alone scores 0 + 12 + 5 =
    // 17, while one with "planning", "analysis" and "orchestration" scores 40 + 12 + 5 = 57.
    if (role == "planner" && declares(candidate, "orchestration")) {
        entry.score += 12;
        entry.reasons.emplace_back("role:orchestration");
    }
    const bool local = candidate.access_mode == "local_inference";
    // Under "privacy" a candidate that is not local gets no bonus but stays in the running.
    // Priorities other than "privacy" and "cost" add nothing here.
    if (priority == "privacy" && local) {
        entry.score += 25;
        entry.reasons.emplace_back("priority:privacy_local");
    } else if (priority == "cost") {
        entry.score += local ? 20 : 8;
        entry.reasons.emplace_back(local ? "priority:local_energy" : "priority:existing_cli_quota_unknown");
    }
    // Everyone who gets this far receives the same 5, so it does not change the ranking.
    entry.score += 5;
    entry.reasons.emplace_back("evidence:available");
    return entry;
}

namespace {

// What the request's own rules give: the objective, the priority and the
// local candidates (in id order, the first entry of an id kept).
struct RoutingInputs {
    std::string objective = "general";
    std::string priority = "balanced";
    std::vector<CapabilityCandidate> local;
};

// Checks the request and builds the inputs in one pass, stopping at the first broken rule. It
// changes nothing outside its result, so the command can run it before probing and again when
// routing.
std::expected<RoutingInputs, std::string> routing_inputs(const RouteWorkstackCapabilitiesRequest& request) {
    using namespace routing_msg;
    if (request.schema != kRouterRequestSchema) return std::unexpected(std::string(kContract));
    KVH_TRY(validate_workstack_document(request.workstack));
    RoutingInputs inputs;
    if (request.objective_kind) {
        // Only an absent objective keeps the default. One that is given but blank becomes empty
        // after the trim and is refused.
        inputs.objective = core::ascii_lower(core::trim_unicode_white_space(*request.objective_kind));
        if (std::ranges::find(kObjectives, inputs.objective) == std::end(kObjectives)) {
            return std::unexpected(std::string(kObjective));
        }
    }
    // A missing priority or one that is not a string keeps "balanced". A string must match a known
    // priority as written, with no trimming or lowering here, unlike the objective.
    if (const json* given = core::json_at(request.workstack, "/routing/priority");
        given != nullptr && given->is_string()) {
        inputs.priority = given->get<std::string>();
        if (!is_workstack_priority(inputs.priority)) return std::unexpected(std::string(msg::kPriority));
    }
    static const std::vector<LocalModelCapabilityInput> kNone;
    const std::vector<LocalModelCapabilityInput>& models = request.installed_models ? *request.installed_models : kNone;
    // Counts the entries as sent, duplicates included, and does so before the loop, which compares
    // each new id with those already kept.
    if (models.size() > kMaxLocalModels) return std::unexpected(std::string(kTooManyModels));
    for (const LocalModelCapabilityInput& entry : models) {
        const std::string_view ref = core::trim_unicode_white_space(entry.model_ref);
        if (!model_ref_is_valid(ref)) return std::unexpected(std::string(kModelRef));
        // The size is optional. When given, both ends of the range are allowed: 0 and 10000 pass,
        // -1 does not.
        if (entry.size_gb &&
            !(std::isfinite(*entry.size_gb) && *entry.size_gb >= 0 && *entry.size_gb <= kMaxModelSizeGb)) {
            return std::unexpected(std::string(kModelSize));
        }
        const LocalRuntime runtime = local_runtime(entry.runtime);
        // The runtime is part of the id, so one model under both runtimes gives two candidates,
        // such as "local-model:ollama_native:qwen3:8b" and "local-model:ollama_wsl:qwen3:8b". The
        // spellings "wsl" and "ollama-wsl" lead to the same id, and the first entry is kept.
        std::string id = "local-model:" + std::string(runtime.id) + ":" + std::string(ref);
        if (std::ranges::none_of(inputs.local, [&](const CapabilityCandidate& c) { return c.id == id; })) {
            inputs.local.push_back(router_candidate_facts(std::move(id), ref, runtime.id, runtime.label, entry));
        }
    }
    return inputs;
}

}  // namespace

std::expected<void, std::string> check_route_request(const RouteWorkstackCapabilitiesRequest& request) {
    KVH_TRY(routing_inputs(request));
    return {};
}

std::expected<CapabilityRouterResult, std::string> evaluate_capability_routing(
    RouteWorkstackCapabilitiesRequest request, std::vector<CapabilityCandidate> probes, std::uint64_t now_ms) {
    using namespace routing_msg;
    RoutingInputs inputs = KVH_TRY(routing_inputs(request));
    const std::string& objective = inputs.objective;
    const std::string& priority = inputs.priority;
    std::vector<CapabilityCandidate> candidates = std::move(probes);
    std::ranges::move(inputs.local, std::back_inserter(candidates));
    // Sort before any scoring: the entries hold pointers into this vector, which must not be
    // reordered afterwards. The sort also gives the document's candidate list a fixed order.
    std::ranges::sort(candidates, {}, &CapabilityCandidate::id);  // ids are unique

    // Anything but a JSON true counts as not ready, including a missing value or the string
    // "true".
    const json* ready_value = core::json_at(request.workstack, "/readiness/ready");
    const bool ready = ready_value != nullptr && ready_value->is_boolean() && ready_value->get<bool>();
    json assignments = json::array();
    json unresolved = json::array();
    std::string worker_id;
    for (std::string_view role : kRoles) {
        // A workstack that is not ready gets no scoring: all roles end up unresolved and the
        // status stays "workstack_blocked", but the candidates are still listed.
        if (!ready) {
            unresolved.push_back(role);
            continue;
        }
        std::vector<ScoredEntry> entries;
        for (const CapabilityCandidate& candidate : candidates) {
            if (auto scored = score_role_candidate(role, objective, priority, candidate))
                entries.push_back(std::move(*scored));
        }
        sort_entries(entries);
        // This relies on kRoles placing the worker before the verifier. If one tool alone fits
        // both, it becomes the worker, the verifier stays unresolved and the status is
        // "proposal_partial". With no worker chosen, nothing is removed. The planner is not
        // compared with either.
        if (role == "independent_verifier" && !worker_id.empty()) {
            std::erase_if(entries, [&](const ScoredEntry& e) { return e.candidate->id == worker_id; });
        }
        if (entries.empty()) {
            unresolved.push_back(role);
            continue;
        }
        const ScoredEntry& best = entries.front();
        if (role == "worker") worker_id = best.candidate->id;
        assignments.push_back(role_assignment_value({.role = std::string(role),
                                                     .candidate_id = best.candidate->id,
                                                     .candidate_label = best.candidate->label,
                                                     .score = best.score,
                                                     .confidence = "declared_capability_match",
                                                     .reasons = best.reasons,
                                                     .task_execution_started = false}));
    }
    std::string status = "workstack_blocked";
    if (ready) {
        // Read before both arrays are moved into the document. No assignment at all takes
        // precedence; after that, a single unresolved role is enough to make the proposal partial.
        status = assignments.empty()  ? "no_eligible_capability"
                 : unresolved.empty() ? "proposal_complete"
                                      : "proposal_partial";
    }

    json candidate_values = json::array();
    for (const CapabilityCandidate& candidate : candidates) candidate_values.push_back(candidate_value(candidate));
    json document = {{"schema", kRouterResultSchema},
                     {"contract_version", kRouterContractVersion},
                     {"router", kRouterName},
                     {"generated_at_ms", now_ms},
                     {"dry_run", true},
                     {"execution_started", false},
                     {"credentials_read", false},
                     {"repository_scanned", false},
                     {"repository_modified", false},
                     {"network_called", false},
                     {"workstack_ref", workstack_ref(request.workstack)},
                     {"objective_kind", objective},
                     {"candidates", std::move(candidate_values)},
                     {"routing",
                      {{"schema", kRoutingSchema},
                       {"status", status},
                       {"workstack_ready", ready},
                       {"assignments", std::move(assignments)},
                       {"unresolved_roles", std::move(unresolved)},
                       {"brand_locked", false},
                       {"independent_verifier_enforced", true},
                       {"selection_basis", "declared_capabilities_and_local_evidence_v1"},
                       {"performance_benchmark_used", false},
                       {"subscription_quota_verified", false}}},
                     {"policy", routing_policy()},
                     {"privacy", routing_privacy()}};
    // Whole sizes are held as integers before the digest: the page's JSON
    // reading writes 8.0 back as 8, and the digest must survive it.
    core::seal_integrity(document, true);
    // The typed result is read back from the sealed document, so the document must not be changed
    // after the seal. A document the reader refuses becomes an error with the prefix, not a
    // result.
    return KVH_TRY_PREFIXED(kResultInvalid, read_router_result(document));
}

std::chrono::seconds probe_time_limit(const std::optional<std::uint64_t>& timeout_seconds) {
    if (!timeout_seconds) return std::chrono::seconds(4);
    // Clamped as an unsigned number before it becomes a duration, so a huge value cannot overflow:
    // 0 gives 2 seconds, 60 gives 8.
    return std::chrono::seconds(std::clamp<std::uint64_t>(*timeout_seconds, 2, 8));
}

std::expected<nlohmann::ordered_json, std::string> route_workstack_capabilities_with(
    RouteWorkstackCapabilitiesRequest request, const ProbeRun& probe) {
    // The request's own rules first: a refused request starts no process.
    KVH_TRY(check_route_request(request));
    const bool include_wsl = request.include_wsl.value_or(true);
    const std::chrono::seconds limit = probe_time_limit(request.timeout_seconds);
    auto outcome = core::TaskRuntime::instance().block_on([&] { return probe(include_wsl, limit); });
    // Two layers can fail, the job itself and the probe inside it. Both give the same message, and
    // the probe's own error text is not passed on.
    if (!outcome || !*outcome) return std::unexpected(std::string(routing_msg::kDetectionInterrupted));
    // The request is moved only here, after the check and the probe settings have read it.
    const CapabilityRouterResult result = KVH_TRY(
        evaluate_capability_routing(std::move(request), std::move(**outcome), core::to_json_u64(core::now_ms())));
    return to_json(result);
}

std::expected<nlohmann::ordered_json, std::string> route_workstack_capabilities(
    RouteWorkstackCapabilitiesRequest request) {
    return route_workstack_capabilities_with(std::move(request), [](bool include_wsl, std::chrono::seconds limit) {
        return probe_agent_clis(include_wsl, limit);
    });
}

}  // namespace korvanta::workstacks
