/*
 * Answers the lane's five tool calls. call_lane_tool picks a handler by tool name and turns its
 * view into a result or its message into a ToolError. The three preparations share
 * prepare_local_action, which copies what it needs from the session under the mutex, releases it,
 * builds and hashes a plan from those copies, then locks again to append the request. Reading and
 * cancelling find their record and build its view under a single lock. Plans come from the frozen
 * snapshot, so preparing one neither installs, runs nor writes anything.
 */
#include "action_lane/lane_tools.hpp"

#include <mutex>
#include <set>

#include "action_lane/lane_clock.hpp"
#include "action_lane/lane_protocol.hpp"
#include "action_lane/lane_state.hpp"
#include "action_lane/public_handoff.hpp"
#include "core/canonical_json.hpp"
#include "core/json_records.hpp"
#include "core/random_token.hpp"
#include "core/try.hpp"
#include "core/text.hpp"
#include "model_runtime/model_names.hpp"

namespace korvanta::action_lane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The std::unexpected converts to the return type of whichever function returns it, so functions
// with different value types can share this helper.
std::unexpected<std::string> tool_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

// An absent estimate becomes an explicit null, so the plan keeps the same members whether or not
// the snapshot knew the figure.
json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// Shared by the three plans, so a change here alters the digest of each new plan.
json consent_block() {
    return {
        {"human_required", true}, {"client_cannot_approve", true}, {"capability_ttl_seconds", 120}, {"one_use", true}};
}

// A plan assembled as a sorted value, kept in that order.
ordered_json sorted_plan(json plan) { return ordered_json(std::move(plan)); }

// The plan with the binding at its place in byte order; the binding keeps
// its declared order.
ordered_json with_binding(const ordered_json& plan, ordered_json binding) {
    ordered_json out = ordered_json::object();
    bool placed = false;
    for (const auto& [key, value] : plan.items()) {
        // The binding goes in just before the first greater key. "preflight" sorts below
        // "public_handoff" and "schema" above it, so in the three plans built here it lands right
        // before "schema".
        if (!placed && key > "public_handoff") {
            out["public_handoff"] = binding;
            placed = true;
        }
        out[key] = value;
    }
    // Covers a plan with no key greater than "public_handoff", where the loop ends without placing
    // the binding.
    if (!placed) out["public_handoff"] = std::move(binding);
    return out;
}

// The plan and the stored request carry the action, while the relay is checked against the
// workflow. The two differ for a benchmark: "benchmark_model" against "run_benchmark".
struct ToolAction {
    std::string_view action;
    std::string_view workflow;
};

// Depends on the order of kLaneToolNames: positions 0 to 2 are the preparations, and
// call_lane_tool uses 3 for the read and 4 for the cancel. Reordering that list would send calls
// to the wrong handler.
std::optional<ToolAction> action_of_tool(std::string_view tool) {
    if (tool == kLaneToolNames[0]) return ToolAction{"install_model", "install_model"};
    if (tool == kLaneToolNames[1]) return ToolAction{"benchmark_model", "run_benchmark"};
    if (tool == kLaneToolNames[2]) return ToolAction{"export_report", "export_report"};
    return std::nullopt;
}

// The session under the lock, or the message of its absence.
std::expected<LaneSession*, std::string> session_for(LaneState& state, std::string_view session_id) {
    // The returned pointer leads into the shared state, so it may be used only while the caller
    // still holds the mutex. Expiry is not looked at here; prepare_local_action compares it
    // itself.
    if (!state.session) return tool_refusal(kLaneStopped);
    if (state.session->session_id != session_id) return tool_refusal("Session Action Lane invalide.");
    return &*state.session;
}

// The pointer refers to an element of the vector, so it must not outlive the lock: a later
// push_back may move the elements.
LocalActionRequest* find_request(LaneSession& session, std::string_view request_id) {
    for (LocalActionRequest& request : session.requests) {
        if (request.request_id == request_id) return &request;
    }
    return nullptr;
}

}  // namespace

// Checks names only, not types or missing members. Callers first make sure that the value is an
// object, as items() would otherwise yield something other than member names.
std::expected<void, std::string> check_plan_arguments(const json& arguments,
                                                      std::initializer_list<std::string_view> allowed) {
    // nlohmann's object keeps its names in byte order.
    for (const auto& [key, value] : arguments.items()) {
        bool known = false;
        for (std::string_view name : allowed) known = known || key == name;
        if (!known) return tool_refusal("Argument non autorise dans le plan Action Lane.");
    }
    return {};
}

