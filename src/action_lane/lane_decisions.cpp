#include "action_lane/lane_decisions.hpp"

#include <array>
#include <mutex>

#include "action_lane/action_receipt.hpp"
#include "action_lane/lane_clock.hpp"
#include "action_lane/lane_session.hpp"
#include "action_lane/lane_state.hpp"
#include "core/document_checks.hpp"
#include "core/json_records.hpp"
#include "core/record_fields.hpp"
#include "core/task_runtime.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "ledger/evidence_append.hpp"
#include "model_runtime/install_registry.hpp"

namespace korvanta::action_lane {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kApprovalSchema = "korvanta.local_action_approval.v1";
constexpr std::string_view kRejectionSchema = "korvanta.local_action_rejection.v1";
constexpr std::string_view kExecutionSchema = "korvanta.local_action_execution_confirmation.v1";
constexpr std::string_view kRejectionResultSchema = "korvanta.local_action_rejection_result.v0";
constexpr std::string_view kApprovalNeeded = "Confirmation systeme d'autorisation requise.";
constexpr std::string_view kRejectionNeeded = "Confirmation systeme de refus requise.";
constexpr std::string_view kBadPlanDigest = "Empreinte de plan invalide.";
constexpr std::string_view kNotFound = "Demande Action Lane introuvable.";
constexpr std::string_view kPlanChanged = "Le plan affiche a ete modifie ou remplace.";
constexpr std::string_view kPlanRefused = "Empreinte de plan refusee.";

using AR = ApproveLocalActionRequest;
constexpr std::array kApproveFields = {
    core::field<&AR::schema>("schema"),
    core::field<&AR::request_id>("request_id"),
    core::field<&AR::plan_sha256>("plan_sha256"),
};
constexpr core::RecordFields<AR> kApprove{"ApproveLocalActionRequest", kApproveFields};

using RR = RejectLocalActionRequest;
constexpr std::array kRejectFields = {
    core::field<&RR::schema>("schema"),
    core::field<&RR::request_id>("request_id"),
    core::field<&RR::plan_sha256>("plan_sha256"),
    core::field<&RR::reason>("reason"),
};
constexpr core::RecordFields<RR> kReject{"RejectLocalActionRequest", kRejectFields};

using ER = ExecuteLocalActionRequest;
constexpr std::array kExecuteFields = {
    core::field<&ER::schema>("schema"),
    core::field<&ER::request_id>("request_id"),
    core::field<&ER::plan_sha256>("plan_sha256"),
};
constexpr core::RecordFields<ER> kExecute{"ExecuteLocalActionRequest", kExecuteFields};

std::unexpected<std::string> decision_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

LocalActionRequest* request_named(LaneSession& session, std::string_view request_id) {
    for (LocalActionRequest& request : session.requests) {
        if (request.request_id == request_id) return &request;
    }
    return nullptr;
}

std::expected<json, std::string> request_receipt(const LocalActionRequest& request, bool started,
                                                 core::u128 elapsed_ms) {
    ReceiptFacts facts;
    facts.request_id = request.request_id;
    facts.session_id = request.session_id;
    facts.client_id = request.client_id;
    facts.action = request.action;
    facts.state = request.state;
    facts.plan_sha256 = request.plan_sha256;
    facts.plan = json(request.plan);
    if (request.capability) {
        facts.capability = CapabilityTimes{request.capability->issued_at_ms, request.capability->expires_at_ms,
                                           request.capability->consumed_at_ms};
    }
    facts.human_decision = request.human_decision;
    facts.decision_channel = request.decision_channel;
    facts.execution_confirmation_channel = request.execution_confirmation_channel;
    facts.result = request.result ? json(*request.result) : json(nullptr);
    return build_local_action_receipt(facts, started, elapsed_ms);
}

ordered_json view_of(const LocalActionRequest& request) {
    return serialize_local_action_request_view(build_local_action_request(request));
}

// The members of an action's outcome that its request keeps, null where missing.
ordered_json completion_result(std::string_view action, bool success, const json& outcome) {
    static constexpr std::array<const char*, 2> kInstall = {"model", "elapsed_ms"};
    static constexpr std::array<const char*, 6> kBenchmark = {"model",
                                                              "elapsed_ms",
                                                              "estimated_tokens_per_second",
                                                              "measurement_source",
                                                              "runtime_gpu_offload_percent",
                                                              "runtime_processor"};
    static constexpr std::array<const char*, 5> kExport = {"format", "filename", "destination", "content_sha256",
                                                           "bytes_written"};
    std::span<const char* const> names;
    if (action == "install_model") names = kInstall;
    if (action == "benchmark_model") names = kBenchmark;
    if (action == "export_report") names = kExport;
    json result = {{"success", success}};
    for (const char* name : names) {
        result[name] = nullptr;
        if (outcome.is_object()) {
            if (auto found = outcome.find(name); found != outcome.end()) result[name] = *found;
        }
    }
    // Why a failed action failed, when it says so: cut as every echo.
    if (const auto detail = core::text_at(outcome, "/detail"); !success && detail) {
        result["detail"] = core::echoed_text(*detail);
    }
    return ordered_json(result);  // byte order, as json keeps it
}

std::uint64_t plan_timeout(const json& plan, std::uint64_t fallback) {
    return core::uint_at(plan, "/limits/timeout_seconds").value_or(fallback);
}

// The prepared action of a request about to be spent.
std::expected<ApprovedLocalAction, std::string> approved_action(const LaneSession& session,
                                                                const LocalActionRequest& request) {
    const json plan(request.plan);
    if (!plan.is_object() || !plan.contains("target")) return decision_refusal("Cible d'action absente.");
    const json& target = plan["target"];
    auto text_of = [&](const char* name) -> std::optional<std::string> {
        if (!target.is_object()) return std::nullopt;
        auto found = target.find(name);
        if (found == target.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    if (request.action == "install_model" || request.action == "benchmark_model") {
        auto model = text_of("model");
        if (!model) return decision_refusal("Modele du plan absent.");
        auto runtime = text_of("runtime");
        if (!runtime) return decision_refusal("Runtime du plan absent.");
        if (request.action == "benchmark_model") {
            return BenchmarkModelAction{request.request_id, request.plan_sha256, *model, *runtime,
                                        plan_timeout(plan, 45)};
        }
        InstallModelAction install{request.request_id, request.plan_sha256,      *model,
                                   *runtime,           plan_timeout(plan, 1800), std::nullopt};
        if (const json* need = core::json_at(plan, "/preflight/required_free_gb");
            need != nullptr && need->is_number()) {
            install.required_free_gb = need->get<double>();
        }
        return install;
    }
    if (request.action == "export_report") {
        if (!session.export_snapshot) return decision_refusal("Snapshot export indisponible.");
        const FrozenExportSnapshot& report = *session.export_snapshot;
        auto digest = text_of("content_sha256");
        if (!digest || *digest != report.content_sha256)
            return decision_refusal("Le contenu export ne correspond plus au plan.");
        return ExportReportAction{request.request_id, request.plan_sha256, report.format,        report.filename,
                                  report.destination, report.content,      report.content_sha256};
    }
    return decision_refusal("Action locale non autorisee.");
}

std::mutex g_seams_mutex;
std::function<std::unique_ptr<LaneActionPorts>(core::AppHandle&)> g_make_ports;
std::function<std::expected<ClosedRequest, std::string>(const std::string&, bool, core::u128, json)> g_completion;

std::unique_ptr<LaneActionPorts> ports_for(core::AppHandle& app) {
    {
        std::lock_guard lock(g_seams_mutex);
        if (g_make_ports) return g_make_ports(app);
    }
    auto* registry = app.states().find<model_runtime::ActiveInstalls>();
    if (registry == nullptr) {
        static model_runtime::ActiveInstalls lone;
        registry = &lone;
    }
    return runtime_lane_action_ports(app, *registry);
}

ExecutionSteps lane_steps() {
    ExecutionSteps steps;
    {
        std::lock_guard lock(g_seams_mutex);
        if (g_completion) steps.complete = std::exchange(g_completion, nullptr);
    }
    if (!steps.complete) steps.complete = complete_local_action;
    steps.record = [](const json& receipt) { return ledger::record_local_action_evidence(receipt); };
    return steps;
}

// A refused closing frees the lane; on the control road its line is written
// first, so whoever sees the lane freed finds the line there.
std::expected<json, std::string> execute_on_lane(core::AppHandle& app, const ApprovedLocalAction& action,
                                                 bool control_road) {
    auto ports = ports_for(app);
    auto executed = execute_local_action(*ports, action, lane_steps());
    if (!executed) {
        if (control_road) report_go_execution(executed);
        release_stuck_action(action_request_id(action));
    }
    return executed;
}

}  // namespace

std::expected<ApproveLocalActionRequest, std::string> read_approve_local_action_request(const json& value) {
    return core::read_fields_whole(value, kApprove);
}
std::expected<RejectLocalActionRequest, std::string> read_reject_local_action_request(const json& value) {
    return core::read_fields_whole(value, kReject);
}
std::expected<ExecuteLocalActionRequest, std::string> read_execute_local_action_request(const json& value) {
    return core::read_fields_whole(value, kExecute);
}

std::expected<ordered_json, std::string> approve_local_action(const ApproveLocalActionRequest& request,
                                                              bool confirmed) {
    if (request.schema != kApprovalSchema || !confirmed) return decision_refusal(kApprovalNeeded);
    if (!core::is_hex_digest(request.plan_sha256)) return decision_refusal(kBadPlanDigest);
    const core::u128 now = lane_now_ms();
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return decision_refusal(kLaneStopped);
    expire_lapsed_capabilities(state.session->requests, now);
    LocalActionRequest* found = request_named(*state.session, request.request_id);
    if (found == nullptr) return decision_refusal(kNotFound);
    if (found->state != kStateAwaitingHuman)
        return decision_refusal("Demande non approuvable dans l'etat " + found->state + ".");
    if (found->plan_sha256 != request.plan_sha256) return decision_refusal(kPlanChanged);
    bind_local_capability(*found, now);
    found->state = kStateApproved;
    found->human_decision = "explicitly_approved_in_native_ui";
    found->decision_channel = "os_native_dialog";
    found->execution_confirmation_channel = "none";
    found->updated_at_ms = now;
    return view_of(*found);
}

std::expected<RejectedRequest, std::string> reject_local_action(const RejectLocalActionRequest& request,
                                                                bool confirmed) {
    if (request.schema != kRejectionSchema || !confirmed) return decision_refusal(kRejectionNeeded);
    if (!core::is_hex_digest(request.plan_sha256)) return decision_refusal(kBadPlanDigest);
    const core::u128 now = lane_now_ms();
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return decision_refusal(kLaneStopped);
    LocalActionRequest* found = request_named(*state.session, request.request_id);
    if (found == nullptr) return decision_refusal(kNotFound);
    if (found->state != kStateAwaitingHuman && found->state != kStateApproved) {
        return decision_refusal("Demande non refusable dans l'etat " + found->state + ".");
    }
    if (found->plan_sha256 != request.plan_sha256) return decision_refusal(kPlanChanged);
    found->state = "rejected";
    found->human_decision = "explicitly_rejected_in_native_ui";
    found->decision_channel = "os_native_dialog";
    found->execution_confirmation_channel = "none";
    found->capability.reset();
    found->updated_at_ms = now;
    const std::string reason =
        request.reason ? std::string(core::utf8_prefix(*request.reason, 160)) : std::string("human_rejected");
    found->result = ordered_json{{"reason", reason}, {"success", false}};
    ordered_json view = view_of(*found);
    json receipt = KVH_TRY(request_receipt(*found, false, 0));
    return RejectedRequest{std::move(view), std::move(receipt)};
}

std::expected<ApprovedLocalAction, std::string> consume_local_capability(std::string_view request_id,
                                                                         std::string_view plan_sha256,
                                                                         SpendingChannel channel) {
    const core::u128 now = lane_now_ms();
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return decision_refusal(kLaneStopped);
    LaneSession& session = *state.session;
    expire_lapsed_capabilities(session.requests, now);
    if (session.executing_request_id) {
        return decision_refusal("Une action locale est deja en cours: " + *session.executing_request_id + ".");
    }
    LocalActionRequest* found = request_named(session, request_id);
    if (found == nullptr) return decision_refusal(kNotFound);
    const bool digest_holds = core::is_hex_digest(plan_sha256) && found->plan_sha256.size() == 64 &&
                              core::equal_constant_time(found->plan_sha256, plan_sha256);
    if (channel == SpendingChannel::conversation_go) {
        if (found->state != kStateAwaitingHuman) {
            return decision_refusal("Demande non autorisable par GO dans l'etat " + found->state + ".");
        }
        if (!digest_holds) return decision_refusal(kPlanRefused);
        bind_local_capability(*found, now);
        found->state = kStateApproved;
        found->human_decision = "client_declared_explicit_user_go";
        found->decision_channel = "mcp_conversation_go";
        found->execution_confirmation_channel = "none";
        found->updated_at_ms = now;
    }
    if (found->state != kStateApproved)
        return decision_refusal("Demande non executable dans l'etat " + found->state + ".");
    if (!digest_holds) return decision_refusal(kPlanRefused);
    if (!found->capability) return decision_refusal("Capacite locale absente.");
    LocalCapability& capability = *found->capability;
    if (capability.consumed_at_ms) return decision_refusal("Capacite locale deja consommee.");
    if (!(now < capability.expires_at_ms)) return decision_refusal("Capacite locale expiree.");
    const bool bound = core::equal_constant_time(capability.plan_sha256, found->plan_sha256) &&
                       capability.session_id == session.session_id && capability.client_id == session.client_id &&
                       core::is_hex_digest(capability.binding_sha256) && !capability.capability_id.empty() &&
                       now >= capability.issued_at_ms;
    if (!bound) return decision_refusal("Liaison de capacite locale invalide.");
    ApprovedLocalAction action = KVH_TRY(approved_action(session, *found));
    capability.consumed_at_ms = now;
    found->state = kStateExecuting;
    found->execution_confirmation_channel =
        channel == SpendingChannel::conversation_go ? "mcp_conversation_go" : "os_native_dialog";
    found->updated_at_ms = now;
    session.executing_request_id = found->request_id;
    return action;
}

std::expected<ApprovedLocalAction, std::string> accept_conversation_go(std::string_view request_id,
                                                                       std::string_view plan_sha256,
                                                                       std::string_view confirmation) {
    if (core::trim_unicode_white_space(confirmation) != "GO") {
        return decision_refusal("Confirmation conversationnelle attendue: GO");
    }
    return consume_local_capability(request_id, plan_sha256, SpendingChannel::conversation_go);
}

std::expected<ClosedRequest, std::string> complete_local_action(const std::string& request_id, bool success,
                                                                core::u128 elapsed_ms, json outcome) {
    const core::u128 now = lane_now_ms();
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) return decision_refusal(kLaneStopped);
    LaneSession& session = *state.session;
    if (!session.executing_request_id || *session.executing_request_id != request_id) {
        return decision_refusal("Action en cours incoherente.");
    }
    LocalActionRequest* found = request_named(session, request_id);
    if (found == nullptr) return decision_refusal(kNotFound);
    if (found->state != kStateExecuting) return decision_refusal("Action locale non marquee en execution.");
    found->state = success ? "completed" : "failed";
    found->updated_at_ms = now;
    found->result = completion_result(found->action, success, outcome);
    session.executing_request_id.reset();
    json receipt = KVH_TRY(request_receipt(*found, true, elapsed_ms));
    return ClosedRequest{json(view_of(*found)), std::move(receipt)};
}

bool release_stuck_action(std::string_view request_id) {
    LaneState& state = action_lane_state();
    std::lock_guard lock(state.mutex);
    if (!state.session || !state.session->executing_request_id || *state.session->executing_request_id != request_id) {
        return false;
    }
    LaneSession& session = *state.session;
    if (LocalActionRequest* found = request_named(session, request_id); found && found->state == kStateExecuting) {
        found->state = "failed";
        found->updated_at_ms = lane_now_ms();
        found->result = completion_result(found->action, false, json{{"success", false}});
    }
    session.executing_request_id.reset();
    return true;
}

std::expected<json, std::string> execute_local_action_native(core::AppHandle& app, const ApprovedLocalAction& action) {
    return execute_on_lane(app, action, false);
}

std::expected<json, std::string> execute_local_action_go(core::AppHandle& app, const ApprovedLocalAction& action) {
    return execute_on_lane(app, action, true);
}

void spawn_lane_action_task(core::AppHandle& app, ApprovedLocalAction action) {
    // The result is dropped; a refused closing has written its line.
    core::TaskRuntime::instance().spawn(
        [&app, action = std::move(action)] { (void)execute_local_action_go(app, action); });
}

std::expected<ordered_json, std::string> request_native_local_action_approval(core::AppHandle& app,
                                                                              ApproveLocalActionRequest request) {
    // The schema is checked before any dialog is shown.
    if (request.schema != kApprovalSchema) return decision_refusal(kApprovalNeeded);
    const LaneDialogText dialog =
        KVH_TRY(find_request_for_plan(request.request_id, request.plan_sha256, NativeDecisionKind::approve));
    const bool confirmed = KVH_TRY(confirm_local_action_dialog(app, dialog));
    if (!confirmed) return decision_refusal("Autorisation annulee dans la boite de dialogue systeme.");
    return approve_local_action(request, true);
}

std::expected<ordered_json, std::string> request_native_local_action_rejection(core::AppHandle& app,
                                                                               RejectLocalActionRequest request) {
    if (request.schema != kRejectionSchema) return decision_refusal(kRejectionNeeded);
    const LaneDialogText dialog =
        KVH_TRY(find_request_for_plan(request.request_id, request.plan_sha256, NativeDecisionKind::reject));
    const bool confirmed = KVH_TRY(confirm_local_action_dialog(app, dialog));
    if (!confirmed) return decision_refusal("Refus annule dans la boite de dialogue systeme.");
    RejectedRequest rejected = KVH_TRY(reject_local_action(request, true));
    const json ledger = ledger_summary(ledger::record_local_action_evidence(rejected.receipt));
    return ordered_json{
        {"ledger", ordered_json(ledger)},
        {"request", std::move(rejected.view)},
        {"schema", kRejectionResultSchema},
    };
}

std::expected<json, std::string> request_native_local_action_execution(core::AppHandle& app,
                                                                       ExecuteLocalActionRequest request) {
    if (request.schema != kExecutionSchema) return decision_refusal("Schema de confirmation d'execution invalide.");
    const LaneDialogText dialog =
        KVH_TRY(find_request_for_plan(request.request_id, request.plan_sha256, NativeDecisionKind::execute));
    const bool confirmed = KVH_TRY(confirm_local_action_dialog(app, dialog));
    if (!confirmed) return decision_refusal("Execution annulee dans la boite de dialogue systeme.");
    const ApprovedLocalAction action =
        KVH_TRY(consume_local_capability(request.request_id, request.plan_sha256, SpendingChannel::native));
    return execute_local_action_native(app, action);
}

namespace testing {

void set_lane_action_ports(std::function<std::unique_ptr<LaneActionPorts>(core::AppHandle&)> make) {
    std::lock_guard lock(g_seams_mutex);
    g_make_ports = std::move(make);
}

void set_lane_completion(
    std::function<std::expected<ClosedRequest, std::string>(const std::string&, bool, core::u128, json)> complete) {
    std::lock_guard lock(g_seams_mutex);
    g_completion = std::move(complete);
}

}  // namespace testing

}  // namespace korvanta::action_lane