// Succeeds only when exactly one snapshot entry fits. If a model is listed under both "native" and
// "wsl", a call without a runtime counts two matches and is refused, while one asking for "wsl"
// counts one.
std::expected<ActionModelSnapshot, std::string> resolve_snapshot_model(
    const json& arguments, const std::map<std::string, ActionModelSnapshot>& models, bool installed_only) {
    const auto model = arguments.find("model");
    if (model == arguments.end() || !model->is_string()) return tool_refusal("Modele requis.");
    const std::string name = KVH_TRY(model_runtime::validate_ollama_model_name(model->get_ref<const std::string&>()));
    std::optional<std::string> runtime;
    if (const auto asked = arguments.find("runtime"); asked != arguments.end() && asked->is_string()) {
        runtime = KVH_TRY(normalize_lane_runtime(asked->get_ref<const std::string&>()));
    }
    const ActionModelSnapshot* found = nullptr;
    std::size_t matches = 0;
    for (const auto& [key, entry] : models) {
        if (!core::iequals_ascii(entry.model, name)) continue;
        if (runtime && entry.runtime != *runtime) continue;
        // With installed_only an uninstalled entry does not count, so a model installed in just
        // one of two runtimes resolves without naming the runtime.
        if (installed_only && !entry.installed) continue;
        found = &entry;
        ++matches;
    }
    if (matches == 0) return tool_refusal("Modele absent du snapshot autorise par l'application.");
    if (matches > 1) return tool_refusal("Runtime requis car ce modele existe dans plusieurs runtimes.");
    // Returned by value, so the result does not depend on the lifetime of the caller's map.
    return *found;
}

// Live facts such as runtime_ready and storage_free_gb are null because preparing probes nothing;
// the three size figures come from the snapshot. snapshot_model_installed can be a constant false
// because prepare_local_action refuses installed entries before calling this.
ordered_json install_model_plan(const ActionModelSnapshot& entry) {
    return sorted_plan({
        {"schema", kPlanSchema},
        {"contract_version", kLaneContractVersion},
        {"action", "install_model"},
        {"target", {{"model", entry.model}, {"runtime", entry.runtime}}},
        {"preflight",
         {{"snapshot_source", "frozen_at_lane_start"},
          {"snapshot_model_installed", false},
          {"live_probes_run_during_prepare", false},
          {"native_preflight_required_before_execution", true},
          {"runtime_ready", nullptr},
          {"model_already_installed", nullptr},
          {"storage_free_gb", nullptr},
          {"storage_scope", nullptr},
          {"storage_source", nullptr},
          {"storage_path_exposed", false},
          {"estimated_download_gb", optional_number(entry.estimated_download_gb)},
          {"estimated_upper_gb", optional_number(entry.estimated_upper_gb)},
          {"required_free_gb", optional_number(entry.required_free_gb)},
          {"storage_warning", true}}},
        {"effects", json::array({"download_model_layers", "write_ollama_model_store"})},
        {"limits",
         {{"timeout_seconds", 1800},
          {"shell_exposed", false},
          {"arbitrary_url_exposed", false},
          {"arbitrary_path_exposed", false}}},
        {"consent", consent_block()},
    });
}

// snapshot_model_installed is a constant true because prepare_local_action resolves benchmark
// entries with installed_only set. The time-out is the entry's own, or 45 seconds when it has
// none.
ordered_json benchmark_model_plan(const ActionModelSnapshot& entry) {
    return sorted_plan({
        {"schema", kPlanSchema},
        {"contract_version", kLaneContractVersion},
        {"action", "benchmark_model"},
        {"target",
         {{"model", entry.model},
          {"runtime", entry.runtime},
          {"protocol", kBenchmarkProtocol},
          {"prompt_profile", "fixed_short_french_v1"}}},
        {"preflight",
         {{"snapshot_source", "frozen_at_lane_start"},
          {"snapshot_model_installed", true},
          {"live_probes_run_during_prepare", false},
          {"native_installed_check_required_before_execution", true}}},
        {"effects", json::array({"load_model", "run_fixed_benchmark", "measure_generation"})},
        {"limits",
         {{"timeout_seconds", entry.benchmark_timeout_seconds.value_or(kDefaultBenchmarkTimeoutSeconds)},
          {"downloads", 0},
          {"prompt_from_client", false},
          {"raw_output_returned_to_client", false}}},
        {"consent", consent_block()},
    });
}

// The report text stays out of the plan, which ties itself to it through the SHA-256 and the size.
// That size is in bytes, so an "é" in UTF-8 counts as two.
ordered_json export_report_plan(const FrozenExportSnapshot& report) {
    return sorted_plan({
        {"schema", kPlanSchema},
        {"contract_version", kLaneContractVersion},
        {"action", "export_report"},
        {"target",
         {{"format", report.format},
          {"filename", report.filename},
          {"destination", report.destination},
          {"content_sha256", report.content_sha256}}},
        {"effects", json::array({"write_one_markdown_file"})},
        {"limits",
         {{"bytes", report.content.size()},
          {"destination_chosen_in_app", true},
          {"path_from_client", false},
          {"content_from_client", false}}},
        {"consent", consent_block()},
    });
}

// Works in two locked phases with the validation and plan building between them, so other users of
// the session are not held up meanwhile. The second phase must repeat the session checks because
// the lane may have stopped or changed in the gap.
std::expected<LocalActionRequestView, std::string> prepare_local_action(std::string_view session_id,
                                                                        std::string_view tool, const json& arguments) {
    if (!arguments.is_object()) return tool_refusal("Arguments d'action requis.");
    const auto kind = action_of_tool(tool);
    if (!kind) return tool_refusal("Unknown Action Lane tool: " + core::echoed_text(tool));
    LaneState& state = action_lane_state();
    // Copies, not references: the session they come from may be gone once the lock is released.
    std::string client_id, client_label;
    std::map<std::string, ActionModelSnapshot> models;
    std::optional<FrozenExportSnapshot> report;
    {
        std::lock_guard lock(state.mutex);
        if (!state.session) return tool_refusal(kLaneStopped);
        const LaneSession& session = *state.session;
        // The expiry instant itself already counts as expired.
        if (session.session_id != session_id || lane_now_ms() >= session.expires_at_ms) {
            return tool_refusal("Session Action Lane invalide ou expiree.");
        }
        if (session.requests.size() >= kMaxLaneRequests) return tool_refusal("File Action Lane pleine.");
        client_id = session.client_id;
        client_label = session.client_label;
        models = session.allowed_models;
        report = session.export_snapshot;
    }
    // One reading serves both the relay's time checks and the creation and update times of the
    // request.
    const core::u128 now = lane_now_ms();
    const auto relay_member = arguments.find("public_handoff");
    // An absent member is passed as a null pointer and yields no binding. A member that is present
    // with the JSON value null is still passed on, and is refused for not being an object.
    const auto binding = KVH_TRY(
        validate_public_relay(relay_member == arguments.end() ? nullptr : &*relay_member, kind->workflow, tool, now));

    ordered_json plan;
    if (kind->action == "export_report") {
        KVH_TRY(check_plan_arguments(arguments, {"format", "public_handoff"}));
        // Leaving the format out is accepted, since the plan takes its format from the frozen
        // report and not from the call.
        if (const auto format = arguments.find("format");
            format != arguments.end() && format->is_string() && format->get_ref<const std::string&>() != "markdown") {
            return tool_refusal("Seul le format markdown est autorise en v0.");
        }
        if (!report) return tool_refusal("Aucun rapport fige dans l'application.");
        plan = export_report_plan(*report);
    } else {
        KVH_TRY(check_plan_arguments(arguments, {"model", "runtime", "public_handoff"}));
        const bool benchmark = kind->action == "benchmark_model";
        // The flag doubles as installed_only: a benchmark needs an installed model. An install
        // looks through all entries, so that an installed one gets its own message below.
        const ActionModelSnapshot entry = KVH_TRY(resolve_snapshot_model(arguments, models, benchmark));
        // Compared with the resolved snapshot name, so a relay made for one model cannot accompany
        // a plan for another.
        if (binding) KVH_TRY(check_relay_target(*binding, entry.model));
        if (!benchmark && entry.installed)
            return tool_refusal("Ce modele etait deja installe dans le snapshot fige au demarrage.");
        plan = benchmark ? benchmark_model_plan(entry) : install_model_plan(entry);
    }
    // Must come before the digest is taken, so that plan_sha256 covers the binding too.
    if (binding) plan = with_binding(plan, serialize_public_handoff_binding(*binding));

    LocalActionRequest request;
    request.plan_sha256 = core::canonical_json_digest(plan);
    request.request_id = "larq-" + core::random_hex(12);
    request.session_id = std::string(session_id);
    request.client_id = std::move(client_id);
    request.client_label = std::move(client_label);
    request.action = std::string(kind->action);
    request.state = kStateAwaitingHuman;
    request.created_at_ms = now;
    request.updated_at_ms = now;
    request.plan = std::move(plan);
    request.human_decision = "not_recorded";
    request.decision_channel = "none";
    request.execution_confirmation_channel = "none";
    // Built while the request is still whole; further down it is moved into the session.
    LocalActionRequestView view = build_local_action_request(request);

    std::lock_guard lock(state.mutex);
    if (!state.session) return tool_refusal(kLaneStopped);
    // A different session id means that the lane was restarted in between. The prepared request is
    // then dropped and nothing is stored.
    if (state.session->session_id != session_id || lane_now_ms() >= state.session->expires_at_ms) {
        return tool_refusal("Session Action Lane remplacee pendant le preflight.");
    }
    state.session->requests.push_back(std::move(request));
    return view;
}

std::expected<std::string, std::string> parse_request_id_argument(const json& arguments) {
    if (!arguments.is_object()) return tool_refusal("Arguments requis.");
    KVH_TRY(check_plan_arguments(arguments, {"request_id"}));
    const auto id = arguments.find("request_id");
    // A missing or non-string id becomes an empty text, which the identifier check refuses because
    // it wants at least one byte.
    const std::string text = id != arguments.end() && id->is_string() ? id->get<std::string>() : std::string();
    return check_lane_identifier(text, "Identifiant de demande");
}

std::expected<LocalActionRequestView, std::string> get_local_action_request(std::string_view session_id,
                                                                            std::string_view request_id) {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    LaneSession* session = KVH_TRY(session_for(state, session_id));
    // Goes over the whole list before the lookup, under the same lock, so the view reflects what
    // this pass changed. A read can therefore modify the session.
    expire_lapsed_capabilities(session->requests, lane_now_ms());
    const LocalActionRequest* request = find_request(*session, request_id);
    if (request == nullptr) return tool_refusal("Demande Action Lane introuvable.");
    return build_local_action_request(*request);
}

std::expected<LocalActionRequestView, std::string> cancel_local_action_request(std::string_view session_id,
                                                                               std::string_view request_id) {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    LaneSession* session = KVH_TRY(session_for(state, session_id));
    LocalActionRequest* request = find_request(*session, request_id);
    if (request == nullptr) return tool_refusal("Demande Action Lane introuvable.");
    // Only a request still waiting or approved can be cancelled; in other states the record stays
    // as it is and the message names that state.
    if (request->state != kStateAwaitingHuman && request->state != kStateApproved) {
        return tool_refusal("Demande non annulable dans l'etat " + request->state + ".");
    }
    request->state = kStateCancelled;
    request->human_decision = "cancelled_by_requesting_client";
    request->decision_channel = "mcp_requesting_client";
    request->execution_confirmation_channel = "none";
    // An approved request may hold a capability; dropping it keeps the approval from outliving the
    // cancellation.
    request->capability.reset();
    request->updated_at_ms = lane_now_ms();
    return build_local_action_request(*request);
}

json lane_tool_result(const LocalActionRequestView& view) {
    // In byte order at every depth, as every value assembled at run time.
    const json value = json(serialize_local_action_request_view(view));
    std::string text;
    try {
        // The strict handler throws on invalid UTF-8. The text then falls back to "{}", while
        // structuredContent still carries the value.
        text = value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        text = "{}";
    }
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
            {"structuredContent", value},
            {"isError", false}};
}

std::expected<json, ToolError> call_lane_tool(const json* params, std::string_view session_id) {
    // Each refusal leaves with code -32602, whether the parameters, the tool name or the handler
    // caused it.
    const auto refuse = [](std::string message) { return std::unexpected(ToolError{-32602, std::move(message)}); };
    if (params == nullptr || !params->is_object()) return refuse("tools/call params object required");
    const auto name_member = params->find("name");
    if (name_member == params->end() || !name_member->is_string()) return refuse("tools/call name required");
    const std::string& name = name_member->get_ref<const std::string&>();
    const auto arguments_member = params->find("arguments");
    // Missing arguments count as an empty object. A present value of another type goes through
    // unchanged and is refused by the handler.
    const json arguments = arguments_member == params->end() ? json::object() : *arguments_member;

    // Starts as a refusal so that it holds no view by default; each branch below either assigns it
    // or returns.
    std::expected<LocalActionRequestView, std::string> view = tool_refusal("");
    if (name == kLaneToolNames[0] || name == kLaneToolNames[1] || name == kLaneToolNames[2]) {
        view = prepare_local_action(session_id, name, arguments);
    } else if (name == kLaneToolNames[3] || name == kLaneToolNames[4]) {
        auto request_id = parse_request_id_argument(arguments);
        if (!request_id) return refuse(request_id.error());
        view = name == kLaneToolNames[3] ? get_local_action_request(session_id, *request_id)
                                         : cancel_local_action_request(session_id, *request_id);
    } else {
        return refuse("Unknown Action Lane tool: " + core::echoed_text(name));
    }
    if (!view) return refuse(view.error());
    return lane_tool_result(*view);
}

}  // namespace korvanta::action_lane
